// document(): references and their base URIs, loading through the
// stylesheet's load hook (the resolver used for imports), one document per
// reference and per URI, the stripping rules of the stylesheet, and
// fragment identifiers (an ID of the loaded document).

#include <cstring>

#include "xslt/run.h"

namespace kelp_xslt {

namespace {

LoadedDoc *findBy(std::vector<LoadedDoc> &list, const std::string LoadedDoc::*field, const std::string &v) {
    for (LoadedDoc &d : list)
        if (d.*field == v) return &d;
    return nullptr;
}

// The document for href relative to base: already loaded, or loaded now.
// Documents from string arguments (fixed) stay with the stylesheet.
int loadDocument(Run &r, const std::string &base, const std::string &ref, bool fixed,
                 xpathResultSet *result) {
    State &st = r.st;
    // An empty reference is the base URI itself (document('') is the
    // stylesheet).
    std::string href = ref.empty() || ref[0] == '#' ? base + ref : ref, fragment;
    size_t hash = href.find('#');
    if (hash != std::string::npos) {
        fragment = href.substr(hash + 1);
        href.resize(hash);
    }
    std::string key = base;
    key += '\0';
    key += href;
    LoadedDoc *known = findBy(st.fixedDocs, &LoadedDoc::key, key);
    if (!known) known = findBy(r.runDocs, &LoadedDoc::key, key);
    domDocument *doc = known ? known->doc : nullptr;
    if (!doc) {
        if (!st.hooks.load)
            return kelp_xpath::setError(r.c, XPATH_EVAL_ERR,
                                        "need resolver Script to include Stylesheet! (use \"-externalentitycommand\")");
        domDocument *from = r.c.exprContext ? r.c.exprContext->ownerDocument : st.sheetDoc;
        char *resolved = nullptr, *err = nullptr;
        doc = st.hooks.load(st.hooks.loadClientData, from, base.empty() ? nullptr : base.c_str(),
                            href.c_str(), &resolved, &err);
        r.scriptRan();
        std::string uri = resolved ? resolved : "";
        if (resolved) Tcl_Free(resolved);
        if (!doc) {
            std::string msg = err ? err : "could not load \"" + href + "\"";
            if (err) Tcl_Free(err);
            return kelp_xpath::setError(r.c, XPATH_EVAL_ERR, msg);
        }
        if (err) Tcl_Free(err);
        // The same URI under another reference is the same document.
        LoadedDoc *same = uri.empty() ? nullptr : findBy(st.fixedDocs, &LoadedDoc::uri, uri);
        if (!same && !uri.empty()) same = findBy(r.runDocs, &LoadedDoc::uri, uri);
        if (same) {
            domFreeDocument(doc, nullptr, nullptr);
            doc = same->doc;
        } else if (st.hasSpaceRules) {
            domDocument *copy = nullptr;
            try {
                copy = strippedCopy(st, doc);
            } catch (...) {
                domFreeDocument(doc, nullptr, nullptr);
                throw;
            }
            if (copy) {
                domFreeDocument(doc, nullptr, nullptr);
                doc = copy;
            }
        }
        LoadedDoc entry{key, uri, doc, !same};
        if (fixed && same && same->owned && findBy(r.runDocs, &LoadedDoc::uri, uri) == same) {
            // A document of this run becomes one of the stylesheet's.
            same->owned = false;
            entry.owned = true;
        }
        try {
            (fixed ? st.fixedDocs : r.runDocs).push_back(entry);
        } catch (...) {
            if (entry.owned) domFreeDocument(doc, nullptr, nullptr);
            throw;
        }
    }
    domNode *node = doc->rootNode;
    if (!fragment.empty()) {
        Tcl_HashEntry *h = doc->ids ? Tcl_FindHashEntry(doc->ids, fragment.c_str()) : nullptr;
        node = h ? static_cast<domNode *>(Tcl_GetHashValue(h)) : nullptr;
    }
    if (node && rsAddNodeFast(result, node)) throw std::bad_alloc();
    return 0;
}

domNode *elementOf(domNode *n) {
    return n->nodeType == ATTRIBUTE_NODE ? coerceToAttrNode(n)->parentNode : n;
}

std::string baseOf(domNode *n) {
    const char *b = n ? findBaseURI(elementOf(n)) : nullptr;
    return b ? b : "";
}

}  // namespace

int documentFunction(Run &r, int argc, xpathResultSet **argv, xpathResultSet *result) {
    if (argc < 1 || argc > 2)
        return kelp_xpath::setError(r.c, XPATH_EVAL_ERR, "wrong # of args in document() call!");
    bool hasBase = argc == 2;
    std::string base;
    if (hasBase) {
        xpathResultSet *b = argv[1];
        if (b->type != NodeSetResult && b->type != EmptyResult)
            return kelp_xpath::setError(r.c, XPATH_EVAL_ERR, "second arg of document() has to be a nodeset!");
        // No node to take a base URI from: no document.
        if (b->type == EmptyResult || b->nrNodes == 0) return 0;
        base = baseOf(b->nodes[0]);
    }
    xpathResultSet *what = argv[0];
    int rc = 0;
    if (what->type == NodeSetResult) {
        for (int i = 0; i < what->nrNodes && !rc; i++) {
            domNode *n = what->nodes[i];
            rc = loadDocument(r, hasBase ? base : baseOf(n), kelp_xpath::stringValue(n), false, result);
        }
    } else if (what->type != EmptyResult) {
        if (!hasBase) base = baseOf(r.c.exprContext ? r.c.exprContext : r.st.sheetDoc->rootNode);
        rc = loadDocument(r, base, kelp_xpath::stringOf(what), !hasBase, result);
    }
    if (!rc) sortByDocOrder(result);
    return rc;
}

}  // namespace kelp_xslt
