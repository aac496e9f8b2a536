// The HTML parser (dom parse -html).  The first byte says whether
// whitespace-only text is dropped; the rest is the text (bytes that are
// not UTF-8 read as Latin-1 characters, as a Tcl string holds them).  The tree is
// checked, written with asHTML, read back by the HTML parser and written
// again: both HTML texts must be the same.
#include <string>

#include "fuzz_support.h"
#include "parsers/parsers.h"
#include "serialize/serialize.h"

namespace {

std::string writeHTML(domDocument *doc)
{
    Tcl_Obj *out = Tcl_NewObj();
    Tcl_IncrRefCount(out);
    if (tcldom_treeAsHTML(out, (domNode *)doc, nullptr, 0, 0, 0, 0) != TCL_OK) fuzz::fail("asHTML failed", "");
    std::string r = fuzz::utf8Of(out);
    Tcl_DecrRefCount(out);
    return r;
}

domDocument *parseHTML(const std::string &html, int ignoreWhiteSpaces, bool *ok)
{
    int pos = 0;
    char *err = nullptr;
    domDocument *doc = HTML_SimpleParseDocument(html.data(), (int)html.size(), ignoreWhiteSpaces, &pos, &err);
    *ok = doc && !err;
    if (err) Tcl_Free(err);
    return doc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > fuzz::maxInput) return 0;
    fuzz::interp();
    fuzz::Input in(data, size);
    int flags = in.byte();
    // As dom parse -html hands it over: a Tcl string in standard UTF-8.
    Tcl_Obj *text = fuzz::tclString(std::string(reinterpret_cast<const char *>(in.p), in.n));
    Tcl_IncrRefCount(text);
    std::string html = fuzz::utf8Of(text);
    Tcl_DecrRefCount(text);
    bool ok;
    domDocument *doc = parseHTML(html, flags & 1, &ok);
    if (!doc) return 0;
    fuzz::checkTree(doc);
    if (ok) {
        domSetDocumentElement(doc);
        std::string first = writeHTML(doc);
        domDocument *back = parseHTML(first, 0, &ok);
        if (!back || !ok) fuzz::fail("asHTML output does not parse back", first);
        fuzz::checkTree(back);
        std::string second = writeHTML(back);
        fuzz::freeDoc(back);
        if (second != first) fuzz::fail("HTML written from the re-parsed tree differs", first + "\n----\n" + second);
    }
    fuzz::freeDoc(doc);
    return 0;
}
