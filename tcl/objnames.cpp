// Object names, their commands and the lifetimes of documents.
//
// Process-wide, under tableMutex:
//   - sharedDocs: every document whose name has been handed out and that
//     some interpreter still holds;
//   - nodeRegistry: every node whose name has been handed out, with the
//     node commands made for it (one record per command, in whichever
//     interpreter), so that names and command client data are resolved
//     only through it and commands can be deleted by token;
//   - each handed-out document's DocData (its commandData): its registered
//     nodes, the number of holding interpreters and of busy marks.
// Per thread, without a lock (threadCmds): the thread's node commands by
// node.  The read paths use it: handing out a node that has a command in
// the interpreter already, and calling a command on a document its
// interpreter holds, take no process-wide lock; only the first hand-out
// of a node in an interpreter, name lookups, moves and deletions do.
// Per document: its XPath cache, with the cache's own lock.
// Per node: every registered node carries NODE_FLAG_TCL_COMMAND (set with
// the entry, it travels with the node), so the release paths look up
// flagged nodes only; a whole document's names go in the critical section
// that drops its last reference, its commands after its tree.
// Per interpreter (assoc data): its holds, one docCmdInfo per document.
//
// Lock order: tableMutex is taken alone or first; a cache's lock is taken
// alone (the cache is made under tableMutex, its lock is not taken then).
//
// The document's refCount is holders + busy marks (the holds of running
// operations, see HoldSet), so the DOM core parks deleted nodes instead of
// freeing them while anyone else may still point at them.  When the last
// busy mark goes, the nodes parked meanwhile are freed unless a command of
// another interpreter still names one of them.  In a safe interpreter,
// names resolve only for documents it holds.  No Tcl code runs while
// tableMutex is held: commands to delete are collected under the lock and
// deleted after it is released.

#include <algorithm>
#include <atomic>
#include <cassert>
#include <charconv>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "tcl/internal.h"
#include "tcl/ptrmap.h"
#include "xpath/xpath.h"

