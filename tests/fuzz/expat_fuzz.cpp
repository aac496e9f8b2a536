// The event parser (`expat` objects) with a C handler set that reads every
// string it is given and checks that element events nest.  The first byte
// picks the options, the second seeds the cut points of the text into
// parse calls; the rest is the document.
#include <cstring>
#include <string>
#include <vector>

#include "expatcmd/expatcmd.h"
#include "fuzz_support.h"

namespace {

// Runs one `expat` command object over the fuzz text twice while C callbacks record what they are
// handed. The entry point creates the parser object, installs a handler set whose userData is one
// heap-allocated Events, and each callback reaches that Events through E(). onStart and onEnd keep
// a stack of open element names, which the entry point inspects after each parse call; the string
// callbacks read their arguments through to the end, so a bad pointer or length gets touched. The
// set has to be installed before the first parse, and the Events has to live until the parser
// object is freed.
struct Events {
    std::vector<std::string> open;  // names of the elements open
    size_t sum = 0;                 // keeps the reads from being dropped
    int handledEntities = 0;
    bool standalone = true;
    void read(const char *s)
    {
        // Optional strings, such as an absent public identifier, arrive as null and count as
        // nothing.
        if (s) sum += std::strlen(s);
    }
    // For text that comes with a length and no terminating NUL: exactly len bytes are read, and
    // there is no null check.
    void read(const char *s, int len)
    {
        for (int i = 0; i < len; i++) sum += (unsigned char)s[i];
    }
};

Events *E(void *ud) { return static_cast<Events *>(ud); }

void onStart(void *ud, const XML_Char *name, const XML_Char **atts)
{
    E(ud)->open.push_back(name);
    // Names and values alternate and a null name ends the array, so two attributes fill atts[0] to
    // atts[3] and atts[4] is null.
    for (int i = 0; atts[i]; i += 2) {
        E(ud)->read(atts[i]);
        E(ud)->read(atts[i + 1]);
    }
}

void onEnd(void *ud, const XML_Char *name)
{
    Events *e = E(ud);
    if (e->open.empty()) fuzz::fail("end of an element never started", name);
    // After `<a><b>` the stack is {a, b}, so only an end event for b is accepted here. The empty
    // check has to come first because back() needs an element.
    if (e->open.back() != name) fuzz::fail("end event of another element", e->open.back() + " / " + name);
    e->open.pop_back();
}

void onText(void *ud, const XML_Char *s, int len) { E(ud)->read(s, len); }
void onNsStart(void *ud, const XML_Char *p, const XML_Char *u) { E(ud)->read(p); E(ud)->read(u); }
void onNsEnd(void *ud, const XML_Char *p) { E(ud)->read(p); }
void onPI(void *ud, const XML_Char *t, const XML_Char *d) { E(ud)->read(t); E(ud)->read(d); }
void onDefault(void *ud, const XML_Char *s, int len) { E(ud)->read(s, len); }
void onComment(void *ud, const XML_Char *d) { E(ud)->read(d); }
void onCdata(void *ud) { E(ud)->sum++; }

void onNotation(void *ud, const XML_Char *n, const XML_Char *b, const XML_Char *s, const XML_Char *p)
{
    E(ud)->read(n); E(ud)->read(b); E(ud)->read(s); E(ud)->read(p);
}

int onExternal(void *ud, const XML_Char *c, const XML_Char *b, const XML_Char *s, const XML_Char *p)
{
    E(ud)->read(c); E(ud)->read(b); E(ud)->read(s); E(ud)->read(p);
    return E(ud)->handledEntities;
}

int onUnknownEncoding(void *ud, const XML_Char *name, XML_Encoding *)
{
    E(ud)->read(name);
    // The XML_Encoding is left unfilled, and expat expects this status from a handler that
    // supplies no conversion table.
    return XML_STATUS_ERROR;
}

int onNotStandalone(void *ud) { return E(ud)->standalone ? 1 : 0; }

void readModel(Events *e, const XML_Content *m)
{
    // An explicit stack replaces recursion, so a deeply nested content model cannot exhaust the C
    // stack. The visiting order is irrelevant to a plain sum.
    std::vector<const XML_Content *> todo{m};
    while (!todo.empty()) {
        const XML_Content *c = todo.back();
        todo.pop_back();
        e->read(c->name);
        for (unsigned i = 0; i < c->numchildren; i++) todo.push_back(&c->children[i]);
    }
}

void onElementDecl(void *ud, const XML_Char *name, XML_Content *model)
{
    E(ud)->read(name);
    readModel(E(ud), model);
}

void onAttlist(void *ud, const XML_Char *el, const XML_Char *att, const XML_Char *type,
               const XML_Char *dflt, int)
{
    E(ud)->read(el); E(ud)->read(att); E(ud)->read(type); E(ud)->read(dflt);
}

void onDoctypeStart(void *ud, const XML_Char *n, const XML_Char *s, const XML_Char *p, int)
{
    E(ud)->read(n); E(ud)->read(s); E(ud)->read(p);
}

void onDoctypeEnd(void *ud) { E(ud)->sum++; }

void onXmlDecl(void *ud, const XML_Char *v, const XML_Char *enc, int)
{
    E(ud)->read(v); E(ud)->read(enc);
}

void onEntityDecl(void *ud, const XML_Char *n, int, const XML_Char *v, int vlen, const XML_Char *b,
                  const XML_Char *s, const XML_Char *p, const XML_Char *nn)
{
    E(ud)->read(n);
    // The read with a length does not test for null, so v is tested here.
    if (v) E(ud)->read(v, vlen);
    E(ud)->read(b); E(ud)->read(s); E(ud)->read(p); E(ud)->read(nn);
}

void onFree(Tcl_Interp *, void *ud) { delete E(ud); }
// A round that stopped on an error leaves names on the stack; they must not count against the next
// round.
void onReset(Tcl_Interp *, void *ud) { E(ud)->open.clear(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using fuzz::call;
    using fuzz::word;
    if (size > fuzz::maxInput) return 0;
    fuzz::Input in(data, size);
    int flags = in.byte();
    fuzz::Rng rng(in.byte());
    std::string xml(reinterpret_cast<const char *>(in.p), in.n);
    Tcl_Interp *ip = fuzz::interp();

    std::vector<Tcl_Obj *> create{word("expat")};
    if (flags & 1) create.push_back(word("-namespace"));
    // The modulo takes in the higher option bits too: flags 16 gives 16 >> 2 = 4 and 4 % 3 = 1, so
    // "notstandalone" comes together with -useForeignDTD.
    if ((flags >> 2) % 3) {
        create.push_back(word("-paramentityparsing"));
        create.push_back(word((flags >> 2) % 3 == 1 ? "notstandalone" : "always"));
    }
    if (flags & 16) { create.push_back(word("-useForeignDTD")); create.push_back(word("1")); }
    if (flags & 32) { create.push_back(word("-noexpand")); create.push_back(word("1")); }
    if (call(create) != TCL_OK) fuzz::fail("expat", Tcl_GetStringResult(ip));
    Tcl_Obj *p = Tcl_GetObjResult(ip);
    // The next command replaces the interpreter's result, so the parser's name needs its own
    // reference.
    Tcl_IncrRefCount(p);

    Events *ev = new Events;
    ev->handledEntities = (flags >> 7) & 1;
    // Inverted: bit 6 set makes onNotStandalone answer 0, and the same bit installs the default
    // handler below.
    ev->standalone = !((flags >> 6) & 1);
    CHandlerSet *set = CHandlerSetCreate("fuzz");
    set->userData = ev;
    set->ignoreWhiteCDATAs = (flags >> 1) & 1;
    set->freeProc = onFree;
    set->resetProc = onReset;
    set->elementStartProc = onStart;
    set->elementEndProc = onEnd;
    set->characterDataProc = onText;
    set->startNsDeclProc = onNsStart;
    set->endNsDeclProc = onNsEnd;
    set->piProc = onPI;
    if (flags & 64) set->defaultProc = onDefault;
    set->notationDeclProc = onNotation;
    set->externalEntityRefProc = onExternal;
    set->unknownEncodingProc = onUnknownEncoding;
    set->commentProc = onComment;
    set->notStandaloneProc = onNotStandalone;
    set->startCdataSectionProc = onCdata;
    set->endCdataSectionProc = onCdata;
    set->elementDeclProc = onElementDecl;
    set->attlistDeclProc = onAttlist;
    set->startDoctypeDeclProc = onDoctypeStart;
    set->endDoctypeDeclProc = onDoctypeEnd;
    set->xmlDeclProc = onXmlDecl;
    set->entityDeclProc = onEntityDecl;
    if (CHandlerSetInstall(ip, p, set) != 0) fuzz::fail("CHandlerSetInstall", "");

    // Two rounds: the text in pieces, then after a reset in one piece.
    Tcl_Obj *text = fuzz::tclString(xml);
    Tcl_IncrRefCount(text);
    // Counted in characters, not bytes, so a cut never splits a multi-byte character.
    int chars = Tcl_GetCharLength(text);
    for (int round = 0; round < 2; round++) {
        int pos = 0;
        for (;;) {
            int n = round ? chars : (int)rng.below(32);
            bool last = pos + n >= chars;
            // With 50 characters, pos 40 and a draw of 15, 55 >= 50 marks the last piece and n
            // shrinks to 10. A draw of 0 gives an empty range, hence an empty parse call.
            if (last) n = chars - pos;
            call({p, word("configure"), word("-final"), word(last ? "1" : "0")});
            int code = call({p, word("parse"), Tcl_GetRange(text, pos, pos + n - 1)});
            pos += n;
            // Only a successful final parse must have closed every element; a failed one may stop
            // anywhere.
            if (code == TCL_OK && last && !ev->open.empty())
                fuzz::fail("parse ended with elements open", ev->open.back());
            if (code != TCL_OK || last) break;
        }
        call({p, word("reset")});
    }
    call({p, word("free")});
    Tcl_DecrRefCount(p);
    Tcl_DecrRefCount(text);
    Tcl_ResetResult(ip);
    return 0;
}
