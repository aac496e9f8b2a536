// The node allocator: sizes, blocks and bins, reuse, double and foreign
// frees, alignment, and use from several threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#include "dom/internal.h"
#include "kelp_test.h"

namespace {

// Tests of the pool's layout (bins, blocks, slot reuse) have nothing to
// look at when records come straight from malloc.
#if KELP_MALLOC_NODES
#define POOL_ONLY() GTEST_SKIP() << "records come from malloc in this build"
#else
#define POOL_ONLY() (void)0
#endif

class Alloc : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(kelpTestInterp(), nullptr); }

    // Allocates n records of size bytes.
    static std::vector<void *> allocate(int size, int n)
    {
        std::vector<void *> v;
        for (int i = 0; i < n; i++) {
            void *p = domAlloc(size);
            EXPECT_NE(p, nullptr);
            v.push_back(p);
        }
        return v;
    }
    static void release(const std::vector<void *> &v)
    {
        for (void *p : v) domFree(p);
    }
};

TEST_F(Alloc, SizeLimits)
{
    struct { int size; bool ok; } cases[] = {
        {-1, false}, {0, false}, {1, true}, {24, true}, {255, true}, {256, false}, {100000, false},
    };
    for (auto c : cases) {
        void *p = domAlloc(c.size);
        EXPECT_EQ(p != nullptr, c.ok) << "size " << c.size;
        domFree(p);
    }
}

// The largest power of two dividing n, at most cap.
size_t alignmentOf(uintptr_t n, size_t cap)
{
    size_t a = 1;
    while (a < cap && n % (a * 2) == 0) a *= 2;
    return a;
}

TEST_F(Alloc, BinsRoundToTheRecordsAlignment)
{
    POOL_ONLY();
    // Bins are multiples of the records' alignment (pointers), so the node
    // records are served at their exact size, and every slot is aligned
    // as far as its bin size allows, up to max_align_t.
    const size_t recordAlign = alignof(void *);
    const size_t maxAlign = alignof(std::max_align_t);
    for (int size : {1, 7, 8, 16, 17, 24, 44, 48, 52, 56, 72, 80, 200, 255}) {
        std::vector<void *> v = allocate(size, 40);
        domAllocStats s = domAllocGetStats(size);
        EXPECT_EQ(s.binSize % (int)recordAlign, 0) << "size " << size;
        EXPECT_GE(s.binSize, size);
        EXPECT_LT(s.binSize, size + (int)recordAlign);
        const size_t want = alignmentOf((uintptr_t)s.binSize, maxAlign);
        for (void *p : v) EXPECT_EQ((uintptr_t)p % want, 0u) << "size " << size;
        release(v);
    }
}

struct alignas(std::max_align_t) Wide {
    char bytes[40];
};

template <typename T>
void expectServedAligned(const char *what)
{
    std::vector<void *> v;
    for (int i = 0; i < 100; i++) v.push_back(domAlloc((int)sizeof(T)));
#if !KELP_MALLOC_NODES
    EXPECT_EQ(domAllocGetStats((int)sizeof(T)).binSize, (int)sizeof(T)) << what;
#endif
    for (void *p : v) {
        ASSERT_NE(p, nullptr) << what;
        EXPECT_EQ((uintptr_t)p % alignof(T), 0u) << what;
    }
    for (void *p : v) domFree(p);
}

TEST_F(Alloc, EveryRecordTypeIsServedAlignedWithoutPadding)
{
    expectServedAligned<domNode>("domNode");
    expectServedAligned<domNodeLC>("domNodeLC");
    expectServedAligned<domTextNode>("domTextNode");
    expectServedAligned<domTextNodeLC>("domTextNodeLC");
    expectServedAligned<domProcessingInstructionNode>("domProcessingInstructionNode");
    expectServedAligned<domProcessingInstructionNodeLC>("domProcessingInstructionNodeLC");
    expectServedAligned<domAttrNode>("domAttrNode");
    // A type aligned like max_align_t has a size that is a multiple of it,
    // and gets slots aligned for it as well.
    expectServedAligned<Wide>("max_align_t-aligned type");
}

