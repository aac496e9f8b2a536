// Test support for the XPath engine: builds documents from XML text with
// expat and the tree builder (not the expat builder of dom parse, so that
// CDATA sections can be kept), and renders values as one-line strings.
#pragma once

#include <expat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dom/dom.h"
#include "dom/treebuild.h"
#include "xpath/ast.h"
#include "xpath/xpath.h"

namespace xpfix {

// expat events straight into the tree builder, every text kept.
struct Builder {
    domTreeBuilder tree;

    static domTreeBuilder *of(void *ud) { return &static_cast<Builder *>(ud)->tree; }
    static void XMLCALL start(void *ud, const XML_Char *name, const XML_Char **atts) {
        int id = -1;
        for (int i = 0; atts[i]; i += 2) {
            if (std::strcmp(atts[i], "id") == 0) id = i;
        }
        domTreeStartElement(of(ud), name, atts, id);
    }
    static void XMLCALL end(void *ud, const XML_Char *) { domTreeEndElement(of(ud)); }
    static void XMLCALL chars(void *ud, const XML_Char *s, int len) {
        Builder *b = static_cast<Builder *>(ud);
        if (b->inCDATA) b->cdata.append(s, (size_t)len);
        else domTreeText(&b->tree, s, len);
    }
    static void XMLCALL comment(void *ud, const XML_Char *data) {
        domTreeComment(of(ud), data, (int)std::strlen(data));
    }
    static void XMLCALL pi(void *ud, const XML_Char *target, const XML_Char *data) {
        domTreeProcessingInstruction(of(ud), target, data, (int)std::strlen(data));
    }
    static void XMLCALL cdataStart(void *ud) { static_cast<Builder *>(ud)->inCDATA = true; }
    static void XMLCALL cdataEnd(void *ud) {
        Builder *b = static_cast<Builder *>(ud);
        b->inCDATA = false;
        domTreeCDATA(&b->tree, b->cdata.data(), (int)b->cdata.size());
        b->cdata.clear();
    }
    bool inCDATA = false;
    std::string cdata;
};

// A document from well-formed XML; NULL on a parse error.  Attributes named
// "id" are registered as IDs.  With keepCDATA, CDATA sections become
// CDATA-section nodes; otherwise their text merges with the text around.
inline domDocument *parse(const std::string &xml, bool keepCDATA = false) {
    XML_Parser p = XML_ParserCreate(nullptr);
    Builder b;
    domDocument *doc = domCreateDoc(nullptr, 0);
    bool ok = domTreeBuilderInit(&b.tree) == DOM_TREE_OK;
    b.tree.ignoreWhiteSpaces = 0;
    b.tree.cdataPolicy = keepCDATA ? DOM_TREE_CDATA_NODES : DOM_TREE_CDATA_MERGE;
    ok = ok && domTreeBegin(&b.tree, doc, nullptr) == DOM_TREE_OK;
    XML_SetUserData(p, &b);
    XML_SetElementHandler(p, Builder::start, Builder::end);
    XML_SetCharacterDataHandler(p, Builder::chars);
    XML_SetCommentHandler(p, Builder::comment);
    XML_SetProcessingInstructionHandler(p, Builder::pi);
    XML_SetCdataSectionHandler(p, Builder::cdataStart, Builder::cdataEnd);
    ok = ok && XML_Parse(p, xml.data(), (int)xml.size(), 1) == XML_STATUS_OK;
    ok = ok && domTreeFinish(&b.tree) == DOM_TREE_OK;
    XML_ParserFree(p);
    domTreeBuilderRelease(&b.tree);
    if (!ok) {
        domFreeDocument(doc, nullptr, nullptr);
        return nullptr;
    }
    return doc;
}

inline std::string path(domNode *n) {
    char *s = xpathNodeToXPath(n);
    std::string r = s ? s : "?";
    if (s) Tcl_Free(s);
    return r;
}

// "empty", "bool:true", "number:1.5", "string:abc", "nodes:/a /a/b[2] /a/@x".
inline std::string render(const xpathResultSet *rs) {
    switch (rs->type) {
    case EmptyResult: return "empty";
    case BoolResult: return rs->intvalue ? "bool:true" : "bool:false";
    case StringResult: return "string:" + std::string(rs->string, (size_t)rs->stringLen);
    case NodeSetResult: {
        std::string out = "nodes:";
        for (int i = 0; i < rs->nrNodes; i++) {
            if (i) out += ' ';
            out += path(rs->nodes[i]);
        }
        return out;
    }
    default: {
        char *s = xpathFuncString(rs);
        std::string r = "number:" + std::string(s ? s : "?");
        if (s) Tcl_Free(s);
        return r;
    }
    }
}

// Evaluates and renders; errors give "error:<code>:<message>".
inline std::string eval(domNode *ctx, const std::string &expr, xpathCBs *cbs = nullptr,
                        xpathCache *cache = nullptr, char **mappings = nullptr) {
    xpathResultSet rs;
    xpathRSInit(&rs);
    char *err = nullptr;
    int rc = xpathEval(ctx, ctx, expr.c_str(), mappings, cbs, cache, &err, &rs);
    std::string out;
    if (rc) {
        out = "error:" + std::to_string(rc) + ":" + (err ? err : "");
    } else {
        out = render(&rs);
    }
    if (err) Tcl_Free(err);
    xpathRSFree(&rs);
    return out;
}

// Owns a document for the length of a test.
struct Doc {
    domDocument *doc;
    explicit Doc(const std::string &xml, bool keepCDATA = false) : doc(parse(xml, keepCDATA)) {}
    ~Doc() { if (doc) domFreeDocument(doc, nullptr, nullptr); }
    Doc(const Doc &) = delete;
    Doc &operator=(const Doc &) = delete;
    domNode *root() const { return doc->rootNode; }
    domNode *de() const { return doc->documentElement; }
};

}  // namespace xpfix
