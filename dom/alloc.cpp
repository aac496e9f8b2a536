/*
 * alloc.cpp --
 *
 *	The node allocator: one bin per record size, records packed into
 *	blocks of a little under 31000 bytes with an occupancy bitmap and no
 *	per-record header.  A block goes back to the heap when its last record
 *	is freed, except that each bin keeps one empty block in reserve so a
 *	pattern that fills and empties a block at the boundary does not pay a
 *	heap round trip every time.
 *
 *	Bin sizes are rounded up to the alignment the node records need (the
 *	largest alignof among them: pointers and 32-bit integers), and every
 *	slot area starts at an alignof(max_align_t) boundary.  So a record of
 *	sizeof(T) bytes is aligned for T whatever T is: a type with a larger
 *	alignment has a size that is a multiple of it, its bin size is then a
 *	multiple too, and so is every slot's offset.  Rounding every bin to
 *	max_align_t instead would cost 8 bytes on each plain element and text
 *	record (72 and 56 bytes on 64-bit targets).
 *
 *	Releasing finds the block through a direct-mapped cache keyed by
 *	4 KiB page (the block last found for an address on that page), else
 *	through an address hash keyed by 32 KiB region (a block is smaller,
 *	so it touches at most two regions); the hash doubles as blocks are
 *	added so chains stay short however much memory the documents hold.
 *	A whole document going back touches its pages one after another, so
 *	nearly every record's block comes from the page cache, whichever of
 *	the many bins of a document's records and values it belongs to.
 *
 *	Everything is guarded by one lock, binMutex.  It is a spin lock that
 *	yields the processor while it waits: the critical sections are a few
 *	dozen instructions, and a full mutex would cost as much as the
 *	allocation itself on the builders' paths.
 *
 *	Built with KELP_MALLOC_NODES (the sanitizer build and the fuzzing
 *	harnesses), every record comes from malloc instead and is entered in
 *	a set of live records, so that AddressSanitizer sees each record's
 *	bounds and catches any use after free: a pool that reuses slots
 *	silently would hide exactly those faults.  The interface behaves the
 *	same (foreign and interior pointers are ignored, and so is a second
 *	free of a record); the block figures of domAllocGetStats stay zero.
 */

#include "dom/internal.h"

#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <thread>
#if KELP_MALLOC_NODES
#include <unordered_set>
#endif