TEST_F(Alloc, SlotsPerBlockFollowTheBudget)
{
    POOL_ONLY();
    // Each block holds 32 * (31000 / binSize / 32) records.
    for (int size : {255, 72, 24}) {
        void *p = domAlloc(size);
        domAllocStats s = domAllocGetStats(size);
        EXPECT_EQ(s.nrBlocks, 1);
        EXPECT_EQ(s.nrSlots, 32 * (31000 / s.binSize / 32)) << "size " << size;
        domFree(p);
    }
    EXPECT_EQ(domAllocGetStats(255).binSize, 256);
    EXPECT_EQ(domAllocGetStats(255).blockBytes > 96u * 256u, true);
}

TEST_F(Alloc, RunsTakeConsecutiveSlots)
{
    POOL_ONLY();
    std::vector<void *> v = allocate(40, 100);
    const int binSize = domAllocGetStats(40).binSize;
    for (size_t i = 1; i < v.size(); i++) {
        EXPECT_EQ((char *)v[i] - (char *)v[i - 1], binSize) << i;
    }
    release(v);
}

TEST_F(Alloc, SecondBlockAndReturnOfTheFirst)
{
    POOL_ONLY();
    const int size = 136;
    void *probe = domAlloc(size);
    const int perBlock = domAllocGetStats(size).nrSlots;
    domFree(probe);

    std::vector<void *> first = allocate(size, perBlock);
    EXPECT_EQ(domAllocGetStats(size).nrBlocks, 1);
    void *extra = domAlloc(size);
    domAllocStats s = domAllocGetStats(size);
    EXPECT_EQ(s.nrBlocks, 2);
    EXPECT_EQ(s.nrFreeSlots, perBlock - 1);

    release(first);
    s = domAllocGetStats(size);
    EXPECT_EQ(s.nrBlocks, 1);
    EXPECT_EQ(s.nrSlots, perBlock);
    EXPECT_TRUE(s.hasSpare);
    EXPECT_TRUE(domAllocIsLive(extra));
    for (void *p : first) EXPECT_FALSE(domAllocIsLive(p));

    // The empty block is kept once; allocating a block's worth again
    // reuses it instead of asking the heap.
    std::vector<void *> again = allocate(size, perBlock);
    std::set<void *> old(first.begin(), first.end());
    size_t reused = (size_t)std::count_if(again.begin(), again.end(),
                                          [&](void *p) { return old.count(p) > 0; });
    EXPECT_GT(reused, 0u);
    release(again);
    domFree(extra);
    s = domAllocGetStats(size);
    EXPECT_EQ(s.nrBlocks, 0);
    EXPECT_EQ(s.nrSlots, 0);
    EXPECT_EQ(s.nrFreeSlots, 0);
    EXPECT_TRUE(s.hasSpare);
}

TEST_F(Alloc, FreedSlotOfAFullBlockIsReused)
{
    POOL_ONLY();
    const int size = 120;
    void *probe = domAlloc(size);
    const int perBlock = domAllocGetStats(size).nrSlots;
    domFree(probe);
    std::vector<void *> v = allocate(size, perBlock);
    EXPECT_EQ(domAllocGetStats(size).nrFreeSlots, 0);
    void *hole = v[perBlock / 2];
    domFree(hole);
    EXPECT_EQ(domAllocGetStats(size).nrFreeSlots, 1);
    void *p = domAlloc(size);
    EXPECT_EQ(p, hole);
    EXPECT_EQ(domAllocGetStats(size).nrBlocks, 1);
    release(v);
}

TEST_F(Alloc, ForeignPointersAreIgnored)
{
    const int size = 88;
    std::vector<void *> v = allocate(size, 10);
    domAllocStats before = domAllocGetStats(size);
    int onStack = 0;
    void *heap = std::malloc(64);
    char *inside = static_cast<char *>(v[3]) + 8;   // not a record start
    char *header = static_cast<char *>(v[0]) - 8;   // bitmap area of the block
    for (void *p : {(void *)nullptr, (void *)&onStack, heap, (void *)inside, (void *)header}) {
        domFree(p);
    }
    std::free(heap);
    domAllocStats after = domAllocGetStats(size);
    EXPECT_EQ(after.nrFreeSlots, before.nrFreeSlots);  // (0 and 0 from malloc)
    for (void *p : v) EXPECT_TRUE(domAllocIsLive(p));
    release(v);
}

