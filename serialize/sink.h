/*
 * sink.h --
 *
 *	The output end shared by the writers of this folder: a small buffer
 *	of standard UTF-8 that is handed on, a chunk at a time, either to a
 *	Tcl string object or to a Tcl channel.  Internal to serialize/.
 *
 *	Chunks are cut at character boundaries only.  Before a chunk reaches
 *	Tcl it is converted to Tcl's own form of UTF-8 (U+0000 as C0 80,
 *	characters above U+FFFF as surrogate pairs), except for channels whose
 *	encoding is utf-8, binary or identity: those get the standard bytes
 *	with Tcl_Write, which is both faster and exact.  A failed channel
 *	write is remembered and ends all further output.  A string object
 *	is grown with Tcl_AttemptSetObjLength and written in place, so that
 *	running out of memory (or past the 2 GB a Tcl value can hold) is an
 *	error, not a panic.
 */

#ifndef KELP_SERIALIZE_SINK_H
#define KELP_SERIALIZE_SINK_H

#include "dom/dom.h"

#include <cstddef>
#include <cstring>
#include <string_view>

namespace kelp_serialize {

struct OutSink {
    static constexpr size_t chunkSize = 16384;

    Tcl_Obj     *obj = nullptr;   /* target when chan is NULL (unshared) */
    Tcl_Channel  chan = nullptr;
    bool         rawBytes = false; /* chan takes standard UTF-8 as is */
    bool         failed = false;
    bool         noMemory = false; /* obj could not grow (or passed 2 GB) */
    int          errorCode = 0;    /* errno of the failed write */
    size_t       used = 0;         /* bytes of obj in use ... */
    size_t       capacity = 0;     /* ... and its length while writing */
    char        *buf;              /* bufSize bytes, pos of them in use */
    size_t       pos = 0;
    static constexpr size_t bufSize = 2 * chunkSize;

    OutSink(Tcl_Obj *out, Tcl_Channel channel);
    OutSink(const OutSink &) = delete;
    OutSink &operator=(const OutSink &) = delete;

    void put(const char *s, size_t n) {
        if (n <= bufSize - pos) {
            std::memcpy(buf + pos, s, n);
            pos += n;
            if (pos >= chunkSize) flush(false);
        } else {
            putLarge(s, n);
        }
    }
    void put(std::string_view s) { put(s.data(), s.size()); }
    void put(const char *s) { put(s, std::strlen(s)); }
    void put(char c) {
        buf[pos++] = c;  /* pos < chunkSize < bufSize after every put */
        if (pos >= chunkSize) flush(false);
    }
    void spaces(int n) {
        static const char blanks[] = "                                "; /* 32 */
        while (n > 0) {
            int k = n < 32 ? n : 32;
            put(blanks, (size_t)k);
            n -= k;
        }
    }

    /* Hands the buffer on; with all false a partial trailing character
     * stays behind.  Returns false once a write has failed. */
    bool flush(bool all);

    /* Flushes everything (and the channel) and gives obj its final
     * length.  TCL_OK or TCL_ERROR (a write error, or noMemory). */
    int finish();

    ~OutSink();

private:
    /* put() for more bytes than the buffer has room for. */
    void putLarge(const char *s, size_t n);
    /* Appends Tcl-form bytes to obj, growing it geometrically. */
    bool appendToObj(const char *s, size_t n);
};

/* Sets "error writing to channel "<name>": <system message>" as the
 * result of interp, with the error code set by Tcl_PosixError. */
void setWriteError(Tcl_Interp *interp, Tcl_Channel chan, int errorCode);

/* A new string object holding standard UTF-8 text in Tcl's form. */
Tcl_Obj *newTclString(const char *s, size_t n);

/* Byte length of the UTF-8 sequence a lead byte starts (1 for ASCII and
 * for bytes that start no valid sequence). */
inline int utf8SeqLength(unsigned char c) {
    if (c < 0xC0) return 1;
    if (c < 0xE0) return 2;
    if (c < 0xF0) return 3;
    if (c < 0xF8) return 4;
    return 1;
}

/*
 * Decodes the character at s (at most n bytes available).  Sets *cp and
 * returns its byte length; a byte that starts no complete, valid sequence
 * is returned alone with *cp = -1.
 */
int utf8Decode(const unsigned char *s, size_t n, int *cp);

} // namespace kelp_serialize

#endif /* KELP_SERIALIZE_SINK_H */
