/*
 * treebuild.cpp --
 *
 *	The tree builder behind every reader: markup events in document
 *	order become records linked straight into place.  Allocation failures
 *	become the sticky DOM_TREE_NO_MEMORY; no exception leaves this file.
 */

#include "dom/treebuild.h"
#include "dom/internal.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

const char *const NO_MEMORY_MSG = "out of memory";
constexpr int INITIAL_NS_STACK = 8;
constexpr int INITIAL_BASE_STACK = 4;

/* ------------------------------------------------------------------ */
/* Name interning                                                      */
/* ------------------------------------------------------------------ */

/* The first 16 bytes of a name, zero-padded: for names shorter than 16
 * bytes equal keys mean equal names, as the terminator is inside. */
struct NameKey {
    uint64_t head, tail;
    bool operator==(const NameKey &o) const { return head == o.head && tail == o.tail; }
    bool isLong() const { return (tail >> 56) != 0; }
};

inline NameKey keyOf(const char *name)
{
    NameKey k{0, 0};
    int i = 0;
    for (; i < 8 && name[i]; i++) k.head |= (uint64_t)(unsigned char)name[i] << (8 * i);
    if (i == 8) {
        for (; i < 16 && name[i]; i++) k.tail |= (uint64_t)(unsigned char)name[i] << (8 * (i - 8));
    }
    return k;
}

/* One of 256 slots: the top byte of the product depends on every byte. */
inline unsigned slotOf(const NameKey &k)
{
    uint64_t h = (k.head ^ (k.tail * 0xC2B2AE3D27D4EB4Full)) * 0x9E3779B97F4A7C15ull;
    return (unsigned)(h >> 56);
}

/* Documents use few distinct names, over and over: a small direct-mapped
 * cache of the interned strings saves most hash table lookups.  A slot
 * also keeps where the name's prefix ends and the namespace index the
 * name resolved to, valid while the declarations of its prefix in force
 * are those it was resolved with (see PrefixGenerations).  It holds
 * pointers into the current document's tables, so it is emptied whenever
 * a document begins. */
struct NameSlot {
    const char *interned;  /* NULL: empty slot */
    NameKey key;
    int prefixLength;      /* bytes before the first colon, -1 without one */
    unsigned bucket;       /* of the prefix in PrefixGenerations */
    unsigned generation;   /* of that bucket when nsIndex was found; 0: not yet */
    int nsIndex;           /* the namespace index the name takes, 0: none */
};

struct NameCache {
    static constexpr unsigned SIZE = 256;   /* slotOf gives 0..255 */
    NameSlot tags[SIZE];
    NameSlot attrs[SIZE];
};

/* A counter per bucket of prefixes, bumped whenever a declaration of a
 * prefix of the bucket comes into force or goes out of it: what a prefix
 * resolves to can only have changed when its bucket's counter moved. */
struct PrefixGenerations {
    static constexpr unsigned SIZE = 64;
    unsigned counters[SIZE];
};

inline unsigned hashStep(unsigned h, unsigned char c) { return (h ^ c) * 16777619u; }
constexpr unsigned HASH_BASIS = 2166136261u;

inline unsigned prefixBucket(const char *prefix, size_t length)
{
    unsigned h = HASH_BASIS;
    for (size_t i = 0; i < length; i++) h = hashStep(h, (unsigned char)prefix[i]);
    return (h ^ (h >> 11)) % PrefixGenerations::SIZE;
}

/* The records of the prefix/URI pairs declared lately, so that a
 * declaration repeated through the document (a default namespace set on
 * every entry, a prefix bound again in each record) skips the document's
 * table and its lock. */
struct DeclarationCache {
    static constexpr unsigned SIZE = 64;
    domNS *records[SIZE];
};

/* The innermost stack position of each prefix, kept once many
 * declarations are in force at once (a scan answers a short stack). */
struct PrefixIndex {
    static constexpr int FROM = 32;
    std::unordered_map<std::string_view, int> innermost;  /* keys view ns->prefix */
    std::vector<int> shadowed;  /* per position: the one of its prefix it hides, -1 */

