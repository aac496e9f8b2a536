// Evaluation entry points: the dispatch over node kinds, xpathEval with its
// bounded, thread-safe cache of compiled expressions, and the location
// string of a node (xpathNodeToXPath).

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "xpath/evalint.h"

namespace kelp_xpath {

PathMemo::~PathMemo() {
    for (auto &e : entries) xpathRSFree(&e.second.value);
}

namespace {

// Whether a tree reads nothing but the document: no variables, no
// functions handed to the callback (which may read the outer context).
bool readsOnlyTheDocument(const ast *t) {
    for (; t; t = t->next) {
        switch (t->type) {
        case GetVar:
        case GetFQVar:
        case ExecIdKey:
            return false;
        case ExecFunction:
            if (t->intvalue <= XPATH_FN_UNKNOWN || t->intvalue >= XPATH_FN_PREFIXED) return false;
            break;
        default:
            break;
        }
        if (t->child && !readsOnlyTheDocument(t->child)) return false;
    }
    return true;
}

// An absolute path (a chain from the root) evaluated once per document.
int evalAbsolutePath(ast *node, EvalCtx &c, domNode *ctxNode, int position,
                     xpathResultSet *nodeList, xpathResultSet *result) {
    if (!c.memo) c.memo.reset(new PathMemo());
    auto it = c.memo->entries.find(node);
    if (it == c.memo->entries.end()) {
        PathMemo::Entry e;
        e.pure = readsOnlyTheDocument(node->child);
        e.doc = nullptr;
        xpathRSInit(&e.value);
        it = c.memo->entries.emplace(node, e).first;
    }
    if (!it->second.pure) return evalChain(node->child, c, ctxNode, position, nodeList, result);
    domDocument *doc = docOf(ctxNode);
    if (doc == c.unstableDoc) return evalChain(node->child, c, ctxNode, position, nodeList, result);
    if (it->second.doc != doc) {
        RS v;
        int rc = evalChain(node->child, c, ctxNode, position, nodeList, &v);
        if (rc) return rc;
        // evalChain may have added entries: look the entry up again.
        PathMemo::Entry &e = c.memo->entries[node];
        xpathRSFree(&e.value);
        e.value = v.r;
        xpathRSInit(&v.r);
        e.doc = doc;
        copyRS(result, &e.value);
        return 0;
    }
    copyRS(result, &it->second.value);
    return 0;
}

}  // namespace

int evalNode(ast *node, EvalCtx &c, domNode *ctxNode, int position,
             xpathResultSet *nodeList, xpathResultSet *result) {
    if (!node) return 0;
    switch (node->type) {
    case Int:
        rsSetInt(result, node->intvalue);
        return 0;
    case Real:
        rsSetNumber(result, node->realvalue);
        return 0;
    case Literal:
        setStringRS(result, node->strvalue ? node->strvalue : "");
        return 0;
    case GetVar:
    case GetFQVar: {
        if (!c.cbs || !c.cbs->varCB) return 0;
        const char *local = node->type == GetFQVar ? (node->child ? node->child->strvalue : "") : node->strvalue;
        const char *ns = node->type == GetFQVar ? node->strvalue : nullptr;
        int rc = c.cbs->varCB(c.cbs->varClientData, local, ns, result, c.errMsg);
        if (rc) xpathRSFree(result);
        // A borrowed node set comes from a host that keeps it in order.
        else if (!(result->type == NodeSetResult && result->intvalue)) normalizeForeign(result);
        return rc;
    }
    case EvalSteps:
        if (node->child && node->child->type == SelectRoot && node->child->next) {
            return evalAbsolutePath(node, c, ctxNode, position, nodeList, result);
        }
        return evalChain(node->child, c, ctxNode, position, nodeList, result);
    case ExecFunction:
    case ExecIdKey:
        return evalFunction(node, c, ctxNode, position, nodeList, result);
    case Mult: case Div: case Mod: case UnaryMinus: case CombineSets: case Add:
    case Substract: case Less: case LessOrEq: case Greater: case GreaterOrEq:
    case Equal: case NotEqual: case And: case Or:
        return evalOperator(node, c, ctxNode, position, nodeList, result);
    default:
        if (isStepKind(node->type)) return evalStepNode(node, c, ctxNode, result);
#ifndef NDEBUG
        std::fprintf(stderr, "!! xpathEvalStep: not handled switch %s !!\n",
                     (node->type >= 0 && node->type <= ExecIdKey) ? astType2str[node->type] : "?");
#endif
        return XPATH_EVAL_ERR;
    }
}

}  // namespace kelp_xpath

