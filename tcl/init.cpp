// Package entry: Kelp_Init and Kelp_SafeInit.
//
// Binds to the interpreter's stubs table, initialises the DOM core once per
// process and provides the package.  The commands are registered here as
// the command layer grows.

#include <tcl.h>

#include "dom/dom.h"

extern "C" {

int Kelp_Init(Tcl_Interp *interp)
{
    if (Tcl_InitStubs(interp, "8", 0) == nullptr) {
        return TCL_ERROR;
    }
    domModuleInitialize();
    return Tcl_PkgProvideEx(interp, "kelp", KELP_VERSION, nullptr);
}

int Kelp_SafeInit(Tcl_Interp *interp)
{
    return Kelp_Init(interp);
}

}  // extern "C"
