/*
 * number_format.cpp --
 *
 *	xsl:number format tokens and the output of numbers through them
 *	(see number_format.h).
 */

#include "xslt/number_format.h"

#include "xslt/format_text.h"

#include <cmath>

namespace {

// Splits a format string into tokens and writes lists of numbers through them.
// xsltParseNumberFormat decodes the text, cuts it into alternating runs and lets tokenOf classify
// the alphanumeric ones. xsltFormatNumberList then picks a token and a separator for each number
// and calls appendNumber, which rounds and chooses letters, Roman numerals or digits. Nothing is
// kept between calls, so one parsed format can serve many lists.
const char *const kBadCharMsg = "xsl:number: UTF-8 form of character longer than 3 Byte";
const char *const kGroupingSizeMsg =
    "The value of \"grouping-size\" must evaluate to a positiv integer.";

/* The token a run of alphanumeric characters stands for. */
xsltNumberToken tokenOf(std::u32string_view run)
{
    // The token 1 is the fallback for the early returns below: 05 and 1a do not end in a one, and
    // 21 has something other than zeros in front. run must not be empty.
    xsltNumberToken t;
    t.kind = XSLT_NUMBER_DECIMAL;
    t.minDigits = 1;
    t.zeroDigit = '0';
    if (run.size() == 1) {
        switch (run[0]) {
        case 'A': t.kind = XSLT_NUMBER_UPPER_ALPHA; return t;
        case 'a': t.kind = XSLT_NUMBER_LOWER_ALPHA; return t;
        case 'I': t.kind = XSLT_NUMBER_UPPER_ROMAN; return t;
        case 'i': t.kind = XSLT_NUMBER_LOWER_ROMAN; return t;
        default: break;
        }
    }
    /* Zeros of one digit family followed by the one of that family. */
    uint32_t zero = xsltDigitFamilyZero(run.back());
    if (zero == kXsltNoDigit || run.back() != zero + 1) return t;
    for (std::size_t i = 0; i + 1 < run.size(); i++) {
        if (run[i] != zero) return t;
    }
    t.minDigits = (int)run.size();
    t.zeroDigit = zero;
    return t;
}

/* Appends digits (ASCII) mapped to the family of zero, grouped. */
void appendGrouped(std::string *out, const std::string &digits, uint32_t zero,
                   const xsltNumberGrouping *grouping)
{
    std::size_t n = digits.size();
    bool group = grouping && grouping->size > 0;
    std::size_t size = group ? (std::size_t)grouping->size : 0;
    for (std::size_t i = 0; i < n; i++) {
        // Groups are counted from the right: with size 3, 1234567 gets separators before positions
        // 1 and 4, as in 1,234,567. Padding zeros are part of digits and are grouped too.
        if (group && i > 0 && (n - i) % size == 0) out->append(grouping->separator);
        xsltAppendUtf8(out, zero + (uint32_t)(digits[i] - '0'));
    }
}

void appendAlpha(std::string *out, uint64_t value, char first)
{
    // The largest uint64_t value needs 14 letters, so 16 places are enough.
    char buf[16];
    int n = 0;
    while (value > 0) {
        // Base 26 without a zero digit: taking 1 off first maps 1 to 26 onto A to Z. 28 becomes
        // 27, giving B and carrying 1, which gives A; read backwards, that is AB.
        value--;
        buf[n++] = (char)(first + (int)(value % 26));
        value /= 26;
    }
    while (n > 0) out->push_back(buf[--n]);
}

void appendRoman(std::string *out, unsigned value, bool upper)
{
    static const struct { unsigned value; const char *upper, *lower; } kDigits[] = {
        {1000, "M", "m"}, {900, "CM", "cm"}, {500, "D", "d"}, {400, "CD", "cd"},
        {100, "C", "c"},  {90, "XC", "xc"},  {50, "L", "l"},  {40, "XL", "xl"},
        {10, "X", "x"},   {9, "IX", "ix"},   {5, "V", "v"},   {4, "IV", "iv"},
        {1, "I", "i"},
    };
    // Values fall and include the subtractive pairs, so taking the largest that fits is enough:
    // 1994 gives M, CM, XC, IV.
    for (const auto &d : kDigits) {
        while (value >= d.value) {
            out->append(upper ? d.upper : d.lower);
            value -= d.value;
        }
    }
}

/* One number through one token. */
void appendNumber(std::string *out, const xsltNumberToken &t, double value,
                  const xsltNumberGrouping *grouping)
{
    if (std::isnan(value)) { out->append("NaN"); return; }
    if (std::isinf(value)) { out->append(value > 0 ? "Infinity" : "-Infinity"); return; }
    /* round(): the nearest integer, halves up. */
    double r = std::floor(value);
    // -2.5 has floor -3 and difference 0.5, so it becomes -2; -0.4 becomes 0 and misses the
    // negative branch.
    if (value - r >= 0.5) r += 1.0;
    if (r < 0) {
        out->push_back('-');
        out->append(xsltIntegerDigits(-r));
        return;
    }
    constexpr double kTwo64 = 18446744073709551616.0;
    switch (t.kind) {
    case XSLT_NUMBER_UPPER_ALPHA:
    case XSLT_NUMBER_LOWER_ALPHA:
        // The upper bound keeps the cast to uint64_t defined; values outside the range leave the
        // switch.
        if (r >= 1 && r < kTwo64) {
            appendAlpha(out, (uint64_t)r, t.kind == XSLT_NUMBER_UPPER_ALPHA ? 'A' : 'a');
            return;
        }
        break;
    case XSLT_NUMBER_UPPER_ROMAN:
    case XSLT_NUMBER_LOWER_ROMAN:
        if (r >= 1 && r <= 3999) {
            appendRoman(out, (unsigned)r, t.kind == XSLT_NUMBER_UPPER_ROMAN);
            return;
        }
        break;
    default: {
        std::string digits = xsltIntegerDigits(r);
        if (digits.size() < (std::size_t)t.minDigits) {
            digits.insert(0, (std::size_t)t.minDigits - digits.size(), '0');
        }
        appendGrouped(out, digits, t.zeroDigit, grouping);
        return;
    }
    }
    // Letter and Roman tokens out of range end here, without padding or grouping: Roman 4000 gives
    // 4000.
    out->append(xsltIntegerDigits(r));
}

} // namespace

