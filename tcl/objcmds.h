// The method tables of the document and node object commands.
//
// Each method is one function; a method group (navigation, attributes,
// mutation, output, ...) lives in its own source file and its functions
// are listed here.  To add a method, write its function in the file of its
// group, declare it below and add a row to docMethods (doccmd.cpp) or
// nodeMethods (nodecmd.cpp).  The dispatchers have already resolved the
// object, run the deleted-node test and reset the result; objv[0] is the
// object word and objv[1] the method word, for both the object command and
// the generic domDoc/domNode form.
#pragma once

#include "tcl/internal.h"

// A call of a document method.
struct DocCall {
    Tcl_Interp *interp;
    domDocument *doc;
    bool generic;           // reached through the generic domDoc command
    int objc;
    Tcl_Obj *const *objv;
};
using DocMethodProc = int (*)(DocCall &call);

// A call of a node method.
using NodeMethodProc = int (*)(Tcl_Interp *interp, domNode *node, int objc,
                               Tcl_Obj *const objv[]);

// The usage texts ("Usage nodeObj <method> <args>, ...", "Usage domDoc ...").
std::string tcldomNodeUsage();
std::string tcldomDocUsage();

// Runs a node method on the document's root node with the document's
// words (tree methods of the document command).
int tcldomForwardToRoot(DocCall &call);

// Stores value in objv[varIndex] when that word is given ("?objVar?").
int tcldomReturnNode(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[],
                     int varIndex);

// --- node navigation and queries (nodenav.cpp) ---------------------------
int nodeFirstChild(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodeLastChild(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodeNextSibling(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodePreviousSibling(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodeParentNode(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodeHasChildNodes(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodeChildNodes(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodeOwnerDocument(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);

// --- node values and attributes (nodevalue.cpp) --------------------------
int nodeNodeName(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodeNodeType(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodeNodeValue(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodeGetAttribute(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
// The "@attrName ?default?" shortcut.
int nodeAttributeShortcut(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);

// --- node mutation (nodemutate.cpp) ---------------------------------------
int nodeDelete(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