using namespace kelp_xpath;

namespace {

// Runs fn, turning an exhausted heap into an evaluation error.
template <class F> int guarded(char **errMsg, xpathResultSet *result, F fn) {
    int rc;
    try {
        rc = fn();
    } catch (...) {
        rc = XPATH_EVAL_ERR;
        if (errMsg) {
            if (*errMsg) Tcl_Free(*errMsg);
            *errMsg = (char *)Tcl_AttemptAlloc(sizeof("out of memory"));
            if (*errMsg) std::memcpy(*errMsg, "out of memory", sizeof("out of memory"));
        }
    }
    if (rc) xpathRSFree(result);
    return rc;
}

// ---- the expression cache --------------------------------------------------
//
// Values of a cache table are CacheHead (one, under the key "") or
// CacheEntry records, told apart by their first field.  Entries are kept
// in least-recently-used order and counted while in use, so that an entry
// evicted by one thread stays alive until another thread's evaluation
// finishes with it.  One process-wide mutex guards all cache tables.

enum { kHeadMagic = 0x4b434845, kEntryMagic = 0x4b434e54 };

struct CacheEntry;
struct CacheHead {
    int         magic;
    CacheEntry *newest, *oldest;
    int         count;
};
struct CacheEntry {
    int            magic;
    ast           *tree;
    int            users;
    bool           evicted;
    CacheEntry    *newer, *older;
    Tcl_HashEntry *h;
};

// std::mutex rather than Tcl_Mutex: Tcl's mutex calls compile to nothing
// unless TCL_THREADS is defined for every translation unit.
std::mutex cacheMutex;

void unlinkEntry(CacheHead *head, CacheEntry *e) {
    if (e->newer) e->newer->older = e->older; else head->newest = e->older;
    if (e->older) e->older->newer = e->newer; else head->oldest = e->newer;
    e->newer = e->older = nullptr;
}

void linkNewest(CacheHead *head, CacheEntry *e) {
    e->older = head->newest;
    e->newer = nullptr;
    if (head->newest) head->newest->newer = e;
    head->newest = e;
    if (!head->oldest) head->oldest = e;
}

void freeEntry(CacheEntry *e) {
    xpathFreeAst(e->tree);
    Tcl_Free((char *)e);
}

CacheHead *headOf(Tcl_HashTable *cache) {
    int isNew;
    Tcl_HashEntry *h = Tcl_CreateHashEntry(cache, "", &isNew);
    if (!isNew) return (CacheHead *)Tcl_GetHashValue(h);
    CacheHead *head = (CacheHead *)Tcl_AttemptAlloc(sizeof(CacheHead));
    if (!head) {
        Tcl_DeleteHashEntry(h);
        throw std::bad_alloc();
    }
    head->magic = kHeadMagic;
    head->newest = head->oldest = nullptr;
    head->count = 0;
    Tcl_SetHashValue(h, head);
    domXPathCacheFreeProc = xpathCacheValueFree;
    return head;
}

// The key: the text, then the prefix bindings that can change its meaning.
std::string cacheKey(const char *expr, char **mappings, domNode *exprContext) {
    std::string key("\x02");
    key += expr;
    if (!std::strchr(expr, ':')) return key;  // no prefix in the expression
    if (mappings) {
        for (char **m = mappings; m[0] && m[1]; m += 2) {
            key += '\x01'; key += m[0]; key += '='; key += m[1];
        }
    }
    key += '\x03';
    domNode *e = exprContext;
    if (e && isAttr(e)) e = attrOwner(e);
    else if (e && e->nodeType != ELEMENT_NODE) e = e->parentNode;
    for (; e; e = e->parentNode) {
        for (domAttrNode *a = e->firstAttr; a; a = a->nextSibling) {
            if (!(a->nodeFlags & ATTR_FLAG_NS_DECL)) continue;
            key += '\x01'; key += a->nodeName; key += '='; key += a->nodeValue;
        }
    }
    return key;
}

// Compiles or finds the tree of expr; *entry is set for a cached tree.
int acquireTree(Tcl_HashTable *cache, const char *expr, char **mappings,
                domNode *exprContext, ast **tree, CacheEntry **entry, char **errMsg) {
    *entry = nullptr;
    if (!cache) return xpathParse(expr, exprContext, XPATH_EXPRESSION, mappings, tree, errMsg);
    std::string key = cacheKey(expr, mappings, exprContext);
    cacheMutex.lock();
    try {
        CacheHead *head = headOf(cache);
        Tcl_HashEntry *h = Tcl_FindHashEntry(cache, key.c_str());
        if (h) {
            CacheEntry *e = (CacheEntry *)Tcl_GetHashValue(h);
            e->users++;
            unlinkEntry(head, e);
            linkNewest(head, e);
            *tree = e->tree;
            *entry = e;
            cacheMutex.unlock();
            return 0;
        }
    } catch (...) {
        cacheMutex.unlock();
        throw;
    }
    cacheMutex.unlock();

    // Parse outside the lock; a failed parse caches nothing.
    ast *t = nullptr;
    int rc = xpathParse(expr, exprContext, XPATH_EXPRESSION, mappings, &t, errMsg);
    if (rc) return rc;
    CacheEntry *e = (CacheEntry *)Tcl_AttemptAlloc(sizeof(CacheEntry));
    if (!e) {
        xpathFreeAst(t);
        throw std::bad_alloc();
    }
    e->magic = kEntryMagic;
    e->tree = t;
    e->users = 1;
    e->evicted = false;
    e->newer = e->older = nullptr;
    cacheMutex.lock();
    CacheHead *head = (CacheHead *)Tcl_GetHashValue(Tcl_FindHashEntry(cache, ""));
    int isNew;
    Tcl_HashEntry *h = Tcl_CreateHashEntry(cache, key.c_str(), &isNew);
    if (!isNew) {
        // Another thread cached the same text meanwhile: use ours uncached.
        e->evicted = true;
        e->h = nullptr;
    } else {
        e->h = h;
        Tcl_SetHashValue(h, e);
        linkNewest(head, e);
        head->count++;
        while (head->count > XPATH_CACHE_LIMIT && head->oldest && head->oldest != e) {
            CacheEntry *old = head->oldest;
            unlinkEntry(head, old);
            Tcl_DeleteHashEntry(old->h);
            old->h = nullptr;
            head->count--;
            old->evicted = true;
            if (old->users == 0) freeEntry(old);
        }
    }
    cacheMutex.unlock();
    *tree = t;
    *entry = e;
    return 0;
}

void releaseTree(ast *tree, CacheEntry *entry) {
    if (!entry) {
        xpathFreeAst(tree);
        return;
    }
    cacheMutex.lock();
    bool drop = --entry->users == 0 && entry->evicted;
    cacheMutex.unlock();
    if (drop) freeEntry(entry);
}

// ---- location strings ------------------------------------------------------

const char *stepName(domNode *n) {
    switch (n->nodeType) {
    case TEXT_NODE:                   return "text()";
    case COMMENT_NODE:                return "comment()";
    case PROCESSING_INSTRUCTION_NODE: return "processing-instruction()";
    default:                          return nullptr;
    }
}

bool sameStepKind(domNode *a, domNode *n) {
    if (a->nodeType != n->nodeType) return false;
    return n->nodeType != ELEMENT_NODE || std::strcmp(a->nodeName, n->nodeName) == 0;
}

// 1-based index of n among the siblings of its kind, and whether it has
// another one (so that the step needs an index).
long stepIndex(domNode *n, bool *several) {
    long k = 1;
    for (domNode *p = n->previousSibling; p; p = p->previousSibling) {
        if (sameStepKind(p, n)) k++;
    }
    *several = k > 1;
    if (!*several) {
        for (domNode *q = n->nextSibling; q; q = q->nextSibling) {
            if (sameStepKind(q, n)) { *several = true; break; }
        }
    }
    return k;
}

std::string nodeToXPath(domNode *node) {
    if (isAttr(node)) {
        std::string s = nodeToXPath(attrOwner(node));
        if (s == "/") s.clear();
        return s + "/@" + coerceToAttrNode(node)->nodeName;
    }
    if (node == node->ownerDocument->rootNode) return "/";
    std::vector<domNode *> path;
    for (domNode *n = node; n; n = n->parentNode) path.push_back(n);
    std::string out;
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        domNode *n = *it;
        const char *name = n->nodeType == ELEMENT_NODE ? n->nodeName : stepName(n);
        if (!name) continue;  // CDATA sections add no step
        bool several;
        long k = stepIndex(n, &several);
        out += '/';
        out += name;
        if (several) {
            out += '[';
            out += std::to_string(k);
            out += ']';
        }
    }
    return out.empty() ? "/" : out;
}

}  // namespace

