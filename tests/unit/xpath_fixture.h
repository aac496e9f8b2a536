// Test support for the XPath engine: builds documents from XML text with
// expat and the DOM's C functions (so the engine's tests do not depend on
// the document builder), and renders values as one-line strings.
#pragma once

#include <expat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dom/dom.h"
#include "xpath/ast.h"
#include "xpath/xpath.h"

namespace xpfix {

struct Builder {
    domDocument *doc;
    std::vector<domNode *> stack;
    std::string text;
    bool keepCDATA;
    bool inCDATA = false;

    bool sawNamespaces = false;

    domNode *parent() { return stack.back(); }
    // Links a node just made (the head of the fragment list) as the last
    // child of the current parent, without the ancestor checks of
    // domAppendChild, which cost the depth per node.
    void append(domNode *n) {
        if (doc->fragments != n) { domAppendChild(parent(), n); return; }
        doc->fragments = n->nextSibling;
        if (n->nextSibling) n->nextSibling->previousSibling = nullptr;
        domNode *p = parent();
        n->parentNode = p == doc->rootNode ? nullptr : p;
        n->nextSibling = nullptr;
        n->previousSibling = p->lastChild;
        if (p->lastChild) p->lastChild->nextSibling = n; else p->firstChild = n;
        p->lastChild = n;
    }
    void flush(int type = TEXT_NODE) {
        if (text.empty() && type == TEXT_NODE) return;
        append((domNode *)domNewTextNode(doc, text.data(), (int)text.size(), (domNodeType)type));
        text.clear();
    }

    static void XMLCALL start(void *ud, const XML_Char *name, const XML_Char **atts) {
        Builder *b = (Builder *)ud;
        b->flush();
        domNode *e = domNewElementNode(b->doc, name, ELEMENT_NODE);
        b->append(e);
        // The element's own namespace first: a declaration may not give
        // a name already there another namespace.
        std::string prefix(name, std::strchr(name, ':') ? std::strchr(name, ':') - name : 0);
        const char *own = nullptr;
        for (int i = 0; atts[i]; i += 2) {
            const char *a = atts[i];
            if ((prefix.empty() && std::strcmp(a, "xmlns") == 0) ||
                (!prefix.empty() && std::strncmp(a, "xmlns:", 6) == 0 && prefix == a + 6))
                own = atts[i + 1];
        }
        if (own && own[0]) {
            e->namespaceIndex = (unsigned char)domNewNamespace(b->doc, prefix.c_str(), own)->index;
        } else if (!own && (b->sawNamespaces || !prefix.empty())) {
            domNS *ns = domLookupPrefix(e, prefix.c_str());
            e->namespaceIndex = (ns && ns->uri[0]) ? (unsigned char)ns->index : 0;
        }
        for (int i = 0; atts[i]; i += 2) {
            if (std::strcmp(atts[i], "xmlns") == 0 || std::strncmp(atts[i], "xmlns:", 6) == 0) {
                domSetAttributeNS(e, atts[i], atts[i + 1], nullptr, 0);
                b->sawNamespaces = true;
            }
        }
        for (int i = 0; atts[i]; i += 2) {
            const char *a = atts[i];
            if (std::strcmp(a, "xmlns") == 0 || std::strncmp(a, "xmlns:", 6) == 0) continue;
            const char *colon = std::strchr(a, ':');
            domAttrNode *attr;
            if (colon) {
                std::string p(a, colon - a);
                domNS *ans = domLookupPrefix(e, p.c_str());
                attr = domSetAttributeNS(e, a, atts[i + 1], ans ? ans->uri : nullptr, 0);
            } else {
                attr = domSetAttribute(e, a, atts[i + 1]);
            }
            if (attr && std::strcmp(a, "id") == 0) {
                if (!b->doc->ids) {
                    b->doc->ids = (Tcl_HashTable *)std::malloc(sizeof(Tcl_HashTable));
                    Tcl_InitHashTable(b->doc->ids, TCL_STRING_KEYS);
                }
                int isNew;
                Tcl_HashEntry *h = Tcl_CreateHashEntry(b->doc->ids, atts[i + 1], &isNew);
                if (isNew) {
                    Tcl_SetHashValue(h, e);
                    attr->nodeFlags |= ATTR_FLAG_ID;
                }
            }
        }
        b->stack.push_back(e);
    }
    static void XMLCALL end(void *ud, const XML_Char *) {
        Builder *b = (Builder *)ud;
        b->flush();
        b->stack.pop_back();
    }
    static void XMLCALL chars(void *ud, const XML_Char *s, int len) {
        ((Builder *)ud)->text.append(s, (size_t)len);
    }
    static void XMLCALL comment(void *ud, const XML_Char *data) {
        Builder *b = (Builder *)ud;
        b->flush();
        b->append((domNode *)domNewTextNode(b->doc, data, (int)std::strlen(data), COMMENT_NODE));
    }
    static void XMLCALL pi(void *ud, const XML_Char *target, const XML_Char *data) {
        Builder *b = (Builder *)ud;
        b->flush();
        b->append((domNode *)domNewProcessingInstructionNode(
            b->doc, target, (int)std::strlen(target), data, (int)std::strlen(data)));
    }
    static void XMLCALL cdataStart(void *ud) {
        Builder *b = (Builder *)ud;
        if (b->keepCDATA) b->flush();
    }
    static void XMLCALL cdataEnd(void *ud) {
        Builder *b = (Builder *)ud;
        if (b->keepCDATA) b->flush(CDATA_SECTION_NODE);
    }
};

// A document from well-formed XML; NULL on a parse error.  Attributes named
// "id" are registered as IDs.  With keepCDATA, CDATA sections become
// CDATA-section nodes; otherwise their text merges with the text around.
inline domDocument *parse(const std::string &xml, bool keepCDATA = false) {
    XML_Parser p = XML_ParserCreate(nullptr);
    Builder b{domCreateDoc(nullptr, 0), {}, {}, keepCDATA};
    b.stack.push_back(b.doc->rootNode);
    XML_SetUserData(p, &b);
    XML_SetElementHandler(p, Builder::start, Builder::end);
    XML_SetCharacterDataHandler(p, Builder::chars);
    XML_SetCommentHandler(p, Builder::comment);
    XML_SetProcessingInstructionHandler(p, Builder::pi);
    XML_SetCdataSectionHandler(p, Builder::cdataStart, Builder::cdataEnd);
    bool ok = XML_Parse(p, xml.data(), (int)xml.size(), 1) == XML_STATUS_OK;
    XML_ParserFree(p);
    if (!ok) {
        domFreeDocument(b.doc, nullptr, nullptr);
        return nullptr;
    }
    domSetDocumentElement(b.doc);
    // Nodes were made in document order, so their numbers are in order.
    b.doc->nodeFlags &= (unsigned char)~DOC_FLAG_RENUMBER;
    return b.doc;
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
                        Tcl_HashTable *cache = nullptr, char **mappings = nullptr) {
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