TEST_F(Alloc, InteriorPointersOfEverySizeAreIgnored)
{
    POOL_ONLY();
    // Every bin, with a whole block in use: each record start is found
    // (slot arithmetic is exact up to the block's end), and a pointer into
    // the middle of a record, at any offset, is not a record and must not
    // free one.
    for (int size = 1; size <= 255; size += 8) {
        void *probe = domAlloc(size);
        const int perBlock = domAllocGetStats(size).nrSlots;
        domFree(probe);
        std::vector<void *> v = allocate(size, perBlock);
        ASSERT_EQ(domAllocGetStats(size).nrBlocks, 1) << size;
        const int binSize = domAllocGetStats(size).binSize;
        for (void *p : {v.front(), v[31], v[(size_t)perBlock / 2], v.back()}) {
            for (int off = 1; off < binSize; off++) {
                EXPECT_FALSE(domAllocIsLive((char *)p + off)) << size << "+" << off;
                domFree((char *)p + off);
            }
        }
        EXPECT_EQ(domAllocGetStats(size).nrFreeSlots, 0) << size;
        for (void *p : v) ASSERT_TRUE(domAllocIsLive(p)) << size;
        release(v);
    }
}

TEST_F(Alloc, DoubleFreeChangesNothing)
{
    const int size = 104;
    std::vector<void *> v = allocate(size, 3);
    domFree(v[1]);
#if KELP_MALLOC_NODES
    domFree(v[1]);  // no longer a record: ignored like any foreign pointer
    EXPECT_FALSE(domAllocIsLive(v[1]));
#elif defined(NDEBUG)
    domAllocStats once = domAllocGetStats(size);
    domFree(v[1]);
    domAllocStats twice = domAllocGetStats(size);
    EXPECT_EQ(twice.nrFreeSlots, once.nrFreeSlots);
    EXPECT_EQ(twice.nrBlocks, once.nrBlocks);
#else
    // Frees reach the pool when the thread's cache goes back (here: the
    // figures ask for it); the repeated one is caught there.
    EXPECT_DEATH({ domFree(v[1]); domAllocGetStats(size); }, "released twice");
#endif
    EXPECT_TRUE(domAllocIsLive(v[0]));
    EXPECT_TRUE(domAllocIsLive(v[2]));
    domFree(v[0]);
    domFree(v[2]);
    EXPECT_EQ(domAllocGetStats(size).nrBlocks, 0);
}

TEST_F(Alloc, ManyBlocksFreedInAnyOrder)
{
    POOL_ONLY();
    // Frees that miss the block cache go through the address hash; this
    // many blocks make the hash grow while records are live.
    const int size = 48;
    std::vector<void *> v = allocate(size, 800000);
    EXPECT_GT(domAllocGetStats(size).nrBlocks, 1024);
    std::vector<void *> shuffled = v;
    for (size_t i = 0; i < shuffled.size(); i++) {
        std::swap(shuffled[i], shuffled[(i * 7919) % shuffled.size()]);
    }
    release(shuffled);
    EXPECT_EQ(domAllocGetStats(size).nrBlocks, 0);
    for (void *p : v) EXPECT_FALSE(domAllocIsLive(p));
}

