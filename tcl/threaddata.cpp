// Per-thread settings of the command layer and the object command mode.

#include "tcl/internal.h"

static Tcl_ThreadDataKey dataKey;

extern "C" tcldomThreadData *tcldom_getThreadData(void)
{
    return static_cast<tcldomThreadData *>(
        Tcl_GetThreadData(&dataKey, static_cast<int>(sizeof(tcldomThreadData))));
}

// The saved state is the caller's flag and mode: (mode << 1) | flag.
extern "C" int tcldom_enterCommand(tcldomThreadData *td, int generic)
{
    int saved = (td->objCmdMode << 1) | (td->dontCreateObjCommands ? 1 : 0);
    switch (td->objCmdMode) {
    case TCLDOM_MODE_COMMAND: td->dontCreateObjCommands = 0; break;
    case TCLDOM_MODE_TOKEN: td->dontCreateObjCommands = 1; break;
    default: td->dontCreateObjCommands = generic ? 1 : 0; break;
    }
    return saved;
}

extern "C" void tcldom_leaveCommand(tcldomThreadData *td, int saved)
{
    if (td->objCmdMode == (saved >> 1)) {
        td->dontCreateObjCommands = saved & 1;
        return;
    }
    // The call switched the mode (dom setObjectCommands): the new mode's
    // flag holds from here on.
    td->dontCreateObjCommands = td->objCmdMode == TCLDOM_MODE_TOKEN;
}
