/*
 * tcldom.h --
 *
 *	The Tcl command layer of kelp: per-thread settings, the object names
 *	"domDoc0x..." / "domNode0x..." and their commands, the lookups that
 *	turn names back into records, the release hooks, and the name and
 *	character checks of the creating methods.
 *
 *	Names are "domNode" / "domDoc" followed by "0x" and the record's
 *	address in lowercase hexadecimal.  No name is trusted: every lookup
 *	goes through a registry of the nodes whose names were handed out and
 *	the table of documents handed out in this process, so a forged or
 *	stale name gives an error message, never a dangling pointer.
 *
 *	All functions have C linkage; this header compiles as C99 and C++.
 */

#ifndef KELP_TCLDOM_H
#define KELP_TCLDOM_H

#include <tcl.h>
#include <expat.h>
#include "dom/dom.h"

#ifdef __cplusplus
extern "C" {
#endif

struct domEncoding8Bit;

/* ------------------------------------------------------------------ */
/* Per-thread settings                                                 */
/* ------------------------------------------------------------------ */

/* Object command modes (objCmdMode). */
#define TCLDOM_MODE_AUTOMATIC 0
#define TCLDOM_MODE_COMMAND   1
#define TCLDOM_MODE_TOKEN     2

/* Zero-filled on first use in a thread: UTF-8 results, no line/column
 * storage, name and character checks on, automatic mode.  A trivial
 * struct, because Tcl frees thread data without running destructors. */
typedef struct tcldomThreadData {
    struct domEncoding8Bit *encoding;   /* NULL: UTF-8 (reported only) */
    int storeLineColumn;
    int dontCreateObjCommands;          /* hand out bare tokens */
    int dontCheckCharData;
    int dontCheckName;
    int objCmdMode;                     /* TCLDOM_MODE_* */
} tcldomThreadData;

tcldomThreadData *tcldom_getThreadData(void);

/*
 * Every command procedure brackets its work with these two calls.
 * tcldom_enterCommand returns the caller's dontCreateObjCommands (to be
 * handed back to tcldom_leaveCommand) and, in automatic mode, sets the
 * flag for this call: tokens when the command was reached through the
 * generic domDoc/domNode form (generic != 0), commands otherwise.
 * Restoring on exit keeps nested calls (a script run by a method calling
 * other methods) from changing the outer call's behaviour.
 */
int  tcldom_enterCommand(tcldomThreadData *td, int generic);
void tcldom_leaveCommand(tcldomThreadData *td, int saved);

/* ------------------------------------------------------------------ */
/* Document commands                                                   */
/* ------------------------------------------------------------------ */

/*
 * One record per (interpreter, document) pair in which the document's
 * name was handed out: the interpreter's hold on the document.  It is
 * the client data of the document object command (token is NULL while
 * the interpreter has no such command, e.g. in token mode).
 */
typedef struct docCmdInfo {
    domDocument *document;
    Tcl_Interp  *interp;
    Tcl_Command  token;
    void        *traces;     /* private: the traced variables */
} docCmdInfo;

/* ------------------------------------------------------------------ */
/* Handing out names                                                   */
/* ------------------------------------------------------------------ */

/*
 * The name of node as a new Tcl object (reference count 0).  The node is
 * entered in its document's registry; unless the thread hands out tokens,
 * the interpreter gets (or keeps) a command of that name.
 */
Tcl_Obj *tcldom_createNodeObj(Tcl_Interp *interp, domNode *node);

/* The bare name of a node or document, without registering anything. */
Tcl_Obj *tcldom_nodeNameObj(const domNode *node);
Tcl_Obj *tcldom_docNameObj(const domDocument *doc);

/*
 * Makes the node's name (the empty string for NULL) the interpreter
 * result and, with setVariable, the value of varName (unset first, no
 * trace).  TCL_ERROR only when varName holds a traced name of the node's
 * own document ("can't store a node in the variable holding its own
 * document"), or when setting the variable fails.
 */
int tcldom_returnNodeObj(Tcl_Interp *interp, domNode *node, int setVariable,
                         Tcl_Obj *varName);

/*
 * Makes the document's name the interpreter result; registers the
 * document as handed out and gives this interpreter a hold on it (at most
 * one per interpreter).  With setVariable, varName is unset (releasing a
 * document traced there) and set to the name; with traceVariable it then
 * carries a trace: writing fails with "var is read-only", unsetting
 * releases this interpreter's hold.
 */
int tcldom_returnDocumentObj(Tcl_Interp *interp, domDocument *doc, int setVariable,
                             Tcl_Obj *varName, int traceVariable);

/* ------------------------------------------------------------------ */
/* Looking names up                                                    */
/* ------------------------------------------------------------------ */

/*
 * The live node named by name, or NULL with *errMsg set to a static text
 * ("parameter not a domNode!", "parameter not a domNode object
 * command!"); never free it.  In a safe interpreter, names of nodes and
 * documents resolve only for documents that interpreter holds (others fail
 * as stale names do).
 */
domNode *tcldom_getNodeFromName(Tcl_Interp *interp, char *name, char **errMsg);

/*
 * The handed-out document named by name, or NULL with *errMsg set to a
 * static text ("parameter not a domDoc!", "parameter not a domDoc object
 * command!", "parameter not a shared domDoc!").
 */
domDocument *tcldom_getDocumentFromName(Tcl_Interp *interp, char *name, char **errMsg);

/* The same, leaving the message as the interpreter result on failure. */
domNode     *tcldom_getNodeFromObj(Tcl_Interp *interp, Tcl_Obj *name);
domDocument *tcldom_getDocumentFromObj(Tcl_Interp *interp, Tcl_Obj *name);

/* The document command record of doc in interp, or NULL. */
docCmdInfo *tcldom_getDocCmdInfo(Tcl_Interp *interp, domDocument *doc);

/* ------------------------------------------------------------------ */
/* Releasing                                                           */
/* ------------------------------------------------------------------ */

/*
 * The per-node release hook: deletes the node's commands and forgets its
 * name.  A node parked by a shared or held document keeps its name (which
 * answers "node has been deleted") and the commands of interpreters other
 * than interp; otherwise all commands of this thread go.  Hand
 * tcldom_deleteNodeCB to the DOM core's freeing, deleting and
 * normalising operations, with the interpreter as client data.
 */
void tcldom_deleteNode(domNode *node, Tcl_Interp *interp);
void tcldom_deleteNodeCB(domNode *node, void *interp);

/*
 * Releases interp's hold on doc: its document command (if any), its
 * traced variables and its node commands of the document go.  The last
 * hold unregisters the document and frees it, unless the document is
 * busy (below), in which case it is freed when the last busy mark goes.
 */
void tcldom_deleteDoc(Tcl_Interp *interp, domDocument *doc);

/*
 * To be called after top (with its subtree) moved to another document, so
 * that the names handed out for its nodes follow them.  (Lookups repair
 * entries too; this keeps the releasing of the old document from
 * forgetting names of nodes that now live elsewhere.)
 */
void tcldom_nodesMoved(domNode *top);

/*
 * Busy marks, taken around long operations that run scripts (XPath
 * evaluation with extension functions, XSLT runs, ...FromScript bodies,
 * lock bodies); from C++ in this layer use a HoldSet (tcl/internal.h),
 * which takes these marks and follows nodes moved to other documents.
 * While a document is busy, deleting it removes its commands and names at
 * once but frees it only at the last tcldom_docIdle, and deleted nodes are
 * parked rather than freed until then.
 */
void tcldom_docBusy(domDocument *doc);
void tcldom_docIdle(domDocument *doc);

/* ------------------------------------------------------------------ */
/* Name and character checks of the creating methods                   */
/* ------------------------------------------------------------------ */

/* Each returns 1 when valid; otherwise it sets the message as the
 * interpreter result ("Invalid <kind> name '<name>'" and so on) and
 * returns 0.  Kinds: "tag", "full qualified tag", "attribute",
 * "full qualified attribute", "text". */
int tcldom_nameCheck(Tcl_Interp *interp, const char *name, const char *kind, int isQName);
int tcldom_PINameCheck(Tcl_Interp *interp, const char *name);
int tcldom_textCheck(Tcl_Interp *interp, const char *text, const char *kind);
int tcldom_commentCheck(Tcl_Interp *interp, const char *text);
int tcldom_CDATACheck(Tcl_Interp *interp, const char *text);
int tcldom_PIValueCheck(Tcl_Interp *interp, const char *text);

/* ------------------------------------------------------------------ */
/* Parse error messages (dom parse, appendXML)                         */
/* ------------------------------------------------------------------ */

/*
 * Sets the interpreter result to expat's error: "error \"<text>\" at line
 * L character C", followed, when xml is not NULL, by an excerpt of about
 * 20 bytes before and 40 after the error with " <--Error-- " after the
 * character at the error index (whole characters only).
 */
void tcldom_setExpatError(Tcl_Interp *interp, XML_Parser parser, const char *xml,
                          int length);

/* "error \"<errStr>\" at position P" and an excerpt of about 80 bytes
 * each side of pos (none when pos is -1); for the simple parsers. */
void tcldom_setPositionError(Tcl_Interp *interp, const char *errStr, int pos,
                             const char *xml, int length);

/* ------------------------------------------------------------------ */
/* Document locks                                                      */
/* ------------------------------------------------------------------ */

/*
 * Evaluates the script objv[2] under doc's reader/writer lock, for
 * reading (how 0) or writing (how 1); the lock is always released before
 * returning.  A script error gains the error-information line naming
 * objv[0], objv[1] and the script's line.  Returns TCL_OK for a break,
 * else the script's code; TCL_ERROR with "document already locked by
 * this thread" when the calling thread holds doc's lock already.
 */
int tcldom_EvalLocked(Tcl_Interp *interp, Tcl_Obj *const objv[], domDocument *doc, int how);

/* ------------------------------------------------------------------ */
/* Commands and package set-up                                         */
/* ------------------------------------------------------------------ */

int  tcldom_DomObjCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int  tcldom_DocObjCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int  tcldom_NodeObjCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

/* Once per process (idempotent): the shared-documents table and its
 * exit handler. */
void tcldom_initialize(void);
void tcldom_Finalize(ClientData unused);

#ifdef __cplusplus
}
#endif

#endif /* KELP_TCLDOM_H */