TEST_F(Alloc, RandomTrafficKeepsCountersExact)
{
    POOL_ONLY();
    // Random allocations and releases (double and foreign frees mixed in)
    // against a list of what is live; the bins' counters must match it.
    const int sizes[] = {20, 33, 150, 250};
    std::vector<void *> live[4];
    uint64_t x = 12345;
    auto next = [&] { x ^= x << 13; x ^= x >> 7; x ^= x << 17; return x; };
    for (int step = 0; step < 200000; step++) {
        int k = (int)(next() % 4);
        std::vector<void *> &v = live[k];
        if (v.empty() || next() % 100 < 55) {
            void *p = domAlloc(sizes[k]);
            ASSERT_NE(p, nullptr);
            ASSERT_FALSE(std::count(v.begin(), v.end(), p));
            v.push_back(p);
        } else {
            size_t i = next() % v.size();
            void *p = v[i];
            v[i] = v.back();
            v.pop_back();
            domFree(p);
            domFree((char *)p + 8);
        }
        if (step % 20000 == 0) {
            for (int j = 0; j < 4; j++) {
                domAllocStats st = domAllocGetStats(sizes[j]);
                EXPECT_EQ(st.nrSlots - st.nrFreeSlots, (int)live[j].size()) << sizes[j];
            }
        }
    }
    for (int j = 0; j < 4; j++) {
        for (void *p : live[j]) EXPECT_TRUE(domAllocIsLive(p));
        release(live[j]);
        EXPECT_EQ(domAllocGetStats(sizes[j]).nrBlocks, 0);
    }
}

TEST_F(Alloc, ThreadsAllocateAndFreeConcurrently)
{
    const int size = 64, perThread = 20000, nThreads = 4;
    std::vector<std::vector<void *>> got(nThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < nThreads; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < perThread; i++) {
                void *p = domAlloc(size);
                std::memset(p, t, (size_t)size);
                got[t].push_back(p);
                if (i % 3 == 0) {
                    domFree(got[t].back());
                    got[t].pop_back();
                }
            }
        });
    }
    for (auto &th : threads) th.join();
    std::set<void *> all;
    for (auto &g : got) all.insert(g.begin(), g.end());
    size_t total = 0;
    for (auto &g : got) total += g.size();
    EXPECT_EQ(all.size(), total);
    for (int t = 0; t < nThreads; t++) {
        for (void *p : got[t]) EXPECT_EQ(*static_cast<unsigned char *>(p), t);
    }
    for (auto &g : got) release(g);
    EXPECT_EQ(domAllocGetStats(size).nrBlocks, 0);
}

// Records handed out and not yet given back, in the pool's figures (the
// calling thread's cache goes back first).
int inUse(int size)
{
    domAllocStats s = domAllocGetStats(size);
    return s.nrSlots - s.nrFreeSlots;
}

// Runs body on a thread of its own and waits for the thread's end.
template <typename F>
void onThread(F body)
{
    std::thread t(body);
    t.join();
}

TEST_F(Alloc, RecordsFreedByAnotherThreadAreReused)
{
    POOL_ONLY();
    // One thread builds, another frees every second record and ends, a
    // third builds again: it gets exactly the slots the second freed.
    const int size = 168;
    void *probe = domAlloc(size);
    const int perBlock = domAllocGetStats(size).nrSlots;
    domFree(probe);
    ASSERT_EQ(inUse(size), 0);
    const int n = 30 * perBlock;
    std::vector<void *> made, freed, kept;
    onThread([&] { made = allocate(size, n); });
    EXPECT_EQ(inUse(size), n);
    for (int i = 0; i < n; i++) (i % 2 ? kept : freed).push_back(made[(size_t)i]);
    onThread([&] { release(freed); });
    EXPECT_EQ(inUse(size), n / 2);
    for (void *p : freed) EXPECT_FALSE(domAllocIsLive(p));
    for (void *p : kept) EXPECT_TRUE(domAllocIsLive(p));
    std::vector<void *> again;
    onThread([&] { again = allocate(size, n / 2); });
    std::set<void *> old(freed.begin(), freed.end());
    EXPECT_EQ(std::count_if(again.begin(), again.end(), [&](void *p) { return old.count(p) > 0; }),
              n / 2);
    EXPECT_EQ(domAllocGetStats(size).nrBlocks, 30);
    release(again);
    release(kept);
    EXPECT_EQ(domAllocGetStats(size).nrBlocks, 0);
}

