// key(): the index of one key in one document, built on its first use by
// a walk over the document's nodes and attributes (every xsl:key of that
// name contributes), and the lookup of one or many values in it.

#include <cstring>

#include "xslt/run.h"

namespace kelp_xslt {

namespace {

using Index = std::unordered_map<std::string, NodeVec>;

void addNode(Index &idx, std::string value, domNode *n) {
    NodeVec &v = idx[std::move(value)];
    if (v.empty() || v.back() != n) v.push_back(n);  // the walk is in document order
}

// What a match pattern can match at all, read off its last step (the
// first of the chain): a node kind, for elements perhaps a name.  Only
// the nodes that pass are given to the pattern.
struct Prefilter {
    bool elements = true, attributes = true, others = true;
    const char *name = nullptr;   // element name (no prefix), then its interned form
    const char *local = nullptr;  // local name of a prefixed element test
};

Prefilter prefilterOf(ast *p) {
    Prefilter f;
    if (p && p->type == AxisChild && p->child) p = p->child;
    if (!p) return f;
    switch (p->type) {
    case IsElement:
        f.attributes = f.others = false;
        if (std::strcmp(p->strvalue, "*")) f.name = p->strvalue;
        break;
    case IsFQElement:
        f.attributes = f.others = false;
        if (p->child && p->child->strvalue) f.local = p->child->strvalue;
        break;
    case IsNSElement:
        f.attributes = f.others = false;
        break;
    case AxisAttribute: case IsAttr: case IsNSAttr:
        f.elements = f.others = false;
        break;
    case IsText: case IsComment: case IsPI: case IsSpecificPI:
        f.elements = f.attributes = false;
        break;
    default:
        break;
    }
    return f;
}

bool passes(const Prefilter &f, domNode *n) {
    switch (n->nodeType) {
    case ELEMENT_NODE:
        if (!f.elements) return false;
        if (f.name) return n->nodeName == f.name;
        if (f.local) return !std::strcmp(domGetLocalName(n->nodeName), f.local);
        return true;
    case ATTRIBUTE_NODE:
        return f.attributes;
    default:
        return f.others;
    }
}

int buildIndex(Run &r, domDocument *doc, const std::vector<const State::KeyDef *> &defs, Index &idx) {
    EvalCtx &c = r.c;
    std::vector<Prefilter> filters;
    bool attributes = false;
    for (const State::KeyDef *d : defs) {
        Prefilter f = prefilterOf(d->match);
        if (f.name) {
            // Element names are interned per document: compare addresses.
            Tcl_HashEntry *h = Tcl_FindHashEntry(&doc->tagNames, f.name);
            if (h) f.name = static_cast<const char *>(Tcl_GetHashKey(&doc->tagNames, h));
            else f.elements = false;
        }
        filters.push_back(f);
        attributes = attributes || f.attributes;
    }
    domNode *savedContext = c.exprContext, *savedCurrent = r.current;
    size_t savedBase = r.lookupBase;
    r.lookupBase = r.bindings.size();  // match and use see the globals only
    int rc = 0;
    domNode *top = doc->rootNode;
    for (domNode *n = top; n && !rc; n = attributes ? domWalkNextWithAttrs(n, top) : domWalkNext(n, top)) {
        if (n->nodeType == ATTRIBUTE_NODE && (n->nodeFlags & ATTR_FLAG_NS_DECL)) continue;
        for (size_t k = 0; k < defs.size(); k++) {
            if (!passes(filters[k], n)) continue;
            const State::KeyDef *d = defs[k];
            c.exprContext = d->elem;
            r.current = n;
            rc = kelp_xpath::matchPattern(d->match, c, n);
            if (rc < 0) break;
            if (!rc) continue;
            rc = 0;
            NodeVec one{n};
            xpathResultSet view = kelp_xpath::viewOf(one);
            kelp_xpath::RS v;
            rc = kelp_xpath::evalChain(d->use, c, n, 0, &view, &v);
            if (rc) break;
            if (v->type == NodeSetResult) {
                for (int i = 0; i < v->nrNodes; i++) addNode(idx, kelp_xpath::stringValue(v->nodes[i]), n);
            } else if (v->type != EmptyResult) {
                addNode(idx, kelp_xpath::stringOf(&v.r), n);
            }
        }
    }
    c.exprContext = savedContext;
    r.current = savedCurrent;
    r.lookupBase = savedBase;
    return rc;
}

}  // namespace

int keyFunction(Run &r, const std::string &name, const xpathResultSet *value, domNode *ctxNode,
                xpathResultSet *result) {
    // The definitions of a name without prefix do not depend on the
    // expression's namespace context: kept for the run.
    bool plain = name.find(':') == std::string::npos;
    auto known = plain ? r.keyDefs.find(name) : r.keyDefs.end();
    std::vector<const State::KeyDef *> found;
    if (known == r.keyDefs.end()) {
        std::string uri, local;
        if (!resolveQName(r.c.exprContext, name.c_str(), uri, local))
            return kelp_xpath::setError(r.c, XPATH_EVAL_ERR, "There isn't a namespace bound to the prefix.");
        for (const State::KeyDef &k : r.st.keys)
            if (k.local == local && k.uri == uri) found.push_back(&k);
        if (plain) known = r.keyDefs.emplace(name, found).first;
    }
    const std::vector<const State::KeyDef *> &defs = known == r.keyDefs.end() ? found : known->second;
    if (defs.empty()) return kelp_xpath::setError(r.c, XPATH_EVAL_ERR, "Unknown key in key() function call!");
    if (value->type == EmptyResult || !ctxNode) return 0;
    domDocument *doc = kelp_xpath::docOf(ctxNode);
    // A result tree fragment has no index: nothing is found there.
    if (doc == r.result) return 0;
    // The first definition stands for the key's name.
    auto slot = std::make_pair(doc, static_cast<const void *>(defs[0]));
    auto it = r.keyIndexes.find(slot);
    if (it == r.keyIndexes.end()) {
        Index idx;
        if (int rc = buildIndex(r, doc, defs, idx)) return rc;
        it = r.keyIndexes.emplace(slot, std::move(idx)).first;
    }
    const Index &idx = it->second;
    std::vector<const NodeVec *> hits;
    auto look = [&](const std::string &s) {
        auto f = idx.find(s);
        if (f != idx.end()) hits.push_back(&f->second);
    };
    if (value->type == NodeSetResult) {
        for (int i = 0; i < value->nrNodes; i++) look(kelp_xpath::stringValue(value->nodes[i]));
    } else {
        look(kelp_xpath::stringOf(value));
    }
    if (hits.size() == 1) {
        // Lent: the index stays unchanged until the run ends, and values
        // of the run are gone by then.
        *result = kelp_xpath::viewOf(const_cast<NodeVec &>(*hits[0]));
    } else if (hits.size() > 1) {
        for (const NodeVec *h : hits)
            for (domNode *n : *h)
                if (rsAddNodeFast(result, n)) throw std::bad_alloc();
        sortByDocOrder(result);
    }
    return 0;
}

}  // namespace kelp_xslt
