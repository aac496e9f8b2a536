// Placeholder until the event parser command lands.
#include "expatcmd/expatcmd_init.h"

extern "C" int TclExpat_InitCommands(Tcl_Interp *) { return TCL_OK; }
extern "C" const void *kelp_StubsTable(void) { return nullptr; }
