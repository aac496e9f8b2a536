// Script-driven node creation (nodecreate.cpp): node-creation commands
// made by "dom createNodeCmd" append to the element that the innermost
// running appendFromScript of this thread is filling.
#pragma once

#include "tcl/tcldom.h"

extern "C" {

// dom createNodeCmd ?-returnNodeCmd? nodeType cmdName; objv[0] is the
// word "createNodeCmd".  The check flags are frozen into the command.
int nodecmd_createNodeCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int checkName,
                          int checkCharData);

// Runs script with element as the node being filled; on an error the
// nodes appended meanwhile are removed again.
int nodecmd_appendFromScript(Tcl_Interp *interp, domNode *element, Tcl_Obj *script);

// The same, with the new nodes ending up before refChild (NULL: at the end).
int nodecmd_insertBeforeFromScript(Tcl_Interp *interp, domNode *element, Tcl_Obj *script,
                                   domNode *refChild);

// The element being filled in this thread, or NULL.
domNode *nodecmd_currentNode(void);
}