int xsltParseNumberFormat(const char *format, std::size_t length,
                          xsltNumberFormat *out, std::string *errMsg)
{
    out->prolog.clear();
    out->tokens.clear();
    out->epilog.clear();
    std::u32string chars;
    if (!xsltDecodeUtf8(std::string_view(format, length), &chars)) {
        *errMsg = kBadCharMsg;
        return -1;
    }
    std::size_t i = 0, n = chars.size();
    auto run = [&](bool alnum) {
        std::size_t start = i;
        while (i < n && xsltIsAlphanumeric(chars[i]) == alnum) i++;
        return std::u32string_view(chars).substr(start, i - start);
    };
    std::u32string_view lead = run(false);
    xsltAppendUtf8(&out->prolog, lead);
    // The separator run before each pass stops at an alphanumeric character or the end, so tokenOf
    // gets at least one character.
    while (i < n) {
        out->tokens.push_back(tokenOf(run(true)));
        xsltAppendUtf8(&out->tokens.back().separator, run(false));
    }
    if (out->tokens.empty()) {
        out->tokens.push_back(tokenOf(U"1"));
    } else {
        // The last token first collects the trailing run as its separator; the swap moves it to
        // the epilog and leaves that separator empty, since epilog was cleared above.
        out->epilog.swap(out->tokens.back().separator);
    }
    return 0;
}

int xsltParseGroupingSize(const char *text, long *size, std::string *errMsg)
{
    const char *p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') p++;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    long value = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        // Past 2^40 the value stops growing, so a long row of digits cannot overflow a 64-bit
        // long.
        value = value > (1L << 40) ? value : value * 10 + (*p - '0');
    }
    if (negative || value <= 0) {
        *errMsg = kGroupingSizeMsg;
        return -1;
    }
    *size = value;
    return 0;
}

void xsltFormatNumberList(const xsltNumberFormat *fmt, const double *values,
                          std::size_t count, const xsltNumberGrouping *grouping,
                          std::string *out)
{
    if (count == 0 || fmt->tokens.empty()) return;
    std::size_t last = fmt->tokens.size() - 1;
    out->append(fmt->prolog);
    for (std::size_t k = 0; k < count; k++) {
        std::size_t t = k < last ? k : last;
        if (k > 0) {
            // For k > 0, t is 0 only with a single token. With format 1.a the numbers 1, 2, 3 give
            // 1.b.c: the third reuses token a and the separator before it.
            if (t == 0) out->push_back('.');
            else out->append(fmt->tokens[t - 1].separator);
        }
        appendNumber(out, fmt->tokens[t], values[k], grouping);
    }
    out->append(fmt->epilog);
}
