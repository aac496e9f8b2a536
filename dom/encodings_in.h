/*
 * encodings_in.h --
 *
 *	Input that expat cannot read by itself, and input that is not what it
 *	claims to be:
 *	  - documents declared in an encoding expat does not know (ISO-8859-5,
 *	    windows-1251, KOI8-R, Shift_JIS, EUC-JP, GB2312, Big5, ...) are
 *	    read through Tcl's own encoding tables, for every table expat can
 *	    carry: single-byte tables, and multi-byte tables whose lead byte
 *	    tells the length of a character, provided the ASCII characters
 *	    are single bytes that stand for themselves (stateful encodings such
 *	    as ISO-2022-JP, and EBCDIC, stay "unknown encoding");
 *	  - UTF-32 (big or little endian, found by its byte order mark or by
 *	    the bytes of a leading "<") is turned into UTF-8 before expat sees
 *	    it;
 *	  - text handed over as characters (Tcl strings, channels that decode)
 *	    is UTF-8 by construction, so a U+0000 in it is a character XML
 *	    does not allow, never a hint that the bytes are UTF-16.
 */

#ifndef KELP_DOM_ENCODINGS_IN_H
#define KELP_DOM_ENCODINGS_IN_H

#include <stddef.h>
#include <tcl.h>
#include <expat.h>

#include "dom/xmlinput.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------ */
/* Encodings through Tcl's tables                                     */
/* ------------------------------------------------------------------ */

/*
 * Lets parser read the encodings of Tcl's tables that expat can carry
 * (see above).  Install it on every new or reset parser before the first
 * byte; parsers for external entities inherit it.  The Tcl encoding a
 * parse uses is held until expat releases it (parser freed or reset).
 */
void domInstallEncodingHandler(XML_Parser parser);

/*
 * Writes to buf (of bufSize bytes) the name to ask Tcl for the declared
 * encoding name, and returns buf: Tcl's name for an IANA name or a
 * common alias (compared without regard to case), else the declared name
 * in lower case.  Returns NULL for names that cannot be an encoding name
 * (characters other than letters, digits, '.', '_' and '-'; too long) and
 * for Tcl encodings that never describe the bytes of a document
 * (identity, binary, unicode, utf-8).  Whether Tcl has the encoding, and
 * whether expat can carry its table, is decided when it is loaded.
 */
const char *domTclEncodingName(const char *declared, char *buf, size_t bufSize);

/* ------------------------------------------------------------------ */
/* Text handed over as characters                                     */
/* ------------------------------------------------------------------ */

/* The byte offset of the first NUL byte in utf8/length, or -1. */
int  domFindNul(const char *utf8, int length);

/* Feeds utf8/length to parser in one call, refusing a NUL in it as
 * domRejectNul does. */
domFeedResult domFeedCharacters(XML_Parser parser, const char *utf8, int length, int isFinal);

/*
 * Ends the parse of text whose next character is U+0000 (everything
 * before it has been fed): expat reports it as the character it does not
 * allow, with the line, column and byte index of the NUL.  Returns
 * DOM_FEED_XML_ERROR.
 */
domFeedResult domRejectNul(XML_Parser parser);

/* ------------------------------------------------------------------ */
/* Raw bytes                                                          */
/* ------------------------------------------------------------------ */

typedef enum domRawHead {
    DOM_RAW_HEAD_MORE = 0,         /* the first bytes were fed: feed the rest */
    DOM_RAW_HEAD_DONE = 1,         /* the input is done; *result tells how */
    DOM_RAW_HEAD_READ_FAILED = 2   /* a read failed: report it in your words */
} domRawHead;

/*
 * Starts feeding raw bytes from chan: reads its first bytes and, when
 * they begin UTF-32 and the parser has not started a document, reads
 * the whole channel here, turning it into UTF-8 (DONE).  Otherwise the
 * first bytes are fed as they are (MORE, or DONE at the end of the input
 * or when the parser stopped).  A code unit that is no character ends the
 * parse with "error \"invalid UTF-32 code unit 0x0000D800\" at line L
 * character C" in interp, and a unit cut short by the end of the input
 * with "error \"incomplete UTF-32 code unit\" at ..." (DONE, *result
 * DOM_FEED_FAILED).  Whatever came before is fed first, so that an
 * earlier well-formedness error is the one reported.
 */
domRawHead domFeedRawHead(Tcl_Interp *interp, XML_Parser parser, Tcl_Channel chan,
                          domFeedResult *result);

#ifdef __cplusplus
}
#endif

#endif /* KELP_DOM_ENCODINGS_IN_H */
