/*
 * xslt.h --
 *
 *	The XSLT 1.0 processor: compiling a stylesheet document into a
 *	reusable state, running a transformation, freeing the state.
 *
 *	A compiled state keeps pointers into its stylesheet document (and the
 *	modules imported or included), so the document must outlive it; with
 *	guardXSLTTree 0 the state takes the document over on success and
 *	frees it with itself.  A state runs one transformation at a time.
 *	Neither the source document nor the stylesheet document is ever
 *	changed by compiling or transforming.
 *
 *	Messages are Tcl_Alloc blocks the caller frees with Tcl_Free.  This
 *	header compiles as C99 and as C++; all functions have C linkage.
 */

#ifndef KELP_XSLT_H
#define KELP_XSLT_H

#include "dom/dom.h"
#include "xpath/xpath.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct xsltState xsltState;

/* Receives each xsl:message text (NUL-terminated, length bytes) and
 * whether it terminates the transformation. */
typedef void (*xsltMsgCallback)(void *clientData, const char *message, int length,
                                int terminate);

/*
 * Loads the module or document href (relative to baseURI, which may be
 * NULL) for xsl:import, xsl:include and document().  from is the document
 * holding the reference (its resolver decides).  Returns a new document
 * the caller owns, with *resolvedURI (Tcl_Alloc) set to its base URI, or
 * NULL with *errMsg set.
 */
typedef domDocument *(*xsltLoadCallback)(void *clientData, domDocument *from,
                                         const char *baseURI, const char *href,
                                         char **resolvedURI, char **errMsg);

/* What a transformation calls out to; every field may be NULL.  funcCB
 * receives every function the processor does not implement itself
 * (names looked up at call time), funcExists answers function-available()
 * for such names (both with funcClientData); load fetches imports and
 * documents (without it they fail with the resolver message). */
typedef struct xsltHooks {
    xpathFuncCallback funcCB;
    void             *funcClientData;
    int             (*funcExists)(void *funcClientData, const char *functionName);
    xsltLoadCallback  load;
    void             *loadClientData;
} xsltHooks;

/*
 * Compiles xsltDoc.  Returns the state, or NULL with *errMsg set (the
 * message names the stylesheet element at fault: "In entity <base> at
 * line L, column C:\n" when the document records positions).  The hooks
 * are copied into the state and used by its transformations.
 */
xsltState *xsltCompileStylesheet(domDocument *xsltDoc, const xsltHooks *hooks,
                                 int guardXSLTTree, char **errMsg);

/*
 * Transforms the document of xmlNode (from its root, whatever node is
 * given) with cachedState, or with xsltDoc compiled for this call when
 * cachedState is NULL (hooks are then used for the compilation).
 * parameters: NULL or name, value, ..., NULL (values are strings).
 * Returns 0 with the new result document in *resultDoc (its docInfo
 * carries the output settings and method), or -1 with *errMsg set.
 */
int xsltProcess(domDocument *xsltDoc, domNode *xmlNode, xsltState *cachedState,
                char **parameters, int ignoreUndeclaredParameters,
                const xsltHooks *hooks, xsltMsgCallback msgCallback,
                void *msgClientData, char **errMsg, domDocument **resultDoc);

/* The stylesheet document a state was compiled from. */
domDocument *xsltStylesheetDocument(xsltState *state);

/* Frees a state and what it owns (its stylesheet document too when it
 * was compiled with guardXSLTTree 0).  A Tcl_CmdDeleteProc. */
void xsltFreeStateWrapper(ClientData state);

#ifdef __cplusplus
}
#endif

#endif /* KELP_XSLT_H */
