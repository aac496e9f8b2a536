// main() of every unit test: binds the Tcl stubs, initialises the DOM core
// once, then runs the GoogleTest cases.
#include <gtest/gtest.h>

#include "dom/dom.h"
#include "kelp_test.h"

Tcl_Interp *kelpCreateRealInterp(const char *argv0);
void kelpDeleteRealInterp(Tcl_Interp *interp);

static Tcl_Interp *testInterp;

Tcl_Interp *kelpTestInterp() { return testInterp; }

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    testInterp = kelpCreateRealInterp(argv[0]);
    if (Tcl_InitStubs(testInterp, "8.6", 0) == nullptr) {
        return 2;
    }
    domModuleInitialize();
    int rc = RUN_ALL_TESTS();
    kelpDeleteRealInterp(testInterp);
    return rc;
}
