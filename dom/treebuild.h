/*
 * treebuild.h --
 *
 *	The tree builder: turns a stream of markup events into document
 *	records, in document order, whatever reads the markup.  The expat
 *	builder (builder.h), the simple XML reader and the HTML reader all
 *	drive it; so do the test fixtures that build parsed-like trees.
 *
 *	What the builder does for every driver: record creation and node
 *	numbering, the collection of character data and the text merging
 *	rule, the whitespace rule, namespace declarations and the prefix
 *	stack (with "xml" bound to the XML namespace), ID registration,
 *	positions and base URIs, the unparsed-entity table, doctype
 *	identifiers, and the final documentElement.  What it leaves to the
 *	driver: reading and checking the markup, entity references, DTDs,
 *	encodings, progress callbacks and every Tcl interaction.
 *
 *	Driving it:
 *	    domTreeBuilder b;
 *	    if (domTreeBuilderInit(&b) != DOM_TREE_OK) ... out of memory
 *	    b.ignoreWhiteSpaces = ...; b.processNamespaces = ...; (policies)
 *	    domDocument *doc = domCreateDoc(baseURI, b.storeLineColumn);
 *	    domTreeBegin(&b, doc, baseURI);
 *	    ... domTreeStartElement / domTreeText / domTreeEndElement ...
 *	    if (domTreeFinish(&b) != DOM_TREE_OK) { report b.errorMessage;
 *	                                            domFreeDocument(doc...); }
 *	    domTreeBuilderRelease(&b);
 *	One builder can build several documents one after the other
 *	(domTreeBegin again); the policies may change between documents.
 *
 *	Ownership: the document belongs to the caller from first to last; the
 *	builder only adds to it (and never frees it).  After a failure the
 *	document is consistent but incomplete: the caller frees it.  Every
 *	string passed in is copied; none is kept or written to.
 *
 *	Strings are standard UTF-8.  Element and attribute names and
 *	attribute values are NUL-terminated; character data, comments and
 *	processing-instruction data come with a byte length (and may hold
 *	no NUL).  The builder checks no names or characters: the driver
 *	passes only what its own rules accept.
 *
 *	Errors: every event function returns DOM_TREE_OK or an error code,
 *	and then errorMessage holds its text ("out of memory", or the message
 *	of a full namespace table).  The first error sticks: later events do
 *	nothing and return it again.  No exception leaves these functions and
 *	none of them needs a Tcl interpreter.
 */

#ifndef KELP_DOM_TREEBUILD_H
#define KELP_DOM_TREEBUILD_H

#include <string.h>

#include "dom/dom.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    DOM_TREE_OK = 0,
    DOM_TREE_NO_MEMORY = 1,      /* errorMessage "out of memory" */
    DOM_TREE_NS_TABLE_FULL = 2   /* errorMessage DOM_NS_TABLE_FULL_MSG */
};

/* How the text of a CDATA section (domTreeCDATA) enters the tree. */
enum {
    DOM_TREE_CDATA_MERGE = 0,     /* character data like any other text */
    DOM_TREE_CDATA_SEPARATE = 1,  /* a text node of its own (domTreeTextNode) */
    DOM_TREE_CDATA_NODES = 2      /* a CDATA-section node of its own */
};

/* An in-scope namespace declaration, pushed at the depth it was made. */
typedef struct domActiveNS {
    int    depth;
    domNS *ns;
} domActiveNS;

/* A base URI in force from the element at depth on (own heap copy). */
typedef struct domActiveBaseURI {
    int   depth;
    char *baseURI;   /* NULL when there is no base */
} domActiveBaseURI;

/* Stores the current position (line and column, or whatever the driver
 * counts, such as a byte offset in line) for a node being made. */
typedef void (*domTreePositionProc)(void *clientData, int *line, int *column);

typedef struct domTreeBuilder {
    /* Policies: set after domTreeBuilderInit (which sets the defaults
     * noted), read by domTreeBegin and the events. */
    int  ignoreWhiteSpaces;  /* 1: drop text made only of space, TAB, CR, LF (default 1) */
    int  processNamespaces;  /* 1: "xmlns" and "xmlns:p" attributes declare
                              * namespaces and prefixes are resolved (default 1);
                              * 0: every attribute is plain, nothing has a namespace */
    int  mergeText;          /* 1: text collected after a text node (nothing
                              * between) joins that node (default 1); 0: every run
                              * of text is a node of its own */
    int  cdataPolicy;        /* DOM_TREE_CDATA_* (default MERGE) */
    int  storeLineColumn;    /* 1: nodes get positions from positionProc; the
                              * document must have been created with it (default 0) */
    domTreePositionProc positionProc;  /* needed with storeLineColumn */
    void *positionData;

    /* State, for reading by drivers (the HTML reader inspects the open
     * element); changed only by the functions below. */
    domDocument      *document;     /* the document being built, NULL between */
    domNode          *currentNode;  /* the open element, NULL outside the document element */
    int               depth;        /* open elements: 0 outside the document element */
    Tcl_DString      *cdata;        /* character data collected since the last node */
    domActiveNS      *activeNS;
    int               activeNSsize;
    int               activeNSpos;  /* -1 = empty */
    domActiveBaseURI *baseURIstack;
    int               baseURIstackSize;
    int               baseURIstackPos;  /* index of the top entry */
    int               error;            /* DOM_TREE_*, sticky */
    const char       *errorMessage;     /* static text of error, or NULL */
    void             *priv;             /* private to the builder */
} domTreeBuilder;

