/*
 * sink.cpp --
 *
 *	Buffered output to a Tcl string object or channel, with the
 *	conversion from standard UTF-8 to Tcl's form.
 */

#include "serialize/sink.h"
#include "dom/utf8.h"
#include "serialize/scan.h"

#include <algorithm>
#include <cerrno>
#include <climits>

namespace kelp_serialize {

// Reads s[0] without checking n, so callers must pass at least one byte. A bad sequence consumes
// only one byte, so the next call can start on the byte after it.
int utf8Decode(const unsigned char *s, size_t n, int *cp)
{
    unsigned char c = s[0];
    if (c < 0x80) { *cp = c; return 1; }
    int len = utf8SeqLength(c);
    if (len == 1 || (size_t)len > n) { *cp = -1; return 1; }
    // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for lengths 2, 3 and
    // 4. E2 82 AC starts with 2 and becomes 0x20AC.
    int v = c & (0xFF >> (len + 1));
    for (int i = 1; i < len; i++) {
        if ((s[i] & 0xC0) != 0x80) { *cp = -1; return 1; }
        v = (v << 6) | (s[i] & 0x3F);
    }
    // Smallest code point allowed for each length, which rejects overlong forms: C0 80 decodes to
    // 0, below 0x80.
    static const int minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (v < minimum[len] || v > 0x10FFFF) { *cp = -1; return 1; }
    *cp = v;
    return len;
}

Tcl_Obj *newTclString(const char *s, size_t n)
{
    return domNewStringObj(s, (int)n);
}

OutSink::OutSink(Tcl_Obj *out, Tcl_Channel channel) : obj(out), chan(channel)
{
    buf = new char[bufSize];
    if (!chan) {
        int len;
        Tcl_GetStringFromObj(obj, &len);
        // Output is appended, so writing starts after the text obj already holds.
        used = capacity = (size_t)len;
    } else {
        Tcl_DString ds;
        Tcl_DStringInit(&ds);
        if (Tcl_GetChannelOption(NULL, chan, "-encoding", &ds) == TCL_OK) {
            std::string_view enc(Tcl_DStringValue(&ds), (size_t)Tcl_DStringLength(&ds));
            rawBytes = enc == "utf-8" || enc == "binary" || enc == "identity";
        }
        Tcl_DStringFree(&ds);
    }
}

void OutSink::putLarge(const char *s, size_t n)
{
    while (n > 0) {
        size_t k = std::min(n, bufSize - pos);
        std::memcpy(buf + pos, s, k);
        pos += k;
        s += k;
        n -= k;
        // A flush leaves at most three bytes behind, or none after a failure, so each round has
        // room to copy and the loop ends.
        if (pos >= chunkSize) flush(false);
    }
}

bool OutSink::flush(bool all)
{
    if (failed) {
        pos = 0;
        return false;
    }
    size_t cut = pos;
    if (!all && cut > 0) {
        /* Keep an incomplete trailing character for the next chunk. */
        size_t lead = cut - 1;
        // Steps back over continuation bytes to the last lead byte. With E2 82 at the end, lead
        // stops at E2, whose three bytes would pass cut, so both bytes wait.
        while (lead > 0 && cut - lead < 4 &&
               ((unsigned char)buf[lead] & 0xC0) == 0x80) {
            lead--;
        }
        if (lead + (size_t)utf8SeqLength((unsigned char)buf[lead]) > cut) cut = lead;
    }
    if (cut == 0) return true;
    if (!chan) {
        bool ok;
        // The quick byte scan comes first; the exact test runs only when it finds a candidate, and
        // plain chunks skip the conversion.
        if (!mayNeedTclForm(reinterpret_cast<const unsigned char *>(buf), cut) ||
            !domUtf8NeedsConversion(buf, (int)cut)) {
            ok = appendToObj(buf, cut);
        } else {
            Tcl_DString ds;
            Tcl_DStringInit(&ds);
            int len;
            const char *converted = domUtf8ToTcl(buf, (int)cut, &ds, &len);
            ok = appendToObj(converted, (size_t)len);
            Tcl_DStringFree(&ds);
        }
        if (!ok) {
            failed = noMemory = true;
            pos = 0;
            return false;
        }
    } else {
        int written;
        if (rawBytes) {
            written = Tcl_Write(chan, buf, (int)cut);
        } else {
            Tcl_DString ds;
            Tcl_DStringInit(&ds);
            int len;
            const char *converted = domUtf8ToTcl(buf, (int)cut, &ds, &len);
            written = Tcl_WriteChars(chan, converted, len);
            Tcl_DStringFree(&ds);
        }
        if (written < 0) {
            failed = true;
            errorCode = Tcl_GetErrno();
            pos = 0;
            return false;
        }
    }
    std::memmove(buf, buf + cut, pos - cut);
    pos -= cut;
    return true;
}

bool OutSink::appendToObj(const char *s, size_t n)
{
    const size_t limit = INT_MAX;
    // Written as a subtraction so that the sum cannot overflow; used never exceeds limit.
    if (n > limit - used) return false;
    if (used + n > capacity) {
        // Doubling keeps repeated appends cheap. An empty object given 16384 bytes grows to 65536,
        // then to 131072 once that is full.
        size_t want = std::max({capacity * 2, used + n, (size_t)chunkSize * 4});
        if (want > limit) want = limit;
        if (!Tcl_AttemptSetObjLength(obj, (int)want)) {
            // When the generous size is refused, the exact need may still fit.
            want = used + n;
            if (!Tcl_AttemptSetObjLength(obj, (int)want)) return false;
        }
        capacity = want;
    }
    // The string pointer is fetched anew each time because growing the object can move its bytes.
    std::memcpy(Tcl_GetString(obj) + used, s, n);
    used += n;
    return true;
}

OutSink::~OutSink()
{
    delete[] buf;
    /* Never leave the object longer than what was written. */
    if (!chan && capacity != used) Tcl_SetObjLength(obj, (int)used);
}

int OutSink::finish()
{
    // The return value can be ignored because failed records the outcome.
    flush(true);
    if (!chan && capacity != used) {
        Tcl_SetObjLength(obj, (int)used);
        capacity = used;
    }
    // Tcl may still hold written bytes in its own buffer, so some write errors show up only here.
    if (chan && !failed && Tcl_Flush(chan) != TCL_OK) {
        failed = true;
        errorCode = Tcl_GetErrno();
    }
    return failed ? TCL_ERROR : TCL_OK;
}

void setWriteError(Tcl_Interp *interp, Tcl_Channel chan, int errorCode)
{
    if (!interp) return;
    // Tcl_PosixError reads errno, so it is restored first, with EIO standing in when no code was
    // recorded.
    Tcl_SetErrno(errorCode ? errorCode : EIO);
    const char *msg = Tcl_PosixError(interp);
    Tcl_Obj *res = Tcl_NewStringObj("error writing to channel \"", -1);
    Tcl_AppendToObj(res, Tcl_GetChannelName(chan), -1);
    Tcl_AppendToObj(res, "\": ", -1);
    Tcl_AppendToObj(res, msg, -1);
    Tcl_SetObjResult(interp, res);
}

} // namespace kelp_serialize