    void push(int pos, std::string_view prefix)
    {
        if ((size_t)pos >= shadowed.size()) shadowed.resize((size_t)pos + 1);
        auto [it, fresh] = innermost.try_emplace(prefix, pos);
        shadowed[(size_t)pos] = fresh ? -1 : it->second;
        it->second = pos;
    }
    void pop(int pos, std::string_view prefix)
    {
        int hidden = shadowed[(size_t)pos];
        if (hidden < 0) innermost.erase(prefix);
        else innermost[prefix] = hidden;
    }
};

/* What the builder keeps behind domTreeBuilder.priv. */
struct BuilderPrivate {
    NameCache names;
    DeclarationCache declarations;
    PrefixGenerations prefixGenerations;
    int xmlIndex;             /* of the XML namespace record once found, 0 before */
    const char *currentBase;  /* the driver's base (its storage), NULL: none */
    bool baseDiffers;         /* currentBase is set and not the base in force */
    PrefixIndex *prefixes;    /* NULL while the stack is short */
};

inline BuilderPrivate *privateOf(const domTreeBuilder *b)
{
    return static_cast<BuilderPrivate *>(b->priv);
}

/* A declaration of prefix came into force or went out of it.  Should a
 * counter ever wrap, every resolution is forgotten. */
[[gnu::noinline, gnu::cold]] void forgetResolutions(BuilderPrivate *own)
{
    for (unsigned &c : own->prefixGenerations.counters) c = 1;
    for (NameSlot &slot : own->names.tags) slot.generation = 0;
    for (NameSlot &slot : own->names.attrs) slot.generation = 0;
}

inline void notePrefixChange(BuilderPrivate *own, const char *prefix)
{
    size_t length = 0;
    while (prefix[length]) length++;   /* prefixes are short */
    unsigned &counter = own->prefixGenerations.counters[prefixBucket(prefix, length)];
    if (__builtin_expect(++counter == 0, 0)) forgetResolutions(own);
}

/* Empties the caches and starts the generations again (a new document). */
void resetPrivate(BuilderPrivate *own)
{
    std::memset(own, 0, sizeof *own);
    for (unsigned &c : own->prefixGenerations.counters) c = 1;
}

/* True when a and b (NUL-terminated) are equal; the library's compare
 * reads many bytes at once, safely. */
inline bool sameName(const char *a, const char *b)
{
    return std::strcmp(a, b) == 0;
}

[[gnu::noinline]] NameSlot *fillSlot(NameSlot *slot, const NameKey &key, Tcl_HashTable *table,
                                     const char *name)
{
    const char *interned = domInternName(table, name);
    const char *colon = std::strchr(interned, ':');
    int prefixLength = colon ? (int)(colon - interned) : -1;
    unsigned bucket = prefixBucket(interned, colon ? (size_t)prefixLength : 0);
    *slot = NameSlot{interned, key, prefixLength, bucket, 0, 0};
    return slot;
}

/* The cache slot of name, filled with the interned string.  Most names
 * are shorter than 16 bytes and compare as two words. */
inline NameSlot *internName(NameSlot *slots, Tcl_HashTable *table, const char *name)
{
    NameKey key = keyOf(name);
    NameSlot *slot = &slots[slotOf(key)];
    if (slot->interned && slot->key == key
        && (!key.isLong() || sameName(slot->interned + 16, name + 16)))
        return slot;
    return fillSlot(slot, key, table, name);
}

inline NameSlot *internTag(domTreeBuilder *b, const char *name)
{
    return internName(privateOf(b)->names.tags, &b->document->tagNames, name);
}

inline NameSlot *internAttr(domTreeBuilder *b, const char *name)
{
    return internName(privateOf(b)->names.attrs, &b->document->attrNames, name);
}

/* ------------------------------------------------------------------ */
/* Stacks and base URIs                                                */
/* ------------------------------------------------------------------ */

