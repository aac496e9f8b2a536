// Node methods that navigate the tree.

#include "tcl/objcmds.h"

namespace {

int wrongArgs(Tcl_Interp *interp, Tcl_Obj *const objv[], const char *text)
{
    Tcl_WrongNumArgs(interp, 2, objv, text);
    return TCL_ERROR;
}

// The shape shared by the methods that return one related node.
int returnRelative(Tcl_Interp *interp, domNode *related, int objc, Tcl_Obj *const objv[])
{
    if (objc > 3) return wrongArgs(interp, objv, "?nodeObjVar?");
    return tcldomReturnNode(interp, related, objc, objv, 2);
}

}  // namespace

// $node firstChild ?objVar?
// The first child of an element; none for other kinds.
int nodeFirstChild(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    return returnRelative(interp, node->nodeType == ELEMENT_NODE ? node->firstChild : nullptr,
                          objc, objv);
}

// $node lastChild ?objVar?
// The last child of an element; none for other kinds.
int nodeLastChild(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    return returnRelative(interp, node->nodeType == ELEMENT_NODE ? node->lastChild : nullptr,
                          objc, objv);
}

// $node nextSibling ?objVar?
int nodeNextSibling(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    return returnRelative(interp, node->nextSibling, objc, objv);
}

// $node previousSibling ?objVar?
int nodePreviousSibling(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    return returnRelative(interp, node->previousSibling, objc, objv);
}

// $node parentNode ?objVar?
// None for top-level nodes and fragments.
int nodeParentNode(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    return returnRelative(interp, node->parentNode, objc, objv);
}

// $node hasChildNodes
// 1 when an element has a child, else 0.
int nodeHasChildNodes(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) return wrongArgs(interp, objv, nullptr);
    bool has = node->nodeType == ELEMENT_NODE && node->firstChild;
    Tcl_SetObjResult(interp, Tcl_NewIntObj(has ? 1 : 0));
    return TCL_OK;
}

// $node childNodes
// The names of an element's children in order; empty for other kinds.
int nodeChildNodes(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) return wrongArgs(interp, objv, nullptr);
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(list);
    if (node->nodeType == ELEMENT_NODE) {
        for (domNode *child = node->firstChild; child; child = child->nextSibling) {
            Tcl_ListObjAppendElement(nullptr, list, tcldomNodeName(interp, child));
        }
    }
    Tcl_SetObjResult(interp, list);
    Tcl_DecrRefCount(list);
    return TCL_OK;
}

// $node ownerDocument ?objVar?
// The node's document (the variable gets no trace).
int nodeOwnerDocument(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    if (objc > 3) return wrongArgs(interp, objv, "?docObjVar?");
    return tcldom_returnDocumentObj(interp, node->ownerDocument, objc == 3,
                                    objc == 3 ? objv[2] : nullptr, 0);
}

// $node root ?objVar?
// The top of the node's tree: the document element for nodes inside it,
// the node itself at the top level, the fragment's top for fragments.
int nodeRoot(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    domNode *top = node;
    while (top->parentNode) top = top->parentNode;
    return returnRelative(interp, top, objc, objv);
}
