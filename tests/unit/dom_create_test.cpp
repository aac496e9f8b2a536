// Documents, the namespace table, qualified names, the node constructors
// and the append constructors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dom/internal.h"
#include "dom/locks.h"
#include "kelp_test.h"

namespace {

// Fixture that gives each test its own new document, so tests can state exact numbers: the root
// node holds node number 0, the next node gets 1, and the xml namespace already occupies index 1.
// Tests reach nodes through doc's tree, its fragment list and its namespace table. A test that
// creates a second document frees it itself.
class Create : public ::testing::Test {
protected:
    domDocument *doc = nullptr;
    void SetUp() override
    {
        ASSERT_NE(kelpTestInterp(), nullptr);
        doc = domCreateDoc(nullptr, 0);
        ASSERT_NE(doc, nullptr);
    }
    void TearDown() override { domFreeDocument(doc, nullptr, nullptr); }

    // An element appended straight under parent (test scaffolding that
    // does not go through the constructors' renumber bookkeeping).
    domNode *child(domNode *parent, const char *name)
    {
        // The constructor pushes the new element onto the document's fragment list, which is
        // chained through the same sibling pointers as a child list. It must therefore leave that
        // list before it is linked under parent.
        domNode *n = domNewElementNode(doc, name, ELEMENT_NODE);
        domFragmentUnlink(doc, n);
        domLinkLastChild(parent, n);
        return n;
    }
};

TEST_F(Create, FreshDocumentShape)
{
    domNode *root = doc->rootNode;
    EXPECT_EQ(doc->nodeType, DOCUMENT_NODE);
    // The document's own address serves as its number, which keeps numbers distinct among
    // documents alive at the same time.
    EXPECT_EQ(doc->documentNumber, (uintptr_t)doc);
    EXPECT_EQ(doc->documentElement, nullptr);
    EXPECT_EQ(doc->fragments, nullptr);
    // The counter holds the next number to hand out; the root node took 0.
    EXPECT_EQ(doc->nodeCounter, 1u);
    EXPECT_NE(doc->baseURIs, nullptr);
    ASSERT_NE(doc->lock, nullptr);
    EXPECT_EQ(static_cast<domLocks *>(doc->lock)->document, doc);

    EXPECT_EQ(root->nodeType, ELEMENT_NODE);
    EXPECT_STREQ(root->nodeName, "");
    EXPECT_EQ(root->nodeNumber, 0u);
    EXPECT_EQ(root->ownerDocument, doc);
    EXPECT_EQ(root->parentNode, nullptr);
    EXPECT_EQ(root->firstChild, nullptr);
    EXPECT_EQ(root->nodeFlags, 0);

    domAttrNode *xml = root->firstAttr;
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->nextSibling, nullptr);
    EXPECT_STREQ(xml->nodeName, "xmlns:xml");
    EXPECT_STREQ(xml->nodeValue, DOM_XML_NAMESPACE);
    // The length counts the characters of the URI without a terminating zero.
    EXPECT_EQ(xml->valueLength, 36);
    EXPECT_EQ(xml->nodeFlags, ATTR_FLAG_NS_DECL);
    EXPECT_EQ(xml->parentNode, root);
    EXPECT_EQ(xml->namespaceIndex, 1);

    // nsLast is the zero-based position of the last entry while namespace indexes start at 1, so
    // the highest index in use is nsLast + 1. Here that is 0 + 1 = 1, the xml entry.
    EXPECT_EQ(doc->nsLast, 0);
    domNS *ns = domGetNamespaceByIndex(doc, 1);
    ASSERT_NE(ns, nullptr);
    EXPECT_STREQ(ns->prefix, "xml");
    EXPECT_STREQ(ns->uri, DOM_XML_NAMESPACE);
    EXPECT_EQ(ns->index, 1);
}

