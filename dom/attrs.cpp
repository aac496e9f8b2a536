/*
 * attrs.cpp --
 *
 *	Setting, finding and removing attributes with and without namespaces,
 *	and the two constructors that need the namespace scope rules: a new
 *	document with a named document element, and an element appended with
 *	its namespace declared where needed.  Elements read from the
 *	nested-list form get their attributes here too, read as a parser
 *	reads them.
 */

#include "dom/internal.h"

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

/* The whole prefix and the local part of a qualified name. */
struct QName {
    std::string prefix;
    const char *local;
    explicit QName(const char *name)
    {
        const char *colon = std::strchr(name, ':');
        if (colon) {
            prefix.assign(name, (size_t)(colon - name));
            local = colon + 1;
        } else {
            local = name;
        }
    }
};

} // namespace

domAttrNode *domNewAttribute(domNode *element, const char *name, const char *value,
                             unsigned char flags, int nsIndex)
{
    char *copy = domValueCopyString(value);
    domAttrNode *attr = nullptr;
    try {
        attr = static_cast<domAttrNode *>(domAllocRecord(sizeof(domAttrNode)));
        domStoreNamespaceIndex(element->ownerDocument, attr, nsIndex);
    } catch (...) {
        domFree(attr);
        domValueFree(copy);
        throw;
    }
    attr->nodeType = ATTRIBUTE_NODE;
    attr->nodeFlags = flags;
    attr->nodeName = domInternAttrName(element->ownerDocument, name);
    attr->nodeValue = copy;
    attr->valueLength = (int)std::strlen(copy);
    attr->parentNode = element;
    attr->nextSibling = nullptr;
    return attr;
}

/* ------------------------------------------------------------------ */
/* The attribute index of wide elements                                */
/* ------------------------------------------------------------------ */

namespace {

/* A search that passes this many attributes indexes the element. */
constexpr int kIndexAfter = 32;

/* An expanded name: the namespace URI ("" for none) and the local part
 * (the whole name without namespace), both viewing strings that live as
 * long as the document. */
struct ExpandedName {
    std::string_view uri, local;
    bool operator==(const ExpandedName &o) const { return uri == o.uri && local == o.local; }
};
struct ExpandedNameHash {
    size_t operator()(const ExpandedName &n) const
    {
        std::hash<std::string_view> h;
        return h(n.uri) * 31 + h(n.local);
    }
};

/* The expanded name of an attribute in a namespace (not a declaration). */
bool expandedNameOf(domNode *element, domAttrNode *attr, ExpandedName *name)
{
    if ((attr->nodeFlags & ATTR_FLAG_NS_DECL) || !attr->namespaceIndex) return false;
    domNS *ns = domGetNamespaceByIndex(element->ownerDocument, domGetNamespaceIndex(element->ownerDocument, attr));
    if (!ns) return false;
    *name = ExpandedName{ns->uri, domGetLocalName(attr->nodeName)};
    return true;
}

struct AttrIndex {
    std::unordered_map<std::string_view, domAttrNode *> byName; /* first of each name */
    std::unordered_map<ExpandedName, domAttrNode *, ExpandedNameHash> byExpanded;
    domAttrNode *last = nullptr;

