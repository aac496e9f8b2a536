// The stubs table handed to Tcl_PkgProvideEx, through which other compiled
// extensions reach the event parser's C handler sets and kelp's name
// lookups.

#include "expatcmd/expatcmd.h"
#include "tcl/stubs.h"
#include "tcl/tcldom.h"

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

const void *kelp_StubsTable(void)
{
    return &kelpStubs;
}

}  // extern "C"
