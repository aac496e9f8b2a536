/*
 * nsscope.cpp --
 *
 *	Namespace scope at an element: prefix and URI lookups over the
 *	declaration attributes of the element and its ancestors, declaring a
 *	namespace where it is missing, and copying the declarations in scope.
 *	Scope lives only in the declaration attributes, which lead every
 *	attribute list.
 */

#include "dom/internal.h"

#include <string>

namespace {

/* The prefix a declaration attribute declares: "" for "xmlns", the text
 * after "xmlns:" otherwise. */
const char *declaredPrefix(const domAttrNode *attr)
{
    const char *name = attr->nodeName;
    return name[5] == ':' ? name + 6 : "";
}

/* The declaration of prefix among element's own declarations, or NULL. */
domAttrNode *ownDeclaration(domNode *element, const char *prefix)
{
    for (domAttrNode *a = element->firstAttr; a && (a->nodeFlags & ATTR_FLAG_NS_DECL);
         a = a->nextSibling) {
        if (std::strcmp(declaredPrefix(a), prefix) == 0) return a;
    }
    return nullptr;
}

/* Scope questions about an attribute are questions about its element. */
domNode *scopeElement(domNode *node)
{
    return node->nodeType == ATTRIBUTE_NODE ? coerceToAttrNode(node)->parentNode : node;
}

bool sameString(const char *a, const char *b)
{
    return std::strcmp(a ? a : "", b ? b : "") == 0;
}

} // namespace

domAttrNode *domFindDeclaration(domNode *element, const char *prefix)
{
    return ownDeclaration(element, prefix ? prefix : "");
}

domAttrNode *domInScopeDeclaration(domNode *node, const char *prefix)
{
    if (!prefix) prefix = "";
    for (domNode *e = scopeElement(node); e; e = e->parentNode) {
        if (e->nodeType != ELEMENT_NODE) continue;
        domAttrNode *a = ownDeclaration(e, prefix);
        if (a) return a;
    }
    return nullptr;
}

extern "C" domNS *domLookupPrefix(domNode *node, const char *prefix)
{
    if (!node) return nullptr;
    node = scopeElement(node);
    if (!prefix) prefix = "";
    /* Every declaration but the XML one adds a namespace record, so a
     * document with only the XML namespace declares nothing else. */
    bool xml = std::strcmp(prefix, "xml") == 0;
    if (node->ownerDocument->nsLast == 0 && !xml) return nullptr;
    /* "xml" is bound to the XML namespace by definition and may not be
     * declared otherwise, so no climb is needed for it. */
    domAttrNode *decl = xml ? nullptr : domInScopeDeclaration(node, prefix);
    if (decl) return domGetNamespaceByIndex(node->ownerDocument, domGetNamespaceIndex(node->ownerDocument, decl));
    if (xml) {
        domNode *root = node->ownerDocument->rootNode;
        for (domAttrNode *a = root->firstAttr; a; a = a->nextSibling) {
            if ((a->nodeFlags & ATTR_FLAG_NS_DECL) && std::strcmp(a->nodeName, "xmlns:xml") == 0)
                return domGetNamespaceByIndex(node->ownerDocument, domGetNamespaceIndex(node->ownerDocument, a));
        }
    }
    return nullptr;
}

extern "C" const char *domLookupPrefixWithMappings(domNode *node, const char *prefix,
                                                   char **mappings)
{
    if (!prefix) prefix = "";
    if (mappings) {
        for (int i = 0; mappings[i] && mappings[i + 1]; i += 2) {
            if (std::strcmp(mappings[i], prefix) == 0) return mappings[i + 1];
        }
    }
    domNS *ns = domLookupPrefix(node, prefix);
    return ns ? ns->uri : nullptr;
}

extern "C" domNS *domLookupURI(domNode *node, const char *uri)
{
    if (!node || !uri) return nullptr;
    node = scopeElement(node);
    bool defaultSeen = false;
    for (domNode *e = scopeElement(node); e; e = e->parentNode) {
        if (e->nodeType != ELEMENT_NODE) continue;
        for (domAttrNode *a = e->firstAttr; a && (a->nodeFlags & ATTR_FLAG_NS_DECL);
             a = a->nextSibling) {
            bool isDefault = a->nodeName[5] == '\0';
            if (isDefault) {
                if (defaultSeen) continue; /* shadowed by a nearer default */
                defaultSeen = true;
            }
            if (std::strcmp(a->nodeValue, uri) == 0)
                return domGetNamespaceByIndex(node->ownerDocument, domGetNamespaceIndex(node->ownerDocument, a));
        }
    }
    return nullptr;
}

