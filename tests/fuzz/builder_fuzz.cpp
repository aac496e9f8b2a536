// The expat document builder.  The first byte picks the options and the
// way the text reaches expat, the second seeds the cut points; then comes
// the document, then (NUL-separated) the answers of the resolver (see
// setResolverAnswers: strings, channels, errors, malformed answers).
//   feed 0  domReadDocument on the whole string
//   feed 1  an expat parser object with the kelp handler set, the text
//           cut at random points into several parse calls
//   feed 2  domReadDocument from a channel in binary mode (raw bytes)
//   feed 3  domReadDocument from a channel read as utf-8 characters,
//           the channel handing out random short reads
// Every tree built is checked and written, parsed back and compared.
#include <cstring>

#include "fuzz_support.h"
#include <expat.h>

#include "dom/builder.h"
#include "tcl/tcldom.h"

namespace {

char *resolverCopy(bool on)
{
    if (!on) return nullptr;
    char *s = Tcl_Alloc(sizeof "fuzzResolve");
    std::memcpy(s, "fuzzResolve", sizeof "fuzzResolve");
    return s;
}

domDocument *readDirect(const std::string &xml, int flags, int feed, fuzz::Rng &rng)
{
    Tcl_Interp *ip = fuzz::interp();
    XML_Parser p = XML_ParserCreate_MM(feed == 0 ? "UTF-8" : nullptr, nullptr, nullptr);
    Tcl_Channel chan = nullptr;
    if (feed != 0) {
        chan = fuzz::stringChannel(xml, rng.next(), feed == 2);
        Tcl_RegisterChannel(nullptr, chan);
    }
    domDocument *doc = domReadDocument(
        p, xml.data(), (int)xml.size(), flags & 1, nullptr, (flags >> 5) & 1, 0, chan,
        (flags & 2) ? "file:///base/doc.xml" : nullptr, resolverCopy(flags & 2), (flags >> 4) & 1,
        (flags >> 2) % 3, ip);
    if (!doc) {
        int len = 0;
        Tcl_GetStringFromObj(Tcl_GetObjResult(ip), &len);
        if (len == 0) domAppendParseError(ip, p, feed == 0 ? xml.data() : nullptr, (int)xml.size());
    }
    if (chan) Tcl_UnregisterChannel(nullptr, chan);
    fuzz::closeResolverChannels();
    XML_ParserFree(p);
    Tcl_ResetResult(ip);
    return doc;
}

// The kelp handler set on an expat parser object, fed in pieces.
domDocument *readInPieces(const std::string &xml, int flags, fuzz::Rng &rng, Tcl_Obj **docName)
{
    using fuzz::call;
    using fuzz::word;
    Tcl_Interp *ip = fuzz::interp();
    std::vector<Tcl_Obj *> create{word("expat")};
    if ((flags >> 2) % 3) {
        create.push_back(word("-paramentityparsing"));
        create.push_back(word((flags >> 2) % 3 == 1 ? "notstandalone" : "always"));
    }
    if (call(create) != TCL_OK) fuzz::fail("expat", Tcl_GetStringResult(ip));
    Tcl_Obj *p = Tcl_GetObjResult(ip);
    Tcl_IncrRefCount(p);
    call({word("kelp"), p, word("enable")});
    call({word("kelp"), p, word("keepEmpties"), word((flags & 1) ? "0" : "1")});
    if (flags & 2) call({word("kelp"), p, word("setExternalEntityResolver"), word("fuzzResolve")});
    if (flags & 16) call({p, word("configure"), word("-useForeignDTD"), word("1")});
    Tcl_Obj *text = fuzz::tclString(xml);
    Tcl_IncrRefCount(text);
    int chars = Tcl_GetCharLength(text);
    int pos = 0, code = TCL_OK;
    while (code == TCL_OK) {
        int n = (int)rng.below(24);
        bool last = pos + n >= chars;
        if (last) n = chars - pos;
        call({p, word("configure"), word("-final"), word(last ? "1" : "0")});
        code = call({p, word("parse"), Tcl_GetRange(text, pos, pos + n - 1)});
        pos += n;
        if (last) break;
    }
    domDocument *doc = nullptr;
    if (code == TCL_OK && call({word("kelp"), p, word("getdoc")}) == TCL_OK) {
        Tcl_Obj *name = Tcl_GetObjResult(ip);
        char *msg = nullptr;
        doc = tcldom_getDocumentFromName(ip, Tcl_GetString(name), &msg);
        if (!doc) fuzz::fail("getdoc gave no document", Tcl_GetString(name));
        *docName = name;
        Tcl_IncrRefCount(name);
    }
    call({p, word("free")});
    fuzz::closeResolverChannels();
    Tcl_DecrRefCount(p);
    Tcl_DecrRefCount(text);
    Tcl_ResetResult(ip);
    return doc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > fuzz::maxInput) return 0;
    fuzz::Input in(data, size);
    int flags = in.byte();
    fuzz::Rng rng(in.byte());
    std::string xml = in.piece();
    std::vector<std::string> answers;
    while (!in.empty()) answers.push_back(in.piece());
    fuzz::setResolverAnswers(answers);
    int feed = flags >> 6;
    Tcl_Obj *docName = nullptr;  // the Tcl name of a tree the kelp command made
    domDocument *doc = feed == 1 ? readInPieces(xml, flags, rng, &docName)
                                 : readDirect(xml, flags, feed, rng);
    if (doc) {
        fuzz::checkTree(doc);
        fuzz::roundTrip(doc);
        if (docName) {
            fuzz::call({docName, fuzz::word("delete")});
            Tcl_DecrRefCount(docName);
        } else {
            fuzz::freeDoc(doc);
        }
    }
    return 0;
}