TEST_F(Create, BaseURIAndPositionRecording)
{
    domDocument *d = domCreateDoc("file:///tmp/a.xml", 1);
    ASSERT_NE(d, nullptr);
    domNode *root = d->rootNode;
    EXPECT_TRUE(root->nodeFlags & NODE_FLAG_BASE_URI);
    EXPECT_TRUE(root->nodeFlags & NODE_FLAG_LINE_COLUMN);
    int line, column;
    EXPECT_EQ(domGetLineColumn(root, &line, &column), 0);
    EXPECT_EQ(line, 0);
    EXPECT_EQ(column, 0);
    // The base URI table is keyed by the node's address, not by its name or number.
    Tcl_HashEntry *h = Tcl_FindHashEntry(d->baseURIs, (char *)root);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(static_cast<char *>(Tcl_GetHashValue(h)), "file:///tmp/a.xml");
    domFreeDocument(d, nullptr, nullptr);
}

// Both documents must be alive during the comparison, since a freed address could be handed out
// again.
TEST_F(Create, DocumentsHaveDistinctNumbersAndLocks)
{
    domDocument *d = domCreateDoc(nullptr, 0);
    EXPECT_NE(d->documentNumber, doc->documentNumber);
    EXPECT_NE(d->lock, doc->lock);
    domFreeDocument(d, nullptr, nullptr);
}

TEST_F(Create, SplitQNameKeepsWholePrefixes)
{
    // A prefix this long shows that the split does not cut names at some fixed buffer size.
    std::string longPrefix(300, 'p');
    std::string longName = longPrefix + ":local";
    // The split happens at the first colon, so "a:b:c" gives "a" and "b:c". The colon result
    // reports that a colon was seen, even when the prefix or the local part is empty, as in ":x"
    // and "x:".
    struct { std::string name; int colon; std::string prefix, local; } cases[] = {
        {"a:b", 1, "a", "b"},
        {"plain", 0, "", "plain"},
        {":x", 1, "", "x"},
        {"x:", 1, "x", ""},
        {"a:b:c", 1, "a", "b:c"},
        {longName, 1, longPrefix, "local"},
    };
    for (auto &c : cases) {
        // The caller supplies the prefix buffer, and the name's length plus one always suffices.
        // The 'Z' filling makes sure that the terminator found after the prefix was written by the
        // split, including the empty prefix of "plain".
        std::vector<char> buf(c.name.size() + 1, 'Z');
        const char *local = nullptr;
        EXPECT_EQ(domSplitQName(c.name.c_str(), buf.data(), &local), c.colon) << c.name;
        EXPECT_EQ(std::string(buf.data()), c.prefix) << c.name;
        EXPECT_EQ(std::string(local), c.local) << c.name;
        EXPECT_EQ(std::string(domGetLocalName(c.name.c_str())), c.local) << c.name;
    }
}

TEST_F(Create, NamespaceTableFindsOrAdds)
{
    domNS *a = domNewNamespace(doc, "a", "urn:a");
    ASSERT_NE(a, nullptr);
    // Index 1 belongs to the xml namespace, so the first added entry gets 2.
    EXPECT_EQ(a->index, 2);
    EXPECT_EQ(domNewNamespace(doc, "a", "urn:a"), a);
    // An entry is identified by prefix and URI together; the same prefix with another URI is a new
    // entry.
    domNS *a2 = domNewNamespace(doc, "a", "urn:other");
    EXPECT_NE(a2, a);
    domNS *dflt = domNewNamespace(doc, nullptr, "urn:d");
    EXPECT_STREQ(dflt->prefix, "");
    EXPECT_EQ(domLookupNamespace(doc, "", "urn:d"), dflt);
    // Adding turns a null prefix into "", but the lookup does not: the default namespace is found
    // only by passing "".
    EXPECT_EQ(domLookupNamespace(doc, nullptr, "urn:d"), nullptr);
    EXPECT_EQ(domLookupNamespace(doc, "a", "urn:none"), nullptr);
    domNS *noUri = domNewNamespace(doc, "n", nullptr);
    EXPECT_STREQ(noUri->uri, "");
    EXPECT_EQ(domGetNamespaceByIndex(doc, 0), nullptr);
    EXPECT_EQ(domGetNamespaceByIndex(doc, -3), nullptr);
    // Five entries exist by now (xml, two for "a", the default and "n"), so nsLast is 4, the last
    // valid index is 5, and 6 is the first one out of range.
    EXPECT_EQ(domGetNamespaceByIndex(doc, doc->nsLast + 2), nullptr);
    for (int i = 1; i <= doc->nsLast + 1; i++) {
        EXPECT_EQ(domGetNamespaceByIndex(doc, i)->index, i);
    }
}

