// Document methods that make new nodes: each new node is a fragment of the
// document until it is inserted somewhere.

#include <new>

#include "tcl/objcmds.h"

namespace {

bool checkNames() { return !tcldom_getThreadData()->dontCheckName; }
bool checkText() { return !tcldom_getThreadData()->dontCheckCharData; }

// The shared shape of the methods making a text, CDATA or comment node.
int createTextLike(DocCall &call, domNodeType type)
{
    if (call.objc < 3 || call.objc > 4)
        return tcldomWrongArgs(call.interp, call.objv, "data ?newObjVar?");
    DomString data(call.objv[2]);
    if (checkText()) {
        const char *text = tcldomCheckForm(data, call.objv[2]);
        int ok = type == CDATA_SECTION_NODE ? tcldom_CDATACheck(call.interp, text)
                 : type == COMMENT_NODE     ? tcldom_commentCheck(call.interp, text)
                                            : tcldom_textCheck(call.interp, text, "text");
        if (!ok) return TCL_ERROR;
    }
    domTextNode *node = domNewTextNode(call.doc, data.c_str(), data.length(), type);
    if (!node) throw std::bad_alloc();
    return tcldomReturnNode(call.interp, reinterpret_cast<domNode *>(node), call.objc, call.objv,
                            3);
}

}  // namespace

// $doc createElement tagName ?objVar?
int docCreateElement(DocCall &call)
{
    if (call.objc < 3 || call.objc > 4)
        return tcldomWrongArgs(call.interp, call.objv, "elementName ?newObjVar?");
    DomString tag(call.objv[2]);
    if (!tcldomNameOk(call.interp, tag, call.objv[2], "tag", 0, checkNames())) return TCL_ERROR;
    domNode *node = domNewElementNode(call.doc, tag.c_str(), ELEMENT_NODE);
    if (!node) throw std::bad_alloc();
    return tcldomReturnNode(call.interp, node, call.objc, call.objv, 3);
}

// $doc createElementNS uri qname ?objVar?
int docCreateElementNS(DocCall &call)
{
    if (call.objc < 4 || call.objc > 5)
        return tcldomWrongArgs(call.interp, call.objv, "elementName uri ?newObjVar?");
    DomString uri(call.objv[2]);
    DomString qname(call.objv[3]);
    if (!tcldomNameOk(call.interp, qname, call.objv[3], "full qualified tag", 1, checkNames()))
        return TCL_ERROR;
    domNode *node = domNewElementNodeNS(call.doc, qname.c_str(), uri.c_str(), ELEMENT_NODE);
    if (!node) {
        // The only refusal left after the name check is a full namespace table.
        tcldomSetResult(call.interp, DOM_NS_TABLE_FULL_MSG);
        return TCL_ERROR;
    }
    return tcldomReturnNode(call.interp, node, call.objc, call.objv, 4);
}

// $doc createCDATASection data ?objVar?
int docCreateCDATASection(DocCall &call) { return createTextLike(call, CDATA_SECTION_NODE); }

// $doc createTextNode text ?objVar?
int docCreateTextNode(DocCall &call) { return createTextLike(call, TEXT_NODE); }

// $doc createComment text ?objVar?
int docCreateComment(DocCall &call) { return createTextLike(call, COMMENT_NODE); }

// $doc createProcessingInstruction target data ?objVar?
int docCreateProcessingInstruction(DocCall &call)
{
    if (call.objc < 4 || call.objc > 5)
        return tcldomWrongArgs(call.interp, call.objv, "target data ?newObjVar?");
    DomString target(call.objv[2]);
    DomString data(call.objv[3]);
    if (!tcldomPINameOk(call.interp, target, call.objv[2], checkNames())) return TCL_ERROR;
    if (checkText() && !tcldom_PIValueCheck(call.interp, tcldomCheckForm(data, call.objv[3])))
        return TCL_ERROR;
    domProcessingInstructionNode *pi = domNewProcessingInstructionNode(
        call.doc, target.c_str(), target.length(), data.c_str(), data.length());
    if (!pi) throw std::bad_alloc();
    return tcldomReturnNode(call.interp, reinterpret_cast<domNode *>(pi), call.objc, call.objv,
                            4);
}
