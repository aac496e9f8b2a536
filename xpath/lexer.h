// lexer.h -- the XPath scanner as the parser sees it (internal to xpath/).
#ifndef KELP_XPATH_LEXER_H
#define KELP_XPATH_LEXER_H

#include "xpath/ast.h"

#include <string>
#include <string_view>
#include <vector>

// The scanned expression: tokens in text order, always ending with EOS.
// The token texts live in blocks owned by the list.
struct xpathTokenList {
    std::vector<xpathToken> tokens;
    // An AXISNAME token with the text "namespace" occurred.
    bool sawNamespaceAxis = false;

    xpathTokenList() = default;
    xpathTokenList(const xpathTokenList &) = delete;
    xpathTokenList &operator=(const xpathTokenList &) = delete;
    ~xpathTokenList();

    // A NUL-terminated copy of text that lives as long as the list; the
    // first block is made with room for at least reserve bytes.
    char *store(std::string_view text, size_t reserve = 0);

private:
    std::vector<char *> blocks;
    char *room = nullptr;
    size_t roomLeft = 0;
};

// Scans expr into out.  Prefixes are resolved with prefixMappings, then at
// exprContext.  Returns 0, or -1 with the message in errMsg.  Throws
// std::bad_alloc when memory runs out.
int xpathLexer(std::string_view expr, domNode *exprContext,
               char **prefixMappings, xpathTokenList &out, std::string &errMsg);

// The namespace name prefix (NUL-terminated) is bound to: prefixMappings
// first, then the declarations in scope at exprContext; "xml" is always
// bound.  NULL when unbound.
const char *xpathResolvePrefix(domNode *exprContext, const char *prefix,
                               char **prefixMappings);

// Appends the token listing of a parse error to msg: one line per token
// before EOS, the token at index marker flagged with "-->".
void xpathAppendTokenListing(std::string &msg, const xpathTokenList &list,
                             size_t marker);


#endif