TEST_F(Create, NamespaceTableGrowsPastTheDirectIndexes)
{
    const int n = 5000;
    // The counter starts at 2 so that i equals the index the table assigns, with xml at 1.
    for (int i = 2; i <= n; i++) {
        std::string uri = "urn:n" + std::to_string(i);
        domNS *ns = domNewNamespace(doc, "p", uri.c_str());
        ASSERT_NE(ns, nullptr) << i;
        ASSERT_EQ(ns->index, i);
    }
    // Every pair is found again (through the index by pair), none twice.
    for (int i = 2; i <= n; i++) {
        std::string uri = "urn:n" + std::to_string(i);
        ASSERT_EQ(domNewNamespace(doc, "p", uri.c_str())->index, i);
    }
    EXPECT_EQ(domLookupNamespace(doc, "q", "urn:n2"), nullptr);
    EXPECT_EQ(domNewNamespace(doc, "xml", DOM_XML_NAMESPACE)->index, 1);
    // Had the second pass added even one duplicate, nsLast + 1 would exceed 5000.
    EXPECT_EQ(doc->nsLast + 1, n);

    // The node record keeps its namespace index in one byte. Index 254 is stored directly; from
    // 255 on the byte holds the escape value, and the real index comes from a table kept by the
    // document.
    struct Case { int index; unsigned char byte; } cases[] = {
        {254, 254}, {255, DOM_NS_INDEX_ESCAPE}, {n, DOM_NS_INDEX_ESCAPE}};
    for (const Case &k : cases) {
        // The pair with prefix "p" was added in the loop above, so the constructor finds the
        // existing entry and the element gets exactly k.index.
        std::string uri = "urn:n" + std::to_string(k.index);
        domNode *e = domNewElementNodeNS(doc, "p:e", uri.c_str(), ELEMENT_NODE);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->namespaceIndex, k.byte) << k.index;
        EXPECT_EQ(domGetNamespaceIndex(doc, e), k.index);
        EXPECT_STREQ(domNamespaceURI(e), uri.c_str());
    }
    // Only the elements with indexes 255 and 5000 need an entry in the side table; the one with
    // 254 does not.
    EXPECT_EQ(domNamespaceIndexEntries(doc), 2u);
    EXPECT_EQ(domGetNamespaceIndex(doc, nullptr), 0);
    EXPECT_STREQ(DOM_NS_TABLE_FULL_MSG, "domNewNamespace: maximum number of namespaces exceeded!");
}

