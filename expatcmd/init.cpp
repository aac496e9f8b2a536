// Registers the event parser commands.

#include "expatcmd/expatcmd_init.h"
#include "expatcmd/expatcmd.h"

extern "C" {

int TclExpat_InitCommands(Tcl_Interp *interp)
{
    Tcl_CreateObjCommand(interp, "expat", TclExpatObjCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "xml::parser", TclExpatObjCmd, nullptr, nullptr);
    return TCL_OK;
}

}  // extern "C"
