/*
 * internal.h --
 *
 *	Helpers shared by the source files of the DOM core (dom/).  Not part
 *	of the public interface: nothing here is exported or reachable through
 *	the stubs table, and other subsystems must not include this header.
 *
 *	Heap convention inside the DOM core: every string a node, attribute,
 *	namespace record, docInfo or table entry owns (text values, PI target
 *	and data, attribute values, namespace URI/prefix, base URIs, unparsed
 *	entity system ids, nsMappings), the namespace array and the heap
 *	tables (baseURIs, ids, ...) comes from domHeapAlloc/domHeapRealloc and
 *	goes back with domHeapFree (the C heap).  Node and attribute records
 *	come from domAlloc/domFree.  The domHeap* helpers and the domCopy*
 *	helpers throw std::bad_alloc on exhaustion; every extern "C" entry
 *	point catches it and reports failure (NULL result or an error code).
 *
 *	Errors: the core returns codes (domException, NULL, -1) and, where a
 *	caller wants one, a message through char **errMsg.  It never sets an
 *	interpreter result or evaluates a script itself: only the callbacks
 *	its callers hand in do.  No exception leaves an extern "C" function:
 *	std::bad_alloc becomes the failure result ("out of memory" where a
 *	message is asked for); the core throws nothing else.
 */

#ifndef KELP_DOM_INTERNAL_H
#define KELP_DOM_INTERNAL_H

#include "dom/dom.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

/* ------------------------------------------------------------------ */
/* Heap                                                                */
/* ------------------------------------------------------------------ */

inline void *domHeapAlloc(size_t size)
{
    void *p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    return p;
}

inline void *domHeapRealloc(void *old, size_t size)
{
    void *p = std::realloc(old, size ? size : 1);
    if (!p) throw std::bad_alloc();
    return p;
}

inline void domHeapFree(void *p) { std::free(p); }

/* A heap block of exactly length bytes holding a copy of value (no NUL);
 * a block of one byte when length is 0, so the pointer is never NULL. */
inline char *domCopyBytes(const char *value, int length)
{
    char *p = static_cast<char *>(domHeapAlloc(length > 0 ? (size_t)length : 1));
    if (length > 0) std::memcpy(p, value, (size_t)length);
    return p;
}

/* A NUL-terminated heap copy; NULL is copied as "". */
inline char *domCopyString(const char *value)
{
    if (!value) value = "";
    size_t n = std::strlen(value);
    char *p = static_cast<char *>(domHeapAlloc(n + 1));
    std::memcpy(p, value, n + 1);
    return p;
}

/* A zero-filled node record from the node allocator; throws on failure. */
void *domAllocRecord(size_t size);

/* Releases mem when it is a record of the node allocator and returns 1;
 * returns 0 (and does nothing) for any other pointer. */
int domFreeIfOwned(void *mem);

/*
 * Value strings of nodes and attributes (text values, attribute values,
 * PI target and data).  Blocks of up to 255 bytes come from the node
 * allocator, which keeps no header per block, so that the many short
 * values of a document cost their length only; longer ones come from the
 * C heap.  Release them only with domValueFree, grow them only with
 * domValueRealloc.  A pointer from the C heap put there by other code is
 * released correctly too.
 */
inline char *domValueAlloc(size_t size)
{
    if (size == 0) size = 1;
    if (size <= 255) {
        void *p = domAlloc((int)size);
        if (!p) throw std::bad_alloc();
        return static_cast<char *>(p);
    }
    return static_cast<char *>(domHeapAlloc(size));
}

inline void domValueFree(void *p)
{
    if (p && !domFreeIfOwned(p)) domHeapFree(p);
}

/* The value grown or shrunk from oldSize to newSize bytes, contents kept. */
inline char *domValueRealloc(char *old, size_t oldSize, size_t newSize)
{
    if (old && newSize > 255 && oldSize > 255) {
        return static_cast<char *>(domHeapRealloc(old, newSize));
    }
    char *p = domValueAlloc(newSize);
    if (old) {
        std::memcpy(p, old, oldSize < newSize ? oldSize : newSize);
        domValueFree(old);
    }
    return p;
}

inline char *domValueCopyBytes(const char *value, int length)
{
    char *p = domValueAlloc(length > 0 ? (size_t)length : 1);
    if (length > 0) std::memcpy(p, value, (size_t)length);
    return p;
}

inline char *domValueCopyString(const char *value)
{
    if (!value) value = "";
    size_t n = std::strlen(value);
    char *p = domValueAlloc(n + 1);
    std::memcpy(p, value, n + 1);
    return p;
}