TEST_F(Create, FragmentConstructorsNumberAndPush)
{
    domNode *e = domNewElementNode(doc, "e", ELEMENT_NODE);
    domTextNode *t = domNewTextNode(doc, "abc", 3, TEXT_NODE);
    domTextNode *c = domNewTextNode(doc, "x-y", 3, COMMENT_NODE);
    domTextNode *empty = domNewTextNode(doc, "", 0, CDATA_SECTION_NODE);
    domProcessingInstructionNode *pi =
        domNewProcessingInstructionNode(doc, "tgt", 3, "data here", 9);
    ASSERT_TRUE(e && t && c && empty && pi);

    // Each constructor pushes at the front, so the list runs from the newest node to the oldest,
    // opposite to the node numbers 5 to 1.
    std::vector<domNode *> expect = {(domNode *)pi, (domNode *)empty, (domNode *)c,
                                     (domNode *)t, e};
    std::vector<domNode *> got;
    domNode *prev = nullptr;
    for (domNode *n = doc->fragments; n; n = n->nextSibling) {
        EXPECT_EQ(n->previousSibling, prev);
        EXPECT_EQ(n->parentNode, nullptr);
        EXPECT_EQ(n->ownerDocument, doc);
        EXPECT_EQ(n->nodeFlags, 0);
        prev = n;
        got.push_back(n);
    }
    EXPECT_EQ(got, expect);
    EXPECT_EQ(e->nodeNumber, 1u);
    EXPECT_EQ(pi->nodeNumber, 5u);
    EXPECT_EQ(doc->nodeCounter, 6u);

    EXPECT_EQ(std::string(t->nodeValue, (size_t)t->valueLength), "abc");
    EXPECT_EQ(c->nodeType, COMMENT_NODE);
    EXPECT_EQ(empty->valueLength, 0);
    // Empty content is still a real pointer with length 0, so readers need no null check for this
    // case.
    EXPECT_NE(empty->nodeValue, nullptr);
    EXPECT_EQ(std::string(pi->targetValue, (size_t)pi->targetLength), "tgt");
    EXPECT_EQ(std::string(pi->dataValue, (size_t)pi->dataLength), "data here");
    EXPECT_EQ(pi->nodeType, PROCESSING_INSTRUCTION_NODE);

    // Names are interned: equal names share one pointer.
    domNode *e2 = domNewElementNode(doc, "e", ELEMENT_NODE);
    // Comparing pointers, not characters, is the point here: within one document equal names can
    // be compared by address.
    EXPECT_EQ(e2->nodeName, e->nodeName);
    // Each constructor makes only the kinds its record serves.
    const unsigned int counter = doc->nodeCounter;
    EXPECT_EQ(domNewTextNode(doc, "x", 1, ELEMENT_NODE), nullptr);
    EXPECT_EQ(domNewTextNode(doc, "x", 1, PROCESSING_INSTRUCTION_NODE), nullptr);
    EXPECT_EQ(domNewElementNode(doc, "x", TEXT_NODE), nullptr);
    EXPECT_EQ(domNewElementNodeNS(doc, "p:x", "urn:p", COMMENT_NODE), nullptr);
    EXPECT_EQ(doc->nodeCounter, counter);
    EXPECT_EQ(doc->fragments, e2);
    // The refused element must not leave its namespace behind, so the node kind has to be checked
    // before the namespace is added.
    EXPECT_EQ(domLookupNamespace(doc, "p", "urn:p"), nullptr);
}

TEST_F(Create, NamespaceOfElementsAndAttributes)
{
    domNode *e = domNewElementNodeNS(doc, "a:e", "urn:a", ELEMENT_NODE);
    domNode *d = domNewElementNodeNS(doc, "e", "urn:d", ELEMENT_NODE);
    ASSERT_TRUE(e && d);
    EXPECT_EQ(e->firstAttr, nullptr); // no declaration is added
    domAttrNode *decl = domCreateXMLNamespaceNode(e);
    domTextNode *t = domNewTextNode(doc, "t", 1, TEXT_NODE);
    domNode *plain = domNewElementNode(doc, "plain", ELEMENT_NODE);

    // An empty prefix and a null prefix differ: "" means the element is in a default namespace, as
    // d is, while null means the node has no namespace at all.
    struct { domNode *node; const char *uri, *prefix; } cases[] = {
        {e, "urn:a", "a"},
        {d, "urn:d", ""},
        {(domNode *)decl, nullptr, "xml"},  // a declaration has no URI
        {(domNode *)t, nullptr, nullptr},
        {plain, nullptr, nullptr},
        {nullptr, nullptr, nullptr},
    };
    for (auto &c : cases) {
        const char *uri = domNamespaceURI(c.node);
        const char *prefix = domNamespacePrefix(c.node);
        // A std::string cannot be built from a null pointer, so null is spelled out as a marker,
        // which also keeps it apart from an empty string.
        EXPECT_EQ(uri ? std::string(uri) : "<null>", c.uri ? c.uri : "<null>");
        EXPECT_EQ(prefix ? std::string(prefix) : "<null>", c.prefix ? c.prefix : "<null>");
    }
    domFreeAttribute(doc, decl);
}

