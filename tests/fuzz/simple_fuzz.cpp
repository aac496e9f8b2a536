// The simple XML parser (dom parse -simple).  The first byte says whether
// whitespace-only text is dropped; the rest is the text.  A tree built
// without error is checked and, when its names and values are XML,
// written, read back by expat and compared.
#include "fuzz_support.h"
#include "parsers/parsers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > fuzz::maxInput) return 0;
    fuzz::interp();
    fuzz::Input in(data, size);
    int flags = in.byte();
    std::string xml(reinterpret_cast<const char *>(in.p), in.n);
    int pos = 0;
    char *err = nullptr;
    domDocument *doc = XML_SimpleParseDocument(xml.data(), (int)xml.size(), flags & 1, nullptr,
                                               nullptr, &pos, &err);
    if (!doc) {
        if (err) Tcl_Free(err);
        return 0;
    }
    fuzz::checkTree(doc);
    if (err) {
        Tcl_Free(err);
    } else {
        domSetDocumentElement(doc);
        if (fuzz::isXML(doc)) fuzz::roundTrip(doc);
    }
    fuzz::freeDoc(doc);
    return 0;
}