TEST_F(Alloc, AnEndingThreadGivesItsCacheBack)
{
    POOL_ONLY();
    // The thread ends with slots in its magazine (it took a batch and
    // used five) and frees not yet given back; only the two records it
    // leaves live stay in use.
    const int size = 176;
    std::vector<void *> kept;
    onThread([&] {
        std::vector<void *> v = allocate(size, 5);
        for (int i = 0; i < 3; i++) domFree(v[(size_t)i]);
        kept.assign(v.begin() + 3, v.end());
    });
    EXPECT_EQ(inUse(size), 2);
    for (void *p : kept) EXPECT_TRUE(domAllocIsLive(p));
    release(kept);
    EXPECT_EQ(inUse(size), 0);
    EXPECT_EQ(domAllocGetStats(size).nrBlocks, 0);
}

TEST_F(Alloc, AThreadsCacheStaysSmall)
{
    POOL_ONLY();
    // A thread frees a large document's worth of records and stays alive:
    // all but a capped few are back in the pool, its blocks gone to the
    // heap, for any thread to use.
    const int size = 184, n = 100000;
    std::atomic<int> stage{0};
    std::thread t([&] {
        std::vector<void *> v = allocate(size, n);
        release(v);
        stage = 1;
        while (stage != 2) std::this_thread::yield();
    });
    while (stage != 1) std::this_thread::yield();
    EXPECT_LE(inUse(size), 512);
    EXPECT_LE(domAllocGetStats(size).nrBlocks, 3);
    stage = 2;
    t.join();
    EXPECT_EQ(inUse(size), 0);
}

TEST_F(Alloc, ValuesOfThePoolAndOfTheHeapAreToldApart)
{
    // Heap blocks made among the pool's blocks share pages with them; each
    // must be refused by domFreeIfOwned (and left as it was), each pool
    // record taken.
    std::vector<void *> pooled, heap;
    for (int i = 0; i < 3000; i++) {
        pooled.push_back(domAlloc(200));
        size_t n = 256 + (size_t)(i * 97) % 6000;
        char *h = static_cast<char *>(std::malloc(n));
        std::memset(h, 0x5a, n);
        heap.push_back(h);
    }
    for (void *h : heap) {
        EXPECT_EQ(domFreeIfOwned(h), 0);
        EXPECT_EQ(*static_cast<unsigned char *>(h), 0x5a);
        std::free(h);
    }
    for (void *p : pooled) EXPECT_EQ(domFreeIfOwned(p), 1);
    for (void *p : pooled) EXPECT_FALSE(domAllocIsLive(p));
}

#if KELP_MALLOC_NODES && defined(__SANITIZE_ADDRESS__)
TEST_F(Alloc, UseOfAFreedRecordIsCaught)
{
    // The point of serving records from malloc: the sanitizer reports a
    // read of a released node, which a reused pool slot would hide.
    auto *n = static_cast<domNode *>(domAllocRecord(sizeof(domNode)));
    n->nodeType = ELEMENT_NODE;
    domFree(n);
    EXPECT_DEATH({ volatile int t = n->nodeType; (void)t; }, "heap-use-after-free");
    EXPECT_FALSE(domAllocIsLive(n));
}
#endif

// A batch gives back records and values as domFree and domValueFree
// would: records of the pool, values of the pool and values on the C heap
// (freed with free; the leak checker of the sanitizer build sees any that
// stays), pointers of any size in any order.
TEST_F(Alloc, BatchReleasesRecordsAndValuesOfBothHeaps)
{
    std::vector<void *> records, values, pooled;
    for (int i = 0; i < 5000; i++) {
        records.push_back(domAlloc(i % 3 ? (int)sizeof(domNode) : (int)sizeof(domAttrNode)));
        char *v = domValueAlloc((size_t)(1 + i % 300)); /* sizes on both sides of 255 */
        values.push_back(v);
        if (1 + i % 300 <= 255) pooled.push_back(v);
    }
    std::reverse(values.begin() + 1000, values.end());
    domFreeBatch(records.data(), (int)records.size(), values.data(), (int)values.size());
    for (void *r : records) EXPECT_FALSE(domAllocIsLive(r));
    for (void *v : pooled) EXPECT_FALSE(domAllocIsLive(v));
    domFreeBatch(nullptr, 0, nullptr, 0);
}

} // namespace
