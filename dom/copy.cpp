/*
 * copy.cpp --
 *
 *	Cloning a node within its document (the clone is a fragment) and deep
 *	copying a node under a parent, possibly in another document, with the
 *	namespaces the copied names need declared on the copies.  Both walk
 *	the source iteratively in pre-order, so copies number in document
 *	order.
 */

#include "dom/internal.h"

#include <string>

namespace {

/* Appends attributes at the end of one element's list in constant time
 * each; declarations inserted meanwhile (they lead the list) are stepped
 * over. */
struct AttrTail {
    domNode *element;
    domAttrNode *last = nullptr;
    explicit AttrTail(domNode *e) : element(e)
    {
        for (domAttrNode *a = e->firstAttr; a; a = a->nextSibling) last = a;
    }
    void append(domAttrNode *attr)
    {
        if (!last) {
            last = element->firstAttr;
            if (!last) {
                element->firstAttr = attr;
                last = attr;
                return;
            }
        }
        while (last->nextSibling) last = last->nextSibling;
        last->nextSibling = attr;
        last = attr;
    }
};

domNode *cloneOne(domNode *src, domDocument *doc)
{
    switch (src->nodeType) {
    case ELEMENT_NODE: {
        domNode *e = domNewElementNode(doc, src->nodeName, ELEMENT_NODE);
        if (!e) throw std::bad_alloc();
        if (domSetNamespaceIndex(doc, e, domGetNamespaceIndex(doc, src)) != 0) {
            domDeleteNode(e, nullptr, nullptr);
            throw std::bad_alloc();
        }
        AttrTail tail(e);
        for (domAttrNode *a = src->firstAttr; a; a = a->nextSibling) {
            tail.append(domNewAttribute(e, a->nodeName, a->nodeValue,
                                        a->nodeFlags & ATTR_FLAG_NS_DECL,
                                        domGetNamespaceIndex(doc, a)));
        }
        return e;
    }
    case PROCESSING_INSTRUCTION_NODE: {
        domProcessingInstructionNode *pi = coerceToProcessingInstructionNode(src);
        domNode *c = reinterpret_cast<domNode *>(domNewProcessingInstructionNode(
            doc, pi->targetValue, pi->targetLength, pi->dataValue, pi->dataLength));
        if (!c) throw std::bad_alloc();
        return c;
    }
    default: {
        domTextNode *t = coerceToTextNode(src);
        domNode *c = reinterpret_cast<domNode *>(
            domNewTextNode(doc, t->nodeValue, t->valueLength, t->nodeType));
        if (!c) throw std::bad_alloc();
        return c;
    }
    }
}

/* Frees a half-built copy after a failure. */
void discard(domNode *top)
{
    if (top) domDeleteNode(top, nullptr, nullptr);
}

/* The part after the prefix of name with prefix replaced. */
std::string renamed(const std::string &prefix, const char *name)
{
    return prefix + ":" + domGetLocalName(name);
}

/* Makes namespace (prefix, uri) hold for the copy c (or for attr of c). */
int bindCopy(domNode *c, const char *prefix, const char *uri, domAttrNode *attr,
                       domScope &scope)
{
    std::string used;
    domNS *rec = domBindNamespace(c, prefix, uri, attr != nullptr, &used, &scope);
    if (!rec) return 0;
    if (!used.empty()) {
        domDocument *doc = c->ownerDocument;
        if (attr) attr->nodeName = domInternAttrName(doc, renamed(used, attr->nodeName).c_str());
        else c->nodeName = domInternTagName(doc, renamed(used, c->nodeName).c_str());
    }
    return rec->index;
}

/* Gives the fresh copy c of element src its declarations, namespace and
 * attributes, and enters it into scope.  withScope: declare everything in
 * scope at src first. */
void fillElementCopy(domNode *src, domNode *c, bool withScope, domScope &scope)
{
    domDocument *from = src->ownerDocument, *to = c->ownerDocument;
    if (withScope) domCopyNS(src, c);
    domAttrNode *a = src->firstAttr;
    for (; a && (a->nodeFlags & ATTR_FLAG_NS_DECL); a = a->nextSibling) {
        if (withScope) continue;
        domNS *ns = domGetNamespaceByIndex(from, domGetNamespaceIndex(from, a));
        if (!ns) continue;
        domNS *there = scope.lookup(ns->prefix);
        if (there && std::strcmp(there->uri, ns->uri) == 0) continue;
        if (domFindDeclaration(c, ns->prefix)) continue;
        domNS *rec = domNewNamespace(to, ns->prefix, ns->uri);
        if (rec) domAddDeclaration(c, rec);
    }
    scope.enter(c);
    domNS *ens = src->namespaceIndex ? domGetNamespaceByIndex(from, domGetNamespaceIndex(from, src)) : nullptr;
    std::string prefix = ens ? ens->prefix : "", uri = ens ? ens->uri : "";
    domStoreNamespaceIndex(to, c, bindCopy(c, prefix.c_str(), uri.c_str(), nullptr, scope));
    AttrTail tail(c);
    for (; a; a = a->nextSibling) {
        domAttrNode *copy = domNewAttribute(c, a->nodeName, a->nodeValue,
                                            a->nodeFlags & (unsigned char)~ATTR_FLAG_ID, 0);
        tail.append(copy);
        if (!a->namespaceIndex) continue;
        domNS *ns = domGetNamespaceByIndex(from, domGetNamespaceIndex(from, a));
        if (!ns) continue;
        std::string p = ns->prefix, u = ns->uri;
        domStoreNamespaceIndex(to, copy, bindCopy(c, p.c_str(), u.c_str(), copy, scope));
    }
}

/* Appends a childless node made just now (the newest number) as last
 * child of parent.  The caller has noted the append order once for the
 * whole copy: a pre-order copy only ever appends along its own rightmost
 * path. */
void appendFresh(domNode *parent, domNode *node)
{
    domFragmentUnlink(node->ownerDocument, node);
    domLinkLastChild(parent, node);
}

/* An element named like src appended as last child of parent. */
domNode *appendElementCopy(domNode *parent, domNode *src)
{
    domDocument *doc = parent->ownerDocument;
    domNode *e = domNewElementNode(doc, src->nodeName, ELEMENT_NODE);
    if (!e) throw std::bad_alloc();
    appendFresh(parent, e);
    return e;
}

/* Copies node's subtree under parent.  *firstCopy is the first copy this
 * operation appended (set here when NULL); it and what follows it are
 * never copied again when parent lies inside the source. */
void copySubtree(domNode *node, domNode *parent, bool copyNS, domNode **firstCopy)
{
    domDocument *doc = parent->ownerDocument;
    domNode *top = nullptr;
    domScope scope;
    scope.start(parent);
    domNoteFreshAppend(parent);
    try {
        domNode *copyParent = parent;
        int left = 0;
        for (domNode *n = node; n; ) {
            domNode *c;
            if (n->nodeType == ELEMENT_NODE) {
                c = appendElementCopy(copyParent, n);
                if (!top) top = c;
                fillElementCopy(n, c, copyNS && n == node, scope);
            } else {
                c = cloneOne(n, doc);
                appendFresh(copyParent, c);
                if (!top) top = c;
                scope.enter(c);
            }
            if (!*firstCopy) *firstCopy = top;
            n = domWalkStep(n, node, &left, *firstCopy);
            if (left == 0) copyParent = c;
            for (int i = 1; i < left; i++) copyParent = copyParent->parentNode;
            while (left-- > 0) scope.leave();
        }
    } catch (...) {
        discard(top);
        throw;
    }
    if (parent == doc->rootNode) domSetDocumentElement(doc);
}

} // namespace

