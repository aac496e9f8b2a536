/*
 * decimal_format.h --
 *
 *	format-number(): the xsl:decimal-format record and the pattern
 *	formatter.
 *
 *	xsltDecimalFormat holds the characters and strings of one declared
 *	decimal format (or of the default one).  The stylesheet compiler makes
 *	one record per format (the default first), applies each attribute of
 *	an xsl:decimal-format element with xsltSetDecimalFormatProperty in the
 *	order of xsltDecimalFormatProperties, and keeps the records in the
 *	state.  format-number() picks a record by name and calls
 *	xsltFormatNumber with the number and the pattern text.
 *
 *	Patterns: a positive subpattern and an optional negative one after the
 *	pattern separator.  Each is a prefix, a number part (digit and
 *	zero-digit characters, grouping separators, one decimal separator) and
 *	a suffix.  Prefixes and suffixes are literal text, except that a quote
 *	(') starts and ends quoted text ('' is one quote), a percent or
 *	per-mille character multiplies the number by 100 or 1000, and U+00A4
 *	stands for the currency symbol (doubled: the international one) of the
 *	environment's locale, read once per process.  A negative subpattern
 *	gives the prefix and suffix of negative numbers (its number part is
 *	skipped; its percent or per-mille sign, if any, decides their
 *	multiplier); without one, negative numbers get the minus sign in front
 *	of the positive prefix.  Numbers are rounded half-even on their
 *	shortest decimal digits; NaN is written as the format's NaN string,
 *	infinities as the prefix, the infinity string and the suffix.
 *
 *	Memory: the records are plain values the caller owns (std::string
 *	fields); nothing is shared or retained.
 */

#ifndef KELP_XSLT_DECIMAL_FORMAT_H
#define KELP_XSLT_DECIMAL_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <string>

typedef struct xsltDecimalFormat {
    std::string name;  /* local part of the name; "" for the default format */
    std::string uri;   /* namespace URI of the name, "" for none */
    /* single characters, as code points */
    uint32_t decimalSeparator = '.';
    uint32_t groupingSeparator = ',';
    uint32_t minusSign = '-';
    uint32_t percent = '%';
    uint32_t perMille = 0x2030;
    uint32_t zeroDigit = '0';
    uint32_t digit = '#';
    uint32_t patternSeparator = ';';
    /* strings, UTF-8 */
    std::string infinity = "Infinity";
    std::string NaN = "NaN";
} xsltDecimalFormat;

/* The attribute names of xsl:decimal-format that set a property, in the
 * order they are applied; NULL-terminated. */
extern const char *const xsltDecimalFormatProperties[];

/*
 * Sets the property named attrName (an attribute name of xsl:decimal-format)
 * from value (standard UTF-8, NUL-terminated).  Returns 0 when set, 1 when
 * attrName names no property (nothing changed), -1 when a single-character
 * property is given anything but exactly one character, with *errMsg set
 * ("decimal-separator has to be a single char", "groupingSeparator has to
 * be a single char", "minus-sign has to be a single char", ...); the
 * record is then unchanged.
 */
int xsltSetDecimalFormatProperty(xsltDecimalFormat *fmt, const char *attrName,
                                 const char *value, std::string *errMsg);

/* A pattern read against the characters of one decimal format. */
typedef struct xsltDecimalPattern {
    std::string posPrefix, posSuffix;  /* UTF-8, ready to write */
    std::string negPrefix, negSuffix;  /* the minus sign included */
    int  posMultiplier, negMultiplier; /* 1, 100 or 1000 */
    int  minInt;                       /* minimum integer digits */
    int  minFrac, maxFrac;             /* fraction digits */
    int  groupingSize;                 /* 0: no grouping */
    bool decimalAlwaysShown;           /* "0." writes the separator */
} xsltDecimalPattern;

/*
 * Reads pattern/length (standard UTF-8) with the characters of fmt into
 * *out.  Returns 0, or -1 with *errMsg set to one of "More than one
 * patternSeparator in the pattern", "More than one decimalSeparator in
 * subpattern", "GroupingSeparator after decimalSeparator", "Unable to
 * interpret format pattern.".
 */
int xsltParseDecimalPattern(const char *pattern, std::size_t length,
                            const xsltDecimalFormat *fmt,
                            xsltDecimalPattern *out, std::string *errMsg);

/* Appends number written through a parsed pattern to *out. */
void xsltFormatDecimalPattern(double number, const xsltDecimalPattern *pattern,
                              const xsltDecimalFormat *fmt, std::string *out);

/*
 * format-number(number, pattern) with the decimal format fmt: parses the
 * pattern and appends the formatted number to *out.  Returns 0, or -1
 * with *errMsg set as by xsltParseDecimalPattern (*out unchanged).
 */
int xsltFormatNumber(double number, const char *pattern, std::size_t length,
                     const xsltDecimalFormat *fmt, std::string *out,
                     std::string *errMsg);

/*
 * The currency symbols of the environment's monetary locale, UTF-8: the
 * local one and the international one (ISO 4217 code, no trailing
 * blank).  Read once per process, without changing any locale of the
 * process or thread; an empty symbol is "$".  The strings live until the
 * process exits.
 */
const std::string &xsltCurrencySymbol(bool international);

#endif /* KELP_XSLT_DECIMAL_FORMAT_H */
