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

#include <bitset>
#include <string>

namespace {

Tcl_HashTable *idTable(domDocument *doc)
{
    if (!doc->ids) {
        doc->ids = static_cast<Tcl_HashTable *>(domHeapAlloc(sizeof(Tcl_HashTable)));
        Tcl_InitHashTable(doc->ids, TCL_STRING_KEYS);
    }
    return doc->ids;
}

/* prefix:local of name (just local for an empty prefix). */
std::string withPrefix(const std::string &prefix, const char *name)
{
    std::string buf = prefix;
    if (!prefix.empty()) buf += ':';
    buf += domGetLocalName(name);
    return buf;
}

void moveNames(domNode *e, domDocument *oldDoc, domDocument *doc)
{
    e->nodeName = domInternTagName(doc, e->nodeName);
    for (domAttrNode *a = e->firstAttr; a; a = a->nextSibling) {
        a->nodeName = domInternAttrName(doc, a->nodeName);
        if (a->nodeFlags & ATTR_FLAG_NS_DECL) {
            domNS *old = domGetNamespaceByIndex(oldDoc, a->namespaceIndex);
            domNS *rec = old ? domNewNamespace(doc, old->prefix, old->uri) : nullptr;
            a->namespaceIndex = rec ? (unsigned char)rec->index : 0;
        }
        if (a->nodeFlags & ATTR_FLAG_ID) {
            domIdRemoveIfOwner(oldDoc, a->nodeValue, e);
            int isNew;
            Tcl_HashEntry *h = Tcl_CreateHashEntry(idTable(doc), a->nodeValue, &isNew);
            if (isNew) Tcl_SetHashValue(h, e);
            else if (Tcl_GetHashValue(h) != e) a->nodeFlags &= (unsigned char)~ATTR_FLAG_ID;
        }
    }
}

/* Gives element e, re-homed from oldDoc, namespace indexes of its new
 * document that hold at its new place.  The element is fixed before its
 * attributes: its own binding may shadow one they relied on. */
void fixElement(domNode *e, domDocument *oldDoc, domDocument *doc, domScope &scope)
{
    domNS *elemNs = e->namespaceIndex ? domGetNamespaceByIndex(oldDoc, e->namespaceIndex)
                                      : nullptr;
    /* Copy the old records' texts: a cross-document move reads them from
     * the old table while adding to the new one. */
    std::string prefix = elemNs ? elemNs->prefix : "";
    std::string uri = elemNs ? elemNs->uri : "";
    if (oldDoc != doc) moveNames(e, oldDoc, doc);
    scope.enter(e);
    std::string used;
    domNS *rec = domBindNamespace(e, prefix.c_str(), uri.c_str(), false, &used, &scope);
    e->namespaceIndex = rec ? (unsigned char)rec->index : 0;
    if (used != prefix) e->nodeName = domInternTagName(doc, withPrefix(used, e->nodeName).c_str());
    for (domAttrNode *a = e->firstAttr; a; a = a->nextSibling) {
        if ((a->nodeFlags & ATTR_FLAG_NS_DECL) || !a->namespaceIndex) continue;
        domNS *old = domGetNamespaceByIndex(oldDoc, a->namespaceIndex);
        if (!old) { a->namespaceIndex = 0; continue; }
        std::string p = old->prefix, u = old->uri;
        rec = domBindNamespace(e, p.c_str(), u.c_str(), true, &used, &scope);
        a->namespaceIndex = rec ? (unsigned char)rec->index : 0;
        if (rec && used != p) a->nodeName = domInternAttrName(doc, withPrefix(used, a->nodeName).c_str());
    }
}

} // namespace

void domRehomeSubtree(domNode *node, domDocument *oldDoc, domDocument *doc)
{
    domScope scope;
    scope.start(node->parentNode ? node->parentNode : doc->rootNode);
    int left = 0;
    for (domNode *n = node; n; ) {
        if (n->nodeFlags & NODE_FLAG_BASE_URI) domBaseURIRemove(oldDoc, n);
        n->ownerDocument = doc;
        if (n->nodeType == ELEMENT_NODE) fixElement(n, oldDoc, doc, scope);
        else scope.enter(n);
        n = domPreorderStep(n, node, &left);
        while (left-- > 0) scope.leave();
    }
}

bool domRehomeFits(domNode *node, domDocument *oldDoc, domDocument *doc)
{
    if (oldDoc == doc) return true;
    /* The records the move can add: the old document's and the empty
     * namespace (a fresh prefix may need one more; past the table's end
     * such a name is left without namespace). */
    if (doc->nsLast + 1 + oldDoc->nsLast + 1 + 1 <= DOM_MAX_NAMESPACES) return true;
    std::bitset<256> used;
    int left;
    for (domNode *n = node; n; n = domPreorderStep(n, node, &left)) {
        if (n->nodeType != ELEMENT_NODE) continue;
        used.set(n->namespaceIndex);
        for (domAttrNode *a = n->firstAttr; a; a = a->nextSibling) used.set(a->namespaceIndex);
    }
    int missing = domLookupNamespace(doc, "", "") ? 0 : 1;
    for (int i = 1; i < 256; i++) {
        if (!used.test((size_t)i)) continue;
        domNS *ns = domGetNamespaceByIndex(oldDoc, i);
        if (ns && !domLookupNamespace(doc, ns->prefix, ns->uri)) missing++;
    }
    return doc->nsLast + 1 + missing <= DOM_MAX_NAMESPACES;
}

/* Re-homes the subtree at node, which is already linked at its new
 * place, into doc. */
extern "C" void domSetDocument(domNode *node, domDocument *doc)
{
    if (!node || !doc) return;
    try {
        domRehomeSubtree(node, node->ownerDocument, doc);
    } catch (const std::bad_alloc &) {
    }
}
