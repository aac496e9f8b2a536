/*
 * escape.cpp --
 *
 *	Escaping of text and attribute values, and CDATA sections.
 */

#include "serialize/escape.h"
#include "serialize/scan.h"
#include "serialize/serialize.h"

#include <charconv>
#include <new>

namespace kelp_serialize {

namespace {

// Copies text to a sink in unchanged runs, replacing the characters that markup or the chosen mode
// does not allow as they are. putEscaped asks findSpecial for the next such byte, writes the run
// before it, then its replacement. putCharRef supplies the decimal references, and
// tcldom_AppendEscaped offers the same path to C callers.
void putCharRef(OutSink &sink, int cp)
{
    char ref[16] = "&#";
    // The end passed here leaves a byte for the semicolon; the ten digits of the largest int fit.
    auto res = std::to_chars(ref + 2, ref + sizeof ref - 1, cp);
    *res.ptr++ = ';';
    sink.put(ref, (size_t)(res.ptr - ref));
}

} // namespace

void putEscaped(OutSink &sink, const char *s, size_t n, EscapeMode mode)
{
    bool highBytes = mode.escapeNonASCII || mode.htmlEntities;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
    size_t start = 0, i = 0;
    for (;;) {
        i = findSpecial(p, i, n, mode.forAttr, highBytes);
        if (i >= n) break;
        if (i > start) sink.put(s + start, i - start);
        size_t len = 1;
        switch (p[i]) {
        case '&': sink.put("&amp;", 5); break;
        case '<': sink.put("&lt;", 4); break;
        case '>': sink.put("&gt;", 4); break;
        case '"': sink.put("&quot;", 6); break;
        // A parser would read a literal tab or line feed in an attribute as a space, and a bare
        // carriage return as a line feed; references survive.
        case '\t': sink.put("&#x9;", 5); break;
        case '\n': sink.put("&#xA;", 5); break;
        case '\r': sink.put("&#xD;", 5); break;
        default: {
            int cp;
            // The bytes C3 A9 give cp 233 and len 2. An entity name wins over a number; a negative
            // cp has its bytes copied unchanged.
            len = (size_t)utf8Decode(p + i, n - i, &cp);
            const char *name = mode.htmlEntities ? htmlEntityName(cp) : nullptr;
            if (name) {
                sink.put('&');
                sink.put(name);
                sink.put(';');
            } else if (mode.escapeNonASCII && cp >= 0) {
                putCharRef(sink, cp);
            } else {
                sink.put(s + i, len);
            }
        }
        }
        i += len;
        start = i;
    }
    if (n > start) sink.put(s + start, n - start);
}

void putCDATASection(OutSink &sink, const char *s, size_t n)
{
    std::string_view rest(s, n);
    sink.put("<![CDATA[", 9);
    for (;;) {
        size_t end = rest.find("]]>");
        if (end == std::string_view::npos) break;
        // The cut falls after the two brackets: a]]>b becomes one section holding a]] and a second
        // holding >b.
        sink.put(rest.substr(0, end + 2));
        sink.put("]]><![CDATA[", 12);
        rest.remove_prefix(end + 2);
    }
    sink.put(rest);
    sink.put("]]>", 3);
}

} // namespace kelp_serialize

using namespace kelp_serialize;

extern "C" int tcldom_AppendEscaped(Tcl_Obj *out, Tcl_Channel chan, const char *value,
                                    int length, int forAttr, int escapeNonASCII,
                                    int htmlEntities)
{
    try {
        OutSink sink(out, chan);
        // A negative length means that value is NUL-terminated.
        size_t n = length < 0 ? std::strlen(value) : (size_t)length;
        EscapeMode mode;
        mode.forAttr = forAttr != 0;
        mode.escapeNonASCII = escapeNonASCII != 0;
        mode.htmlEntities = htmlEntities != 0;
        putEscaped(sink, value, n, mode);
        sink.flush(true);
        return sink.failed ? TCL_ERROR : TCL_OK;
    } catch (const std::bad_alloc &) {
        return TCL_ERROR;
    }
}
