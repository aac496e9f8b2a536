// Script-driven node creation: "dom createNodeCmd" makes commands that,
// run inside "$node appendFromScript {...}", append nodes to the element
// being filled.  The elements being filled form a per-thread stack of
// frames; frames are kept for reuse and freed at thread exit.

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "tcl/nodecreate.h"
#include "tcl/objcmds.h"

namespace {

// Kinds of creation commands besides the DOM node kinds.
constexpr int PARSER_NODE = 0;

// The client data of a creation command; checks are frozen at creation.
struct NodeCmdInfo {
    int kind;
    int checkName;
    int checkCharData;
    int returnNode;
};

// The nodes a body's creation commands appended to the element being
// filled (what a failed body takes out again).
using CreatedNodes = std::vector<domNode *>;

struct nodecmdFrame {
    domNode *element;
    CreatedNodes *created;  // the running appendFromScript's list
    nodecmdFrame *above;
    nodecmdFrame *below;
};

// Per thread, zero-filled by Tcl; trivial, since Tcl runs no destructors.
struct nodecmdThreadData {
    nodecmdFrame *first;
    nodecmdFrame *current;  // NULL while no appendFromScript runs
};

Tcl_ThreadDataKey dataKey;

nodecmdThreadData *threadData()
{
    return static_cast<nodecmdThreadData *>(
        Tcl_GetThreadData(&dataKey, static_cast<int>(sizeof(nodecmdThreadData))));
}

extern "C" void StackFinalize(ClientData)
{
    nodecmdThreadData *td = threadData();
    for (nodecmdFrame *f = td->first; f;) {
        nodecmdFrame *next = f->above;
        std::free(f);
        f = next;
    }
    td->first = td->current = nullptr;
}

void push(domNode *element, CreatedNodes *created)
{
    nodecmdThreadData *td = threadData();
    nodecmdFrame *next = td->current ? td->current->above : td->first;
    if (!next) {
        next = static_cast<nodecmdFrame *>(std::calloc(1, sizeof(nodecmdFrame)));
        if (!next) throw std::bad_alloc();
        next->below = td->current;
        if (td->current) {
            td->current->above = next;
        } else {
            td->first = next;
            Tcl_CreateThreadExitHandler(StackFinalize, nullptr);
        }
    }
    next->element = element;
    next->created = created;
    td->current = next;
}

void pop()
{
    nodecmdThreadData *td = threadData();
    td->current->element = nullptr;
    td->current->created = nullptr;
    td->current = td->current->below;
}

// Whether child is in element's child list (the root's list for the top
// level, whose nodes have no parent).
bool isChildOf(domNode *child, domNode *element)
{
    if (child->nodeFlags & NODE_FLAG_DELETED) return false;
    if (element != element->ownerDocument->rootNode) return child->parentNode == element;
    if (child->parentNode || child->ownerDocument != element->ownerDocument) return false;
    for (domNode *n = element->firstChild; n; n = n->nextSibling)
        if (n == child) return true;
    return false;
}

// Records node as made by the running body (for its rollback).
void noteCreated(domNode *node)
{
    nodecmdThreadData *td = threadData();
    if (node && td->current && td->current->created) td->current->created->push_back(node);
}

int fail(Tcl_Interp *interp, const char *msg)
{
    tcldomSetResult(interp, msg);
    return TCL_ERROR;
}

// Sets the attributes given as name, value words (a leading "-" of a name
// is dropped).
int setAttributes(Tcl_Interp *interp, const NodeCmdInfo &info, domNode *element, int n,
                  Tcl_Obj *const words[])
{
    for (int i = 0; i + 1 < n; i += 2) {
        int len = 0;
        const char *raw = Tcl_GetStringFromObj(words[i], &len);
        if (raw[0] == '-') {
            raw++;
            len--;
        }
        DomString name(raw, static_cast<size_t>(len));
        DomString value(words[i + 1]);
        if (!tcldomNameOk(interp, name, words[i], "attribute", 0, info.checkName))
            return TCL_ERROR;
        if (info.checkCharData &&
            !tcldom_textCheck(interp, tcldomCheckForm(value, words[i + 1]), "attribute"))
            return TCL_ERROR;
        if (!domSetAttribute(element, name.c_str(), value.c_str()))
            return fail(interp, domException2String(NOT_SUPPORTED_ERR));
    }
    return TCL_OK;
}

// An element command: tag ?attrName value ...? ?script?
int makeElement(Tcl_Interp *interp, const NodeCmdInfo &info, domNode *parent, int objc,
                Tcl_Obj *const objv[], domNode **made)
{
    const char *word = Tcl_GetString(objv[0]);
    for (const char *p = std::strstr(word, "::"); p; p = std::strstr(word, "::")) word = p + 2;
    DomString tag(word, std::strlen(word));
    // The name was checked when the command was made, but a renamed
    // command is invoked under another one.
    if (!tcldomNameOk(interp, tag, objv[0], "tag", 0, info.checkName)) return TCL_ERROR;
    domNode *element = domAppendNewElementNode(parent, tag.c_str(), nullptr);
    if (!element) throw std::bad_alloc();
    *made = element;
    noteCreated(element);

    int args = objc - 1;
    Tcl_Obj *const *attrs = objv + 1;
    int nAttrs = args;
    Tcl_Obj *script = nullptr;
    if (args % 2 == 1) {
        script = objv[objc - 1];
        nAttrs = args - 1;
    } else if (args == 2) {
        int len;
        Tcl_Obj **elems;
        if (Tcl_ListObjGetElements(nullptr, objv[1], &len, &elems) == TCL_OK && len != 1) {
            if (len % 2) return fail(interp, "list must have an even number of elements");
            attrs = elems;
            nAttrs = len;
            script = objv[2];
        }
    }
    if (setAttributes(interp, info, element, nAttrs, attrs) != TCL_OK) return TCL_ERROR;
    if (script) return nodecmd_appendFromScript(interp, element, script);
    return TCL_OK;
}

// A text, CDATA or comment command: ?-disableOutputEscaping? text
int makeTextLike(Tcl_Interp *interp, const NodeCmdInfo &info, domNode *parent, int objc,
                 Tcl_Obj *const objv[], domNode **made)
{
    bool raw = false;
    Tcl_Obj *textObj = nullptr;
    if (objc == 2) {
        textObj = objv[1];
    } else if (objc == 3 && info.kind == TEXT_NODE &&
               std::strcmp(Tcl_GetString(objv[1]), "-disableOutputEscaping") == 0) {
        raw = true;
        textObj = objv[2];
    } else {
        Tcl_WrongNumArgs(interp, 1, objv,
                         info.kind == TEXT_NODE ? "?-disableOutputEscaping? text" : "text");
        return TCL_ERROR;
    }
    DomString text(textObj);
    if (info.checkCharData) {
        const char *t = tcldomCheckForm(text, textObj);
        int ok = info.kind == COMMENT_NODE         ? tcldom_commentCheck(interp, t)
                 : info.kind == CDATA_SECTION_NODE ? tcldom_CDATACheck(interp, t)
                                                   : tcldom_textCheck(interp, t, "text");
        if (!ok) return TCL_ERROR;
    }
    domDocument *doc = parent->ownerDocument;
    domNode *node = reinterpret_cast<domNode *>(
        domNewTextNode(doc, text.c_str(), text.length(), static_cast<domNodeType>(info.kind)));
    if (!node) throw std::bad_alloc();
    if (raw) node->nodeFlags |= NODE_FLAG_RAW_TEXT;
    if (domException e = domAppendChild(parent, node)) return fail(interp, domException2String(e));
    *made = node;
    noteCreated(node);
    return TCL_OK;
}

// A processing instruction command: target data
int makePI(Tcl_Interp *interp, const NodeCmdInfo &info, domNode *parent, int objc,
           Tcl_Obj *const objv[], domNode **made)
{
    if (objc != 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "target data");
        return TCL_ERROR;
    }
    DomString target(objv[1]);
    DomString data(objv[2]);
    if (!tcldomPINameOk(interp, target, objv[1], info.checkName)) return TCL_ERROR;
    if (info.checkCharData && !tcldom_PIValueCheck(interp, tcldomCheckForm(data, objv[2])))
        return TCL_ERROR;
    domNode *node = reinterpret_cast<domNode *>(domNewProcessingInstructionNode(
        parent->ownerDocument, target.c_str(), target.length(), data.c_str(), data.length()));
    if (!node) throw std::bad_alloc();
    if (domException e = domAppendChild(parent, node)) return fail(interp, domException2String(e));
    *made = node;
    noteCreated(node);
    return TCL_OK;
}