namespace {

constexpr int kMaxRequest = 255;

constexpr size_t maxOf(std::initializer_list<size_t> v)
{
    size_t m = 1;
    for (size_t x : v) m = x > m ? x : m;
    return m;
}

/* Bin sizes are multiples of kAlign: what the node records need. */
constexpr size_t kAlign = maxOf({alignof(domNode), alignof(domNodeLC), alignof(domTextNode),
                                 alignof(domTextNodeLC), alignof(domProcessingInstructionNode),
                                 alignof(domProcessingInstructionNodeLC), alignof(domAttrNode)});
/* Slot areas start at multiples of kSlotAreaAlign. */
constexpr size_t kSlotAreaAlign = alignof(std::max_align_t);
static_assert(kSlotAreaAlign % kAlign == 0, "slot areas must be aligned for the records");
constexpr int kBlockBudget = 31000;     /* bytes of records per block */
constexpr int kHashInitial = 512;      /* buckets; a power of two */
constexpr int kRegionShift = 15;       /* 32 KiB regions */
constexpr int kPageShift = 12;        /* page cache: 4 KiB pages */
constexpr int kPageCacheSize = 1024;  /* entries; a power of two */

struct Bin;

struct Block {
    Bin      *bin;
    char     *end;          /* first address after the slot area */
    Block    *prev, *next;  /* freeBlocks or usedBlocks list */
    int       hashIndex1;
    Block    *hashNext1;
    int       hashIndex2;
    Block    *hashNext2;
    int       slots;
    int       freeSlots;
    int       bitmapWords;
    int       freePos;
    int       freeBit;
    uint32_t  freeMask;
    char     *slotArea;
    uint32_t *bitmap;
};

struct Bin {
    int    size;
    uint64_t reciprocal;    /* 2^32 / (size / kAlign), rounded up */
    int    nrSlots;
    int    nrFreeSlots;
    int    nrBlocks;
    Block *freeBlocks;
    Block *usedBlocks;
    Block *spare;           /* one empty block kept for reuse */
};

constexpr size_t roundUp(size_t n, size_t a) { return (n + a - 1) / a * a; }

/* Bins exist per rounded size; requests of any size map onto them. */
constexpr int kNrBins = (int)(roundUp(kMaxRequest, kAlign) / kAlign) + 1;
Bin    *bins[kNrBins];
Block  *initialTable[kHashInitial];
Block **hashTable = initialTable;
size_t  hashMask = kHashInitial - 1;
size_t  nrBlocksAll;        /* blocks entered in the hash */
Block  *pageCache[kPageCacheSize];
std::atomic_flag binMutex = ATOMIC_FLAG_INIT;
std::once_flag initOnce;


inline int hashIndex(const void *p) { return (int)(((uintptr_t)p >> kRegionShift) & hashMask); }

class BinLock {
public:
    BinLock()
    {
        while (binMutex.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
    }
    ~BinLock() { binMutex.clear(std::memory_order_release); }
    BinLock(const BinLock &) = delete;
    BinLock &operator=(const BinLock &) = delete;
};

/* --- lists ---------------------------------------------------------- */

void listPush(Block **head, Block *b)
{
    b->prev = nullptr;
    b->next = *head;
    if (*head) (*head)->prev = b;
    *head = b;
}

void listUnlink(Block **head, Block *b)
{
    if (b->prev) b->prev->next = b->next;
    else *head = b->next;
    if (b->next) b->next->prev = b->prev;
    b->prev = b->next = nullptr;
}

/* --- address hash ---------------------------------------------------- */

/* The link that continues chain index from block b. */
inline Block **chainLink(Block *b, int index)
{
    return b->hashIndex1 == index ? &b->hashNext1 : &b->hashNext2;
}

void hashEnter(Block *b, int index)
{
    if (b->hashIndex1 == index || b->hashIndex2 == index) return;
    if (b->hashIndex1 < 0) {
        b->hashIndex1 = index;
        b->hashNext1 = hashTable[index];
    } else {
        b->hashIndex2 = index;
        b->hashNext2 = hashTable[index];
    }
    hashTable[index] = b;
}

void hashRemove(Block *b, int index)
{
    Block **link = &hashTable[index];
    while (*link && *link != b) link = chainLink(*link, index);
    if (*link) *link = *chainLink(b, index);
}

void hashEnterBlock(Block *b)
{
    hashEnter(b, hashIndex(b->slotArea));
    hashEnter(b, hashIndex(b->end - b->bin->size));
}

/* Doubles the bucket array and re-enters every block; on heap
 * exhaustion the old (longer-chained) table stays in use. */
void hashGrow()
{
    size_t buckets = 2 * (hashMask + 1);
    Block **table = static_cast<Block **>(std::calloc(buckets, sizeof(Block *)));
    if (!table) return;
    if (hashTable != initialTable) std::free(hashTable);
    hashTable = table;
    hashMask = buckets - 1;
    for (Bin *bin : bins) {
        if (!bin) continue;
        for (Block *list : {bin->freeBlocks, bin->usedBlocks}) {
            for (Block *b = list; b; b = b->next) {
                b->hashIndex1 = b->hashIndex2 = -1;
                b->hashNext1 = b->hashNext2 = nullptr;
                hashEnterBlock(b);
            }
        }
    }
}

void hashRemoveBlock(Block *b)
{
    if (b->hashIndex1 >= 0) hashRemove(b, b->hashIndex1);
    if (b->hashIndex2 >= 0) hashRemove(b, b->hashIndex2);
    b->hashIndex1 = b->hashIndex2 = -1;
    b->hashNext1 = b->hashNext2 = nullptr;
}

inline bool blockOwns(const Block *b, const char *p) { return p >= b->slotArea && p < b->end; }

inline size_t pageSlot(const void *p)
{
    return ((uintptr_t)p >> kPageShift) & (kPageCacheSize - 1);
}

/* The block whose slot area holds p, or NULL. */
Block *findBlock(const char *p)
{
    Block *&cached = pageCache[pageSlot(p)];
    if (cached && blockOwns(cached, p)) return cached;
    int index = hashIndex(p);
    for (Block *b = hashTable[index]; b; b = *chainLink(b, index)) {
        if (blockOwns(b, p)) {
            cached = b;
            return b;
        }
    }
    return nullptr;
}

/* The slot p designates in b, or -1 when p is not the start of a record.
 * The division by the record size is a multiplication: with q the offset
 * in kAlign units (below 2^12, a block being smaller than a region) and d
 * the size in those units (at most 32), q times the rounded-up reciprocal
 * exceeds q / d by less than 2^-20, while the fraction of q / d stays at
 * least 1/32 below the next integer, so the quotient is exact. */
inline long slotOf(const Block *b, const char *p)
{
    size_t offset = (size_t)(p - b->slotArea);
    if (offset % kAlign) return -1;
    uint64_t slot = ((uint64_t)(offset / kAlign) * b->bin->reciprocal) >> 32;
    if (slot * (uint64_t)b->bin->size != offset) return -1;
    return (long)slot;
}

/* Forgets b in the page cache (it is leaving the pool). */
void cacheDrop(Block *b)
{
    uintptr_t first = (uintptr_t)b->slotArea >> kPageShift;
    uintptr_t last = (uintptr_t)(b->end - 1) >> kPageShift;
    for (uintptr_t page = first; page <= last && page - first < (uintptr_t)kPageCacheSize; page++) {
        Block *&c = pageCache[page & (kPageCacheSize - 1)];
        if (c == b) c = nullptr;
    }
}

/* --- blocks ---------------------------------------------------------- */

struct BlockLayout {
    int    bitmapWords;
    size_t bitmapOffset;
    size_t slotOffset;
    size_t total;
};

constexpr BlockLayout layoutFor(int size)
{
    BlockLayout l{};
    l.bitmapWords = kBlockBudget / size / 32;
    l.bitmapOffset = roundUp(sizeof(Block), alignof(uint32_t));
    l.slotOffset = roundUp(l.bitmapOffset + sizeof(uint32_t) * (size_t)l.bitmapWords,
                           kSlotAreaAlign);
    l.total = l.slotOffset + (size_t)size * 32 * (size_t)l.bitmapWords;
    return l;
}

/* Every block is smaller than a hash region (so it is entered under at
 * most two indexes) and offsets in it fit slotOf's arithmetic. */
constexpr bool blocksFitRegions()
{
    for (int size = (int)kAlign; size <= (int)roundUp(kMaxRequest, kAlign); size += (int)kAlign) {
        if (layoutFor(size).total >= ((size_t)1 << kRegionShift)) return false;
    }
    return true;
}
static_assert(blocksFitRegions(), "a block must fit in one region");

/* An empty block for bin (the spare one, else a new heap block), entered
 * in the bin's counters, its freeBlocks list and the address hash. */
Block *addBlock(Bin *bin)
{
    BlockLayout l = layoutFor(bin->size);
    Block *b = bin->spare;
    if (b) {
        bin->spare = nullptr;
    } else {
        char *mem = static_cast<char *>(std::malloc(l.total));
        if (!mem) return nullptr;
        b = reinterpret_cast<Block *>(mem);
        b->bin = bin;
        b->bitmap = reinterpret_cast<uint32_t *>(mem + l.bitmapOffset);
        b->slotArea = mem + l.slotOffset;
        b->end = mem + l.total;
        b->bitmapWords = l.bitmapWords;
        b->slots = 32 * l.bitmapWords;
    }
    b->freeSlots = b->slots;
    b->freePos = 0;
    b->freeBit = 0;
    b->freeMask = 0x80000000u;
    b->hashIndex1 = b->hashIndex2 = -1;
    b->hashNext1 = b->hashNext2 = nullptr;
    std::memset(b->bitmap, 0, sizeof(uint32_t) * (size_t)b->bitmapWords);
    bin->nrSlots += b->slots;
    bin->nrFreeSlots += b->slots;
    bin->nrBlocks++;
    listPush(&bin->freeBlocks, b);
    if (++nrBlocksAll > hashMask + 1) hashGrow();
    hashEnterBlock(b);
    return b;
}

/* Takes an empty block out of the bin: kept as the spare, or freed. */
void retireBlock(Bin *bin, Block *b)
{
    listUnlink(&bin->freeBlocks, b);
    bin->nrSlots -= b->slots;
    bin->nrFreeSlots -= b->slots;
    bin->nrBlocks--;
    hashRemoveBlock(b);
    nrBlocksAll--;
    cacheDrop(b);
    if (!bin->spare) bin->spare = b;
    else std::free(b);
}

/* First clear bit at or after (word, bit) in MSB-first order within the
 * start word, then the following words, wrapping once; -1 if none. */
int findClearSlot(Block *b)
{
    const int words = b->bitmapWords;
    int w = b->freePos;
    uint32_t avail = ~b->bitmap[w] & (0xFFFFFFFFu >> b->freeBit);
    if (!avail) avail = ~b->bitmap[w];
    for (int n = 0; n <= words; n++) {
        if (avail) return w * 32 + __builtin_clz(avail);
        if (++w == words) w = 0;
        avail = ~b->bitmap[w];
    }
    return -1;
}

[[maybe_unused]] void *allocLocked(int size)
{
    int index = (int)(roundUp((size_t)size, kAlign) / kAlign);
    Bin *bin = bins[index];
    if (!bin) {
        bin = static_cast<Bin *>(std::calloc(1, sizeof(Bin)));
        if (!bin) return nullptr;
        bin->size = (int)((size_t)index * kAlign);
        bin->reciprocal = (((uint64_t)1 << 32) + (uint64_t)index - 1) / (uint64_t)index;
        bins[index] = bin;
    }
    Block *b = bin->nrFreeSlots ? bin->freeBlocks : addBlock(bin);
    if (!b) return nullptr;
    int slot = findClearSlot(b);
    assert(slot >= 0);
    if (slot < 0) return nullptr; /* counters corrupted; never expected */
    int w = slot >> 5, bit = slot & 31;
    b->bitmap[w] |= 0x80000000u >> bit;
    b->freeSlots--;
    bin->nrFreeSlots--;
    if (b->freeSlots == 0) {
        listUnlink(&bin->freeBlocks, b);
        listPush(&bin->usedBlocks, b);
    }
    if (bit == 31) {
        b->freePos = (w + 1 == b->bitmapWords) ? 0 : w + 1;
        b->freeBit = 0;
    } else {
        b->freePos = w;
        b->freeBit = bit + 1;
    }
    b->freeMask = 0x80000000u >> b->freeBit;
    return b->slotArea + (size_t)slot * (size_t)bin->size;
}

/* Returns false when mem lies in no block of ours.  *hint is the block
 * of the previous record released in a row of them (or NULL); it is
 * tried first and updated. */
[[maybe_unused]] inline __attribute__((always_inline)) bool freeLockedNear(void *mem, Block **hint)
{
    const char *p = static_cast<const char *>(mem);
    Block *b = *hint;
    if (!b || !blockOwns(b, p)) {
        b = findBlock(p);
        if (!b) return false; /* not one of ours */
        *hint = b;
    }
    Bin *bin = b->bin;
    long slot = slotOf(b, p);
    if (slot < 0) return true; /* not the start of a record */
    uint32_t mask = 0x80000000u >> (slot & 31);
    uint32_t &word = b->bitmap[slot >> 5];
    if (!(word & mask)) {
        assert(!"domFree: record released twice");
        return true;
    }
    word &= ~mask;
    b->freeSlots++;
    bin->nrFreeSlots++;
    if (b->freeSlots == 1) {
        listUnlink(&bin->usedBlocks, b);
        listPush(&bin->freeBlocks, b);
    }
    if (b->freeSlots == b->slots) {
        retireBlock(bin, b);
        *hint = nullptr;
    }
    return true;
}

[[maybe_unused]] bool freeLocked(void *mem)
{
    Block *hint = nullptr;
    return freeLockedNear(mem, &hint);
}

void clearState()
{
    std::memset(bins, 0, sizeof bins);
    std::memset(initialTable, 0, sizeof initialTable);
    std::memset(pageCache, 0, sizeof pageCache);
}

} // namespace

extern "C" void domAllocInit(void)
{
    std::call_once(initOnce, clearState);
}

namespace {

#if KELP_MALLOC_NODES

/* The records handed out, under binMutex. */
std::unordered_set<const void *> *liveRecords;

void *recordAllocLocked(int size)
{
    if (!liveRecords) liveRecords = new (std::nothrow) std::unordered_set<const void *>();
    void *p = liveRecords ? std::malloc((size_t)size) : nullptr;
    if (!p) return nullptr;
    try {
        liveRecords->insert(p);
    } catch (const std::bad_alloc &) {
        std::free(p);
        return nullptr;
    }
    return p;
}

/* Returns false when mem is no record handed out (never one, or freed). */
bool recordFreeLocked(void *mem)
{
    if (!liveRecords || !liveRecords->erase(mem)) return false;
    std::free(mem);
    return true;
}

/* The same; there are no blocks to remember. */
inline bool recordFreeLockedNear(void *mem, Block **) { return recordFreeLocked(mem); }

#else

inline void *recordAllocLocked(int size) { return allocLocked(size); }
inline bool recordFreeLocked(void *mem) { return freeLocked(mem); }
inline __attribute__((always_inline)) bool recordFreeLockedNear(void *mem, Block **hint)
{
    return freeLockedNear(mem, hint);
}

#endif

} // namespace

extern "C" void *domAlloc(int size)
{
    if (size < 1 || size > kMaxRequest) return nullptr;
    BinLock hold;
    return recordAllocLocked(size);
}

extern "C" void domFree(void *mem)
{
    if (!mem) return;
    BinLock hold;
    recordFreeLocked(mem);
}

void domFreeBatch(void **records, int nRecords, void **values, int nValues)
{
    int onHeap = 0;
    {
        BinLock hold;
        Block *hint = nullptr;
        for (int i = 0; i < nRecords; i++) recordFreeLockedNear(records[i], &hint);
        hint = nullptr;
        for (int i = 0; i < nValues; i++) {
            if (!recordFreeLockedNear(values[i], &hint)) values[onHeap++] = values[i];
        }
    }
    for (int i = 0; i < onHeap; i++) std::free(values[i]);
}

int domFreeIfOwned(void *mem)
{
    if (!mem) return 1;
    BinLock hold;
    return recordFreeLocked(mem) ? 1 : 0;
}

void *domAllocRecord(size_t size)
{
    void *p = domAlloc((int)size);
    if (!p) throw std::bad_alloc();
    std::memset(p, 0, size);
    return p;
}

domAllocStats domAllocGetStats(int size)
{
    domAllocStats s{};
    if (size < 1 || size > kMaxRequest) return s;
    BinLock hold;
    Bin *bin = bins[roundUp((size_t)size, kAlign) / kAlign];
    if (bin) {
        s.binSize = bin->size;
        s.nrSlots = bin->nrSlots;
        s.nrFreeSlots = bin->nrFreeSlots;
        s.nrBlocks = bin->nrBlocks;
        s.hasSpare = bin->spare != nullptr;
        s.blockBytes = layoutFor(bin->size).total;
    }
    return s;
}

int domAllocIsLive(const void *mem)
{
    if (!mem) return 0;
    int live = 0;
    BinLock hold;
#if KELP_MALLOC_NODES
    live = liveRecords && liveRecords->count(mem);
    return live;
#endif
    const char *p = static_cast<const char *>(mem);
    Block *b = findBlock(p);
    if (b) {
        long slot = slotOf(b, p);
        live = slot >= 0 && (b->bitmap[slot >> 5] & (0x80000000u >> (slot & 31))) != 0;
    }
    return live;
}
