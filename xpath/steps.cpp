// Location steps: node tests, the thirteen axes (and the "//" kinds the
// parser makes), predicates with context position and size, and chains of
// steps.  Every walk follows the parent and sibling links, never the C
// stack, and every node set is kept in document order without duplicates.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include "xpath/evalint.h"

namespace kelp_xpath {

bool isStepKind(int type) {
    return (type >= AxisAncestor && type <= AxisDescendantLit) || type == SelectRoot;
}

static bool isReverseAxis(int type) {
    return type == AxisAncestor || type == AxisAncestorOrSelf || type == AxisPreceding
        || type == AxisPrecedingSilbing;
}

static inline domNode *rootOf(domNode *n) { return docOf(n)->rootNode; }

static inline bool isRoot(domNode *n) {
    return n->nodeType == ELEMENT_NODE && n == n->ownerDocument->rootNode;
}

// ---- node tests -------------------------------------------------------------

static bool attrTest(domNode *n, ast *test) {
    if (!isAttr(n) || (n->nodeFlags & ATTR_FLAG_NS_DECL)) return false;
    if (!test) return true;
    switch (test->type) {
    case IsAttr:
    case IsElement:
        return std::strcmp(test->strvalue, "*") == 0
            || std::strcmp(coerceToAttrNode(n)->nodeName, test->strvalue) == 0;
    case IsNSAttr:
    case IsFQElement: {
        if (std::strcmp(nsURIOf(n), test->strvalue) != 0) return false;
        ast *local = test->child;
        return !local || std::strcmp(local->strvalue, "*") == 0
            || std::strcmp(localNameOf(coerceToAttrNode(n)->nodeName), local->strvalue) == 0;
    }
    case IsNSElement:
        return std::strcmp(nsURIOf(n), test->strvalue) == 0;
    case IsNode:
        return true;
    default:
        return false;
    }
}

// The test of a non-attribute axis (principal node type element): on the
// self, ancestor-or-self and descendant-or-self axes an attribute or
// namespace node passes node() only, never a name test.
static bool testNode(domNode *n, ast *test) {
    if (!test) return true;
    switch (test->type) {
    case IsElement:
        if (n->nodeType != ELEMENT_NODE || isRoot(n)) return false;
        if (test->strvalue[0] == '*' && test->strvalue[1] == '\0') return true;
        return *nsURIOf(n) == '\0' && std::strcmp(n->nodeName, test->strvalue) == 0;
    case IsFQElement:
        if (n->nodeType != ELEMENT_NODE || isRoot(n)) return false;
        return std::strcmp(nsURIOf(n), test->strvalue) == 0 && test->child
            && std::strcmp(localNameOf(n->nodeName), test->child->strvalue) == 0;
    case IsNSElement:
        if (n->nodeType != ELEMENT_NODE || isRoot(n)) return false;
        return std::strcmp(nsURIOf(n), test->strvalue) == 0;
    case IsText:
        return n->nodeType == TEXT_NODE;
    case IsComment:
        return n->nodeType == COMMENT_NODE;
    case IsPI:
        return n->nodeType == PROCESSING_INSTRUCTION_NODE;
    case IsSpecificPI: {
        if (n->nodeType != PROCESSING_INSTRUCTION_NODE) return false;
        domProcessingInstructionNode *pi = coerceToProcessingInstructionNode(n);
        std::size_t l = std::strlen(test->strvalue);
        return (std::size_t)pi->targetLength == l && std::memcmp(pi->targetValue, test->strvalue, l) == 0;
    }
    case IsAttr:
    case IsNSAttr:
        return attrTest(n, test);
    default:
        return true;
    }
}

// A node test made ready for walks inside one document: an element name
// test compares the name record, as a document keeps one record per name
// (a name the document lacks matches nothing).
struct Matcher {
    enum Kind { Generic, AnyElement, Named, Nothing };
    ast       *test;
    Kind       kind = Generic;
    const char *name = nullptr;
    domNode   *root = nullptr;
    Matcher(ast *t, domNode *inDoc) : test(t) {
        if (!t || t->type != IsElement || isAttr(inDoc)) return;
        domDocument *doc = inDoc->ownerDocument;
        root = doc->rootNode;
        if (t->strvalue[0] == '*' && t->strvalue[1] == '\0') { kind = AnyElement; return; }
        Tcl_HashEntry *h = Tcl_FindHashEntry(&doc->tagNames, t->strvalue);
        if (!h) { kind = Nothing; return; }
        kind = Named;
        name = (const char *)Tcl_GetHashKey(&doc->tagNames, h);
    }
    bool operator()(domNode *n) const {
        switch (kind) {
        case AnyElement: return n->nodeType == ELEMENT_NODE && n != root;
        case Named:
            return n->nodeType == ELEMENT_NODE && n->nodeName == name && n != root
                && (n->namespaceIndex == 0 || *nsURIOf(n) == '\0');
        case Nothing: return false;
        default: return testNode(n, test);
        }
    }
};

bool nodeTest(domNode *n, ast *step) {
    if (step->type == AxisAttribute) return attrTest(n, step->child);
    return testNode(n, step->child);
}

// ---- walking ------------------------------------------------------------------

// The top of the tree that n (not an attribute) lies in: the root node,
// or the root of n's fragment.
static domNode *treeTop(domNode *n) {
    while (n->parentNode) n = n->parentNode;
    return isTopLevel(n) ? rootOf(n) : n;
}

// Next node after the subtree of n (nothing beyond the document's end).
static domNode *afterSubtree(domNode *n) {
    domNode *x = n;
    while (x) {
        if (x->nodeType != ATTRIBUTE_NODE && x->nextSibling && (x->parentNode || isTopLevel(x))) {
            return x->nextSibling;
        }
        x = xpParent(x);
        if (x && isRoot(x)) return nullptr;
    }
    return nullptr;
}

// First node of the following axis of n.
static domNode *followingStart(domNode *n) {
    if (isAttr(n)) {
        domNode *owner = attrOwner(n);
        if (owner->firstChild) return owner->firstChild;
        return afterSubtree(owner);
    }
    if (isRoot(n)) return nullptr;
    return afterSubtree(n);
}

static domNode *lastDescendant(domNode *n) {
    while (n->nodeType == ELEMENT_NODE && n->lastChild) n = n->lastChild;
    return n;
}

// Whether n may use its sibling links (in the tree, not a fragment root).
static bool hasSiblings(domNode *n) {
    if (isAttr(n) || isRoot(n)) return false;
    return n->parentNode || isTopLevel(n);
}

// Collects matches into out; `limit` > 0 stops after that many.
struct Sink {
    NodeVec &out;
    int      limit;
    int      count = 0;
    bool add(domNode *n) {  // false when the limit is reached
        out.push_back(n);
        return !(limit > 0 && ++count >= limit);
    }
};

// The preceding axis of s (not an attribute, not the root) nearest first:
// the earlier siblings of s and of each of its ancestors, each subtree in
// reverse document order, until the sink is full.
static void precedingBackwards(domNode *s, ast *test, Sink &sink) {
    for (domNode *x = s; x; x = x->parentNode) {
        for (domNode *sib = hasSiblings(x) ? x->previousSibling : nullptr; sib; sib = sib->previousSibling) {
            for (domNode *c = lastDescendant(sib);;) {
                if (testNode(c, test) && !sink.add(c)) return;
                if (c == sib) break;
                c = c->previousSibling ? lastDescendant(c->previousSibling) : c->parentNode;
            }
        }
    }
}

// Nodes of one step's axis for one context node, in document order.
static void axisNodes(ast *step, domNode *ctx, NodeVec &out, int hint) {
    ast *test = step->child;
    Sink sink{out, hint};
    switch (step->type) {
    case AxisChild:
        if (ctx->nodeType != ELEMENT_NODE) return;
        for (domNode *c = ctx->firstChild; c; c = c->nextSibling) {
            if (testNode(c, test) && !sink.add(c)) return;
        }
        return;
    case AxisAttribute:
        if (ctx->nodeType != ELEMENT_NODE) return;
        for (domAttrNode *a = ctx->firstAttr; a; a = a->nextSibling) {
            domNode *an = (domNode *)(void *)a;
            if (attrTest(an, test)) out.push_back(an);
        }
        return;
    case AxisDescendant:
    case AxisDescendantOrSelf:
    case AxisDescendantLit:
    case AxisDescendantOrSelfLit: {
        bool self = step->type == AxisDescendantOrSelf || step->type == AxisDescendantOrSelfLit;
        int limit = (step->type == AxisDescendantLit || step->type == AxisDescendantOrSelfLit) ? hint : 0;
        sink.limit = limit;
        if (self) {
            bool pass = testNode(ctx, test);
            if (pass && !sink.add(ctx)) return;
        }
        if (ctx->nodeType != ELEMENT_NODE) return;
        Matcher match(test, ctx);
        if (match.kind == Matcher::Nothing) return;
        for (domNode *c = domWalkNext(ctx, ctx); c; c = domWalkNext(c, ctx)) {
            if (match(c) && !sink.add(c)) return;
        }
        return;
    }
    case AxisParent:
    case GetParentNode: {
        domNode *p = xpParent(ctx);
        if (p && (step->type == GetParentNode || testNode(p, test))) out.push_back(p);
        return;
    }
    case AxisSelf:
        if (testNode(ctx, test)) out.push_back(ctx);
        return;
    case GetContextNode:
        out.push_back(ctx);
        return;
    case SelectRoot:
        out.push_back(rootOf(ctx));
        return;
    case AxisAncestor:
    case AxisAncestorOrSelf: {
        // Nearest first, so that a positional predicate stops the climb.
        std::size_t start = out.size();
        bool more = step->type != AxisAncestorOrSelf || !testNode(ctx, test) || sink.add(ctx);
        for (domNode *p = more ? xpParent(ctx) : nullptr; p; p = xpParent(p)) {
            if (testNode(p, test) && !sink.add(p)) break;
        }
        std::reverse(out.begin() + (long)start, out.end());
        return;
    }
    case AxisFollowingSibling:
        if (!hasSiblings(ctx)) return;
        for (domNode *s = ctx->nextSibling; s; s = s->nextSibling) {
            if (testNode(s, test) && !sink.add(s)) return;
        }
        return;
    case AxisPrecedingSilbing: {
        if (!hasSiblings(ctx)) return;
        std::size_t start = out.size();
        for (domNode *s = ctx->previousSibling; s; s = s->previousSibling) {
            if (testNode(s, test) && !sink.add(s)) break;
        }
        std::reverse(out.begin() + (long)start, out.end());
        return;
    }
    case AxisFollowing: {
        domNode *c = followingStart(ctx);
        for (domNode *top = c ? treeTop(c) : nullptr; c; c = domWalkNext(c, top)) {
            if (testNode(c, test) && !sink.add(c)) return;
        }
        return;
    }
    case AxisPreceding: {
        domNode *s = isAttr(ctx) ? attrOwner(ctx) : ctx;
        if (isRoot(s)) return;
        if (hint > 0) {
            // A positional predicate needs the nearest nodes only: walk
            // backwards in document order and stop at the hint.
            std::size_t start = out.size();
            precedingBackwards(s, test, sink);
            std::reverse(out.begin() + (long)start, out.end());
            return;
        }
        NodeVec path;  // s and its ancestors below the root, nearest first
        for (domNode *p = s; p && !isRoot(p); p = p->parentNode) path.push_back(p);
        domNode *top = path.back();
        auto emitSubtree = [&](domNode *x) {
            for (domNode *c = x; c; c = domWalkNext(c, x)) {
                if (testNode(c, test)) out.push_back(c);
            }
        };
        if (isTopLevel(top)) {
            for (domNode *x = rootOf(top)->firstChild; x && x != top; x = x->nextSibling) emitSubtree(x);
        }
        for (std::size_t i = path.size() - 1; i > 0; i--) {
            domNode *anc = path[i], *below = path[i - 1];
            for (domNode *x = anc->firstChild; x && x != below; x = x->nextSibling) emitSubtree(x);
        }
        return;
    }
    default:
        return;
    }
}

// ---- predicates -----------------------------------------------------------------

static bool predicateHolds(const xpathResultSet *r, int position) {
    if (isNumberValue(r)) return numberOf(r) == (double)position;
    return booleanOf(r);
}

// Filters L (document order) through the run of Pred nodes starting at
// pred; positions count in axis order (from the end for reverse axes).
static int applyPredicates(ast *pred, NodeVec &L, bool reverse, EvalCtx &c) {
    for (ast *p = pred; p && p->type == Pred; p = p->next) {
        if (L.empty()) return 0;
        ast *e = p->child;
        std::size_t n = L.size();
        if (e && !e->next && (e->type == Int || e->type == Real)) {
            double k = e->type == Int ? (double)e->intvalue : e->realvalue;
            if (k >= 1.0 && k <= (double)n && k == std::floor(k)) {
                std::size_t i = (std::size_t)k;
                domNode *keep = reverse ? L[n - i] : L[i - 1];
                L.assign(1, keep);
            } else {
                L.clear();
            }
            continue;
        }
        if (!e->next && e->type == ExecFunction && e->intvalue == XPATH_FN_LAST && !e->child) {
            L.assign(1, reverse ? L.front() : L.back());  // [last()]: the last in axis order
            continue;
        }
        if (reverse) std::reverse(L.begin(), L.end());
        xpathResultSet view = viewOf(L);
        NodeVec kept;
        bool quick = true;
        for (std::size_t i = 0; i < n; i++) {
            bool holds;
            if (quick && (quick = quickPredicate(e, true, L[i], &holds))) {
                if (holds) kept.push_back(L[i]);
                continue;
            }
            RS r;
            int rc = e->next ? evalChain(e, c, L[i], (int)i, &view, &r)
                             : evalNode(e, c, L[i], (int)i, &view, &r);
            if (rc) return rc;
            if (predicateHolds(&r.r, (int)i + 1)) kept.push_back(L[i]);
        }
        if (reverse) std::reverse(kept.begin(), kept.end());
        L.swap(kept);
    }
    return 0;
}

// ---- steps over a node list ---------------------------------------------------

// Collects nodes from several contexts; sorts once at the end if needed.
struct Acc {
    NodeVec v;
    bool sorted = true;
    void push(domNode *n) {
        if (sorted && !v.empty() && !before(v.back(), n)) sorted = false;
        v.push_back(n);
    }
    void pushAll(const NodeVec &nv) { for (domNode *n : nv) push(n); }
    void finish() { if (!sorted) sortUnique(v); }
};

// Whether the run of Pred nodes from pred keeps or drops each node on its
// own: no predicate may be a number or read the context position or size
// (extension functions are handed both).
static bool positionFree(ast *pred) {
    for (ast *p = pred; p && p->type == Pred; p = p->next) {
        ast *e = p->child;
        if (!e) return false;
        if (!e->next) {
            switch (e->type) {
            case Equal: case NotEqual: case Less: case LessOrEq: case Greater: case GreaterOrEq:
            case And: case Or:
                break;
            case EvalSteps:  // (expr): a number in parentheses is still a position
                if (!xpathNeverNumber(e)) return false;
                break;
            case ExecFunction:
                switch (e->intvalue) {
                case XPATH_FN_NOT: case XPATH_FN_BOOLEAN: case XPATH_FN_CONTAINS:
                case XPATH_FN_STARTS_WITH: case XPATH_FN_TRUE: case XPATH_FN_FALSE: case XPATH_FN_LANG:
                    break;
                default:
                    return false;
                }
                break;
            default:
                if (!isStepKind(e->type)) return false;
            }
        }
        if (xpathUsesPosition(e)) return false;
    }
    return true;
}

// Whether node n passes every predicate of a position-free run.
static int passesAll(ast *pred, domNode *n, EvalCtx &c, bool *holds) {
    *holds = true;
    for (ast *p = pred; p && p->type == Pred && *holds; p = p->next) {
        ast *e = p->child;
        if (quickPredicate(e, true, n, holds)) continue;
        domNode *one[1] = {n};
        xpathResultSet view;
        xpathRSInit(&view);
        view.type = NodeSetResult;
        view.nodes = one;
        view.nrNodes = view.allocated = 1;
        view.intvalue = 1;  // borrowed, as viewOf makes it
        RS r;
        int rc = e->next ? evalChain(e, c, n, 0, &view, &r) : evalNode(e, c, n, 0, &view, &r);
        if (rc) return rc;
        *holds = booleanOf(&r.r);
    }
    return 0;
}

// A "//" step with predicates: the predicates apply per parent (for a
// child step after //) or per node (descendant-or-self), as // means
// /descendant-or-self::node()/.  One pre-order pass, one sort.
static int slashSlashWithPredicates(ast *step, ast *preds, domNode *ctx, EvalCtx &c, Acc &acc) {
    int hint = step->intvalue;
    if (hint == 0 && positionFree(preds)) {
        // Each node is kept or dropped on its own: one walk, no lists.
        domNode *first = step->type == AxisDescendantOrSelf ? ctx
                       : ctx->nodeType == ELEMENT_NODE ? domWalkNext(ctx, ctx) : nullptr;
        Matcher match(step->child, ctx);
        if (match.kind == Matcher::Nothing) first = nullptr;
        for (domNode *m = first; m; m = domWalkNext(m, ctx)) {
            if (!match(m)) continue;
            bool holds;
            if (int rc = passesAll(preds, m, c, &holds)) return rc;
            if (holds) acc.push(m);
        }
        return 0;
    }
    if (step->type == AxisDescendantOrSelf) {
        domNode *base = ctx;
        for (domNode *m = base; m; m = domWalkNext(m, base)) {
            bool pass = testNode(m, step->child);
            if (!pass) continue;
            NodeVec L{m};
            int rc = applyPredicates(preds, L, false, c);
            if (rc) return rc;
            acc.pushAll(L);
        }
        return 0;
    }
    if (ctx->nodeType != ELEMENT_NODE) return 0;
    Matcher match(step->child, ctx);
    if (match.kind == Matcher::Nothing) return 0;
    NodeVec L;
    for (domNode *e = ctx; e; e = domWalkNext(e, ctx)) {
        if (e->nodeType != ELEMENT_NODE || !e->firstChild) continue;
        L.clear();
        Sink sink{L, hint};
        for (domNode *ch = e->firstChild; ch; ch = ch->nextSibling) {
            if (match(ch) && !sink.add(ch)) break;
        }
        if (L.empty()) continue;
        int rc = applyPredicates(preds, L, false, c);
        if (rc) return rc;
        acc.pushAll(L);
    }
    return 0;
}

// Applies one step (with the Pred run `preds`, may be NULL) to every node
// of ctxs (document order) and leaves the union in out, in document order.
static int stepOverList(ast *step, ast *preds, const NodeVec &ctxs, EvalCtx &c, NodeVec &out) {
    Acc acc;
    int type = step->type;
    if (type == AxisNamespace) {  // the nodes live in the evaluation context
        NodeVec L;
        for (domNode *ctx : ctxs) {
            L.clear();
            namespaceAxis(step->child, ctx, c, L);
            int rc = preds ? applyPredicates(preds, L, false, c) : 0;
            if (rc) return rc;
            acc.pushAll(L);
        }
        acc.finish();
        out.swap(acc.v);
        return 0;
    }
    if (preds && (type == AxisDescendant || type == AxisDescendantOrSelf)) {
        for (domNode *ctx : ctxs) {
            int rc = slashSlashWithPredicates(step, preds, ctx, c, acc);
            if (rc) return rc;
        }
        acc.finish();
        out.swap(acc.v);
        return 0;
    }
    if (preds) {
        bool reverse = isReverseAxis(type);
        NodeVec L;
        for (domNode *ctx : ctxs) {
            L.clear();
            axisNodes(step, ctx, L, step->intvalue);
            int rc = applyPredicates(preds, L, reverse, c);
            if (rc) return rc;
            acc.pushAll(L);
        }
        acc.finish();
        out.swap(acc.v);
        return 0;
    }
    switch (type) {
    case AxisDescendant:
    case AxisDescendantOrSelf:
    case AxisDescendantLit:
    case AxisDescendantOrSelfLit: {
        // A context inside the subtree of the previous one adds nothing new.
        domNode *prev = nullptr, *prevEnd = nullptr;
        for (domNode *ctx : ctxs) {
            if (prev && !isAttr(ctx) && before(prev, ctx)
                && (ctx == prevEnd || before(ctx, prevEnd))) {
                continue;
            }
            axisNodes(step, ctx, acc.v, 0);
            if (ctx->nodeType == ELEMENT_NODE) { prev = ctx; prevEnd = lastDescendant(ctx); }
        }
        // Several unrelated contexts still come out in order: re-check.
        if (ctxs.size() > 1) acc.sorted = std::is_sorted(acc.v.begin(), acc.v.end(), before)
                                          && std::adjacent_find(acc.v.begin(), acc.v.end()) == acc.v.end();
        break;
    }
    case AxisFollowing: {
        // following of a set is the following of its earliest starting point.
        domNode *best = nullptr;
        for (domNode *ctx : ctxs) {
            domNode *s = followingStart(ctx);
            if (s && (!best || before(s, best))) best = s;
        }
        if (best) {
            domNode *top = treeTop(best);
            for (domNode *n = best; n; n = domWalkNext(n, top)) {
                if (testNode(n, step->child)) acc.v.push_back(n);
            }
        }
        break;
    }
    case AxisPreceding: {
        // preceding of a set is the preceding of its last node.
        domNode *last = nullptr;
        for (domNode *ctx : ctxs) if (!last || before(last, ctx)) last = ctx;
        if (last) axisNodes(step, last, acc.v, 0);
        break;
    }
    case AxisFollowingSibling:
    case AxisPrecedingSilbing: {
        // Siblings of a set, per sibling list: the following siblings of
        // its first context there, or the preceding ones of its last.
        if (ctxs.size() == 1) { axisNodes(step, ctxs[0], acc.v, 0); break; }
        bool following = type == AxisFollowingSibling;
        std::unordered_map<domNode *, domNode *> pick;  // list owner -> context
        std::vector<domNode *> owners;
        for (domNode *ctx : ctxs) {
            if (!hasSiblings(ctx)) continue;
            auto ins = pick.emplace(xpParent(ctx), ctx);
            if (ins.second) owners.push_back(ins.first->first);
            else if (!following) ins.first->second = ctx;
        }
        for (domNode *owner : owners) axisNodes(step, pick[owner], acc.v, 0);
        acc.sorted = owners.size() <= 1;
        break;
    }
    case AxisAncestor:
    case AxisAncestorOrSelf:
    case AxisParent:
    case GetParentNode: {
        if (ctxs.size() == 1) { axisNodes(step, ctxs[0], acc.v, 0); break; }
        std::unordered_set<domNode *> visited;
        bool self = type == AxisAncestorOrSelf;
        bool climb = type == AxisAncestor || type == AxisAncestorOrSelf;
        for (domNode *ctx : ctxs) {
            if (self && (testNode(ctx, step->child))) {
                if (visited.insert(ctx).second) acc.v.push_back(ctx);
            }
            for (domNode *p = xpParent(ctx); p; p = climb ? xpParent(p) : nullptr) {
                if (!visited.insert(p).second) break;
                if (type == GetParentNode || testNode(p, step->child)) acc.v.push_back(p);
            }
        }
        acc.sorted = false;
        break;
    }
    case AxisAttribute:
        // Contexts in document order have their attributes in that order.
        for (domNode *ctx : ctxs) axisNodes(step, ctx, acc.v, 0);
        break;
    default:
        if (ctxs.size() == 1) {
            axisNodes(step, ctxs[0], acc.v, 0);
        } else {
            NodeVec L;
            for (domNode *ctx : ctxs) {
                L.clear();
                axisNodes(step, ctx, L, 0);
                acc.pushAll(L);
            }
        }
        break;
    }
    acc.finish();
    out.swap(acc.v);
    return 0;
}

static ast *skipPreds(ast *s) {
    while (s && s->type == Pred) s = s->next;
    return s;
}

static bool inDocOrder(const NodeVec &v) {
    for (std::size_t i = 1; i < v.size(); i++) if (!before(v[i - 1], v[i])) return false;
    return true;
}

// Matches of a last step without predicates from one context, counted in
// a walk (-1: a step kind that is not counted this way).
static long countMatches(ast *step, domNode *ctx) {
    long n = 0;
    switch (step->type) {
    case AxisDescendant:
    case AxisDescendantOrSelf:
    case AxisDescendantLit:
    case AxisDescendantOrSelfLit: {
        bool self = step->type == AxisDescendantOrSelf || step->type == AxisDescendantOrSelfLit;
        if (self && testNode(ctx, step->child)) n++;
        if (ctx->nodeType != ELEMENT_NODE) return n;
        Matcher match(step->child, ctx);
        if (match.kind == Matcher::Nothing) return n;
        for (domNode *m = domWalkNext(ctx, ctx); m; m = domWalkNext(m, ctx)) {
            if (match(m)) n++;
        }
        return n;
    }
    case AxisChild:
        if (ctx->nodeType != ELEMENT_NODE) return 0;
        for (domNode *m = ctx->firstChild; m; m = m->nextSibling) {
            if (testNode(m, step->child)) n++;
        }
        return n;
    default:
        return -1;
    }
}

// The chain of steps; with count set, *count receives the size of the
// result where the last step can be counted without collecting its nodes
// (result stays empty then), else -1.
static int runChain(ast *steps, EvalCtx &c, domNode *ctxNode, int position,
                    xpathResultSet *nodeList, xpathResultSet *result, long *count) {
    if (count) *count = -1;
    ast *s = steps;
    if (!s) return 0;
    NodeVec cur;
    if (isStepKind(s->type)) {
        ast *preds = s->next && s->next->type == Pred ? s->next : nullptr;
        NodeVec ctxs{ctxNode};
        int rc = stepOverList(s, preds, ctxs, c, cur);
        if (rc) return rc;
        s = skipPreds(s->next);
    } else {
        RS first;
        int rc = evalNode(s, c, ctxNode, position, nodeList, &first);
        if (rc) return rc;
        s = s->next;
        if (!s) {  // a lone primary expression keeps its own type
            *result = first.r;
            xpathRSInit(&first.r);
            return 0;
        }
        if (!isNodeSetLike(&first.r)) {
            return setError(c, XPATH_EVAL_ERR, s->type == Pred ? "predicate requires a node set!"
                                                                : "location step requires a node set!");
        }
        cur.assign(first->nodes, first->nodes + first->nrNodes);
        if (!inDocOrder(cur)) sortUnique(cur);
        if (s->type == Pred) {
            rc = applyPredicates(s, cur, false, c);
            if (rc) return rc;
            s = skipPreds(s);
        }
    }
    while (s && !cur.empty()) {
        NodeVec next;
        if (count && !s->next && cur.size() == 1 && isStepKind(s->type)) {
            long n = countMatches(s, cur[0]);
            if (n >= 0) { *count = n; return 0; }
        }
        if (isStepKind(s->type)) {
            ast *preds = s->next && s->next->type == Pred ? s->next : nullptr;
            int rc = stepOverList(s, preds, cur, c, next);
            if (rc) return rc;
            s = skipPreds(s->next);
        } else {
            // Any other node inside a path: evaluated per context node;
            // its values must be node sets.
            Acc acc;
            xpathResultSet view = viewOf(cur);
            for (std::size_t i = 0; i < cur.size(); i++) {
                RS r;
                int rc = evalNode(s, c, cur[i], (int)i, &view, &r);
                if (rc) return rc;
                if (!isNodeSetLike(&r.r)) {
                    return setError(c, XPATH_EVAL_ERR, "can not merge different result types!");
                }
                for (int k = 0; k < r->nrNodes; k++) acc.push(r->nodes[k]);
            }
            acc.finish();
            next.swap(acc.v);
            s = s->next;
            if (s && s->type == Pred) {
                int rc = applyPredicates(s, next, false, c);
                if (rc) return rc;
                s = skipPreds(s);
            }
        }
        cur.swap(next);
    }
    setNodes(result, cur);
    return 0;
}

int evalChain(ast *steps, EvalCtx &c, domNode *ctxNode, int position,
              xpathResultSet *nodeList, xpathResultSet *result) {
    return runChain(steps, c, ctxNode, position, nodeList, result, nullptr);
}

int countChain(ast *steps, EvalCtx &c, domNode *ctxNode, int position,
               xpathResultSet *nodeList, xpathResultSet *result, long *count) {
    return runChain(steps, c, ctxNode, position, nodeList, result, count);
}

int evalStepNode(ast *step, EvalCtx &c, domNode *ctxNode, xpathResultSet *result) {
    NodeVec ctxs{ctxNode}, out;
    int rc = stepOverList(step, nullptr, ctxs, c, out);
    if (rc) return rc;
    setNodes(result, out);
    return 0;
}

}  // namespace kelp_xpath
