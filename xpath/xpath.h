/*
 * xpath.h --
 *
 *	The XPath 1.0 engine as the XSLT processor and the Tcl layer see it:
 *	the value record xpathResultSet with its setters and conversions, the
 *	callback record for variables and extension functions, the evaluation
 *	entry points, the expression cache and the location string of a node.
 *	Syntax trees (struct ast) and xpathParse are declared in xpath/ast.h.
 *
 *	This header compiles as C99 and as C++; all functions have C linkage.
 *
 *	Memory: every string and message this engine hands out is a Tcl_Alloc
 *	block the caller frees with Tcl_Free.  A result record is allocated by
 *	the caller (usually on the stack), cleared with xpathRSInit or by
 *	setting type = EmptyResult, intvalue = 0, nrNodes = 0, and released
 *	with xpathRSFree.  No function here raises an exception or panics.
 */

#ifndef KELP_XPATH_H
#define KELP_XPATH_H

#include "dom/dom.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ast ast;

/* ------------------------------------------------------------------ */
/* Values                                                              */
/* ------------------------------------------------------------------ */

typedef enum {
    EmptyResult   = 0,  /* no value; also the empty node set */
    BoolResult    = 1,
    IntResult     = 2,
    RealResult    = 3,
    StringResult  = 4,
    NodeSetResult = 5,  /* at least one node when built by the engine */
    NaNResult     = 6,
    InfResult     = 7,
    NInfResult    = 8
} xpathResultType;

typedef struct xpathResultSet {
    xpathResultType type;
    char           *string;     /* StringResult: owned, NUL-terminated */
    int             stringLen;
    int             intvalue;   /* Bool/Int value; NodeSet: 1 = nodes borrowed */
    double          realvalue;  /* RealResult */
    domNode       **nodes;      /* NodeSetResult: document order, no duplicates */
    int             nrNodes;
    int             allocated;
} xpathResultSet;

/* The text reported when a node is added to a record of another type. */
#define XPATH_RS_NOT_NODESET_MSG \
    "Can not add node to non NodeSetResult xpathResultSet!"

void    xpathRSInit(xpathResultSet *rs);
/* Frees the string or the (owned) node array; the record becomes empty. */
void    xpathRSFree(xpathResultSet *rs);

/* The setters expect an empty record. */
void    rsSetBool(xpathResultSet *rs, int b);
void    rsSetInt(xpathResultSet *rs, int i);
void    rsSetReal(xpathResultSet *rs, double d);
void    rsSetNaN(xpathResultSet *rs);
void    rsSetInf(xpathResultSet *rs);
void    rsSetNInf(xpathResultSet *rs);
/* Any double: NaN and the infinities get their own tags. */
void    rsSetNumber(xpathResultSet *rs, double d);
/* Copies s ("" for NULL).  Returns 0, or -1 when out of memory. */
int     rsSetString(xpathResultSet *rs, const char *s);
int     rsSetStringLen(xpathResultSet *rs, const char *s, int len);

/* Ordered insertion without duplicates (a backward scan: cheap for nodes
 * that come in document order).  Returns 0; -1 when the record holds
 * another type (nothing changes, XPATH_RS_NOT_NODESET_MSG is the text to
 * report) or when out of memory.  For many nodes in unknown order, append
 * them with rsAddNodeFast and call sortByDocOrder once. */
int     rsAddNode(xpathResultSet *rs, domNode *node);
/* Appends without checking order; same results as rsAddNode. */
int     rsAddNodeFast(xpathResultSet *rs, domNode *node);
/* Deep copy into an empty record; the copy owns its array.  0 or -1. */
int     rsCopy(xpathResultSet *to, const xpathResultSet *from);
/* Puts a node set into document order and drops duplicates. */
void    sortByDocOrder(xpathResultSet *rs);

/* Conversions.  numberFlag: 0 finite, 1 +Infinity, -1 -Infinity, 2 NaN. */
int     xpathFuncBoolean(const xpathResultSet *rs);
double  xpathFuncNumber(const xpathResultSet *rs, int *numberFlag);
/* New string, or NULL when out of memory. */
char   *xpathFuncString(const xpathResultSet *rs);
/* XPath's string form of a number: shortest round-trip decimal, no
 * exponent, "NaN", "Infinity", "-Infinity", "0" for both zeros. */
char   *xpathNumberToString(double d);
/* XPath's number(): 1 when str[0..len) has the Number syntax (optional
 * white space, optional "-", digits with optional "." and digits, or "."
 * and digits, optional white space); the value is stored in *value. */
int     xpathIsNumber(const char *str, int len, double *value);

/* String value of any node (element: its text descendants, in order). */
char   *xpathGetStringValue(domNode *node, int *len);
char   *xpathGetStringValueForElement(domNode *node, int *len);
char   *xpathFuncStringForNode(domNode *node);
/* number() of the node's string value. */
double  xpathFuncNumberForNode(domNode *node, int *numberFlag);

