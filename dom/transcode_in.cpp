/*
 * transcode_in.cpp --
 *
 *	Input that is not what expat would take it for (see encodings_in.h):
 *	U+0000 in text handed over as characters, and UTF-32 bytes, which
 *	expat cannot read and turns into a misleading "not well-formed".
 */

#include "dom/encodings_in.h"
#include "dom/utf8.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

/* ------------------------------------------------------------------ */
/* U+0000 in characters                                                */
/* ------------------------------------------------------------------ */

extern "C" int domFindNul(const char *utf8, int length)
{
    const void *nul = length > 0 ? std::memchr(utf8, 0, (size_t)length) : nullptr;
    return nul ? (int)(static_cast<const char *>(nul) - utf8) : -1;
}

extern "C" domFeedResult domRejectNul(XML_Parser parser)
{
    /* A leading NUL byte would make expat read the text as UTF-16; U+0001
     * in its place is a character expat refuses in every context, just as
     * U+0000 must be refused, and it is reported where the NUL stands. */
    static const char notXml = '\x01';
    if (XML_Parse(parser, &notXml, 1, XML_TRUE) == XML_STATUS_OK) {
        /* Not expected; stopping a finished parser leaves an error code,
         * so the caller never reports a parse without one. */
        XML_StopParser(parser, XML_FALSE);
    }
    return DOM_FEED_XML_ERROR;
}

extern "C" domFeedResult domFeedCharacters(XML_Parser parser, const char *utf8, int length,
                                           int isFinal)
{
    int nul = domFindNul(utf8, length);
    if (XML_Parse(parser, utf8, nul >= 0 ? nul : length, nul >= 0 ? 0 : isFinal) != XML_STATUS_OK) {
        return DOM_FEED_XML_ERROR;
    }
    return nul >= 0 ? domRejectNul(parser) : DOM_FEED_OK;
}

/* ------------------------------------------------------------------ */
/* UTF-32                                                              */
/* ------------------------------------------------------------------ */

namespace {

enum ByteOrder { NOT_UTF32 = 0, BIG_ENDIAN_32 = 1, LITTLE_ENDIAN_32 = 2 };

/* UTF-32 by its byte order mark, or by a first character "<" (as every
 * document without a mark begins: a declaration or an element). */
ByteOrder utf32Order(const unsigned char *b, int n)
{
    if (n < 4) return NOT_UTF32;
    if (b[0] == 0 && b[1] == 0 && ((b[2] == 0xFE && b[3] == 0xFF) || (b[2] == 0 && b[3] == '<'))) {
        return BIG_ENDIAN_32;
    }
    if (b[2] == 0 && b[3] == 0 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == '<' && b[1] == 0))) {
        return LITTLE_ENDIAN_32;
    }
    return NOT_UTF32;
}

/* Decodes UTF-32 code units into UTF-8, counting lines and columns as
 * expat does (CR, LF and CR LF end a line; a column is a character), so
 * that an invalid unit is reported where expat would report it. */
struct Utf32Decoder {
    ByteOrder order;
    bool atStart = true;        /* a byte order mark may come */
    bool afterCR = false;
    unsigned long line = 1, column = 0;
    std::string held;           /* the bytes of an unfinished unit */
    std::string out;            /* UTF-8 of the units decoded so far */
    unsigned long badUnit = 0;
    bool truncated = false;     /* the input ended inside a unit */

    explicit Utf32Decoder(ByteOrder o) : order(o) {}

    unsigned long unitAt(const unsigned char *p) const
    {
        if (order == BIG_ENDIAN_32) {
            return (unsigned long)p[0] << 24 | (unsigned long)p[1] << 16 | (unsigned long)p[2] << 8 | p[3];
        }
        return (unsigned long)p[3] << 24 | (unsigned long)p[2] << 16 | (unsigned long)p[1] << 8 | p[0];
    }

    void count(unsigned long c)
    {
        if (c == '\n' && afterCR) {
            afterCR = false;
            return;
        }
        afterCR = c == '\r';
        if (c == '\n' || c == '\r') {
            line++;
            column = 0;
        } else {
            column++;
        }
    }

