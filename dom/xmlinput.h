/*
 * xmlinput.h --
 *
 *	Getting XML into an expat parser, for every reader that uses one: the
 *	document builder (dom parse, appendXML, the kelp command), the event
 *	parser command, and loading documents by URI through a resolver
 *	script.  One home for:
 *	  - feeding a parser from a string, a channel or a file (raw bytes for
 *	    binary and identity channels, so that expat detects the encoding;
 *	    decoded characters converted from Tcl's form otherwise, with
 *	    characters split between two reads joined);
 *	  - the external entity resolver protocol: calling the script and
 *	    decoding its answer {string|channel|filename baseURL data};
 *	  - a channel answered by a resolver: read to its end, then closed;
 *	  - the nesting limit of external entities;
 *	  - a parser's base from a Tcl value;
 *	  - the message of a failed parse with its excerpt of the input.
 *	Messages that differ on purpose between the callers are parameters.
 *
 *	Strings given here are standard UTF-8 unless said otherwise; messages
 *	left in an interpreter are in Tcl's form.
 */

#ifndef KELP_DOM_XMLINPUT_H
#define KELP_DOM_XMLINPUT_H

#include <tcl.h>
#include <expat.h>

#include "dom/dom.h"

#ifdef __cplusplus
extern "C" {
#endif

/* External entities nest on the C stack, and expat cannot see a chain of
 * distinct entities (each answer declaring and referencing a new one) as
 * recursion; its cost per nested parser also grows with the depth.  A
 * reference nested deeper than this is refused without asking the
 * resolver, and fails like an entity that could not be loaded. */
#define DOM_ENTITY_NESTING_LIMIT 64

/* The excerpt of the input shown in parse error messages: bytes before
 * and after the error index (snapped to whole characters), and the mark
 * put after the character at the error. */
#define DOM_EXCERPT_BEFORE 20
#define DOM_EXCERPT_AFTER 39
/* The wider window of the readers that report a byte offset. */
#define DOM_POSITION_EXCERPT_BEFORE 80
#define DOM_POSITION_EXCERPT_AFTER 79
#define DOM_EXCERPT_MARK " <--Error-- "

/* Read sizes: raw bytes per read of a channel or file, characters per
 * read of a decoding channel. */
#define DOM_RAW_CHUNK 8192
#define DOM_CHARS_CHUNK 1024

/* ------------------------------------------------------------------ */
/* Feeding a parser                                                    */
/* ------------------------------------------------------------------ */

typedef enum domFeedResult {
    DOM_FEED_OK = 0,
    DOM_FEED_XML_ERROR = 1,   /* the parser stopped: its error code tells why */
    DOM_FEED_FAILED = 2       /* a read failed: message (and error code) in interp */
} domFeedResult;

typedef struct domFeedOptions {
    int rawChunk;             /* bytes per raw read (DOM_RAW_CHUNK) */
    int declareUtf8;          /* decoded input: tell the parser it is UTF-8
                               * first (before its first byte; 1) */
    const char *noBufferMessage;  /* XML_GetBuffer failed: NULL leaves it to the
                                   * parser's own error (DOM_FEED_XML_ERROR), else
                                   * this message (DOM_FEED_FAILED) */
} domFeedOptions;

/* Fills options with the defaults above. */
void domFeedOptionsInit(domFeedOptions *options);

/* 1 when the channel hands out raw bytes ("binary" or "identity"
 * encoding), 0 when it decodes characters, -1 when its encoding cannot be
 * read (message in interp). */
int domChannelIsRaw(Tcl_Interp *interp, Tcl_Channel chan);

/*
 * After a read of n bytes or characters from a channel being fed (n < 0:
 * the read failed): 1 at the channel's end, 0 when there is more, -1 for
 * a failed read.  Only the end of the channel ends the input, not a short
 * read.  A channel that still has no data in blocking mode (a driver
 * answering EAGAIN) fails with EAGAIN instead of being polled forever.
 */
int domChannelReadEnded(Tcl_Channel chan, int n);

/*
 * Feeds the channel's content to its end (final) to parser.  raw is 1 or
 * 0 as domChannelIsRaw answers, or -1 to ask it here.  The channel is held
 * while it is read, so that a script closing it meanwhile closes nothing
 * in use; it stays open.  A non-blocking channel is read in blocking mode
 * (the parse waits for the writer to finish) and gets its mode back
 * afterwards.  A failed read leaves "error reading from channel
 * \"<name>\": <system message>" with the POSIX error code in interp.
 */
domFeedResult domFeedChannel(Tcl_Interp *interp, XML_Parser parser, Tcl_Channel chan,
                             int raw, const domFeedOptions *options);

/* Feeds utf8/length (standard UTF-8) to parser in pieces, the last one
 * with isFinal, so that expat's buffer stays small.  The text is
 * characters: a NUL in it ends the parse as the character XML refuses
 * (DOM_FEED_XML_ERROR), see domRejectNul in encodings_in.h. */
domFeedResult domFeedBytes(XML_Parser parser, const char *utf8, int length, int isFinal);

/* Feeds a Tcl string (Tcl's form, converted) in one piece, telling the
 * parser it is UTF-8 first when declareUtf8.  (The event parser's texts
 * are often pieces of a document already; one call costs fewer
 * instructions than domFeedBytes, which saves memory on whole
 * documents.) */
domFeedResult domFeedTclString(XML_Parser parser, Tcl_Obj *text, int declareUtf8, int isFinal);

/*
 * Feeds the file fileName (read-only, raw bytes, through Tcl's
 * filesystem) to its end.  Messages: "error opening file \"<name>\"",
 * "error reading from file \"<name>\"", and noBufferMessage (or the
 * parser's own error) as for channels.
 */
domFeedResult domFeedFile(Tcl_Interp *interp, XML_Parser parser, const char *fileName,
                          const char *noBufferMessage);

/* Sets the parser's base from a Tcl value (converted to standard UTF-8);
 * returns 0 when expat could not store it. */
int  domSetParserBase(XML_Parser parser, Tcl_Obj *url);

/* ------------------------------------------------------------------ */
/* The resolver protocol                                               */
/* ------------------------------------------------------------------ */

/*
 * Calls the resolver script (a Tcl list) with base, systemId and publicId
 * appended (an empty word for each NULL), at global level.  Returns the
 * script's code; its answer or error is the interpreter result.
 */
int domCallResolver(Tcl_Interp *interp, const char *script, const char *base,
                    const char *systemId, const char *publicId);

typedef enum domAnswerType {
    DOM_ANSWER_STRING = 0,
    DOM_ANSWER_CHANNEL = 1,
    DOM_ANSWER_FILENAME = 2
} domAnswerType;

/* A resolver's answer {type baseURL data}; the objects are held until
 * domReleaseAnswer (scripts run while it is used may change the result). */
typedef struct domResolverAnswer {
    domAnswerType type;
    Tcl_Obj *baseURL;
    Tcl_Obj *data;
} domResolverAnswer;

/* Decodes answer: returns 1 and fills out (release it later) when it is a
 * list of three elements whose type is "string", "channel" or
 * "filename"; 0 otherwise (nothing to release).  The caller reports the
 * bad answer in its own words. */
int  domDecodeAnswer(Tcl_Obj *answer, domResolverAnswer *out);
void domReleaseAnswer(domResolverAnswer *answer);

/* The messages for a bad answer: the document builder's and the event
 * parser's (its "Synatx" is kept as users know it). */
#define DOM_BAD_ANSWER_MSG \
    "The -externalentitycommand script has to return a Tcl list with 3 elements.\n" \
    "Syntax: {string|channel|filename, <baseurl>, <data>}\n"
#define DOM_BAD_ANSWER_EVENT_MSG \
    "The -externalentitycommand script has to return a Tcl list with 3 elements.\n" \
    "Synatx: {string|channel|filename <baseurl> <data>}\n"

/* The refusal of a "filename" answer in a safe interpreter. */
#define DOM_SAFE_FILENAME_MSG "filename answers not allowed in a safe interpreter"

/* Whether answer must not be followed for interp: a "filename" answer of
 * a safe interpreter's resolver (the interpreter cannot open the file
 * itself, so kelp does not open it on its behalf).  The caller reports
 * DOM_SAFE_FILENAME_MSG in its own way. */
int  domAnswerRefused(Tcl_Interp *interp, const domResolverAnswer *answer);

/*
 * Reads a channel that a resolver answered with into parser, to its end,
 * then closes it: the interpreter's registration under name is dropped
 * (the channel is closed unless other references hold it).  A script that
 * closed it meanwhile is no fault.  The interpreter result after the feed
 * is kept.  raw and options as for domFeedChannel.
 */
domFeedResult domFeedAnswerChannel(Tcl_Interp *interp, XML_Parser parser, Tcl_Channel chan,
                                   const char *name, int raw, const domFeedOptions *options);

/* Closes an answered channel that will not be read (same rules). */
void domCloseAnswerChannel(Tcl_Interp *interp, Tcl_Channel chan, const char *name);

/* ------------------------------------------------------------------ */
/* Messages                                                            */
/* ------------------------------------------------------------------ */

/*
 * Appends to msg (Tcl's form) the message for the failed parser:
 * "error \"<expat text>\"", then " in entity \"<entity>\"" when entity is
 * not NULL, then "\" at line <l> character <c>"; and, when xml is not
 * NULL and the parser knows the error's byte index, a newline and the
 * quoted excerpt of xml/length around it (DOM_EXCERPT_BEFORE/AFTER).
 */
void domParseErrorMessage(Tcl_DString *msg, XML_Parser parser, const char *entity,
                          const char *xml, int length);

/* Appends "\n\"" + the excerpt of text/length around index with
 * DOM_EXCERPT_MARK (index clamped to the text) + "\"" to msg. */
void domAppendQuotedExcerpt(Tcl_DString *msg, const char *text, int length, Tcl_WideInt index,
                            int before, int after);

/* Appends domParseErrorMessage (without entity) to the interpreter
 * result ("out of memory" when even that fails) and sets the error code
 * as domSetParseErrorCode does. */
void domAppendParseError(Tcl_Interp *interp, XML_Parser parser, const char *xml, int length);

/* Sets the interpreter's error code to {KELP PARSE <line> <column>}, the
 * position the parser's message gives, so that scripts need not read the
 * message.  Call it once the message is in place: resetting the result
 * resets the code. */
void domSetParseErrorCode(Tcl_Interp *interp, XML_Parser parser);

/* The same code for a position counted outside the parser (the UTF-32
 * decoder's). */
void domSetLineColumnErrorCode(Tcl_Interp *interp, unsigned long long line,
                               unsigned long long column);

/* The same for the readers that report a byte offset:
 * {KELP PARSE <offset>}. */
void domSetOffsetErrorCode(Tcl_Interp *interp, Tcl_WideInt offset);

/* ------------------------------------------------------------------ */
/* Loading a document by URI                                           */
/* ------------------------------------------------------------------ */

/*
 * Loads the document uri (relative to base; either may be NULL) through
 * the resolver script: the script is called as for an external entity
 * (base, uri, an empty public id), its answer is parsed with options (NULL:
 * the defaults of domReadOptionsInit; channel and baseURI are set here,
 * extResolver from the script), and a channel answer is read to its end
 * and closed.  The document's base URI is the answer's baseURL.  A
 * "filename" answer opens that file (refused in a safe interpreter).
 * Returns the document (the caller's), or NULL with *errMsg set to a
 * Tcl_Alloc'd message in Tcl's form (the script's error, the bad-answer
 * message, or the parse error with excerpt).  The interpreter result is
 * reset.
 */
domDocument *domLoadDocument(Tcl_Interp *interp, const char *resolverScript,
                             const char *uri, const char *base,
                             const domReadOptions *options, char **errMsg);

#ifdef __cplusplus
}

/* A Tcl_DString freed on every way out of a scope. */
struct domDString {
    Tcl_DString ds;
    domDString() { Tcl_DStringInit(&ds); }
    ~domDString() { Tcl_DStringFree(&ds); }
    domDString(const domDString &) = delete;
    domDString &operator=(const domDString &) = delete;
};
#endif

#endif /* KELP_DOM_XMLINPUT_H */
