// Small trees built with the C API, a compact text form of them, and a
// check of every link invariant, for the mutation, order, attribute and
// search tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dom/internal.h"
#include "kelp_test.h"

namespace kelptest {

// Compact form: elements as name[attrs](children), text 'v', CDATA
// <[v]>, comments <!v>, PIs <?t d>.  Attributes as name=value.
inline std::string shape(domNode *node)
{
    std::string out;
    domNode *n = node;
    while (n) {
        switch (n->nodeType) {
        case ELEMENT_NODE: {
            out += n->nodeName;
            if (n->firstAttr) {
                out += "[";
                for (domAttrNode *a = n->firstAttr; a; a = a->nextSibling) {
                    if (a != n->firstAttr) out += " ";
                    out += a->nodeName;
                    out += "=";
                    out += a->nodeValue;
                }
                out += "]";
            }
            break;
        }
        case TEXT_NODE:
            // The string is built from pointer and length, so the output does not depend on a
            // terminating NUL.
            out += "'" + std::string(coerceToTextNode(n)->nodeValue,
                                     (size_t)coerceToTextNode(n)->valueLength) + "'";
            break;
        case CDATA_SECTION_NODE:
            out += "<[" + std::string(coerceToTextNode(n)->nodeValue,
                                      (size_t)coerceToTextNode(n)->valueLength) + "]>";
            break;
        case COMMENT_NODE:
            out += "<!" + std::string(coerceToTextNode(n)->nodeValue,
                                      (size_t)coerceToTextNode(n)->valueLength) + ">";
            break;
        case PROCESSING_INSTRUCTION_NODE: {
            auto *pi = coerceToProcessingInstructionNode(n);
            out += "<?" + std::string(pi->targetValue, (size_t)pi->targetLength) + " "
                   + std::string(pi->dataValue, (size_t)pi->dataLength) + ">";
            break;
        }
        }
        int left;
        // domWalkStep moves on in pre-order and reports in left how it moved: 0 for a step down to
        // a child, 1 for a sibling, and one more for each ancestor finished on the way. For
        // a(b(c),d) the step from c to d gives 2, which prints one ")" and then ",". The last step
        // returns null, so the open brackets close without a trailing comma.
        n = domWalkStep(n, node, &left, nullptr);
        if (left == 0) out += "(";
        for (int i = 1; i < left; i++) out += ")";  // each finished ancestor
        if (n && left > 0) out += ",";
    }
    return out;
}

// The top level of a document in compact form, children separated by ",".
inline std::string topShape(domDocument *doc)
{
    std::string out;
    for (domNode *c = doc->rootNode->firstChild; c; c = c->nextSibling) {
        if (!out.empty()) out += ",";
        out += shape(c);
    }
    return out;
}

// Every link invariant of one child list and the subtrees below it.
inline std::string checkList(domNode *owner, domNode *first, domNode *last,
                             domNode *expectedParent, domDocument *doc)
{
    // prev trails the loop by one node. At the end it is the last node reached, or null for an
    // empty list, so the lastChild comparison covers both cases.
    domNode *prev = nullptr;
    for (domNode *c = first; c; c = c->nextSibling) {
        if (c->previousSibling != prev) return "bad previousSibling";
        if (c->parentNode != expectedParent) return "bad parentNode";
        if (c->ownerDocument != doc) return "bad ownerDocument";
        prev = c;
    }
    if (prev != last) return "bad lastChild";
    (void)owner;
    return "";
}

// Checks the tree, the fragment list and every subtree; "" when sound.
inline std::string checkLinks(domDocument *doc)
{
    std::vector<std::pair<domNode *, domNode *>> tops;  // (list head, parent expected)
    domNode *root = doc->rootNode;
    // Top-level nodes hang in the list of rootNode but carry a null parentNode, hence the nullptr
    // as expected parent.
    std::string r = checkList(root, root->firstChild, root->lastChild, nullptr, doc);
    if (!r.empty()) return "top level: " + r;
    domNode *prev = nullptr;
    for (domNode *f = doc->fragments; f; f = f->nextSibling) {
        if (f->previousSibling != prev) return "fragments: bad previousSibling";
        if (f->parentNode) return "fragments: parentNode set";
        prev = f;
    }
    std::vector<domNode *> starts;
    for (domNode *c = root->firstChild; c; c = c->nextSibling) starts.push_back(c);
    for (domNode *f = doc->fragments; f; f = f->nextSibling) starts.push_back(f);
    for (domNode *s : starts) {
        // checkList looks at one level only; this walk applies it to each element below s, so
        // detached subtrees are covered as well.
        for (domNode *n = s; n; n = domWalkNext(n, s)) {
            if (n->nodeType != ELEMENT_NODE) continue;
            r = checkList(n, n->firstChild, n->lastChild, n, doc);
            if (!r.empty()) return std::string("under ") + n->nodeName + ": " + r;
            for (domAttrNode *a = n->firstAttr; a; a = a->nextSibling)
                if (a->parentNode != n) return "attribute parent";
            // Namespace declarations must lead the attribute list. decls turns false at the first
            // ordinary attribute, so xmlns:p, class, xmlns:q is reported at xmlns:q.
            bool decls = true;
            for (domAttrNode *a = n->firstAttr; a; a = a->nextSibling) {
                bool d = a->nodeFlags & ATTR_FLAG_NS_DECL;
                if (d && !decls) return std::string("declaration after attribute on ") + n->nodeName;
                if (!d) decls = false;
            }
        }
    }
    return "";
}

// Nodes of the whole document in the expected order: the tree in
// pre-order, then each fragment (oldest first) with its subtree.
inline std::vector<domNode *> documentOrder(domDocument *doc)
{
    std::vector<domNode *> out;
    out.push_back(doc->rootNode);
    for (domNode *c = doc->rootNode->firstChild; c; c = c->nextSibling)
        for (domNode *n = c; n; n = domWalkNext(n, c)) out.push_back(n);
    // The fragment list has its newest node at the head. It is copied first and then read
    // backwards to get the oldest fragment first.
    std::vector<domNode *> frags;
    for (domNode *f = doc->fragments; f; f = f->nextSibling) frags.push_back(f);
    for (auto it = frags.rbegin(); it != frags.rend(); ++it)
        for (domNode *n = *it; n; n = domWalkNext(n, *it)) out.push_back(n);
    return out;
}

// Base for tests that work on one or more documents. Documents made through newDoc() are recorded
// in docs, and TearDown checks the links of each before freeing it, so a test must not free them
// itself. The node helpers use doc unless they are given another document or a parent.
class DomTest : public ::testing::Test {
public:
    std::vector<domDocument *> docs;
    domDocument *doc = nullptr;

    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running. TearDown still runs, but
        // finds docs empty.
        ASSERT_NE(kelpTestInterp(), nullptr);
        doc = newDoc();
    }
    void TearDown() override
    {
        for (domDocument *d : docs) {
            EXPECT_EQ(checkLinks(d), "");
            domFreeDocument(d, nullptr, nullptr);
        }
    }
    domDocument *newDoc()
    {
        domDocument *d = domCreateDoc(nullptr, 0);
        docs.push_back(d);
        return d;
    }
    domNode *root(domDocument *d = nullptr) { return (d ? d : doc)->rootNode; }
    domNode *el(domNode *parent, const char *name, const char *uri = nullptr)
    {
        domNode *e = domAppendNewElementNode(parent, name, uri);
        // A method that returns a value cannot use the ASSERT macros, so a null result is reported
        // and still handed to the caller.
        EXPECT_NE(e, nullptr);
        return e;
    }
    domNode *text(domNode *parent, const char *value, domNodeType type = TEXT_NODE)
    {
        // a separate node even next to another text node
        domDocument *d = parent->ownerDocument;
        domNode *t = reinterpret_cast<domNode *>(
            domNewTextNode(d, value, (int)std::strlen(value), type));
        // A new text node starts on the fragment list, which is chained through the same sibling
        // pointers as a child list. It has to be unlinked there before it is linked under parent,
        // or the fragment list would run on into the children.
        domFragmentUnlink(d, t);
        domLinkLastChild(parent, t);
        // The node was linked by hand, so the document is marked here for renumbering at the next
        // order question.
        d->nodeFlags |= DOC_FLAG_RENUMBER;
        return t;
    }
    domNode *frag(const char *name, domDocument *d = nullptr)
    {
        // The node is left on the fragment list with no parent.
        return domNewElementNode(d ? d : doc, name, ELEMENT_NODE);
    }
    domNode *fragText(const char *value, domDocument *d = nullptr)
    {
        return reinterpret_cast<domNode *>(
            domNewTextNode(d ? d : doc, value, (int)std::strlen(value), TEXT_NODE));
    }
    domNode *comment(domNode *parent, const char *value)
    {
        return text(parent, value, COMMENT_NODE);
    }
};

}  // namespace kelptest