extern "C" int NodeObjCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    // A copy: a nested script may delete or rename this very command.
    const NodeCmdInfo info = *static_cast<NodeCmdInfo *>(cd);
    return tcldomGuard(interp, [&] {
        domNode *parent = nodecmd_currentNode();
        if (!parent) return fail(interp, "called outside domNode context");
        if (!tcldomNodeAlive(parent)) return tcldomNodeDeleted(interp);
        domNode *made = nullptr;
        int code;
        switch (info.kind) {
        case ELEMENT_NODE: code = makeElement(interp, info, parent, objc, objv, &made); break;
        case PROCESSING_INSTRUCTION_NODE:
            code = makePI(interp, info, parent, objc, objv, &made);
            break;
        case PARSER_NODE:
            if (objc != 2) {
                Tcl_WrongNumArgs(interp, 1, objv, "markup");
                return TCL_ERROR;
            }
            code = tcldomAppendXML(interp, parent, objv[1], noteCreated);
            break;
        default: code = makeTextLike(interp, info, parent, objc, objv, &made); break;
        }
        if (code != TCL_OK) return code;
        Tcl_ResetResult(interp);
        // (A nested script may have deleted what was just made.)
        if (info.returnNode && made && tcldomNodeAlive(made))
            Tcl_SetObjResult(interp, tcldom_createNodeObj(interp, made));
        return TCL_OK;
    });
}

