/*
 * decimal_format.cpp --
 *
 *	format-number() patterns and the xsl:decimal-format record (see
 *	decimal_format.h).
 */

#include "xslt/decimal_format.h"

#include "xslt/format_text.h"

#include <cmath>
#include <cstring>
#include <mutex>

#if defined(__GLIBC__)
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#elif defined(__APPLE__) || defined(__FreeBSD__)
#include <locale.h>
#include <xlocale.h>
#endif

// Reads number patterns and prints doubles with them, using the special characters held in an
// xsltDecimalFormat record that is filled one property at a time. A pattern is decoded to code
// points, and a Reader then takes prefix, number part and suffix in that order, sharing one
// position. The result is an xsltDecimalPattern, which the formatter applies to a string of
// decimal digits, so rounding, padding and grouping are text operations. Parsing and printing have
// to use the same format record. Currency symbols come from the locale once and are shared by
// later calls.
const char *const xsltDecimalFormatProperties[] = {
    "decimal-separator", "grouping-separator", "infinity", "minus-sign", "NaN",
    "percent", "per-mille", "zero-digit", "digit", "pattern-separator", nullptr,
};

// Returns 0 when the property was set, 1 when attrName is not a known property, and -1 when the
// value is unusable. Only the -1 case writes *errMsg, and the field then keeps its old value.
int xsltSetDecimalFormatProperty(xsltDecimalFormat *fmt, const char *attrName,
                                 const char *value, std::string *errMsg)
{
    if (std::strcmp(attrName, "infinity") == 0) {
        fmt->infinity = value;
        return 0;
    }
    if (std::strcmp(attrName, "NaN") == 0) {
        fmt->NaN = value;
        return 0;
    }
    // Pointers to members let one loop check and store these properties; a new single-character
    // property needs only a row here and its name in the list above.
    static const struct {
        const char *name;
        uint32_t xsltDecimalFormat::*field;
        const char *message;
    } kChars[] = {
        {"decimal-separator", &xsltDecimalFormat::decimalSeparator,
         "decimal-separator has to be a single char"},
        {"grouping-separator", &xsltDecimalFormat::groupingSeparator,
         "groupingSeparator has to be a single char"},
        {"minus-sign", &xsltDecimalFormat::minusSign, "minus-sign has to be a single char"},
        {"percent", &xsltDecimalFormat::percent, "percent has to be a single char"},
        {"per-mille", &xsltDecimalFormat::perMille, "per-mille has to be a single char"},
        {"zero-digit", &xsltDecimalFormat::zeroDigit, "zero-digit has to be a single char"},
        {"digit", &xsltDecimalFormat::digit, "digit has to be a single char"},
        {"pattern-separator", &xsltDecimalFormat::patternSeparator,
         "pattern-separator has to be a single char"},
    };
    for (const auto &p : kChars) {
        if (std::strcmp(attrName, p.name) != 0) continue;
        std::u32string chars;
        // The length is counted in code points, so a character of several UTF-8 bytes is accepted,
        // while an empty value is rejected.
        if (!xsltDecodeUtf8(value, &chars) || chars.size() != 1) {
            *errMsg = p.message;
            return -1;
        }
        fmt->*p.field = (uint32_t)chars[0];
        return 0;
    }
    return 1;
}

/* ------------------------------------------------------------------ */
/* Currency symbols                                                    */
/* ------------------------------------------------------------------ */

