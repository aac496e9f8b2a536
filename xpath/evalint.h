// Internal interface of the XPath evaluator: the evaluation context, node
// helpers shared by the step, operator and function code, and allocation
// helpers that throw std::bad_alloc (caught at the C entry points).
//
// Errors: the engine returns an XPATH_* code with its message in *errMsg
// (a Tcl_Alloc block, set once: the first failure wins, see setError).  It
// never touches an interpreter; the variable and function callbacks of its
// callers do.  The extern "C" entry points catch every exception:
// std::bad_alloc becomes XPATH_EVAL_ERR with "out of memory", anything
// else XPATH_EVAL_ERR with "internal error".
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <string_view>
#include <vector>

#include "xpath/xpath.h"
#include "xpath/ast.h"

namespace kelp_xpath {

using NodeVec = std::vector<domNode *>;

// Values of absolute paths inside an expression, kept for the length of
// one evaluation: /a/b in a predicate has the same value for every context
// node of a document, so it is evaluated once per document.
struct PathMemo {
    struct Entry {
        bool            pure;     // no variables or callback functions inside
        domDocument    *doc;      // document the value belongs to (NULL: none yet)
        domDocument    *seen;     // document of the last evaluation (kept from the second on)
        xpathResultSet  value;
    };
    std::unordered_map<const ast *, Entry> entries;
    PathMemo() = default;
    PathMemo(const PathMemo &) = delete;
    PathMemo &operator=(const PathMemo &) = delete;
    ~PathMemo();
};

struct EvalCtx;

// Namespace nodes made during one evaluation (nsnodes.cpp): records shaped
// as namespace declaration attributes whose parent is the element they
// belong to, one per element and prefix in scope.
constexpr unsigned char NS_NODE_FLAG = 0x40;
inline bool isNsNode(const domNode *n) {
    return n->nodeType == ATTRIBUTE_NODE && (n->nodeFlags & NS_NODE_FLAG);
}
struct NsNodes;
struct NsNodesFree {
    void operator()(NsNodes *n) const;
};
// Sibling lists of position-dependent pattern steps (pattern.cpp).
struct SiblingMemo;
struct SiblingMemoFree {
    void operator()(SiblingMemo *m) const;
};
// Index of a namespace node among those of its element.
int nsNodeIndex(const domNode *n);

// A host's own functions (ExecFunction nodes with ids from XPATH_FN_HOST
// up, rewritten by the host after parsing): evaluates the call for one
// context node; result is empty on entry.
using HostFunction = int (*)(void *hostData, ast *call, EvalCtx &c, domNode *ctxNode,
                             int position, xpathResultSet *nodeList, xpathResultSet *result);

// Everything that stays the same while one expression is evaluated (for a
// host such as the XSLT processor: for a whole run, with exprContext set
// before each evaluation).
struct EvalCtx {
    domNode  *exprContext;
    xpathCBs *cbs;
    char    **errMsg;
    int       docOrder;   // kept for callers; positions are passed in axis order
    std::unique_ptr<PathMemo> memo = nullptr;
    HostFunction hostFunc = nullptr;
    void        *hostData = nullptr;
    // A document being built while the context lives: absolute paths into
    // it are never memoised.
    domDocument *unstableDoc = nullptr;
    std::unique_ptr<NsNodes, NsNodesFree> ns = nullptr;
    std::unique_ptr<SiblingMemo, SiblingMemoFree> siblings = nullptr;
};

// The namespace nodes of element e that pass test (a namespace axis step's
// node test, or NULL), in document order, appended to out.
void namespaceAxis(ast *test, domNode *e, EvalCtx &c, NodeVec &out);
// In a result that leaves the engine (its evaluation context ends), each
// namespace node is replaced by the declaration attribute it comes from;
// the order and the number of nodes stay.
void exportNamespaceNodes(xpathResultSet *rs);
bool beforeWithNsNodes(domNode *a, domNode *b);

// Pattern matching (pattern.cpp): 1 match, 0 none, or an error code.
int matchPattern(ast *pattern, EvalCtx &c, domNode *node);

// ---- allocation (Tcl heap, throwing) --------------------------------------
void *xpAlloc(std::size_t n);
void *xpRealloc(void *p, std::size_t n);
char *xpStrdup(std::string_view s);
// Stores a new message in *errMsg unless one is there already; returns code.
int   setError(EvalCtx &c, int code, std::string_view msg);

// ---- nodes ----------------------------------------------------------------
inline bool isAttr(const domNode *n) { return n->nodeType == ATTRIBUTE_NODE; }
inline domNode *attrOwner(domNode *n) { return ((domAttrNode *)(void *)n)->parentNode; }
inline domDocument *docOf(domNode *n) {
    return isAttr(n) ? attrOwner(n)->ownerDocument : n->ownerDocument;
}
// Parent in the XPath sense: the root node for top-level nodes, the owner
// element for attributes, NULL for the root and for fragment roots.
domNode *xpParent(domNode *n);
bool     isTopLevel(domNode *n);
// Namespace name of an element or attribute ("" when it has none).
const char *nsURIOf(domNode *n);
const char *localNameOf(const char *qname);

// Document order: true when a comes before b.  Readers of a shared
// document may renumber it beside each other (under the DOM core's own
// lock): the flag is read with acquire order, so numbers seen as current
// are the renumbered ones.
inline bool before(domNode *a, domNode *b) {
    if (a->nodeType != ATTRIBUTE_NODE && b->nodeType != ATTRIBUTE_NODE
        && a->ownerDocument == b->ownerDocument
        && !(__atomic_load_n(&a->ownerDocument->nodeFlags, __ATOMIC_ACQUIRE) & DOC_FLAG_RENUMBER)) {
        return a->nodeNumber < b->nodeNumber;
    }
    if (isNsNode(a) || isNsNode(b)) return beforeWithNsNodes(a, b);
    return domPrecedes(a, b) != 0;
}
void sortUnique(NodeVec &v);
// Makes rs (empty) a node set holding v (nothing when v is empty).
void setNodes(xpathResultSet *rs, const NodeVec &v);
// A borrowed view of v as a node-set record (for last() and callbacks).
xpathResultSet viewOf(NodeVec &v);

// ---- values ---------------------------------------------------------------
void        appendStringValue(domNode *n, std::string &out);
std::string stringValue(domNode *n);
// The string value without a copy where the node holds it in one piece
// (attributes, text-like nodes, PIs, elements with one text child); buf
// holds it otherwise.
std::string_view stringView(domNode *n, std::string &buf);
std::string stringOf(const xpathResultSet *rs);
double      numberOf(const xpathResultSet *rs);
double      numberOfString(std::string_view s);
bool        booleanOf(const xpathResultSet *rs);
std::string numberToString(double d);
bool        isNumberValue(const xpathResultSet *rs);  // Int, Real, NaN, Inf, NInf
void        setStringRS(xpathResultSet *rs, std::string_view s);
void        copyRS(xpathResultSet *to, const xpathResultSet *from);
bool        isNodeSetLike(const xpathResultSet *rs);  // NodeSet or Empty
// Makes a value from a callback safe to use: unknown types and empty node
// sets become EmptyResult, a missing string "", node sets are put into
// document order without duplicates.
void        normalizeForeign(xpathResultSet *rs);

// RAII holder of a result record.
struct RS {
    xpathResultSet r;
    RS() { xpathRSInit(&r); }
    ~RS() { xpathRSFree(&r); }
    RS(const RS &) = delete;
    RS &operator=(const RS &) = delete;
    xpathResultSet *operator&() { return &r; }
    xpathResultSet *operator->() { return &r; }
};

// ---- evaluation -----------------------------------------------------------
// One syntax-tree node; result must be empty on entry.
int evalNode(ast *node, EvalCtx &c, domNode *ctxNode, int position,
             xpathResultSet *nodeList, xpathResultSet *result);
// A chain of steps (next-linked) for one context node.
int evalChain(ast *steps, EvalCtx &c, domNode *ctxNode, int position,
              xpathResultSet *nodeList, xpathResultSet *result);
// The same for count(): *count receives the number of nodes where the
// last step is counted without collecting them (result stays empty), else
// -1 with the node set in result.
int countChain(ast *steps, EvalCtx &c, domNode *ctxNode, int position,
               xpathResultSet *nodeList, xpathResultSet *result, long *count);
// A step node evaluated on its own for one context node.
int evalStepNode(ast *step, EvalCtx &c, domNode *ctxNode, xpathResultSet *result);
// Is this kind a location step (produces nodes from a context node)?
bool isStepKind(int type);
int evalOperator(ast *node, EvalCtx &c, domNode *ctxNode, int position,
                 xpathResultSet *nodeList, xpathResultSet *result);
int evalFunction(ast *node, EvalCtx &c, domNode *ctxNode, int position,
                 xpathResultSet *nodeList, xpathResultSet *result);
bool nodeTest(domNode *n, ast *step);

// quick.cpp: shapes decided without building values.  simplePath fills
// steps with a path of at most three child steps with name tests (the
// last may be an attribute step), no predicates: e itself, its chain when
// `chain`, or the chain inside an EvalSteps; returns its length, 0 for
// any other expression.  firstOfPath gives its first node from ctx in
// document order (NULL: none).  quickPredicate decides the predicate e
// (a chain when `chain`) for node n where its shape allows (existence of
// a simple path, not()/boolean() of one, a simple path or local-name()/
// name() compared with a literal, and/or of these): returns 1 and sets
// *holds, or returns 0 for the evaluator to decide.
int      simplePath(const ast *e, bool chain, const ast *steps[3]);
domNode *firstOfPath(const ast *const *steps, int n, domNode *ctx);
int      quickPredicate(const ast *e, bool chain, domNode *n, bool *holds);

// cache.cpp: the expression cache.  acquireTree compiles expr or finds it
// in cache (may be NULL); *entry is set for a cached tree.  Throws
// std::bad_alloc.  releaseTree hands the tree back after the evaluation.
struct CacheEntry;
int  acquireTree(xpathCache *cache, const char *expr, char **mappings,
                 domNode *exprContext, ast **tree, CacheEntry **entry, char **errMsg);
void releaseTree(ast *tree, CacheEntry *entry);

// UTF-8 helpers (code points; U+10000 and above count once).
// Returns false for a byte that starts no valid sequence.
bool utf8Length(std::string_view s, long *count);
// Byte offset of code point index k (clamped to s.size()); false on bad bytes.
bool utf8Offset(std::string_view s, long k, std::size_t *off);

}  // namespace kelp_xpath
