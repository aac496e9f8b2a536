/*
 * charref.h --
 *
 *	Numeric character references for both text parsers: digits read with
 *	saturation (a long run of digits cannot overflow), and code points
 *	written as UTF-8 of one to four bytes.
 */

#ifndef KELP_PARSERS_CHARREF_H
#define KELP_PARSERS_CHARREF_H

#include <cstdint>
#include <string>

#include "parsers/scan.h"
#include "dom/utf8.h"

namespace kelp_parsers {

/* Anything at or above this is no code point; accumulation stops here. */
constexpr uint32_t CODE_POINT_LIMIT = 0x110000;

inline int hexValue(char c)
{
    if (isAsciiDigit(c)) return c - '0';
    char l = (char)(c | 0x20);
    if (l >= 'a' && l <= 'f') return l - 'a' + 10;
    return -1;
}

/* Reads the digits of a reference from p (hex or decimal) and stores the
 * value, saturated at CODE_POINT_LIMIT, in *value.  Returns the first
 * byte after the digits. */
inline const char *readCharRefDigits(const char *p, const char *end, bool hex, uint32_t *value)
{
    uint32_t v = 0;
    for (; p < end; p++) {
        int d = hex ? hexValue(*p) : (isAsciiDigit(*p) ? *p - '0' : -1);
        if (d < 0) break;
        v = v * (hex ? 16 : 10) + (uint32_t)d;
        if (v >= CODE_POINT_LIMIT) v = CODE_POINT_LIMIT;
    }
    *value = v;
    return p;
}

/* True for a code point a reference may produce: not 0, no surrogate,
 * at most U+10FFFF. */
inline bool isReferableCodePoint(uint32_t cp)
{
    return cp != 0 && cp < CODE_POINT_LIMIT && !(cp >= 0xD800 && cp <= 0xDFFF);
}

} // namespace kelp_parsers

#endif /* KELP_PARSERS_CHARREF_H */
