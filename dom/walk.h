/*
 * walk.h --
 *
 *	Pre-order walks of a subtree through the node links, in constant
 *	stack space:
 *
 *	    for (domNode *n = top; n; n = domWalkNext(n, top)) ...
 *
 *	top may be any node: the root node (the walk covers the top level,
 *	whose nodes have no parentNode), a top-level node, a fragment (the
 *	walk never strays into the next fragment) or a node inside either.
 *	The current node may be changed but not moved or freed before the
 *	step away from it; if a script run meanwhile moved it out of top's
 *	subtree (or deleted it), the walk ends instead of straying forever.
 *	Included by dom.h; C99 and C++, C linkage.
 */

#ifndef KELP_DOM_WALK_H
#define KELP_DOM_WALK_H

#ifdef __cplusplus
#define DOM_WALK_INLINE inline
extern "C" {
#else
#define DOM_WALK_INLINE static inline
#endif

/* One step of the walk: the node after n (which lies in top's subtree) in
 * pre-order, or NULL once the subtree is done.  *left, if left is not
 * NULL, receives the number of nodes whose subtrees the step finishes (0
 * into n's first child, 1 to n's next sibling, more when it climbs).
 * skip, if not NULL, is passed over together with its following siblings
 * and their subtrees, as if they were not there. */
DOM_WALK_INLINE domNode *domWalkStep(domNode *n, domNode *top, int *left, domNode *skip)
{
    int pops = 1;
    if (n->nodeType == ELEMENT_NODE && n->firstChild && n->firstChild != skip) {
        if (left) *left = 0;
        return n->firstChild;
    }
    while (n != top && (!n->nextSibling || n->nextSibling == skip)) {
        /* Top-level nodes have no parentNode: their list belongs to the
         * root node.  A node without parent other than top is top-level,
         * as n lies in top's subtree and top is then the root node. */
        domNode *up = n->parentNode;
        if (!up) {
            up = n->ownerDocument->rootNode;
            /* Past the root without meeting top: a script run during the
             * walk moved or deleted the node; the walk ends there. */
            if (n == up) {
                if (left) *left = pops;
                return NULL;
            }
        }
        n = up;
        pops++;
    }
    if (left) *left = pops;
    return n == top ? NULL : n->nextSibling;
}

/* The node after n in the pre-order walk of top's subtree, NULL at its end. */
DOM_WALK_INLINE domNode *domWalkNext(domNode *n, domNode *top)
{
    return domWalkStep(n, top, NULL, NULL);
}

/* Like domWalkNext, but each element's attribute records (namespace
 * declarations included, cast to domNode *) come right after the element,
 * in list order, before its children.  n may be such an attribute. */
DOM_WALK_INLINE domNode *domWalkNextWithAttrs(domNode *n, domNode *top)
{
    if (n->nodeType == ATTRIBUTE_NODE) {
        domAttrNode *attr = (domAttrNode *)(void *)n;
        domNode *owner = attr->parentNode;
        if (n == top) return NULL;
        if (attr->nextSibling) return (domNode *)(void *)attr->nextSibling;
        if (owner->firstChild) return owner->firstChild;
        return domWalkStep(owner, top, NULL, NULL);
    }
    if (n->nodeType == ELEMENT_NODE && n->firstAttr) return (domNode *)(void *)n->firstAttr;
    return domWalkStep(n, top, NULL, NULL);
}

#ifdef __cplusplus
}
#endif
#undef DOM_WALK_INLINE

#endif /* KELP_DOM_WALK_H */