namespace {

using HoldMap = std::unordered_map<domDocument *, docCmdInfo *>;

// Client data of a node object command; freed by the command's delete
// procedure, or, while a bulk deletion still has it in its list (pins),
// by that deletion.
struct NodeCmd {
    // NULL once the node is gone.  Written under tableMutex; read without
    // it by the command's own thread on its fast paths (see commandNode).
    std::atomic<domNode *> node;
    domNode *key;           // the node it was made for: its key in the
                            // thread's map of commands
    Tcl_Interp *interp;
    Tcl_Command token;
    Tcl_ThreadId thread;
    bool deleted;           // the command has been deleted
    int pins;               // bulk deletions holding the record (this thread)
    Tcl_Obj *name;          // the node's name, handed out while the command
                            // keeps it (Tcl caches the command's resolution
                            // on the object); this thread's
    HoldMap *holds;         // interp's holds (they outlive its commands)
    NodeCmd *entryNext;     // the next (older) command of the node's entry
    NodeCmd *threadNext;    // the next (older) command of this thread for key
};

void freeNodeCmd(NodeCmd *rec)
{
    if (rec->name) Tcl_DecrRefCount(rec->name);
    delete rec;
}

// A registered node: its document, and its commands, newest first,
// linked through entryNext.
struct NodeEntry {
    domDocument *doc;
    NodeCmd *cmds;
};

using NodeRegistry = PtrMap<domNode *, NodeEntry>;

struct DocData {
    PtrMap<domNode *, bool> nodes;
    int holders = 0;
    int busy = 0;
    // The last holder let go while holds kept the document: it is gone
    // for scripts, and its memory goes with the last hold.
    std::atomic<bool> dropped{false};
    // Nodes parked since the last release of parked nodes: the
    // registered ones among them, and whether a command of another
    // interpreter still names one (then they all stay until the document
    // goes).  parkedKept is the first of the parked nodes that stay.
    std::vector<domNode *> parkedNamed;
    bool parkedPinned = false;
    domNode *parkedKept = nullptr;
    // The document's cache of compiled XPath expressions, with its own
    // lock; made under tableMutex when first asked for.
    std::atomic<xpathCache *> cache{nullptr};
    ~DocData() { xpathCacheFree(cache.load(std::memory_order_relaxed)); }
};

// A traced variable carrying a document's name.  hold is NULL once the
// hold is gone but the trace could not be removed (the variable lives in
// another call frame); the record is then freed when the variable goes.
struct TraceRec {
    docCmdInfo *hold;
    std::string varName;
};

struct HoldData {
    std::vector<TraceRec *> traces;
    bool released = false;
};

TCL_DECLARE_MUTEX(tableMutex)
Tcl_HashTable sharedDocs;
bool sharedDocsReady = false;
NodeRegistry *nodeRegistry = nullptr;

// This thread's node commands by node (the key they were made for), each
// chain newest first through threadNext: the hand-out of a node that has a
// command already and the calls of commands find it here without the
// table lock.  Only this thread reads or changes it; it goes when empty.
thread_local PtrMap<domNode *, NodeCmd *> *threadCmds = nullptr;

void threadAdd(NodeCmd *rec)
{
    if (!threadCmds) threadCmds = new PtrMap<domNode *, NodeCmd *>();
    NodeCmd *&head = threadCmds->insert(rec->key);
    rec->threadNext = head;
    head = rec;
}

void threadRemove(NodeCmd *rec)
{
    NodeCmd **head = threadCmds ? threadCmds->find(rec->key) : nullptr;
    if (!head) return;
    for (NodeCmd **p = head; *p; p = &(*p)->threadNext) {
        if (*p == rec) {
            *p = rec->threadNext;
            break;
        }
    }
    if (!*head) {
        threadCmds->erase(rec->key);
        if (threadCmds->empty()) {
            delete threadCmds;
            threadCmds = nullptr;
        }
    }
}

// interp's newest live command for node among this thread's, or NULL.
NodeCmd *threadFind(Tcl_Interp *interp, domNode *node)
{
    NodeCmd **head = threadCmds ? threadCmds->find(node) : nullptr;
    for (NodeCmd *rec = head ? *head : nullptr; rec; rec = rec->threadNext) {
        if (rec->interp == interp && !rec->deleted &&
            rec->node.load(std::memory_order_acquire) == node)
            return rec;
    }
    return nullptr;
}

// Takes rec out of entry's list of commands.
void unlinkCommand(NodeEntry &entry, NodeCmd *rec)
{
    for (NodeCmd **p = &entry.cmds; *p; p = &(*p)->entryNext) {
        if (*p == rec) {
            *p = rec->entryNext;
            break;
        }
    }
    rec->entryNext = nullptr;
}

const char *const holdsKey = "kelp::holds";

bool isDocListed(domDocument *doc)
{
    return sharedDocsReady &&
           Tcl_FindHashEntry(&sharedDocs, reinterpret_cast<char *>(doc)) != nullptr;
}

// Runs cleanup work that Tcl or the DOM core calls back into, where no
// exception may escape and no error can be reported: on allocation
// failure what could not be done is left (a leak, never a crash).
template <typename F>
void quietly(F &&work) noexcept
{
    try {
        work();
    } catch (...) {
    }
}

struct Locked {
    Locked() { Tcl_MutexLock(&tableMutex); }
    ~Locked() { Tcl_MutexUnlock(&tableMutex); }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;
};

// ---------------------------------------------------------------------
// Names
// ---------------------------------------------------------------------

std::string addressName(const char *prefix, const void *p)
{
    char hex[2 * sizeof(uintptr_t) + 1];
    auto r = std::to_chars(hex, hex + sizeof hex, reinterpret_cast<uintptr_t>(p), 16);
    std::string name(prefix);
    name += "0x";
    name.append(hex, r.ptr);
    return name;
}

// The address spelled by "0x<hex>" exactly, or 0.
uintptr_t parseAddress(const char *s)
{
    if (s[0] != '0' || s[1] != 'x' || !s[2]) return 0;
    const char *end = s + std::strlen(s);
    uintptr_t value = 0;
    auto r = std::from_chars(s + 2, end, value, 16);
    if (r.ec != std::errc() || r.ptr != end) return 0;
    return value;
}

// The message of a sharedDocs entry that does not map its document to
// itself, in a buffer of this thread (the lookups hand out texts their
// callers do not free).  The buffer fits the longest addresses.
char *mismatchMessage(const domDocument *doc, const domDocument *inTable)
{
    struct MismatchBuffer {
        char text[sizeof "document mismatch; doc=0x, in table=0x\n" + 4 * sizeof(uintptr_t)];
    };
    static Tcl_ThreadDataKey key;
    auto *buf = static_cast<MismatchBuffer *>(
        Tcl_GetThreadData(&key, static_cast<int>(sizeof(MismatchBuffer))));
    std::string msg = addressName("document mismatch; doc=", doc) +
                      addressName(", in table=", inTable) + "\n";
    std::memcpy(buf->text, msg.c_str(), std::min(msg.size() + 1, sizeof buf->text));
    buf->text[sizeof buf->text - 1] = '\0';
    return buf->text;
}

// ---------------------------------------------------------------------
// Interpreter holds
// ---------------------------------------------------------------------

DocData *docData(domDocument *doc);

// Under the lock: a registered node is live, so its ownerDocument can be
// read; when the node has moved to another document, its entry follows.
domDocument *entryDocument(domNode *node, NodeEntry &entry)
{
    domDocument *doc = node->ownerDocument;
    if (entry.doc != doc) {
        if (auto *old = static_cast<DocData *>(entry.doc->commandData)) old->nodes.erase(node);
        entry.doc = doc;
        docData(doc)->nodes.insert(node) = true;
    }
    return doc;
}

extern "C" void holdsDeleted(ClientData cd, Tcl_Interp *interp);

// The holds of the interpreter this thread asked for last (every hand-out
// of a new command asks); forgotten when they go.
struct LastHolds {
    Tcl_Interp *interp;
    HoldMap *map;
};
thread_local LastHolds lastHolds = {nullptr, nullptr};

HoldMap *interpHolds(Tcl_Interp *interp, bool create)
{
    if (lastHolds.interp == interp && lastHolds.map) return lastHolds.map;
    auto *map = static_cast<HoldMap *>(Tcl_GetAssocData(interp, holdsKey, nullptr));
    if (!map && create) {
        map = new HoldMap();
        Tcl_SetAssocData(interp, holdsKey, holdsDeleted, map);
    }
    if (map) lastHolds = {interp, map};
    return map;
}

HoldData *holdData(docCmdInfo *hold) { return static_cast<HoldData *>(hold->traces); }

// Whether names of doc's nodes and of doc itself resolve in interp: in a
// safe interpreter only for documents it holds (names are addresses and
// can be guessed); any other name fails as a stale one does.
bool visibleIn(Tcl_Interp *interp, domDocument *doc)
{
    if (!interp || !Tcl_IsSafe(interp)) return true;
    HoldMap *holds = interpHolds(interp, false);
    return holds && holds->count(doc);
}

DocData *docData(domDocument *doc)
{
    if (!doc->commandData) doc->commandData = new DocData();
    return static_cast<DocData *>(doc->commandData);
}

// ---------------------------------------------------------------------
// Node commands
// ---------------------------------------------------------------------


extern "C" void nodeCmdDeleted(ClientData cd)
{
    auto *rec = static_cast<NodeCmd *>(cd);
    rec->deleted = true;
    threadRemove(rec);
    // A record whose node is gone is out of every entry already (the node
    // is cleared and the record unlinked in one critical section).
    if (rec->node.load(std::memory_order_acquire)) {
        Locked lock;
        domNode *node = rec->node.load(std::memory_order_relaxed);
        if (node && nodeRegistry) {
            if (NodeEntry *entry = nodeRegistry->find(node)) unlinkCommand(*entry, rec);
        }
        rec->node.store(nullptr, std::memory_order_release);
    }
    if (rec->pins == 0) freeNodeCmd(rec);
}

extern "C" int nodeCmdProc(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    BusyMark mark;
    domNode *node = tcldomNodeOfCommand(interp, cd, &mark.doc);
    if (!node) {
        tcldomSetResult(interp, "parameter not a domNode!");
        return TCL_ERROR;
    }
    return tcldom_NodeObjCmd(node, interp, objc, objv);
}

// Deletes the commands takeCommands collected (called without the lock).
// The records were pinned as they were collected: a command-deletion trace
// may delete others of them, which then stay until this loop reaches them;
// each record is in one list only, so it can go as soon as its own command
// has.  Only this thread touches these records (they are its
// interpreters').
void deleteCommands(const std::vector<NodeCmd *> &recs)
{
    const size_t n = recs.size();
    for (size_t k = n; k-- > 0;) {
        // A long list is a walk over records and Tcl commands far apart:
        // ask for the next ones early (a pinned record stays readable).
        if (k >= 16) __builtin_prefetch(recs[k - 16]);
        if (k >= 8) {
            __builtin_prefetch(recs[k - 8]->token);
            __builtin_prefetch(recs[k - 8]->name);
        }
        NodeCmd *rec = recs[k];
        if (!rec->deleted) Tcl_DeleteCommandFromToken(rec->interp, rec->token);
        if (--rec->pins == 0 && rec->deleted) freeNodeCmd(rec);
    }
}

// Under the lock: detaches from entry the commands that this thread may
// delete (those of interp only, when interp is not NULL) and collects
// them, pinned, for deleteCommands; with forget, the other threads'
// commands lose their node too.
void takeCommands(NodeEntry &entry, Tcl_Interp *interp, bool forget,
                  std::vector<NodeCmd *> &out)
{
    Tcl_ThreadId self = Tcl_GetCurrentThread();
    NodeCmd **p = &entry.cmds;
    while (NodeCmd *rec = *p) {
        bool mine = rec->thread == self && (!interp || rec->interp == interp);
        if (mine || forget) {
            *p = rec->entryNext;
            rec->entryNext = nullptr;
            rec->node.store(nullptr, std::memory_order_release);
            if (mine) {
                out.push_back(rec);
                rec->pins++;
            }
        } else {
            p = &rec->entryNext;
        }
    }
}

// ---------------------------------------------------------------------
// Freeing documents
// ---------------------------------------------------------------------

// Under the lock: entry's node forgets its name and its commands (this
// thread's collected for deleteCommands, the others' emptied).  owner is
// the document data that lists the node, or NULL when the caller empties
// that list itself.  What could not be collected (out of memory) is still
// forgotten: no command or name is left with the node.
void forgetEntry(domNode *node, NodeEntry *entry, DocData *owner, std::vector<NodeCmd *> &recs)
{
    NodeEntry taken = *entry;
    nodeRegistry->erase(node);
    if (owner) owner->nodes.erase(node);
    quietly([&] { takeCommands(taken, nullptr, true, recs); });
    for (NodeCmd *rec = taken.cmds; rec; rec = rec->entryNext) {
        rec->node.store(nullptr, std::memory_order_release);
    }
}

// The release walk's hook for a node still flagged once finalFree has let
// go of the document's own names: one that moved in from another document
// without tcldom_nodesMoved (a C caller), or a parked node.  It only
// collects; no script runs while the tree is half freed.
extern "C" void forgetReleased(domNode *node, void *recs)
{
    Locked lock;
    NodeEntry *entry = nodeRegistry ? nodeRegistry->find(node) : nullptr;
    if (!entry) return;
    forgetEntry(node, entry, static_cast<DocData *>(entry->doc->commandData),
                *static_cast<std::vector<NodeCmd *> *>(recs));
}

// Under the lock, for a document nothing holds any more: the registry lets
// go of its nodes in one pass, clearing their flags, so that the release
// walk calls its hook only for nodes that may still have a name.  Taken in
// the critical section that dropped the last reference, so that no
// command can mark the document busy again on its way out.
void forgetDocumentNames(domDocument *doc, DocData *dd, std::vector<NodeCmd *> &recs)
{
    if (!dd) return;
    std::vector<domNode *> movedOut;
    recs.reserve(recs.size() + dd->nodes.size());
    dd->nodes.forEach([&](domNode *n, bool &) {
        NodeEntry *entry = nodeRegistry->find(n);
        if (!entry || entry->doc != doc) return;
        // A registered node is live; one that moved to another document
        // (without tcldom_nodesMoved) keeps its name there.
        if (n->ownerDocument != doc) {
            movedOut.push_back(n);
            return;
        }
        forgetEntry(n, entry, nullptr, recs);
        n->nodeFlags &= (unsigned char)~NODE_FLAG_TCL_COMMAND;
    });
    for (domNode *n : movedOut) {
        if (NodeEntry *entry = nodeRegistry->find(n)) entryDocument(n, *entry);
    }
    dd->nodes.clear();
}

// Frees doc once forgetDocumentNames has run: the tree goes, then the
// commands collected (recs), which name nothing by then, so no script
// run by their deletion reaches freed memory.  With DOC_FLAG_KEEP only the
// names go: the document lives on for its new owner (a compiled
// stylesheet).
void finalFree(domDocument *doc, std::vector<NodeCmd *> &recs)
{
    auto *dd = static_cast<DocData *>(doc->commandData);
    bool keep = (__atomic_load_n(&doc->nodeFlags, __ATOMIC_ACQUIRE) & DOC_FLAG_KEEP) != 0;
    domFreeDocumentFlagged(doc, forgetReleased, &recs);
    if (keep) doc->commandData = nullptr;
    delete dd;
    deleteCommands(recs);
}

// Under the lock: interp's commands of doc, for deleteCommands.
void takeInterpCommands(DocData *dd, Tcl_Interp *interp, std::vector<NodeCmd *> &recs)
{
    if (!dd) return;
    dd->nodes.forEach([&](domNode *n, bool &) {
        if (NodeEntry *entry = nodeRegistry->find(n)) takeCommands(*entry, interp, false, recs);
    });
}

// Under the lock, once no hold is left (busy 0) on a document that lives
// on: forgets the nodes parked since the last time unless another
// interpreter's command names one of them.  Returns whether the DOM core
// is then to free them (up to *stop); commands to delete go to recs.
bool takeParked(domDocument *doc, DocData *dd, domNode **stop, std::vector<NodeCmd *> &recs)
{
    if (doc->deletedNodes == dd->parkedKept) return false;
    bool release = !dd->parkedPinned;
    if (release) {
        for (domNode *n : dd->parkedNamed) {
            NodeEntry *entry = nodeRegistry->find(n);
            if (!entry) continue;
            takeCommands(*entry, nullptr, true, recs);
            if (auto *owner = static_cast<DocData *>(entry->doc->commandData))
                owner->nodes.erase(n);
            nodeRegistry->erase(n);
        }
        *stop = dd->parkedKept;
    } else {
        dd->parkedKept = doc->deletedNodes;
    }
    dd->parkedNamed.clear();
    dd->parkedPinned = false;
    return release;
}

// Releases one hold (holder or busy mark) counted in refCount; frees the
// document when it was the last, and the nodes parked meanwhile when the
// last busy mark goes.  A holder's interpreter (holder) loses its node
// commands of the document.
void dropReference(domDocument *doc, Tcl_Interp *holder)
{
    bool freeNow, freeParked = false, idle = false;
    domNode *stop = nullptr;
    std::vector<NodeCmd *> recs;
    {
        Locked lock;
        DocData *dd = docData(doc);
        if (holder) {
            if (--dd->holders <= 0 && sharedDocsReady) {
                dd->holders = 0;
                Tcl_HashEntry *h = Tcl_FindHashEntry(&sharedDocs, reinterpret_cast<char *>(doc));
                if (h) Tcl_DeleteHashEntry(h);
            }
        } else {
            dd->busy--;
        }
        if (doc->refCount > 0) __atomic_fetch_sub(&doc->refCount, 1u, __ATOMIC_RELEASE);
        freeNow = doc->refCount == 0;
        if (holder && !freeNow && dd->holders == 0) dd->dropped = true;
        idle = dd->busy == 0;
        if (freeNow) {
            forgetDocumentNames(doc, dd, recs);
        } else {
            if (holder) takeInterpCommands(dd, holder, recs);
            if (idle) freeParked = takeParked(doc, dd, &stop, recs);
            // Still under the lock: once it is let go, another thread may
            // drop the last reference and free the document.  (No script
            // runs here; the records go back to the node allocator.)
            if (freeParked) {
                domFreeDeletedNodes(doc, stop);
            } else if (idle && doc->deletedAttrs) {
                domFreeDeletedNodes(doc, doc->deletedNodes);  // the attributes only
            }
        }
    }
    if (freeNow) {
        finalFree(doc, recs);
        return;
    }
    deleteCommands(recs);
}

// ---------------------------------------------------------------------
// Traced variables
// ---------------------------------------------------------------------

extern "C" char *docTrace(ClientData cd, Tcl_Interp *interp, const char *name1,
                          const char *name2, int flags);

const int traceFlags = TCL_TRACE_WRITES | TCL_TRACE_UNSETS;

// The trace record of ours on varName, or NULL.
TraceRec *findTrace(Tcl_Interp *interp, const char *varName)
{
    ClientData cd = nullptr;
    while ((cd = Tcl_VarTraceInfo(interp, varName, 0, docTrace, cd)) != nullptr) {
        return static_cast<TraceRec *>(cd);
    }
    return nullptr;
}

void detachTrace(TraceRec *tr)
{
    if (!tr->hold) return;
    auto &list = holdData(tr->hold)->traces;
    for (size_t i = 0; i < list.size(); i++) {
        if (list[i] == tr) {
            list.erase(list.begin() + static_cast<long>(i));
            break;
        }
    }
    tr->hold = nullptr;
}

void releaseHold(docCmdInfo *hold);

extern "C" char *docTrace(ClientData cd, Tcl_Interp *interp, const char *name1,
                          const char *name2, int flags)
{
    auto *tr = static_cast<TraceRec *>(cd);
    if (flags & TCL_TRACE_UNSETS) {
        docCmdInfo *hold = tr->hold;
        detachTrace(tr);
        delete tr;
        if (hold && !(flags & TCL_INTERP_DESTROYED)) {
            if (hold->token) {
                Tcl_DeleteCommandFromToken(interp, hold->token);
            } else {
                quietly([&] { releaseHold(hold); });
            }
        }
        return nullptr;
    }
    if ((flags & TCL_TRACE_WRITES) && tr->hold && !(flags & TCL_INTERP_DESTROYED)) {
        // Tcl stored the new value before calling us: put the name back.
        Tcl_Obj *name = nullptr;
        quietly([&] { name = tcldom_docNameObj(tr->hold->document); });
        if (!name) return const_cast<char *>("var is read-only");
        Tcl_IncrRefCount(name);
        Tcl_SetVar2Ex(interp, name1, name2, name, 0);
        Tcl_DecrRefCount(name);
        return const_cast<char *>("var is read-only");
    }
    return nullptr;
}

void addTrace(Tcl_Interp *interp, docCmdInfo *hold, const char *varName)
{
    auto *tr = new TraceRec{hold, varName};
    if (Tcl_TraceVar(interp, varName, traceFlags, docTrace, tr) != TCL_OK) {
        delete tr;
        return;
    }
    holdData(hold)->traces.push_back(tr);
}

// Removes what traces can be removed; the others become orphans.
void dropTraces(docCmdInfo *hold)
{
    std::vector<TraceRec *> list;
    list.swap(holdData(hold)->traces);
    bool dying = Tcl_InterpDeleted(hold->interp) != 0;
    for (TraceRec *tr : list) {
        tr->hold = nullptr;
        if (dying) continue;
        bool ours = false;
        ClientData cd = nullptr;
        while ((cd = Tcl_VarTraceInfo(hold->interp, tr->varName.c_str(), 0, docTrace, cd))) {
            if (cd == tr) {
                ours = true;
                break;
            }
        }
        if (ours) {
            Tcl_UntraceVar(hold->interp, tr->varName.c_str(), traceFlags, docTrace, tr);
            delete tr;
        }
    }
}

// ---------------------------------------------------------------------
// Holds
// ---------------------------------------------------------------------

extern "C" void holdFree(char *cd)
{
    auto *hold = reinterpret_cast<docCmdInfo *>(cd);
    delete holdData(hold);
    delete hold;
}

// Deletes interp's node commands of doc.
void deleteNodeCommandsOf(domDocument *doc, Tcl_Interp *interp)
{
    std::vector<NodeCmd *> recs;
    {
        Locked lock;
        takeInterpCommands(static_cast<DocData *>(doc->commandData), interp, recs);
    }
    deleteCommands(recs);
}

// Gives up a hold: its traces go, then the reference with the node
// commands (in one critical section, see dropReference).
void releaseHold(docCmdInfo *hold)
{
    HoldData *hd = holdData(hold);
    if (hd->released) return;
    hd->released = true;
    Tcl_Preserve(hold);
    if (HoldMap *map = interpHolds(hold->interp, false)) {
        auto it = map->find(hold->document);
        if (it != map->end() && it->second == hold) map->erase(it);
    }
    dropTraces(hold);
    dropReference(hold->document, hold->interp);
    Tcl_Release(hold);
    Tcl_EventuallyFree(hold, holdFree);
}

extern "C" void docCmdDeleted(ClientData cd)
{
    quietly([&] {
        auto *hold = static_cast<docCmdInfo *>(cd);
        hold->token = nullptr;
        releaseHold(hold);
    });
}

extern "C" void holdsDeleted(ClientData cd, Tcl_Interp *)
{
    quietly([&] {
        auto *map = static_cast<HoldMap *>(cd);
        if (lastHolds.map == map) lastHolds = {nullptr, nullptr};
        std::vector<docCmdInfo *> holds;
        for (auto &kv : *map) holds.push_back(kv.second);
        map->clear();
        for (docCmdInfo *hold : holds) releaseHold(hold);
        delete map;
    });
}

// interp's hold on doc, made (with a new reference) when missing.
docCmdInfo *acquireHold(Tcl_Interp *interp, domDocument *doc)
{
    HoldMap *map = interpHolds(interp, true);
    auto it = map->find(doc);
    if (it != map->end()) return it->second;
    auto *hold = new docCmdInfo{doc, interp, nullptr, new HoldData()};
    {
        Locked lock;
        DocData *dd = docData(doc);
        dd->holders++;
        dd->dropped = false;
        __atomic_fetch_add(&doc->refCount, 1u, __ATOMIC_RELEASE);
        if (sharedDocsReady) {
            int isNew = 0;
            Tcl_HashEntry *h =
                Tcl_CreateHashEntry(&sharedDocs, reinterpret_cast<char *>(doc), &isNew);
            Tcl_SetHashValue(h, doc);
        }
    }
    (*map)[doc] = hold;
    return hold;
}


// The document whose traced name varName carries in this frame, or NULL.
domDocument *tracedDocument(Tcl_Interp *interp, Tcl_Obj *varName)
{
    TraceRec *tr = findTrace(interp, Tcl_GetString(varName));
    return tr && tr->hold ? tr->hold->document : nullptr;
}

int setVariable(Tcl_Interp *interp, Tcl_Obj *varName, Tcl_Obj *value)
{
    Tcl_IncrRefCount(value);
    Tcl_Obj *r = Tcl_ObjSetVar2(interp, varName, nullptr, value, TCL_LEAVE_ERR_MSG);
    Tcl_DecrRefCount(value);
    return r ? TCL_OK : TCL_ERROR;
}

void resetVariable(Tcl_Interp *interp, Tcl_Obj *varName)
{
    Tcl_UnsetVar(interp, Tcl_GetString(varName), 0);
}

// No node or document: the empty result, and the variable unset and set
// to the empty string.
int returnNothing(Tcl_Interp *interp, int setVar, Tcl_Obj *varName)
{
    if (setVar) {
        resetVariable(interp, varName);
        if (setVariable(interp, varName, Tcl_NewObj()) != TCL_OK) return TCL_ERROR;
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

}  // namespace

// ---------------------------------------------------------------------
// Package-level table
// ---------------------------------------------------------------------

// Documents still registered are not freed.  The node registry stays:
// interpreters deleted after the exit handlers still release through it.
extern "C" void tcldom_Finalize(ClientData)
{
    Locked lock;
    if (sharedDocsReady) {
        Tcl_DeleteHashTable(&sharedDocs);
        sharedDocsReady = false;
    }
}

extern "C" void tcldom_initialize(void)
{
    static std::atomic<bool> done{false};
    if (done.load(std::memory_order_acquire)) return;
    Locked lock;
    if (done.load(std::memory_order_relaxed)) return;
    Tcl_InitHashTable(&sharedDocs, TCL_ONE_WORD_KEYS);
    sharedDocsReady = true;
    nodeRegistry = new NodeRegistry();
    Tcl_CreateExitHandler(tcldom_Finalize, nullptr);
    done.store(true, std::memory_order_release);
}

// ---------------------------------------------------------------------
// Names and hand-outs
// ---------------------------------------------------------------------

extern "C" Tcl_Obj *tcldom_nodeNameObj(const domNode *node)
{
    std::string name = addressName("domNode", node);
    return Tcl_NewStringObj(name.data(), static_cast<int>(name.size()));
}

extern "C" Tcl_Obj *tcldom_docNameObj(const domDocument *doc)
{
    std::string name = addressName("domDoc", doc);
    return Tcl_NewStringObj(name.data(), static_cast<int>(name.size()));
}

namespace {

// "domNode0x<hex>" for node in buf: the name of its command.  Returns the
// name's length.
constexpr size_t nameSize = sizeof "domNode0x" + 2 * sizeof(uintptr_t);
int formatName(char (&buf)[nameSize], const domNode *node)
{
    std::memcpy(buf, "domNode0x", sizeof "domNode0x" - 1);
    auto r = std::to_chars(buf + sizeof "domNode0x" - 1, buf + nameSize - 1,
                           reinterpret_cast<uintptr_t>(node), 16);
    *r.ptr = '\0';
    return static_cast<int>(r.ptr - buf);
}

// Whether rec's command still has the node's own name in the global
// namespace (a renamed command stays as it is, and no longer serves).
// When the name object carries a resolution (the script has called the
// name), that is asked first: Tcl keeps it cached on the object, and the
// script's next call of the name uses it as well; when the name resolves
// here to rec's command and that command lives in the global namespace,
// its name there is the node's.  Otherwise (never called, renamed,
// deleted, shadowed, resolved from another namespace) the command's name
// is compared, which resolves nothing.
bool keepsItsName(Tcl_Interp *interp, NodeCmd *rec)
{
    static const Tcl_ObjType *const cmdNameType = Tcl_GetObjType("cmdName");
    Tcl_CmdInfo info;
    if (!Tcl_GetCommandInfoFromToken(rec->token, &info) ||
        info.namespacePtr != Tcl_GetGlobalNamespace(interp)) {
        return false;
    }
    if (cmdNameType && rec->name->typePtr == cmdNameType &&
        Tcl_GetCommandFromObj(interp, rec->name) == rec->token) {
        return true;
    }
    return std::strcmp(Tcl_GetCommandName(interp, rec->token), Tcl_GetString(rec->name)) == 0;
}

// Flags node as one that may have a name (NODE_FLAG_TCL_COMMAND): every
// registered node carries the flag, wherever it moves, so the release
// paths call the hook for flagged nodes only.  Under the lock; atomic, as
// other threads may read the node's flags meanwhile.
void markNamed(domNode *node)
{
    if (!(__atomic_load_n(&node->nodeFlags, __ATOMIC_RELAXED) & NODE_FLAG_TCL_COMMAND))
        __atomic_fetch_or(&node->nodeFlags, (unsigned char)NODE_FLAG_TCL_COMMAND, __ATOMIC_RELAXED);
}

// Under the lock: registers node (in the registry and in its document's
// set of registered nodes).  Throws std::bad_alloc, registering nothing.
void registerNode(domNode *node)
{
    domDocument *doc = node->ownerDocument;
    bool isNew = false;
    NodeEntry &entry = nodeRegistry->insert(node, &isNew);
    markNamed(node);
    if (!isNew) {
        entryDocument(node, entry);
        return;
    }
    entry.doc = doc;
    try {
        docData(doc)->nodes.insert(node) = true;
    } catch (...) {
        nodeRegistry->erase(node);
        throw;
    }
}

// The node's name, registering the node, and, with wantCommand, making
// interp's command for it unless its command still has that name.  The
// name of a command is the record's own object (shared: never modify it),
// so that the resolution Tcl caches on it serves every later use.
Tcl_Obj *nodeName(Tcl_Interp *interp, domNode *node, bool wantCommand)
{
    // The newest command of interp (older ones were renamed).
    if (wantCommand) {
        NodeCmd *existing = threadFind(interp, node);
        if (existing && keepsItsName(interp, existing)) return existing->name;
    }
    {
        Locked lock;
        registerNode(node);
    }
    char name[nameSize];
    int nameLength = formatName(name, node);
    Tcl_Obj *nameObj = Tcl_NewStringObj(name, nameLength);
    if (!wantCommand) return nameObj;
    Tcl_IncrRefCount(nameObj);
    HoldMap *holds = interpHolds(interp, true);
    auto *rec = new NodeCmd{{node}, node,    interp,  nullptr, Tcl_GetCurrentThread(), false,
                            0,      nameObj, holds,   nullptr, nullptr};
    try {
        threadAdd(rec);
    } catch (...) {
        freeNodeCmd(rec);
        throw;
    }
    // A name without namespace qualifiers makes a command of the global
    // namespace, wherever the call comes from.
    rec->token = Tcl_CreateObjCommand(interp, name, nodeCmdProc, rec, nodeCmdDeleted);
    Locked lock;
    if (NodeEntry *entry = nodeRegistry->find(node)) {
        rec->entryNext = entry->cmds;
        entry->cmds = rec;
    } else {
        // Released meanwhile by another thread: the command names nothing.
        rec->node.store(nullptr, std::memory_order_release);
    }
    return nameObj;
}

}  // namespace

Tcl_Obj *tcldomNodeName(Tcl_Interp *interp, domNode *node)
{
    return nodeName(interp, node, !tcldom_getThreadData()->dontCreateObjCommands);
}

extern "C" Tcl_Obj *tcldom_createNodeObj(Tcl_Interp *interp, domNode *node)
{
    // Callers own the object they get; a duplicate keeps the cached
    // resolution of the shared name.
    Tcl_Obj *name = tcldomNodeName(interp, node);
    return name->refCount > 0 ? Tcl_DuplicateObj(name) : name;
}

extern "C" int tcldom_returnNodeObj(Tcl_Interp *interp, domNode *node, int setVar,
                                    Tcl_Obj *varName)
{
    if (!node) return returnNothing(interp, setVar, varName);
    if (setVar && tracedDocument(interp, varName) == node->ownerDocument) {
        tcldomSetResult(interp, "can't store a node in the variable holding its own document");
        return TCL_ERROR;
    }
    bool wantCommand = !tcldom_getThreadData()->dontCreateObjCommands;
    Tcl_Obj *name = nodeName(interp, node, wantCommand);
    Tcl_IncrRefCount(name);
    int code = TCL_OK;
    if (setVar) {
        if (wantCommand) resetVariable(interp, varName);
        code = setVariable(interp, varName, name);
    }
    if (code == TCL_OK) {
        Tcl_ResetResult(interp);
        Tcl_SetObjResult(interp, name);
    }
    Tcl_DecrRefCount(name);
    return code;
}

extern "C" int tcldom_returnDocumentObj(Tcl_Interp *interp, domDocument *doc, int setVar,
                                        Tcl_Obj *varName, int traceVariable)
{
    if (!doc) return returnNothing(interp, setVar, varName);
    bool token = tcldom_getThreadData()->dontCreateObjCommands != 0;
    Tcl_Obj *name = tcldom_docNameObj(doc);
    Tcl_IncrRefCount(name);

    // A busy mark keeps the document alive while the variable's old
    // value goes (its unset trace may run arbitrary code).
    tcldom_docBusy(doc);
    BusyMark mark;
    mark.doc = doc;
    bool alreadyThere = setVar && tracedDocument(interp, varName) == doc;
    if (setVar && !token && !alreadyThere) resetVariable(interp, varName);

    HoldMap *map = interpHolds(interp, true);
    bool newHold = map->find(doc) == map->end();
    docCmdInfo *hold = acquireHold(interp, doc);
    if (!token && !hold->token) {
        hold->token = Tcl_CreateObjCommand(interp, Tcl_GetString(name), tcldom_DocObjCmd, hold,
                                           docCmdDeleted);
    }
    int code = TCL_OK;
    if (setVar && !alreadyThere) {
        code = setVariable(interp, varName, name);
        if (code == TCL_OK && traceVariable && !token) {
            addTrace(interp, hold, Tcl_GetString(varName));
        }
    }
    if (code != TCL_OK && newHold) {
        Tcl_Obj *msg = Tcl_GetObjResult(interp);
        Tcl_IncrRefCount(msg);
        tcldom_deleteDoc(interp, doc);
        Tcl_SetObjResult(interp, msg);
        Tcl_DecrRefCount(msg);
    }
    if (code == TCL_OK) {
        Tcl_ResetResult(interp);
        Tcl_SetObjResult(interp, name);
    }
    Tcl_DecrRefCount(name);
    return code;
}

// ---------------------------------------------------------------------
// Lookups
// ---------------------------------------------------------------------

namespace {

// How a lookup marks the document it finds: unless the interpreter holds
// it, or (for an operation's HoldSet) unless that set holds it already.
struct MarkRule {
    domDocument **marked;   // NULL: no mark
    const HoldSet *set;     // non-NULL: mark unless set holds the document
};

// Under the lock: a busy mark on doc as rule says (holds: interp's holds
// when known).
void markUnlessHeld(Tcl_Interp *interp, domDocument *doc, const MarkRule &rule,
                    HoldMap *holds = nullptr)
{
    domDocument **marked = rule.marked;
    if (!marked) return;
    if (rule.set) {
        if (rule.set->holds(doc)) return;
    } else {
        if (!holds) holds = interpHolds(interp, false);
        if (holds && holds->count(doc)) return;
    }
    docData(doc)->busy++;
    __atomic_fetch_add(&doc->refCount, 1u, __ATOMIC_RELEASE);
    *marked = doc;
}

domNode *commandNode(Tcl_Interp *interp, NodeCmd *rec, const MarkRule &rule)
{
    // The call of a command in its own interpreter on a document that
    // interpreter holds takes no lock: the hold keeps the document, and
    // the record keeps the node from being freed while it is parked
    // (only this thread clears it then, or another thread clears it
    // first, which the acquire load sees).
    if (rec->interp == interp) {
        domNode *node = rec->node.load(std::memory_order_acquire);
        if (node && rec->holds->count(node->ownerDocument)) return node;
    }
    Locked lock;
    domNode *node = rec->node.load(std::memory_order_relaxed);
    if (!node || !visibleIn(interp, node->ownerDocument)) return nullptr;
    markUnlessHeld(interp, node->ownerDocument, rule,
                   rec->interp == interp ? rec->holds : nullptr);
    return node;
}

// The node a name designates, with a mark as rule says; NULL with *errMsg
// set (a static text).
domNode *findNode(Tcl_Interp *interp, const char *s, const MarkRule &rule, const char **errMsg)
{
    static const char notNode[] = "parameter not a domNode!";
    static const char notNodeCmd[] = "parameter not a domNode object command!";
    *errMsg = notNode;
    if (!s || std::strncmp(s, "domNode", 7) != 0) return nullptr;
    if (uintptr_t addr = parseAddress(s + 7)) {
        Locked lock;
        auto *node = reinterpret_cast<domNode *>(addr);
        NodeEntry *entry = nodeRegistry->find(node);
        if (!entry) return nullptr;
        domDocument *doc = entryDocument(node, *entry);
        if (!isDocListed(doc) || !visibleIn(interp, doc)) return nullptr;
        markUnlessHeld(interp, doc, rule);
        return node;
    }
    Tcl_CmdInfo info;
    if (!interp || !Tcl_GetCommandInfo(interp, s, &info)) return nullptr;
    if (info.objProc == tcldom_NodeObjCmd) return nullptr;  // the generic domNode command
    if (info.objProc != nodeCmdProc) {
        *errMsg = notNodeCmd;
        return nullptr;
    }
    return commandNode(interp, static_cast<NodeCmd *>(info.objClientData), rule);
}

}  // namespace

extern "C" domNode *tcldom_getNodeFromName(Tcl_Interp *interp, char *name, char **errMsg)
{
    const char *msg = nullptr;
    domNode *node = findNode(interp, name, MarkRule{nullptr, nullptr}, &msg);
    *errMsg = const_cast<char *>(msg);
    return node;
}

namespace {

// The document a name designates; with safeOnly, only one that a safe
// interp holds (see visibleIn).
domDocument *findDocument(Tcl_Interp *interp, const char *name, char **errMsg, bool safeOnly)
{
    static const char notDoc[] = "parameter not a domDoc!";
    static const char notDocCmd[] = "parameter not a domDoc object command!";
    static const char notShared[] = "parameter not a shared domDoc!";
    *errMsg = const_cast<char *>(notDoc);
    if (!name || std::strncmp(name, "domDoc", 6) != 0) return nullptr;
    domDocument *doc = nullptr;
    if (uintptr_t addr = parseAddress(name + 6)) {
        doc = reinterpret_cast<domDocument *>(addr);
    } else {
        Tcl_CmdInfo info;
        if (!interp || !Tcl_GetCommandInfo(interp, name, &info)) return nullptr;
        if (info.objProc != tcldom_DocObjCmd) {
            *errMsg = const_cast<char *>(notDocCmd);
            return nullptr;
        }
        if (!info.objClientData) return nullptr;  // the generic domDoc command
        doc = static_cast<docCmdInfo *>(info.objClientData)->document;
    }
    Locked lock;
    Tcl_HashEntry *h = sharedDocsReady
        ? Tcl_FindHashEntry(&sharedDocs, reinterpret_cast<char *>(doc)) : nullptr;
    if (!h) {
        *errMsg = const_cast<char *>(notShared);
        return nullptr;
    }
    auto *inTable = static_cast<domDocument *>(Tcl_GetHashValue(h));
    if (inTable != doc) {
        // The table maps each document to itself; anything else is a
        // broken invariant, reported rather than trusted.
        assert(!"sharedDocs maps a document to another one");
        *errMsg = mismatchMessage(doc, inTable);
        return nullptr;
    }
    if (safeOnly && !visibleIn(interp, doc)) {
        *errMsg = const_cast<char *>(notShared);
        return nullptr;
    }
    return doc;
}

}  // namespace

extern "C" domDocument *tcldom_getDocumentFromName(Tcl_Interp *interp, char *name,
                                                   char **errMsg)
{
    return findDocument(interp, name, errMsg, true);
}

extern "C" domNode *tcldom_getNodeFromObj(Tcl_Interp *interp, Tcl_Obj *name)
{
    char *msg = nullptr;
    domNode *node = tcldom_getNodeFromName(interp, Tcl_GetString(name), &msg);
    if (!node) tcldomSetResult(interp, msg);
    return node;
}

extern "C" domDocument *tcldom_getDocumentFromObj(Tcl_Interp *interp, Tcl_Obj *name)
{
    char *msg = nullptr;
    domDocument *doc = tcldom_getDocumentFromName(interp, Tcl_GetString(name), &msg);
    if (!doc) tcldomSetResult(interp, msg);
    return doc;
}

extern "C" docCmdInfo *tcldom_getDocCmdInfo(Tcl_Interp *interp, domDocument *doc)
{
    HoldMap *map = interpHolds(interp, false);
    if (!map) return nullptr;
    auto it = map->find(doc);
    return it == map->end() ? nullptr : it->second;
}

// ---------------------------------------------------------------------
// Releasing
// ---------------------------------------------------------------------

extern "C" void tcldom_deleteNode(domNode *node, Tcl_Interp *interp)
{
    // Only a flagged node can have a name (see markNamed).
    if (!(__atomic_load_n(&node->nodeFlags, __ATOMIC_RELAXED) & NODE_FLAG_TCL_COMMAND)) return;
    std::vector<NodeCmd *> recs;
    {
        Locked lock;
        if (!nodeRegistry) return;
        NodeEntry *entry = nodeRegistry->find(node);
        if (!entry) return;
        // A parked node (the document has other holders or is busy) stays
        // resolvable, so that other holders learn "node has been deleted";
        // only the deleting interpreter's commands go (all of this
        // thread's when it is not known).
        bool parked = node->ownerDocument->refCount > 1;
        takeCommands(*entry, parked ? interp : nullptr, !parked, recs);
        if (parked) {
            DocData *dd = docData(entryDocument(node, *entry));
            dd->parkedNamed.push_back(node);
            if (entry->cmds) dd->parkedPinned = true;
        } else {
            auto *dd = static_cast<DocData *>(entry->doc->commandData);
            if (dd) dd->nodes.erase(node);
            nodeRegistry->erase(node);
        }
    }
    deleteCommands(recs);
}

extern "C" void tcldom_deleteNodeCB(domNode *node, void *interp)
{
    quietly([&] {
        tcldom_deleteNode(node, static_cast<Tcl_Interp *>(interp));
    });
}

extern "C" void tcldom_deleteDoc(Tcl_Interp *interp, domDocument *doc)
{
    quietly([&] {
        docCmdInfo *hold = tcldom_getDocCmdInfo(interp, doc);
        if (!hold) {
            // This interpreter holds no reference: only its commands go.
            deleteNodeCommandsOf(doc, interp);
            return;
        }
        if (hold->token) {
            Tcl_DeleteCommandFromToken(interp, hold->token);
        } else {
            releaseHold(hold);
        }
    });
}

extern "C" void tcldom_docBusy(domDocument *doc)
{
    Locked lock;
    docData(doc)->busy++;
    __atomic_fetch_add(&doc->refCount, 1u, __ATOMIC_RELEASE);
}

bool tcldomHoldDocument(domDocument *doc)
{
    Locked lock;
    auto *dd = static_cast<DocData *>(doc->commandData);
    if (!isDocListed(doc) && !(dd && dd->busy > 0)) return false;
    docData(doc)->busy++;
    __atomic_fetch_add(&doc->refCount, 1u, __ATOMIC_RELEASE);
    return true;
}

extern "C" void tcldom_docIdle(domDocument *doc)
{
    quietly([&] {
        dropReference(doc, nullptr);
    });
}

// ---------------------------------------------------------------------
// Lookups that keep the record alive
// ---------------------------------------------------------------------

domDocument *tcldomLookupDocument(Tcl_Interp *interp, Tcl_Obj *name, domDocument **marked,
                                  bool anyInterp)
{
    char *msg = nullptr;
    domDocument *doc = findDocument(interp, Tcl_GetString(name), &msg, !anyInterp);
    if (!doc) {
        tcldomSetResult(interp, msg);
        return nullptr;
    }
    bool listed;
    {
        Locked lock;
        listed = isDocListed(doc);  // it may have been released since
        if (listed) markUnlessHeld(interp, doc, MarkRule{marked, nullptr});
    }
    if (!listed) {
        tcldomSetResult(interp, "parameter not a shared domDoc!");
        return nullptr;
    }
    return doc;
}

domNode *tcldomLookupNode(Tcl_Interp *interp, Tcl_Obj *name, domDocument **marked)
{
    const char *msg = nullptr;
    domNode *node = findNode(interp, Tcl_GetString(name), MarkRule{marked, nullptr}, &msg);
    if (!node) tcldomSetResult(interp, msg);
    return node;
}

domNode *tcldomNodeOfCommand(Tcl_Interp *interp, ClientData cd, domDocument **marked)
{
    return commandNode(interp, static_cast<NodeCmd *>(cd), MarkRule{marked, nullptr});
}

domNode *tcldomLookupHeldNode(Tcl_Interp *interp, const char *name, HoldSet &holds,
                              const char **errMsg)
{
    domDocument *marked = nullptr;
    domNode *node = findNode(interp, name, MarkRule{&marked, &holds}, errMsg);
    if (marked) holds.adopt(marked);
    if (node && !tcldomNodeAlive(node)) {
        *errMsg = "node has been deleted";
        return nullptr;
    }
    return node;
}

xpathCache *tcldomDocCache(domDocument *doc)
{
    auto *dd = static_cast<DocData *>(doc->commandData);
    xpathCache *cache = dd ? dd->cache.load(std::memory_order_acquire) : nullptr;
    if (cache) return cache;
    Locked lock;
    dd = docData(doc);
    cache = dd->cache.load(std::memory_order_relaxed);
    if (!cache) {
        cache = xpathCacheNew();
        if (!cache) throw std::bad_alloc();
        dd->cache.store(cache, std::memory_order_release);
    }
    return cache;
}

bool tcldomDocDropped(const domDocument *doc)
{
    auto *dd = static_cast<const DocData *>(doc->commandData);
    return dd && dd->dropped.load(std::memory_order_relaxed);
}

extern "C" void tcldom_nodesMoved(domNode *top)
{
    if (!top || top->nodeType == ATTRIBUTE_NODE) return;
    Locked lock;
    if (!nodeRegistry || nodeRegistry->empty()) return;
    // Pre-order walk of top's subtree through the links.  The lock is let
    // go now and then, so that a large subtree does not stall the lookups
    // of other threads (the subtree is this thread's to walk).
    constexpr unsigned lockSlice = 4096;  // nodes visited per hold of the lock
    unsigned visited = 0;
    for (domNode *node = top; node; node = domWalkNext(node, top)) {
        if (++visited % lockSlice == 0) {
            Tcl_MutexUnlock(&tableMutex);
            Tcl_MutexLock(&tableMutex);
        }
        if (NodeEntry *entry = nodeRegistry->find(node)) entryDocument(node, *entry);
    }
}
