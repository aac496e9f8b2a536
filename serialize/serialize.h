/*
 * serialize.h --
 *
 *	Writing document trees out: XML text, HTML text, the nested Tcl list
 *	form (and building nodes from it), and the text content of a node.
 *
 *	All text in the tree is standard UTF-8; everything handed to Tcl
 *	(interpreter results, string objects, channels) is converted to Tcl's
 *	own form on the way.  Every walk is iterative, so trees of any depth
 *	are written without deep recursion.  Output to a channel is streamed
 *	in bounded chunks.  All functions have C linkage and never let a C++
 *	exception escape; heap exhaustion becomes TCL_ERROR "out of memory".
 */

#ifndef KELP_SERIALIZE_H
#define KELP_SERIALIZE_H

#include "dom/dom.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------ */
/* Command-level entries (asXML, asHTML, asList, asText)               */
/* ------------------------------------------------------------------ */

/*
 * $node asXML ?-indent <0..8>|none|no? ?-channel <channelID>?
 *             ?-escapeNonASCII? ?-doctypeDeclaration <boolean>?
 *
 * nodeOrDoc is a domNode* or a domDocument* (told apart by nodeType).
 * objv[0] and objv[1] are the command and the method; options start at
 * objv[2].  The XML text becomes the interpreter result, or with -channel
 * is written to the channel and the result is empty.  Returns TCL_OK or
 * TCL_ERROR with the message in the result (option errors, write errors
 * "error writing to channel ...", "out of memory").
 */
int serializeAsXML(void *nodeOrDoc, Tcl_Interp *interp, int objc,
                   Tcl_Obj *const objv[]);

/*
 * $node asHTML ?-channel <channelId>? ?-escapeNonASCII? ?-htmlEntities?
 *              ?-doctypeDeclaration <boolean>?
 *
 * Like serializeAsXML, for the HTML form.
 */
int serializeAsHTML(void *nodeOrDoc, Tcl_Interp *interp, int objc,
                    Tcl_Obj *const objv[]);

/*
 * $node asText
 *
 * Sets the interpreter result to the text content of nodeOrDoc: for an
 * element (or a document: its root node) the concatenation of its text
 * and CDATA descendants in document order; for an attribute, text-like
 * node or processing instruction its value (PI: its data).
 */
int serializeAsText(void *nodeOrDoc, Tcl_Interp *interp);

/* ------------------------------------------------------------------ */
/* Writers                                                             */
/* ------------------------------------------------------------------ */

/*
 * Writes node (a domNode*, or a domDocument* cast to domNode*) as XML,
 * to chan when it is not NULL, else appended to out (an unshared string
 * object).  indent is -1 (no line breaks) or 0..8 spaces per level; level
 * and doIndent give the starting depth and whether the node itself is
 * indented; cdataChild writes a text node as a CDATA section.
 * Returns TCL_OK, or TCL_ERROR after a write error on chan (then
 * Tcl_GetErrno() holds the system error).
 */
int tcldom_treeAsXML(Tcl_Obj *out, domNode *node, int indent, int level,
                     int doIndent, Tcl_Channel chan, int escapeNonASCII,
                     int doctypeDeclaration, int cdataChild);

/* The HTML counterpart; noEscaping writes text children unescaped. */
int tcldom_treeAsHTML(Tcl_Obj *out, domNode *node, Tcl_Channel chan,
                      int escapeNonASCII, int htmlEntities,
                      int doctypeDeclaration, int noEscaping);

/*
 * Writes value (length bytes of standard UTF-8, or up to its NUL when
 * length is -1) escaped for XML/HTML: & < > always; in attribute values
 * (forAttr) also " TAB LF CR as &quot; &#x9; &#xA; &#xD;; in text CR as
 * &#xD;.  htmlEntities writes the HTML 4.01 entity names, escapeNonASCII
 * one decimal character reference per non-ASCII code point.
 * Returns TCL_OK, or TCL_ERROR after a write error on chan.
 */
int tcldom_AppendEscaped(Tcl_Obj *out, Tcl_Channel chan, const char *value,
                         int length, int forAttr, int escapeNonASCII,
                         int htmlEntities);

/*
 * Copies at most size - 1 bytes of in into out, ASCII letters lower-cased
 * (other bytes unchanged), NUL-terminates, and returns the first byte not
 * copied (0 when all of in fit).  Used by the HTML writer only.
 */
int tcldom_tolower(const char *in, char *out, int size);

/* ------------------------------------------------------------------ */
/* Document type identifiers                                           */
/* ------------------------------------------------------------------ */

/*
 * Checks a document type identifier before it is stored (the publicId
 * and systemId methods, xsl:output).  A public identifier must consist of
 * PubidChar characters; a system identifier must not contain both kinds
 * of quote.  Returns TCL_OK, or TCL_ERROR with "Invalid public identifier
 * '<v>'" / "Invalid system identifier '<v>'" left in interp (if given).
 */
int tcldom_checkPublicId(Tcl_Interp *interp, const char *value);
int tcldom_checkSystemId(Tcl_Interp *interp, const char *value);

/* ------------------------------------------------------------------ */
/* Nested-list form                                                    */
/* ------------------------------------------------------------------ */

/*
 * The list form of node: {name {attr value ...} {child ...}} for an
 * element, {#text value} for text and CDATA, {#comment value},
 * {#pi target data}.  Returns a new object with reference count 0, or
 * NULL with a message in interp ("out of memory").
 */
Tcl_Obj *tcldom_treeAsTclList(Tcl_Interp *interp, domNode *node);

/*
 * Builds the nodes described by list (the form above; "#cdata" is also
 * accepted) and appends them as the last child of parent.  checkNames and
 * checkCharData switch the name and character checks of element,
 * attribute and PI names and of text values.  Returns TCL_OK (the
 * interpreter result is left alone, so the caller sets it to the parent's
 * name) or TCL_ERROR with the message in interp.  Nodes appended before a
 * failure stay in the tree.
 */
int serializeAppendFromList(Tcl_Interp *interp, domNode *parent, Tcl_Obj *list,
                            int checkNames, int checkCharData);

#ifdef __cplusplus
}
#endif

#endif /* KELP_SERIALIZE_H */
