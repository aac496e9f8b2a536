// Per-thread settings of the command layer and the object command mode.

#include "tcl/internal.h"

static Tcl_ThreadDataKey dataKey;

extern "C" tcldomThreadData *tcldom_getThreadData(void)
{
    return static_cast<tcldomThreadData *>(
        Tcl_GetThreadData(&dataKey, static_cast<int>(sizeof(tcldomThreadData))));
}

extern "C" int tcldom_enterCommand(tcldomThreadData *td, int generic)
{
    int saved = td->dontCreateObjCommands;
    switch (td->objCmdMode) {
    case TCLDOM_MODE_COMMAND: td->dontCreateObjCommands = 0; break;
    case TCLDOM_MODE_TOKEN: td->dontCreateObjCommands = 1; break;
    default: td->dontCreateObjCommands = generic ? 1 : 0; break;
    }
    return saved;
}

extern "C" void tcldom_leaveCommand(tcldomThreadData *td, int saved)
{
    // A mode switch made by this call (dom setObjectCommands) wins over
    // the saved flag.
    switch (td->objCmdMode) {
    case TCLDOM_MODE_COMMAND: td->dontCreateObjCommands = 0; break;
    case TCLDOM_MODE_TOKEN: td->dontCreateObjCommands = 1; break;
    default: td->dontCreateObjCommands = saved; break;
    }
}
