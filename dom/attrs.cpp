/*
 * attrs.cpp --
 *
 *	Setting, finding and removing attributes with and without namespaces,
 *	and the two constructors that need the namespace scope rules: a new
 *	document with a named document element, and an element appended with
 *	its namespace declared where needed.
 */

#include "dom/internal.h"

#include <string>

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
                             unsigned char flags, unsigned char nsIndex)
{
    char *copy = domValueCopyString(value);
    domAttrNode *attr;
    try {
        attr = static_cast<domAttrNode *>(domAllocRecord(sizeof(domAttrNode)));
    } catch (...) {
        domValueFree(copy);
        throw;
    }
    attr->nodeType = ATTRIBUTE_NODE;
    attr->nodeFlags = flags;
    attr->namespaceIndex = nsIndex;
    attr->nodeName = domInternAttrName(element->ownerDocument, name);
    attr->nodeValue = copy;
    attr->valueLength = (int)std::strlen(copy);
    attr->parentNode = element;
    attr->nextSibling = nullptr;
    return attr;
}

void domAppendAttribute(domNode *element, domAttrNode *attr)
{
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
    domNS *ns = domGetNamespaceByIndex(element->ownerDocument, attr->namespaceIndex);
    return ns ? ns->uri : "";
}

/* True when element, one of its attributes or a descendant is named with
 * prefix and carries namespace index nsIndex: the declaration of that
 * prefix is in use then. */
bool declarationInUse(domNode *element, const char *prefix, unsigned char nsIndex)
{
    size_t plen = std::strlen(prefix);
    auto named = [&](const char *name) {
        if (!plen) return std::strchr(name, ':') == nullptr;
        return std::strncmp(name, prefix, plen) == 0 && name[plen] == ':';
    };
    int left;
    for (domNode *n = element; n; n = domPreorderStep(n, element, &left)) {
        if (n->nodeType != ELEMENT_NODE) continue;
        if (n->namespaceIndex == nsIndex && named(n->nodeName)) return true;
        for (domAttrNode *a = n->firstAttr; a; a = a->nextSibling) {
            if (!(a->nodeFlags & ATTR_FLAG_NS_DECL) && a->namespaceIndex == nsIndex && plen
                && named(a->nodeName))
                return true;
        }
    }
    return false;
}

domAttrNode *setDeclaration(domNode *node, const char *prefix, const char *value);

/* Sets the attribute named name (only among attributes without
 * namespace and declarations when plainOnly), appending a new one.  A
 * namespace declaration found by name changes as setAttributeNS changes
 * it: never while names use it. */
domAttrNode *setByName(domNode *node, const char *name, const char *value, bool plainOnly)
{
    for (domAttrNode *a = node->firstAttr; a; a = a->nextSibling) {
        if (plainOnly && ((a->nodeFlags & ATTR_FLAG_NS_DECL) || a->namespaceIndex)) continue;
        if (std::strcmp(a->nodeName, name) == 0) {
            if (a->nodeFlags & ATTR_FLAG_NS_DECL)
                return setDeclaration(node, name[5] == ':' ? name + 6 : "", value);
            replaceValue(a, value);
            return a;
        }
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

domAttrNode *setDeclaration(domNode *node, const char *prefix, const char *value)
{
    domDocument *doc = node->ownerDocument;
    domAttrNode *decl = domFindDeclaration(node, prefix);
    if (decl) {
        if (std::strcmp(decl->nodeValue, value) == 0) return decl;
        /* The root node's binding of "xml" answers every lookup of it. */
        if (isRootXMLDeclaration(node, decl)) return nullptr;
        /* Never change what a prefix means to names that use it. */
        if (declarationInUse(node, prefix, decl->namespaceIndex)) return nullptr;
        domNS *rec = domNewNamespace(doc, prefix, value);
        if (!rec) return nullptr;
        replaceValue(decl, value);
        decl->namespaceIndex = (unsigned char)rec->index;
        return decl;
    }
    domNS *rec = domNewNamespace(doc, prefix, value);
    if (!rec) return nullptr;
    return domAddDeclaration(node, rec);
}

domAttrNode *setNamespaced(domNode *node, const QName &q, const char *value,
                           const char *uri, int createNSIfNeeded)
{
    domDocument *doc = node->ownerDocument;
    for (domAttrNode *a = node->firstAttr; a; a = a->nextSibling) {
        if ((a->nodeFlags & ATTR_FLAG_NS_DECL) || !a->namespaceIndex) continue;
        if (std::strcmp(domGetLocalName(a->nodeName), q.local) == 0
            && std::strcmp(attrURI(node, a), uri) == 0) {
            replaceValue(a, value);
            return a;
        }
    }
    std::string name = q.prefix + ":" + q.local;
    /* An attribute in the element's own namespace under the element's own
     * prefix needs no climb below the top (a new element's own namespace
     * may not be declared yet; it is looked up exactly). */
    domNS *own = domGetNamespaceByIndex(doc, node->namespaceIndex);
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
    domAttrNode *attr = domNewAttribute(node, name.c_str(), value, 0, (unsigned char)rec->index);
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
 * never removed.
 */
extern "C" int domRemoveAttribute(domNode *node, const char *attributeName)
{
    if (!node || node->nodeType != ELEMENT_NODE || !attributeName) return -1;
    for (domAttrNode *a = node->firstAttr; a; a = a->nextSibling) {
        if (std::strcmp(a->nodeName, attributeName) == 0) {
            if (isRootXMLDeclaration(node, a)) return -2;
            removeAttribute(node, a);
            return 0;
        }
    }
    return -1;
}

/* Removes by URI and local name; an empty uri matches attributes without
 * namespace by whole name.  Results as for domRemoveAttribute. */
extern "C" int domRemoveAttributeNS(domNode *node, const char *uri, const char *localName)
{
    domAttrNode *a = domGetAttributeNodeNS(node, uri, localName);
    if (!a) return -1;
    if (isRootXMLDeclaration(node, a)) return -2;
    removeAttribute(node, a);
    return 0;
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
                    element->namespaceIndex = (unsigned char)rec->index;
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
        /* Before the element exists, its scope is the parent's.  A child
         * named with its parent's prefix in its parent's namespace (or, both
         * unprefixed, without namespace) finds the binding the parent was
         * made with, so deep trees are built without climbing.  (At the
         * top, where a new element's namespace may be undeclared, the
         * exact lookup costs nothing.) */
        domNS *parentNs = domGetNamespaceByIndex(doc, parent->namespaceIndex);
        QName pq(parent->nodeName);
        bool sameAsParent = parent->parentNode && pq.prefix == q.prefix
                            && (hasURI ? parentNs && std::strcmp(parentNs->uri, uri) == 0
                                       : !parentNs || !parentNs->uri[0]);
        domNS *inScope = sameAsParent ? parentNs
                                      : domLookupPrefix(parent, hasURI ? q.prefix.c_str() : "");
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
        if (rec) element->namespaceIndex = (unsigned char)rec->index;
        domNoteFreshAppend(parent);
        domLinkLastChild(parent, element);
        if (parent == doc->rootNode) domSetDocumentElement(doc);
        if (declare) domAddDeclaration(element, rec);
        return element;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}
