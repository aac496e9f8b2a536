/*
 * kelpcmd.h --
 *
 *	The kelp command, which makes an event parser object build a
 *	document.  The command layer registers it and hands it, as client
 *	data, what only that layer can do.
 */

#ifndef KELP_DOM_KELPCMD_H
#define KELP_DOM_KELPCMD_H

#include <tcl.h>

#include "dom/dom.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KelpCmdHooks {
    /* Makes doc (now the caller's) the interpreter result as a document
     * object; a Tcl return code. */
    int (*returnDocument)(Tcl_Interp *interp, domDocument *doc);
} KelpCmdHooks;

/* kelp parserObj method ?arg?; clientData is a KelpCmdHooks that lives
 * as long as the command. */
int TclKelpObjCmd(ClientData clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

#ifdef __cplusplus
}
#endif

#endif /* KELP_DOM_KELPCMD_H */
