/*
 * scan.h --
 *
 *	Byte scanners of the two text parsers: find the next byte of a small
 *	set, 16 bytes at a time where SSE2 is there, never reading at or past
 *	the end of the input.
 */

#ifndef KELP_PARSERS_SCAN_H
#define KELP_PARSERS_SCAN_H

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelp_parsers {

inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

inline const char *skipBlanks(const char *p, const char *end)
{
    while (p < end && isBlank(*p)) p++;
    return p;
}

inline bool allBlank(const char *p, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        if (!isBlank(p[i])) return false;
    }
    return true;
}

/* The first byte in [p, end) equal to a, b or c, or end. */
inline const char *findAny3(const char *p, const char *end, char a, char b, char c)
{
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b), vc = _mm_set1_epi8(c);
    while (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)),
                                   _mm_cmpeq_epi8(v, vc));
        int mask = _mm_movemask_epi8(hit);
        if (mask) return p + __builtin_ctz((unsigned)mask);
        p += 16;
    }
#endif
    while (p < end && *p != a && *p != b && *p != c) p++;
    return p;
}

/* The first byte in [p, end) equal to a or b or at most 0x0D (TAB, LF,
 * CR and the other low control bytes), or end. */
inline const char *findAny2OrControl(const char *p, const char *end, char a, char b)
{
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b), low = _mm_set1_epi8(0x0D);
    while (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        __m128i ctl = _mm_cmpeq_epi8(_mm_min_epu8(v, low), v);
        __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)), ctl);
        int mask = _mm_movemask_epi8(hit);
        if (mask) return p + __builtin_ctz((unsigned)mask);
        p += 16;
    }
#endif
    while (p < end && *p != a && *p != b && (unsigned char)*p > 0x0D) p++;
    return p;
}

/* The first occurrence of the n-byte seq (n >= 1) in [p, end), or NULL. */
inline const char *findSeq(const char *p, const char *end, const char *seq, size_t n)
{
    while (end - p >= (ptrdiff_t)n) {
        const void *hit = std::memchr(p, seq[0], (size_t)(end - p) - (n - 1));
        if (!hit) return nullptr;
        p = static_cast<const char *>(hit);
        if (std::memcmp(p, seq, n) == 0) return p;
        p++;
    }
    return nullptr;
}

inline bool isAsciiAlpha(char c) { return (unsigned char)((c | 0x20) - 'a') < 26; }
inline bool isAsciiDigit(char c) { return (unsigned char)(c - '0') < 10; }
inline bool isAsciiAlnum(char c) { return isAsciiAlpha(c) || isAsciiDigit(c); }
inline char asciiLower(char c) { return (unsigned char)(c - 'A') < 26 ? (char)(c + 32) : c; }

} // namespace kelp_parsers

#endif /* KELP_PARSERS_SCAN_H */
