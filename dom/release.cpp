/*
 * release.cpp --
 *
 *	Releasing nodes and documents.  Trees are walked without recursion
 *	(through the parent and sibling links), so any depth is fine, in the
 *	order callers rely on: the release callback runs for a child before
 *	its subtree is visited, children are visited last to first, and a
 *	node's own record goes back after its subtree.
 */

#include "dom/internal.h"
#include "dom/locks.h"

/* ------------------------------------------------------------------ */
/* Table upkeep                                                        */
/* ------------------------------------------------------------------ */

void domIdRemoveIfOwner(domDocument *doc, const char *value, domNode *element)
{
    if (!doc->ids || !value) return;
    Tcl_HashEntry *h = Tcl_FindHashEntry(doc->ids, value);
    if (h && Tcl_GetHashValue(h) == (ClientData)element) Tcl_DeleteHashEntry(h);
}

void domBaseURIRemove(domDocument *doc, domNode *node)
{
    if (!(node->nodeFlags & NODE_FLAG_BASE_URI)) return;
    node->nodeFlags &= (unsigned char)~NODE_FLAG_BASE_URI;
    if (!doc->baseURIs) return;
    Tcl_HashEntry *h = Tcl_FindHashEntry(doc->baseURIs, (char *)node);
    if (!h) return;
    domHeapFree(Tcl_GetHashValue(h));
    Tcl_DeleteHashEntry(h);
}

static void freeAttributeRecord(domDocument *doc, domAttrNode *attr)
{
    if (attr->parentNode) domAttrIndexDrop(attr->parentNode);
    if (attr->nodeFlags & ATTR_FLAG_ID) domIdRemoveIfOwner(doc, attr->nodeValue, attr->parentNode);
    domNamespaceIndexRelease(doc, attr);
    domValueFree(attr->nodeValue);
    domFree(attr);
}

/* An attribute taken off its element: in a shared document it is parked
 * (its ID entry goes now), since a holder may still point at it. */
void domFreeAttribute(domDocument *doc, domAttrNode *attr)
{
    if (!domIsShared(doc)) {
        freeAttributeRecord(doc, attr);
        return;
    }
    if (attr->parentNode) domAttrIndexDrop(attr->parentNode);
    if (attr->nodeFlags & ATTR_FLAG_ID) domIdRemoveIfOwner(doc, attr->nodeValue, attr->parentNode);
    attr->nodeFlags = (unsigned char)((attr->nodeFlags & ~ATTR_FLAG_ID) | ATTR_FLAG_DELETED);
    attr->nextSibling = doc->deletedAttrs;
    doc->deletedAttrs = attr;
}

/* Parked attributes had their element's tables updated when they were
 * parked; the element may be gone by now, so it is not looked at. */
static void freeDeletedAttributes(domDocument *doc)
{
    for (domAttrNode *a = doc->deletedAttrs; a;) {
        domAttrNode *next = a->nextSibling;
        domValueFree(a->nodeValue);
        domFree(a);
        a = next;
    }
    doc->deletedAttrs = nullptr;
}

void domFreeStringTable(Tcl_HashTable *table)
{
    Tcl_HashSearch search;
    for (Tcl_HashEntry *h = Tcl_FirstHashEntry(table, &search); h; h = Tcl_NextHashEntry(&search)) {
        domHeapFree(Tcl_GetHashValue(h));
    }
    Tcl_DeleteHashTable(table);
    domHeapFree(table);
}

/* ------------------------------------------------------------------ */
/* Nodes                                                               */
/* ------------------------------------------------------------------ */

/* Gives back one node's strings, table entries and record. */
static void releaseRecord(domDocument *doc, domNode *node)
{
    domBaseURIRemove(doc, node);
    switch (node->nodeType) {
    case ELEMENT_NODE: {
        domNamespaceIndexRelease(doc, node);
        domAttrNode *attr = node->firstAttr;
        while (attr) {
            domAttrNode *next = attr->nextSibling;
            freeAttributeRecord(doc, attr);
            attr = next;
        }
        break;
    }
    case PROCESSING_INSTRUCTION_NODE: {
        auto *pi = coerceToProcessingInstructionNode(node);
        domValueFree(pi->dataValue);
        domValueFree(pi->targetValue);
        break;
    }
    default:
        domValueFree(coerceToTextNode(node)->nodeValue);
        break;
    }
    domFree(node);
}

static bool hasChildren(const domNode *node)
{
    return node->nodeType == ELEMENT_NODE && node->lastChild;
}

/* The walk behind domFreeNode.  With force, a shared document's nodes
 * are freed too (the document itself is going away). */
