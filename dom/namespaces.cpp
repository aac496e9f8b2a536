/*
 * namespaces.cpp --
 *
 *	Qualified-name splitting and the per-document namespace table: an
 *	array of (prefix, URI) records addressed by 1-based index from
 *	elements and attributes (domGetNamespaceIndex; large indexes live in
 *	the side tables of nsindex.cpp).  The table only grows and each pair
 *	is stored once.
 */

#include "dom/internal.h"

// Splits at the first colon, so a:b:c gives prefix a and local name b:c. The prefix buffer must
// hold the bytes before the colon plus a terminator. localName points into name, so it lives only
// as long as name does.
extern "C" int domSplitQName(const char *name, char *prefix, const char **localName)
{
    const char *colon = std::strchr(name, ':');
    if (!colon) {
        prefix[0] = '\0';
        *localName = name;
        return 0;
    }
    size_t n = (size_t)(colon - name);
    std::memcpy(prefix, name, n);
    prefix[n] = '\0';
    *localName = colon + 1;
    return 1;
}

extern "C" const char *domGetLocalName(const char *name)
{
    const char *colon = std::strchr(name, ':');
    return colon ? colon + 1 : name;
}

// A null uri is looked up as the empty string. domNamespacePairFind reports through indexed
// whether its answer is final; if not, the table is scanned.
extern "C" domNS *domLookupNamespace(domDocument *doc, const char *prefix, const char *uri)
{
    if (!prefix) return nullptr;
    if (!uri) uri = "";
    bool indexed;
    domNS *hit = domNamespacePairFind(doc, prefix, uri, &indexed);
    if (indexed) return hit;
    for (int i = 0; i <= doc->nsLast; i++) {
        domNS *ns = doc->namespaces[i];
        if (std::strcmp(ns->prefix, prefix) == 0 && std::strcmp(ns->uri, uri) == 0) return ns;
    }
    return nullptr;
}

// A pair already stored gives back its existing record. Null means the table is full or memory ran
// out.
extern "C" domNS *domNewNamespace(domDocument *doc, const char *prefix, const char *uri)
{
    domNS *found = domLookupNamespace(doc, prefix ? prefix : "", uri);
    if (found) return found;
    if (doc->nsLast + 1 >= DOM_MAX_NAMESPACES) return nullptr;
    domNS *ns = nullptr;
    try {
        // nsLast is the last used slot, not a count: with nsLast 3 and capacity 4, slot 4 is
        // needed and the array grows to 8.
        if (doc->nsLast + 1 >= doc->nsCapacity) {
            int capacity = doc->nsCapacity > 0 ? 2 * doc->nsCapacity : 4;
            doc->namespaces = static_cast<domNS **>(
                domHeapRealloc(doc->namespaces, sizeof(domNS *) * (size_t)capacity));
            doc->nsCapacity = capacity;
        }
        ns = static_cast<domNS *>(domHeapAlloc(sizeof(domNS)));
        ns->uri = nullptr;
        ns->prefix = domCopyString(prefix);
        ns->uri = domCopyString(uri);
    } catch (const std::bad_alloc &) {
        if (ns) {
            domHeapFree(ns->prefix);
            domHeapFree(ns);
        }
        return nullptr;
    }
    // The record enters the table only after both strings are copied, so a failure above leaves
    // nsLast and the stored records unchanged. In an empty table, nsLast goes from -1 to 0 and the
    // record gets index 1.
    doc->nsLast++;
    ns->index = doc->nsLast + 1;
    doc->namespaces[doc->nsLast] = ns;
    domNamespacePairNote(doc, ns);
    return ns;
}

void domFreeNamespaces(domDocument *doc)
{
    domNamespaceSideFree(doc);
    for (int i = 0; i <= doc->nsLast; i++) {
        domHeapFree(doc->namespaces[i]->uri);
        domHeapFree(doc->namespaces[i]->prefix);
        domHeapFree(doc->namespaces[i]);
    }
    domHeapFree(doc->namespaces);
    doc->namespaces = nullptr;
    doc->nsLast = -1;
    doc->nsCapacity = 0;
}

extern "C" domNS *domGetNamespaceByIndex(domDocument *doc, int index)
{
    if (index < 1 || index > doc->nsLast + 1) return nullptr;
    return doc->namespaces[index - 1];
}

/* The namespace record of an element or attribute, or NULL. */
static domNS *namespaceOf(domNode *node, bool forPrefix)
{
    // Index 0 means no namespace, which is why table indexes start at 1.
    if (!node || !node->namespaceIndex) return nullptr;
    domDocument *doc;
    if (node->nodeType == ELEMENT_NODE) {
        doc = node->ownerDocument;
    } else if (node->nodeType == ATTRIBUTE_NODE) {
        domAttrNode *attr = coerceToAttrNode(node);
        // A declaration's index names the binding it declares, so it serves for the prefix but not
        // as the attribute's own URI.
        if (!forPrefix && (attr->nodeFlags & ATTR_FLAG_NS_DECL)) return nullptr;
        // An attribute reaches its document through its owner element; without one there is no
        // table to look in.
        if (!attr->parentNode) return nullptr;
        doc = attr->parentNode->ownerDocument;
    } else {
        return nullptr;
    }
    return domGetNamespaceByIndex(doc, domGetNamespaceIndex(doc, node));
}

extern "C" const char *domNamespaceURI(domNode *node)
{
    domNS *ns = namespaceOf(node, false);
    return ns ? ns->uri : nullptr;
}

extern "C" const char *domNamespacePrefix(domNode *node)
{
    domNS *ns = namespaceOf(node, true);
    return ns ? ns->prefix : nullptr;
}