void pushNS(domTreeBuilder *b, int depth, domNS *ns)
{
    if (b->activeNSpos + 1 >= b->activeNSsize) {
        int size = b->activeNSsize * 2;
        b->activeNS = static_cast<domActiveNS *>(
            domHeapRealloc(b->activeNS, sizeof(domActiveNS) * (size_t)size));
        b->activeNSsize = size;
    }
    b->activeNS[++b->activeNSpos] = domActiveNS{depth, ns};
    BuilderPrivate *own = privateOf(b);
    notePrefixChange(own, ns->prefix);
    if (own->prefixes) {
        own->prefixes->push(b->activeNSpos, ns->prefix);
    } else if (b->activeNSpos + 1 >= PrefixIndex::FROM) {
        own->prefixes = new PrefixIndex();
        for (int i = 0; i <= b->activeNSpos; i++) own->prefixes->push(i, b->activeNS[i].ns->prefix);
    }
}

void dropPrefixIndex(domTreeBuilder *b)
{
    if (!b->priv) return;
    delete privateOf(b)->prefixes;
    privateOf(b)->prefixes = nullptr;
}

bool sameBase(const char *x, const char *y)
{
    if (!x || !y) return x == y;
    return std::strcmp(x, y) == 0;
}

char *copyOrNull(const char *s) { return s ? domCopyString(s) : nullptr; }

void updateBaseDiffers(domTreeBuilder *b)
{
    BuilderPrivate *own = privateOf(b);
    own->baseDiffers = own->currentBase
                       && !sameBase(b->baseURIstack[b->baseURIstackPos].baseURI, own->currentBase);
}

void pushBase(domTreeBuilder *b, int depth, const char *base)
{
    if (b->baseURIstackPos + 1 >= b->baseURIstackSize) {
        int size = b->baseURIstackSize * 2;
        b->baseURIstack = static_cast<domActiveBaseURI *>(
            domHeapRealloc(b->baseURIstack, sizeof(domActiveBaseURI) * (size_t)size));
        b->baseURIstackSize = size;
    }
    char *copy = copyOrNull(base);
    b->baseURIstack[++b->baseURIstackPos] = domActiveBaseURI{depth, copy};
    updateBaseDiffers(b);
}

void clearBaseStack(domTreeBuilder *b)
{
    for (int i = 0; i <= b->baseURIstackPos; i++) {
        domHeapFree(b->baseURIstack[i].baseURI);
        b->baseURIstack[i].baseURI = nullptr;
    }
    b->baseURIstackPos = 0;
}

/* Records the current base for node when it differs from the base in
 * force; returns true when it did. */
[[gnu::noinline]] bool recordBaseURI(domTreeBuilder *b, domNode *node)
{
    BuilderPrivate *own = privateOf(b);
    char *copy = domCopyString(own->currentBase);
    int isNew;
    Tcl_HashEntry *h = Tcl_CreateHashEntry(b->document->baseURIs, (char *)node, &isNew);
    if (!isNew) domHeapFree(Tcl_GetHashValue(h));
    Tcl_SetHashValue(h, copy);
    node->nodeFlags |= NODE_FLAG_BASE_URI;
    return true;
}

inline bool noteBaseURI(domTreeBuilder *b, domNode *node)
{
    return privateOf(b)->baseDiffers && recordBaseURI(b, node);
}

inline void notePosition(domTreeBuilder *b, domNode *node)
{
    if (!b->storeLineColumn) return;
    node->nodeFlags |= NODE_FLAG_LINE_COLUMN;
    domLineColumn *lc = domLineColumnOf(node);
    lc->line = 0;
    lc->column = 0;
    if (b->positionProc) b->positionProc(b->positionData, &lc->line, &lc->column);
}

/* Whether the NUL-terminated s is prefix (which holds no NUL), read no
 * further than the first difference: comparing as string views would
 * measure every declaration's prefix on every lookup. */
inline bool isPrefix(std::string_view prefix, const char *s)
{
    size_t i = 0;
    for (; i < prefix.size(); i++) {
        if (s[i] != prefix[i]) return false;
    }
    return s[i] == '\0';
}

/* The namespace record of the innermost declaration of prefix. */
domNS *activeNamespace(domTreeBuilder *b, std::string_view prefix)
{
    if (PrefixIndex *index = privateOf(b)->prefixes) {
        auto it = index->innermost.find(prefix);
        return it == index->innermost.end() ? nullptr : b->activeNS[it->second].ns;
    }
    for (int i = b->activeNSpos; i >= 0; i--) {
        domNS *ns = b->activeNS[i].ns;
        if (isPrefix(prefix, ns->prefix)) return ns;
    }
    return nullptr;
}