namespace {

// The defaults stay in force for any symbol the locale does not supply.
struct CurrencySymbols {
    std::string local = "$", international = "$";
};

#if defined(__GLIBC__)
/* text in the locale's character set, as UTF-8; "" when it cannot be
 * converted. */
std::string toUtf8(const char *text, const char *codeset)
{
    bool ascii = true;
    for (const char *p = text; *p; p++) ascii = ascii && (unsigned char)*p < 0x80;
    // ASCII text is returned as it is, which spares opening a converter for symbols such as "EUR".
    if (ascii || std::strcmp(codeset, "UTF-8") == 0) return text;
    iconv_t cd = iconv_open("UTF-8", codeset);
    if (cd == (iconv_t)-1) return "";
    // Four output bytes are reserved per input byte. If that were still too small, iconv would
    // fail and the result would be "".
    std::string out(std::strlen(text) * 4 + 4, '\0');
    char *in = const_cast<char *>(text);
    size_t inLeft = std::strlen(text), outLeft = out.size();
    char *o = &out[0];
    size_t rc = iconv(cd, &in, &inLeft, &o, &outLeft);
    iconv_close(cd);
    if (rc == (size_t)-1) return "";
    // outLeft is the unused tail of the buffer, so this cuts the string to the bytes written.
    out.resize(out.size() - outLeft);
    return out;
}
#endif

// Strips trailing spaces, because the international symbol carries a separator as its fourth
// character: "EUR " becomes "EUR". An empty result leaves the default in *to.
void assign(std::string *to, std::string value)
{
    while (!value.empty() && value.back() == ' ') value.pop_back();
    if (!value.empty()) *to = std::move(value);
}

CurrencySymbols readCurrencySymbols()
{
    CurrencySymbols s;
#if defined(__GLIBC__)
    // The "" name takes the locale from the environment without changing the process locale.
    // LC_CTYPE is included because CODESET is read from it.
    locale_t loc = newlocale(LC_MONETARY_MASK | LC_CTYPE_MASK, "", (locale_t)0);
    if (loc == (locale_t)0) return s;
    const char *codeset = nl_langinfo_l(CODESET, loc);
    assign(&s.local, toUtf8(nl_langinfo_l(CURRENCY_SYMBOL, loc), codeset));
    assign(&s.international, toUtf8(nl_langinfo_l(INT_CURR_SYMBOL, loc), codeset));
    // The strings from nl_langinfo_l belong to loc, so it is freed only after both have been
    // copied into s.
    freelocale(loc);
#elif defined(__APPLE__) || defined(__FreeBSD__)
    locale_t loc = newlocale(LC_MONETARY_MASK, "", (locale_t)0);
    if (loc == (locale_t)0) return s;
    const struct lconv *lc = localeconv_l(loc);
    assign(&s.local, lc->currency_symbol);
    assign(&s.international, lc->int_curr_symbol);
    freelocale(loc);
#endif
    return s;
}

} // namespace

// The locale is read on the first call only, under call_once so that threads may race here; later
// changes to the environment have no effect. The object is never deleted, so the returned
// reference stays valid until the process ends.
const std::string &xsltCurrencySymbol(bool international)
{
    static std::once_flag once;
    static CurrencySymbols *symbols;
    std::call_once(once, [] { symbols = new CurrencySymbols(readCurrencySymbols()); });
    return international ? symbols->international : symbols->local;
}

/* ------------------------------------------------------------------ */
/* Patterns                                                            */
/* ------------------------------------------------------------------ */

namespace {

const char *const kMsgSeparators = "More than one patternSeparator in the pattern";
const char *const kMsgDecimals = "More than one decimalSeparator in subpattern";
const char *const kMsgGrouping = "GroupingSeparator after decimalSeparator";
const char *const kMsgPattern = "Unable to interpret format pattern.";

// Unlike the other special characters, this one is fixed and cannot be changed through the format
// record.
constexpr uint32_t kCurrencySign = 0x00A4;

// Cursor over a decoded pattern. It keeps references, so the characters and the format must
// outlive it.
struct Reader {
    const std::u32string &chars;
    const xsltDecimalFormat &fmt;
    std::size_t pos = 0;
    const char *error = nullptr;

    bool atEnd() const { return pos >= chars.size(); }
    bool isNumberChar(uint32_t c) const
    {
        return c == fmt.digit || c == fmt.zeroDigit || c == fmt.groupingSeparator
            || c == fmt.decimalSeparator;
    }

    // Returns false so that callers can write "return fail(...)"; the first message is the one
    // kept.
    bool fail(const char *msg)
    {
        if (!error) error = msg;
        return false;
    }

