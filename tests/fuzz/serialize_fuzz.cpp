// The writers on trees the builder made: asXML with every option, asHTML,
// asText and the list form, on the document and on one node of it, to a
// string and to a channel.  The first byte picks the options, the second
// the node; the rest is the document.  XML written without indent must
// give the same tree back, also with -escapeNonASCII; indented XML and
// XML with its document type declaration must parse.
#include <cstring>

#include "fuzz_support.h"
#include "serialize/serialize.h"

namespace {

using fuzz::word;


std::string resultText()
{
    return fuzz::utf8Of(Tcl_GetObjResult(fuzz::interp()));
}

// An option word that lives until the end of the input.
std::vector<Tcl_Obj *> kept;
Tcl_Obj *opt(const char *s)
{
    Tcl_Obj *o = word(s);
    Tcl_IncrRefCount(o);
    kept.push_back(o);
    return o;
}

int run(int (*writer)(void *, Tcl_Interp *, int, Tcl_Obj *const[]), void *what,
        std::vector<Tcl_Obj *> options)
{
    options.insert(options.begin(), {opt("node"), opt("method")});
    return writer(what, fuzz::interp(), (int)options.size(), options.data());
}

domNode *pickNode(domDocument *doc, int which)
{
    std::vector<domNode *> all, stack{doc->rootNode};
    while (!stack.empty()) {
        domNode *n = stack.back();
        stack.pop_back();
        all.push_back(n);
        if (n->nodeType != ELEMENT_NODE) continue;
        for (domNode *c = n->lastChild; c; c = c->previousSibling) stack.push_back(c);
    }
    return all[(size_t)which % all.size()];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > fuzz::maxInput) return 0;
    static const char *devNull = [] {
        Tcl_Interp *ip = fuzz::interp();  // binds the stubs table first
        Tcl_Channel c = Tcl_OpenFileChannel(ip, "/dev/null", "w", 0);
        Tcl_RegisterChannel(ip, c);
        return Tcl_GetChannelName(c);
    }();
    fuzz::Input in(data, size);
    int flags = in.byte();
    int which = in.byte();
    std::string xml(reinterpret_cast<const char *>(in.p), in.n);
    domDocument *doc = fuzz::parse(xml, !(flags & 1));
    if (!doc) return 0;
    Tcl_Interp *ip = fuzz::interp();
    domNode *node = pickNode(doc, which);
    void *target = (flags & 2) ? (void *)node : (void *)doc;

    std::vector<Tcl_Obj *> common;
    if (flags & 4) common.push_back(opt("-escapeNonASCII"));
    if ((flags & 8) && target == doc) { common.push_back(opt("-doctypeDeclaration")); common.push_back(opt("1")); }

    // XML, no indent: the same tree back (documents only: a node's text
    // alone need not be a document).
    std::vector<Tcl_Obj *> opts = common;
    opts.push_back(opt("-indent"));
    opts.push_back(opt("none"));
    if (run(serializeAsXML, target, opts) != TCL_OK) fuzz::fail("asXML failed", Tcl_GetStringResult(ip));
    std::string text = resultText();
    if (target == doc) {
        domDocument *back = fuzz::parse(text);
        if (!back) fuzz::fail("asXML output does not parse", text);
        fuzz::checkTree(back);
        fuzz::freeDoc(back);
        if (!(flags & 8)) fuzz::roundTrip(doc);
    }

    // Indented XML must still be well-formed.
    static const char *const indents[] = {"0", "1", "2", "4", "8", "no"};
    opts = common;
    opts.push_back(opt("-indent"));
    opts.push_back(opt(indents[(flags >> 4) % 6]));
    if (run(serializeAsXML, target, opts) != TCL_OK) fuzz::fail("asXML -indent failed", Tcl_GetStringResult(ip));
    if (target == doc) {
        text = resultText();
        domDocument *back = fuzz::parse(text);
        if (!back) fuzz::fail("indented asXML output does not parse", text);
        fuzz::freeDoc(back);
    }

    // HTML, text, list, and XML to a channel.
    opts = common;
    if (flags & 64) opts.push_back(opt("-htmlEntities"));
    if (run(serializeAsHTML, target, opts) != TCL_OK) fuzz::fail("asHTML failed", Tcl_GetStringResult(ip));
    if (serializeAsText(target, ip) != TCL_OK) fuzz::fail("asText failed", Tcl_GetStringResult(ip));
    Tcl_Obj *list = tcldom_treeAsTclList(ip, node);
    if (!list) fuzz::fail("asList failed", "");
    Tcl_IncrRefCount(list);
    Tcl_DecrRefCount(list);
    if (flags & 128) {
        opts = common;
        opts.push_back(opt("-channel"));
        opts.push_back(opt(devNull));
        if (run(serializeAsXML, target, opts) != TCL_OK) fuzz::fail("asXML -channel failed", Tcl_GetStringResult(ip));
        if (run(serializeAsHTML, target, opts) != TCL_OK) fuzz::fail("asHTML -channel failed", Tcl_GetStringResult(ip));
    }
    Tcl_ResetResult(ip);
    for (Tcl_Obj *o : kept) Tcl_DecrRefCount(o);
    kept.clear();
    fuzz::freeDoc(doc);
    return 0;
}
