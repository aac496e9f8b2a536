// Creates the Tcl interpreter the unit tests run against.  Compiled without
// USE_TCL_STUBS so that it calls libtcl directly; everything else reaches
// Tcl through the stubs table, exactly as the loaded package does.
#include <tcl.h>

Tcl_Interp *kelpCreateRealInterp(const char *argv0)
{
    Tcl_FindExecutable(argv0);
    return Tcl_CreateInterp();
}

void kelpDeleteRealInterp(Tcl_Interp *interp)
{
    Tcl_DeleteInterp(interp);
    Tcl_Finalize();
}