    /* Reads a prefix (up to the number part) or a suffix (up to the
     * pattern separator or the end) into *text; *multiplier becomes 100 or
     * 1000 when a percent or per-mille sign occurs.  Stops on the pattern
     * separator without consuming it. */
    bool affix(bool suffix, std::string *text, int *multiplier)
    {
        bool quoted = false;
        while (!atEnd()) {
            uint32_t c = chars[pos];
            if (c == '\'') {
                // A doubled quote is tested before the toggle, so it gives one apostrophe inside
                // and outside quoted text: 'o''clock' reads as o'clock.
                if (pos + 1 < chars.size() && chars[pos + 1] == '\'') {
                    text->push_back('\'');
                    pos += 2;
                } else {
                    quoted = !quoted;
                    pos++;
                }
                continue;
            }
            // Quoted characters lose their special meaning, the pattern separator included: in
            // '#'0 the prefix is "#" and the number part is "0".
            if (quoted) {
                xsltAppendUtf8(text, c);
                pos++;
                continue;
            }
            if (c == fmt.patternSeparator) break;
            if (isNumberChar(c)) {
                // A number character ends a prefix, but in a suffix it means a second number part,
                // as in "0%0", and the message depends on which character it is.
                if (!suffix) break;
                if (c == fmt.decimalSeparator) return fail(kMsgDecimals);
                if (c == fmt.groupingSeparator) return fail(kMsgGrouping);
                return fail(kMsgPattern);
            }
            if (c == fmt.percent || c == fmt.perMille) {
                // Prefix and suffix of a subpattern share *multiplier, so only one percent or
                // per-mille sign is allowed between them: "%0%" fails.
                if (*multiplier != 1) return fail(kMsgPattern);
                *multiplier = c == fmt.percent ? 100 : 1000;
                xsltAppendUtf8(text, c);
            } else if (c == kCurrencySign) {
                bool doubled = pos + 1 < chars.size() && chars[pos + 1] == kCurrencySign;
                // A single sign gives the local symbol and a doubled one the international symbol;
                // the extra step below skips the second sign.
                text->append(xsltCurrencySymbol(doubled));
                pos += doubled;
            } else {
                xsltAppendUtf8(text, c);
            }
            pos++;
        }
        // Reached with an open quote only at the end of the pattern, since an unquoted character
        // is needed to stop earlier.
        if (quoted) return fail(kMsgPattern);
        return true;
    }

