// Node methods that write a node out: XML, HTML, text, the nested-list
// form, and the XPath location of the node.

#include <cstring>
#include <new>

#include "serialize/serialize.h"
#include "tcl/objcmds.h"
#include "xpath/xpath.h"

int tcldomWriteOut(Tcl_Interp *interp, void *nodeOrDoc, Serializer serializer, int objc,
                   Tcl_Obj *const objv[])
{
    // A channel's handlers (chan create) run while the tree is written,
    // and may delete or move what is being written.
    bool isDoc = *static_cast<const domNodeType *>(nodeOrDoc) == DOCUMENT_NODE;
    auto *doc = static_cast<domDocument *>(nodeOrDoc);
    auto *node = static_cast<domNode *>(nodeOrDoc);
    HoldSet holds;
    if (isDoc) holds.add(doc);
    else holds.add(node);
    int code = serializer(nodeOrDoc, interp, objc, objv) == TCL_OK ? TCL_OK : TCL_ERROR;
    if (code == TCL_OK && (isDoc ? tcldomDocDropped(doc) : !tcldomNodeAlive(node)))
        return tcldomNodeDeleted(interp);
    return code;
}

// $node asXML ?-indent <none,0..8>? ?-channel <channel>? ?-escapeNonASCII?
//             ?-doctypeDeclaration <boolean>?
int nodeAsXML(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    return tcldomWriteOut(interp, node, serializeAsXML, objc, objv);
}

// $node asHTML ?-channel <channelId>? ?-escapeNonASCII? ?-htmlEntities?
//              ?-doctypeDeclaration <boolean>?
int nodeAsHTML(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    return tcldomWriteOut(interp, node, serializeAsHTML, objc, objv);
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
