/*
 * encodings.cpp --
 *
 *	Lookup of the 8-bit output encodings by name and the in-place
 *	conversion from UTF-8.  The byte tables are in encoding_tables.cpp.
 */

#include "parsers/encodings.h"

namespace {

inline unsigned char asciiLower(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? (unsigned char)(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(const char *a, const char *b)
{
    // Equal bytes that are both zero mean both strings ended together. A name that is only a
    // prefix of the other fails earlier, as its NUL differs from the other's next letter.
    for (;; a++, b++) {
        unsigned char x = asciiLower((unsigned char)*a), y = asciiLower((unsigned char)*b);
        if (x != y) return false;
        if (!x) return true;
    }
}

inline bool isCont(unsigned char b) { return (b & 0xC0) == 0x80; }

// Walks the ranges in list order, so the first one covering cp decides. A code point in none of
// them gets the fallback.
int byteFor(const domEncoding8Bit *encoding, unsigned cp)
{
    for (const domEncodingRange *r = encoding->ranges; r->kind != 0; r++) {
        if (cp < (unsigned)r->start || cp >= (unsigned)r->start + (unsigned)r->length) continue;
        // Kind 1 turns U+00E9 into 0xE9; other nonzero kinds index the table from the range's
        // start.
        return r->kind == 1 ? (int)(cp & 0xFF) : r->table[cp - (unsigned)r->start];
    }
    return encoding->fallbackChar;
}

} // namespace

extern "C" domEncoding8Bit *kelp_GetEncoding(const char *name)
{
    if (!name) return nullptr;
    for (domEncoding8Bit *e = KELP_UnicodeTo8bitEncodings; e->name; e++) {
        if (equalsIgnoringCase(e->name, name)) return e;
    }
    return nullptr;
}

extern "C" const char *kelp_GetEncodingName(domEncoding8Bit *encoding)
{
    for (domEncoding8Bit *e = KELP_UnicodeTo8bitEncodings; e->name; e++) {
        if (e == encoding) return e->name;
    }
    return nullptr;
}

// Converting in place works because each pass reads at least one byte and writes exactly one, so
// out never overtakes in.
extern "C" void kelp_Utf8to8Bit(domEncoding8Bit *encoding, char *bytes, int *length)
{
    if (!encoding || !bytes || !length) return;
    unsigned char *p = reinterpret_cast<unsigned char *>(bytes);
    int n = *length, in = 0, out = 0;
    while (in < n) {
        unsigned char b = p[in];
        unsigned cp;
        int used = 1;
        if (b >= 0xC0 && b <= 0xDF && in + 1 < n && isCont(p[in + 1])) {
            // The mask drops the lead byte's marker bits: C3 A9 gives 0xC0 | 0x29 = 0xE9.
            cp = ((b << 6) & 0x7FFu) | (p[in + 1] & 0x3Fu);
            used = 2;
        } else if (b >= 0xE0 && b <= 0xEF && in + 2 < n && isCont(p[in + 1])
                   && isCont(p[in + 2])) {
            // E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC.
            cp = ((b << 12) & 0xFFFFu) | ((p[in + 1] << 6) & 0xFFFu) | (p[in + 2] & 0x3Fu);
            used = 3;
        } else if (b >= 0xF0) {
            /* A character beyond U+FFFF (or a stray lead byte): one
             * fallback byte for the whole sequence. */
            while (used < 4 && in + used < n && isCont(p[in + used])) used++;
            p[out++] = (unsigned char)encoding->fallbackChar;
            in += used;
            continue;
        } else {
            // Only this byte is consumed, so the rest of a cut sequence is read afresh.
            cp = b;   /* ASCII, a stray continuation byte, or a cut sequence */
        }
        p[out++] = (unsigned char)byteFor(encoding, cp);
        in += used;
    }
    // With no shrinkage, p[out] would lie beyond the caller's *length bytes, so no NUL is written.
    if (out < n) p[out] = '\0';
    *length = out;
}
