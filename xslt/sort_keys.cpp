/*
 * sort_keys.cpp --
 *
 *	Stable multi-key sort of precomputed xsl:sort keys (see sort_keys.h).
 */

#include "xslt/sort_keys.h"

#include "dom/dom.h"
#include "xslt/format_text.h"

#include <tcl.h>

#include <cmath>
#include <cstring>

namespace {

/* Appends the case-folded form of text (each character lower-cased as
 * Tcl's string commands do; bytes that form no character are kept). */
void appendFolded(std::string *out, const char *text, std::size_t length)
{
    for (std::size_t i = 0; i < length;) {
        unsigned char b = (unsigned char)text[i];
        if (b < 0x80) {
            out->push_back(b >= 'A' && b <= 'Z' ? (char)(b + ('a' - 'A')) : (char)b);
            i++;
            continue;
        }
        uint32_t c;
        std::size_t n = xsltDecodeUtf8Char(text + i, length - i, &c);
        // A zero length means no character could be decoded here. Copying one byte and stepping by
        // one keeps the loop moving and leaves the rest of the text to be folded normally.
        if (n == 0) {
            out->push_back((char)b);
            i++;
            continue;
        }
        xsltAppendUtf8(out, (uint32_t)Tcl_UniCharToLower((int)c));
        i += n;
    }
}

// A cheap test for whether folding could change the text. It errs towards true: any byte from 0x80
// up counts, even one of a character that has no case, because deciding that would need decoding.
bool hasUpperOrNonAscii(const char *text, std::size_t length)
{
    for (std::size_t i = 0; i < length; i++) {
        unsigned char b = (unsigned char)text[i];
        if (b >= 0x80 || (b >= 'A' && b <= 'Z')) return true;
    }
    return false;
}

/* memcmp order, a proper prefix first: code point order for UTF-8. */
int compareBytes(const char *a, std::size_t na, const char *b, std::size_t nb)
{
    // memcmp compares bytes as unsigned, which code point order relies on. For "ab" and "abc" the
    // first two bytes tie, so the lengths decide and "ab" comes first.
    int c = std::memcmp(a, b, na < nb ? na : nb);
    if (c != 0) return c;
    return na < nb ? -1 : na > nb ? 1 : 0;
}

// Holds the keys by reference, so they must outlive the comparator and stay unchanged while a sort
// runs.
struct Comparator {
    const xsltSortKeys &keys;

    /* <0, 0, >0: item a before, tied with, after item b. */
    int operator()(std::size_t a, std::size_t b) const
    {
        for (std::size_t k = 0; k < keys.specs.size(); k++) {
            const xsltSortKeySpec &spec = keys.specs[k];
            const xsltSortColumn &col = keys.columns[k];
            int c;
            if (spec.dataType == XSLT_SORT_NUMBER) {
                double x = col.numbers[a], y = col.numbers[b];
                bool xn = std::isnan(x), yn = std::isnan(y);
                // NaN needs its own branch: both < and > are false for it, so it would otherwise
                // tie with every number and the order would not be consistent.
                if (xn || yn) c = xn && yn ? 0 : xn ? -1 : 1;
                else c = x < y ? -1 : x > y ? 1 : 0;
            } else {
                const xsltSortText &x = col.texts[a], &y = col.texts[b];
                const char *base = col.text.data();
                c = compareBytes(base + x.folded, x.foldedLength, base + y.folded, y.foldedLength);
                if (c == 0) {
                    c = compareBytes(base + x.raw, x.rawLength, base + y.raw, y.rawLength);
                    // Only the tie-break on raw bytes is reversed. "A" (65) and "a" (97) fold
                    // alike, and the raw comparison puts "A" first; negating it puts "a" first.
                    if (spec.lowerFirst) c = -c;
                }
            }
            if (c != 0) return spec.descending ? -c : c;
        }
        return 0;
    }
};

} // namespace

void xsltSortKeysInit(xsltSortKeys *keys, const xsltSortKeySpec *specs,
                      std::size_t nKeys, std::size_t nItems)
{
    keys->specs.assign(specs, specs + nKeys);
    keys->columns.assign(nKeys, xsltSortColumn());
    keys->count = nItems;
    for (std::size_t k = 0; k < nKeys; k++) {
        if (specs[k].dataType == XSLT_SORT_NUMBER) {
            keys->columns[k].numbers.assign(nItems, std::nan(""));
        } else {
            // Zero offsets and lengths describe an empty string, valid even while the column's
            // text is still empty.
            keys->columns[k].texts.assign(nItems, xsltSortText{0, 0, 0, 0});
        }
    }
}

