/*
 * kelpStubLib.c --
 *
 *	The stub library of kelp: an extension that links libkelpstub.a and
 *	defines USE_KELP_STUBS calls Kelp_InitStubs once, then reaches the
 *	event parser interface through the table the loaded package provides,
 *	without linking kelp (or expat) itself.
 */

#ifndef USE_TCL_STUBS
#define USE_TCL_STUBS
#endif
#define USE_KELP_STUBS
#include "expatcmd.h"

const KelpStubs *kelpStubsPtr = NULL;

const char *
Kelp_InitStubs(Tcl_Interp *interp, const char *version, int exact)
{
    ClientData clientData = NULL;
    const char *actual;
    const KelpStubs *stubs;

    actual = Tcl_PkgRequireEx(interp, "kelp", version, exact, &clientData);
    if (actual == NULL) {
        return NULL;
    }
    stubs = (const KelpStubs *) clientData;
    if (stubs == NULL || stubs->magic != (int) TCL_STUB_MAGIC) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(
            "the kelp package provides no stubs table of this version", -1));
        return NULL;
    }
    kelpStubsPtr = stubs;
    return actual;
}
