/*
 * format_text.h --
 *
 *	Character and digit helpers shared by the three formatters of the
 *	XSLT processor: xsl:number output (number_format.h), format-number()
 *	(decimal_format.h) and the text keys of xsl:sort (sort_keys.h).
 *
 *	- UTF-8 to code points and back; characters U+10000 and above are
 *	  single characters.
 *	- The character classes xsl:number format tokens are made of:
 *	  decimal digit families (a zero and the nine digits after it) and
 *	  the other letters and digits, which are alphanumeric too.
 *	- The decimal digits of a double: the shortest digit string that reads
 *	  back as the same value, with the position of the decimal point.
 *	  Formatters print from these digits, so values beyond 64 bits keep
 *	  their digits and nothing depends on the process locale.
 *
 *	Everything works on caller-owned strings and returns values; nothing
 *	here allocates memory the caller has to free.  C++ only, internal to
 *	the XSLT processor.
 */

#ifndef KELP_XSLT_FORMAT_TEXT_H
#define KELP_XSLT_FORMAT_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

/* Decodes standard UTF-8 into code points.  False when a byte starts no
 * valid sequence (stray continuation, overlong form, surrogate, cut-off
 * sequence, value above U+10FFFF); out then holds what came before. */
bool xsltDecodeUtf8(std::string_view text, std::u32string *out);

/* Decodes the character at the start of bytes/length: returns its length
 * in bytes (1 to 4) with *c set, or 0 when the bytes there form no valid
 * character (or length is 0). */
std::size_t xsltDecodeUtf8Char(const char *bytes, std::size_t length, uint32_t *c);

/* Appends the UTF-8 form of code point c to out. */
void xsltAppendUtf8(std::string *out, uint32_t c);

/* Appends the UTF-8 form of a run of code points. */
void xsltAppendUtf8(std::string *out, std::u32string_view chars);

/* The zero of the decimal digit family c belongs to (U+0030 for '0'..'9',
 * U+0660 for the Arabic-Indic digits, ...), or kXsltNoDigit when c is no
 * decimal digit. */
constexpr uint32_t kXsltNoDigit = 0xFFFFFFFFu;
uint32_t xsltDigitFamilyZero(uint32_t c);

/* True for the characters that make up xsl:number format tokens: letters
 * and digits of any script (decimal digits, letter-like and other number
 * characters included); everything else is punctuation. */
bool xsltIsAlphanumeric(uint32_t c);

/*
 * The shortest decimal digits of |d| (finite, not zero): digits "d1d2..."
 * without leading or trailing zeros, and decimalAt such that
 * |d| = 0.d1d2... * 10^decimalAt.  1234.5 gives "12345" and 4; 0.05 gives
 * "5" and -1.  For 0 the digits are empty and decimalAt is 0.
 */
void xsltShortestDigits(double d, std::string *digits, int *decimalAt);

/* The decimal integer digits of a finite, non-negative, integral value
 * (at least "0"): exact below 2^53, the shortest digits padded with zeros
 * above. */
std::string xsltIntegerDigits(double value);

#endif /* KELP_XSLT_FORMAT_TEXT_H */