/*
 * A copy of node (deep: with its subtree) as a fragment of node's own
 * document.  The root node is never cloned: NULL.
 */
extern "C" domNode *domCloneNode(domNode *node, int deep)
{
    if (!node || node->nodeType == ATTRIBUTE_NODE) return nullptr;
    domDocument *doc = node->ownerDocument;
    if (node == doc->rootNode) return nullptr;
    domNode *top = nullptr;
    try {
        top = cloneOne(node, doc);
        if (!deep || node->nodeType != ELEMENT_NODE || !node->firstChild) return top;
        domNode *cloneParent = top;
        int left = 0;
        for (domNode *n = node->firstChild; n; ) {
            domNode *c = cloneOne(n, doc);
            domFragmentUnlink(doc, c);
            domLinkLastChild(cloneParent, c);
            n = domWalkStep(n, node, &left, nullptr);
            if (left == 0) cloneParent = c;
            for (int i = 1; i < left; i++) cloneParent = cloneParent->parentNode;
        }
        return top;
    } catch (const std::bad_alloc &) {
        discard(top);
        return nullptr;
    }
}

/*
 * Appends a deep copy of node to parent, which may be in another document
 * and may even lie inside node's subtree.  Copying the root node copies
 * its children.  With copyNS every namespace in scope at node is declared
 * on the copy; without, the copies still declare what their names need.
 */
extern "C" domException domCopyTo(domNode *node, domNode *parent, int copyNS)
{
    if (!node || node->nodeType == ATTRIBUTE_NODE) return NOT_SUPPORTED_ERR;
    if (!parent || parent->nodeType != ELEMENT_NODE) return HIERARCHY_REQUEST_ERR;
    /* A copy cannot stop half-way: refuse one whose names could overflow
     * the target's namespace table. */
    if (!domRehomeFits(node, node->ownerDocument, parent->ownerDocument)) return NOT_SUPPORTED_ERR;
    try {
        if (node == node->ownerDocument->rootNode) {
            /* Copy the top level as it is now; copies appended under
             * parent are not copied again. */
            domNode *firstCopy = nullptr;
            domNode *stop = node->lastChild;
            for (domNode *c = node->firstChild; c; c = c->nextSibling) {
                copySubtree(c, parent, copyNS != 0, &firstCopy);
                if (c == stop) break;
            }
            return OK;
        }
        domNode *firstCopy = nullptr;
        copySubtree(node, parent, copyNS != 0, &firstCopy);
        return OK;
    } catch (const std::bad_alloc &) {
        return NOT_SUPPORTED_ERR;
    }
}
