/*
 * number_format.h --
 *
 *	The output half of xsl:number: parsing the (evaluated) format string
 *	into tokens and writing a list of numbers through it.
 *
 *	The format string is split into maximal runs of alphanumeric
 *	characters (the format tokens) and of other characters (separators).
 *	A leading separator run is the prolog, a trailing one the epilog; the
 *	runs between tokens separate the numbers.  Tokens:
 *	  1, 01, 001, ...   decimal, at least as many digits as the token has;
 *	                    the same in any decimal digit family (U+0661,
 *	                    U+0660 U+0661, ...), written in that family
 *	  A, a              A B ... Z AA AB ... (bijective base 26)
 *	  I, i              Roman numerals, 1 to 3999; other values in decimal
 *	  anything else     (x, 2, 05, 1a, Greek letters ...) as the token 1
 *	No tokens at all means the token 1.  The n-th number (n > 1) is
 *	written with the n-th token, or the last one when there are fewer
 *	tokens, and preceded by the separator in front of that token, or by
 *	"." when the format has a single token.
 *
 *	Callers: the xsl:number instruction, which evaluates format,
 *	grouping-separator and grouping-size, parses the format once
 *	(xsltParseNumberFormat; keep the result in a per-state table keyed by
 *	the format text), gathers the numbers (by counting nodes, see
 *	number_count.h, or from the value expression) and calls
 *	xsltFormatNumberList.  letter-value and lang are accepted by the
 *	instruction and change nothing here: for English the tokens a and i
 *	are not ambiguous.
 *
 *	Memory: all records are plain values (std::string, std::vector) the
 *	caller owns; nothing is shared or retained.
 */

#ifndef KELP_XSLT_NUMBER_FORMAT_H
#define KELP_XSLT_NUMBER_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum xsltNumberTokenKind {
    XSLT_NUMBER_DECIMAL     = 0,
    XSLT_NUMBER_UPPER_ALPHA = 1,
    XSLT_NUMBER_LOWER_ALPHA = 2,
    XSLT_NUMBER_UPPER_ROMAN = 3,
    XSLT_NUMBER_LOWER_ROMAN = 4
};

typedef struct xsltNumberToken {
    int         kind;       /* xsltNumberTokenKind */
    int         minDigits;  /* decimal: minimum number of digits (>= 1) */
    uint32_t    zeroDigit;  /* decimal: the zero of the digit family */
    std::string separator;  /* UTF-8 run after the token ("" for the last) */
} xsltNumberToken;

typedef struct xsltNumberFormat {
    std::string                  prolog;  /* UTF-8 run before the first token */
    std::vector<xsltNumberToken> tokens;  /* at least one after a parse */
    std::string                  epilog;  /* UTF-8 run after the last token */
} xsltNumberFormat;

/* Grouping of decimal output: size 0 means none. */
typedef struct xsltNumberGrouping {
    std::string separator;  /* UTF-8, any length */
    long        size;
} xsltNumberGrouping;

/*
 * Parses the format string format/length (standard UTF-8) into *out.
 * Returns 0, or -1 with *errMsg set when the string holds bytes that are
 * no UTF-8 character ("xsl:number: UTF-8 form of character longer than
 * 3 Byte").  Never throws except std::bad_alloc.
 */
int xsltParseNumberFormat(const char *format, std::size_t length,
                          xsltNumberFormat *out, std::string *errMsg);

/*
 * Reads the evaluated grouping-size attribute: optional white space, an
 * optional sign and decimal digits; text after the digits is ignored.
 * Returns 0 with *size > 0, or -1 with *errMsg set to
 * "The value of "grouping-size" must evaluate to a positiv integer."
 */
int xsltParseGroupingSize(const char *text, long *size, std::string *errMsg);

/*
 * Appends to *out the numbers values[0..count) written through fmt: the
 * prolog, the numbers with their separators, the epilog.  count 0 writes
 * nothing at all.  grouping may be NULL (no grouping); it applies to
 * decimal tokens.
 *
 * Each value is rounded to the nearest integer (halves up).  Values that
 * are no non-negative integers are written as their XPath string in place
 * of the formatted number: NaN, Infinity, -Infinity, -5.  Integers of any
 * size keep their decimal digits; letter tokens write decimal digits for
 * 0 and for values of 2^64 and more.
 */
void xsltFormatNumberList(const xsltNumberFormat *fmt, const double *values,
                          std::size_t count, const xsltNumberGrouping *grouping,
                          std::string *out);

#endif /* KELP_XSLT_NUMBER_FORMAT_H */
