// The XSLT processor: stylesheet, NUL, source document, both read by the
// expat builder (a fixed source when it is not well-formed).  The first
// byte picks whether the stylesheet is compiled once and run twice, and
// whether a parameter is passed.  A result tree is checked and written.
#include <cstring>

#include "fuzz_support.h"
#include "xslt/xslt.h"

namespace {

void onMessage(void *, const char *, int, int) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > fuzz::maxInput) return 0;
    fuzz::interp();
    fuzz::Input in(data, size);
    int flags = in.byte();
    std::string xsl = in.piece();
    std::string xml = in.piece();
    domDocument *style = fuzz::parse(xsl);
    if (!style) return 0;
    domDocument *source = fuzz::parse(xml);
    if (!source) source = fuzz::parse("<r a='1'><e>x</e><e b='2'>y<f/></e><!--c--><?pi d?></r>");
    static char p[] = "p", pv[] = "'v'";
    char *params[] = {p, pv, nullptr};
    char *err = nullptr;
    xsltState *state = xsltCompileStylesheet(style, nullptr, 1, &err);
    if (!state) {
        if (err) Tcl_Free(err);
    } else {
        for (int round = 0; round < ((flags & 1) ? 2 : 1); round++) {
            domDocument *result = nullptr;
            err = nullptr;
            int rc = xsltProcess(style, source->rootNode, state, (flags & 2) ? params : nullptr, 1,
                                 nullptr, onMessage, nullptr, &err, &result);
            if (err) Tcl_Free(err);
            if (rc == 0) {
                if (!result) fuzz::fail("transformation without a result", "");
                domSetDocumentElement(result);
                fuzz::checkTree(result);
                fuzz::writeXML((domNode *)result);
                fuzz::freeDoc(result);
            } else if (result) {
                fuzz::fail("failed transformation with a result", "");
            }
        }
        xsltFreeStateWrapper(state);
    }
    fuzz::checkTree(source);
    fuzz::freeDoc(source);
    fuzz::freeDoc(style);
    return 0;
}