TEST_F(Create, DocumentElementIsFirstElementNeverACommentOrPI)
{
    EXPECT_EQ(domSetDocumentElement(doc), nullptr);
    // The append constructors keep it up to date under the root node.
    domAppendNewTextNode(doc->rootNode, "c", 1, COMMENT_NODE, 0);
    EXPECT_EQ(doc->documentElement, nullptr);
    domAppendNewTextNode(doc->rootNode, "p", 1, COMMENT_NODE, 0);
    EXPECT_EQ(doc->documentElement, nullptr);
    // The root node doubles as the literal to copy, so the new element has an empty name; only its
    // being an element matters here.
    domNode *e = domAppendLiteralNode(doc->rootNode, doc->rootNode);
    EXPECT_EQ(doc->documentElement, e);
    domAppendLiteralNode(doc->rootNode, doc->rootNode);
    domAppendNewTextNode(doc->rootNode, "after", 5, COMMENT_NODE, 0);
    EXPECT_EQ(doc->documentElement, e);
    // A fresh search over the top level must agree with what the append constructors maintained,
    // passing over the leading comments and stopping at the first of the two elements.
    EXPECT_EQ(domSetDocumentElement(doc), e);
    // Below the top level nothing changes it.
    domAppendLiteralNode(e, e);
    EXPECT_EQ(doc->documentElement, e);
}

TEST_F(Create, AppendNewTextNode)
{
    domNode *root = doc->rootNode;
    domNode *e = child(root, "e");
    const unsigned int counter = doc->nodeCounter;
    // Empty text makes no node, and the refusal uses up no node number.
    EXPECT_EQ(domAppendNewTextNode(e, "x", 0, TEXT_NODE, 0), nullptr);
    EXPECT_EQ(e->firstChild, nullptr);
    EXPECT_EQ(doc->nodeCounter, counter);

    domTextNode *t = domAppendNewTextNode(e, "ab", 2, TEXT_NODE, 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->parentNode, e);
    // Text appended after a text node is added to that node, and the existing node is returned:
    // "ab" and "cd" become one value of length 4. Callers must not assume that each call yields a
    // new node.
    EXPECT_EQ(domAppendNewTextNode(e, "cd", 2, TEXT_NODE, 0), t);
    EXPECT_EQ(std::string(t->nodeValue, (size_t)t->valueLength), "abcd");
    EXPECT_EQ(e->firstChild, (domNode *)t);
    EXPECT_EQ(e->lastChild, (domNode *)t);

    // A CDATA section does not merge with the text before it; it becomes a sibling.
    domTextNode *cd = domAppendNewTextNode(e, "ef", 2, CDATA_SECTION_NODE, 0);
    ASSERT_NE(cd, nullptr);
    EXPECT_NE(cd, t);
    EXPECT_EQ(cd->previousSibling, (domNode *)t);
    EXPECT_EQ(t->nextSibling, (domNode *)cd);
    EXPECT_EQ(e->lastChild, (domNode *)cd);

    domTextNode *raw = domAppendNewTextNode(e, "<b>", 3, TEXT_NODE, 1);
    ASSERT_NE(raw, nullptr);
    EXPECT_TRUE(raw->nodeFlags & NODE_FLAG_RAW_TEXT);

    // Under the root node: a top-level node without parent.
    domTextNode *top = domAppendNewTextNode(root, "top", 3, COMMENT_NODE, 0);
    ASSERT_NE(top, nullptr);
    // Top-level nodes hang in the root node's child list, yet their own parent pointer stays null.
    // Code walking upwards must therefore not expect to arrive at the root node.
    EXPECT_EQ(top->parentNode, nullptr);
    EXPECT_EQ(root->lastChild, (domNode *)top);
    EXPECT_EQ(top->previousSibling, e);
}

TEST_F(Create, AppendLiteralNode)
{
    // The literal lives in a second document, as a template would, so the test can tell what is
    // copied from what is shared.
    domDocument *style = domCreateDoc(nullptr, 0);
    domNode *lit = domNewElementNode(style, "out:item", ELEMENT_NODE);
    EXPECT_EQ(domAppendLiteralNode(nullptr, lit), nullptr);
    domNode *top = domAppendLiteralNode(doc->rootNode, lit);
    ASSERT_NE(top, nullptr);
    EXPECT_STREQ(top->nodeName, "out:item");
    EXPECT_NE(top->nodeName, lit->nodeName); // interned in the target document
    EXPECT_EQ(top->ownerDocument, doc);
    EXPECT_EQ(top->parentNode, nullptr);
    EXPECT_EQ(top->firstAttr, nullptr);
    // The "out:" in the name is copied as plain text; no namespace is resolved from it.
    EXPECT_EQ(top->namespaceIndex, 0);
    domNode *inner = domAppendLiteralNode(top, lit);
    EXPECT_EQ(inner->parentNode, top);
    EXPECT_EQ(top->firstChild, inner);
    domFreeDocument(style, nullptr, nullptr);
}