extern "C" void NodeObjCmdDeleteProc(ClientData cd)
{
    delete static_cast<NodeCmdInfo *>(cd);
}

}  // namespace

extern "C" domNode *nodecmd_currentNode(void)
{
    nodecmdThreadData *td = threadData();
    return td->current ? td->current->element : nullptr;
}

extern "C" int nodecmd_createNodeCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[],
                                     int checkName, int checkCharData)
{
    static const char *const types[] = {"elementNode", "textNode",  "cdataNode", "commentNode",
                                        "piNode",      "parserNode", nullptr};
    static const int kinds[] = {ELEMENT_NODE, TEXT_NODE, CDATA_SECTION_NODE, COMMENT_NODE,
                                PROCESSING_INSTRUCTION_NODE, PARSER_NODE};
    if ((objc != 3 && objc != 4) ||
        (objc == 4 && std::strcmp(Tcl_GetString(objv[1]), "-returnNodeCmd") != 0))
        return fail(interp, "dom createNodeCmd ?-returnNodeCmd? nodeType cmdName");
    int at = objc - 2, index;
    if (Tcl_GetIndexFromObj(interp, objv[at], types, "option", 0, &index) != TCL_OK)
        return TCL_ERROR;
    const char *cmdName = Tcl_GetString(objv[at + 1]);
    std::string name;
    if (std::strncmp(cmdName, "::", 2) != 0) {
        // Relative names belong to the namespace the caller runs in.
        if (Tcl_Eval(interp, "namespace current") != TCL_OK) return TCL_ERROR;
        name = Tcl_GetStringResult(interp);
        if (name != "::") name += "::";
    }
    name += cmdName;
    if (kinds[index] == ELEMENT_NODE) {
        const char *tag = cmdName;
        for (const char *p = std::strstr(tag, "::"); p; p = std::strstr(tag, "::")) tag = p + 2;
        DomString t(tag, std::strlen(tag));
        if (!tcldom_nameCheck(interp, tcldomCheckForm(t, objv[at + 1]), "tag", 0))
            return TCL_ERROR;
    }
    auto *info = new NodeCmdInfo{kinds[index], checkName, checkCharData, objc == 4};
    Tcl_CreateObjCommand(interp, name.c_str(), NodeObjCmd, info, NodeObjCmdDeleteProc);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(name.data(), static_cast<int>(name.size())));
    return TCL_OK;
}

