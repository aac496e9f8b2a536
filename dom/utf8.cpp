/*
 * utf8.cpp --
 *
 *	Tcl's internal UTF-8 <-> standard UTF-8 (see utf8.h for the forms).
 */

#include "dom/utf8.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

inline bool isCont(unsigned char b) { return (b & 0xC0) == 0x80; }

inline int lengthOf(const char *bytes, int length)
{
    return length < 0 ? (int)std::strlen(bytes) : length;
}

/* A surrogate pair written as two three-byte sequences starts at p (with
 * at least 6 bytes left): ED A0..AF xx ED B0..BF xx. */
inline bool isSurrogatePair(const unsigned char *p)
{
    return p[0] == 0xED && p[1] >= 0xA0 && p[1] <= 0xAF && isCont(p[2])
        && p[3] == 0xED && p[4] >= 0xB0 && p[4] <= 0xBF && isCont(p[5]);
}

/* A four-byte sequence for U+10000..U+10FFFF starts at p (at least 4
 * bytes left). */
inline bool isFourByte(const unsigned char *p)
{
    if (p[0] < 0xF0 || p[0] > 0xF4 || !isCont(p[1]) || !isCont(p[2]) || !isCont(p[3]))
        return false;
    if (p[0] == 0xF0 && p[1] < 0x90) return false;   /* overlong */
    if (p[0] == 0xF4 && p[1] > 0x8F) return false;   /* above U+10FFFF */
    return true;
}

/* The index of the first byte at or after i that is a candidate: with
 * tclForm 0xC0 or 0xED (the lead bytes of C0 80 and of a surrogate half),
 * otherwise NUL or 0xF0 and above (a four-byte lead); length when there is
 * none.  Sixteen bytes at a time where SSE2 is available: text is mostly
 * free of them, and this scan runs over every string crossing the Tcl
 * boundary (whole documents among them). */
inline int nextCandidate(const unsigned char *p, int i, int length, bool tclForm)
{
#ifdef __SSE2__
    const __m128i c0 = _mm_set1_epi8((char)0xC0), ed = _mm_set1_epi8((char)0xED);
    const __m128i zero = _mm_setzero_si128(), belowF0 = _mm_set1_epi8((char)0xEF);
    auto hits = [&](int at) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + at));
        if (tclForm) return _mm_or_si128(_mm_cmpeq_epi8(v, c0), _mm_cmpeq_epi8(v, ed));
        /* max(v, 0xEF) == 0xEF exactly for the bytes below 0xF0 */
        __m128i low = _mm_cmpeq_epi8(_mm_max_epu8(v, belowF0), belowF0);
        return _mm_or_si128(_mm_cmpeq_epi8(v, zero), _mm_andnot_si128(low, _mm_set1_epi8(-1)));
    };
    /* 64 bytes per test while nothing is found, then the 16 that hold it. */
    while (i + 64 <= length) {
        __m128i any = _mm_or_si128(_mm_or_si128(hits(i), hits(i + 16)),
                                   _mm_or_si128(hits(i + 32), hits(i + 48)));
        if (_mm_movemask_epi8(any)) break;
        i += 64;
    }
    while (i + 16 <= length) {
        unsigned bits = (unsigned)_mm_movemask_epi8(hits(i));
        if (bits) return i + __builtin_ctz(bits);
        i += 16;
    }
#endif
    for (; i < length; i++) {
        unsigned char b = p[i];
        if (tclForm ? (b == 0xC0 || b == 0xED) : (b == 0 || b >= 0xF0)) return i;
    }
    return length;
}

/* Index of the first byte that may need converting from Tcl's form, or
 * length. */
inline int firstTclSpecial(const unsigned char *p, int length)
{
    for (int i = nextCandidate(p, 0, length, true); i < length;
         i = nextCandidate(p, i + 1, length, true)) {
        if (p[i] == 0xC0 && i + 1 < length && p[i + 1] == 0x80) return i;
        if (p[i] == 0xED && i + 5 < length && isSurrogatePair(p + i)) return i;
    }
    return length;
}

