// The bounded, thread-safe cache of compiled expressions behind
// xpathEval's cache table.
//
// The caller's table (string keys) maps a key -- the expression text and
// the prefix bindings that can change its meaning -- to a CacheEntry.  The
// entries of one table form a least-recently-used list, a CacheList found
// by the table's address; it is made with the table's first entry and
// freed with its last.  Entries are counted while in use, so that an entry
// evicted by one thread stays alive until another thread's evaluation
// finishes with it.  One process-wide mutex guards all tables and lists.

#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include "xpath/evalint.h"

namespace kelp_xpath {

struct CacheList;

struct CacheEntry {
    ast           *tree;
    int            users;    // evaluations using the tree now
    bool           evicted;  // out of its table: the last user frees it
    CacheEntry    *newer, *older;
    CacheList     *list;     // NULL once out of its table
    Tcl_HashEntry *h;
};

struct CacheList {
    const Tcl_HashTable *table;
    CacheEntry *newest = nullptr, *oldest = nullptr;
    int         count = 0;
};

namespace {

// std::mutex rather than Tcl_Mutex: Tcl's mutex calls compile to nothing
// unless TCL_THREADS is defined for every translation unit.
std::mutex cacheMutex;
std::unordered_map<const Tcl_HashTable *, CacheList *> *lists;

void unlinkEntry(CacheList *list, CacheEntry *e) {
    if (e->newer) e->newer->older = e->older; else list->newest = e->older;
    if (e->older) e->older->newer = e->newer; else list->oldest = e->newer;
    e->newer = e->older = nullptr;
}

void linkNewest(CacheList *list, CacheEntry *e) {
    e->older = list->newest;
    e->newer = nullptr;
    if (list->newest) list->newest->newer = e;
    list->newest = e;
    if (!list->oldest) list->oldest = e;
}

void freeEntry(CacheEntry *e) {
    xpathFreeAst(e->tree);
    Tcl_Free((char *)e);
}

// Takes e out of its table's list (the caller removes its hash entry);
// the list goes with the table's last entry.  Called with the mutex held.
void leaveList(CacheEntry *e) {
    CacheList *list = e->list;
    if (!list) return;
    unlinkEntry(list, e);
    e->list = nullptr;
    e->h = nullptr;
    e->evicted = true;
    if (--list->count == 0) {
        lists->erase(list->table);
        delete list;
    }
}

// The list of cache, made if missing.  Called with the mutex held.  A
// list with entries for an empty table is left from a table deleted
// without xpathCacheFree whose address a new table now has: its entries
// are forgotten (leaked, as the old table's owner left them), never
// touched through the dead table.
CacheList *listOf(const Tcl_HashTable *cache) {
    if (!lists) lists = new std::unordered_map<const Tcl_HashTable *, CacheList *>();
    CacheList *&list = (*lists)[cache];
    if (list && cache->numEntries == 0 && list->count > 0) {
        for (CacheEntry *e = list->newest; e; e = e->older) {
            e->list = nullptr;
            e->h = nullptr;
            e->evicted = true;
        }
        list->newest = list->oldest = nullptr;
        list->count = 0;
    }
    if (!list) list = new CacheList{cache};
    return list;
}

// The key: the text, then the prefix bindings that can change its meaning.
std::string cacheKey(const char *expr, char **mappings, domNode *exprContext) {
    std::string key("\x02");
    key += expr;
    if (!std::strchr(expr, ':')) return key;  // no prefix in the expression
    if (mappings) {
        for (char **m = mappings; m[0] && m[1]; m += 2) {
            key += '\x01'; key += m[0]; key += '='; key += m[1];
        }
    }
    key += '\x03';
    domNode *e = exprContext;
    if (e && isAttr(e)) e = attrOwner(e);
    else if (e && e->nodeType != ELEMENT_NODE) e = e->parentNode;
    for (; e; e = e->parentNode) {
        for (domAttrNode *a = e->firstAttr; a; a = a->nextSibling) {
            if (!(a->nodeFlags & ATTR_FLAG_NS_DECL)) continue;
            key += '\x01'; key += a->nodeName; key += '='; key += a->nodeValue;
        }
    }
    return key;
}

}  // namespace

int acquireTree(Tcl_HashTable *cache, const char *expr, char **mappings,
                domNode *exprContext, ast **tree, CacheEntry **entry, char **errMsg) {
    *entry = nullptr;
    if (!cache) return xpathParse(expr, exprContext, XPATH_EXPRESSION, mappings, tree, errMsg);
    std::string key = cacheKey(expr, mappings, exprContext);
    {
        std::lock_guard<std::mutex> lock(cacheMutex);
        Tcl_HashEntry *h = Tcl_FindHashEntry(cache, key.c_str());
        if (h) {
            CacheEntry *e = (CacheEntry *)Tcl_GetHashValue(h);
            e->users++;
            unlinkEntry(e->list, e);
            linkNewest(e->list, e);
            *tree = e->tree;
            *entry = e;
            return 0;
        }
    }

    // Parse outside the lock; a failed parse caches nothing.
    ast *t = nullptr;
    int rc = xpathParse(expr, exprContext, XPATH_EXPRESSION, mappings, &t, errMsg);
    if (rc) return rc;
    CacheEntry *e = (CacheEntry *)Tcl_AttemptAlloc(sizeof(CacheEntry));
    if (!e) {
        xpathFreeAst(t);
        throw std::bad_alloc();
    }
    e->tree = t;
    e->users = 1;
    e->evicted = true;  // until it is in the table
    e->newer = e->older = nullptr;
    e->list = nullptr;
    e->h = nullptr;
    *tree = t;
    *entry = e;
    std::lock_guard<std::mutex> lock(cacheMutex);
    CacheList *list;
    try {
        list = listOf(cache);
    } catch (...) {
        return 0;  // used uncached
    }
    int isNew;
    Tcl_HashEntry *h = Tcl_CreateHashEntry(cache, key.c_str(), &isNew);
    if (!isNew) {
        // Another thread cached the same text meanwhile: use ours uncached.
        return 0;
    }
    domXPathCacheFreeProc = xpathCacheValueFree;
    e->evicted = false;
    e->h = h;
    e->list = list;
    Tcl_SetHashValue(h, e);
    linkNewest(list, e);
    list->count++;
    while (list->count > XPATH_CACHE_LIMIT && list->oldest && list->oldest != e) {
        CacheEntry *old = list->oldest;
        Tcl_DeleteHashEntry(old->h);
        leaveList(old);
        if (old->users == 0) freeEntry(old);
    }
    return 0;
}

void releaseTree(ast *tree, CacheEntry *entry) {
    if (!entry) {
        xpathFreeAst(tree);
        return;
    }
    cacheMutex.lock();
    bool drop = --entry->users == 0 && entry->evicted;
    cacheMutex.unlock();
    if (drop) freeEntry(entry);
}

}  // namespace kelp_xpath

using namespace kelp_xpath;

extern "C" {

void xpathCacheValueFree(void *value) {
    if (!value) return;
    CacheEntry *e = (CacheEntry *)value;
    cacheMutex.lock();
    leaveList(e);
    // Still in use by an evaluation: that evaluation frees it.
    bool drop = e->users == 0;
    cacheMutex.unlock();
    if (drop) freeEntry(e);
}

void xpathCacheFree(Tcl_HashTable *cache) {
    if (!cache) return;
    Tcl_HashSearch search;
    for (Tcl_HashEntry *h = Tcl_FirstHashEntry(cache, &search); h; h = Tcl_NextHashEntry(&search)) {
        xpathCacheValueFree(Tcl_GetHashValue(h));
    }
    Tcl_DeleteHashTable(cache);
}

}  // extern "C"
