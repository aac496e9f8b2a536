/*
 * nsindex.cpp --
 *
 *	The side tables behind namespace indexes that do not fit the 8-bit
 *	namespaceIndex of element and attribute records, and the index by
 *	(prefix, URI) of large namespace tables.
 *
 *	Records 1..DOM_NS_INDEX_DIRECT_MAX of a document's table are named
 *	directly by the byte.  A node naming a later record holds
 *	DOM_NS_INDEX_ESCAPE and its index lives in its document's side
 *	table, keyed by the node's address.  Documents with few namespaces
 *	never get a side table; the byte is all they pay.
 *
 *	The side tables are kept per document in one registry under a lock
 *	(documents may be read from several threads at once).  An entry goes
 *	when its node is released, moved to another document or given a
 *	direct index, and the whole side table goes with its document.  An
 *	entry left behind by a record freed some other way is harmless: it is
 *	read only through a byte holding the escape value, and every writer
 *	of that value writes the entry too.
 */

#include "dom/internal.h"

#include <cstdint>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

struct PairKey {
    std::string_view prefix, uri;
    bool operator==(const PairKey &o) const { return prefix == o.prefix && uri == o.uri; }
};

struct PairHash {
    size_t operator()(const PairKey &k) const
    {
        std::hash<std::string_view> h;
        return h(k.prefix) * 31u ^ h(k.uri);
    }
};

/* Record address -> namespace index: open addressing with linear probing
 * (16 bytes a slot, no block per entry), erasing by shifting back. */
class RecordIndexes {
public:
    int *find(const void *key)
    {
        if (slots.empty()) return nullptr;
        for (size_t i = home(key);; i = (i + 1) & mask()) {
            if (slots[i].key == key) return &slots[i].value;
            if (!slots[i].key) return nullptr;
        }
    }

    /* Throws std::bad_alloc when the table cannot grow. */
    void set(const void *key, int value)
    {
        if (int *v = find(key)) {
            *v = value;
            return;
        }
        if ((count + 1) * 4 > slots.size() * 3) grow();
        size_t i = home(key);
        while (slots[i].key) i = (i + 1) & mask();
        slots[i] = Entry{key, value};
        count++;
    }

    void erase(const void *key)
    {
        if (slots.empty()) return;
        size_t i = home(key);
        while (slots[i].key != key) {
            if (!slots[i].key) return;
            i = (i + 1) & mask();
        }
        /* Move back every later entry of the run that may sit at i. */
        for (size_t j = (i + 1) & mask(); slots[j].key; j = (j + 1) & mask()) {
            size_t h = home(slots[j].key);
            bool movable = i <= j ? (h <= i || h > j) : (h <= i && h > j);
            if (movable) {
                slots[i] = slots[j];
                i = j;
            }
        }
        slots[i] = Entry{};
        count--;
    }

    size_t size() const { return count; }

private:
    struct Entry {
        const void *key = nullptr;
        int value = 0;
    };
    std::vector<Entry> slots;   /* a power of two long, or empty */
    size_t count = 0;

    size_t mask() const { return slots.size() - 1; }
    size_t home(const void *key) const
    {
        uint64_t x = (uint64_t)(uintptr_t)key;
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdull;
        x ^= x >> 33;
        return (size_t)x & mask();
    }
    void grow()
    {
        std::vector<Entry> old(slots.empty() ? 16 : slots.size() * 2);
        old.swap(slots);
        for (const Entry &e : old) {
            if (!e.key) continue;
            size_t i = home(e.key);
            while (slots[i].key) i = (i + 1) & mask();
            slots[i] = e;
        }
    }
};

struct NsSide {
    RecordIndexes overflow;                                 /* record -> index */
    std::unordered_map<PairKey, domNS *, PairHash> byPair;  /* keys view the records */
};

std::mutex sideLock;

std::unordered_map<const domDocument *, NsSide> &registry()
{
    static auto *table = new std::unordered_map<const domDocument *, NsSide>();
    return *table;
}

/* The side table last looked up (entries of the registry do not move);
 * both under sideLock. */
const domDocument *lastDoc;
NsSide *lastSide;

