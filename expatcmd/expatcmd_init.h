// Hooks the package entry uses to set up the event parser side.
#pragma once
#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

// Registers expat, xml::parser and kelp in interp.
int TclExpat_InitCommands(Tcl_Interp *interp);

// The stubs table handed to Tcl_PkgProvideEx as client data.
const void *kelp_StubsTable(void);

#ifdef __cplusplus
}
#endif
