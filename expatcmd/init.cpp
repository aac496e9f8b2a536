// Registers the event parser commands and holds the stubs table handed to
// Tcl_PkgProvideEx for other compiled extensions.

#include "expatcmd/expatcmd_init.h"
#include "expatcmd/expatcmd.h"
#include "tcl/tcldom.h"

extern "C" int TclKelpObjCmd(ClientData, Tcl_Interp *, int, Tcl_Obj *const[]);

extern "C" {

// Slots are indexed by position by extensions built against the table:
// append only.
extern const KelpStubs kelpStubs;
const KelpStubs kelpStubs = {
    TCL_STUB_MAGIC,
    nullptr,
    TclExpatObjCmd,
    CheckExpatParserObj,
    CHandlerSetInstall,
    CHandlerSetRemove,
    CHandlerSetCreate,
    CHandlerSetGet,
    CHandlerSetGetUserData,
    GetExpatInfo,
    XML_GetCurrentLineNumber,
    XML_GetCurrentColumnNumber,
    XML_GetCurrentByteIndex,
    XML_GetCurrentByteCount,
    XML_SetBase,
    XML_GetBase,
    XML_GetSpecifiedAttributeCount,
    XML_GetIdAttributeIndex,
    tcldom_getNodeFromName,
    tcldom_getDocumentFromName,
};

int TclExpat_InitCommands(Tcl_Interp *interp)
{
    Tcl_CreateObjCommand(interp, "expat", TclExpatObjCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "xml::parser", TclExpatObjCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "kelp", TclKelpObjCmd, nullptr, nullptr);
    return TCL_OK;
}

const void *kelp_StubsTable(void)
{
    return &kelpStubs;
}

}  // extern "C"