/* Releases many records and values under one hold of the allocator's
 * lock: each of records[0..nRecords) as domFree would, each of
 * values[0..nValues) as domValueFree would (those on the C heap go to
 * free after the lock is let go; values[] is reordered).  NULL entries
 * are not allowed. */
void domFreeBatch(void **records, int nRecords, void **values, int nValues);

/* Allocator figures for tests and benchmarks (one bin). */
struct domAllocStats {
    int    binSize;      /* rounded record size served, 0 if no bin yet */
    int    nrSlots;
    int    nrFreeSlots;
    int    nrBlocks;
    bool   hasSpare;     /* an empty block is kept for reuse */
    size_t blockBytes;   /* heap bytes of one block */
};
domAllocStats domAllocGetStats(int size);
/* 1 when mem is the start of a record currently handed out. */
int domAllocIsLive(const void *mem);

/* Record sizes, with and without the position trailer. */
inline size_t domRecordSize(domNodeType type, int withLineColumn)
{
    switch (type) {
    case ELEMENT_NODE:
        return withLineColumn ? sizeof(domNodeLC) : sizeof(domNode);
    case PROCESSING_INSTRUCTION_NODE:
        return withLineColumn ? sizeof(domProcessingInstructionNodeLC)
                              : sizeof(domProcessingInstructionNode);
    case ATTRIBUTE_NODE:
        return sizeof(domAttrNode);
    default: /* TEXT_NODE, CDATA_SECTION_NODE, COMMENT_NODE */
        return withLineColumn ? sizeof(domTextNodeLC) : sizeof(domTextNode);
    }
}

/* The position trailer of a record that carries NODE_FLAG_LINE_COLUMN. */
inline domLineColumn *domLineColumnOf(domNode *node)
{
    switch (node->nodeType) {
    case ELEMENT_NODE:
        return &reinterpret_cast<domNodeLC *>(node)->lineColumn;
    case PROCESSING_INSTRUCTION_NODE:
        return &reinterpret_cast<domProcessingInstructionNodeLC *>(node)->lineColumn;
    default:
        return &reinterpret_cast<domTextNodeLC *>(node)->lineColumn;
    }
}

/* ------------------------------------------------------------------ */
/* Numbering and interning                                             */
/* ------------------------------------------------------------------ */

inline unsigned int domNextNodeNumber(domDocument *doc) { return doc->nodeCounter++; }

/* The key of the entry for name in table (created when absent). */
inline const char *domInternName(Tcl_HashTable *table, const char *name)
{
    int isNew;
    Tcl_HashEntry *h = Tcl_CreateHashEntry(table, name, &isNew);
    return static_cast<const char *>(Tcl_GetHashKey(table, h));
}

/* ------------------------------------------------------------------ */
/* Child lists and the fragment list                                   */
/* ------------------------------------------------------------------ */

/* The element whose child list holds node: its parent, or the root node
 * for top-level nodes.  (Fragments also have a NULL parent; callers know
 * which case they are in.) */
inline domNode *domListOwner(domNode *node)
{
    return node->parentNode ? node->parentNode : node->ownerDocument->rootNode;
}

/* Links child (unlinked, same document) as the last child of parent;
 * under the root node the child's parentNode stays NULL. */
inline void domLinkLastChild(domNode *parent, domNode *child)
{
    child->previousSibling = parent->lastChild;
    child->nextSibling = nullptr;
    if (parent->lastChild) parent->lastChild->nextSibling = child;
    else parent->firstChild = child;
    parent->lastChild = child;
    child->parentNode = (parent == parent->ownerDocument->rootNode) ? nullptr : parent;
}

/* Unlinks child from the child list it is in (parent or root node). */
inline void domUnlinkChild(domNode *child)
{
    domNode *owner = domListOwner(child);
    if (child->previousSibling) child->previousSibling->nextSibling = child->nextSibling;
    else owner->firstChild = child->nextSibling;
    if (child->nextSibling) child->nextSibling->previousSibling = child->previousSibling;
    else owner->lastChild = child->previousSibling;
    child->previousSibling = child->nextSibling = nullptr;
    child->parentNode = nullptr;
}

/* Pushes node (unlinked) at the head of the document's fragment list. */
inline void domFragmentPush(domDocument *doc, domNode *node)
{
    node->parentNode = nullptr;
    node->previousSibling = nullptr;
    node->nextSibling = doc->fragments;
    if (doc->fragments) doc->fragments->previousSibling = node;
    doc->fragments = node;
}

/* Unlinks node from the document's fragment list. */
inline void domFragmentUnlink(domDocument *doc, domNode *node)
{
    if (node->previousSibling) node->previousSibling->nextSibling = node->nextSibling;
    else doc->fragments = node->nextSibling;
    if (node->nextSibling) node->nextSibling->previousSibling = node->previousSibling;
    node->previousSibling = node->nextSibling = nullptr;
}