    void put(unsigned long c)
    {
        domAppendUtf8(out, (uint32_t)c);
    }

    /* Decodes bytes/n into out; false at a unit that is no character
     * (badUnit), or at an unfinished unit at the end (final). */
    bool decode(const char *bytes, int n, bool final)
    {
        held.append(bytes, (size_t)n);
        const unsigned char *p = reinterpret_cast<const unsigned char *>(held.data());
        size_t units = held.size() / 4;
        size_t i = 0;
        for (; i < units; i++) {
            unsigned long c = unitAt(p + 4 * i);
            if (atStart) {
                atStart = false;
                if (c == 0xFEFF) continue;
            }
            if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
                badUnit = c;
                return false;
            }
            put(c);
            count(c);
        }
        held.erase(0, 4 * units);
        if (final && !held.empty()) {
            truncated = true;
            return false;
        }
        return true;
    }
};

domFeedResult badUnit(Tcl_Interp *interp, const Utf32Decoder &d)
{
    if (!interp) return DOM_FEED_FAILED;
    char msg[128];
    if (d.truncated) {
        std::snprintf(msg, sizeof msg,
                      "error \"incomplete UTF-32 code unit\" at line %lu character %lu", d.line,
                      d.column);
    } else {
        std::snprintf(msg, sizeof msg,
                      "error \"invalid UTF-32 code unit 0x%08lX\" at line %lu character %lu",
                      d.badUnit, d.line, d.column);
    }
    Tcl_ResetResult(interp);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(msg, -1));
    domSetLineColumnErrorCode(interp, d.line, d.column);
    return DOM_FEED_FAILED;
}

domRawHead feedUtf32(Tcl_Interp *interp, XML_Parser parser, Tcl_Channel chan, ByteOrder order,
                     const char *head, int headLength, domFeedResult *result)
{
    Utf32Decoder d(order);
    std::vector<char> buf(DOM_RAW_CHUNK);
    const char *bytes = head;
    int n = headLength;
    bool final = false;
    for (;;) {
        bool ok = d.decode(bytes, n, final);
        if (XML_Parse(parser, d.out.data(), (int)d.out.size(), ok && final) != XML_STATUS_OK) {
            *result = DOM_FEED_XML_ERROR;
            return DOM_RAW_HEAD_DONE;
        }
        d.out.clear();
        if (!ok) {
            *result = badUnit(interp, d);
            return DOM_RAW_HEAD_DONE;
        }
        if (final) {
            *result = DOM_FEED_OK;
            return DOM_RAW_HEAD_DONE;
        }
        n = Tcl_Read(chan, buf.data(), (int)buf.size());
        int ended = domChannelReadEnded(chan, n);
        if (ended < 0) return DOM_RAW_HEAD_READ_FAILED;
        bytes = buf.data();
        final = ended;
    }
}

} // namespace

extern "C" domRawHead domFeedRawHead(Tcl_Interp *interp, XML_Parser parser, Tcl_Channel chan,
                                     domFeedResult *result)
{
    char head[4];
    int n = Tcl_Read(chan, head, (int)sizeof head);
    int ended = domChannelReadEnded(chan, n);
    if (ended < 0) return DOM_RAW_HEAD_READ_FAILED;
    ByteOrder order = utf32Order(reinterpret_cast<const unsigned char *>(head), n);
    /* The encoding can be told only before the parser reads a document. */
    if (order != NOT_UTF32 && XML_SetEncoding(parser, "UTF-8") == XML_STATUS_OK) {
        return feedUtf32(interp, parser, chan, order, head, n, result);
    }
    bool end = ended;
    if (XML_Parse(parser, head, n, end) != XML_STATUS_OK) {
        *result = DOM_FEED_XML_ERROR;
        return DOM_RAW_HEAD_DONE;
    }
    *result = DOM_FEED_OK;
    return end ? DOM_RAW_HEAD_DONE : DOM_RAW_HEAD_MORE;
}
