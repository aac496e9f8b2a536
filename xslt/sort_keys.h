/*
 * sort_keys.h --
 *
 *	The ordering of xsl:sort: a stable sort of n items by one or more
 *	keys whose values the caller has computed beforehand (one evaluation
 *	per item and key).
 *
 *	Text keys compare ignoring case first: the case-folded strings are
 *	compared by code point, a string that is a prefix of the other comes
 *	first; strings equal but for case then compare by code point at their
 *	first difference, which puts upper case first, or reversed for
 *	lower-first.  Number keys compare numerically; NaN comes before every
 *	number in ascending order (after every number in descending order) and
 *	NaNs are equal.  Descending order reverses the comparison only, so
 *	items equal on every key keep their order in both directions.  The
 *	first key decides, later keys break its ties.
 *
 *	Use (the sort of xsl:apply-templates and xsl:for-each):
 *	  xsltSortKeys keys;
 *	  xsltSortKeysInit(&keys, specs, nKeys, nItems);
 *	  for each item i and key k: xsltSortSetText(&keys, k, i, s, len)
 *	                          or xsltSortSetNumber(&keys, k, i, d);
 *	  std::vector<std::size_t> order;
 *	  xsltSortKeysOrder(&keys, &order);   // order[j]: item at position j
 *	Text values are copied (folded once) when set, so the caller can free
 *	each evaluated string at once; the record owns all its memory and
 *	frees it when destroyed.  The sort is a bottom-up merge sort: n log n
 *	comparisons, O(n) extra memory, no recursion.
 *
 *	The attribute values of xsl:sort are read with xsltSortParseDataType,
 *	xsltSortParseOrder and xsltSortParseCaseOrder; lang is accepted and
 *	changes nothing.
 */

#ifndef KELP_XSLT_SORT_KEYS_H
#define KELP_XSLT_SORT_KEYS_H

#include <cstddef>
#include <string>
#include <vector>

enum xsltSortDataType {
    XSLT_SORT_TEXT   = 0,
    XSLT_SORT_NUMBER = 1
};

typedef struct xsltSortKeySpec {
    int dataType;    /* xsltSortDataType */
    int descending;  /* 0: ascending */
    int lowerFirst;  /* 0: upper-first */
} xsltSortKeySpec;

/* Where the text value of one item lies in its column's text: the raw
 * string and its case-folded form (the same bytes when folding changes
 * nothing), which has as many characters as the raw one. */
typedef struct xsltSortText {
    std::size_t raw, rawLength;
    std::size_t folded, foldedLength;
} xsltSortText;

/* The values of one key for every item; only the fields of the key's
 * data type are used. */
typedef struct xsltSortColumn {
    std::string               text;     /* the strings, back to back */
    std::vector<xsltSortText> texts;    /* per item */
    std::vector<double>       numbers;  /* per item */
} xsltSortColumn;

typedef struct xsltSortKeys {
    std::vector<xsltSortKeySpec> specs;
    std::vector<xsltSortColumn>  columns;  /* one per key */
    std::size_t                  count;    /* items */
} xsltSortKeys;

/* Prepares keys for nItems items (values empty text or NaN until set). */
void xsltSortKeysInit(xsltSortKeys *keys, const xsltSortKeySpec *specs,
                      std::size_t nKeys, std::size_t nItems);

/* Sets the value of key `key` for item `item`: text (standard UTF-8,
 * copied) for a text key, a number for a number key. */
void xsltSortSetText(xsltSortKeys *keys, std::size_t key, std::size_t item,
                     const char *text, std::size_t length);
void xsltSortSetNumber(xsltSortKeys *keys, std::size_t key, std::size_t item,
                       double number);

/* Fills *order with the items' indexes in sorted order (stable). */
void xsltSortKeysOrder(const xsltSortKeys *keys, std::vector<std::size_t> *order);

/*
 * Readers of the evaluated attribute values of xsl:sort; each returns 0,
 * or -1 with *errMsg set.  data-type: "text", "number", or a name with a
 * prefix (sorted as text); else "data-type must be text, number or a
 * prefixed name".  order: "ascending"/"descending", else "order must be
 * ascending or descending".  case-order: "upper-first"/"lower-first",
 * else "case-order must be lower-first or upper-first".  An absent
 * attribute is the caller's default (text, ascending, upper-first).
 */
int xsltSortParseDataType(const char *value, int *dataType, std::string *errMsg);
int xsltSortParseOrder(const char *value, int *descending, std::string *errMsg);
int xsltSortParseCaseOrder(const char *value, int *lowerFirst, std::string *errMsg);

#endif /* KELP_XSLT_SORT_KEYS_H */