extern "C" {

int xpathEvalSteps(ast *steps, xpathResultSet *nodeList, domNode *ctxNode, domNode *exprContext,
                   int position, int *docOrder, xpathCBs *cbs, xpathResultSet *result,
                   char **errMsg) {
    return guarded(errMsg, result, [&] {
        EvalCtx c{exprContext, cbs, errMsg, 1};
        int pos = position;
        if (docOrder && !*docOrder && nodeList) pos = nodeList->nrNodes - 1 - position;
        int rc = evalChain(steps, c, ctxNode, pos, nodeList, result);
        exportNamespaceNodes(result);
        return rc;
    });
}

int xpathEvalStep(ast *node, domNode *ctxNode, domNode *exprContext, int position,
                  xpathResultSet *nodeList, xpathCBs *cbs, xpathResultSet *result,
                  int *docOrder, char **errMsg) {
    return guarded(errMsg, result, [&] {
        EvalCtx c{exprContext, cbs, errMsg, 1};
        int pos = position;
        if (docOrder && !*docOrder && nodeList) pos = nodeList->nrNodes - 1 - position;
        int rc = evalNode(node, c, ctxNode, pos, nodeList, result);
        exportNamespaceNodes(result);
        return rc;
    });
}

int xpathNodeTest(domNode *node, ast *step) { return nodeTest(node, step) ? 1 : 0; }

int xpathEval(domNode *ctxNode, domNode *exprContext, const char *expr, char **prefixMappings,
              xpathCBs *cbs, Tcl_HashTable *cache, char **errMsg, xpathResultSet *result) {
    *errMsg = nullptr;
    ast *tree = nullptr;
    CacheEntry *entry = nullptr;
    int rc;
    try {
        rc = acquireTree(cache, expr, prefixMappings, exprContext, &tree, &entry, errMsg);
    } catch (...) {
        return guarded(errMsg, result, []() -> int { throw std::bad_alloc(); });
    }
    if (rc) return rc;
    rc = guarded(errMsg, result, [&] {
        NodeVec one{ctxNode};
        xpathResultSet list = viewOf(one);
        EvalCtx c{exprContext, cbs, errMsg, 1};
        int rc = evalChain(tree, c, ctxNode, 0, &list, result);
        exportNamespaceNodes(result);
        return rc;
    });
    releaseTree(tree, entry);
    return rc;
}

void xpathCacheValueFree(void *value) {
    if (!value) return;
    int magic = *(int *)value;
    if (magic == kEntryMagic) {
        CacheEntry *e = (CacheEntry *)value;
        // Still in use by an evaluation: that evaluation frees it.
        cacheMutex.lock();
        e->evicted = true;
        e->h = nullptr;
        bool drop = e->users == 0;
        cacheMutex.unlock();
        if (drop) freeEntry(e);
    } else if (magic == kHeadMagic) {
        Tcl_Free((char *)value);
    }
}

void xpathCacheFree(Tcl_HashTable *cache) {
    if (!cache) return;
    Tcl_HashSearch search;
    for (Tcl_HashEntry *h = Tcl_FirstHashEntry(cache, &search); h; h = Tcl_NextHashEntry(&search)) {
        xpathCacheValueFree(Tcl_GetHashValue(h));
    }
    Tcl_DeleteHashTable(cache);
}

char *xpathNodeToXPath(domNode *node) {
    try {
        return xpStrdup(nodeToXPath(node));
    } catch (...) {
        return nullptr;
    }
}

}  // extern "C"
