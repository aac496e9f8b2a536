/*
 * utf8.h --
 *
 *	Conversion between the UTF-8 form Tcl keeps strings in and the
 *	standard UTF-8 the document tree holds.
 *
 *	Tcl 8.6 writes U+0000 as the two bytes C0 80 and characters above
 *	U+FFFF as a surrogate pair, each half as a three-byte sequence
 *	(ED A0..AF xx, ED B0..BF xx).  Handing Tcl four-byte sequences is not
 *	safe: several string commands of 8.6 misread them.  So every string
 *	that leaves kelp for Tcl goes through domUtf8ToTcl, and every string
 *	that comes from Tcl and ends up in a tree, in expat or in a comparison
 *	with tree data goes through domTclToUtf8.  Both have a fast path that
 *	hands back the input untouched when no byte needs converting.
 *
 *	Bytes that are neither of the forms above (invalid UTF-8, lone
 *	surrogates) are passed through unchanged in both directions; expat and
 *	the character checks reject them where it matters.
 */

#ifndef KELP_DOM_UTF8_H
#define KELP_DOM_UTF8_H

#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when bytes/length (Tcl's form) holds a C0 80 pair or a surrogate
 * pair, i.e. when domTclToUtf8 would change it. */
int domTclNeedsConversion(const char *bytes, int length);

/* 1 when bytes/length (standard UTF-8) holds a NUL byte or a four-byte
 * sequence, i.e. when domUtf8ToTcl would change it. */
int domUtf8NeedsConversion(const char *bytes, int length);

/*
 * Converts Tcl's form to standard UTF-8.  Returns bytes itself when
 * nothing needs converting (out is left untouched); otherwise appends the
 * converted text to out (an initialised Tcl_DString) and returns its
 * value.  *outLength, when not NULL, receives the length of the result.
 * A length of -1 means strlen(bytes).
 */
const char *domTclToUtf8(const char *bytes, int length, Tcl_DString *out,
                         int *outLength);

/* The same in the other direction: standard UTF-8 to Tcl's form. */
const char *domUtf8ToTcl(const char *bytes, int length, Tcl_DString *out,
                         int *outLength);

/* The length of bytes/length (Tcl's form) without a trailing first half
 * of a surrogate pair.  Text read from a channel in pieces can end between
 * the two halves of a character above U+FFFF; hold the rest back and put
 * it in front of the next piece before converting. */
int domTclCompleteLength(const char *bytes, int length);

/* A new Tcl string object (reference count 0) holding bytes/length of
 * standard UTF-8 in Tcl's form; a length of -1 means strlen(bytes). */
Tcl_Obj *domNewStringObj(const char *bytes, int length);

/* Appends bytes/length of standard UTF-8 to the interpreter result. */
void domAppendResultUtf8(Tcl_Interp *interp, const char *bytes, int length);

/*
 * The standard UTF-8 form of obj's string.  Returns the object's own
 * bytes when nothing needs converting, otherwise the value of buf (an
 * initialised Tcl_DString that the caller frees).  The result stays
 * valid while obj and buf are unchanged.
 */
const char *domGetStringFromObj(Tcl_Obj *obj, int *lengthPtr, Tcl_DString *buf);

/* Character boundaries in standard UTF-8: the start of the character
 * that holds byte index pos (moving back over at most 3 continuation
 * bytes), and the end (exclusive) of that character, never beyond
 * length.  pos is clamped to 0..length. */
int domUtf8CharStart(const char *bytes, int length, int pos);
int domUtf8CharEnd(const char *bytes, int length, int pos);

/*
 * Appends to out, in Tcl's form, an excerpt of text (standard UTF-8)
 * around the byte index errorIndex: the whole characters from the byte
 * `before` bytes before it to the byte `after` bytes after it (clamped to
 * the text), with marker inserted after the character at errorIndex.
 * Used for the context shown in parse error messages.
 */
void domAppendErrorExcerpt(Tcl_DString *out, const char *text, int length,
                           int errorIndex, int before, int after,
                           const char *marker);

#ifdef __cplusplus
}

#include <cstdint>
#include <string>

/* Appends the standard UTF-8 form of code point cp (at most U+10FFFF;
 * the caller checks that it is a character). */
inline void domAppendUtf8(std::string &out, uint32_t cp)
{
    if (cp < 0x80) {
        out += (char)cp;
    } else if (cp < 0x800) {
        out += (char)(0xC0 | (cp >> 6));
        out += (char)(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += (char)(0xE0 | (cp >> 12));
        out += (char)(0x80 | ((cp >> 6) & 0x3F));
        out += (char)(0x80 | (cp & 0x3F));
    } else {
        out += (char)(0xF0 | (cp >> 18));
        out += (char)(0x80 | ((cp >> 12) & 0x3F));
        out += (char)(0x80 | ((cp >> 6) & 0x3F));
        out += (char)(0x80 | (cp & 0x3F));
    }
}

/* Text read from a channel in pieces, in Tcl's form.  Tcl hands out a
 * character above U+FFFF as two halves, and a read may end between them:
 * take() returns this piece with what the previous one held back in front,
 * and holds back an unfinished pair for the next piece (unless last). */
struct domTclPieces {
    std::string held, joined;

    const char *take(const char *bytes, int *length, bool last)
    {
        if (!held.empty()) {
            joined.assign(held);
            joined.append(bytes, (size_t)*length);
            held.clear();
            bytes = joined.data();
            *length = (int)joined.size();
        }
        int complete = last ? *length : domTclCompleteLength(bytes, *length);
        held.assign(bytes + complete, (size_t)(*length - complete));
        *length = complete;
        return bytes;
    }
};
#endif

#endif /* KELP_DOM_UTF8_H */
