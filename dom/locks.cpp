/*
 * locks.cpp --
 *
 *	The pool of document lock records and the reader/writer lock itself.
 */

/* The Tcl headers turn the mutex and condition calls into nothing unless
 * TCL_THREADS is defined; the calls are no-ops in an unthreaded core. */
#ifndef TCL_THREADS
#define TCL_THREADS 1
#endif

#include "dom/locks.h"
#include "dom/internal.h"

#include <cassert>
#include <cstddef>

#if KELP_MALLOC_NODES && defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define KELP_POISON_POOL 1
#endif

namespace {

Tcl_Mutex lockMutex;        /* guards the pool */
domLocks *freePool;         /* idle records, linked through next */

// The sign of lockCount decides where the holders are noted: writer below zero, otherwise the
// first nrReaders entries of readers. The caller must hold l->mutex.
bool holdsLock(const domLocks *l, Tcl_ThreadId self)
{
    if (l->lockCount < 0) return l->writer == self;
    for (int i = 0; i < l->nrReaders; i++) {
        if (l->readers[i] == self) return true;
    }
    return false;
}

/* Room for one more reader entry; false when out of memory. */
bool reserveReader(domLocks *l)
{
    if (l->nrReaders < l->readersCapacity) return true;
    // Capacities run 4, 8, 16 and so on. A record taken from the pool keeps the array it grew for
    // an earlier document.
    int capacity = l->readersCapacity ? 2 * l->readersCapacity : 4;
    void *p = std::realloc(l->readers, sizeof(Tcl_ThreadId) * (size_t)capacity);
    if (!p) return false;
    l->readers = static_cast<Tcl_ThreadId *>(p);
    l->readersCapacity = capacity;
    return true;
}

/* In sanitizer builds a pooled record is poisoned, except its mutex,
 * conditions and pool link: the pool reuses records, which would hide a
 * use of a document's lock after the document was freed. */
void poolPoison(domLocks *l, bool poison)
{
#ifdef KELP_POISON_POOL
    char *base = reinterpret_cast<char *>(l);
    const size_t head = offsetof(domLocks, mutex);
    const size_t tail = offsetof(domLocks, writer);
    if (poison) {
        ASAN_POISON_MEMORY_REGION(base, head);
        ASAN_POISON_MEMORY_REGION(base + tail, sizeof(domLocks) - tail);
    } else {
        ASAN_UNPOISON_MEMORY_REGION(base, head);
        ASAN_UNPOISON_MEMORY_REGION(base + tail, sizeof(domLocks) - tail);
    }
#else
    (void)l;
    (void)poison;
#endif
}

void dropReader(domLocks *l, Tcl_ThreadId self)
{
    for (int i = 0; i < l->nrReaders; i++) {
        if (l->readers[i] == self) {
            // Order among readers does not matter, so the last entry fills the gap: dropping A
            // from A, B, C leaves C, B.
            l->readers[i] = l->readers[--l->nrReaders];
            return;
        }
    }
}

} // namespace

extern "C" int domLocksAttach(domDocument *doc)
{
    Tcl_MutexLock(&lockMutex);
    domLocks *l = freePool;
    if (l) freePool = l->next;
    Tcl_MutexUnlock(&lockMutex);
    if (l) poolPoison(l, false);
    if (!l) {
        // Zeroed memory is a valid start for Tcl mutexes and conditions, which are set up on first
        // use; it also means a free lock with no reader array.
        l = static_cast<domLocks *>(std::calloc(1, sizeof(domLocks)));
        if (!l) return -1;
    }
    l->next = nullptr;
    l->document = doc;
    doc->lock = l;
    return 0;
}

extern "C" int domLocksDetach(domDocument *doc)
{
    domLocks *l = static_cast<domLocks *>(doc->lock);
    if (!l) return TCL_OK;
    Tcl_MutexLock(&lockMutex);
    if (l->document != doc) {
        Tcl_MutexUnlock(&lockMutex);
        assert(!"document lock mismatch");
        return TCL_ERROR;
    }
    l->document = nullptr;
    l->lockCount = 0;
    l->nrReaders = 0;
    l->writer = nullptr;
    l->next = freePool;
    freePool = l;
    // This must come after the last write to the covered fields and before lockMutex is released.
    // Once it is released, another thread may take the record and unpoison it, and a late
    // poisoning would hit a lock in use.
    poolPoison(l, true);
    doc->lock = nullptr;
    Tcl_MutexUnlock(&lockMutex);
    return TCL_OK;
}

extern "C" int domLocksLock(domLocks *l, int how)
{
    Tcl_ThreadId self = Tcl_GetCurrentThread();
    Tcl_MutexLock(&l->mutex);
    // This also refuses an upgrade: a reader asking to write would otherwise wait for lockCount to
    // reach 0 while its own hold keeps it above 0.
    if (holdsLock(l, self)) {
        Tcl_MutexUnlock(&l->mutex);
        return DOM_LOCK_NESTED;
    }
    if (how == DOM_LOCK_WRITE) {
        while (l->lockCount != 0) {
            // While this count is above zero, new readers wait too, which is how writers get ahead
            // of them.
            l->writersWaiting++;
            Tcl_ConditionWait(&l->writeCondition, &l->mutex, nullptr);
            l->writersWaiting--;
        }
        l->lockCount = -1;
        l->writer = self;
    } else {
        while (l->lockCount < 0 || l->writersWaiting > 0) {
            l->readersWaiting++;
            Tcl_ConditionWait(&l->readCondition, &l->mutex, nullptr);
            l->readersWaiting--;
        }
        // Room is reserved before lockCount changes, so a failure has no hold to undo.
        if (!reserveReader(l)) {
            Tcl_MutexUnlock(&l->mutex);
            return DOM_LOCK_NOMEM;
        }
        l->readers[l->nrReaders++] = self;
        l->lockCount++;
    }
    Tcl_MutexUnlock(&l->mutex);
    return DOM_LOCK_OK;
}

extern "C" void domLocksUnlock(domLocks *l)
{
    Tcl_ThreadId self = Tcl_GetCurrentThread();
    Tcl_MutexLock(&l->mutex);
    if (l->lockCount < 0) {
        l->writer = nullptr;
        l->lockCount = 0;
    } else if (l->lockCount > 0) {
        dropReader(l, self);
        l->lockCount--;
    }
    // Readers are not woken while a writer waits, as their loop would send them back to sleep. If
    // other readers still hold the lock, the woken writer finds lockCount above 0 and waits again.
    if (l->writersWaiting > 0) {
        Tcl_ConditionNotify(&l->writeCondition);
    } else if (l->readersWaiting > 0) {
        Tcl_ConditionNotify(&l->readCondition);
    }
    Tcl_MutexUnlock(&l->mutex);
}

extern "C" void domLocksFinalize(ClientData)
{
    // Taking the whole list at once makes its records private to the loop below. Records still
    // attached to a document are not in the pool and are not freed here.
    Tcl_MutexLock(&lockMutex);
    domLocks *l = freePool;
    freePool = nullptr;
    Tcl_MutexUnlock(&lockMutex);
    while (l) {
        domLocks *next = l->next;
        // The readers pointer lies in the poisoned part, so the record is opened before that field
        // is read.
        poolPoison(l, false);
        Tcl_MutexFinalize(&l->mutex);
        Tcl_ConditionFinalize(&l->readCondition);
        Tcl_ConditionFinalize(&l->writeCondition);
        std::free(l->readers);
        std::free(l);
        l = next;
    }
}
