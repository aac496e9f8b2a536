// Document lock records: the pool, the reader/writer lock with writers
// preferred, and refusal of nested requests.
// The Tcl headers compile the mutex calls to nothing without TCL_THREADS.
#ifndef TCL_THREADS
#define TCL_THREADS 1
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dom/internal.h"
#include "dom/locks.h"
#include "kelp_test.h"

namespace {

// Holds no document of its own: each test makes and frees what it needs.
class Locks : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(kelpTestInterp(), nullptr); }
};

// Waits (without timing anything) until the lock shows the given count
// of waiting readers and writers.
void waitFor(domLocks *l, int readers, int writers)
{
    for (;;) {
        // The counts are changed by the waiting threads, so they are read under the record's
        // mutex. It is released before yielding, or those threads could not queue up.
        Tcl_MutexLock(&l->mutex);
        // Asks for exact counts and has no time limit. The caller must name a state that is
        // reached and then stays, or the loop does not end.
        bool done = l->readersWaiting == readers && l->writersWaiting == writers;
        Tcl_MutexUnlock(&l->mutex);
        if (done) return;
        std::this_thread::yield();
    }
}

TEST_F(Locks, RecordsArePooledAndReused)
{
    domDocument *a = domCreateDoc(nullptr, 0);
    auto *la = static_cast<domLocks *>(a->lock);
    ASSERT_NE(la, nullptr);
    EXPECT_EQ(la->document, a);
    domFreeDocument(a, nullptr, nullptr);
#if KELP_MALLOC_NODES && defined(__SANITIZE_ADDRESS__)
    // A pooled record is poisoned: a use of a freed document's lock is
    // reported, although the pool keeps the record.
    EXPECT_DEATH({ volatile domDocument *d = la->document; (void)d; }, "use-after-poison");
#else
    // Reading la after the release works because the pool keeps the record. An idle record has no
    // document.
    EXPECT_EQ(la->document, nullptr);
#endif

    domDocument *b = domCreateDoc(nullptr, 0);
    // If earlier tests left records in the pool, this holds only when the record returned last is
    // handed out first.
    EXPECT_EQ(b->lock, la); // taken from the pool
    EXPECT_EQ(la->document, b);
    domFreeDocument(b, nullptr, nullptr);
}

TEST_F(Locks, DetachOfAForeignRecordIsRefused)
{
    domDocument *a = domCreateDoc(nullptr, 0);
    domDocument *b = domCreateDoc(nullptr, 0);
    void *saved = b->lock;
    // Now b points to a record whose document field names a, which is the mismatch that detaching
    // has to notice.
    b->lock = a->lock;
#ifdef NDEBUG
    // Without assertions the call reports an error and changes neither b nor the record.
    EXPECT_EQ(domLocksDetach(b), TCL_ERROR);
    EXPECT_EQ(b->lock, a->lock);
    EXPECT_EQ(static_cast<domLocks *>(a->lock)->document, a);
#else
    // The abort happens in the child process of the death test, so b in this process still has the
    // borrowed record afterwards.
    EXPECT_DEATH(domLocksDetach(b), "document lock mismatch");
#endif
    // Must come before the releases, so that each document gives back its own record and not a's
    // twice.
    b->lock = saved;
    domFreeDocument(a, nullptr, nullptr);
    domFreeDocument(b, nullptr, nullptr);
    EXPECT_STREQ(DOM_LOCK_MISMATCH_MSG, "document lock mismatch");
}

TEST_F(Locks, NestedRequestsAreRefused)
{
    domDocument *doc = domCreateDoc(nullptr, 0);
    auto *l = static_cast<domLocks *>(doc->lock);
    struct { int first, second; } cases[] = {
        {DOM_LOCK_READ, DOM_LOCK_READ}, {DOM_LOCK_READ, DOM_LOCK_WRITE},
        {DOM_LOCK_WRITE, DOM_LOCK_READ}, {DOM_LOCK_WRITE, DOM_LOCK_WRITE},
    };
    for (auto c : cases) {
        ASSERT_EQ(domLocksLock(l, c.first), DOM_LOCK_OK);
        // Even a read within a read is refused. Were it allowed, a writer queued between the two
        // would go first and wait for the outer read, while the inner one waited for the writer.
        EXPECT_EQ(domLocksLock(l, c.second), DOM_LOCK_NESTED) << c.first << c.second;
        // lockCount is -1 for a writer, the number of readers otherwise, and 0 when free. The
        // refusal does not change it, so a single unlock is enough.
        EXPECT_EQ(l->lockCount, c.first == DOM_LOCK_WRITE ? -1 : 1);
        domLocksUnlock(l);
        EXPECT_EQ(l->lockCount, 0);
    }
    EXPECT_STREQ(DOM_LOCK_NESTED_MSG, "document already locked by this thread");
    domFreeDocument(doc, nullptr, nullptr);
}

TEST_F(Locks, ReadersShareAndWritersExclude)
{
    domDocument *doc = domCreateDoc(nullptr, 0);
    auto *l = static_cast<domLocks *>(doc->lock);
    ASSERT_EQ(domLocksLock(l, DOM_LOCK_READ), DOM_LOCK_OK);
    // Needs a second thread, because a second request from this one would be refused as nested.
    std::thread other([l] {
        EXPECT_EQ(domLocksLock(l, DOM_LOCK_READ), DOM_LOCK_OK);
        EXPECT_EQ(l->lockCount, 2);
        domLocksUnlock(l);
    });
    // The join puts the other thread's unlock before the check below, which therefore needs no
    // mutex.
    other.join();
    EXPECT_EQ(l->lockCount, 1);
    domLocksUnlock(l);
    EXPECT_EQ(l->lockCount, 0);
    domFreeDocument(doc, nullptr, nullptr);
}

