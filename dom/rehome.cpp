/*
 * rehome.cpp --
 *
 *	Re-homing a subtree after a move: its nodes take the new owner
 *	document, drop their base-URI entries (a moved node takes the base URI
 *	of its new surroundings), and every element and namespaced attribute
 *	gets a namespace index of the new document that is also in scope at
 *	its new place, declaring it where needed.  Between documents names
 *	are re-interned and ID registrations move along when the value is free
 *	in the new document.  The walk is iterative.
 */

#include "dom/internal.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace {

Tcl_HashTable *idTable(domDocument *doc)
{
    if (!doc->ids) {
        doc->ids = static_cast<Tcl_HashTable *>(domHeapAlloc(sizeof(Tcl_HashTable)));
        Tcl_InitHashTable(doc->ids, TCL_STRING_KEYS);
    }
    return doc->ids;
}

/* prefix:local of name. */
std::string withPrefix(const std::string &prefix, const char *name)
{
    return prefix + ":" + domGetLocalName(name);
}

/* One re-homing walk.  Names are interned per document, so the old
 * name's address identifies it: each distinct name is interned in the new
 * document once, and each old namespace index is mapped once. */
struct Rehome {
    domDocument *oldDoc, *doc;
    domScope scope;
    std::unordered_map<const char *, const char *> tagNames, attrNames;
    int nsMap[DOM_NS_INDEX_ESCAPE];         /* old index -> new index, -1 unknown */
    std::unordered_map<int, int> nsMapFar;  /* the same past the direct indexes */

    Rehome(domDocument *from, domDocument *to) : oldDoc(from), doc(to)
    {
        for (int &m : nsMap) m = -1;
    }

    int oldIndex(const void *record) { return domGetNamespaceIndex(oldDoc, record); }

    /* Gives record its index in the new document (its old one read). */
    void setIndex(void *record, int index)
    {
        if (oldDoc != doc) domNamespaceIndexRelease(oldDoc, record);
        domStoreNamespaceIndex(doc, record, index);
    }

    const char *intern(std::unordered_map<const char *, const char *> &cache, const char *name,
                       bool tag)
    {
        auto it = cache.find(name);
        if (it != cache.end()) return it->second;
        const char *mine = tag ? domInternTagName(doc, name) : domInternAttrName(doc, name);
        cache.emplace(name, mine);
        return mine;
    }

    int mapIndex(int old)
    {
        int *known = old < DOM_NS_INDEX_ESCAPE ? &nsMap[old] : nullptr;
        if (!known) {
            auto it = nsMapFar.find(old);
            if (it != nsMapFar.end()) return it->second;
        } else if (*known >= 0) {
            return *known;
        }
        domNS *ns = domGetNamespaceByIndex(oldDoc, old);
        domNS *rec = ns ? domNewNamespace(doc, ns->prefix, ns->uri) : nullptr;
        if (!rec) return 0; /* table full: not cached, retried */
        if (known) *known = rec->index;
        else nsMapFar.emplace(old, rec->index);
        return rec->index;
    }

    void moveNames(domNode *e)
    {
        e->nodeName = intern(tagNames, e->nodeName, true);
        for (domAttrNode *a = e->firstAttr; a; a = a->nextSibling) {
            a->nodeName = intern(attrNames, a->nodeName, false);
            if (a->nodeFlags & ATTR_FLAG_NS_DECL) setIndex(a, mapIndex(oldIndex(a)));
            if (a->nodeFlags & ATTR_FLAG_ID) {
                domIdRemoveIfOwner(oldDoc, a->nodeValue, e);
                int isNew;
                Tcl_HashEntry *h = Tcl_CreateHashEntry(idTable(doc), a->nodeValue, &isNew);
                if (isNew) Tcl_SetHashValue(h, e);
                else if (Tcl_GetHashValue(h) != e) a->nodeFlags &= (unsigned char)~ATTR_FLAG_ID;
            }
        }
    }