TEST_F(Create, AppendConstructorsRefuseRecordsThatAreNotElements)
{
    // A text record has no child list and no name: nothing may be
    // appended under it or copied from it.
    domNode *e = child(doc->rootNode, "e");
    domNode *t = (domNode *)domAppendNewTextNode(e, "t", 1, TEXT_NODE, 0);
    domNode *pi = (domNode *)domNewProcessingInstructionNode(doc, "p", 1, "d", 1);
    const unsigned int counter = doc->nodeCounter;
    struct { const char *what; domNode *parent, *literal; } cases[] = {
        {"text parent", t, e}, {"PI parent", pi, e},
        {"text literal", e, t}, {"PI literal", e, pi},
    };
    for (auto &c : cases) {
        EXPECT_EQ(domAppendLiteralNode(c.parent, c.literal), nullptr) << c.what;
    }
    EXPECT_EQ(domAppendNewTextNode(t, "x", 1, TEXT_NODE, 0), nullptr);
    EXPECT_EQ(domAppendNewTextNode(pi, "x", 1, COMMENT_NODE, 0), nullptr);
    // Every refusal must come before a node number is taken.
    EXPECT_EQ(doc->nodeCounter, counter);
    EXPECT_EQ(e->lastChild, t);
    EXPECT_EQ(std::string(coerceToTextNode(t)->nodeValue, 1), "t");
}

TEST_F(Create, AppendConstructorsKeepOrderOnTheRightmostPath)
{
    // root -> a -> (b, c -> d); the rightmost path is root, a, c, d.
    domNode *root = doc->rootNode;
    domNode *a = child(root, "a");
    domNode *b = child(a, "b");
    domNode *c = child(a, "c");
    domNode *d = child(c, "d");
    // The child helper links nodes directly and does not maintain documentElement, so it is set by
    // hand once the tree stands.
    domSetDocumentElement(doc);

    struct Case { const char *name; domNode *parent; bool renumber; };
    // Appends one node of each sort under k.parent and checks whether that marked the document for
    // renumbering. The mark is needed when the new node, which holds the highest number so far,
    // does not come last in document order. A child of b, for example, comes before c but is
    // numbered after it.
    auto check = [&](const Case &k) {
        for (int kind = 0; kind < 2; kind++) {
            // The flag stays set once raised, so it is cleared before each append to show the
            // effect of that append alone.
            doc->nodeFlags &= (unsigned char)~DOC_FLAG_RENUMBER;
            // A comment is used because text could merge into a neighbour and then make no node.
            domNode *made = kind == 0
                ? (domNode *)domAppendNewTextNode(k.parent, "t", 1, COMMENT_NODE, 0)
                : domAppendLiteralNode(k.parent, k.parent);
            ASSERT_NE(made, nullptr);
            EXPECT_EQ((doc->nodeFlags & DOC_FLAG_RENUMBER) != 0, k.renumber)
                << k.name << " kind " << kind;
            // Take it out again so the path under test stays as it was.
            domUnlinkChild(made);
            // Left in place, an element appended under a would become its last child and push c
            // and d off the rightmost path.
            domFreeNode(made, nullptr, nullptr, 0);
        }
    };
    // Without fragments only the rightmost path keeps number order.
    for (const Case &k : {Case{"root", root, false}, Case{"a", a, false}, Case{"c", c, false},
                          Case{"d", d, false}, Case{"b", b, true}}) {
        check(k);
    }
    // Fragments order after the tree, so a fresh node anywhere numbers
    // out of order while one exists.
    domNode *frag = domNewElementNode(doc, "f", ELEMENT_NODE);
    // The helper takes "g" off the fragment list again, so "f" is the only fragment while the
    // cases below run.
    domNode *inFrag = child(frag, "g");
    for (const Case &k : {Case{"root", root, true}, Case{"d", d, true},
                          Case{"fragment", frag, true}, Case{"inside fragment", inFrag, true}}) {
        check(k);
    }
}

