/*
 * text.cpp --
 *
 *	Character data: setting a value, appending text while keeping escaped
 *	and raw (output-escaping-disabled) content consistent, escaping for
 *	raw storage, and merging adjacent text nodes.
 */

#include "dom/internal.h"

namespace {

/* Grows node's value by length bytes of text. */
void appendBytes(domTextNode *node, const char *text, int length)
{
    if (length <= 0) return;
    size_t total = (size_t)node->valueLength + (size_t)length;
    if (total > (size_t)INT32_MAX) throw std::bad_alloc();
    node->nodeValue = domValueRealloc(node->nodeValue, (size_t)node->valueLength, total);
    std::memcpy(node->nodeValue + node->valueLength, text, (size_t)length);
    node->valueLength = (int)total;
}

bool isTextLike(domNode *node)
{
    return node->nodeType == TEXT_NODE || node->nodeType == CDATA_SECTION_NODE
           || node->nodeType == COMMENT_NODE;
}

} // namespace

extern "C" void domEscapeCData(const char *value, int length, Tcl_DString *out)
{
    Tcl_DStringInit(out);
    if (!value || length <= 0) return;
    int start = 0;
    bool escaped = false;
    for (int i = 0; i < length; i++) {
        const char *rep;
        switch (value[i]) {
        case '&': rep = "&amp;"; break;
        case '<': rep = "&lt;"; break;
        case '>': rep = "&gt;"; break;
        default: continue;
        }
        Tcl_DStringAppend(out, value + start, i - start);
        Tcl_DStringAppend(out, rep, -1);
        start = i + 1;
        escaped = true;
    }
    if (escaped) Tcl_DStringAppend(out, value + start, length - start);
}

/*
 * Appends length bytes of value to a text node.  Raw and escaped text
 * never mix: escaped text appended to a raw node is escaped first, and
 * raw text appended to an escaped node turns the node raw, escaping its
 * present content.  Returns 0.
 */
extern "C" int domAppendData(domTextNode *node, const char *value, int length,
                             int disableOutputEscaping)
{
    if (!node || !value || length <= 0) return 0;
    Tcl_DString escaped;
    Tcl_DStringInit(&escaped);
    try {
        bool nodeRaw = (node->nodeFlags & NODE_FLAG_RAW_TEXT) != 0;
        if (nodeRaw && !disableOutputEscaping) {
            Tcl_DStringFree(&escaped);
            domEscapeCData(value, length, &escaped);
            if (Tcl_DStringLength(&escaped) > 0)
                appendBytes(node, Tcl_DStringValue(&escaped), Tcl_DStringLength(&escaped));
            else
                appendBytes(node, value, length);
        } else if (!nodeRaw && disableOutputEscaping) {
            Tcl_DStringFree(&escaped);
            domEscapeCData(node->nodeValue, node->valueLength, &escaped);
            int elen = Tcl_DStringLength(&escaped);
            if (elen > 0) {
                char *copy = domValueCopyBytes(Tcl_DStringValue(&escaped), elen);
                domValueFree(node->nodeValue);
                node->nodeValue = copy;
                node->valueLength = elen;
            }
            node->nodeFlags |= NODE_FLAG_RAW_TEXT;
            appendBytes(node, value, length);
        } else {
            appendBytes(node, value, length);
        }
    } catch (const std::bad_alloc &) {
    }
    Tcl_DStringFree(&escaped);
    return 0;
}

extern "C" domException domSetNodeValue(domNode *node, const char *value, int length)
{
    if (!node || !isTextLike(node)) return NO_MODIFICATION_ALLOWED_ERR;
    if (!value || length < 0) length = 0;
    domTextNode *t = coerceToTextNode(node);
    try {
        char *copy = domValueCopyBytes(value, length);
        domValueFree(t->nodeValue);
        t->nodeValue = copy;
        t->valueLength = length;
    } catch (const std::bad_alloc &) {
        return NO_MODIFICATION_ALLOWED_ERR;
    }
    return OK;
}

/*
 * Merges adjacent text nodes in node's subtree and deletes empty ones.
 * forXPath also folds CDATA sections into text, as XPath sees them.
 */
extern "C" void domNormalize(domNode *node, int forXPath, domFreeCallback freeCB,
                             void *clientData)
{
    if (!node || node->nodeType != ELEMENT_NODE || !node->firstChild) return;
    domNode *n = node->firstChild;
    while (n) {
        domNode *next = domWalkNext(n, node);
        bool asText = n->nodeType == TEXT_NODE
                      || (forXPath && n->nodeType == CDATA_SECTION_NODE);
        if (asText) {
            domTextNode *t = coerceToTextNode(n);
            domNode *prev = n->previousSibling;
            if (prev && prev->nodeType == TEXT_NODE) {
                domAppendData(coerceToTextNode(prev), t->nodeValue, t->valueLength,
                              (t->nodeFlags & NODE_FLAG_RAW_TEXT) != 0);
                domDeleteNode(n, freeCB, clientData);
            } else if (t->valueLength == 0) {
                domDeleteNode(n, freeCB, clientData);
            } else {
                n->nodeType = TEXT_NODE;
            }
        }
        n = next;
    }
}
