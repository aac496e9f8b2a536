// Node methods that change the tree.

#include "tcl/objcmds.h"

// $node delete
// Removes the node and its subtree; unless others hold the document they
// are freed, and their commands go in any case.
int nodeDelete(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 2, objv, nullptr);
        return TCL_ERROR;
    }
    domDocument *doc = node->ownerDocument;
    if (node == doc->rootNode) {
        tcldomSetResult(interp, domException2String(NOT_SUPPORTED_ERR));
        return TCL_ERROR;
    }
    domException e = domDeleteNode(node, tcldom_deleteNodeCB, interp);
    if (e != OK) {
        tcldomSetResult(interp, domException2String(e));
        return TCL_ERROR;
    }
    domSetDocumentElement(doc);
    return TCL_OK;
}
