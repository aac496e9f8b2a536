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
 *	The pool (bins, blocks, hash, page cache) is guarded by one lock,
 *	binMutex, a spin lock whose waiters pause, then yield the processor.
 *	The common paths do not take it: each thread keeps a cache of its own
 *	(ThreadCache), so that threads building and releasing documents side
 *	by side do not meet on every record.
 *
 *	- Allocation pops a slot from the thread's magazine of the record's
 *	  bin.  An empty magazine is refilled under the lock with up to
 *	  kMagazine consecutive slots of one block (a whole bitmap word at
 *	  once when it is free); they count as in use in the pool until they
 *	  are handed out or given back.
 *	- Release pushes the pointer on the thread's list of pending frees,
 *	  unchecked.  When the list is full (kPending), and whenever the
 *	  thread takes the lock anyway (a refill, a batch), the pending frees
 *	  go back to the pool one by one exactly as domFree did it before
 *	  (foreign, interior and repeated pointers ignored), so the pool's
 *	  bitmaps stay the one truth about which records are live; a freed
 *	  record is never reused before it has been checked there.
 *	- Deciding whether a value is the pool's (domFreeIfOwned: short
 *	  values are, long ones are on the C heap) reads a page map without
 *	  the lock: one byte per 4 KiB page, written under the lock when a
 *	  block's heap chunk comes from or goes back to the heap, tells that
 *	  a page lies wholly inside a block (the pointer can be nothing but
 *	  ours: its free is deferred), or touches no block at all (the pointer
 *	  is not ours).  Only pages shared by a block and other heap chunks
 *	  take the lock.  A record that reaches a thread reaches it through
 *	  the synchronisation that shares its document, which orders the
 *	  page's marking before the read.
 *
 *	A cache holds at most kMagazine slots per bin and kPending frees, so
 *	a thread that stops allocating keeps little of the pool.  It is given
 *	back when its thread ends (a thread_local destructor: documents made
 *	by a thread outlive it, and any thread may release them), and by the
 *	calling thread's domAllocGetStats and domAllocIsLive, so that their
 *	figures are exact for what that thread did.  Whole-document release
 *	(domFreeBatch) keeps one lock hold per batch: a thousand records
 *	under one hold cost less than pushing them through the cache.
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

#include <sys/mman.h>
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
std::atomic<bool> binMutex{false};
std::once_flag initOnce;


inline int hashIndex(const void *p) { return (int)(((uintptr_t)p >> kRegionShift) & hashMask); }