    /* The number part of the positive subpattern. */
    bool number(xsltDecimalPattern *out)
    {
        int intHash = 0, intZero = 0, fracZero = 0, fracHash = 0;
        int sinceGrouping = 0;
        bool decimal = false, grouping = false;
        for (; !atEnd() && isNumberChar(chars[pos]); pos++) {
            uint32_t c = chars[pos];
            if (c == fmt.decimalSeparator) {
                if (decimal) return fail(kMsgDecimals);
                decimal = true;
            } else if (c == fmt.groupingSeparator) {
                if (decimal) return fail(kMsgGrouping);
                grouping = true;
                // The count restarts at each separator, so only the last group sets the size:
                // "#,##,##0" gives 3.
                sinceGrouping = 0;
            } else if (c == fmt.digit) {
                if (decimal) {
                    fracHash++;
                } else {
                    // Optional digits must come before the required ones in the integer part, so
                    // "0#" is rejected. The fraction is the mirror image, and "0.#0" is rejected.
                    if (intZero > 0) return fail(kMsgPattern);
                    intHash++;
                    sinceGrouping++;
                }
            } else { /* zero digit */
                if (decimal) {
                    if (fracHash > 0) return fail(kMsgPattern);
                    fracZero++;
                } else {
                    intZero++;
                    sinceGrouping++;
                }
            }
        }
        // A separator with no digit after it gives size 0, which the formatter takes as no
        // grouping.
        out->groupingSize = grouping ? sinceGrouping : 0;
        if (intZero + fracZero == 0 && intHash + fracHash > 0 && decimal) {
            /* "#.##" and ".##": one digit is required on the side that
             * has digits before the separator, or after it when none. */
            out->minInt = intHash > 0 ? 1 : 0;
            out->minFrac = intHash > 0 ? 0 : 1;
            out->maxFrac = fracHash;
            out->decimalAlwaysShown = intHash == 0 || fracHash == 0;
        } else {
            // For "#,##0.00#" this gives minInt 1, minFrac 2 and maxFrac 3. For a plain "#" all
            // three are 0.
            out->minInt = intZero;
            out->minFrac = fracZero;
            out->maxFrac = fracZero + fracHash;
            out->decimalAlwaysShown = decimal && (intHash + intZero == 0 || fracZero + fracHash == 0);
        }
        return true;
    }
};

/* The decimal digits of |number| rounded half-even to maxFrac fraction
 * digits: *digits without trailing zeros, *decimalAt as in
 * xsltShortestDigits. */
void roundedDigits(double number, int maxFrac, std::string *digits, int *decimalAt)
{
    xsltShortestDigits(number, digits, decimalAt);
    // The number of leading digits to keep. 12.5 is "125" with decimalAt 2, so maxFrac 0 keeps 2
    // digits.
    long keep = (long)*decimalAt + maxFrac;
    if (keep >= (long)digits->size()) return;
    // The first digit lies beyond the place after the last kept one, so the value is under half a
    // unit and becomes zero: 0.05 with maxFrac 0.
    if (keep < 0) {
        digits->clear();
        *decimalAt = 0;
        return;
    }
    std::size_t k = (std::size_t)keep;
    char next = (*digits)[k];
    // A lone final 5 is a tie and goes to the even neighbour: 12.5 gives 12 and 13.5 gives 14.
    // With no digit kept the neighbour counts as 0, so 0.5 gives 0.
    bool up = next > '5'
           || (next == '5' && (digits->size() > k + 1 || (k > 0 && ((*digits)[k - 1] - '0') % 2 == 1)));
    digits->resize(k);
    if (up) {
        // Carries through trailing nines. For 9.96 with maxFrac 1, "99" turns into "00", a 1 goes
        // in front and decimalAt grows to 2, giving 10.
        std::size_t i = k;
        while (i > 0 && (*digits)[i - 1] == '9') (*digits)[--i] = '0';
        if (i == 0) {
            digits->insert(digits->begin(), '1');
            (*decimalAt)++;
        } else {
            (*digits)[i - 1]++;
        }
    }
    while (!digits->empty() && digits->back() == '0') digits->pop_back();
    // Without this reset a negative decimalAt would make the formatter emit needless zeros: 0.001
    // under "0.##" would print as 0.00 instead of 0.
    if (digits->empty()) *decimalAt = 0;
}

// Relies on the ten digits following zeroDigit in code point order: with U+0660 as zero, '7'
// becomes U+0667.
void appendDigit(std::string *out, const xsltDecimalFormat *fmt, char d)
{
    xsltAppendUtf8(out, fmt->zeroDigit + (uint32_t)(d - '0'));
}

} // namespace

// Returns 0, or -1 with *errMsg set. After a failure *out may already be partly filled and must
// not be used.
int xsltParseDecimalPattern(const char *pattern, std::size_t length,
                            const xsltDecimalFormat *fmt,
                            xsltDecimalPattern *out, std::string *errMsg)
{
    std::u32string chars;
    if (!xsltDecodeUtf8(std::string_view(pattern, length), &chars)) {
        *errMsg = kMsgPattern;
        return -1;
    }
    Reader r{chars, *fmt};
    std::string prefix, suffix;
    int multiplier = 1;
    // The order matters because each step continues where the last one stopped. A false result has
    // passed through fail(), so r.error is set.
    if (!r.affix(false, &prefix, &multiplier) || !r.number(out)
        || !r.affix(true, &suffix, &multiplier)) {
        *errMsg = r.error;
        return -1;
    }
    out->posPrefix = prefix;
    out->posSuffix = suffix;
    out->posMultiplier = out->negMultiplier = multiplier;
    bool negative = false;
    std::string negPrefix, negSuffix;
    if (!r.atEnd()) { /* on the pattern separator */
        r.pos++;
        // The negative subpattern counts its own percent sign. Its number part is skipped below
        // without being checked, as only the affixes matter.
        int negMultiplier = 1;
        if (!r.affix(false, &negPrefix, &negMultiplier)) {
            *errMsg = r.error;
            return -1;
        }
        while (!r.atEnd() && r.isNumberChar(chars[r.pos])) r.pos++;
        if (!r.affix(true, &negSuffix, &negMultiplier)) {
            *errMsg = r.error;
            return -1;
        }
        // The suffix stops early only on a pattern separator, so anything left here is a second
        // one.
        if (!r.atEnd()) {
            *errMsg = kMsgSeparators;
            return -1;
        }
        // Without a sign of its own the negative side keeps the positive multiplier: "0%;(0)"
        // still scales by 100.
        if (negMultiplier != 1) out->negMultiplier = negMultiplier;
        // A negative subpattern with the same affixes, as in "0;0", is ignored, since negative
        // numbers would otherwise look positive.
        negative = negPrefix != prefix || negSuffix != suffix;
    }
    if (negative) {
        out->negPrefix = negPrefix;
        out->negSuffix = negSuffix;
    } else {
        out->negPrefix.clear();
        // The minus sign goes before the whole positive prefix, so "$0" prints -5 as "-$5".
        xsltAppendUtf8(&out->negPrefix, fmt->minusSign);
        out->negPrefix += prefix;
        out->negSuffix = suffix;
    }
    return 0;
}

