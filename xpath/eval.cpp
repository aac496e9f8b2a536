// Evaluation entry points: the dispatch over node kinds, xpathEval (its
// cache of compiled expressions is cache.cpp), and the location string of
// a node (xpathNodeToXPath).

#include <cstdio>
#include <cstring>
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
bool readsOnlyTheDocument(const ast *tree) {
    // Operator runs make trees deep along child links: no recursion.
    std::vector<const ast *> todo{tree};
    while (!todo.empty()) {
        const ast *t = todo.back();
        todo.pop_back();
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
            if (t->child) todo.push_back(t->child);
        }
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
        e.seen = nullptr;
        xpathRSInit(&e.value);
        it = c.memo->entries.emplace(node, e).first;
    }
    if (!it->second.pure) return evalChain(node->child, c, ctxNode, position, nodeList, result);
    domDocument *doc = docOf(ctxNode);
    if (doc == c.unstableDoc) return evalChain(node->child, c, ctxNode, position, nodeList, result);
    if (it->second.seen != doc) {
        // The first use keeps nothing: most paths are read once, and a
        // kept value costs a copy of every node.
        it->second.seen = doc;
        return evalChain(node->child, c, ctxNode, position, nodeList, result);
    }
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

// Replaces *errMsg with msg (a literal); NULL when even that fails.
template <std::size_t N> void replaceMessage(char **errMsg, const char (&msg)[N]) {
    if (!errMsg) return;
    if (*errMsg) Tcl_Free(*errMsg);
    *errMsg = (char *)Tcl_AttemptAlloc(N);
    if (*errMsg) std::memcpy(*errMsg, msg, N);
}

// Runs fn at an entry point: an exhausted heap and any other exception
// become evaluation errors.
template <class F> int guarded(char **errMsg, xpathResultSet *result, F fn) {
    int rc;
    try {
        rc = fn();
    } catch (const std::bad_alloc &) {
        rc = XPATH_EVAL_ERR;
        replaceMessage(errMsg, "out of memory");
    } catch (...) {
        rc = XPATH_EVAL_ERR;
        replaceMessage(errMsg, "internal error");
    }
    if (rc) xpathRSFree(result);
    return rc;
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

// Elements are told apart by expanded name: a step selects by namespace
// and local name, whatever prefix each sibling was written with.
bool sameStepKind(domNode *a, domNode *n) {
    if (a->nodeType != n->nodeType) return false;
    if (n->nodeType != ELEMENT_NODE) return true;
    return std::strcmp(localNameOf(a->nodeName), localNameOf(n->nodeName)) == 0
        && std::strcmp(nsURIOf(a), nsURIOf(n)) == 0;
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

// An XPath string literal holding s: quoted with ' unless s has one, then
// with "; a value with both is built with concat().
std::string literalOf(const char *s) {
    if (!std::strchr(s, '\'')) return std::string("'") + s + "'";
    if (!std::strchr(s, '"')) return std::string("\"") + s + "\"";
    std::string out = "concat(";
    for (const char *p = s; *p;) {
        const char *q = std::strchr(p, '\'');
        std::size_t len = q ? (std::size_t)(q - p) : std::strlen(p);
        if (len) out += "'" + std::string(p, len) + "', ";
        if (!q) break;
        out += "\"'\", ";
        p = q + 1;
    }
    out.resize(out.size() - 2);
    return out + ")";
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
        if (n->nodeType == ELEMENT_NODE && !std::strchr(name, ':') && *nsURIOf(n)) {
            // In a default namespace: a bare name would select elements in
            // no namespace, so the step names local name and namespace.
            out += "*[local-name()=" + literalOf(name) + " and namespace-uri()="
                 + literalOf(nsURIOf(n)) + "]";
            several = true;
        } else {
            out += name;
        }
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
              xpathCBs *cbs, xpathCache *cache, char **errMsg, xpathResultSet *result) {
    *errMsg = nullptr;
    ast *tree = nullptr;
    CacheEntry *entry = nullptr;
    int rc;
    try {
        rc = acquireTree(cache, expr, prefixMappings, exprContext, &tree, &entry, errMsg);
    } catch (...) {
        return guarded(errMsg, result, []() -> int { throw; });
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

char *xpathNodeToXPath(domNode *node) {
    try {
        return xpStrdup(nodeToXPath(node));
    } catch (...) {
        return nullptr;
    }
}

}  // extern "C"