inline int firstUtf8Special(const unsigned char *p, int length)
{
    for (int i = nextCandidate(p, 0, length, false); i < length;
         i = nextCandidate(p, i + 1, length, false)) {
        if (p[i] == 0) return i;
        if (i + 3 < length && isFourByte(p + i)) return i;
    }
    return length;
}

void appendBytes(Tcl_DString *out, const unsigned char *p, int n)
{
    if (n > 0) Tcl_DStringAppend(out, reinterpret_cast<const char *>(p), n);
}

/* Appends standard UTF-8 to out in Tcl's form. */
void appendAsTcl(Tcl_DString *out, const char *bytes, int n)
{
    if (domUtf8ToTcl(bytes, n, out, nullptr) == bytes) appendBytes(out, (const unsigned char *)bytes, n);
}

} // namespace

extern "C" int domTclNeedsConversion(const char *bytes, int length)
{
    length = lengthOf(bytes, length);
    return firstTclSpecial(reinterpret_cast<const unsigned char *>(bytes), length) < length;
}

extern "C" int domUtf8NeedsConversion(const char *bytes, int length)
{
    length = lengthOf(bytes, length);
    return firstUtf8Special(reinterpret_cast<const unsigned char *>(bytes), length) < length;
}

namespace {

/* Writes the standard form of the special sequence at p (C0 80 or a
 * surrogate pair) and returns how many input bytes it used. */
int emitUtf8(Tcl_DString *out, const unsigned char *p)
{
    if (p[0] == 0xC0) {
        Tcl_DStringAppend(out, "", 1);   /* the NUL byte itself */
        return 2;
    }
    unsigned hi = ((p[1] & 0x0Fu) << 6) | (p[2] & 0x3Fu);
    unsigned lo = ((p[4] & 0x0Fu) << 6) | (p[5] & 0x3Fu);
    unsigned cp = 0x10000u + (hi << 10) + lo;
    char four[4] = {
        (char)(0xF0 | (cp >> 18)), (char)(0x80 | ((cp >> 12) & 0x3F)),
        (char)(0x80 | ((cp >> 6) & 0x3F)), (char)(0x80 | (cp & 0x3F))};
    Tcl_DStringAppend(out, four, 4);
    return 6;
}

/* Writes Tcl's form of the special sequence at p (a NUL byte or a
 * four-byte sequence) and returns how many input bytes it used. */
int emitTcl(Tcl_DString *out, const unsigned char *p)
{
    if (p[0] == 0) {
        Tcl_DStringAppend(out, "\xC0\x80", 2);
        return 1;
    }
    unsigned cp = ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12)
                | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
    unsigned hi = 0xD800u + ((cp - 0x10000u) >> 10);
    unsigned lo = 0xDC00u + ((cp - 0x10000u) & 0x3FFu);
    char six[6] = {
        (char)0xED, (char)(0x80 | ((hi >> 6) & 0x3F)), (char)(0x80 | (hi & 0x3F)),
        (char)0xED, (char)(0x80 | ((lo >> 6) & 0x3F)), (char)(0x80 | (lo & 0x3F))};
    Tcl_DStringAppend(out, six, 6);
    return 4;
}

/* Copies bytes to out, replacing each sequence that find reports with
 * what emit writes; hands back the input itself when there is none. */
const char *convert(const char *bytes, int length, Tcl_DString *out, int *outLength,
                    int (*find)(const unsigned char *, int),
                    int (*emit)(Tcl_DString *, const unsigned char *))
{
    length = lengthOf(bytes, length);
    const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes);
    int i = find(p, length);
    if (i == length) {
        if (outLength) *outLength = length;
        return bytes;
    }
    int start = Tcl_DStringLength(out);
    int done = 0;
    while (i < length) {
        appendBytes(out, p + done, i - done);
        done = i + emit(out, p + i);
        i = done + find(p + done, length - done);
    }
    appendBytes(out, p + done, length - done);
    if (outLength) *outLength = Tcl_DStringLength(out) - start;
    return Tcl_DStringValue(out) + start;
}

} // namespace