TEST_F(Locks, FinalizeEmptiesThePool)
{
    // The exit handler frees the idle records; documents made afterwards
    // get fresh records that lock as before.
    std::vector<domDocument *> docs;
    // All three are alive at once, so they need three records, and all of them are idle by the
    // time the pool is emptied.
    for (int i = 0; i < 3; i++) docs.push_back(domCreateDoc(nullptr, 0));
    domLocks *held = static_cast<domLocks *>(docs[0]->lock);
    // One record is used before it goes back, so that not all of the idle ones are untouched.
    ASSERT_EQ(domLocksLock(held, DOM_LOCK_READ), DOM_LOCK_OK);
    domLocksUnlock(held);
    for (domDocument *d : docs) domFreeDocument(d, nullptr, nullptr);
    // From here on held points to freed memory and must not be used.
    domLocksFinalize(nullptr);
    domDocument *doc = domCreateDoc(nullptr, 0);
    auto *l = static_cast<domLocks *>(doc->lock);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->document, doc);
    EXPECT_EQ(l->lockCount, 0);
    EXPECT_EQ(l->nrReaders, 0);
    ASSERT_EQ(domLocksLock(l, DOM_LOCK_WRITE), DOM_LOCK_OK);
    domLocksUnlock(l);
    domFreeDocument(doc, nullptr, nullptr);
}

TEST_F(Locks, WaitersTakeTheirTurnsWritersFirst)
{
    // One thread holds the lock, two others queue behind it in the given
    // order; on release a waiting writer always goes before a reader, also
    // before a reader that came first.
    struct Case {
        const char *what;
        int holder, first, second;
        std::vector<std::string> order;
    };
    const Case cases[] = {
        {"reader holds, writer then reader wait", DOM_LOCK_READ, DOM_LOCK_WRITE, DOM_LOCK_READ,
         {"holder done", "writer", "reader"}},
        {"writer holds, reader then writer wait", DOM_LOCK_WRITE, DOM_LOCK_READ, DOM_LOCK_WRITE,
         {"holder done", "writer", "reader"}},
        {"writer holds, two writers wait", DOM_LOCK_WRITE, DOM_LOCK_WRITE, DOM_LOCK_WRITE,
         {"holder done", "writer", "writer"}},
    };
    for (const Case &c : cases) {
        domDocument *doc = domCreateDoc(nullptr, 0);
        auto *l = static_cast<domLocks *>(doc->lock);
        std::mutex logMutex;
        std::vector<std::string> log;
        auto note = [&](const char *what) {
            std::lock_guard<std::mutex> g(logMutex);
            log.push_back(what);
        };
        ASSERT_EQ(domLocksLock(l, c.holder), DOM_LOCK_OK) << c.what;
        std::vector<std::thread> waiters;
        int readers = 0, writers = 0;
        for (int how : {c.first, c.second}) {
            // The mode is copied because the loop variable changes; the other captures are
            // references, valid because the threads are joined within this round.
            waiters.emplace_back([&, how] {
                EXPECT_EQ(domLocksLock(l, how), DOM_LOCK_OK);
                // Logged while the lock is still held, so the log shows the order in which it was
                // granted.
                note(how == DOM_LOCK_WRITE ? "writer" : "reader");
                domLocksUnlock(l);
            });
            (how == DOM_LOCK_WRITE ? writers : readers)++;
            // Fixes the arrival order: the next thread starts once this one is really queued. With
            // a writer and then a reader the awaited counts are 0 and 1, then 1 and 1.
            waitFor(l, readers, writers);
        }
        // Must be logged before the unlock, or a waiter could get into the log first.
        note("holder done");
        domLocksUnlock(l);
        for (auto &t : waiters) t.join();
        EXPECT_EQ(log, c.order) << c.what;
        EXPECT_EQ(l->lockCount, 0) << c.what;
        domFreeDocument(doc, nullptr, nullptr);
    }
}

TEST_F(Locks, ContendedCounterStaysConsistent)
{
    domDocument *doc = domCreateDoc(nullptr, 0);
    auto *l = static_cast<domLocks *>(doc->lock);
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; i++) {
                // A refusal ends the thread early, and the total at the end then falls short.
                if (domLocksLock(l, DOM_LOCK_WRITE) != DOM_LOCK_OK) return;
                // Read and write are separate steps on a plain long, so two writers inside at once
                // could lose an addition.
                long v = counter;
                counter = v + 1;
                domLocksUnlock(l);
                if (domLocksLock(l, DOM_LOCK_READ) != DOM_LOCK_OK) return;
                // This thread has already added at least one by now, whatever the others have
                // done.
                EXPECT_GE(counter, 1);
                domLocksUnlock(l);
            }
        });
    }
    for (auto &t : threads) t.join();
    // Four threads with 2000 rounds each, one addition per round.
    EXPECT_EQ(counter, 8000);
    domFreeDocument(doc, nullptr, nullptr);
}

} // namespace