/* True when node is on the fragment list itself (not inside a fragment). */
inline bool domIsFragmentHead(domNode *node)
{
    if (node->parentNode) return false;
    domDocument *doc = node->ownerDocument;
    if (doc->fragments == node) return true;
    if (!node->previousSibling) return false;
    /* Walk left to the head of whichever list node is in. */
    domNode *n = node;
    while (n->previousSibling) n = n->previousSibling;
    return n == doc->fragments;
}

/* True when appending a last child under parent keeps nodeNumber order
 * equal to document order: parent and every ancestor are the last child
 * of their list, up to the root node.  Fragments are not on the path,
 * and neither is a parent more than 128 levels deep (the walk is cut
 * there; a needless renumber flag only costs a renumbering). */
bool domIsOnRightmostPath(domNode *parent);

/* Sets DOC_FLAG_RENUMBER unless a node appended as last child of parent
 * numbers in document order. */
inline void domNoteAppend(domNode *parent)
{
    domDocument *doc = parent->ownerDocument;
    if (!(doc->nodeFlags & DOC_FLAG_RENUMBER) && !domIsOnRightmostPath(parent))
        doc->nodeFlags |= DOC_FLAG_RENUMBER;
}

/* ------------------------------------------------------------------ */
/* Tables                                                              */
/* ------------------------------------------------------------------ */

/* Removes the ids entry for value only when it designates element. */
void domIdRemoveIfOwner(domDocument *doc, const char *value, domNode *element);

/* Removes node's baseURIs entry (and frees its string), clears the flag. */
void domBaseURIRemove(domDocument *doc, domNode *node);

/* Frees one attribute record: its ids entry (when it designates the
 * parent element), value and record.  Does not unlink it. */
void domFreeAttribute(domDocument *doc, domAttrNode *attr);

/* Frees the namespace records and the table (the document is going). */
void domFreeNamespaces(domDocument *doc);
/* Side tables of large namespace tables (nsindex.cpp). */
void domNamespaceIndexDrop(domDocument *doc, const void *record);
void domNamespaceSideFree(domDocument *doc);
/* How many records of doc keep their index in the side table. */
size_t domNamespaceIndexEntries(domDocument *doc);
/* The record of (prefix, uri) through the pair index; *indexed false when
 * the table has none (the caller scans). */
domNS *domNamespacePairFind(domDocument *doc, const char *prefix, const char *uri, bool *indexed);
void domNamespacePairNote(domDocument *doc, domNS *ns);
/* domSetNamespaceIndex for code inside a try block. */
inline void domStoreNamespaceIndex(domDocument *doc, void *record, int index)
{
    unsigned char &b = static_cast<domNode *>(record)->namespaceIndex;
    if (index >= 0 && index < DOM_NS_INDEX_ESCAPE && b != DOM_NS_INDEX_ESCAPE) {
        b = (unsigned char)index;
        return;
    }
    if (domSetNamespaceIndex(doc, record, index) != 0) throw std::bad_alloc();
}
/* Drops record's side-table entry, if it has one, before it is freed. */
inline void domNamespaceIndexRelease(domDocument *doc, const void *record)
{
    if (static_cast<const domNode *>(record)->namespaceIndex == DOM_NS_INDEX_ESCAPE)
        domNamespaceIndexDrop(doc, record);
}

/* Frees a heap table whose values are domHeapAlloc'd strings (or NULL). */
void domFreeStringTable(Tcl_HashTable *table);

/* ------------------------------------------------------------------ */
/* Declarations appended by other files of dom/                        */
/* ------------------------------------------------------------------ */

/* nsscope.cpp (domb): namespace scope helpers */
#include <string>
/* The declaration of prefix ("" for the default) on element itself. */
domAttrNode *domFindDeclaration(domNode *element, const char *prefix);
/* The nearest declaration of prefix at node or an ancestor, or NULL. */
domAttrNode *domInScopeDeclaration(domNode *node, const char *prefix);
/* Adds the declaration of rec after element's leading declarations. */
domAttrNode *domAddDeclaration(domNode *element, domNS *rec);
/* The namespace bindings in force along a pre-order walk, so that walks
 * over deep trees look prefixes up in constant time instead of climbing.
 * start(parent) names the walk's parent; enter(node) for every node
 * visited (after its own declarations are in place), leave() when its
 * subtree is done.  A prefix the walk has not bound is looked up at the
 * parent once: in the parent's own declarations, then (for the parent's
 * own prefix) the parent's namespace, then by climbing. */