int xmlNamespaceIndex(domDocument *doc)
{
    domNS *ns = domLookupNamespace(doc, "xml", DOM_XML_NAMESPACE);
    return ns ? ns->index : 0;
}

/* ------------------------------------------------------------------ */
/* Records                                                             */
/* ------------------------------------------------------------------ */

/* An uninitialised record from the node allocator; the callers fill in
 * every field. */
inline void *newRecord(size_t size)
{
    void *p = domAlloc((int)size);
    if (!p) throw std::bad_alloc();
    return p;
}

/* A zeroed record of the given kind, numbered and linked as the last
 * child of the open element (or of the root node outside it). */
[[gnu::always_inline]] inline domNode *newLinkedRecord(domTreeBuilder *b, domNodeType type)
{
    domDocument *doc = b->document;
    domNode *node = static_cast<domNode *>(newRecord(domRecordSize(type, b->storeLineColumn)));
    /* Every kind starts with the same links; clear the rest per kind. */
    if (type == ELEMENT_NODE) *node = domNode{};
    else if (type == PROCESSING_INSTRUCTION_NODE) *coerceToProcessingInstructionNode(node) = {};
    else *coerceToTextNode(node) = domTextNode{};
    node->nodeType = type;
    node->ownerDocument = doc;
    node->nodeNumber = domNextNodeNumber(doc);
    domNode *parent = (b->depth > 0 && b->currentNode) ? b->currentNode : doc->rootNode;
    domLinkLastChild(parent, node);
    return node;
}

/* A text, CDATA or comment node of s under the open element (or at the
 * top outside it). */
[[gnu::always_inline]] inline void newTextRecord(domTreeBuilder *b, domNodeType type, const char *s, int len)
{
    domNode *node = newLinkedRecord(b, type);
    domTextNode *text = coerceToTextNode(node);
    text->nodeValue = domValueCopyBytes(s, len);
    text->valueLength = len;
    noteBaseURI(b, node);
    notePosition(b, node);
}

inline void emptyCdata(Tcl_DString *cdata)
{
    cdata->length = 0;
    cdata->string[0] = '\0';
}

