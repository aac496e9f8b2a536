// Node allocator against glibc malloc/free on the patterns the document
// builders produce.  Prints, per pattern, nanoseconds per allocation and
// per release (best of several rounds), the throughput of 1, 2, 4 and 8
// threads building and releasing documents side by side, and per record
// type the bytes a record costs beyond its own size.
//
//   cmake --build build --target bench && build/bench/alloc_bench [records]
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dom/internal.h"

Tcl_Interp *kelpCreateRealInterp(const char *argv0);
void kelpDeleteRealInterp(Tcl_Interp *interp);

namespace {

struct Heap {
    const char *name;
    void *(*alloc)(int size);
    void (*release)(void *p);
};

void *mallocRecord(int size) { return std::malloc((size_t)size); }
void freeRecord(void *p) { std::free(p); }
void *kelpRecord(int size) { return domAlloc(size); }
void kelpFree(void *p) { domFree(p); }

const Heap kHeaps[] = {
    {"kelp", kelpRecord, kelpFree},
    {"glibc", mallocRecord, freeRecord},
};

using Clock = std::chrono::steady_clock;

double nsSince(Clock::time_point start, size_t ops)
{
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / (double)ops;
}

// One pattern: the sizes to allocate in order and the order of release.
struct Pattern {
    const char *name;
    std::vector<int> sizes;
    std::vector<size_t> freeOrder;
};

// The record sizes a builder makes for a document of n/3 elements, each
// with one attribute and one text child.
std::vector<int> builderSizes(size_t n)
{
    std::vector<int> sizes;
    sizes.reserve(n);
    while (sizes.size() + 3 <= n) {
        sizes.push_back((int)sizeof(domNode));
        sizes.push_back((int)sizeof(domAttrNode));
        sizes.push_back((int)sizeof(domTextNode));
    }
    return sizes;
}

std::vector<size_t> reversed(size_t n)
{
    std::vector<size_t> v(n);
    for (size_t i = 0; i < n; i++) v[i] = n - 1 - i;
    return v;
}

std::vector<size_t> forward(size_t n)
{
    std::vector<size_t> v(n);
    for (size_t i = 0; i < n; i++) v[i] = i;
    return v;
}

std::vector<size_t> shuffled(size_t n)
{
    std::vector<size_t> v = forward(n);
    std::mt19937_64 rng(42);
    std::shuffle(v.begin(), v.end(), rng);
    return v;
}

struct Timing {
    double allocNs = 1e30, freeNs = 1e30;
};

// One round of p on heap; keeps the best figures in t.
void runOnce(const Heap &heap, const Pattern &p, std::vector<void *> &ptrs, Timing &t)
{
    auto t0 = Clock::now();
    for (size_t i = 0; i < p.sizes.size(); i++) ptrs[i] = heap.alloc(p.sizes[i]);
    t.allocNs = std::min(t.allocNs, nsSince(t0, p.sizes.size()));
    // Touch the records as a builder does (zero-filling them).
    for (size_t i = 0; i < p.sizes.size(); i++) std::memset(ptrs[i], 0, (size_t)p.sizes[i]);
    auto t1 = Clock::now();
    for (size_t i : p.freeOrder) heap.release(ptrs[i]);
    t.freeNs = std::min(t.freeNs, nsSince(t1, p.freeOrder.size()));
}

// Rounds alternate between the heaps so that both see the same load.
void run(const Pattern &p, int rounds, Timing &kelp, Timing &glibc)
{
    std::vector<void *> ptrs(p.sizes.size());
    for (int r = 0; r < rounds; r++) {
        runOnce(kHeaps[0], p, ptrs, kelp);
        runOnce(kHeaps[1], p, ptrs, glibc);
    }
}

// A steady churn: a live set of records of mixed sizes where each step
// frees a random record and allocates one of a random size.
double churn(const Heap &heap, size_t live, size_t steps)
{
    const int sizes[] = {(int)sizeof(domNode), (int)sizeof(domAttrNode),
                         (int)sizeof(domTextNode), (int)sizeof(domNodeLC)};
    std::mt19937_64 rng(7);
    std::vector<void *> ptrs(live);
    std::vector<int> sz(live);
    for (size_t i = 0; i < live; i++) {
        sz[i] = sizes[rng() % 4];
        ptrs[i] = heap.alloc(sz[i]);
    }
    std::vector<size_t> victims(steps);
    std::vector<int> newSizes(steps);
    for (size_t s = 0; s < steps; s++) {
        victims[s] = rng() % live;
        newSizes[s] = sizes[rng() % 4];
    }
    auto t0 = Clock::now();
    for (size_t s = 0; s < steps; s++) {
        size_t v = victims[s];
        heap.release(ptrs[v]);
        ptrs[v] = heap.alloc(newSizes[s]);
    }
    double ns = nsSince(t0, steps);
    for (void *p : ptrs) heap.release(p);
    return ns;
}

// Records per second (alloc and release) when nThreads threads each build
// and release documents of n records (builder mix) side by side: records
// made one by one, a document released in batches of 1024 as a whole-
// document release does, and every second document released by the next
// thread over (documents are shared between threads).
double threadedRate(bool kelp, int nThreads, size_t n, int rounds)
{
    std::vector<int> sizes = builderSizes(n);
    std::vector<std::vector<void *>> docs((size_t)nThreads, std::vector<void *>(sizes.size()));
    std::atomic<int> arrived{0};
    auto release = [&](std::vector<void *> &doc) {
        for (size_t i = 0; i < doc.size(); i += 1024) {
            int k = (int)std::min<size_t>(1024, doc.size() - i);
            if (kelp) {
                domFreeBatch(doc.data() + i, k, nullptr, 0);
            } else {
                for (int j = 0; j < k; j++) std::free(doc[i + (size_t)j]);
            }
        }
    };
    auto barrier = [&](int generation) {
        arrived++;
        while (arrived < generation * nThreads) std::this_thread::yield();
    };
    auto t0 = Clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < nThreads; t++) {
        threads.emplace_back([&, t] {
            std::vector<void *> &own = docs[(size_t)t];
            for (int r = 0; r < rounds; r++) {
                for (size_t i = 0; i < sizes.size(); i++) {
                    own[i] = kelp ? domAlloc(sizes[i]) : std::malloc((size_t)sizes[i]);
                    std::memset(own[i], 0, 16);
                }
                bool swap = r % 2 == 1;
                barrier(2 * r + 1);
                release(swap ? docs[(size_t)((t + 1) % nThreads)] : own);
                barrier(2 * r + 2);
            }
        });
    }
    for (auto &th : threads) th.join();
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    return (double)sizes.size() * rounds * nThreads / s;
}

