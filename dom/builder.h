/*
 * builder.h --
 *
 *	The expat-driven document builder: its state record and its event
 *	handlers.  domReadDocument (dom.h) drives them from a string or a
 *	channel; the `kelp` command installs the same handlers in a C handler
 *	set of an `expat` parser object.  The state record is the expat user
 *	data of every handler.
 *
 *	How failures surface (for the callers of domReadDocument):
 *	  - NULL result, interpreter result empty: expat found the input
 *	    malformed (or an external entity could not be loaded without a
 *	    message of its own); build the message from the parser:
 *	    domAppendParseError below does it in the usual form.
 *	  - NULL result, interpreter result set: the message to report as it
 *	    is.  This covers "out of memory", the channel read error
 *	    "error reading from channel \"<name>\": <system message>" (error
 *	    code set), a failing ::dom::domParseFeedback script (its error;
 *	    "parse cancelled" for a break), the resolver messages and the
 *	    error of a failing resolver script, and a full namespace table.
 *	The partial document is always freed (no release callback is called:
 *	no Tcl names exist for it yet).
 *
 *	Strings: the text given to domReadDocument and everything the tree
 *	holds is standard UTF-8 (see utf8.h); resolver scripts and their
 *	answers are Tcl values and are converted here.
 *
 *	External entities are fetched only through a resolver script; with
 *	none, expat skips them silently.  The resolver receives the raw
 *	identifiers of the document (DOCTYPE, entity declarations): a resolver
 *	must resolve them against the base it is given, refuse absolute paths
 *	and unknown schemes, and load only what it trusts.  External entities
 *	nest at most DOM_ENTITY_NESTING_LIMIT (64) deep: a deeper reference is
 *	not passed to the resolver and fails like an entity that could not be
 *	loaded (expat's "error in processing external entity reference").  A
 *	channel the resolver answers with is read to its end and closed.
 */

#ifndef KELP_DOM_BUILDER_H
#define KELP_DOM_BUILDER_H

#include "dom/dom.h"
#include "dom/treebuild.h"
#include "dom/xmlinput.h"

#include <expat.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Builder state: one per parse.  The `kelp` command appends its own
 * fields after these; initialise with domReadInfoInit.  The tree itself
 * (document, open element, depth, collected text, namespace and base
 * stacks, whitespace rule, positions) is built by tree, the shared tree
 * builder (treebuild.h); this record adds what expat events need. */
typedef struct domReadInfo {
    XML_Parser              parser;       /* the parser whose events come in */
    domTreeBuilder          tree;         /* the tree under construction */
    struct domEncoding8Bit *encoding8bit; /* recorded only, converts nothing */
    int                     feedbackAfter;        /* bytes; 0 = no progress calls */
    Tcl_WideInt             lastFeedbackPosition;
    Tcl_Interp             *interp;
    int                     insideDTD;
    /* Set when a handler stopped the parse and left its message in interp
     * (DOM_READ_SCRIPT_ERROR) or could not allocate (DOM_READ_NO_MEMORY);
     * the handlers do nothing more once it is set. */
    int                     failure;
    void                   *priv;         /* private to the builder */
} domReadInfo;

enum {
    DOM_READ_OK = 0,
    DOM_READ_SCRIPT_ERROR = 1,   /* message in the interpreter result */
    DOM_READ_NO_MEMORY = 2       /* report "out of memory" */
};

/*
 * Fills info with the defaults (those of domTreeBuilderInit, nothing else
 * set) and allocates the tree builder.  Returns 0, or -1 when out
 * of memory (then nothing is left to free).
 */
int  domReadInfoInit(domReadInfo *info, XML_Parser parser, Tcl_Interp *interp);

/* Starts building doc (domTreeBegin with the parser's base as the base
 * in force).
 * Returns 0, or -1 when out of memory. */
int  domReadInfoStart(domReadInfo *info, domDocument *doc);

/* Frees the tree builder (not the document). */
void domReadInfoRelease(domReadInfo *info);

/* Turns the collected character data into a text node (or drops it);
 * called by every handler that makes or closes a node. */
void DispatchPCDATA(domReadInfo *info);

/* The expat handlers; userData is the domReadInfo. */
void startElement(void *userData, const char *name, const char **atts);
void endElement(void *userData, const char *name);
void characterDataHandler(void *userData, const char *s, int len);
void commentHandler(void *userData, const char *data);
void processingInstructionHandler(void *userData, const char *target,
                                  const char *data);
void entityDeclHandler(void *userData, const char *entityName,
                       int isParameterEntity, const char *value,
                       int valueLength, const char *base,
                       const char *systemId, const char *publicId,
                       const char *notationName);
void startDoctypeDeclHandler(void *userData, const char *doctypeName,
                             const char *sysid, const char *pubid,
                             int hasInternalSubset);
void endDoctypeDeclHandler(void *userData);
int  externalEntityRefHandler(XML_Parser parser, const char *context,
                              const char *base, const char *systemId,
                              const char *publicId);

/* domAppendParseError, the message of a failed parse, is in xmlinput.h. */

#ifdef __cplusplus
}
#endif

#endif /* KELP_DOM_BUILDER_H */