class BinLock {
public:
    /* Waiters read the flag until it looks free (no writes to the line
     * while it is held), pausing a little before they yield. */
    BinLock()
    {
        int spins = 0;
        while (binMutex.exchange(true, std::memory_order_acquire)) {
            while (binMutex.load(std::memory_order_relaxed)) {
                if (++spins > 64) std::this_thread::yield();
#if defined(__x86_64__) || defined(__i386__)
                else __builtin_ia32_pause();
#endif
            }
        }
    }
    ~BinLock() { binMutex.store(false, std::memory_order_release); }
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

/* --- page map (read without the lock) --------------------------------- */

/* One byte per 4 KiB page: kPageInBlock when the page lies wholly inside
 * the heap chunk of one block, else the number of block chunks that
 * share the page.  Two levels: a directory entry per 512 MiB of address
 * space, its leaf made on first use and kept.  Written under binMutex;
 * read anywhere. */
constexpr int kAddressBits = 47;
constexpr int kLeafShift = 29;
constexpr size_t kLeafPages = (size_t)1 << (kLeafShift - kPageShift);
constexpr uint8_t kPageInBlock = 0x80;
using PageLeaf = std::atomic<uint8_t>;
std::atomic<PageLeaf *> pageDir[(size_t)1 << (kAddressBits - kLeafShift)];

/* The page's byte; addresses outside the map count as shared pages, for
 * which the pool is asked. */
inline uint8_t pageState(const void *p)
{
    uintptr_t a = (uintptr_t)p;
    if (a >> kAddressBits) return 1;
    PageLeaf *leaf = pageDir[a >> kLeafShift].load(std::memory_order_acquire);
    if (!leaf) return 0;
    return leaf[(a >> kPageShift) & (kLeafPages - 1)].load(std::memory_order_relaxed);
}

/* The leaf of address a (inside the map), made if need be; NULL when
 * out of memory. */
PageLeaf *pageLeaf(uintptr_t a)
{
    std::atomic<PageLeaf *> &entry = pageDir[a >> kLeafShift];
    PageLeaf *leaf = entry.load(std::memory_order_relaxed);
    if (!leaf) {
        /* Zero pages of their own, mapped on first touch: a leaf costs a
         * byte of memory per 4 KiB page of blocks, not its whole span. */
        void *mem = mmap(nullptr, kLeafPages * sizeof(PageLeaf), PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mem == MAP_FAILED) return nullptr;
        leaf = static_cast<PageLeaf *>(mem);
        entry.store(leaf, std::memory_order_release);
    }
    return leaf;
}

/* Enters (delta 1) or removes (delta -1) the chunk [mem, mem + size) in
 * the page map.  Entering fails only when a leaf cannot be made. */
bool pagesMark(const char *mem, size_t size, int delta)
{
    uintptr_t lo = (uintptr_t)mem, hi = lo + size;
    /* A chunk is smaller than a leaf's span: at most two leaves. */
    if (delta > 0) {
        if (!(lo >> kAddressBits) && !pageLeaf(lo)) return false;
        if (!((hi - 1) >> kAddressBits) && !pageLeaf(hi - 1)) return false;
    }
    for (uintptr_t page = lo >> kPageShift; page <= (hi - 1) >> kPageShift; page++) {
        uintptr_t a = page << kPageShift;
        if (a >> kAddressBits) continue;
        PageLeaf &state = pageDir[a >> kLeafShift].load(std::memory_order_relaxed)
                              [page & (kLeafPages - 1)];
        if (a >= lo && a + ((uintptr_t)1 << kPageShift) <= hi) {
            state.store(delta > 0 ? kPageInBlock : 0, std::memory_order_relaxed);
        } else {
            state.fetch_add((uint8_t)delta, std::memory_order_relaxed);
        }
    }
    return true;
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
        if (!pagesMark(mem, l.total, 1)) {
            std::free(mem);
            return nullptr;
        }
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
    if (!bin->spare) {
        bin->spare = b;
    } else {
        pagesMark(reinterpret_cast<char *>(b), layoutFor(bin->size).total, -1);
        std::free(b);
    }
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

inline int binIndex(int size) { return (int)(roundUp((size_t)size, kAlign) / kAlign); }

/* The bin of index, made on first use; NULL when out of memory. */
Bin *binFor(int index)
{
    Bin *bin = bins[index];
    if (!bin) {
        bin = static_cast<Bin *>(std::calloc(1, sizeof(Bin)));
        if (!bin) return nullptr;
        bin->size = (int)((size_t)index * kAlign);
        bin->reciprocal = (((uint64_t)1 << 32) + (uint64_t)index - 1) / (uint64_t)index;
        bins[index] = bin;
    }
    return bin;
}

/* A block of bin with a free slot (a new one if none has); NULL when out
 * of memory. */
Block *blockWithRoom(Bin *bin)
{
    return bin->nrFreeSlots ? bin->freeBlocks : addBlock(bin);
}

/* Counts n slots of b as taken; a block left without room moves to the
 * bin's usedBlocks. */
void countTaken(Bin *bin, Block *b, int n)
{
    b->freeSlots -= n;
    bin->nrFreeSlots -= n;
    if (b->freeSlots == 0) {
        listUnlink(&bin->freeBlocks, b);
        listPush(&bin->usedBlocks, b);
    }
}

/* Takes the next free slot of b, which has one. */
void *takeSlot(Bin *bin, Block *b)
{
    int slot = findClearSlot(b);
    assert(slot >= 0);
    if (slot < 0) return nullptr; /* counters corrupted; never expected */
    int w = slot >> 5, bit = slot & 31;
    b->bitmap[w] |= 0x80000000u >> bit;
    countTaken(bin, b, 1);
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

[[maybe_unused]] void *allocLocked(int size)
{
    Bin *bin = binFor(binIndex(size));
    Block *b = bin ? blockWithRoom(bin) : nullptr;
    return b ? takeSlot(bin, b) : nullptr;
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

/* Records come and go one by one under the lock; nothing is cached. */
void *recordAlloc(int size)
{
    BinLock hold;
    return recordAllocLocked(size);
}

void recordFree(void *mem)
{
    BinLock hold;
    recordFreeLocked(mem);
}

int recordFreeIfOwned(void *mem)
{
    BinLock hold;
    return recordFreeLocked(mem) ? 1 : 0;
}

inline void drainOwnCacheLocked() {}
inline void flushOwnPendingLocked() {}
inline bool mayBeOwned(const void *) { return true; }

#else

inline bool recordFreeLocked(void *mem) { return freeLocked(mem); }
inline __attribute__((always_inline)) bool recordFreeLockedNear(void *mem, Block **hint)
{
    return freeLockedNear(mem, hint);
}

/* --- thread caches --------------------------------------------------- */

constexpr int kMagazine = 32;   /* slots per bin taken at a time */
constexpr int kPending = 256;   /* frees held before they go back */

struct Magazine {
    int   count;
    void *slots[kMagazine];     /* handed out from the end */
};

struct ThreadCache {
    int      nPending;
    void    *pending[kPending];
    Magazine magazines[kNrBins];
};

/* Initial-exec: the fast paths read one word at a fixed offset from the
 * thread pointer instead of calling __tls_get_addr. */
__attribute__((tls_model("initial-exec"))) thread_local ThreadCache *ownCache = nullptr;
/* Set once the thread's cache has been given back at its end: later
 * calls (from other destructors of the ending thread) use the lock. */
__attribute__((tls_model("initial-exec"))) thread_local bool ownCacheClosed = false;

void flushPendingLocked(ThreadCache *c)
{
    Block *hint = nullptr;
    for (int i = 0; i < c->nPending; i++) freeLockedNear(c->pending[i], &hint);
    c->nPending = 0;
}

/* Gives back everything c holds. */
void drainLocked(ThreadCache *c)
{
    flushPendingLocked(c);
    for (Magazine &m : c->magazines) {
        Block *hint = nullptr;
        for (int i = 0; i < m.count; i++) freeLockedNear(m.slots[i], &hint);
        m.count = 0;
    }
}

/* Gives the thread's cache back when the thread ends. */
struct CacheOwner {
    bool armed = false;
    ~CacheOwner()
    {
        if (ownCache) {
            {
                BinLock hold;
                drainLocked(ownCache);
            }
            std::free(ownCache);
            ownCache = nullptr;
        }
        ownCacheClosed = true;
    }
};
thread_local CacheOwner cacheOwner;

/* The calling thread's cache, made on first use; NULL when the thread is
 * ending or memory is short (the caller then takes the lock). */
ThreadCache *ownCacheMade()
{
    if (ownCache || ownCacheClosed) return ownCache;
    auto *c = static_cast<ThreadCache *>(std::calloc(1, sizeof(ThreadCache)));
    if (!c) return nullptr;
    cacheOwner.armed = true; /* registers the destructor */
    ownCache = c;
    return c;
}

static_assert(kMagazine == 32, "a magazine holds one bitmap word of slots");

/* Fills m with the 32 slots of b's bitmap word at its search position
 * when they are all free (the usual case: blocks are filled from fresh
 * or wholly empty), handed out in the order takeSlot would give them;
 * false, changing nothing, otherwise. */
bool refillWord(Bin *bin, Block *b, Magazine &m)
{
    const int w = b->freePos;
    if (b->freeBit != 0 || b->bitmap[w] != 0) return false;
    b->bitmap[w] = 0xFFFFFFFFu;
    countTaken(bin, b, kMagazine);
    b->freePos = (w + 1 == b->bitmapWords) ? 0 : w + 1;
    b->freeMask = 0x80000000u;
    char *slot = b->slotArea + (size_t)w * 32 * (size_t)bin->size;
    for (int i = kMagazine - 1; i >= 0; i--, slot += bin->size) m.slots[i] = slot;
    m.count = kMagazine;
    return true;
}

/* Fills m, which is empty, from one block of bin index. */
void refillLocked(int index, Magazine &m)
{
    Bin *bin = binFor(index);
    Block *b = bin ? blockWithRoom(bin) : nullptr;
    if (!b) return;
    if (refillWord(bin, b, m)) return;
    int n = b->freeSlots < kMagazine ? b->freeSlots : kMagazine;
    for (int i = n - 1; i >= 0; i--) m.slots[i] = takeSlot(bin, b);
    m.count = n;
}

__attribute__((noinline)) void *allocRefill(int index)
{
    ThreadCache *c = ownCacheMade();
    BinLock hold;
    if (!c) return allocLocked((int)((size_t)index * kAlign));
    flushPendingLocked(c);
    Magazine &m = c->magazines[index];
    refillLocked(index, m);
    return m.count ? m.slots[--m.count] : nullptr;
}

inline void *recordAlloc(int size)
{
    int index = binIndex(size);
    if (ThreadCache *c = ownCache) {
        Magazine &m = c->magazines[index];
        if (m.count) return m.slots[--m.count];
    }
    return allocRefill(index);
}

__attribute__((noinline)) void deferSlow(void *mem)
{
    ThreadCache *c = ownCacheMade();
    BinLock hold;
    if (!c) {
        freeLocked(mem);
        return;
    }
    if (c->nPending == kPending) flushPendingLocked(c);
    c->pending[c->nPending++] = mem;
}

/* Queues mem on the thread's pending frees. */
inline void deferFree(void *mem)
{
    ThreadCache *c = ownCache;
    if (c && c->nPending < kPending) {
        c->pending[c->nPending++] = mem;
        return;
    }
    deferSlow(mem);
}

/* False when mem is on no page of any block. */
inline bool mayBeOwned(const void *mem) { return pageState(mem) != 0; }

inline void recordFree(void *mem)
{
    if (mayBeOwned(mem)) deferFree(mem);
}

int recordFreeIfOwned(void *mem)
{
    uint8_t state = pageState(mem);
    if (state == 0) return 0;
    if (state & kPageInBlock) {
        deferFree(mem);
        return 1;
    }
    BinLock hold;
    return freeLocked(mem) ? 1 : 0;
}

void drainOwnCacheLocked()
{
    if (ownCache) drainLocked(ownCache);
}

void flushOwnPendingLocked()
{
    if (ownCache) flushPendingLocked(ownCache);
}

#endif

} // namespace

extern "C" void *domAlloc(int size)
{
    if (size < 1 || size > kMaxRequest) return nullptr;
    return recordAlloc(size);
}

extern "C" void domFree(void *mem)
{
    if (mem) recordFree(mem);
}

void domFreeBatch(void **records, int nRecords, void **values, int nValues)
{
    int onHeap = 0;
    {
        BinLock hold;
        flushOwnPendingLocked();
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
    return mem ? recordFreeIfOwned(mem) : 1;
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
    drainOwnCacheLocked();
    Bin *bin = bins[binIndex(size)];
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
    drainOwnCacheLocked();
    const char *p = static_cast<const char *>(mem);
    Block *b = findBlock(p);
    if (b) {
        long slot = slotOf(b, p);
        live = slot >= 0 && (b->bitmap[slot >> 5] & (0x80000000u >> (slot & 31))) != 0;
    }
    return live;
}