/* XPath round(): the closest integer, halves towards +Infinity, kept as
 * a double (NaN and the infinities come back unchanged). */
double  xpathRound(double d);

/* Debug printers; they write to stderr. */
void    rsPrint(const xpathResultSet *rs);

/* ------------------------------------------------------------------ */
/* Callbacks                                                           */
/* ------------------------------------------------------------------ */

/* Stores the value of $namespaceName:localName (namespaceName NULL when
 * unprefixed) in the empty record result and returns 0, or sets *errMsg
 * (Tcl_Alloc) and returns non-zero; the code is passed through.  A node
 * set may be lent (intvalue 1): it must then be in document order without
 * duplicates and stay valid while the evaluation runs. */
typedef int (*xpathVarCallback)(void *clientData, const char *localName,
                                const char *namespaceName,
                                xpathResultSet *result, char **errMsg);

/* Evaluates a function the engine does not know.  functionName is the
 * name as written, or "namespaceURI::localName" for a prefixed one.
 * position is the 0-based context position in nodeList.  argv holds argc
 * records followed by NULL; they belong to the engine. */
typedef int (*xpathFuncCallback)(void *clientData, const char *functionName,
                                 domNode *ctxNode, int position,
                                 xpathResultSet *nodeList, domNode *exprContext,
                                 int argc, xpathResultSet **argv,
                                 xpathResultSet *result, char **errMsg);

typedef struct xpathCBs {
    xpathVarCallback  varCB;
    void             *varClientData;
    xpathFuncCallback funcCB;
    void             *funcClientData;
} xpathCBs;

/* ------------------------------------------------------------------ */
/* Evaluation                                                          */
/* ------------------------------------------------------------------ */

/* Return codes of the entry points. */
#define XPATH_OK          0
#define XPATH_SCAN_ERR   -1
#define XPATH_PARSE_ERR  -2
#define XPATH_EVAL_ERR   -3
#define XPATH_UTF8_ERR   -5

/*
 * Evaluates expr with ctxNode as context node (position 1 of 1).
 * exprContext resolves prefixes prefixMappings does not bind and reaches
 * the function callback.  cbs may be NULL.  cache may be NULL; otherwise
 * a cache of compiled expressions (keyed by the text and the prefix
 * bindings in force) made by xpathCacheNew, safe to share between threads.
 * Returns 0 with the value in the empty record result, or a code above
 * with *errMsg set (NULL when there is no message).
 */
int     xpathEval(domNode *ctxNode, domNode *exprContext, const char *expr,
                  char **prefixMappings, xpathCBs *cbs, struct xpathCache *cache,
                  char **errMsg, xpathResultSet *result);

/* Evaluates a compiled chain for one context node of nodeList.  position
 * is 0-based; *docOrder 0 means it counts from the end of nodeList.
 * The tree is only read, so one tree may be evaluated by several threads. */
int     xpathEvalSteps(ast *steps, xpathResultSet *nodeList, domNode *ctxNode,
                       domNode *exprContext, int position, int *docOrder,
                       xpathCBs *cbs, xpathResultSet *result, char **errMsg);

/* Evaluates a single syntax-tree node (an operand, a predicate expression,
 * a step, an id()/key() pattern node). */
int     xpathEvalStep(ast *node, domNode *ctxNode, domNode *exprContext,
                      int position, xpathResultSet *nodeList, xpathCBs *cbs,
                      xpathResultSet *result, int *docOrder, char **errMsg);

/* Whether node passes the node test held as the child of a step node. */
int     xpathNodeTest(domNode *node, ast *step);

/* Whether node matches the compiled pattern (a chain, or a CombinePath of
 * alternatives): 1 or 0, or an error code with *errMsg set when a
 * predicate or an id()/key() call fails.  exprContext is handed to every
 * evaluation inside the pattern. */
int     xpathMatches(ast *pattern, domNode *exprContext, domNode *node,
                     xpathCBs *cbs, char **errMsg);

/* A bounded cache of compiled expressions with a lock of its own (one per
 * document, say, so that threads working on different documents never
 * meet).  xpathCacheNew returns NULL when out of memory.  xpathCacheFree
 * frees it with every expression in it; no evaluation may be using it
 * then.  xpathCacheSize: the number of expressions it holds. */
typedef struct xpathCache xpathCache;
xpathCache *xpathCacheNew(void);
void    xpathCacheFree(xpathCache *cache);
int     xpathCacheSize(xpathCache *cache);
/* Most compiled expressions one cache keeps. */
#define XPATH_CACHE_LIMIT 512

/* "/a/b[2]/text()[3]": the location of node from the document root;
 * "/" for the root node.  New string, or NULL when out of memory. */
char   *xpathNodeToXPath(domNode *node);

#ifdef __cplusplus
}
#endif

#endif /* KELP_XPATH_H */
