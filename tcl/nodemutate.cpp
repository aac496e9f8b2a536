// Node methods that change the tree: child lists, cloning, deleting,
// merging text, the output-escaping flag, and appending content given as
// XML text or as a nested list.  The DOM core refuses a change it cannot
// make without touching the tree; its exception code becomes the message.

#include <cstring>
#include <memory>
#include <new>

#include "serialize/serialize.h"
#include "tcl/objcmds.h"

namespace {

int domError(Tcl_Interp *interp, domException e)
{
    tcldomSetResult(interp, domException2String(e));
    return TCL_ERROR;
}

// Runs a DOM change that may move moved (with its subtree) from another
// document; its handed-out names follow it, and so do the holds of
// operations that keep nodes of its old document.
template <typename F>
int moveNode(Tcl_Interp *interp, domNode *moved, domDocument *target, F &&change)
{
    domDocument *from = moved->ownerDocument;
    domException e = change();
    if (e != OK) return domError(interp, e);
    if (from != target) {
        tcldom_nodesMoved(moved);
        HoldSet::nodesMoved(from, target);
    }
    return TCL_OK;
}

struct ParserHolder {
    XML_Parser parser;
    ~ParserHolder() { if (parser) XML_ParserFree(parser); }
};

}  // namespace

// $node delete
// Removes the node and its subtree; unless others hold the document they
// are freed, and their commands go in any case.
int nodeDelete(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) return tcldomWrongArgs(interp, objv, nullptr);
    if (node == node->ownerDocument->rootNode) return domError(interp, NOT_SUPPORTED_ERR);
    domException e = domDeleteNode(node, tcldom_deleteNodeCB, interp);
    if (e != OK) return domError(interp, e);
    return TCL_OK;
}

// $node appendChild newChild
int nodeAppendChild(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    if (objc != 3) return tcldomWrongArgs(interp, objv, "nodeToAppend");
    BusyMark mark;
    domNode *child = tcldomLookupNode(interp, objv[2], &mark.doc);
    if (!child) return TCL_ERROR;
    int code = moveNode(interp, child, node->ownerDocument,
                        [&] { return domAppendChild(node, child); });
    if (code != TCL_OK) return code;
    return tcldom_returnNodeObj(interp, child, 0, nullptr);
}

// $node removeChild child
// The child becomes a fragment of its document.
int nodeRemoveChild(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    if (objc != 3) return tcldomWrongArgs(interp, objv, "childToRemove");
    BusyMark mark;
    domNode *child = tcldomLookupNode(interp, objv[2], &mark.doc);
    if (!child) return TCL_ERROR;
    domException e = domRemoveChild(node, child);
    if (e != OK) return domError(interp, e);
    return tcldom_returnNodeObj(interp, child, 0, nullptr);
}

// $node insertBefore newChild refChild
// An empty refChild appends at the end.
int nodeInsertBefore(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    if (objc != 4) return tcldomWrongArgs(interp, objv, "childToInsert refChild");
    BusyMark mark, refMark;
    domNode *child = tcldomLookupNode(interp, objv[2], &mark.doc);
    if (!child) return TCL_ERROR;
    domNode *ref;
    if (!tcldomLookupOptionalNode(interp, objv[3], refMark, &ref)) return TCL_ERROR;
    int code = moveNode(interp, child, node->ownerDocument,
                        [&] { return domInsertBefore(node, child, ref); });
    if (code != TCL_OK) return code;
    return tcldom_returnNodeObj(interp, child, 0, nullptr);
}

bool tcldomLookupOptionalNode(Tcl_Interp *interp, Tcl_Obj *name, BusyMark &mark, domNode **node)
{
    int len = 0;
    Tcl_GetStringFromObj(name, &len);
    *node = len ? tcldomLookupNode(interp, name, &mark.doc) : nullptr;
    return !len || *node;
}

// $node replaceChild newChild oldChild
// The old child becomes a fragment of its document.
int nodeReplaceChild(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    if (objc != 4) return tcldomWrongArgs(interp, objv, "new old");
    BusyMark mark, oldMark;
    domNode *child = tcldomLookupNode(interp, objv[2], &mark.doc);
    if (!child) return TCL_ERROR;
    domNode *old = tcldomLookupNode(interp, objv[3], &oldMark.doc);
    if (!old) return TCL_ERROR;
    int code = moveNode(interp, child, node->ownerDocument,
                        [&] { return domReplaceChild(node, child, old); });
    if (code != TCL_OK) return code;
    return tcldom_returnNodeObj(interp, old, 0, nullptr);
}

// $node cloneNode ?-deep?
// The copy is a fragment of the same document.
int nodeCloneNode(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    if (objc > 3) return tcldomWrongArgs(interp, objv, "?-deep?");
    bool deep = false;
    if (objc == 3) {
        if (std::strcmp(Tcl_GetString(objv[2]), "-deep") != 0) {
            tcldomSetResult(interp, "unknown option! Options: ?-deep? ");
            return TCL_ERROR;
        }
        deep = true;
    }
    if (node == node->ownerDocument->rootNode) return domError(interp, NOT_SUPPORTED_ERR);
    domNode *clone = domCloneNode(node, deep);
    if (!clone) throw std::bad_alloc();
    return tcldom_returnNodeObj(interp, clone, 0, nullptr);
}

