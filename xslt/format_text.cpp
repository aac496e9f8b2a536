/*
 * format_text.cpp --
 *
 *	Character classes, UTF-8 conversion and shortest decimal digits for
 *	the formatters of the XSLT processor (see format_text.h).
 */

#include "xslt/format_text.h"

#include "dom/dom.h"
#include "dom/utf8.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

std::size_t xsltDecodeUtf8Char(const char *bytes, std::size_t length, uint32_t *c)
{
    if (length == 0) return 0;
    unsigned char b = (unsigned char)bytes[0];
    uint32_t v;
    std::size_t len;
    if (b < 0x80) { *c = b; return 1; }
    else if (b >= 0xC2 && b <= 0xDF) { v = b & 0x1Fu; len = 2; }
    else if (b >= 0xE0 && b <= 0xEF) { v = b & 0x0Fu; len = 3; }
    else if (b >= 0xF0 && b <= 0xF4) { v = b & 0x07u; len = 4; }
    else return 0;
    if (len > length) return 0;
    for (std::size_t k = 1; k < len; k++) {
        unsigned char cb = (unsigned char)bytes[k];
        if ((cb & 0xC0) != 0x80) return 0;
        v = (v << 6) | (cb & 0x3Fu);
    }
    static constexpr uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (v < kMinimum[len] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    *c = v;
    return len;
}

bool xsltDecodeUtf8(std::string_view s, std::u32string *out)
{
    out->clear();
    out->reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        uint32_t c;
        std::size_t len = xsltDecodeUtf8Char(s.data() + i, s.size() - i, &c);
        if (len == 0) return false;
        out->push_back((char32_t)c);
        i += len;
    }
    return true;
}

void xsltAppendUtf8(std::string *out, uint32_t c)
{
    domAppendUtf8(*out, c);
}

void xsltAppendUtf8(std::string *out, std::u32string_view chars)
{
    for (char32_t c : chars) xsltAppendUtf8(out, (uint32_t)c);
}

namespace {

/* The zero of every decimal digit family (Unicode general category Nd
 * comes in runs of ten), sorted. */
constexpr uint32_t kDigitZeros[] = {
    0x0030, 0x0660, 0x06F0, 0x07C0, 0x0966, 0x09E6, 0x0A66, 0x0AE6,
    0x0B66, 0x0BE6, 0x0C66, 0x0CE6, 0x0D66, 0x0DE6, 0x0E50, 0x0ED0,
    0x0F20, 0x1040, 0x1090, 0x17E0, 0x1810, 0x1946, 0x19D0, 0x1A80,
    0x1A90, 0x1B50, 0x1BB0, 0x1C40, 0x1C50, 0xA620, 0xA8D0, 0xA900,
    0xA9D0, 0xA9F0, 0xAA50, 0xABF0, 0xFF10, 0x104A0, 0x10D30, 0x11066,
    0x110F0, 0x11136, 0x111D0, 0x112F0, 0x11450, 0x114D0, 0x11650,
    0x116C0, 0x11730, 0x118E0, 0x11950, 0x11C50, 0x11D50, 0x11DA0,
    0x16A60, 0x16B50, 0x1D7CE, 0x1D7D8, 0x1D7E2, 0x1D7EC, 0x1D7F6,
    0x1E140, 0x1E2F0, 0x1E950, 0x1FBF0,
};

struct Range { uint32_t first, last; };

/* Number characters that are not decimal digits (superscripts, fractions,
 * Roman numerals, circled and parenthesised numbers) and letters beyond
 * the Basic Multilingual Plane that the name tables do not cover. */
constexpr Range kOtherAlnum[] = {
    {0x00AA, 0x00AA}, {0x00B2, 0x00B3}, {0x00B5, 0x00B5}, {0x00B9, 0x00BA},
    {0x00BC, 0x00BE}, {0x2070, 0x2071}, {0x2074, 0x2079}, {0x207F, 0x2089},
    {0x2150, 0x2189}, {0x2460, 0x249B}, {0x24EA, 0x24FF}, {0x2776, 0x2793},
    {0x3007, 0x3007}, {0x3021, 0x3029}, {0x3038, 0x303A}, {0x3192, 0x3195},
    {0x3220, 0x3229}, {0x3248, 0x324F}, {0x3251, 0x325F}, {0x3280, 0x3289},
    {0x32B1, 0x32BF}, {0x1D400, 0x1D7CB}, {0x20000, 0x2FA1F},
    {0x30000, 0x3134F},
};

} // namespace

uint32_t xsltDigitFamilyZero(uint32_t c)
{
    const uint32_t *end = kDigitZeros + sizeof kDigitZeros / sizeof kDigitZeros[0];
    const uint32_t *it = std::upper_bound(kDigitZeros, end, c);
    if (it == kDigitZeros) return kXsltNoDigit;
    uint32_t zero = it[-1];
    return c - zero < 10 ? zero : kXsltNoDigit;
}

bool xsltIsAlphanumeric(uint32_t c)
{
    if (c < 0x80) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    }
    if (xsltDigitFamilyZero(c) != kXsltNoDigit) return true;
    for (const Range &r : kOtherAlnum) {
        if (c >= r.first && c <= r.last) return true;
    }
    if (c >= 0x10000) return false;
    /* Letters of the Basic Multilingual Plane: beyond ASCII, an NCName
     * starts with a letter only, so a character that forms a
     * one-character NCName is a letter. */
    std::string one;
    xsltAppendUtf8(&one, c);
    return domIsNCNAME(one.c_str()) != 0;
}

void xsltShortestDigits(double d, std::string *digits, int *decimalAt)
{
    digits->clear();
    *decimalAt = 0;
    d = std::fabs(d);
    if (d == 0.0 || !std::isfinite(d)) return;
    /* Scientific form: "d.ddde+XX" (or "de-XX" for a single digit). */
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    const char *p = buf;
    const char *end = r.ptr;
    const char *e = std::find(p, end, 'e');
    for (; p < e; p++) {
        if (*p != '.') digits->push_back(*p);
    }
    int exponent = 0;
    std::from_chars(e + 1 + (e[1] == '+'), end, exponent);
    while (!digits->empty() && digits->back() == '0') digits->pop_back();
    *decimalAt = exponent + 1;
}

std::string xsltIntegerDigits(double value)
{
    std::string digits;
    int decimalAt;
    xsltShortestDigits(value, &digits, &decimalAt);
    if (decimalAt <= 0) return "0";
    if ((int)digits.size() > decimalAt) digits.resize((std::size_t)decimalAt);
    digits.append((std::size_t)decimalAt - digits.size(), '0');
    return digits;
}