void xsltFormatDecimalPattern(double number, const xsltDecimalPattern *p,
                              const xsltDecimalFormat *fmt, std::string *out)
{
    if (std::isnan(number)) {
        out->append(fmt->NaN);
        return;
    }
    // signbit also catches negative zero, and the sign is chosen before rounding, so -0.001 under
    // "0.0" prints as "-0.0".
    bool negative = std::signbit(number);
    double value = std::fabs(number) * (negative ? p->negMultiplier : p->posMultiplier);
    out->append(negative ? p->negPrefix : p->posPrefix);
    const std::string &suffix = negative ? p->negSuffix : p->posSuffix;
    // Tests the scaled value, because the multiplier can overflow a very large finite number to
    // infinity.
    if (std::isinf(value)) {
        out->append(fmt->infinity);
        out->append(suffix);
        return;
    }
    std::string digits;
    int decimalAt;
    roundedDigits(value, p->maxFrac, &digits, &decimalAt);

    std::string intDigits;
    // Restores the zeros dropped from the digit string: 1200 is "12" with decimalAt 4, so two
    // zeros are appended.
    if (decimalAt > 0) {
        intDigits = digits.substr(0, (std::size_t)decimalAt);
        intDigits.append((std::size_t)decimalAt - intDigits.size(), '0');
    }
    if ((int)intDigits.size() < p->minInt) {
        intDigits.insert(0, (std::size_t)p->minInt - intDigits.size(), '0');
    }
    std::string frac;
    for (int i = 0; i < p->maxFrac; i++) {
        // A negative index is a zero between the separator and the first digit: 0.05 is "5" with
        // decimalAt -1, giving '0' and then '5'.
        long idx = (long)decimalAt + i;
        if (i >= p->minFrac && idx >= (long)digits.size()) break;
        frac.push_back(idx < 0 || idx >= (long)digits.size() ? '0' : digits[(std::size_t)idx]);
    }
    // Zero under "#" would otherwise print no digit at all.
    if (intDigits.empty() && frac.empty()) intDigits = "0";

    std::size_t n = intDigits.size();
    for (std::size_t i = 0; i < n; i++) {
        // Groups are counted from the right, padding zeros included: seven digits in threes get
        // separators before indexes 1 and 4, as in 1,234,567.
        if (p->groupingSize > 0 && i > 0 && (n - i) % (std::size_t)p->groupingSize == 0) {
            xsltAppendUtf8(out, fmt->groupingSeparator);
        }
        appendDigit(out, fmt, intDigits[i]);
    }
    if (!frac.empty() || p->decimalAlwaysShown) xsltAppendUtf8(out, fmt->decimalSeparator);
    for (char d : frac) appendDigit(out, fmt, d);
    out->append(suffix);
}

// Parses the pattern on each call and appends to *out, which is left untouched when the pattern is
// invalid.
int xsltFormatNumber(double number, const char *pattern, std::size_t length,
                     const xsltDecimalFormat *fmt, std::string *out,
                     std::string *errMsg)
{
    xsltDecimalPattern p;
    if (xsltParseDecimalPattern(pattern, length, fmt, &p, errMsg) != 0) return -1;
    xsltFormatDecimalPattern(number, &p, fmt, out);
    return 0;
}