// Bytes beyond the record size per record, for n live records.
double kelpOverhead(int size, size_t n)
{
    std::vector<void *> ptrs(n);
    for (size_t i = 0; i < n; i++) ptrs[i] = domAlloc(size);
    domAllocStats s = domAllocGetStats(size);
    // Each block is one heap allocation with a 16-byte chunk header.
    double total = (double)s.nrBlocks * (double)(s.blockBytes + 16);
    for (void *p : ptrs) domFree(p);
    return total / (double)n - size;
}

double glibcOverhead(int size, size_t n)
{
    std::vector<void *> ptrs(n);
    struct mallinfo2 before = mallinfo2();
    for (size_t i = 0; i < n; i++) ptrs[i] = std::malloc((size_t)size);
    struct mallinfo2 after = mallinfo2();
    for (void *p : ptrs) std::free(p);
    return (double)(after.uordblks - before.uordblks) / (double)n - size;
}

} // namespace

int main(int argc, char **argv)
{
    size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 3000000;
    Tcl_Interp *interp = kelpCreateRealInterp(argv[0]);
    if (!Tcl_InitStubs(interp, "8.6", 0)) return 2;
    domModuleInitialize();

    const int elem = (int)sizeof(domNode);
    std::vector<Pattern> patterns;
    patterns.push_back({"one size in a row, freed last to first",
                        std::vector<int>(n, elem), reversed(n)});
    patterns.push_back({"one size in a row, freed first to last",
                        std::vector<int>(n, elem), forward(n)});
    std::vector<int> b = builderSizes(n);
    patterns.push_back({"builder mix (element, attribute, text), document freed", b,
                        reversed(b.size())});
    patterns.push_back({"builder mix, freed in random order", b, shuffled(b.size())});

    const int rounds = 7;
    Timing builderKelp, builderGlibc;
    std::printf("records per pattern: %zu, best of %d rounds, ns per operation\n\n", n, rounds);
    std::printf("%-58s %9s %9s %9s %9s %9s %7s\n", "pattern", "kelp alc", "kelp free",
                "glibc alc", "glibc fr", "kelp a+f", "ratio");
    for (const Pattern &p : patterns) {
        Timing k, g;
        run(p, rounds, k, g);
        if (&p == &patterns[2]) {
            builderKelp = k;
            builderGlibc = g;
        }
        double ka = k.allocNs + k.freeNs, ga = g.allocNs + g.freeNs;
        std::printf("%-58s %9.2f %9.2f %9.2f %9.2f %9.2f %6.2fx\n", p.name, k.allocNs,
                    k.freeNs, g.allocNs, g.freeNs, ka, ka / ga);
    }
    double kc = churn(kHeaps[0], 200000, n), gc = churn(kHeaps[1], 200000, n);
    std::printf("%-58s %19.2f %19.2f %9s %6.2fx\n", "mixed sizes, steady churn (free+alloc)", kc,
                gc, "", kc / gc);

    const size_t perThread = 300000;
    std::printf("\nthreads building and releasing documents of %zu records side by side,"
                " million records per second (alloc+free)\n", perThread);
    std::printf("%8s %10s %10s %10s %10s\n", "threads", "kelp", "x of 1", "glibc", "x of 1");
    double kelp1 = 0, glibc1 = 0;
    for (int t : {1, 2, 4, 8}) {
        double k = 0, g = 0;
        for (int rep = 0; rep < 3; rep++) {
            k = std::max(k, threadedRate(true, t, perThread, 6));
            g = std::max(g, threadedRate(false, t, perThread, 6));
        }
        if (t == 1) kelp1 = k, glibc1 = g;
        std::printf("%8d %10.1f %10.2f %10.1f %10.2f\n", t, k / 1e6, k / kelp1, g / 1e6,
                    g / glibc1);
    }

    struct { const char *name; int size; } types[] = {
        {"domNode", (int)sizeof(domNode)},
        {"domNodeLC", (int)sizeof(domNodeLC)},
        {"domTextNode", (int)sizeof(domTextNode)},
        {"domTextNodeLC", (int)sizeof(domTextNodeLC)},
        {"domProcessingInstructionNode", (int)sizeof(domProcessingInstructionNode)},
        {"domProcessingInstructionNodeLC", (int)sizeof(domProcessingInstructionNodeLC)},
        {"domAttrNode", (int)sizeof(domAttrNode)},
    };
    const size_t m = 1000000;
    std::printf("\nbytes per record beyond its size (%zu live records)\n", m);
    std::printf("%-32s %5s %6s %10s %8s %10s %8s\n", "record", "size", "bin", "kelp", "kelp %",
                "glibc", "glibc %");
    double worstOverhead = 0;
    for (auto &t : types) {
        double ko = kelpOverhead(t.size, m), go = glibcOverhead(t.size, m);
        worstOverhead = std::max(worstOverhead, 100.0 * ko / t.size);
        std::printf("%-32s %5d %6d %10.2f %7.2f%% %10.2f %7.2f%%\n", t.name, t.size,
                    domAllocGetStats(t.size).binSize, ko, 100.0 * ko / t.size, go,
                    100.0 * go / t.size);
    }

    // The goals, from the figures above.
    double ratio = (builderKelp.allocNs + builderKelp.freeNs) /
                   (builderGlibc.allocNs + builderGlibc.freeNs);
    std::printf("\ngoals\n");
    std::printf("  overhead per record at most 1%%: worst %.2f%%  %s\n", worstOverhead,
                worstOverhead <= 1.0 ? "met" : "MISSED");
    std::printf("  builder mix alloc+free at most 1.5x glibc: %.2fx  %s\n", ratio,
                ratio <= 1.5 ? "met" : "MISSED");
    std::printf("  freeing a whole document faster than glibc: %.2f vs %.2f ns  %s\n",
                builderKelp.freeNs, builderGlibc.freeNs,
                builderKelp.freeNs < builderGlibc.freeNs ? "met" : "MISSED");
    kelpDeleteRealInterp(interp);
    return 0;
}