domAttrNode *domAddDeclaration(domNode *element, domNS *rec)
{
    std::string name = "xmlns";
    if (rec->prefix[0]) {
        name += ':';
        name += rec->prefix;
    }
    domAttrNode *attr = domNewAttribute(element, name.c_str(), rec->uri, ATTR_FLAG_NS_DECL,
                                        rec->index);
    /* Directly after the last leading declaration. */
    domAttrNode *last = nullptr;
    for (domAttrNode *a = element->firstAttr; a && (a->nodeFlags & ATTR_FLAG_NS_DECL);
         a = a->nextSibling)
        last = a;
    if (last) {
        attr->nextSibling = last->nextSibling;
        last->nextSibling = attr;
    } else {
        attr->nextSibling = element->firstAttr;
        element->firstAttr = attr;
    }
    domAttrIndexNote(element, attr);
    return attr;
}

/* ------------------------------------------------------------------ */
/* Scope kept along a pre-order walk                                   */
/* ------------------------------------------------------------------ */

void domScope::start(domNode *walkParent)
{
    parent = walkParent && walkParent->nodeType == ELEMENT_NODE ? walkParent : nullptr;
    doc = walkParent ? walkParent->ownerDocument : nullptr;
    outer.clear();
    bindings.clear();
    outerIds.clear();
    bindingIds.clear();
    log.clear();
    frames.clear();
}

void domScope::enter(domNode *node)
{
    frames.push_back(log.size());
    if (node->nodeType != ELEMENT_NODE) return;
    for (domAttrNode *a = node->firstAttr; a && (a->nodeFlags & ATTR_FLAG_NS_DECL);
         a = a->nextSibling)
        bind(declaredPrefix(a), domGetNamespaceByIndex(doc, domGetNamespaceIndex(doc, a)));
}

namespace {

/* Lists of bindings longer than this get a position index by prefix. */
constexpr size_t SCOPE_SCAN_MAX = 16;

/* The position of prefix in list (list.size() when absent). */
unsigned bindingId(const std::vector<domScope::Binding> &list,
                   const std::unordered_map<std::string, unsigned> &ids, const char *prefix)
{
    if (!ids.empty()) {
        auto it = ids.find(prefix);
        return it == ids.end() ? (unsigned)list.size() : it->second;
    }
    unsigned id = 0;
    while (id < list.size() && list[id].prefix != prefix) id++;
    return id;
}

/* Appends a binding of prefix to list, keeping the index. */
void addBinding(std::vector<domScope::Binding> &list,
                std::unordered_map<std::string, unsigned> &ids, const char *prefix,
                std::vector<domNS *> stack)
{
    list.push_back(domScope::Binding{prefix, std::move(stack)});
    if (list.size() <= SCOPE_SCAN_MAX) return;
    if (ids.empty()) {
        for (unsigned i = 0; i < list.size(); i++) ids.emplace(list[i].prefix, i);
    } else {
        ids.emplace(prefix, (unsigned)list.size() - 1);
    }
}

} // namespace

void domScope::bind(const char *prefix, domNS *rec)
{
    if (frames.empty()) frames.push_back(0);
    unsigned id = bindingId(bindings, bindingIds, prefix);
    if (id == bindings.size()) addBinding(bindings, bindingIds, prefix, {});
    bindings[id].stack.push_back(rec);
    log.push_back(id);
}

void domScope::leave()
{
    if (frames.empty()) return;
    size_t mark = frames.back();
    frames.pop_back();
    while (log.size() > mark) {
        bindings[log.back()].stack.pop_back();
        log.pop_back();
    }
}

domNS *domScope::lookup(const char *prefix)
{
    unsigned id = bindingId(bindings, bindingIds, prefix);
    if (id < bindings.size() && !bindings[id].stack.empty()) return bindings[id].stack.back();
    id = bindingId(outer, outerIds, prefix);
    if (id < outer.size()) return outer[id].stack.back();
    domNS *found = nullptr;
    if (parent) {
        domAttrNode *decl = ownDeclaration(parent, prefix);
        domNS *own = domGetNamespaceByIndex(doc, domGetNamespaceIndex(doc, parent));
        const char *colon = std::strchr(parent->nodeName, ':');
        size_t plen = colon ? (size_t)(colon - parent->nodeName) : 0;
        bool parentsPrefix = parent->parentNode && std::strlen(prefix) == plen
                             && std::strncmp(parent->nodeName, prefix, plen) == 0;
        if (decl) found = domGetNamespaceByIndex(doc, domGetNamespaceIndex(doc, decl));
        else if (parentsPrefix && (!own || std::strcmp(own->prefix, prefix) == 0)) found = own;
        else found = domLookupPrefix(parent, prefix);
    } else if (doc) {
        found = domLookupPrefix(doc->rootNode, prefix);
    }
    addBinding(outer, outerIds, prefix, {found});
    return found;
}