static void freeTree(domNode *start, domFreeCallback freeCB, void *clientData,
                     int dontfree, bool force)
{
    domDocument *doc = start->ownerDocument;
    const bool kept = dontfree || (!force && domIsShared(doc));
    domNode *root = doc->rootNode;
    domNode *node = start;
    for (;;) {
        /* Enter node: mark it, then descend to its last child. */
        if (!dontfree) node->nodeFlags |= NODE_FLAG_DELETED;
        if (hasChildren(node)) {
            node = node->lastChild;
            if (freeCB) freeCB(node, clientData);
            continue;
        }
        /* node's subtree is done: finish it and its finished ancestors. */
        for (;;) {
            if (node == start) {
                if (!kept) releaseRecord(doc, node);
                return;
            }
            domNode *prev = node->previousSibling;
            domNode *parent = node->parentNode ? node->parentNode : root;
            if (!kept) releaseRecord(doc, node);
            if (prev) {
                node = prev;
                if (freeCB) freeCB(node, clientData);
                break; /* enter the previous sibling */
            }
            node = parent;
        }
    }
}

extern "C" void domFreeNode(domNode *node, domFreeCallback freeCB, void *clientData,
                            int dontfree)
{
    if (!node || node->nodeType == ATTRIBUTE_NODE) return;
    freeTree(node, freeCB, clientData, dontfree, false);
}

extern "C" void domFreeDeletedNodes(domDocument *doc, domNode *stop)
{
    if (!doc) return;
    domNode *n = doc->deletedNodes;
    while (n && n != stop) {
        domNode *next = n->nextSibling;
        freeTree(n, nullptr, nullptr, 0, true);
        n = next;
    }
    doc->deletedNodes = n;
    freeDeletedAttributes(doc);
}

/* ------------------------------------------------------------------ */
/* Documents                                                           */
/* ------------------------------------------------------------------ */

static void freeDocInfo(domDocInfo *info)
{
    domHeapFree(info->publicId);
    domHeapFree(info->systemId);
    domHeapFree(info->internalSubset);
    domHeapFree(info->encoding);
    domHeapFree(info->method);
    domHeapFree(info->mediaType);
    if (info->cdataSectionElements) {
        Tcl_DeleteHashTable(info->cdataSectionElements);
        domHeapFree(info->cdataSectionElements);
    }
    domHeapFree(info);
}

static void freeXPathCache(Tcl_HashTable *cache)
{
    Tcl_HashSearch search;
    for (Tcl_HashEntry *h = Tcl_FirstHashEntry(cache, &search); h; h = Tcl_NextHashEntry(&search)) {
        void *ast = Tcl_GetHashValue(h);
        if (ast && domXPathCacheFreeProc) domXPathCacheFreeProc(ast);
    }
    Tcl_DeleteHashTable(cache);
    domHeapFree(cache);
}

extern "C" void domFreeDocument(domDocument *doc, domFreeCallback freeCB, void *clientData)
{
    if (!doc) return;
    int dontfree = 0;
    if (doc->nodeFlags & DOC_FLAG_KEEP) {
        doc->nodeFlags &= (unsigned char)~DOC_FLAG_KEEP;
        dontfree = 1;
    }
    const bool force = !dontfree;
    /* Every side-table entry goes at once, not node by node. */
    if (force) domNamespaceSideFree(doc);

    if (doc->rootNode) {
        if (freeCB) freeCB(doc->rootNode, clientData);
        freeTree(doc->rootNode, freeCB, clientData, dontfree, force);
    }
    for (domNode *n = doc->fragments; n;) {
        domNode *next = n->nextSibling;
        if (freeCB) freeCB(n, clientData);
        freeTree(n, freeCB, clientData, dontfree, force);
        n = next;
    }
    if (dontfree) return;
    doc->rootNode = nullptr;
    doc->fragments = nullptr;

    for (domNode *n = doc->deletedNodes; n;) {
        domNode *next = n->nextSibling;
        if (freeCB) freeCB(n, clientData);
        freeTree(n, freeCB, clientData, 0, true);
        n = next;
    }
    doc->deletedNodes = nullptr;
    freeDeletedAttributes(doc);

    domFreeNamespaces(doc);
    if (doc->nsMappings) {
        for (char **m = doc->nsMappings; *m; m++) domHeapFree(*m);
        domHeapFree(doc->nsMappings);
    }
    if (doc->docInfo) freeDocInfo(doc->docInfo);
    if (doc->ids) {
        Tcl_DeleteHashTable(doc->ids);
        domHeapFree(doc->ids);
    }
    if (doc->unparsedEntities) domFreeStringTable(doc->unparsedEntities);
    if (doc->baseURIs) domFreeStringTable(doc->baseURIs);
    if (doc->xpathCache) freeXPathCache(doc->xpathCache);
    if (doc->extResolver) Tcl_Free(doc->extResolver);
    Tcl_DeleteHashTable(&doc->tagNames);
    Tcl_DeleteHashTable(&doc->attrNames);
    /* A lock record that is not this document's stays where it is (a
     * leak) rather than corrupting the pool. */
    domLocksDetach(doc);
    std::free(doc);
}