extern "C" int nodecmd_appendFromScript(Tcl_Interp *interp, domNode *element, Tcl_Obj *script)
{
    if (element->nodeType != ELEMENT_NODE) return fail(interp, "NOT_AN_ELEMENT : can't append nodes");
    // The script may delete or move the element or anything else, and
    // delete documents: what this keeps stays in memory until it is done.
    HoldSet holds;
    holds.add(element);
    CreatedNodes created;
    push(element, &created);
    Tcl_IncrRefCount(script);
    Tcl_AllowExceptions(interp);
    int code = Tcl_EvalObjEx(interp, script, 0);
    Tcl_DecrRefCount(script);
    pop();
    if (code != TCL_ERROR) {
        Tcl_ResetResult(interp);
    } else if (tcldomNodeAlive(element)) {
        // Keep the message; take out what the body made (what was there
        // before stays where the body left it).
        Tcl_Obj *msg = Tcl_GetObjResult(interp);
        Tcl_IncrRefCount(msg);
        std::unordered_set<domNode *> made(created.begin(), created.end());
        for (domNode *n = made.empty() ? nullptr : element->firstChild; n;) {
            domNode *next = n->nextSibling;
            if (made.count(n)) domDeleteNode(n, tcldom_deleteNodeCB, interp);
            n = next;
        }
        Tcl_SetObjResult(interp, msg);
        Tcl_DecrRefCount(msg);
    }
    return code == TCL_BREAK ? TCL_OK : code;
}

extern "C" int nodecmd_insertBeforeFromScript(Tcl_Interp *interp, domNode *element,
                                              Tcl_Obj *script, domNode *refChild)
{
    if (!refChild) return nodecmd_appendFromScript(interp, element, script);
    if (element->nodeType != ELEMENT_NODE) return fail(interp, "NOT_AN_ELEMENT : can't append nodes");
    if (!isChildOf(refChild, element)) return fail(interp, "NOT_FOUND_ERR");
    // The script appends at the end; the new nodes then move before
    // refChild, so the followers stay reachable while the script runs.
    domNode *lastBefore = element->lastChild;
    HoldSet holds;
    holds.add(element);
    int code = nodecmd_appendFromScript(interp, element, script);
    if (code != TCL_ERROR && tcldomNodeAlive(element) && isChildOf(refChild, element) &&
        (!lastBefore || isChildOf(lastBefore, element))) {
        std::vector<domNode *> added;
        for (domNode *n = lastBefore ? lastBefore->nextSibling : element->firstChild; n;
             n = n->nextSibling)
            if (n != refChild) added.push_back(n);
        for (domNode *n : added) domInsertBefore(element, n, refChild);
    }
    return code;
}

namespace {

// Runs a ...FromScript operation for a method and returns the node, or
// "node has been deleted" when the script deleted it or its document.
template <typename F>
int fromScriptMethod(Tcl_Interp *interp, domNode *node, F &&run)
{
    HoldSet holds;
    holds.add(node);
    int code = run() == TCL_OK ? TCL_OK : TCL_ERROR;
    if (code != TCL_OK) return code;
    // The script may have deleted the node, or its document.
    if (!tcldomNodeAlive(node)) return tcldomNodeDeleted(interp);
    Tcl_ResetResult(interp);
    return tcldom_returnNodeObj(interp, node, 0, nullptr);
}

}  // namespace

// $node appendFromScript script
int nodeAppendFromScript(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    if (objc != 3) return tcldomWrongArgs(interp, objv, "script");
    return fromScriptMethod(interp, node,
                            [&] { return nodecmd_appendFromScript(interp, node, objv[2]); });
}

// $node insertBeforeFromScript script refChild
// An empty refChild appends at the end.
int nodeInsertBeforeFromScript(Tcl_Interp *interp, domNode *node, int objc,
                               Tcl_Obj *const objv[])
{
    if (objc != 4) return tcldomWrongArgs(interp, objv, "script refChild");
    BusyMark mark;
    domNode *ref;
    if (!tcldomLookupOptionalNode(interp, objv[3], mark, &ref)) return TCL_ERROR;
    return fromScriptMethod(interp, node, [&] {
        return nodecmd_insertBeforeFromScript(interp, node, objv[2], ref);
    });
}
