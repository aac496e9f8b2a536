// The bounded, thread-safe cache of compiled expressions behind
// xpathEval's cache argument.
//
// A cache maps a key -- the expression text and the prefix bindings that
// can change its meaning -- to a CacheEntry; its entries form a
// least-recently-used list.  Entries are counted while in use, so that an
// entry evicted by one thread stays alive until another thread's
// evaluation finishes with it.  Each cache has its own lock, so that
// threads working with different caches (different documents) never
// meet; the lock is held only to find, insert or count an entry, never
// while an expression is compiled or evaluated.

#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "xpath/evalint.h"

struct xpathCache {
    // std::mutex rather than Tcl_Mutex: Tcl's mutex calls compile to
    // nothing unless TCL_THREADS is defined for every translation unit.
    std::mutex lock;
    Tcl_HashTable table;  // key -> CacheEntry
    kelp_xpath::CacheEntry *newest = nullptr, *oldest = nullptr;
};

namespace kelp_xpath {

struct CacheEntry {
    ast           *tree;
    int            users;    // evaluations using the tree now
    bool           evicted;  // out of its table: the last user frees it
    CacheEntry    *newer, *older;
    xpathCache    *cache;    // the cache whose lock guards the counts
    Tcl_HashEntry *h;        // NULL once out of the table
};

namespace {

void unlinkEntry(xpathCache *c, CacheEntry *e) {
    if (e->newer) e->newer->older = e->older; else c->newest = e->older;
    if (e->older) e->older->newer = e->newer; else c->oldest = e->newer;
    e->newer = e->older = nullptr;
}

void linkNewest(xpathCache *c, CacheEntry *e) {
    e->older = c->newest;
    e->newer = nullptr;
    if (c->newest) c->newest->newer = e;
    c->newest = e;
    if (!c->oldest) c->oldest = e;
}

void freeEntry(CacheEntry *e) {
    xpathFreeAst(e->tree);
    Tcl_Free((char *)e);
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

int acquireTree(xpathCache *cache, const char *expr, char **mappings,
                domNode *exprContext, ast **tree, CacheEntry **entry, char **errMsg) {
    *entry = nullptr;
    if (!cache) return xpathParse(expr, exprContext, XPATH_EXPRESSION, mappings, tree, errMsg);
    std::string key = cacheKey(expr, mappings, exprContext);
    {
        std::lock_guard<std::mutex> lock(cache->lock);
        Tcl_HashEntry *h = Tcl_FindHashEntry(&cache->table, key.c_str());
        if (h) {
            CacheEntry *e = (CacheEntry *)Tcl_GetHashValue(h);
            e->users++;
            unlinkEntry(cache, e);
            linkNewest(cache, e);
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
    e->cache = cache;
    e->h = nullptr;
    *tree = t;
    *entry = e;
    std::lock_guard<std::mutex> lock(cache->lock);
    int isNew;
    Tcl_HashEntry *h = Tcl_CreateHashEntry(&cache->table, key.c_str(), &isNew);
    if (!isNew) {
        // Another thread cached the same text meanwhile: use ours uncached.
        return 0;
    }
    e->evicted = false;
    e->h = h;
    Tcl_SetHashValue(h, e);
    linkNewest(cache, e);
    while (cache->table.numEntries > XPATH_CACHE_LIMIT && cache->oldest && cache->oldest != e) {
        CacheEntry *old = cache->oldest;
        unlinkEntry(cache, old);
        Tcl_DeleteHashEntry(old->h);
        old->h = nullptr;
        old->evicted = true;
        if (old->users == 0) freeEntry(old);
    }
    return 0;
}

void releaseTree(ast *tree, CacheEntry *entry) {
    if (!entry) {
        xpathFreeAst(tree);
        return;
    }
    bool drop;
    {
        std::lock_guard<std::mutex> lock(entry->cache->lock);
        drop = --entry->users == 0 && entry->evicted;
    }
    if (drop) freeEntry(entry);
}

}  // namespace kelp_xpath

using namespace kelp_xpath;

extern "C" {

xpathCache *xpathCacheNew(void) {
    auto *cache = new (std::nothrow) xpathCache();
    if (cache) Tcl_InitHashTable(&cache->table, TCL_STRING_KEYS);
    return cache;
}

void xpathCacheFree(xpathCache *cache) {
    if (!cache) return;
    for (CacheEntry *e = cache->newest; e;) {
        CacheEntry *older = e->older;
        freeEntry(e);
        e = older;
    }
    Tcl_DeleteHashTable(&cache->table);
    delete cache;
}

int xpathCacheSize(xpathCache *cache) {
    std::lock_guard<std::mutex> lock(cache->lock);
    return cache->table.numEntries;
}

}  // extern "C"