    void add(domNode *element, domAttrNode *attr)
    {
        byName.emplace(attr->nodeName, attr);
        ExpandedName name;
        if (expandedNameOf(element, attr, &name)) byExpanded.emplace(name, attr);
    }
};

/* One table for the process (documents move between threads); only wide
 * elements have an entry.  Never destroyed: documents may be freed late
 * in the exit. */
std::mutex indexLock;
std::unordered_map<domNode *, AttrIndex> &indexTable()
{
    static auto *table = new std::unordered_map<domNode *, AttrIndex>;
    return *table;
}

/* The index of element (flagged), or NULL; indexLock held. */
AttrIndex *indexOf(domNode *element)
{
    auto it = indexTable().find(element);
    return it == indexTable().end() ? nullptr : &it->second;
}

void buildIndex(domNode *element)
{
    std::lock_guard<std::mutex> hold(indexLock);
    AttrIndex &index = indexTable()[element];
    index.byName.clear();
    index.byExpanded.clear();
    for (domAttrNode *a = element->firstAttr; a; a = a->nextSibling) {
        index.add(element, a);
        index.last = a;
    }
    element->nodeFlags |= NODE_FLAG_ATTR_INDEX;
}

/* Whether the index of element answers the search for name: *found is
 * then the first attribute of that name (or NULL). */
bool indexedFind(domNode *element, const char *name, domAttrNode **found)
{
    if (!(element->nodeFlags & NODE_FLAG_ATTR_INDEX)) return false;
    std::lock_guard<std::mutex> hold(indexLock);
    AttrIndex *index = indexOf(element);
    if (!index) return false;
    auto it = index->byName.find(name);
    *found = it == index->byName.end() ? nullptr : it->second;
    return true;
}

/* The same for an attribute in namespace uri with local name local. */
bool indexedFindNS(domNode *element, const char *uri, const char *local, domAttrNode **found)
{
    if (!(element->nodeFlags & NODE_FLAG_ATTR_INDEX)) return false;
    std::lock_guard<std::mutex> hold(indexLock);
    AttrIndex *index = indexOf(element);
    if (!index) return false;
    auto it = index->byExpanded.find(ExpandedName{uri, local});
    *found = it == index->byExpanded.end() ? nullptr : it->second;
    return true;
}

} // namespace

void domAttrIndexDrop(domNode *element)
{
    if (!(element->nodeFlags & NODE_FLAG_ATTR_INDEX)) return;
    element->nodeFlags &= (unsigned char)~NODE_FLAG_ATTR_INDEX;
    std::lock_guard<std::mutex> hold(indexLock);
    indexTable().erase(element);
}

void domAttrIndexNote(domNode *element, domAttrNode *attr)
{
    if (!(element->nodeFlags & NODE_FLAG_ATTR_INDEX)) return;
    std::lock_guard<std::mutex> hold(indexLock);
    AttrIndex *index = indexOf(element);
    if (!index) return;
    index->add(element, attr);
    if (!attr->nextSibling) index->last = attr;
}

void domAppendAttribute(domNode *element, domAttrNode *attr)
{
    if (element->nodeFlags & NODE_FLAG_ATTR_INDEX) {
        std::lock_guard<std::mutex> hold(indexLock);
        if (AttrIndex *index = indexOf(element)) {
            domAttrNode *last = index->last ? index->last : element->firstAttr;
            if (last) {
                while (last->nextSibling) last = last->nextSibling;
                last->nextSibling = attr;
            } else {
                element->firstAttr = attr;
            }
            index->last = attr;
            index->add(element, attr);
            return;
        }
    }
    domAttrNode **link = &element->firstAttr;
    while (*link) link = &(*link)->nextSibling;
    *link = attr;
}

