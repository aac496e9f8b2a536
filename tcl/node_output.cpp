// Node methods that write a node out: XML, HTML, text, the nested-list
// form, and the XPath location of the node.

#include <cstring>
#include <new>

#include "serialize/serialize.h"
#include "tcl/objcmds.h"
#include "xpath/xpath.h"

// $node asXML ?-indent <none,0..8>? ?-channel <channel>? ?-escapeNonASCII?
//             ?-doctypeDeclaration <boolean>?
int nodeAsXML(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    return serializeAsXML(node, interp, objc, objv) == TCL_OK ? TCL_OK : TCL_ERROR;
}

// $node asHTML ?-channel <channelId>? ?-escapeNonASCII? ?-htmlEntities?
//              ?-doctypeDeclaration <boolean>?
int nodeAsHTML(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    return serializeAsHTML(node, interp, objc, objv) == TCL_OK ? TCL_OK : TCL_ERROR;
}

// $node asText
// The node's string value: all text below an element, else its value.
int nodeAsText(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) return tcldomWrongArgs(interp, objv, nullptr);
    return serializeAsText(node, interp);
}

// $node asList
int nodeAsList(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) return tcldomWrongArgs(interp, objv, nullptr);
    Tcl_Obj *list = tcldom_treeAsTclList(interp, node);
    if (!list) return TCL_ERROR;
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
}

// $node toXPath
// A location path that selects the node ("/" for the root).
int nodeToXPath(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) return tcldomWrongArgs(interp, objv, nullptr);
    char *path = xpathNodeToXPath(node);
    if (!path) throw std::bad_alloc();
    Tcl_SetObjResult(interp, tcldomNewStringObj(path, std::strlen(path)));
    Tcl_Free(path);
    return TCL_OK;
}
