/*
 * sink.cpp --
 *
 *	Buffered output to a Tcl string object or channel, with the
 *	conversion from standard UTF-8 to Tcl's form.
 */

#include "serialize/sink.h"
#include "dom/utf8.h"
#include "serialize/scan.h"

#include <cerrno>

namespace kelp_serialize {

int utf8Decode(const unsigned char *s, size_t n, int *cp)
{
    unsigned char c = s[0];
    if (c < 0x80) { *cp = c; return 1; }
    int len = utf8SeqLength(c);
    if (len == 1 || (size_t)len > n) { *cp = -1; return 1; }
    int v = c & (0xFF >> (len + 1));
    for (int i = 1; i < len; i++) {
        if ((s[i] & 0xC0) != 0x80) { *cp = -1; return 1; }
        v = (v << 6) | (s[i] & 0x3F);
    }
    static const int minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (v < minimum[len] || v > 0x10FFFF) { *cp = -1; return 1; }
    *cp = v;
    return len;
}

void appendTclForm(Tcl_Obj *obj, const char *s, size_t n)
{
    if (!mayNeedTclForm(reinterpret_cast<const unsigned char *>(s), n) ||
        !domUtf8NeedsConversion(s, (int)n)) {
        Tcl_AppendToObj(obj, s, (int)n);
        return;
    }
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    int len;
    const char *converted = domUtf8ToTcl(s, (int)n, &ds, &len);
    Tcl_AppendToObj(obj, converted, len);
    Tcl_DStringFree(&ds);
}

Tcl_Obj *newTclString(const char *s, size_t n)
{
    return domNewStringObj(s, (int)n);
}

OutSink::OutSink(Tcl_Obj *out, Tcl_Channel channel) : obj(out), chan(channel)
{
    buf.reserve(chunkSize + 256);
    if (chan) {
        Tcl_DString ds;
        Tcl_DStringInit(&ds);
        if (Tcl_GetChannelOption(NULL, chan, "-encoding", &ds) == TCL_OK) {
            std::string_view enc(Tcl_DStringValue(&ds), (size_t)Tcl_DStringLength(&ds));
            rawBytes = enc == "utf-8" || enc == "binary" || enc == "identity";
        }
        Tcl_DStringFree(&ds);
    }
}

bool OutSink::flush(bool all)
{
    if (failed) {
        buf.clear();
        return false;
    }
    size_t cut = buf.size();
    if (!all && cut > 0) {
        /* Keep an incomplete trailing character for the next chunk. */
        size_t lead = cut - 1;
        while (lead > 0 && cut - lead < 4 &&
               ((unsigned char)buf[lead] & 0xC0) == 0x80) {
            lead--;
        }
        if (lead + (size_t)utf8SeqLength((unsigned char)buf[lead]) > cut) cut = lead;
    }
    if (cut == 0) return true;
    if (!chan) {
        appendTclForm(obj, buf.data(), cut);
    } else {
        int written;
        if (rawBytes) {
            written = Tcl_Write(chan, buf.data(), (int)cut);
        } else {
            Tcl_DString ds;
            Tcl_DStringInit(&ds);
            int len;
            const char *converted = domUtf8ToTcl(buf.data(), (int)cut, &ds, &len);
            written = Tcl_WriteChars(chan, converted, len);
            Tcl_DStringFree(&ds);
        }
        if (written < 0) {
            failed = true;
            errorCode = Tcl_GetErrno();
            buf.clear();
            return false;
        }
    }
    buf.erase(0, cut);
    return true;
}

int OutSink::finish()
{
    flush(true);
    if (chan && !failed && Tcl_Flush(chan) != TCL_OK) {
        failed = true;
        errorCode = Tcl_GetErrno();
    }
    return failed ? TCL_ERROR : TCL_OK;
}

void setWriteError(Tcl_Interp *interp, Tcl_Channel chan, int errorCode)
{
    if (!interp) return;
    Tcl_SetErrno(errorCode ? errorCode : EIO);
    const char *msg = Tcl_PosixError(interp);
    Tcl_Obj *res = Tcl_NewStringObj("error writing to channel \"", -1);
    Tcl_AppendToObj(res, Tcl_GetChannelName(chan), -1);
    Tcl_AppendToObj(res, "\": ", -1);
    Tcl_AppendToObj(res, msg, -1);
    Tcl_SetObjResult(interp, res);
}

} // namespace kelp_serialize