namespace {

/* Replaces an attribute's value.  An ID attribute keeps its registration
 * only where the ids table lets it: the entry of the old value goes only
 * if it designates this element, and a new value already registered for
 * another element leaves the attribute unregistered. */
void replaceValue(domAttrNode *attr, const char *value)
{
    domNode *element = attr->parentNode;
    domDocument *doc = element->ownerDocument;
    char *copy = domValueCopyString(value);
    if (attr->nodeFlags & ATTR_FLAG_ID) {
        domIdRemoveIfOwner(doc, attr->nodeValue, element);
        attr->nodeFlags &= (unsigned char)~ATTR_FLAG_ID;
        if (!doc->ids) {
            doc->ids = static_cast<Tcl_HashTable *>(domHeapAlloc(sizeof(Tcl_HashTable)));
            Tcl_InitHashTable(doc->ids, TCL_STRING_KEYS);
        }
        int isNew;
        Tcl_HashEntry *h = Tcl_CreateHashEntry(doc->ids, copy, &isNew);
        if (isNew || Tcl_GetHashValue(h) == element) {
            Tcl_SetHashValue(h, element);
            attr->nodeFlags |= ATTR_FLAG_ID;
        }
    }
    domValueFree(attr->nodeValue);
    attr->nodeValue = copy;
    attr->valueLength = (int)std::strlen(copy);
}

/* The namespace URI an attribute's index designates ("" for none). */
const char *attrURI(domNode *element, domAttrNode *attr)
{
    if (!attr->namespaceIndex) return "";
    domNS *ns = domGetNamespaceByIndex(element->ownerDocument, domGetNamespaceIndex(element->ownerDocument, attr));
    return ns ? ns->uri : "";
}

/* Whether name is written with prefix ("" : no prefix at all). */
bool namedWithPrefix(const char *name, const char *prefix, size_t plen)
{
    if (!plen) return std::strchr(name, ':') == nullptr;
    return std::strncmp(name, prefix, plen) == 0 && name[plen] == ':';
}

/* The namespace URI an element's index designates ("" for none). */
const char *elementURI(domNode *element)
{
    domNS *ns = domGetNamespaceByIndex(element->ownerDocument, domGetNamespaceIndex(element->ownerDocument, element));
    return ns ? ns->uri : "";
}

/*
 * Whether binding prefix to uri at element (uri NULL: the binding in
 * force above element) would give a name another namespace than the one
 * it has: element's own name and attributes, and those of descendants
 * that do not declare prefix themselves.  Unprefixed elements use the
 * default namespace whether or not they have one; a prefixed name
 * without namespace was never resolved and is no user.
 */
bool bindingRenamesUsers(domNode *element, const char *prefix, const char *uri)
{
    size_t plen = std::strlen(prefix);
    const char *want = uri ? uri : "";
    domNode *root = element->ownerDocument->rootNode;
    for (domNode *n = element; n;) {
        bool descend = false;
        if (n->nodeType == ELEMENT_NODE && (n == element || !domFindDeclaration(n, prefix))) {
            descend = true;
            if (namedWithPrefix(n->nodeName, prefix, plen)) {
                const char *has = elementURI(n);
                if ((plen == 0 || has[0]) && std::strcmp(has, want) != 0) return true;
            }
            for (domAttrNode *a = n->firstAttr; plen && a; a = a->nextSibling) {
                if ((a->nodeFlags & ATTR_FLAG_NS_DECL) || !a->namespaceIndex) continue;
                if (namedWithPrefix(a->nodeName, prefix, plen)
                    && std::strcmp(attrURI(n, a), want) != 0)
                    return true;
            }
        }
        if (descend && n->firstChild) {
            n = n->firstChild;
            continue;
        }
        while (n != element && !n->nextSibling) n = n->parentNode ? n->parentNode : root;
        n = n == element ? nullptr : n->nextSibling;
    }
    return false;
}

/* The URI prefix has above element (NULL: unbound there). */
const char *outerURI(domNode *element, const char *prefix)
{
    domNode *above = element->parentNode;
    if (!above) {
        /* top-level nodes and fragments: nothing is declared above */
        return std::strcmp(prefix, "xml") == 0 ? DOM_XML_NAMESPACE : nullptr;
    }
    domNS *ns = domLookupPrefix(above, prefix);
    return ns ? ns->uri : nullptr;
}

/* Whether Namespaces in XML lets prefix be declared as uri: "xml" only as
 * the XML namespace, which no other prefix may take, "xmlns" never, and
 * a prefix (unlike the default) never as "". */
bool declarable(const char *prefix, const char *uri)
{
    bool xmlURI = std::strcmp(uri, DOM_XML_NAMESPACE) == 0;
    if (std::strcmp(prefix, "xml") == 0) return xmlURI;
    if (std::strcmp(prefix, "xmlns") == 0) return false;
    if (std::strcmp(uri, "http://www.w3.org/2000/xmlns/") == 0) return false;
    if (prefix[0] && !uri[0]) return false;
    return !xmlURI;
}

/* The prefix a declaration named name declares, or NULL when name is no
 * declaration name ("xmlns" or "xmlns:" and a prefix). */
const char *declarationPrefix(const char *name)
{
    if (std::strncmp(name, "xmlns", 5) != 0) return nullptr;
    if (name[5] == '\0') return "";
    if (name[5] == ':' && name[6]) return name + 6;
    return nullptr;
}

domAttrNode *setDeclaration(domNode *node, const char *prefix, const char *value);

domAttrNode *setNamespaced(domNode *node, const QName &q, const char *value,
                           const char *uri, int createNSIfNeeded);

/* Sets the attribute named name (only among attributes without
 * namespace and declarations when plainOnly), appending a new one.  A
 * declaration name ("xmlns", "xmlns:p") sets a declaration, as
 * setAttributeNS does; a prefixed name whose prefix is bound here names
 * an attribute in that namespace, as the parser would read it. */
domAttrNode *setByName(domNode *node, const char *name, const char *value, bool plainOnly)
{
    if (!plainOnly) {
        if (const char *prefix = declarationPrefix(name)) return setDeclaration(node, prefix, value);
    }
    auto eligible = [plainOnly](domAttrNode *a) {
        return !plainOnly || !((a->nodeFlags & ATTR_FLAG_NS_DECL) || a->namespaceIndex);
    };
    domAttrNode *found = nullptr;
    if (!indexedFind(node, name, &found) || (found && !eligible(found))) {
        found = nullptr;
        int passed = 0;
        for (domAttrNode *a = node->firstAttr; a; a = a->nextSibling, passed++) {
            if (eligible(a) && std::strcmp(a->nodeName, name) == 0) {
                found = a;
                break;
            }
        }
        if (!found && passed >= kIndexAfter && !(node->nodeFlags & NODE_FLAG_ATTR_INDEX))
            buildIndex(node);
    }
    if (found) {
        if (found->nodeFlags & ATTR_FLAG_NS_DECL)
            return setDeclaration(node, name[5] == ':' ? name + 6 : "", value);
        replaceValue(found, value);
        return found;
    }
    if (!plainOnly && std::strchr(name, ':')) {
        QName q(name);
        domNS *bound = domLookupPrefix(node, q.prefix.c_str());
        if (bound && bound->uri[0] && !q.prefix.empty())
            return setNamespaced(node, q, value, bound->uri, 0);
    }
    domAttrNode *attr = domNewAttribute(node, name, value, 0, 0);
    domAppendAttribute(node, attr);
    return attr;
}

bool isRootXMLDeclaration(domNode *element, domAttrNode *attr)
{
    return element == element->ownerDocument->rootNode
           && (attr->nodeFlags & ATTR_FLAG_NS_DECL)
           && std::strcmp(attr->nodeName, "xmlns:xml") == 0;
}

/* Unlinks and frees attr (found in element's list). */
void removeAttribute(domNode *element, domAttrNode *attr)
{
    domAttrNode **link = &element->firstAttr;
    while (*link != attr) link = &(*link)->nextSibling;
    *link = attr->nextSibling;
    domFreeAttribute(element->ownerDocument, attr);
}

/* -1: no such attribute, -2: one that may not go (the root's "xml"
 * binding, or a declaration whose removal would give names in its scope
 * another namespace); otherwise attr is removed and 0 returned. */
int removeChecked(domNode *element, domAttrNode *attr)
{
    if (!attr) return -1;
    if (isRootXMLDeclaration(element, attr)) return -2;
    if (attr->nodeFlags & ATTR_FLAG_NS_DECL) {
        const char *prefix = attr->nodeName[5] == ':' ? attr->nodeName + 6 : "";
        if (bindingRenamesUsers(element, prefix, outerURI(element, prefix))) return -2;
    }
    removeAttribute(element, attr);
    return 0;
}

/* Declares prefix as value at node, or changes node's own declaration of
 * it.  Refused (NULL): a binding Namespaces in XML forbids, or one that
 * would give a name in its scope (node's own name and attributes
 * included) another namespace. */
domAttrNode *setDeclaration(domNode *node, const char *prefix, const char *value)
{
    domDocument *doc = node->ownerDocument;
    domAttrNode *decl = domFindDeclaration(node, prefix);
    if (decl && std::strcmp(decl->nodeValue, value) == 0) return decl;
    /* The root node's binding of "xml" answers every lookup of it. */
    if (decl && isRootXMLDeclaration(node, decl)) return nullptr;
    if (!declarable(prefix, value)) return nullptr;
    if (bindingRenamesUsers(node, prefix, value)) return nullptr;
    domNS *rec = domNewNamespace(doc, prefix, value);
    if (!rec) return nullptr;
    if (!decl) return domAddDeclaration(node, rec);
    domStoreNamespaceIndex(doc, decl, rec->index);
    replaceValue(decl, value);
    return decl;
}

domAttrNode *setNamespaced(domNode *node, const QName &q, const char *value,
                           const char *uri, int createNSIfNeeded)
{
    domDocument *doc = node->ownerDocument;
    domAttrNode *found = nullptr;
    if (!indexedFindNS(node, uri, q.local, &found)) {
        int passed = 0;
        for (domAttrNode *a = node->firstAttr; a; a = a->nextSibling, passed++) {
            if ((a->nodeFlags & ATTR_FLAG_NS_DECL) || !a->namespaceIndex) continue;
            if (std::strcmp(domGetLocalName(a->nodeName), q.local) == 0
                && std::strcmp(attrURI(node, a), uri) == 0) {
                found = a;
                break;
            }
        }
        if (!found && passed >= kIndexAfter) buildIndex(node);
    }
    if (found) {
        replaceValue(found, value);
        return found;
    }
    /* The XML namespace has one prefix, never declared. */
    if (std::strcmp(uri, DOM_XML_NAMESPACE) == 0) {
        domNS *xml = domLookupPrefix(node, "xml");
        if (!xml) return nullptr;
        std::string xname = std::string("xml:") + q.local;
        domAttrNode *attr = domNewAttribute(node, xname.c_str(), value, 0,
                                            xml->index);
        domAppendAttribute(node, attr);
        return attr;
    }
    std::string name = q.prefix + ":" + q.local;
    /* An attribute in the element's own namespace under the element's own
     * prefix needs no climb below the top (a new element's own namespace
     * may not be declared yet; it is looked up exactly). */
    domNS *own = domGetNamespaceByIndex(doc, domGetNamespaceIndex(doc, node));
    bool likeElement = node->parentNode && own && std::strcmp(own->uri, uri) == 0
                       && QName(node->nodeName).prefix == q.prefix;
    domNS *bound = likeElement ? own : domLookupPrefix(node, q.prefix.c_str());
    domNS *rec;
    if (bound && std::strcmp(bound->uri, uri) == 0) {
        rec = bound;
    } else if (bound) {
        /* The prefix already means another namespace here. */
        std::string fresh = domFreshPrefix(node, nullptr);
        rec = domNewNamespace(doc, fresh.c_str(), uri);
        if (!rec) return nullptr;
        domAddDeclaration(node, rec);
        name = fresh + ":" + q.local;
    } else {
        rec = domNewNamespace(doc, q.prefix.c_str(), uri);
        if (!rec) return nullptr;
        if (createNSIfNeeded) domAddDeclaration(node, rec);
    }
    domAttrNode *attr = domNewAttribute(node, name.c_str(), value, 0, rec->index);
    domAppendAttribute(node, attr);
    return attr;
}

} // namespace

