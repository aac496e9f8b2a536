/*
 * release.cpp --
 *
 *	Releasing nodes and documents.  Trees are walked without recursion
 *	(through the parent and sibling links), so any depth is fine, in the
 *	order callers rely on: the release callback runs for a child before
 *	its subtree is visited, children are visited last to first, and a
 *	node's own record goes back after its subtree.  Without a callback
 *	(and nothing kept) no order is owed, and the walk goes first child
 *	first instead; so it does for domFreeDocumentFlagged, whose callback
 *	runs only for the nodes flagged NODE_FLAG_TCL_COMMAND, each just
 *	before its record goes (a test of a byte the walk reads anyway).
 *	Records and values go back to the node allocator in batches, under
 *	one hold of its lock each.
 *
 *	Where records live: every node, attribute and short value record of
 *	every document is in the one process-wide pool of the node allocator
 *	(public domAlloc included), so a node that moved from one document to
 *	another is released with the document it ends up in, like its own
 *	nodes, and nothing of the document it came from refers to it.  A
 *	whole document is therefore not released by dropping pages of its
 *	own; what makes it cheap is one lock hold per batch, a block lookup
 *	through the page cache, and a walk that reads the records in the
 *	order they were made.  Values longer than 255 bytes (and values other
 *	code put on the C heap) are recognised in the batch as not the pool's
 *	and go to free.  In the KELP_MALLOC_NODES build every record is still
 *	its own malloc block freed one by one in the batch, so the sanitizer
 *	keeps catching a use after free.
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

namespace {

/* Collects the records and values of a walk and hands them back in
 * batches, so that the allocator's lock is taken once per batch instead
 * of once per record and value.  Nothing is released before flush: a
 * release callback run during the walk never meets a record that has
 * gone back already. */
struct Releaser {
    static constexpr int kBatch = 1024;
    void *records[kBatch];
    void *values[kBatch];
    int nRecords = 0, nValues = 0;

    Releaser() = default;
    Releaser(const Releaser &) = delete;
    Releaser &operator=(const Releaser &) = delete;
    ~Releaser() { flush(); }

    void record(void *p)
    {
        records[nRecords++] = p;
        if (nRecords == kBatch) flush();
    }
    void value(void *p)
    {
        if (!p) return;
        values[nValues++] = p;
        if (nValues == kBatch) flush();
    }
    void flush()
    {
        if (nRecords || nValues) domFreeBatch(records, nRecords, values, nValues);
        nRecords = nValues = 0;
    }
};

/* Gives back one node's strings, table entries and record.  With
 * wholeDoc the document's ID and base-URI tables are about to go as a
 * whole, so their entries are not looked up one by one. */
void releaseRecord(domDocument *doc, domNode *node, bool wholeDoc, Releaser &out)
{
    if (!wholeDoc) domBaseURIRemove(doc, node);
    switch (node->nodeType) {
    case ELEMENT_NODE: {
        domNamespaceIndexRelease(doc, node);
        domAttrNode *attr = node->firstAttr;
        if (node->nodeFlags & NODE_FLAG_ATTR_INDEX) domAttrIndexDrop(node);
        while (attr) {
            domAttrNode *next = attr->nextSibling;
            if (!wholeDoc && (attr->nodeFlags & ATTR_FLAG_ID)) {
                domIdRemoveIfOwner(doc, attr->nodeValue, node);
            }
            domNamespaceIndexRelease(doc, attr);
            out.value(attr->nodeValue);
            out.record(attr);
            attr = next;
        }
        break;
    }
    case PROCESSING_INSTRUCTION_NODE: {
        auto *pi = coerceToProcessingInstructionNode(node);
        out.value(pi->dataValue);
        out.value(pi->targetValue);
        break;
    }
    default:
        out.value(coerceToTextNode(node)->nodeValue);
        break;
    }
    out.record(node);
}

bool hasChildren(const domNode *node)
{
    return node->nodeType == ELEMENT_NODE && node->lastChild;
}

/* The release callback of a walk.  With flaggedOnly it runs only for
 * nodes flagged NODE_FLAG_TCL_COMMAND and owes no order. */
struct Hook {
    domFreeCallback cb = nullptr;
    void *clientData = nullptr;
    bool flaggedOnly = false;

    bool wants(const domNode *node) const
    {
        return cb && (!flaggedOnly || (node->nodeFlags & NODE_FLAG_TCL_COMMAND));
    }
    void operator()(domNode *node) const
    {
        if (wants(node)) cb(node, clientData);
    }
};

/* The walk when no callback wants its order: first child first, so that
 * the records are read in the order they were made, which is mostly
 * ascending addresses (the processor's prefetching keeps up; the order
 * below reads each element's attributes against the grain).  A
 * flaggedOnly hook runs for a node just before its record is collected:
 * its subtree and its earlier siblings may have gone back already. */