// The key must be a text key, since texts is sized for those alone, and item must be below the
// count given at initialisation. Setting an item again appends new bytes and leaves the old ones
// unused in the column.
void xsltSortSetText(xsltSortKeys *keys, std::size_t key, std::size_t item,
                     const char *text, std::size_t length)
{
    xsltSortColumn &col = keys->columns[key];
    xsltSortText &t = col.texts[item];
    // Positions are kept as offsets because later appends may move the string's storage.
    t.raw = col.text.size();
    t.rawLength = length;
    col.text.append(text, length);
    // "abc" is stored once and both ranges share it; "Abc" takes six bytes, "Abcabc", with the
    // folded form at offset 3.
    if (!hasUpperOrNonAscii(text, length)) {
        t.folded = t.raw;
        t.foldedLength = length;
        return;
    }
    t.folded = col.text.size();
    appendFolded(&col.text, text, length);
    // Measured rather than taken from length, as a folded character may need a different number of
    // bytes.
    t.foldedLength = col.text.size() - t.folded;
}

void xsltSortSetNumber(xsltSortKeys *keys, std::size_t key, std::size_t item,
                       double number)
{
    keys->columns[key].numbers[item] = number;
}

void xsltSortKeysOrder(const xsltSortKeys *keys, std::vector<std::size_t> *order)
{
    std::size_t n = keys->count;
    order->resize(n);
    for (std::size_t i = 0; i < n; i++) (*order)[i] = i;
    if (n < 2 || keys->specs.empty()) return;
    Comparator cmp{*keys};
    std::size_t *a = order->data();

    /* Runs of kRun items by insertion, then merges of doubling width. */
    constexpr std::size_t kRun = 8;
    // Shifting only on a strictly greater result keeps tied items in their original order within a
    // run.
    for (std::size_t lo = 0; lo < n; lo += kRun) {
        std::size_t hi = lo + kRun < n ? lo + kRun : n;
        for (std::size_t i = lo + 1; i < hi; i++) {
            std::size_t v = a[i], j = i;
            for (; j > lo && cmp(a[j - 1], v) > 0; j--) a[j] = a[j - 1];
            a[j] = v;
        }
    }
    std::vector<std::size_t> scratch(n);
    std::size_t *from = a, *to = scratch.data();
    // With n = 20 the runs are 8, 8 and 4 items; width 8 merges them into 16 and 4, width 16 into
    // 20. A run without a partner has mid equal to hi and is still copied, because the buffers
    // swap roles after each pass.
    for (std::size_t width = kRun; width < n; width *= 2) {
        for (std::size_t lo = 0; lo < n; lo += 2 * width) {
            std::size_t mid = lo + width < n ? lo + width : n;
            std::size_t hi = lo + 2 * width < n ? lo + 2 * width : n;
            std::size_t i = lo, j = mid, k = lo;
            /* Equal items: the left one first, so the sort is stable. */
            while (i < mid && j < hi) to[k++] = cmp(from[i], from[j]) <= 0 ? from[i++] : from[j++];
            while (i < mid) to[k++] = from[i++];
            while (j < hi) to[k++] = from[j++];
        }
        std::swap(from, to);
    }
    // An odd number of passes leaves the result in scratch, as for 9 to 16 items, which take one
    // pass.
    if (from != a) std::memcpy(a, from, n * sizeof *a);
}

namespace {

/* 0 or 1 for the two words a value may be; -1 with msg otherwise. */
int oneOf(const char *value, const char *word0, const char *word1, int *result,
          const char *msg, std::string *errMsg)
{
    // The result is 0 for word0 and 1 for word1, so the callers' word order fixes the meaning of
    // the flag. On failure *result is left untouched.
    if (std::strcmp(value, word0) == 0 || std::strcmp(value, word1) == 0) {
        *result = std::strcmp(value, word1) == 0;
        return 0;
    }
    *errMsg = msg;
    return -1;
}

} // namespace

int xsltSortParseDataType(const char *value, int *dataType, std::string *errMsg)
{
    /* A type with a prefix belongs to some extension: sorted as text. */
    if (std::strchr(value, ':') && domIsQNAME(value)) {
        *dataType = XSLT_SORT_TEXT;
        return 0;
    }
    static_assert(XSLT_SORT_TEXT == 0 && XSLT_SORT_NUMBER == 1, "oneOf gives 0 or 1");
    // A value with a colon that domIsQNAME rejects also arrives here and fails, as neither word
    // contains a colon.
    return oneOf(value, "text", "number", dataType,
                 "data-type must be text, number or a prefixed name", errMsg);
}

int xsltSortParseOrder(const char *value, int *descending, std::string *errMsg)
{
    return oneOf(value, "ascending", "descending", descending,
                 "order must be ascending or descending", errMsg);
}

int xsltSortParseCaseOrder(const char *value, int *lowerFirst, std::string *errMsg)
{
    return oneOf(value, "upper-first", "lower-first", lowerFirst,
                 "case-order must be lower-first or upper-first", errMsg);
}
