// key(): the index of one key in one document, built on its first use by
// a walk over the document's nodes and attributes (every xsl:key of that
// name contributes), and the lookup of one or many values in it.

#include "xslt/run.h"

namespace kelp_xslt {

namespace {

using Index = std::unordered_map<std::string, NodeVec>;

void addNode(Index &idx, std::string value, domNode *n) {
    NodeVec &v = idx[std::move(value)];
    if (v.empty() || v.back() != n) v.push_back(n);  // the walk is in document order
}

int buildIndex(Run &r, domDocument *doc, const std::vector<const State::KeyDef *> &defs, Index &idx) {
    EvalCtx &c = r.c;
    domNode *savedContext = c.exprContext, *savedCurrent = r.current;
    size_t savedBase = r.lookupBase;
    r.lookupBase = r.bindings.size();  // match and use see the globals only
    int rc = 0;
    for (domNode *n = doc->rootNode; n && !rc; n = domWalkNextWithAttrs(n, doc->rootNode)) {
        if (n->nodeType == ATTRIBUTE_NODE && (n->nodeFlags & ATTR_FLAG_NS_DECL)) continue;
        for (const State::KeyDef *d : defs) {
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
    std::string uri, local;
    if (!resolveQName(r.c.exprContext, name.c_str(), uri, local))
        return kelp_xpath::setError(r.c, XPATH_EVAL_ERR, "There isn't a namespace bound to the prefix.");
    std::vector<const State::KeyDef *> defs;
    for (const State::KeyDef &k : r.st.keys)
        if (k.local == local && k.uri == uri) defs.push_back(&k);
    if (defs.empty()) return kelp_xpath::setError(r.c, XPATH_EVAL_ERR, "Unknown key in key() function call!");
    if (value->type == EmptyResult || !ctxNode) return 0;
    domDocument *doc = kelp_xpath::docOf(ctxNode);
    // A result tree fragment has no index: nothing is found there.
    if (doc == r.result) return 0;
    auto slot = std::make_pair(doc, expandedKey(uri, local));
    auto it = r.keyIndexes.find(slot);
    if (it == r.keyIndexes.end()) {
        Index idx;
        if (int rc = buildIndex(r, doc, defs, idx)) return rc;
        it = r.keyIndexes.emplace(std::move(slot), std::move(idx)).first;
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
        kelp_xpath::setNodes(result, *hits[0]);
    } else if (hits.size() > 1) {
        for (const NodeVec *h : hits)
            for (domNode *n : *h)
                if (rsAddNodeFast(result, n)) throw std::bad_alloc();
        sortByDocOrder(result);
    }
    return 0;
}

}  // namespace kelp_xslt