extern "C" domAttrNode *domSetAttribute(domNode *node, const char *attributeName,
                                        const char *attributeValue)
{
    if (!node || node->nodeType != ELEMENT_NODE || !attributeName) return nullptr;
    try {
        return setByName(node, attributeName, attributeValue, false);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

/*
 * Sets an attribute by qualified name and namespace URI.  A declaration
 * ("xmlns", "xmlns:p" with an empty uri) that is already in force with the
 * same URI is a successful no-op: the declaration in force is returned.
 * A namespaced attribute whose prefix is bound to another URI here gets a
 * fresh prefix (with its declaration) rather than rebinding the prefix.
 */
extern "C" domAttrNode *domSetAttributeNS(domNode *node, const char *attributeName,
                                          const char *attributeValue, const char *uri,
                                          int createNSIfNeeded)
{
    if (!node || node->nodeType != ELEMENT_NODE || !attributeName) return nullptr;
    if (!attributeValue) attributeValue = "";
    try {
        QName q(attributeName);
        bool hasURI = uri && uri[0];
        if (hasURI) {
            if (q.prefix.empty() || q.prefix == "xmlns") return nullptr;
            return setNamespaced(node, q, attributeValue, uri, createNSIfNeeded);
        }
        if (std::strcmp(attributeName, "xmlns") == 0) {
            domNS *in = domLookupPrefix(node, "");
            if (in && std::strcmp(in->uri, attributeValue) == 0)
                return domInScopeDeclaration(node, "");
            return setDeclaration(node, "", attributeValue);
        }
        if (q.prefix == "xmlns")
            return setDeclaration(node, q.local, attributeValue);
        if (q.prefix == "xml")
            return setNamespaced(node, q, attributeValue, DOM_XML_NAMESPACE, createNSIfNeeded);
        if (!q.prefix.empty()) return nullptr;
        return setByName(node, attributeName, attributeValue, true);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

extern "C" domAttrNode *domGetAttributeNodeNS(domNode *node, const char *uri,
                                              const char *localName)
{
    if (!node || node->nodeType != ELEMENT_NODE || !localName) return nullptr;
    bool hasURI = uri && uri[0];
    /* A declaration carries the index of the namespace it declares, so
     * "xmlns:a" looks like local name "a" in that namespace.  An ordinary
     * attribute of that name comes first: <e xmlns:a="u" a:a="1"/> answers
     * with a:a, and removing it leaves the declaration its name needs. */
    domAttrNode *declaration = nullptr;
    for (domAttrNode *a = node->firstAttr; a; a = a->nextSibling) {
        if (hasURI) {
            if (a->namespaceIndex && std::strcmp(domGetLocalName(a->nodeName), localName) == 0
                && std::strcmp(attrURI(node, a), uri) == 0) {
                if (!(a->nodeFlags & ATTR_FLAG_NS_DECL)) return a;
                if (!declaration) declaration = a;
            }
        } else if (!a->namespaceIndex && std::strcmp(a->nodeName, localName) == 0) {
            return a;
        }
    }
    return declaration;
}

/*
 * Removes an attribute by name.  0 on success, -1 when there is none
 * (or node is no element), -2 for the root node's "xmlns:xml", which is
 * never removed, and for a declaration that names in its scope still
 * use (they would fall into another namespace).
 */
extern "C" int domRemoveAttribute(domNode *node, const char *attributeName)
{
    if (!node || node->nodeType != ELEMENT_NODE || !attributeName) return -1;
    domAttrNode *a = node->firstAttr;
    while (a && std::strcmp(a->nodeName, attributeName) != 0) a = a->nextSibling;
    return removeChecked(node, a);
}

/* Removes by URI and local name; an empty uri matches attributes without
 * namespace by whole name.  Results as for domRemoveAttribute. */
extern "C" int domRemoveAttributeNS(domNode *node, const char *uri, const char *localName)
{
    return removeChecked(node, domGetAttributeNodeNS(node, uri, localName));
}

/*
 * A new document whose document element is named documentElementTagName,
 * in namespace uri when one is given.  NULL with a message in interp (when
 * given) for a bad name.
 */
extern "C" domDocument *domCreateDocument(Tcl_Interp *interp, const char *uri,
                                          const char *documentElementTagName)
{
    const char *name = documentElementTagName ? documentElementTagName : "";
    bool hasURI = uri && uri[0];
    const char *msg = nullptr;
    domDocument *doc = nullptr;
    try {
        QName q(name);
        if (hasURI) {
            if (!q.prefix.empty() && !domIsNCNAME(q.prefix.c_str())) msg = "invalid prefix name";
            else if (!domIsNCNAME(q.local)) msg = "invalid local name";
        } else if (!domIsNAME(name)) {
            msg = "invalid root element name";
        }
        if (!msg) {
            doc = domCreateDoc(nullptr, 0);
            if (!doc) throw std::bad_alloc();
            domNode *element = static_cast<domNode *>(domAllocRecord(sizeof(domNode)));
            element->nodeType = ELEMENT_NODE;
            element->nodeName = domInternTagName(doc, name);
            element->nodeNumber = domNextNodeNumber(doc);
            element->ownerDocument = doc;
            doc->rootNode->firstChild = doc->rootNode->lastChild = element;
            doc->documentElement = element;
            if (hasURI) {
                domNS *rec = domNewNamespace(doc, q.prefix.c_str(), uri);
                if (!rec) {
                    msg = DOM_NS_TABLE_FULL_MSG;
                } else {
                    domStoreNamespaceIndex(doc, element, rec->index);
                    domAddDeclaration(element, rec);
                }
            }
        }
    } catch (const std::bad_alloc &) {
        msg = "out of memory";
    }
    if (msg) {
        if (doc) domFreeDocument(doc, nullptr, nullptr);
        if (interp) Tcl_SetObjResult(interp, Tcl_NewStringObj(msg, -1));
        return nullptr;
    }
    return doc;
}

namespace {

/* name's prefix is prefix ("" for a name without one). */
bool namePrefixIs(const char *name, const char *prefix)
{
    size_t n = std::strlen(prefix);
    if (n == 0) return std::strchr(name, ':') == nullptr;
    return std::strncmp(name, prefix, n) == 0 && name[n] == ':';
}

/*
 * The namespace record prefix is bound to at parent, for a child about to
 * be made there.  The climb stops at the first element that declares the
 * prefix, as the exact lookup does, or at the first element named with
 * the prefix: that element was made in the binding of its prefix, so its
 * own namespace is the binding (a child named like its parent finds it at
 * once, and so do trees whose levels alternate between prefixes, which
 * would otherwise climb to the top for every new element).  An element
 * without a parent is not taken as proof, since a created element need
 * not be declared where it is; nor is "xml", which is never declared.
 */
domNS *bindingForNewChild(domNode *parent, const char *prefix)
{
    domDocument *doc = parent->ownerDocument;
    if (doc->nsLast == 0 || std::strcmp(prefix, "xml") == 0) return domLookupPrefix(parent, prefix);
    for (domNode *e = parent; e; e = e->parentNode) {
        if (e->nodeType != ELEMENT_NODE) continue;
        if (domAttrNode *decl = domFindDeclaration(e, prefix)) {
            return domGetNamespaceByIndex(doc, domGetNamespaceIndex(doc, decl));
        }
        if (e->parentNode && namePrefixIs(e->nodeName, prefix)) {
            return domGetNamespaceByIndex(doc, domGetNamespaceIndex(doc, e));
        }
    }
    return nullptr;
}

} // namespace

/*
 * Appends a new element named tagName as last child of parent and makes
 * its namespace (uri, or none) hold there, declaring it on the element
 * when the scope says otherwise.  NULL (nothing changed) when the
 * namespace table is full or memory runs out.
 */
extern "C" domNode *domAppendNewElementNode(domNode *parent, const char *tagName,
                                            const char *uri)
{
    if (!parent || parent->nodeType != ELEMENT_NODE || !tagName) return nullptr;
    domDocument *doc = parent->ownerDocument;
    try {
        QName q(tagName);
        bool hasURI = uri && uri[0];
        domNS *inScope = bindingForNewChild(parent, hasURI ? q.prefix.c_str() : "");
        domNS *rec = inScope;
        bool declare = false;
        if (hasURI) {
            if (!inScope || std::strcmp(inScope->uri, uri) != 0) {
                rec = domNewNamespace(doc, q.prefix.c_str(), uri);
                if (!rec) return nullptr;
                declare = true;
            }
        } else if (inScope && inScope->uri[0]) {
            rec = domNewNamespace(doc, "", "");
            if (!rec) return nullptr;
            declare = true;
        }
        domNode *element = static_cast<domNode *>(domAllocRecord(sizeof(domNode)));
        element->nodeType = ELEMENT_NODE;
        element->nodeName = domInternTagName(doc, tagName);
        element->nodeNumber = domNextNodeNumber(doc);
        element->ownerDocument = doc;
        if (rec && domSetNamespaceIndex(doc, element, rec->index) != 0) {
            domFree(element);
            throw std::bad_alloc();
        }
        domNoteFreshAppend(parent);
        domLinkLastChild(parent, element);
        if (parent == doc->rootNode) domSetDocumentElement(doc);
        if (declare) domAddDeclaration(element, rec);
        return element;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

/* ------------------------------------------------------------------ */
/* Elements read from a tree form                                      */
/* ------------------------------------------------------------------ */

struct domReadScope {
    domScope scope;
};

extern "C" domReadScope *domReadScopeNew(domNode *parent)
{
    try {
        domReadScope *s = new domReadScope;
        s->scope.start(parent);
        return s;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

extern "C" void domReadScopeFree(domReadScope *scope)
{
    delete scope;
}

extern "C" void domReadScopeLeave(domReadScope *scope)
{
    if (scope) scope->scope.leave();
}

extern "C" domException domReadAppend(domNode *parent, domNode *child)
{
    if (!parent || !child || parent->nodeType != ELEMENT_NODE || child == parent
        || child->ownerDocument != parent->ownerDocument || !domIsFragmentHead(child))
        return HIERARCHY_REQUEST_ERR;
    if (parent->nodeFlags & NODE_FLAG_DELETED) return NOT_SUPPORTED_ERR;
    domDocument *doc = parent->ownerDocument;
    domFragmentUnlink(doc, child);
    domLinkLastChild(parent, child);
    doc->nodeFlags |= DOC_FLAG_RENUMBER;
    if (parent == doc->rootNode) domSetDocumentElement(doc);
    return OK;
}

namespace {

/* The attributes of one element being read, found again by expanded
 * name: by a scan while they are few, through a table once they are
 * many, so that wide elements cost linear time. */
struct ReadAttributes {
    domNode *element = nullptr;
    size_t expected = 0;  /* attributes to come, at most */
    domAttrNode *tail = nullptr;
    std::vector<std::pair<ExpandedName, domAttrNode *>> few;
    std::unordered_map<ExpandedName, domAttrNode *, ExpandedNameHash> many;

    domAttrNode *find(const ExpandedName &key)
    {
        if (!many.empty()) {
            auto it = many.find(key);
            return it == many.end() ? nullptr : it->second;
        }
        for (auto &p : few) {
            if (p.first == key) return p.second;
        }
        return nullptr;
    }

    void add(const ExpandedName &key, domAttrNode *attr)
    {
        if (tail) tail->nextSibling = attr;
        else element->firstAttr = attr;
        tail = attr;
        if (!many.empty()) {
            many.emplace(key, attr);
            return;
        }
        few.emplace_back(key, attr);
        if (few.size() > 16) {
            many.reserve(expected);
            for (auto &p : few) many.emplace(p.first, p.second);
            few.clear();
        }
    }
};

} // namespace

extern "C" int domReadElement(domReadScope *s, domNode *element, int n,
                              const char *const *names, const char *const *values,
                              int *failed)
{
    *failed = -1;
    if (!s || !element || element->nodeType != ELEMENT_NODE || element->firstAttr) return -1;
    domDocument *doc = element->ownerDocument;
    bool entered = false;
    try {
        int good = n;
        for (int i = 0; i < n; i++) {
            const char *prefix = declarationPrefix(names[i]);
            if (prefix && !declarable(prefix, values[i])) {
                good = i;
                break;
            }
        }
        /* Declarations first: they lead the list and decide every name. */
        for (int i = 0; i < good; i++) {
            const char *prefix = declarationPrefix(names[i]);
            if (!prefix) continue;
            domNS *rec = domNewNamespace(doc, prefix, values[i]);
            if (!rec) return -1;
            domAttrNode *decl = domFindDeclaration(element, prefix);
            if (!decl) {
                domAddDeclaration(element, rec);
                continue;
            }
            domStoreNamespaceIndex(doc, decl, rec->index);
            replaceValue(decl, values[i]);
        }
        s->scope.enter(element);
        entered = true;
        QName q(element->nodeName);
        domNS *own = s->scope.lookup(q.prefix.c_str());
        if (own && (own->uri[0] || q.prefix.empty())) domStoreNamespaceIndex(doc, element, own->index);

        ReadAttributes attrs;
        attrs.element = element;
        attrs.expected = (size_t)good;
        for (domAttrNode *a = element->firstAttr; a; a = a->nextSibling) attrs.tail = a;
        for (int i = 0; i < good; i++) {
            if (declarationPrefix(names[i])) continue;
            const char *colon = std::strchr(names[i], ':');
            domNS *ns = nullptr;
            if (colon) {
                ns = s->scope.lookup(std::string(names[i], (size_t)(colon - names[i])).c_str());
                if (ns && !ns->uri[0]) ns = nullptr;
            }
            ExpandedName key{ns ? std::string_view(ns->uri) : std::string_view(),
                             ns ? std::string_view(colon + 1) : std::string_view(names[i])};
            if (domAttrNode *same = attrs.find(key)) {
                replaceValue(same, values[i]);
                continue;
            }
            domAttrNode *attr = domNewAttribute(element, names[i], values[i], 0,
                                                ns ? ns->index : 0);
            /* the key views the interned name from now on */
            const char *name = attr->nodeName;
            key.local = ns ? std::string_view(name + (colon - names[i]) + 1) : std::string_view(name);
            attrs.add(key, attr);
        }
        if (good < n) {
            s->scope.leave();
            *failed = good;
            return -1;
        }
        return 0;
    } catch (const std::bad_alloc &) {
        if (entered) s->scope.leave();
        return -1;
    }
}