void releaseForward(domDocument *doc, domNode *start, bool wholeDoc, const Hook &hook,
                    Releaser &out)
{
    domNode *root = doc->rootNode;
    domNode *node = start;
    for (;;) {
        if (hasChildren(node)) {
            node = node->firstChild;
            continue;
        }
        for (;;) {
            hook(node);
            if (node == start) {
                releaseRecord(doc, node, wholeDoc, out);
                return;
            }
            domNode *next = node->nextSibling;
            domNode *parent = node->parentNode ? node->parentNode : root;
            releaseRecord(doc, node, wholeDoc, out);
            if (next) {
                node = next;
                break;
            }
            node = parent;
        }
    }
}

/* Whether freeTree walks first child first (and calls a flaggedOnly hook
 * for start itself); otherwise the hook is the caller's for start. */
bool walksForward(const Hook &hook, int dontfree)
{
    return !dontfree && (!hook.cb || hook.flaggedOnly);
}

/* The walk behind domFreeNode.  With force, a shared document's nodes
 * are freed too (the document itself is going away).  going is the
 * document being freed as a whole (or NULL): its tables go as a whole. */
void freeTree(domNode *start, const Hook &hook, int dontfree, bool force,
              const domDocument *going, Releaser &out)
{
    domDocument *doc = start->ownerDocument;
    const bool wholeDoc = doc == going;
    const bool kept = dontfree || (!force && domIsShared(doc));
    if (!kept && walksForward(hook, dontfree)) {
        releaseForward(doc, start, wholeDoc, hook, out);
        return;
    }
    /* The mark is for those who look at the node before it goes: the
     * callback, and holders of a node that is kept. */
    const bool mark = !dontfree;
    domNode *root = doc->rootNode;
    domNode *node = start;
    for (;;) {
        /* Enter node: mark it, then descend to its last child. */
        if (mark) node->nodeFlags |= NODE_FLAG_DELETED;
        if (hasChildren(node)) {
            node = node->lastChild;
            hook(node);
            continue;
        }
        /* node's subtree is done: finish it and its finished ancestors. */
        for (;;) {
            if (node == start) {
                if (!kept) releaseRecord(doc, node, wholeDoc, out);
                return;
            }
            domNode *prev = node->previousSibling;
            domNode *parent = node->parentNode ? node->parentNode : root;
            if (!kept) releaseRecord(doc, node, wholeDoc, out);
            if (prev) {
                node = prev;
                hook(node);
                break; /* enter the previous sibling */
            }
            node = parent;
        }
    }
}

} // namespace

extern "C" void domFreeNode(domNode *node, domFreeCallback freeCB, void *clientData,
                            int dontfree)
{
    if (!node || node->nodeType == ATTRIBUTE_NODE) return;
    Releaser out;
    freeTree(node, Hook{freeCB, clientData, false}, dontfree, false, nullptr, out);
}

extern "C" void domFreeDeletedNodes(domDocument *doc, domNode *stop)
{
    if (!doc) return;
    domNode *n = doc->deletedNodes;
    {
        Releaser out;
        while (n && n != stop) {
            domNode *next = n->nextSibling;
            freeTree(n, Hook{}, 0, true, nullptr, out);
            n = next;
        }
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

namespace {

/* The document's nodes; false when DOC_FLAG_KEEP keeps them (the hook
 * runs, nothing is freed, the flag goes). */
bool freeDocumentTree(domDocument *doc, const Hook &hook)
{
    int dontfree = 0;
    if (doc->nodeFlags & DOC_FLAG_KEEP) {
        doc->nodeFlags &= (unsigned char)~DOC_FLAG_KEEP;
        dontfree = 1;
    }
    const bool force = !dontfree;
    /* Every side-table entry goes at once, not node by node. */
    if (force) domNamespaceSideFree(doc);

    Releaser out;
    /* A top-level node: the hook runs for it first, unless the forward
     * walk calls it in its place. */
    auto freeTop = [&](domNode *n, int keep) {
        if (!walksForward(hook, keep)) hook(n);
        freeTree(n, hook, keep, true, doc, out);
    };
    if (doc->rootNode) freeTop(doc->rootNode, dontfree);
    for (domNode *n = doc->fragments; n;) {
        domNode *next = n->nextSibling;
        freeTop(n, dontfree);
        n = next;
    }
    if (dontfree) return false;
    doc->rootNode = nullptr;
    doc->fragments = nullptr;

    for (domNode *n = doc->deletedNodes; n;) {
        domNode *next = n->nextSibling;
        freeTop(n, 0);
        n = next;
    }
    doc->deletedNodes = nullptr;
    return true;
}

/* After the tree: the document's own tables and record. */
void freeDocumentTables(domDocument *doc)
{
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

void freeDocument(domDocument *doc, const Hook &hook)
{
    if (doc && freeDocumentTree(doc, hook)) freeDocumentTables(doc);
}

} // namespace

extern "C" void domFreeDocument(domDocument *doc, domFreeCallback freeCB, void *clientData)
{
    freeDocument(doc, Hook{freeCB, clientData, false});
}

extern "C" void domFreeDocumentFlagged(domDocument *doc, domFreeCallback freeCB,
                                       void *clientData)
{
    freeDocument(doc, Hook{freeCB, clientData, true});
}
