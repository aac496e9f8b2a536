// Shared support of the C++ unit tests: the Tcl interpreter they run in.
#pragma once
#include <tcl.h>

// An interpreter with the stubs table bound and the DOM core initialised.
Tcl_Interp *kelpTestInterp();
