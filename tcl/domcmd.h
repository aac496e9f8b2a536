// Pieces of the dom command shared between its source files.
#pragma once

#include <string>

#include "tcl/internal.h"

// The usage text of the dom command.
std::string tcldomDomUsage();

// dom parse ?option ...? ?xml? ?objVar?
int tcldomParse(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