    /* Gives element e namespace indexes of the new document that hold at
     * its new place.  The element goes before its attributes: its own
     * binding may shadow one they relied on.  The old records stay valid
     * throughout (records are never moved or freed before their
     * document). */
    void fixElement(domNode *e)
    {
        domAttrIndexDrop(e); /* attribute names may change below */
        domNS *elemNs = e->namespaceIndex ? domGetNamespaceByIndex(oldDoc, oldIndex(e)) : nullptr;
        if (oldDoc != doc) moveNames(e);
        scope.enter(e);
        std::string fresh;
        domNS *rec = domBindNamespace(e, elemNs ? elemNs->prefix : "", elemNs ? elemNs->uri : "",
                                      false, &fresh, &scope);
        setIndex(e, rec ? rec->index : 0);
        if (!fresh.empty()) e->nodeName = domInternTagName(doc, withPrefix(fresh, e->nodeName).c_str());
        for (domAttrNode *a = e->firstAttr; a; a = a->nextSibling) {
            if ((a->nodeFlags & ATTR_FLAG_NS_DECL) || !a->namespaceIndex) continue;
            domNS *old = domGetNamespaceByIndex(oldDoc, oldIndex(a));
            rec = old ? domBindNamespace(e, old->prefix, old->uri, true, &fresh, &scope) : nullptr;
            setIndex(a, rec ? rec->index : 0);
            if (!fresh.empty())
                a->nodeName = domInternAttrName(doc, withPrefix(fresh, a->nodeName).c_str());
        }
    }
};

} // namespace

void domRehomeSubtree(domNode *node, domDocument *oldDoc, domDocument *doc)
{
    Rehome r(oldDoc, doc);
    r.scope.start(node->parentNode ? node->parentNode : doc->rootNode);
    int left = 0;
    for (domNode *n = node; n; ) {
        if (n->nodeFlags & NODE_FLAG_BASE_URI) domBaseURIRemove(oldDoc, n);
        n->ownerDocument = doc;
        if (n->nodeType == ELEMENT_NODE) r.fixElement(n);
        else r.scope.enter(n);
        n = domWalkStep(n, node, &left, nullptr);
        while (left-- > 0) r.scope.leave();
    }
}

bool domRehomeFits(domNode *node, domDocument *oldDoc, domDocument *doc)
{
    if (oldDoc == doc) return true;
    /* The records the move can add: the old document's and the empty
     * namespace (a fresh prefix may need one more; past the table's end
     * such a name is left without namespace). */
    if ((long long)doc->nsLast + oldDoc->nsLast + 3 <= DOM_MAX_NAMESPACES) return true;
    std::vector<bool> used((size_t)oldDoc->nsLast + 2);
    for (domNode *n = node; n; n = domWalkNext(n, node)) {
        if (n->nodeType != ELEMENT_NODE) continue;
        used[(size_t)domGetNamespaceIndex(oldDoc, n)] = true;
        for (domAttrNode *a = n->firstAttr; a; a = a->nextSibling)
            used[(size_t)domGetNamespaceIndex(oldDoc, a)] = true;
    }
    int missing = domLookupNamespace(doc, "", "") ? 0 : 1;
    for (int i = 1; i < (int)used.size(); i++) {
        if (!used[(size_t)i]) continue;
        domNS *ns = domGetNamespaceByIndex(oldDoc, i);
        if (ns && !domLookupNamespace(doc, ns->prefix, ns->uri)) missing++;
    }
    return doc->nsLast + 1 + missing <= DOM_MAX_NAMESPACES;
}

/* Re-homes the subtree at node, which is already linked at its new
 * place, into doc. */
extern "C" void domSetDocument(domNode *node, domDocument *doc)
{
    if (!node || !doc || node->nodeType == ATTRIBUTE_NODE) return;
    try {
        domRehomeSubtree(node, node->ownerDocument, doc);
    } catch (const std::bad_alloc &) {
    }
}