inline bool isXmlSpaceChar(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isXmlWhiteSpace(const char *s, int len)
{
    for (int i = 0; i < len; i++) {
        if (!isXmlSpaceChar(s[i])) return false;
    }
    return true;
}

void flushCollectedText(domTreeBuilder *b)
{
    Tcl_DString *cdata = b->cdata;
    int len = Tcl_DStringLength(cdata);
    if (!b->currentNode) {
        emptyCdata(cdata);
        return;
    }
    const char *s = Tcl_DStringValue(cdata);
    domNode *last = b->currentNode->lastChild;
    if (b->mergeText && last && last->nodeType == TEXT_NODE) {
        domTextNode *text = coerceToTextNode(last);
        text->nodeValue = domValueRealloc(text->nodeValue, (size_t)text->valueLength,
                                          (size_t)text->valueLength + (size_t)len);
        std::memcpy(text->nodeValue + text->valueLength, s, (size_t)len);
        text->valueLength += len;
    } else if (!(b->ignoreWhiteSpaces && isXmlWhiteSpace(s, len))) {
        newTextRecord(b, TEXT_NODE, s, len);
    }
    emptyCdata(cdata);
}

inline void flushText(domTreeBuilder *b)
{
    Tcl_DString *cdata = b->cdata;
    if (cdata->length == 0) return;
    /* The line break between two tags, dropped by the whitespace rule
     * unless it joins a text node before it. */
    if (cdata->length == 1 && b->ignoreWhiteSpaces && isXmlSpaceChar(cdata->string[0])) {
        domNode *last = b->currentNode ? b->currentNode->lastChild : nullptr;
        if (!(b->mergeText && last && last->nodeType == TEXT_NODE)) {
            emptyCdata(cdata);
            return;
        }
    }
    flushCollectedText(b);
}

bool isNamespaceDeclaration(const char *name)
{
    return name[0] == 'x' && name[1] == 'm' && name[2] == 'l' && name[3] == 'n' && name[4] == 's'
        && (name[5] == '\0' || (name[5] == ':' && name[6] != '\0'));
}

/* A new attribute of owner, linked at *tail, with a copy of value. */
[[gnu::always_inline]] inline domAttrNode *newAttribute(domNode *owner, const char *interned,
                                                        const char *value, domAttrNode ***tail)
{
    domAttrNode *attr = static_cast<domAttrNode *>(newRecord(sizeof(domAttrNode)));
    *attr = domAttrNode{};
    attr->nodeType = ATTRIBUTE_NODE;
    attr->parentNode = owner;
    attr->nodeName = interned;
    **tail = attr;                 /* linked first: the document frees it on failure */
    *tail = &attr->nextSibling;
    size_t len = std::strlen(value);
    char *copy = domValueAlloc(len + 1);
    std::memcpy(copy, value, len + 1);
    attr->nodeValue = copy;
    attr->valueLength = (int)len;
    return attr;
}

int fail(domTreeBuilder *b, int code, const char *msg)
{
    if (!b->error) {
        b->error = code;
        b->errorMessage = msg;
    }
    return b->error;
}

/* The record for (prefix, uri); NULL (and the error) when the table is
 * full. */
[[gnu::noinline]] domNS *newNamespaceRecord(domTreeBuilder *b, domNS **slot, const char *prefix,
                                           const char *uri)
{
    domNS *ns = domNewNamespace(b->document, prefix, uri);
    if (!ns) fail(b, DOM_TREE_NS_TABLE_FULL, DOM_NS_TABLE_FULL_MSG);
    else *slot = ns;
    return ns;
}

/* The same, through the cache of declared pairs. */
inline domNS *namespaceRecord(domTreeBuilder *b, const char *prefix, const char *uri)
{
    unsigned h = HASH_BASIS;
    for (const char *p = prefix; *p; p++) h = hashStep(h, (unsigned char)*p);
    h = hashStep(h, ':');
    for (const char *p = uri; *p; p++) h = hashStep(h, (unsigned char)*p);
    domNS **slot = &privateOf(b)->declarations.records[(h ^ (h >> 15)) % DeclarationCache::SIZE];
    domNS *ns = *slot;
    if (ns && sameName(ns->uri, uri) && sameName(ns->prefix, prefix)) return ns;
    return newNamespaceRecord(b, slot, prefix, uri);
}

/* The namespace index a name with a prefix of prefixLength bytes (-1:
 * none) takes: that of the innermost declaration of its prefix, the
 * default namespace for an element without a prefix (none for an
 * attribute), the XML namespace for "xml" unless declared; 0 for none
 * (an unbound prefix is accepted silently). */
int resolveName(domTreeBuilder *b, const char *name, int prefixLength, bool element)
{
    if (prefixLength < 0 && !element) return 0;
    std::string_view prefix = prefixLength < 0 ? std::string_view()
                                               : std::string_view(name, (size_t)prefixLength);
    domNS *ns = b->activeNSpos >= 0 ? activeNamespace(b, prefix) : nullptr;
    if (ns) return (!prefix.empty() || ns->uri[0] != '\0') ? ns->index : 0;
    if (prefix != "xml") return 0;
    int &xml = privateOf(b)->xmlIndex;
    if (!xml) xml = xmlNamespaceIndex(b->document);
    return xml;
}

/* resolveName through the name's cache slot. */
inline int namespaceIndexOf(domTreeBuilder *b, NameSlot *slot, bool element)
{
    unsigned generation = privateOf(b)->prefixGenerations.counters[slot->bucket];
    if (slot->generation != generation) {
        slot->nsIndex = resolveName(b, slot->interned, slot->prefixLength, element);
        slot->generation = generation;
    }
    return slot->nsIndex;
}

/* The entry for key in the document table *table (a string-keyed heap
 * table made on first use); *isNew tells whether it was just made. */
Tcl_HashEntry *tableEntry(Tcl_HashTable **table, const char *key, int *isNew)
{
    if (!*table) {
        *table = static_cast<Tcl_HashTable *>(domHeapAlloc(sizeof(Tcl_HashTable)));
        Tcl_InitHashTable(*table, TCL_STRING_KEYS);
    }
    return Tcl_CreateHashEntry(*table, key, isNew);
}

void registerID(domDocument *doc, domNode *element, domAttrNode *attr, const char *value)
{
    int isNew;
    Tcl_HashEntry *h = tableEntry(&doc->ids, value, &isNew);
    if (isNew) {
        Tcl_SetHashValue(h, element);
        attr->nodeFlags |= ATTR_FLAG_ID;
    }
}

void startElementBody(domTreeBuilder *b, const char *name, const char **atts, int idAttr)
{
    flushText(b);
    domDocument *doc = b->document;
    domNode *element = newLinkedRecord(b, ELEMENT_NODE);
    NameSlot *tag = internTag(b, name);
    element->nodeName = tag->interned;
    b->currentNode = element;
    int depth = b->depth++;   /* the new element's content is one deeper */

    if (noteBaseURI(b, element)) pushBase(b, depth, privateOf(b)->currentBase);
    notePosition(b, element);

    const char *idAttrName = idAttr >= 0 ? atts[idAttr] : nullptr;
    domAttrNode **tail = &element->firstAttr;
    if (!b->processNamespaces) {
        for (const char **a = atts; a[0]; a += 2) {
            domAttrNode *attr = newAttribute(element, internAttr(b, a[0])->interned, a[1], &tail);
            if (a[0] == idAttrName) registerID(doc, element, attr, a[1]);
        }
        return;
    }

    /* Namespace declarations first, in document order. */
    bool declarations = false;
    for (const char **a = atts; a[0]; a += 2) {
        if (!isNamespaceDeclaration(a[0])) continue;
        declarations = true;
        domNS *ns;
        const char *prefix = a[0][5] == ':' ? a[0] + 6 : "";
        domNS *active = b->activeNSpos >= 0 ? activeNamespace(b, prefix) : nullptr;
        if (active && sameName(active->uri, a[1])) {
            ns = active;   /* the binding in force already */
        } else {
            if (!(ns = namespaceRecord(b, prefix, a[1]))) return;
            pushNS(b, depth, ns);
        }
        domAttrNode *attr = newAttribute(element, internAttr(b, a[0])->interned, a[1], &tail);
        attr->nodeFlags = ATTR_FLAG_NS_DECL;
        domStoreNamespaceIndex(doc, attr, ns->index);
    }

    int nsIndex = namespaceIndexOf(b, tag, true);
    if (nsIndex) domStoreNamespaceIndex(doc, element, nsIndex);

    for (const char **a = atts; a[0]; a += 2) {
        if (declarations && isNamespaceDeclaration(a[0])) continue;
        NameSlot *slot = internAttr(b, a[0]);
        domAttrNode *attr = newAttribute(element, slot->interned, a[1], &tail);
        if (slot->prefixLength >= 0) {
            int attrIndex = namespaceIndexOf(b, slot, false);
            if (attrIndex) domStoreNamespaceIndex(doc, attr, attrIndex);
        }
        if (a[0] == idAttrName) registerID(doc, element, attr, a[1]);
    }
}

void endElementBody(domTreeBuilder *b)
{
    flushText(b);
    if (b->depth > 0) b->depth--;
    int depth = b->depth;
    if (b->activeNSpos >= 0 && b->activeNS[b->activeNSpos].depth >= depth) {
        BuilderPrivate *own = privateOf(b);
        PrefixIndex *index = own->prefixes;
        while (b->activeNSpos >= 0 && b->activeNS[b->activeNSpos].depth >= depth) {
            const char *prefix = b->activeNS[b->activeNSpos].ns->prefix;
            notePrefixChange(own, prefix);
            if (index) index->pop(b->activeNSpos, prefix);
            b->activeNSpos--;
        }
    }
    if (depth == 0 || !b->currentNode) b->currentNode = nullptr;
    else b->currentNode = b->currentNode->parentNode;
    if (b->baseURIstackPos > 0 && b->baseURIstack[b->baseURIstackPos].depth == depth) {
        domHeapFree(b->baseURIstack[b->baseURIstackPos].baseURI);
        b->baseURIstack[b->baseURIstackPos].baseURI = nullptr;
        b->baseURIstackPos--;
        updateBaseDiffers(b);
    }
}

void commentBody(domTreeBuilder *b, const char *s, int len)
{
    flushText(b);
    newTextRecord(b, COMMENT_NODE, s, len);
}

void processingInstructionBody(domTreeBuilder *b, const char *target, const char *data,
                               int dataLength)
{
    flushText(b);
    domNode *node = newLinkedRecord(b, PROCESSING_INSTRUCTION_NODE);
    domProcessingInstructionNode *pi = coerceToProcessingInstructionNode(node);
    int targetLength = (int)std::strlen(target);
    pi->targetValue = domValueCopyBytes(target, targetLength);
    pi->targetLength = targetLength;
    pi->dataValue = domValueCopyBytes(data, dataLength);
    pi->dataLength = dataLength;
    noteBaseURI(b, node);
    notePosition(b, node);
}

void unparsedEntityBody(domTreeBuilder *b, const char *name, const char *systemId)
{
    int isNew;
    Tcl_HashEntry *h = tableEntry(&b->document->unparsedEntities, name, &isNew);
    if (isNew) {
        Tcl_SetHashValue(h, nullptr);
        Tcl_SetHashValue(h, copyOrNull(systemId));
    }
}

void doctypeBody(domTreeBuilder *b, const char *sysid, const char *pubid)
{
    if (!pubid && !sysid) return;
    domDocument *doc = b->document;
    if (!doc->docInfo) {
        doc->docInfo = static_cast<domDocInfo *>(domHeapAlloc(sizeof(domDocInfo)));
        std::memset(doc->docInfo, 0, sizeof(domDocInfo));
    }
    domDocInfo *di = doc->docInfo;
    domHeapFree(di->publicId);
    domHeapFree(di->systemId);
    di->publicId = nullptr;
    di->systemId = nullptr;
    if (pubid) di->publicId = domCopyString(pubid);
    if (sysid) di->systemId = domCopyString(sysid);
}

/* Runs body unless an error is pending or no document is being built,
 * turning an allocation failure into the sticky error. */
template <typename F>
[[gnu::always_inline]] inline int guarded(domTreeBuilder *b, F body)
{
    if (b->error) return b->error;
    if (!b->document) return DOM_TREE_OK;
    try {
        body();
    } catch (const std::bad_alloc &) {
        fail(b, DOM_TREE_NO_MEMORY, NO_MEMORY_MSG);
    }
    return b->error;
}

} // namespace