/* Sets the default policies and allocates the text buffer and stacks.
 * Returns DOM_TREE_OK or DOM_TREE_NO_MEMORY (then nothing is left to
 * release). */
int  domTreeBuilderInit(domTreeBuilder *b);

/* Frees what the builder holds (never the document). */
void domTreeBuilderRelease(domTreeBuilder *b);

/* Starts building doc (an empty document from domCreateDoc): clears the
 * state and the error; baseURI (or NULL) is the base in force at the
 * start.  Returns DOM_TREE_OK or DOM_TREE_NO_MEMORY. */
int  domTreeBegin(domTreeBuilder *b, domDocument *doc, const char *baseURI);

/* The base URI of the markup that follows (NULL: none), for example
 * inside an external entity.  Nodes made while it differs from the base
 * in force record it (NODE_FLAG_BASE_URI); an element that records it
 * puts it in force for its content. */
int  domTreeSetBase(domTreeBuilder *b, const char *baseURI);

/* An element start tag.  atts holds name, value, name, value, ...,
 * NULL (the layout expat uses); idAttr is the index in atts of the name
 * of the attribute declared as ID, or -1.  The first element that
 * gives an ID value keeps it.  Outside the document element the new
 * element becomes a top-level node. */
int  domTreeStartElement(domTreeBuilder *b, const char *name, const char **atts,
                         int idAttr);

/* The end tag of the open element (the driver has matched it). */
int  domTreeEndElement(domTreeBuilder *b);

/* Character data: collected until the next node is made or closed (or
 * domTreeFlushText), then one text node under the open element (dropped
 * outside the document element), subject to the whitespace rule and the
 * merging policy. */
int  domTreeText(domTreeBuilder *b, const char *s, int len);

/* domTreeText for the hot path of a driver (the same, inline). */
static inline int domTreeTextInline(domTreeBuilder *b, const char *s, int len)
{
    Tcl_DString *cdata = b->cdata;
    if (b->error || len <= 0) return b->error;
    /* Most runs fit the space the string already has: copy them directly
     * (the DString fields are public); let Tcl grow it otherwise. */
    if (len == 1 && cdata->length + 1 < cdata->spaceAvl) {
        cdata->string[cdata->length++] = *s;   /* a line break, mostly */
        cdata->string[cdata->length] = '\0';
    } else if (len < cdata->spaceAvl - cdata->length) {
        memcpy(cdata->string + cdata->length, s, (size_t)len);
        cdata->length += len;
        cdata->string[cdata->length] = '\0';
    } else {
        Tcl_DStringAppend(cdata, s, len);
    }
    return DOM_TREE_OK;
}

/* The text of one CDATA section, entered by cdataPolicy. */
int  domTreeCDATA(domTreeBuilder *b, const char *s, int len);

/* Flushes collected text, then makes a text node of s under the open
 * element now, even when it is empty or blank (dropped outside the
 * document element). */
int  domTreeTextNode(domTreeBuilder *b, const char *s, int len);

/* Turns the collected character data into a node now. */
int  domTreeFlushText(domTreeBuilder *b);

/* A comment / processing instruction: under the open element, or a
 * top-level node outside it. */
int  domTreeComment(domTreeBuilder *b, const char *s, int len);
int  domTreeProcessingInstruction(domTreeBuilder *b, const char *target,
                                  const char *data, int dataLength);

/* The identifiers of the document type declaration (either may be
 * NULL; with both NULL nothing is recorded). */
int  domTreeDoctype(domTreeBuilder *b, const char *systemId, const char *publicId);

/* An unparsed entity declaration: the first one of a name is kept. */
int  domTreeUnparsedEntity(domTreeBuilder *b, const char *name, const char *systemId);

/* Ends the document: flushes text, sets documentElement (first element
 * at the top, else the first top-level node) and forgets the document.
 * Returns the sticky error, if any; the document stays the caller's
 * either way. */
int  domTreeFinish(domTreeBuilder *b);

/* Forgets the document without finishing it (the caller frees it) and
 * empties the state. */
void domTreeAbandon(domTreeBuilder *b);

#ifdef __cplusplus
}
#endif

#endif /* KELP_DOM_TREEBUILD_H */
