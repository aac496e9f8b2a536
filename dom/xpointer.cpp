/*
 * xpointer.cpp --
 *
 *	XPointer-style searches relative to a node: children, following or
 *	preceding siblings, descendants and ancestors, by instance number
 *	(1 = first from the near end, -1 = last) or all of them, filtered by
 *	node kind, element name and an attribute name/value pair.  A search
 *	for one instance stops as soon as it is reported.
 */

#include "dom/internal.h"

namespace {

struct Filter {
    domNodeType type;
    const char *element;
    const char *attrName;
    const char *attrValue;
    int attrLen;
};

bool matches(domNode *n, const Filter &f)
{
    if (f.type != ALL_NODES && n->nodeType != f.type) return false;
    if (f.element && (n->nodeType != ELEMENT_NODE || std::strcmp(n->nodeName, f.element) != 0))
        return false;
    if (!f.attrName) return true;
    if (n->nodeType != ELEMENT_NODE) return false;
    for (domAttrNode *a = n->firstAttr; a; a = a->nextSibling) {
        if (std::strcmp(a->nodeName, f.attrName) != 0) continue;
        if (f.attrValue && std::strcmp(f.attrValue, "*") == 0) return true;
        return f.attrValue && a->valueLength == f.attrLen
               && std::memcmp(a->nodeValue, f.attrValue, (size_t)f.attrLen) == 0;
    }
    return false;
}

/* Counting and reporting shared by the walkers. */
struct Search {
    Filter filter;
    int all;
    int instance;
    int *counter;
    domAddCallback add;
    void *clientData;
    int result = 0;   /* the callback's non-zero answer */
    bool done = false;

    /* Counts a match of n and reports it when wanted; true if reported. */
    bool offer(domNode *n, int step)
    {
        *counter += step;
        if (!all && *counter != instance) return false;
        int rc = add(n, clientData);
        if (rc != 0) {
            result = rc;
            done = true;
        } else if (!all) {
            done = true;
        }
        return true;
    }
};

int walkSiblings(Search &s, domNode *start, bool forward, domNode *stopAt, int step)
{
    for (domNode *n = start; n && n != stopAt && !s.done;
         n = forward ? n->nextSibling : n->previousSibling) {
        if (matches(n, s.filter)) s.offer(n, step);
    }
    return s.result;
}

} // namespace

extern "C" int domXPointerChild(domNode *node, int all, int instance, domNodeType type,
                                const char *element, const char *attrName,
                                const char *attrValue, int attrLen,
                                domAddCallback addCallback, void *clientData)
{
    if (!node || node->nodeType != ELEMENT_NODE) return 0;
    int counter = 0;
    Search s{{type, element, attrName, attrValue, attrLen}, all, instance, &counter,
             addCallback, clientData};
    if (instance >= 0) return walkSiblings(s, node->firstChild, true, nullptr, 1);
    return walkSiblings(s, node->lastChild, false, nullptr, -1);
}

extern "C" int domXPointerXSibling(domNode *node, int forward, int all, int instance,
                                   domNodeType type, const char *element,
                                   const char *attrName, const char *attrValue, int attrLen,
                                   domAddCallback addCallback, void *clientData)
{
    if (!node || node->nodeType == ATTRIBUTE_NODE) return 0;
    int counter = 0;
    Search s{{type, element, attrName, attrValue, attrLen}, all, instance, &counter,
             addCallback, clientData};
    domNode *parent = node->parentNode;
    /* The fragment list links unrelated nodes: they are no siblings. */
    if (!parent && !domIsTopLevel(node)) return 0;
    if (forward) {
        if (instance >= 0) return walkSiblings(s, node->nextSibling, true, nullptr, 1);
        if (!parent) return 0;
        return walkSiblings(s, parent->lastChild, false, node, -1);
    }
    /* Preceding siblings count down from the node, nearest first: the
     * n-th match is number -n and instance n is compared as -n. */
    if (instance >= 0) {
        s.instance = -instance;
        return walkSiblings(s, node->previousSibling, false, nullptr, -1);
    }
    if (!parent) return 0;
    s.instance = -instance;
    return walkSiblings(s, parent->firstChild, true, node, 1);
}

/*
 * Descendants in pre-order (mirrored for a negative instance).  A node
 * whose match is reported is not searched inside, so "all" yields the
 * outermost matches.  *counter carries the match number and starts at 0.
 */
extern "C" int domXPointerDescendant(domNode *node, int all, int instance, int *counter,
                                     domNodeType type, const char *element,
                                     const char *attrName, const char *attrValue,
                                     int attrLen, domAddCallback addCallback,
                                     void *clientData)
{
    if (!node || node->nodeType != ELEMENT_NODE || !counter) return 0;
    Search s{{type, element, attrName, attrValue, attrLen}, all, instance, counter,
             addCallback, clientData};
    bool forward = instance >= 0;
    int step = forward ? 1 : -1;
    auto first = [&](domNode *n) { return forward ? n->firstChild : n->lastChild; };
    auto next = [&](domNode *n) { return forward ? n->nextSibling : n->previousSibling; };
    domNode *n = first(node);
    while (n && !s.done) {
        bool reported = matches(n, s.filter) && s.offer(n, step);
        if (s.done) break;
        if (!reported && n->nodeType == ELEMENT_NODE && first(n)) {
            n = first(n);
            continue;
        }
        /* Top-level nodes climb to the root node (they have no parentNode). */
        while (n != node && !next(n))
            n = n->parentNode ? n->parentNode : n->ownerDocument->rootNode;
        if (n == node) break;
        n = next(n);
    }
    return s.result;
}

extern "C" int domXPointerAncestor(domNode *node, int all, int instance, int *counter,
                                   domNodeType type, const char *element,
                                   const char *attrName, const char *attrValue,
                                   int attrLen, domAddCallback addCallback,
                                   void *clientData)
{
    if (!node || !counter) return 0;
    Search s{{type, element, attrName, attrValue, attrLen}, all, instance, counter,
             addCallback, clientData};
    int step = instance >= 0 ? 1 : -1;
    /* An attribute's first ancestor is its element. */
    domNode *p = node->nodeType == ATTRIBUTE_NODE ? coerceToAttrNode(node)->parentNode
                                                  : node->parentNode;
    for (; p && !s.done; p = p->parentNode) {
        if (matches(p, s.filter)) s.offer(p, step);
    }
    return s.result;
}