/* ------------------------------------------------------------------ */
/* Lifecycle                                                           */
/* ------------------------------------------------------------------ */

extern "C" int domTreeBuilderInit(domTreeBuilder *b)
{
    std::memset(b, 0, sizeof *b);
    b->ignoreWhiteSpaces = 1;
    b->processNamespaces = 1;
    b->mergeText = 1;
    b->cdataPolicy = DOM_TREE_CDATA_MERGE;
    b->activeNSpos = -1;
    try {
        b->cdata = static_cast<Tcl_DString *>(domHeapAlloc(sizeof(Tcl_DString)));
        Tcl_DStringInit(b->cdata);
        b->activeNS = static_cast<domActiveNS *>(
            domHeapAlloc(sizeof(domActiveNS) * INITIAL_NS_STACK));
        b->activeNSsize = INITIAL_NS_STACK;
        b->baseURIstack = static_cast<domActiveBaseURI *>(
            domHeapAlloc(sizeof(domActiveBaseURI) * INITIAL_BASE_STACK));
        b->baseURIstackSize = INITIAL_BASE_STACK;
        b->baseURIstack[0] = domActiveBaseURI{0, nullptr};
        b->priv = domHeapAlloc(sizeof(BuilderPrivate));
        resetPrivate(privateOf(b));
    } catch (const std::bad_alloc &) {
        domTreeBuilderRelease(b);
        return DOM_TREE_NO_MEMORY;
    }
    return DOM_TREE_OK;
}