NsSide *sideOf(const domDocument *doc)
{
    if (doc == lastDoc) return lastSide;
    auto &r = registry();
    auto it = r.find(doc);
    if (it == r.end()) return nullptr;
    lastDoc = doc;
    lastSide = &it->second;
    return lastSide;
}

/* The side table of doc, made when missing. */
NsSide &sideFor(const domDocument *doc)
{
    if (doc == lastDoc) return *lastSide;
    NsSide &side = registry()[doc];
    lastDoc = doc;
    lastSide = &side;
    return side;
}

/* The smallest table that gets an index by pair: below it a scan is as fast. */
constexpr int PAIR_INDEX_FROM = 32;

unsigned char &indexByte(const void *record)
{
    /* Element and attribute records start with the same header. */
    return static_cast<domNode *>(const_cast<void *>(record))->namespaceIndex;
}

} // namespace

extern "C" int domGetNamespaceIndex(domDocument *doc, const void *record)
{
    if (!record) return 0;
    unsigned char b = indexByte(record);
    if (b != DOM_NS_INDEX_ESCAPE) return b;
    std::lock_guard<std::mutex> hold(sideLock);
    NsSide *side = doc ? sideOf(doc) : nullptr;
    if (!side) return 0;
    int *index = side->overflow.find(record);
    return index ? *index : 0;
}

extern "C" int domSetNamespaceIndex(domDocument *doc, void *record, int index)
{
    if (!record || index < 0) return -1;
    unsigned char &b = indexByte(record);
    if (index < DOM_NS_INDEX_ESCAPE) {
        if (b == DOM_NS_INDEX_ESCAPE && doc) domNamespaceIndexDrop(doc, record);
        b = (unsigned char)index;
        return 0;
    }
    if (!doc) return -1;
    try {
        std::lock_guard<std::mutex> hold(sideLock);
        sideFor(doc).overflow.set(record, index);
    } catch (const std::bad_alloc &) {
        return -1;
    }
    b = DOM_NS_INDEX_ESCAPE;
    return 0;
}

void domNamespaceIndexDrop(domDocument *doc, const void *record)
{
    std::lock_guard<std::mutex> hold(sideLock);
    if (NsSide *side = sideOf(doc)) side->overflow.erase(record);
}

size_t domNamespaceIndexEntries(domDocument *doc)
{
    std::lock_guard<std::mutex> hold(sideLock);
    NsSide *side = sideOf(doc);
    return side ? side->overflow.size() : 0;
}

void domNamespaceSideFree(domDocument *doc)
{
    std::lock_guard<std::mutex> hold(sideLock);
    if (doc == lastDoc) lastDoc = nullptr, lastSide = nullptr;
    registry().erase(doc);
}

domNS *domNamespacePairFind(domDocument *doc, const char *prefix, const char *uri, bool *indexed)
{
    *indexed = false;
    if (doc->nsLast + 1 < PAIR_INDEX_FROM) return nullptr;
    std::lock_guard<std::mutex> hold(sideLock);
    NsSide *side = sideOf(doc);
    if (!side || side->byPair.empty()) return nullptr;
    *indexed = true;
    auto it = side->byPair.find(PairKey{prefix, uri});
    return it == side->byPair.end() ? nullptr : it->second;
}

void domNamespacePairNote(domDocument *doc, domNS *ns)
{
    if (doc->nsLast + 1 < PAIR_INDEX_FROM) return;
    std::lock_guard<std::mutex> hold(sideLock);
    NsSide *side = nullptr;
    try {
        side = &sideFor(doc);
        if (side->byPair.empty()) {
            /* First use: index every record so far (ns is among them). */
            side->byPair.reserve((size_t)doc->nsLast + 1);
            for (int i = 0; i <= doc->nsLast; i++) {
                domNS *r = doc->namespaces[i];
                side->byPair.emplace(PairKey{r->prefix, r->uri}, r);
            }
            return;
        }
        side->byPair.emplace(PairKey{ns->prefix, ns->uri}, ns);
    } catch (const std::bad_alloc &) {
        /* An incomplete index is no index: lookups scan again. */
        if (side) side->byPair.clear();
    }
}
