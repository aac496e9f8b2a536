// The XPath evaluator: the expression and a small document both from the
// fuzz data (expression, NUL, document; a fixed document when it is not
// well-formed).  The first byte picks the context node, whether
// whitespace is kept, the prefix bindings and the expression cache.
// Variables $n, $s and $ns are known (number, string, node set), other
// variables and unknown functions fail in the callbacks.  Each result is
// turned into string, number and boolean; nodes must be of the document.
#include <cstring>

#include "fuzz_support.h"
#include "xpath/xpath.h"

namespace {

domDocument *current;

int varCB(void *, const char *name, const char *ns, xpathResultSet *result, char **errMsg)
{
    if (!ns && std::strcmp(name, "n") == 0) {
        rsSetNumber(result, 2.5);
    } else if (!ns && std::strcmp(name, "s") == 0) {
        rsSetString(result, "a b");
    } else if (!ns && std::strcmp(name, "ns") == 0) {
        rsAddNode(result, current->rootNode);
        if (current->documentElement) rsAddNode(result, current->documentElement);
    } else {
        *errMsg = Tcl_Alloc(16);
        std::strcpy(*errMsg, "unknown var");
        return XPATH_EVAL_ERR;
    }
    return 0;
}

int funcCB(void *, const char *, domNode *, int, xpathResultSet *, domNode *, int argc,
           xpathResultSet **argv, xpathResultSet *result, char **errMsg)
{
    if (argc == 1) return rsCopy(result, argv[0]) ? XPATH_EVAL_ERR : 0;
    *errMsg = Tcl_Alloc(16);
    std::strcpy(*errMsg, "unknown func");
    return XPATH_EVAL_ERR;
}

void check(domDocument *doc, const xpathResultSet *rs)
{
    char *s = xpathFuncString(rs);
    if (s) Tcl_Free(s);
    int flag;
    xpathFuncNumber(rs, &flag);
    xpathFuncBoolean(rs);
    if (rs->type != NodeSetResult) return;
    for (int i = 0; i < rs->nrNodes; i++) {
        domNode *n = rs->nodes[i];
        domDocument *owner = n->nodeType == ATTRIBUTE_NODE
                                 ? coerceToAttrNode(n)->parentNode->ownerDocument
                                 : n->ownerDocument;
        if (owner != doc) fuzz::fail("node of another document in a result", "");
        char *path = xpathNodeToXPath(n);
        if (path) Tcl_Free(path);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > fuzz::maxInput) return 0;
    fuzz::Input in(data, size);
    int flags = in.byte();
    std::string expr = in.piece();
    std::string xml = in.piece();
    domDocument *doc = fuzz::parse(xml, !(flags & 2));
    if (!doc) doc = fuzz::parse("<r xmlns:p='urn:p' a='1'><p:e b='2'>x<!--c--><?pi d?></p:e>"
                                "<e id='i'>3<f/>4</e>text</r>");
    current = doc;
    static char p[] = "p", pu[] = "urn:p", q[] = "q", qu[] = "urn:q";
    char *mappings[] = {p, pu, q, qu, nullptr};
    xpathCBs cbs = {varCB, nullptr, funcCB, nullptr};
    domNode *ctx = doc->rootNode;
    if ((flags & 1) && doc->documentElement) ctx = doc->documentElement;
    if ((flags & 1) && doc->documentElement && doc->documentElement->firstAttr && (flags & 32))
        ctx = (domNode *)doc->documentElement->firstAttr;
    xpathCache *cache = (flags & 8) ? xpathCacheNew() : nullptr;
    // Twice with the cache: the second evaluation runs the cached tree.
    for (int round = 0; round < ((flags & 8) ? 2 : 1); round++) {
        xpathResultSet rs;
        xpathRSInit(&rs);
        char *err = nullptr;
        int rc = xpathEval(ctx, ctx->nodeType == ATTRIBUTE_NODE ? doc->documentElement : ctx,
                           expr.c_str(), (flags & 4) ? mappings : nullptr, (flags & 16) ? &cbs : nullptr,
                           cache, &err, &rs);
        if (rc == 0) check(doc, &rs);
        if (err) Tcl_Free(err);
        xpathRSFree(&rs);
    }
    xpathCacheFree(cache);
    fuzz::checkTree(doc);
    fuzz::freeDoc(doc);
    return 0;
}