extern "C" void domTreeBuilderRelease(domTreeBuilder *b)
{
    if (b->cdata) {
        Tcl_DStringFree(b->cdata);
        domHeapFree(b->cdata);
        b->cdata = nullptr;
    }
    if (b->baseURIstack) {
        clearBaseStack(b);
        domHeapFree(b->baseURIstack);
        b->baseURIstack = nullptr;
    }
    domHeapFree(b->activeNS);
    b->activeNS = nullptr;
    dropPrefixIndex(b);
    domHeapFree(b->priv);
    b->priv = nullptr;
    b->activeNSsize = 0;
    b->activeNSpos = -1;
    b->baseURIstackSize = 0;
    b->document = nullptr;
    b->currentNode = nullptr;
}

extern "C" void domTreeAbandon(domTreeBuilder *b)
{
    b->document = nullptr;
    b->currentNode = nullptr;
    b->depth = 0;
    b->activeNSpos = -1;
    if (b->cdata) Tcl_DStringSetLength(b->cdata, 0);
    if (b->baseURIstack) clearBaseStack(b);
    dropPrefixIndex(b);
    if (b->priv) resetPrivate(privateOf(b));
}

extern "C" int domTreeBegin(domTreeBuilder *b, domDocument *doc, const char *baseURI)
{
    domTreeAbandon(b);
    b->error = DOM_TREE_OK;
    b->errorMessage = nullptr;
    if (!b->priv) return fail(b, DOM_TREE_NO_MEMORY, NO_MEMORY_MSG);
    b->document = doc;
    try {
        b->baseURIstack[0].baseURI = copyOrNull(baseURI);
    } catch (const std::bad_alloc &) {
        return fail(b, DOM_TREE_NO_MEMORY, NO_MEMORY_MSG);
    }
    privateOf(b)->currentBase = b->baseURIstack[0].baseURI;
    return DOM_TREE_OK;
}