extern "C" const char *domTclToUtf8(const char *bytes, int length, Tcl_DString *out,
                                    int *outLength)
{
    return convert(bytes, length, out, outLength, firstTclSpecial, emitUtf8);
}

extern "C" const char *domUtf8ToTcl(const char *bytes, int length, Tcl_DString *out,
                                    int *outLength)
{
    return convert(bytes, length, out, outLength, firstUtf8Special, emitTcl);
}

extern "C" int domTclCompleteLength(const char *bytes, int length)
{
    length = lengthOf(bytes, length);
    const unsigned char *end = reinterpret_cast<const unsigned char *>(bytes) + length;
    if (length >= 3 && end[-3] == 0xED && end[-2] >= 0xA0 && end[-2] <= 0xAF && isCont(end[-1]))
        return length - 3;
    return length;
}

extern "C" Tcl_Obj *domNewStringObj(const char *bytes, int length)
{
    length = lengthOf(bytes, length);
    if (!domUtf8NeedsConversion(bytes, length)) return Tcl_NewStringObj(bytes, length);
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    int n;
    const char *s = domUtf8ToTcl(bytes, length, &ds, &n);
    Tcl_Obj *obj = Tcl_NewStringObj(s, n);
    Tcl_DStringFree(&ds);
    return obj;
}

extern "C" void domAppendResultUtf8(Tcl_Interp *interp, const char *bytes, int length)
{
    Tcl_Obj *result = Tcl_GetObjResult(interp);
    if (Tcl_IsShared(result)) {
        result = Tcl_DuplicateObj(result);
        Tcl_SetObjResult(interp, result);
    }
    length = lengthOf(bytes, length);
    if (!domUtf8NeedsConversion(bytes, length)) {
        Tcl_AppendToObj(result, bytes, length);
        return;
    }
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    int n;
    const char *s = domUtf8ToTcl(bytes, length, &ds, &n);
    Tcl_AppendToObj(result, s, n);
    Tcl_DStringFree(&ds);
}

extern "C" const char *domGetStringFromObj(Tcl_Obj *obj, int *lengthPtr, Tcl_DString *buf)
{
    int length;
    const char *bytes = Tcl_GetStringFromObj(obj, &length);
    return domTclToUtf8(bytes, length, buf, lengthPtr);
}

extern "C" int domUtf8CharStart(const char *bytes, int length, int pos)
{
    if (pos <= 0) return 0;
    if (pos >= length) return length;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes);
    int i = pos;
    while (i > 0 && pos - i < 3 && isCont(p[i])) i--;
    return isCont(p[i]) ? pos : i;   /* a stray continuation stands alone */
}

extern "C" int domUtf8CharEnd(const char *bytes, int length, int pos)
{
    if (pos < 0) pos = 0;
    if (pos >= length) return length;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes);
    int start = domUtf8CharStart(bytes, length, pos);
    unsigned char lead = p[start];
    int n = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    int end = start + 1;
    while (end < length && end < start + n && isCont(p[end])) end++;
    return end;
}

extern "C" void domAppendErrorExcerpt(Tcl_DString *out, const char *text, int length,
                                      int errorIndex, int before, int after,
                                      const char *marker)
{
    if (errorIndex < 0) errorIndex = 0;
    if (errorIndex > length) errorIndex = length;
    int from = domUtf8CharStart(text, length, errorIndex - before);
    int split = domUtf8CharEnd(text, length, errorIndex);
    long long last = (long long)errorIndex + after;
    int to = last >= length ? length : domUtf8CharEnd(text, length, (int)last);
    if (to < split) to = split;
    appendAsTcl(out, text + from, split - from);
    Tcl_DStringAppend(out, marker, -1);
    appendAsTcl(out, text + split, to - split);
}