std::string domFreshPrefix(domNode *element, domScope *scope)
{
    for (unsigned k = 0;; k++) {
        std::string p = "ns" + std::to_string(k);
        bool taken = scope ? scope->lookup(p.c_str()) != nullptr
                           : domInScopeDeclaration(element, p.c_str()) != nullptr;
        if (!taken && !ownDeclaration(element, p.c_str())) return p;
    }
}

domNS *domBindNamespace(domNode *element, const char *prefix, const char *uri,
                        bool forAttribute, std::string *freshPrefix, domScope *scope)
{
    domDocument *doc = element->ownerDocument;
    if (!prefix) prefix = "";
    if (!uri) uri = "";
    freshPrefix->clear();
    domNS *found = scope ? scope->lookup(prefix) : domLookupPrefix(element, prefix);
    if (found && std::strcmp(found->uri, uri) == 0) return found;
    if (!found && !prefix[0] && !uri[0]) return nullptr;
    /* The prefix means something else here.  An attribute never takes over
     * a binding (the element or its siblings may use it), and no element
     * declares one prefix twice: use a fresh prefix instead. */
    bool clash = (!prefix[0] && uri[0] && forAttribute)
                 || (found && forAttribute)
                 || ownDeclaration(element, prefix);
    if (clash) {
        if (!uri[0]) return nullptr; /* no-namespace names take no prefix */
        *freshPrefix = domFreshPrefix(element, scope);
        prefix = freshPrefix->c_str();
    }
    domNS *rec = domNewNamespace(doc, prefix, uri);
    if (!rec) {
        freshPrefix->clear();
        return nullptr;
    }
    domAddDeclaration(element, rec);
    if (scope) scope->bind(prefix, rec);
    return rec;
}

extern "C" domNS *domAddNSToNode(domNode *node, domNS *nsToAdd)
{
    if (!node || node->nodeType != ELEMENT_NODE) return nullptr;
    const char *prefix = nsToAdd ? nsToAdd->prefix : "";
    const char *uri = nsToAdd ? nsToAdd->uri : "";
    try {
        domNS *found = domLookupPrefix(node, prefix);
        if (found && sameString(found->uri, uri)) return found;
        if (!found && !prefix[0] && !uri[0]) return nullptr;
        /* A second declaration of the same prefix on one element would
         * make a duplicate attribute: refuse. */
        if (ownDeclaration(node, prefix)) return nullptr;
        domNS *rec = domNewNamespace(node->ownerDocument, prefix, uri);
        if (!rec) return nullptr;
        domAddDeclaration(node, rec);
        return rec;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

extern "C" void domCopyNS(domNode *from, domNode *to)
{
    if (!from || !to || from->nodeType != ELEMENT_NODE || to->nodeType != ELEMENT_NODE) return;
    try {
        for (domNode *e = from; e; e = e->parentNode) {
            if (e->nodeType != ELEMENT_NODE) continue;
            for (domAttrNode *a = e->firstAttr; a && (a->nodeFlags & ATTR_FLAG_NS_DECL);
                 a = a->nextSibling) {
                const char *prefix = declaredPrefix(a);
                bool shadowed = false;
                for (domNode *s = from; s != e; s = s->parentNode) {
                    if (ownDeclaration(s, prefix)) { shadowed = true; break; }
                }
                if (shadowed) continue;
                domNS *rec = domGetNamespaceByIndex(e->ownerDocument, domGetNamespaceIndex(e->ownerDocument, a));
                if (!rec) continue;
                domNS *there = domLookupPrefix(to, prefix);
                if (there && std::strcmp(there->uri, rec->uri) == 0) continue;
                if (!there && !prefix[0] && !rec->uri[0]) continue;
                domAddNSToNode(to, rec);
            }
        }
    } catch (const std::bad_alloc &) {
    }
}