extern "C" int domTreeSetBase(domTreeBuilder *b, const char *baseURI)
{
    if (!b->priv) return b->error;
    privateOf(b)->currentBase = baseURI;
    if (b->baseURIstack) updateBaseDiffers(b);
    return b->error;
}

extern "C" int domTreeFinish(domTreeBuilder *b)
{
    int rc = guarded(b, [&] { flushText(b); });
    if (b->document && !rc) domSetDocumentElement(b->document);
    domTreeAbandon(b);
    return rc;
}

/* ------------------------------------------------------------------ */
/* Events                                                              */
/* ------------------------------------------------------------------ */

extern "C" int domTreeStartElement(domTreeBuilder *b, const char *name, const char **atts,
                                   int idAttr)
{
    return guarded(b, [&] { startElementBody(b, name, atts, idAttr); });
}

extern "C" int domTreeEndElement(domTreeBuilder *b)
{
    return guarded(b, [&] { endElementBody(b); });
}

extern "C" int domTreeText(domTreeBuilder *b, const char *s, int len)
{
    return domTreeTextInline(b, s, len);
}

extern "C" int domTreeTextNode(domTreeBuilder *b, const char *s, int len)
{
    return guarded(b, [&] {
        flushText(b);
        if (b->currentNode) newTextRecord(b, TEXT_NODE, s, len);
    });
}

extern "C" int domTreeCDATA(domTreeBuilder *b, const char *s, int len)
{
    switch (b->cdataPolicy) {
    case DOM_TREE_CDATA_SEPARATE:
        return domTreeTextNode(b, s, len);
    case DOM_TREE_CDATA_NODES:
        return guarded(b, [&] {
            flushText(b);
            if (b->currentNode) newTextRecord(b, CDATA_SECTION_NODE, s, len);
        });
    default:
        return domTreeText(b, s, len);
    }
}

extern "C" int domTreeFlushText(domTreeBuilder *b)
{
    return guarded(b, [&] { flushText(b); });
}

extern "C" int domTreeComment(domTreeBuilder *b, const char *s, int len)
{
    return guarded(b, [&] { commentBody(b, s, len); });
}

extern "C" int domTreeProcessingInstruction(domTreeBuilder *b, const char *target,
                                            const char *data, int dataLength)
{
    return guarded(b, [&] { processingInstructionBody(b, target, data, dataLength); });
}

extern "C" int domTreeDoctype(domTreeBuilder *b, const char *systemId, const char *publicId)
{
    return guarded(b, [&] { doctypeBody(b, systemId, publicId); });
}

extern "C" int domTreeUnparsedEntity(domTreeBuilder *b, const char *name, const char *systemId)
{
    return guarded(b, [&] { unparsedEntityBody(b, name, systemId); });
}
