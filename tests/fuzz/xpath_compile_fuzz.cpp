// The XPath compiler in each of its modes.  The first byte picks the mode
// and whether prefixes may also be resolved at an element; the rest is
// the expression.  A compiled tree is printed, given its priority and
// freed.
#include "fuzz_support.h"
#include "xpath/ast.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > fuzz::maxInput) return 0;
    static domDocument *nsDoc = fuzz::parse("<r xmlns='urn:d' xmlns:e='urn:e'/>");
    fuzz::Input in(data, size);
    int flags = in.byte();
    std::string expr = in.piece();
    static char p[] = "p", pu[] = "urn:p", q[] = "q", qu[] = "urn:q";
    char *mappings[] = {p, pu, q, qu, nullptr};
    ast *t = nullptr;
    char *err = nullptr;
    int rc = xpathParse(expr.c_str(), (flags & 8) ? nsDoc->documentElement : nullptr,
                        (xpathExprType)((flags & 7) % 5), (flags & 16) ? mappings : nullptr, &t, &err);
    if (rc == 0) {
        if (!t) fuzz::fail("compiled to nothing", expr);
        char *s = xpathAstToString(t);
        if (s) Tcl_Free(s);
        if ((flags & 7) % 5 == XPATH_TEMPLATE_PATTERN) xpathGetPrio(t);
        xpathFreeAst(t);
        if (err) fuzz::fail("message with success", err);
    } else {
        if (t) fuzz::fail("tree with a failure", expr);
        if (err) Tcl_Free(err);
    }
    return 0;
}