// $node normalize ?-forXPath?
// Merges adjacent text nodes and drops empty ones below the node.
int nodeNormalize(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    if (objc > 3) return tcldomWrongArgs(interp, objv, "?-forXPath?");
    int forXPath;
    if (!tcldomNormalizeOption(interp, objc, objv, &forXPath)) return TCL_ERROR;
    domNormalize(node, forXPath, tcldom_deleteNodeCB, interp);
    return TCL_OK;
}

bool tcldomNormalizeOption(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int *forXPath)
{
    *forXPath = objc == 3;
    if (objc == 3 && std::strcmp(Tcl_GetString(objv[2]), "-forXPath") != 0) {
        tcldomSetResult(interp, "unknown option! Options: ?-forXPath?");
        return false;
    }
    return true;
}

// $node disableOutputEscaping ?boolean?
// The old state; with a boolean, text is written raw (or escaped) later.
int nodeDisableOutputEscaping(Tcl_Interp *interp, domNode *node, int objc,
                              Tcl_Obj *const objv[])
{
    if (objc > 3) return tcldomWrongArgs(interp, objv, "?boolean?");
    if (node->nodeType != TEXT_NODE) {
        tcldomSetResult(interp, "not a TEXT_NODE!");
        return TCL_ERROR;
    }
    int old = (node->nodeFlags & NODE_FLAG_RAW_TEXT) != 0;
    if (objc == 3) {
        int raw;
        if (Tcl_GetBooleanFromObj(interp, objv[2], &raw) != TCL_OK) return TCL_ERROR;
        if (raw) node->nodeFlags |= NODE_FLAG_RAW_TEXT;
        else node->nodeFlags &= static_cast<unsigned char>(~NODE_FLAG_RAW_TEXT);
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(old));
    return TCL_OK;
}

// $node appendFromList nestedList
int nodeAppendFromList(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    if (objc != 3) return tcldomWrongArgs(interp, objv, "list");
    tcldomThreadData *td = tcldom_getThreadData();
    if (serializeAppendFromList(interp, node, objv[2], !td->dontCheckName,
                                !td->dontCheckCharData) != TCL_OK)
        return TCL_ERROR;
    return tcldom_returnNodeObj(interp, node, 0, nullptr);
}

// $node appendXML xmlText
int nodeAppendXML(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    if (objc != 3) return tcldomWrongArgs(interp, objv, "xmlString");
    if (tcldomAppendXML(interp, node, objv[2], nullptr) != TCL_OK) return TCL_ERROR;
    return tcldom_returnNodeObj(interp, node, 0, nullptr);
}

int tcldomAppendXML(Tcl_Interp *interp, domNode *node, Tcl_Obj *xmlText,
                    void (*appended)(domNode *))
{
    if (node->nodeType != ELEMENT_NODE) return domError(interp, HIERARCHY_REQUEST_ERR);
    domDocument *doc = node->ownerDocument;
    // The resolver may delete or move the node, or delete its document.
    HoldSet holds;
    holds.add(node);
    // Tcl strings reach expat as standard UTF-8, declared as such.
    DomString xml(xmlText);
    ParserHolder holder{XML_ParserCreate_MM("UTF-8", nullptr, nullptr)};
    if (!holder.parser) throw std::bad_alloc();
    char *resolver = nullptr;
    if (doc->extResolver) {
        size_t n = std::strlen(doc->extResolver) + 1;
        resolver = Tcl_Alloc(static_cast<unsigned>(n));
        std::memcpy(resolver, doc->extResolver, n);
    }
    tcldomThreadData *td = tcldom_getThreadData();
    Tcl_ResetResult(interp);
    domDocument *temp = domReadDocument(holder.parser, xml.c_str(), xml.length(), 1,
                                        td->encoding, td->storeLineColumn, 0, nullptr, nullptr,
                                        resolver, 0, XML_PARAM_ENTITY_PARSING_ALWAYS, interp);
    if (!temp) {
        int len = 0;
        Tcl_GetStringFromObj(Tcl_GetObjResult(interp), &len);
        if (len == 0) tcldom_setExpatError(interp, holder.parser, xml.c_str(), xml.length());
        return TCL_ERROR;
    }
    // The parse made a document of its own; its top-level nodes move over.
    int code = TCL_OK;
    if (!tcldomNodeAlive(node)) code = tcldomNodeDeleted(interp);
    while (domNode *top = code == TCL_OK ? temp->rootNode->firstChild : nullptr) {
        domException e = domAppendChild(node, top);
        if (e != OK) {
            code = domError(interp, e);
            break;
        }
        if (appended) appended(top);
    }
    domFreeDocument(temp, nullptr, nullptr);
    return code;
}