TEST_F(Create, DeepRightmostPathIsCutOff)
{
    // Up to 128 levels the path is walked; deeper parents count as off
    // the path, so appends there cost no more than the cut-off.
    domNode *parent = doc->rootNode;
    // The tree is a single chain, so each new node really is the rightmost one; only its depth
    // decides the answer. Depth 1 is the top-level element, 129 is the last depth accepted and 130
    // the first refused.
    for (int depth = 1; depth <= 300; depth++) {
        parent = child(parent, "n");
        doc->nodeFlags &= (unsigned char)~DOC_FLAG_RENUMBER;
        EXPECT_EQ(domIsOnRightmostPath(parent), depth <= 129) << depth;
    }
}

TEST_F(Create, LineColumnOnlyWithTheFlag)
{
    // Asking for positions here gives the root node a trailer, but plain constructors still make
    // records without one, as the first case shows.
    domDocument *d = domCreateDoc(nullptr, 1);
    domNode *plain = domNewElementNode(d, "plain", ELEMENT_NODE);
    domAttrNode *attr = d->rootNode->firstAttr;

    // A record made with the trailer, as the builders make them.
    auto *withPos = static_cast<domTextNode *>(domAllocRecord(sizeof(domTextNodeLC)));
    withPos->nodeType = TEXT_NODE;
    // The flag promises that the larger record with the trailer was allocated. Setting it on an
    // ordinary record would make the position lookup read past its end.
    withPos->nodeFlags = NODE_FLAG_LINE_COLUMN;
    withPos->ownerDocument = d;
    withPos->nodeValue = domCopyBytes("x", 1);
    withPos->valueLength = 1;
    reinterpret_cast<domTextNodeLC *>(withPos)->lineColumn = {7, 12};
    // Pushing the handmade node onto the fragment list makes it reachable from its document, like
    // a node from the constructors.
    domFragmentPush(d, (domNode *)withPos);

    struct { const char *what; domNode *node; int result, line, column; } cases[] = {
        {"element without trailer", plain, -1, -1, -1},
        {"text with trailer", (domNode *)withPos, 0, 7, 12},
        {"root with trailer", d->rootNode, 0, 0, 0},
        {"attribute", (domNode *)attr, -1, -1, -1},
        {"null", nullptr, -1, -1, -1},
    };
    for (auto &c : cases) {
        // The preset 99 shows that both outputs are written even on failure, when they must become
        // -1.
        int line = 99, column = 99;
        EXPECT_EQ(domGetLineColumn(c.node, &line, &column), c.result) << c.what;
        EXPECT_EQ(line, c.line) << c.what;
        EXPECT_EQ(column, c.column) << c.what;
    }
    domFreeDocument(d, nullptr, nullptr);
}

TEST_F(Create, ExceptionTexts)
{
    // The texts are compared character by character, spelling included. Codes without a text, such
    // as 11 and -1, give an empty string and not null.
    struct { domException code; const char *text; } cases[] = {
        {OK, "OK - no expection"}, {INDEX_SIZE_ERR, "INDEX_SIZE_ERR"},
        {HIERARCHY_REQUEST_ERR, "HIERARCHY_REQUEST_ERR"},
        {NOT_SUPPORTED_ERR, "NOT_SUPPORTED_ERR"}, {INUSE_ATTRIBUTE_ERR, "INUSE_ATTRIBUTE_ERR"},
        {11, ""}, {-1, ""},
    };
    for (auto &c : cases) EXPECT_STREQ(domException2String(c.code), c.text) << c.code;
}

TEST_F(Create, ModuleInitializeIsIdempotent)
{
    domModuleInitialize();
    domModuleInitialize();
    // Allocation must still work after the repeated initialization.
    void *p = domAlloc(sizeof(domNode));
    EXPECT_NE(p, nullptr);
    domFree(p);
}

} // namespace