#include <unordered_map>
#include <vector>
struct domScope {
    struct Binding {
        std::string prefix;
        std::vector<domNS *> stack;  /* innermost last */
    };
    domDocument *doc = nullptr;
    domNode *parent = nullptr;
    std::vector<Binding> outer;      /* answers at parent, stack of one */
    std::vector<Binding> bindings;   /* one per prefix seen; few in practice */
    std::vector<unsigned> log;       /* binding ids pushed, in order */
    std::vector<size_t> frames;      /* log size at each enter() */
    /* Position by prefix in outer and bindings, kept once they are long. */
    std::unordered_map<std::string, unsigned> outerIds, bindingIds;
    void start(domNode *parent);
    void enter(domNode *node);
    void bind(const char *prefix, domNS *rec);
    void leave();
    domNS *lookup(const char *prefix);
};
/* A prefix "ns0", "ns1", ... that is bound neither at element nor above
 * (scope: the walk's bindings, or NULL to climb). */
std::string domFreshPrefix(domNode *element, domScope *scope);
/* Makes (prefix, uri) usable at element and returns its record.  When the
 * prefix is taken by another namespace (for attributes: anywhere in scope;
 * for the element itself: by its own declaration) a fresh prefix is
 * declared and stored in freshPrefix (left empty otherwise), and the
 * caller renames the node.
 * NULL: no namespace (prefix and uri empty and nothing to undo), or a full
 * namespace table.  Throws std::bad_alloc. */
domNS *domBindNamespace(domNode *element, const char *prefix, const char *uri,
                        bool forAttribute, std::string *freshPrefix, domScope *scope);

/* order.cpp (domb): document order */
/* Renumbers the document if its numbers are stale; safe to call from
 * several readers at once. */
void domEnsureNumbered(domDocument *doc);

/* Whether other holders keep doc (its deleted nodes are parked, not
 * freed).  The command layer changes refCount under its own lock from any
 * thread, so it is read atomically. */
inline bool domIsShared(const domDocument *doc)
{
    return __atomic_load_n(&doc->refCount, __ATOMIC_ACQUIRE) > 1;
}

/* Flags the document's node numbers stale after a move.  The flags byte
 * is also read by other threads outside the document lock (release of a
 * hold, readers' order checks), so it is changed atomically. */
inline void domMarkOrderStale(domDocument *doc)
{
    __atomic_fetch_or(&doc->nodeFlags, (unsigned char)DOC_FLAG_RENUMBER, __ATOMIC_RELEASE);
}

/* mutate.cpp (domb): child lists */
/* True when node is a child of the root node (not a fragment). */
bool domIsTopLevel(domNode *node);
/* Unlinks node from whatever list holds it (a child list, the top level
 * or the fragment list); parentNode and both sibling links become NULL. */
void domUnlinkAnywhere(domNode *node);

/* rehome.cpp (domb): re-homing moved subtrees */
/* Re-homes the subtree at node (already linked at its new place) that
 * came from oldDoc into node's new document doc. */
void domRehomeSubtree(domNode *node, domDocument *oldDoc, domDocument *doc);
/* False when moving or copying node from oldDoc into doc could overflow
 * doc's namespace table. */
bool domRehomeFits(domNode *node, domDocument *oldDoc, domDocument *doc);

/* attrs.cpp (domb): attribute records */
/* A new attribute of element (not linked); throws std::bad_alloc. */
domAttrNode *domNewAttribute(domNode *element, const char *name, const char *value,
                             unsigned char flags, int nsIndex);
/* Links attr at the end of element's attribute list. */
void domAppendAttribute(domNode *element, domAttrNode *attr);
/* Wide elements (NODE_FLAG_ATTR_INDEX) have their attributes indexed by
 * name, so that setting many attributes on one element costs linear time.
 * The index follows every change made through attrs.cpp and nsscope.cpp;
 * whoever frees, renames or unlinks attributes of an element some other
 * way drops it first.  domAttrIndexNote: attr was just inserted into
 * element's list (anywhere). */
void domAttrIndexDrop(domNode *element);
void domAttrIndexNote(domNode *element, domAttrNode *attr);

/* order.cpp (domb): numbering of appended nodes */
/* Like domNoteAppend, for a node made just now (numbered after every
 * other node).  Fragments order after the tree, so while any exist a new
 * node anywhere breaks number order. */
inline void domNoteFreshAppend(domNode *parent)
{
    domDocument *doc = parent->ownerDocument;
    if (doc->fragments) doc->nodeFlags |= DOC_FLAG_RENUMBER;
    else domNoteAppend(parent);
}

#endif /* KELP_DOM_INTERNAL_H */
