/*
 * scan.h --
 *
 *	Fast searches for the few bytes the writers must look at, sixteen
 *	bytes at a time where SSE2 is available.  Internal to serialize/.
 */

#ifndef KELP_SERIALIZE_SCAN_H
#define KELP_SERIALIZE_SCAN_H

#include <cstddef>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace kelp_serialize {

/*
 * The index of the first byte at or after i that is one of the markup
 * bytes & < > CR (with forAttr also " TAB LF) or, with highBytes, 0x80 or
 * above; n when there is none.
 */
inline size_t findSpecial(const unsigned char *p, size_t i, size_t n, bool forAttr,
                          bool highBytes)
{
#ifdef __SSE2__
    const __m128i amp = _mm_set1_epi8('&'), lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>'),
                  cr = _mm_set1_epi8('\r'), quot = _mm_set1_epi8('"'),
                  tab = _mm_set1_epi8('\t'), lf = _mm_set1_epi8('\n');
    while (i + 16 <= n) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(v, lt)),
                                   _mm_or_si128(_mm_cmpeq_epi8(v, gt), _mm_cmpeq_epi8(v, cr)));
        if (forAttr) {
            hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, quot),
                                                 _mm_or_si128(_mm_cmpeq_epi8(v, tab),
                                                              _mm_cmpeq_epi8(v, lf))));
        }
        unsigned bits = (unsigned)_mm_movemask_epi8(hit);
        if (highBytes) bits |= (unsigned)_mm_movemask_epi8(v);
        if (bits) return i + (size_t)__builtin_ctz(bits);
        i += 16;
    }
#endif
    for (; i < n; i++) {
        unsigned char c = p[i];
        if (c == '&' || c == '<' || c == '>' || c == '\r') return i;
        if (forAttr && (c == '"' || c == '\t' || c == '\n')) return i;
        if (highBytes && c >= 0x80) return i;
    }
    return n;
}

/* Whether s holds a NUL byte or a byte of 0xF0 or above: the only bytes
 * that Tcl's form of UTF-8 spells differently. */
inline bool mayNeedTclForm(const unsigned char *p, size_t n)
{
    size_t i = 0;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128(), below = _mm_set1_epi8((char)0xEF);
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        /* max(v, 0xEF) != 0xEF exactly for bytes 0xF0..0xFF */
        __m128i high = _mm_xor_si128(_mm_max_epu8(v, below), below);
        __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, zero),
                                   _mm_xor_si128(_mm_cmpeq_epi8(high, zero),
                                                 _mm_set1_epi8((char)0xFF)));
        if (_mm_movemask_epi8(hit)) return true;
    }
#endif
    for (; i < n; i++) {
        if (p[i] == 0 || p[i] >= 0xF0) return true;
    }
    return false;
}

} // namespace kelp_serialize

#endif /* KELP_SERIALIZE_SCAN_H */
