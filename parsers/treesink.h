/*
 * treesink.h --
 *
 *	What the two text parsers need from the tree builder: a document is
 *	filled in document order through these calls, which apply the tree
 *	rules every parser shares (namespace declarations and prefixes,
 *	whitespace-only text, interning, numbering).  Internal to parsers/.
 *
 *	Every call may throw std::bad_alloc; the parser catches it at its
 *	entry point.
 */

#ifndef KELP_PARSERS_TREESINK_H
#define KELP_PARSERS_TREESINK_H

#include "dom/dom.h"

namespace kelp_parsers {

/* One attribute of a start tag: NUL-terminated name and value (the value
 * may hold NUL bytes of its own: valueLength counts them). */
struct SinkAttr {
    const char *name;
    const char *value;
    int         valueLength;
};

struct TreeSink;

/* Builds into doc.  With namespaces, "xmlns" and "xmlns:..." attributes
 * declare namespaces and prefixes are resolved; without, every attribute
 * is plain and no node has a namespace. */
TreeSink *sinkOpen(domDocument *doc, int ignoreWhiteSpaces, bool namespaces);
void      sinkClose(TreeSink *sink);

/* A new element, last child of the current element (or top-level), which
 * becomes the current element. */
domNode *sinkStartElement(TreeSink *sink, const char *name, const SinkAttr *attrs, int count);
/* Closes the current element: its parent (NULL at top level) becomes
 * current. */
void     sinkEndElement(TreeSink *sink);
/* The element new nodes go to, NULL at top level. */
domNode *sinkCurrent(TreeSink *sink);

enum {
    SINK_TEXT_KEEP_BLANK = 1,  /* keep whitespace-only text all the same */
    SINK_TEXT_MERGE = 2        /* join a text node that ends the child list */
};
/* A text node of the current element (dropped at top level, and when it
 * is whitespace-only while whitespace is ignored, unless flags say). */
/* Returns the text node made or joined, NULL when the text was dropped. */
domNode *sinkText(TreeSink *sink, const char *s, int len, int flags);
void sinkComment(TreeSink *sink, const char *s, int len);
void sinkProcessingInstruction(TreeSink *sink, const char *target, int targetLength,
                               const char *data, int dataLength);

/* The message of a failure that stopped the building (the namespace table
 * full), or NULL. */
const char *sinkFailure(TreeSink *sink);

} // namespace kelp_parsers

#endif /* KELP_PARSERS_TREESINK_H */
