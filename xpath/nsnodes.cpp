// Namespace nodes: every element has one for each prefix in scope (the
// xml prefix included, a default namespace unless undeclared), whose
// parent is that element.  They are made on first use and keep their
// identity for the rest of the evaluation context; in document order they
// follow their element and come before its attributes.  The tree itself
// only holds the declarations, so a namespace node points back at the
// declaration attribute it stands for.

#include <cstring>
#include <string>

#include "xpath/evalint.h"

namespace kelp_xpath {

namespace {

struct NsNode {
    domAttrNode attr;       // what the rest of the engine sees
    domAttrNode *decl;      // the declaration it stands for
    int index;              // among the namespace nodes of its element
    std::string name, value;
};

NsNode *nsOf(const domNode *n) {
    return reinterpret_cast<NsNode *>(const_cast<domNode *>(n));
}

const char *declaredPrefix(const domAttrNode *a) {
    return a->nodeName[5] == ':' ? a->nodeName + 6 : "";
}

}  // namespace

struct NsNodes {
    std::unordered_map<domNode *, NodeVec> byElement;
    std::vector<std::unique_ptr<NsNode>> all;
};

void NsNodesFree::operator()(NsNodes *n) const { delete n; }

int nsNodeIndex(const domNode *n) { return nsOf(n)->index; }

namespace {

const NodeVec &nodesOf(EvalCtx &c, domNode *e) {
    if (!c.ns) c.ns.reset(new NsNodes());
    auto it = c.ns->byElement.find(e);
    if (it != c.ns->byElement.end()) return it->second;
    NodeVec v;
    std::vector<const char *> seen;
    auto consider = [&](domAttrNode *d) {
        if (!*declaredPrefix(d) && d->valueLength == 0) return;  // xmlns="" undeclares
        auto n = std::make_unique<NsNode>();
        n->decl = d;
        n->index = (int)v.size();
        n->name = d->nodeName;
        n->value.assign(d->nodeValue, (size_t)d->valueLength);
        domAttrNode &a = n->attr;
        a.nodeType = ATTRIBUTE_NODE;
        a.nodeFlags = ATTR_FLAG_NS_DECL | NS_NODE_FLAG;
        a.namespaceIndex = d->namespaceIndex;
        a.info = 0;
        a.nodeName = n->name.c_str();
        a.nodeValue = const_cast<char *>(n->value.c_str());
        a.valueLength = d->valueLength;
        a.parentNode = e;
        a.nextSibling = nullptr;
        v.push_back(reinterpret_cast<domNode *>(n.get()));
        c.ns->all.push_back(std::move(n));
    };
    // The declaration in force for each prefix is the nearest one; the
    // nodes follow the document order of their declarations (the xml
    // prefix, declared on the root node, first).
    std::vector<domNode *> chain;
    for (domNode *x = e; x; x = x->parentNode) chain.push_back(x);
    chain.push_back(e->ownerDocument->rootNode);
    std::vector<domAttrNode *> chosen;
    for (domNode *x : chain) {
        for (domAttrNode *a = x->firstAttr; a; a = a->nextSibling) {
            if (!(a->nodeFlags & ATTR_FLAG_NS_DECL)) continue;
            const char *prefix = declaredPrefix(a);
            bool dup = false;
            for (const char *s : seen) if (!std::strcmp(s, prefix)) { dup = true; break; }
            if (dup) continue;
            seen.push_back(prefix);
            chosen.push_back(a);
        }
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        for (domAttrNode *a = (*it)->firstAttr; a; a = a->nextSibling) {
            for (domAttrNode *d : chosen) if (d == a) { consider(a); break; }
        }
    }
    return c.ns->byElement.emplace(e, std::move(v)).first->second;
}

}  // namespace

void namespaceAxis(ast *test, domNode *e, EvalCtx &c, NodeVec &out) {
    if (e->nodeType != ELEMENT_NODE || e == e->ownerDocument->rootNode) return;
    // A namespace node's name is its prefix, in no namespace: namespace::p
    // selects the node of p, a prefixed name test selects nothing.
    bool byPrefix = test && test->type == IsElement && test->strvalue[0] != '*';
    if (test && test->type != IsElement && test->type != IsNode) return;
    for (domNode *n : nodesOf(c, e)) {
        if (byPrefix && std::strcmp(declaredPrefix(coerceToAttrNode(n)), test->strvalue) != 0) continue;
        out.push_back(n);
    }
}

void exportNamespaceNodes(xpathResultSet *rs) {
    if (rs->type != NodeSetResult) return;
    bool any = false;
    for (int i = 0; i < rs->nrNodes && !any; i++) any = isNsNode(rs->nodes[i]);
    if (!any) return;
    if (rs->intvalue) {  // a lent array: make it our own first
        auto **own = (domNode **)xpAlloc(sizeof(domNode *) * (size_t)rs->nrNodes);
        std::memcpy(own, rs->nodes, sizeof(domNode *) * (size_t)rs->nrNodes);
        rs->nodes = own;
        rs->allocated = rs->nrNodes;
        rs->intvalue = 0;
    }
    int k = 0;
    for (int i = 0; i < rs->nrNodes; i++) {
        domNode *n = rs->nodes[i];
        if (isNsNode(n)) {
            n = reinterpret_cast<domNode *>(nsOf(n)->decl);
            if (!n) continue;
        }
        rs->nodes[k++] = n;
    }
    rs->nrNodes = k;
    if (k == 0) xpathRSFree(rs);
}

bool beforeWithNsNodes(domNode *a, domNode *b) {
    if (a == b) return false;
    domNode *ea = isAttr(a) ? attrOwner(a) : a;
    domNode *eb = isAttr(b) ? attrOwner(b) : b;
    if (ea != eb) return before(ea, eb);
    // Same element: the element, its namespace nodes, its attributes.
    if (a == ea) return true;
    if (b == eb) return false;
    bool na = isNsNode(a), nb = isNsNode(b);
    if (na && nb) return nsOf(a)->index < nsOf(b)->index;
    if (na) return true;
    if (nb) return false;
    return domPrecedes(a, b) != 0;
}

}  // namespace kelp_xpath
