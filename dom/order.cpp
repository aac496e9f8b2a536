/*
 * order.cpp --
 *
 *	Document order.  Node numbers follow document order until a move makes
 *	them stale (DOC_FLAG_RENUMBER); the first order question after that
 *	renumbers the whole document in one pass, so sorting stays
 *	O(n log n) however many edits came before.
 *
 *	The order is total: documents by documentNumber; within a document the
 *	tree (pre-order) comes first, then the fragments, oldest first (from
 *	the tail of the fragment list to its head, which is where new
 *	fragments are pushed, so a new fragment numbers after everything
 *	before it); attributes follow their element, in list order.
 */

#include "dom/internal.h"

#include <mutex>

namespace {

/* Serialises renumbering among readers that hold a document's read lock
 * (writers never run beside them).  Renumbering is rare. */
std::mutex renumberMutex;

bool renumberPending(domDocument *doc)
{
    return __atomic_load_n(&doc->nodeFlags, __ATOMIC_ACQUIRE) & DOC_FLAG_RENUMBER;
}

/* Numbers node and its following siblings, each with its subtree, in
 * pre-order. */
void numberRun(domDocument *doc, domNode *node)
{
    for (domNode *s = node; s; s = s->nextSibling)
        for (domNode *n = s; n; n = domWalkNext(n, s)) n->nodeNumber = domNextNodeNumber(doc);
}

void numberDocument(domDocument *doc)
{
    domNode *root = doc->rootNode;
    root->nodeNumber = domNextNodeNumber(doc);
    numberRun(doc, root->firstChild);
    domNode *tail = doc->fragments;
    while (tail && tail->nextSibling) tail = tail->nextSibling;
    for (domNode *f = tail; f; f = f->previousSibling) {
        f->nodeNumber = domNextNodeNumber(doc);
        if (f->nodeType == ELEMENT_NODE && f->firstChild) numberRun(doc, f->firstChild);
    }
}

} // namespace

/*
 * Renumbers node and its following siblings with their subtrees.  For the
 * root node the whole document is renumbered, fragments included.
 */
extern "C" void domRenumberTree(domNode *node)
{
    if (!node || node->nodeType == ATTRIBUTE_NODE) return;
    domDocument *doc = node->ownerDocument;
    if (node != doc->rootNode) {
        numberRun(doc, node);
        return;
    }
    unsigned int start = doc->nodeCounter;
    numberDocument(doc);
    if (doc->nodeCounter < start) {
        /* The counter wrapped: start again from zero so numbers stay
         * unique and ordered. */
        doc->nodeCounter = 0;
        numberDocument(doc);
    }
}

void domEnsureNumbered(domDocument *doc)
{
    if (!renumberPending(doc)) return;
    std::lock_guard<std::mutex> hold(renumberMutex);
    if (!renumberPending(doc)) return;
    domRenumberTree(doc->rootNode);
    __atomic_fetch_and(&doc->nodeFlags, (unsigned char)~DOC_FLAG_RENUMBER, __ATOMIC_RELEASE);
}

/* 1 when node comes before other in document order, else 0. */
extern "C" int domPrecedes(domNode *node, domNode *other)
{
    if (!node || !other || node == other) return 0;
    if (node->nodeType == ATTRIBUTE_NODE || other->nodeType == ATTRIBUTE_NODE) {
        if (node->nodeType == ATTRIBUTE_NODE && other->nodeType == ATTRIBUTE_NODE) {
            domAttrNode *a = coerceToAttrNode(node), *b = coerceToAttrNode(other);
            if (a->parentNode == b->parentNode) {
                for (domAttrNode *x = a->nextSibling; x; x = x->nextSibling)
                    if (x == b) return 1;
                return 0;
            }
            node = a->parentNode;
            other = b->parentNode;
        } else if (other->nodeType == ATTRIBUTE_NODE) {
            other = coerceToAttrNode(other)->parentNode;
            if (other == node) return 1;
        } else {
            node = coerceToAttrNode(node)->parentNode;
            if (node == other) return 0;
        }
    }
    domDocument *d1 = node->ownerDocument, *d2 = other->ownerDocument;
    if (d1 != d2) return d1->documentNumber < d2->documentNumber;
    try {
        domEnsureNumbered(d1);
    } catch (...) {
        /* only a failing mutex gets here; numbers are then compared as
         * they are */
    }
    return node->nodeNumber < other->nodeNumber;
}

extern "C" domNode *domPreviousSibling(domNode *node)
{
    if (!node) return nullptr;
    if (node->nodeType != ATTRIBUTE_NODE) return node->previousSibling;
    domAttrNode *attr = coerceToAttrNode(node);
    domAttrNode *prev = nullptr;
    for (domAttrNode *a = attr->parentNode->firstAttr; a && a != attr; a = a->nextSibling)
        prev = a;
    return reinterpret_cast<domNode *>(prev);
}
