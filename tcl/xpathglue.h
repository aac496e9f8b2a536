// XPath glue between the engine and Tcl (xpathglue.cpp).
#pragma once

#include <string>

#include "tcl/tcldom.h"
#include "xpath/xpath.h"

// Writes the type name ("empty", "bool", "number", "string", "nodes",
// "attrnodes", "mixed") into typeObj and the value into valueObj (both
// unshared).  Nodes are handed out as names (commands per the current
// mode); attributes as {name value}.
extern "C" int tcldom_xpathResultSet(Tcl_Interp *interp, xpathResultSet *rs, Tcl_Obj *typeObj,
                                     Tcl_Obj *valueObj);

// The engine's callback for functions it does not know: runs
// ::dom::xpathFunc::<name> with the context node, position, the context
// node set and the arguments as type/value pairs.  Also for XSLT.
extern "C" int tcldom_xpathFuncCallBack(void *clientData, const char *functionName,
                                        domNode *ctxNode, int position,
                                        xpathResultSet *nodeList, domNode *exprContext,
                                        int argc, xpathResultSet **argv,
                                        xpathResultSet *result, char **errMsg);

// Reads an extension function's Tcl result ({type value} or one word)
// into result; 0, or XPATH_EVAL_ERR with *errMsg set.
int tcldomXPathFuncValue(Tcl_Interp *interp, const std::string &name, Tcl_Obj *value,
                         xpathResultSet *result, char **errMsg);
