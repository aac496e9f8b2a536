/*
 * parsers.h --
 *
 *	The two parsers that build documents without expat:
 *
 *	XML_SimpleParseDocument: a forgiving, non-validating XML reader.  Six
 *	named entities (amp lt gt apos quot nbsp), numeric references,
 *	namespace declarations resolved as the expat builder resolves them,
 *	the DTD skipped, reading stops when the document element is closed.
 *
 *	HTML_SimpleParseDocument: a tolerant HTML reader.  Names folded to
 *	lower case, the HTML 4.01 entities, empty elements, raw-text script
 *	and style, implicit end tags, recovery from mismatched end tags; no
 *	namespaces.
 *
 *	Both read xml[0 .. length) (standard UTF-8, no NUL needed at the end)
 *	and never write to it.  Both return the document, also when the text
 *	is malformed: then *errStr receives the message (a Tcl_Alloc block the
 *	caller frees with Tcl_Free) and *pos its byte offset, and the caller
 *	frees the partial document.  On success *errStr is left NULL.  NULL is
 *	returned only when memory runs out (*errStr "out of memory", *pos -1).
 *
 *	extResolver, when not NULL, is a Tcl_Alloc'd script that the document
 *	takes over (its extResolver field), also on failure.
 */

#ifndef KELP_PARSERS_PARSERS_H
#define KELP_PARSERS_PARSERS_H

#include "dom/dom.h"

#ifdef __cplusplus
extern "C" {
#endif

domDocument *XML_SimpleParseDocument(const char *xml, int length, int ignoreWhiteSpaces,
                                     const char *baseURI, char *extResolver, int *pos,
                                     char **errStr);

domDocument *HTML_SimpleParseDocument(const char *html, int length, int ignoreWhiteSpaces,
                                      int *pos, char **errStr);

#ifdef __cplusplus
}
#endif

#endif /* KELP_PARSERS_PARSERS_H */
