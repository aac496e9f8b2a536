/*
 * locks.h --
 *
 *	Per-document reader/writer locks (writers preferred).  Every document
 *	carries one lock record from domCreateDoc to domFreeDocument; idle
 *	records wait in a process-wide pool and are reused, so their mutex and
 *	conditions stay valid for the life of the process.  The lock is
 *	advisory: only the readlock/writelock methods of the command layer
 *	take it.
 *
 *	The lock is not re-entrant.  The record keeps the threads that hold
 *	it, and a thread asking again for a lock it holds is refused at once
 *	instead of deadlocking.
 *
 *	C header, C linkage.
 */

#ifndef KELP_DOM_LOCKS_H
#define KELP_DOM_LOCKS_H

#include "dom/dom.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct domLocks {
    domDocument       *document;        /* NULL while pooled */
    int                readersWaiting;
    int                writersWaiting;
    int                lockCount;       /* 0 free, n readers, -1 one writer */
    Tcl_Mutex          mutex;           /* guards every field but next */
    Tcl_Condition      readCondition;
    Tcl_Condition      writeCondition;
    struct domLocks   *next;            /* link in the pool */
    /* Holders: the writer, or the reading threads (heap array). */
    Tcl_ThreadId       writer;
    Tcl_ThreadId      *readers;
    int                nrReaders;
    int                readersCapacity;
} domLocks;

/* How a lock is asked for. */
#define DOM_LOCK_READ  0
#define DOM_LOCK_WRITE 1

/* Results of domLocksLock. */
#define DOM_LOCK_OK     0
#define DOM_LOCK_NESTED 1   /* the calling thread already holds this lock */
#define DOM_LOCK_NOMEM  2

#define DOM_LOCK_NESTED_MSG   "document already locked by this thread"
#define DOM_LOCK_MISMATCH_MSG "document lock mismatch"

/* Gives doc a lock record (doc->lock).  0, or -1 when out of memory. */
int  domLocksAttach(domDocument *doc);

/* Returns doc's lock record to the pool and clears doc->lock.  TCL_OK, or
 * TCL_ERROR (DOM_LOCK_MISMATCH_MSG) when the record does not belong to
 * doc; nothing changes then. */
int  domLocksDetach(domDocument *doc);

/* Takes the lock for reading (DOM_LOCK_READ) or writing (DOM_LOCK_WRITE),
 * waiting as long as needed; waiting writers go before new readers.
 * Returns DOM_LOCK_OK; DOM_LOCK_NESTED at once, without waiting; or
 * DOM_LOCK_NOMEM (a reader found no room to note itself, possibly after
 * waiting its turn).  Neither failure takes anything. */
int  domLocksLock(domLocks *lock, int how);

/* Releases one hold of the calling thread and wakes waiting writers,
 * else waiting readers. */
void domLocksUnlock(domLocks *lock);

/* Process exit handler: frees the pooled records. */
void domLocksFinalize(ClientData clientData);

#ifdef __cplusplus
}
#endif

#endif /* KELP_DOM_LOCKS_H */
