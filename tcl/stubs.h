// The package's stubs table (tcl/stubs.cpp).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The stubs table handed to Tcl_PkgProvideEx as client data.
const void *kelp_StubsTable(void);

#ifdef __cplusplus
}
#endif
