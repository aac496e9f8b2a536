// Pattern matching: whether a node matches a compiled pattern.  The walk
// starts at the node and follows the pattern's chain, which the parser
// stores from the last step back to the first, moving up to the parent or
// to the ancestors between steps.  Predicates see the siblings the step
// would have selected (FillNodeList) or the node alone
// (FillWithCurrentNode) when none of them depends on the position.

#include <cstring>
#include <unordered_map>

#include "xpath/evalint.h"

namespace kelp_xpath {

// For each (parent, FillNodeList node): the siblings the step selects and
// the index of each, so that matching every child of a long list costs
// one pass, not one pass per child.  Kept for the evaluation context's
// life; documents being built are not remembered.
struct SiblingMemo {
    struct Entry {
        NodeVec nodes;
        std::unordered_map<domNode *, long> index;
    };
    struct KeyHash {
        size_t operator()(const std::pair<domNode *, ast *> &k) const {
            return std::hash<void *>()(k.first) ^ (std::hash<void *>()(k.second) << 1);
        }
    };
    std::unordered_map<std::pair<domNode *, ast *>, Entry, KeyHash> entries;
};

void SiblingMemoFree::operator()(SiblingMemo *m) const { delete m; }

namespace {

// The root of a document, or the root element of a result tree fragment
// (an element with an empty name that has no parent).
bool isRootLike(domNode *n) {
    if (n->nodeType != ELEMENT_NODE) return false;
    if (n == n->ownerDocument->rootNode) return true;
    return !n->parentNode && n->nodeName[0] == '\0';
}

// The parent as patterns see it (NULL above the root).
domNode *patternParent(domNode *n) {
    if (isAttr(n)) return attrOwner(n);
    if (isRootLike(n)) return nullptr;
    return xpParent(n);
}

// A node test applied to a node on the child axis (any node but
// attributes and roots), as the engine's steps apply it.
bool childTest(domNode *n, ast *t) {
    if (isAttr(n) || isRootLike(n)) return false;
    ast step{AxisChild, t, nullptr, nullptr, 0, 0.0};
    return nodeTest(n, &step);
}

// A node test on the attribute axis (never a namespace declaration).
bool attributeTest(domNode *n, ast *t) {
    if (!isAttr(n)) return false;
    ast step{AxisAttribute, t, nullptr, nullptr, 0, 0.0};
    return nodeTest(n, &step);
}

// Whether a step (a bare test, AxisChild or AxisAttribute) holds for n.
bool stepHolds(domNode *n, ast *step) {
    switch (step->type) {
    case AxisChild:
        return step->child && childTest(n, step->child);
    case AxisAttribute:
        return attributeTest(n, step->child);
    default:
        return childTest(n, step);
    }
}

bool valueHolds(const xpathResultSet *r, long position) {
    if (isNumberValue(r)) return numberOf(r) == (double)position;
    return booleanOf(r);
}

int evalPredicate(ast *e, EvalCtx &c, domNode *n, int pos, xpathResultSet *list, xpathResultSet *out) {
    return e->next ? evalChain(e, c, n, pos, list, out) : evalNode(e, c, n, pos, list, out);
}

int matchFrom(ast *p, EvalCtx &c, domNode *cur);

// The chain from p on, for cur, with the predicate list L and the index
// of cur in it.
int matchChain(ast *p, EvalCtx &c, domNode *cur, NodeVec &L, long pos) {
    NodeVec *list = &L;  // the current list: L, or a remembered sibling list
    for (; p; p = p->next) {
        switch (p->type) {
        case CombinePath:
            for (ast *alt = p->child; alt; alt = alt->next) {
                int rc = matchFrom(alt->type == EvalSteps ? alt->child : alt, c, cur);
                if (rc == 1) return 1;
                if (rc < 0) {  // an alternative that fails lets the others decide
                    if (c.errMsg && *c.errMsg) { Tcl_Free(*c.errMsg); *c.errMsg = nullptr; }
                }
            }
            return 0;
        case IsRoot:
            if (!isRootLike(cur)) return 0;
            break;
        case ToParent:
            cur = patternParent(cur);
            if (!cur) return 0;
            break;
        case ToAncestors: {
            if (!p->next) return 1;
            for (domNode *a = patternParent(cur); a; a = patternParent(a)) {
                int rc = matchFrom(p->next, c, a);
                if (rc) return rc;
            }
            return 0;
        }
        case FillWithCurrentNode:
            L.assign(1, cur);
            list = &L;
            pos = 0;
            break;
        case FillNodeList: {
            if (isRootLike(cur) || !p->child) return 0;
            L.clear();
            list = &L;
            pos = -1;
            long hint = p->intvalue;
            domNode *parent = isAttr(cur) ? attrOwner(cur) : xpParent(cur);
            if (parent && docOf(cur) != c.unstableDoc) {
                if (!c.siblings) c.siblings.reset(new SiblingMemo());
                auto key = std::make_pair(parent, p);
                auto it = c.siblings->entries.find(key);
                if (it == c.siblings->entries.end()) {
                    SiblingMemo::Entry e;
                    if (isAttr(cur)) {
                        for (domAttrNode *a = parent->firstAttr; a; a = a->nextSibling) {
                            domNode *an = (domNode *)(void *)a;
                            if (stepHolds(an, p->child)) e.nodes.push_back(an);
                        }
                    } else {
                        for (domNode *s = parent->firstChild; s; s = s->nextSibling)
                            if (stepHolds(s, p->child)) e.nodes.push_back(s);
                    }
                    for (size_t i = 0; i < e.nodes.size(); i++) e.index.emplace(e.nodes[i], (long)i);
                    it = c.siblings->entries.emplace(key, std::move(e)).first;
                }
                auto at = it->second.index.find(cur);
                if (at == it->second.index.end()) return 0;
                list = &it->second.nodes;
                pos = at->second;
                break;
            }
            if (isAttr(cur)) {
                for (domAttrNode *a = attrOwner(cur)->firstAttr; a; a = a->nextSibling) {
                    domNode *an = (domNode *)(void *)a;
                    if (!stepHolds(an, p->child)) continue;
                    if (an == cur) pos = (long)L.size();
                    L.push_back(an);
                    if (hint > 0 && (long)L.size() >= hint) break;
                }
            } else {
                domNode *parent = xpParent(cur);
                domNode *first = parent ? parent->firstChild : cur;
                for (domNode *s = first; s; s = s->nextSibling) {
                    if (!stepHolds(s, p->child)) continue;
                    if (s == cur) pos = (long)L.size();
                    L.push_back(s);
                    if (hint > 0 && (long)L.size() >= hint) break;
                }
            }
            if (pos < 0) return 0;
            break;
        }
        case Pred: {
            ast *e = p->child;
            if (!e || pos < 0) return 0;
            xpathResultSet view = viewOf(*list);
            {
                RS r;
                int rc = evalPredicate(e, c, cur, (int)pos, &view, &r);
                if (rc) return rc;
                if (!valueHolds(&r.r, pos + 1)) return 0;
            }
            // Narrow the list only where another predicate follows.
            if (list->size() > 1 && p->next && p->next->type == Pred) {
                NodeVec kept;
                long newPos = -1;
                for (std::size_t i = 0; i < list->size(); i++) {
                    domNode *n = (*list)[i];
                    RS r;
                    int rc = evalPredicate(e, c, n, (int)i, &view, &r);
                    if (rc) return rc;
                    if (!valueHolds(&r.r, (long)i + 1)) continue;
                    if (n == cur) newPos = (long)kept.size();
                    kept.push_back(n);
                }
                L.swap(kept);
                list = &L;
                pos = newPos;
                if (pos < 0) return 0;
            }
            break;
        }
        case ExecIdKey: {
            xpathResultSet view = viewOf(*list);
            RS r;
            int rc = evalNode(p, c, cur, pos < 0 ? 0 : (int)pos, &view, &r);
            if (rc) return rc;
            if (r->type != NodeSetResult) return 0;
            bool found = false;
            for (int i = 0; i < r->nrNodes; i++) if (r->nodes[i] == cur) { found = true; break; }
            if (!found) return 0;
            break;
        }
        case EvalSteps:
            return matchFrom(p->child, c, cur);
        case AxisChild:
        case AxisAttribute:
        case IsElement: case IsFQElement: case IsNSElement: case IsNode:
        case IsText: case IsComment: case IsPI: case IsSpecificPI:
            if (!stepHolds(cur, p)) return 0;
            break;
        case IsAttr:
        case IsNSAttr:
            if (!attributeTest(cur, p)) return 0;
            break;
        default:
            return 0;
        }
    }
    return 1;
}

int matchFrom(ast *p, EvalCtx &c, domNode *cur) {
    NodeVec L;
    return matchChain(p, c, cur, L, 0);
}

}  // namespace

int matchPattern(ast *pattern, EvalCtx &c, domNode *node) {
    if (!pattern || !node) return 0;
    return matchFrom(pattern, c, node);
}

}  // namespace kelp_xpath

extern "C" int xpathMatches(ast *pattern, domNode *exprContext, domNode *node, xpathCBs *cbs,
                            char **errMsg) {
    using namespace kelp_xpath;
    if (errMsg) *errMsg = nullptr;
    try {
        EvalCtx c{exprContext, cbs, errMsg, 1};
        return matchPattern(pattern, c, node);
    } catch (...) {
        if (errMsg) {
            if (*errMsg) Tcl_Free(*errMsg);
            *errMsg = xpStrdup("out of memory");
        }
        return XPATH_EVAL_ERR;
    }
}
