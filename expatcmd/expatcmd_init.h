// Hooks the package entry uses to set up the event parser side.
#pragma once
#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

// Registers expat and xml::parser in interp.
int TclExpat_InitCommands(Tcl_Interp *interp);

#ifdef __cplusplus
}
#endif
