// Package entry: Kelp_Init and Kelp_SafeInit.
//
// Binds to the interpreter's stubs table, initialises the DOM core and the
// command layer once per process, registers the commands and provides the
// package with its stubs table.  Loading into further interpreters only
// registers the commands again.

#include <tcl.h>

#include "dom/dom.h"
#include "dom/kelpcmd.h"
#include "expatcmd/expatcmd_init.h"
#include "tcl/stubs.h"
#include "tcl/tcldom.h"

namespace {

// getdoc of the kelp command hands its document over as a document object.
int returnDocument(Tcl_Interp *interp, domDocument *doc)
{
    return tcldom_returnDocumentObj(interp, doc, 0, nullptr, 1);
}

const KelpCmdHooks kelpCmdHooks = {returnDocument};

}  // namespace

extern "C" {

int Kelp_Init(Tcl_Interp *interp)
{
    if (Tcl_InitStubs(interp, "8", 0) == nullptr) {
        return TCL_ERROR;
    }
    domModuleInitialize();
    tcldom_initialize();
    Tcl_CreateObjCommand(interp, "dom", tcldom_DomObjCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "domDoc", tcldom_DocObjCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "domNode", tcldom_NodeObjCmd, nullptr, nullptr);
    if (TclExpat_InitCommands(interp) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_CreateObjCommand(interp, "kelp", TclKelpObjCmd,
                         const_cast<KelpCmdHooks *>(&kelpCmdHooks), nullptr);
    return Tcl_PkgProvideEx(interp, "kelp", KELP_VERSION,
                            const_cast<void *>(kelp_StubsTable()));
}

int Kelp_SafeInit(Tcl_Interp *interp)
{
    return Kelp_Init(interp);
}

}  // extern "C"
