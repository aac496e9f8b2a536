// The tree builder driven directly, as the readers without expat drive it:
// the text, CDATA and namespace policies, positions and bases supplied by
// the caller, IDs, and the sticky error of a full namespace table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dom/internal.h"
#include "dom/treebuild.h"
#include "dom_tree_fixture.h"
#include "kelp_test.h"

namespace {

using kelptest::topShape;

// Pairs one tree builder with the document it fills and releases both at the end of the test.
// Tests set the policy fields of b after construction and before begin(), then send events through
// start, text, cdata and end, and call domTreeFinish themselves before they look at the tree.
struct Builder {
    domTreeBuilder b;
    domDocument *doc = nullptr;
    explicit Builder(int storeLineColumn = 0, const char *base = nullptr)
    {
        EXPECT_EQ(domTreeBuilderInit(&b), DOM_TREE_OK);
        // Both sides are told about positions: the builder through this field, the document when
        // it is created.
        b.storeLineColumn = storeLineColumn;
        doc = domCreateDoc(base, storeLineColumn);
    }
    ~Builder()
    {
        domTreeBuilderRelease(&b);
        if (doc) domFreeDocument(doc, nullptr, nullptr);
    }
    void begin(const char *base = nullptr) { ASSERT_EQ(domTreeBegin(&b, doc, base), DOM_TREE_OK); }
    // atts alternates names and values. It is taken by value so that the closing null can be added
    // here. idAttr is the index of the ID attribute's name in that flat list: 0 for {"id", "x"}, 2
    // for {"n", "1", "id", "x"}, and -1 for none.
    int start(const char *name, std::vector<const char *> atts = {}, int idAttr = -1)
    {
        atts.push_back(nullptr);
        return domTreeStartElement(&b, name, atts.data(), idAttr);
    }
    int text(const std::string &s) { return domTreeText(&b, s.data(), (int)s.size()); }
    int cdata(const std::string &s) { return domTreeCDATA(&b, s.data(), (int)s.size()); }
    int end() { return domTreeEndElement(&b); }
};

// Text, blank, CDATA, text inside one element under each policy.
TEST(TreeBuild, TextAndCDATAPolicies)
{
    // The first three rows feed the same input, "x ", CDATA " y" and " z", and differ only in
    // policy. Merging gives one node 'x  y z' with two blanks in the middle, one from the text and
    // one from the CDATA.
    struct Row {
        const char *what;
        int mergeText, cdataPolicy, ignoreWhiteSpaces;
        const char *shape;
    } rows[] = {
        {"merged (expat)", 1, DOM_TREE_CDATA_MERGE, 1, "a('x  y z')"},
        {"separate runs (simple reader)", 0, DOM_TREE_CDATA_SEPARATE, 1, "a('x ',' y',' z')"},
        {"CDATA nodes", 1, DOM_TREE_CDATA_NODES, 1, "a('x ',<[ y]>,' z')"},
        {"blank CDATA kept separate", 0, DOM_TREE_CDATA_SEPARATE, 1, "a('x ',' ',' z')"},
    };
    for (const Row &r : rows) {
        Builder t;
        t.b.mergeText = r.mergeText;
        t.b.cdataPolicy = r.cdataPolicy;
        t.b.ignoreWhiteSpaces = r.ignoreWhiteSpaces;
        t.begin();
        t.start("a");
        t.text("x ");
        // The label selects the input: a row whose text contains "blank" gets a CDATA section of
        // one space. Rewording a label can therefore change what is tested.
        t.cdata(std::string(r.what).find("blank") != std::string::npos ? " " : " y");
        t.text(" z");
        t.end();
        ASSERT_EQ(domTreeFinish(&t.b), DOM_TREE_OK);
        EXPECT_EQ(topShape(t.doc), r.shape) << r.what;
        EXPECT_EQ(t.doc->documentElement, t.doc->rootNode->firstChild) << r.what;
    }
}

TEST(TreeBuild, WhitespaceRuleAndTextOutsideTheDocumentElement)
{
    for (int ignore : {1, 0}) {
        Builder t;
        t.b.ignoreWhiteSpaces = ignore;
        t.begin();
        t.text("dropped outside");
        t.start("a");
        // This blank run lies inside a, so ignoreWhiteSpaces alone decides whether it becomes a
        // node.
        t.text(" \t\r\n");
        t.start("b");
        t.end();
        domTreeTextNode(&t.b, "", 0);   // forced, even empty
        t.end();
        t.text("after");
        // Unlike the text around the document element, a comment there is kept and becomes a
        // top-level node.
        domTreeComment(&t.b, "c", 1);
        ASSERT_EQ(domTreeFinish(&t.b), DOM_TREE_OK);
        EXPECT_EQ(topShape(t.doc), ignore ? "a(b,'')" + std::string(",<!c>")
                                          : "a(' \t\r\n',b,''),<!c>");
    }
}

TEST(TreeBuild, NamespacesOnAndOff)
{
    for (int process : {1, 0}) {
        Builder t;
        t.b.processNamespaces = process;
        t.begin();
        // The declaration stands second and the element itself uses its prefix, so the builder has
        // to see the whole attribute list before it can resolve p:a.
        t.start("p:a", {"class", "x", "xmlns:p", "urn:p", "p:at", "1", "xml:lang", "en"});
        t.start("b", {"xmlns", "urn:d"});
        t.end();
        t.end();
        ASSERT_EQ(domTreeFinish(&t.b), DOM_TREE_OK);
        domNode *a = t.doc->documentElement;
        domNode *b = a->firstChild;
        if (process) {
            // declarations first, then the attributes in document order
            EXPECT_EQ(topShape(t.doc), "p:a[xmlns:p=urn:p class=x p:at=1 xml:lang=en](b[xmlns=urn:d])");
            EXPECT_STREQ(domNamespaceURI(a), "urn:p");
            EXPECT_STREQ(domNamespaceURI(b), "urn:d");
            // With declarations moved to the front the list is xmlns:p, class, p:at, xml:lang, so
            // three steps lead to the last. Its xml prefix resolves although nothing declares it.
            domAttrNode *lang = a->firstAttr->nextSibling->nextSibling->nextSibling;
            EXPECT_STREQ(domNamespaceURI(reinterpret_cast<domNode *>(lang)), DOM_XML_NAMESPACE);
            EXPECT_TRUE(a->firstAttr->nodeFlags & ATTR_FLAG_NS_DECL);
        } else {
            EXPECT_EQ(topShape(t.doc), "p:a[class=x xmlns:p=urn:p p:at=1 xml:lang=en](b[xmlns=urn:d])");
            EXPECT_EQ(domNamespaceURI(a), nullptr);
            EXPECT_EQ(domNamespaceURI(b), nullptr);
            // With namespaces off the given order stays, so the second attribute is xmlns:p, now
            // an ordinary attribute without the declaration flag.
            EXPECT_EQ(a->firstAttr->nextSibling->nodeFlags, 0);
        }
    }
}

TEST(TreeBuild, IDsFirstElementKeepsTheValue)
{
    Builder t;
    t.begin();
    t.start("r");
    t.start("e", {"id", "x"}, 0);
    t.end();
    t.start("f", {"n", "1", "id", "x"}, 2);
    t.end();
    t.end();
    ASSERT_EQ(domTreeFinish(&t.b), DOM_TREE_OK);
    ASSERT_NE(t.doc->ids, nullptr);
    Tcl_HashEntry *h = Tcl_FindHashEntry(t.doc->ids, "x");
    ASSERT_NE(h, nullptr);
    domNode *e = t.doc->documentElement->firstChild;
    // The second element with ID x neither replaces the entry nor causes an error. Its attribute
    // is kept as plain data without the ID flag, which the last check confirms.
    EXPECT_EQ(Tcl_GetHashValue(h), e);
    EXPECT_TRUE(e->firstAttr->nodeFlags & ATTR_FLAG_ID);
    EXPECT_FALSE(e->nextSibling->firstAttr->nextSibling->nodeFlags & ATTR_FLAG_ID);
}

// Positions from the caller's procedure; a changed base is recorded on
// the first node made under it and stays in force for its content.
TEST(TreeBuild, PositionsAndBases)
{
    Builder t(1, "main.xml");
    // Stands for the reader's place in its input. Changing it between events changes the column
    // reported for nodes made from then on.
    int offset = 0;
    t.b.positionData = &offset;
    // A lambda without captures converts to a plain function pointer, so the offset has to arrive
    // through positionData.
    t.b.positionProc = [](void *cd, int *line, int *column) {
        *line = 0;
        *column = *static_cast<int *>(cd);
    };
    t.begin("main.xml");
    offset = 3;
    t.start("a");
    domTreeSetBase(&t.b, "ent.xml");
    offset = 7;
    t.start("b");
    // Text is held back until other markup ends it. The offset is 9 by the time end() creates the
    // node, so the column is 9 and not 7.
    t.text("t");
    offset = 9;
    t.end();
    // The base returns to that of the parent before c starts, so c needs no record of its own and
    // findBaseURI still gives main.xml.
    domTreeSetBase(&t.b, "main.xml");
    t.start("c");
    t.end();
    t.end();
    ASSERT_EQ(domTreeFinish(&t.b), DOM_TREE_OK);
    domNode *a = t.doc->documentElement, *b = a->firstChild, *c = b->nextSibling;
    EXPECT_EQ(domLineColumnOf(a)->column, 3);
    EXPECT_EQ(domLineColumnOf(b)->column, 7);
    EXPECT_EQ(domLineColumnOf(b->firstChild)->column, 9);   // the markup that ended the text
    EXPECT_STREQ(findBaseURI(a), "main.xml");
    EXPECT_TRUE(b->nodeFlags & NODE_FLAG_BASE_URI);
    EXPECT_FALSE(b->firstChild->nodeFlags & NODE_FLAG_BASE_URI);
    EXPECT_STREQ(findBaseURI(b->firstChild), "ent.xml");
    EXPECT_FALSE(c->nodeFlags & NODE_FLAG_BASE_URI);
    EXPECT_STREQ(findBaseURI(c), "main.xml");
}

TEST(TreeBuild, ManyDeclarationsOnOneElement)
{
    Builder t;
    t.begin();
    const int n = 2000;
    std::vector<std::string> decls;
    for (int i = 0; i < n; i++) {
        decls.push_back("xmlns:p" + std::to_string(i));
        decls.push_back("urn:" + std::to_string(i));
    }
    std::vector<const char *> atts;
    // The pointers are taken only once decls is complete. While it grows, its strings may move,
    // and pointers from c_str() would then dangle.
    for (const std::string &s : decls) atts.push_back(s.c_str());
    ASSERT_EQ(t.start("p1999:a", atts), DOM_TREE_OK);
    // The first element uses the last prefix declared on itself; this one uses a prefix from the
    // middle, inherited from its parent.
    ASSERT_EQ(t.start("p300:b"), DOM_TREE_OK);
    ASSERT_EQ(domTreeEndElement(&t.b), DOM_TREE_OK);
    ASSERT_EQ(domTreeEndElement(&t.b), DOM_TREE_OK);
    ASSERT_EQ(domTreeFinish(&t.b), DOM_TREE_OK);
    domNode *a = t.doc->rootNode->firstChild;
    EXPECT_STREQ(domNamespaceURI(a), "urn:1999");
    EXPECT_STREQ(domNamespaceURI(a->firstChild), "urn:300");
    int decl = 0;
    // decl counts along with the list, so declaration number i must carry urn:i. This shows that
    // the order survived, and the final count that none was dropped.
    for (domAttrNode *d = a->firstAttr; d; d = d->nextSibling, decl++) {
        ASSERT_STREQ(domGetNamespaceByIndex(t.doc, domGetNamespaceIndex(t.doc, d))->uri,
                     ("urn:" + std::to_string(decl)).c_str());
    }
    EXPECT_EQ(decl, n);
    EXPECT_EQ(kelptest::checkLinks(t.doc), "");
}

// Past a few dozen declarations in force prefixes are found by index:
// redeclarations shadow and ending elements uncover, as with a scan.
TEST(TreeBuild, ManyDeclarationsInForceShadowAndUncover)
{
    Builder t;
    t.begin();
    std::vector<std::string> decls;
    for (int i = 0; i < 40; i++) {
        decls.push_back("xmlns:p" + std::to_string(i));
        decls.push_back("urn:" + std::to_string(i));
    }
    std::vector<const char *> outer;
    for (const std::string &s : decls) outer.push_back(s.c_str());
    ASSERT_EQ(t.start("r", outer), DOM_TREE_OK);
    // p5 hides an outer binding while q is new, which tests both ways a scope can end: p5 goes
    // back to urn:5, and q goes back to unbound.
    ASSERT_EQ(t.start("p5:a", {"xmlns:p5", "urn:x", "xmlns:q", "urn:q"}), DOM_TREE_OK);
    ASSERT_EQ(t.start("p5:b"), DOM_TREE_OK);                  // r/a/b
    ASSERT_EQ(t.end(), DOM_TREE_OK);
    ASSERT_EQ(t.start("q:c"), DOM_TREE_OK);                   // r/a/c
    ASSERT_EQ(t.end(), DOM_TREE_OK);
    ASSERT_EQ(t.end(), DOM_TREE_OK);
    ASSERT_EQ(t.start("p5:d"), DOM_TREE_OK);                  // r/d: p5 uncovered
    ASSERT_EQ(t.end(), DOM_TREE_OK);
    ASSERT_EQ(t.start("q:e"), DOM_TREE_OK);                   // r/e: q unbound again
    ASSERT_EQ(t.end(), DOM_TREE_OK);
    // The last outer prefix is looked up after the inner scope has gone, so removing p5 and q must
    // not have disturbed the other entries.
    ASSERT_EQ(t.start("p39:f"), DOM_TREE_OK);
    ASSERT_EQ(t.end(), DOM_TREE_OK);
    ASSERT_EQ(t.end(), DOM_TREE_OK);
    ASSERT_EQ(t.start("p5:g"), DOM_TREE_OK);                  // after r: nothing in force
    ASSERT_EQ(t.end(), DOM_TREE_OK);
    ASSERT_EQ(domTreeFinish(&t.b), DOM_TREE_OK);
    // r has the children a, d, e, f and a has b, c. The sibling steps below therefore reach d with
    // urn:5 and e with no namespace, and lastChild reaches f.
    domNode *r = t.doc->rootNode->firstChild, *a = r->firstChild;
    // A missing namespace is shown as "-", since a std::string must not be built from a null
    // pointer.
    auto uri = [](domNode *n) { const char *u = domNamespaceURI(n); return std::string(u ? u : "-"); };
    EXPECT_EQ(uri(a), "urn:x");
    EXPECT_EQ(uri(a->firstChild), "urn:x");
    EXPECT_EQ(uri(a->lastChild), "urn:q");
    EXPECT_EQ(uri(a->nextSibling), "urn:5");
    EXPECT_EQ(uri(a->nextSibling->nextSibling), "-");
    EXPECT_EQ(uri(r->lastChild), "urn:39");
    EXPECT_EQ(uri(r->nextSibling), "-");
}

// Every element and attribute in document order as name{uri}.
std::string expandedNames(domNode *n)
{
    std::string out;
    for (; n; n = n->nextSibling) {
        if (n->nodeType != ELEMENT_NODE) continue;
        const char *u = domNamespaceURI(n);
        out += std::string(n->nodeName) + "{" + (u ? u : "") + "}";
        for (domAttrNode *a = n->firstAttr; a; a = a->nextSibling) {
            // Declarations are left out because the text is about what the names resolved to. An
            // element or attribute without a namespace prints empty braces.
            if (a->nodeFlags & ATTR_FLAG_NS_DECL) continue;
            const char *au = domNamespaceURI(reinterpret_cast<domNode *>(a));
            out += " @" + std::string(a->nodeName) + "{" + (au ? au : "") + "}";
        }
        if (n->firstChild) out += " (" + expandedNames(n->firstChild) + ")";
        if (n->nextSibling) out += " ";
    }
    return out;
}

// The builder remembers names, what their prefixes resolved to and the
// pairs declared: names alike in their first 8 or 16 bytes stay apart, a
// prefix bound again (or a default namespace set again) in a nested scope
// and uncovered after it resolves afresh, and a second document built by
// the same builder gets names of its own table.
TEST(TreeBuild, RepeatedNamesAcrossScopes)
{
    Builder t;
    for (int round = 0; round < 2; round++) {
        if (round == 1) {
            // The builder lives on while its document is replaced, so in the second round any name
            // it still held from the first would point into freed memory. The new document is
            // freed by the destructor of t.
            domFreeDocument(t.doc, nullptr, nullptr);
            t.doc = domCreateDoc(nullptr, 0);
        }
        t.begin();
        t.start("r", {"xmlns:p", "urn:1", "xmlns:q", "urn:q"});
        // The second pass repeats the same names in the same scopes, so results remembered from
        // the first must give identical output.
        for (int i = 0; i < 2; i++) {
            // "p:abcdefghijklmn" is 16 bytes long, so these names differ from their partners only
            // at byte 17. "abcdefgh" and "abcdefghi" share their first 8 bytes in the same way.
            t.start("p:abcdefghijklmn1", {"p:abcdefghijklmnA", "1", "abcdefgh", "2", "abcdefghi", "3"});
            t.start("p:abcdefghijklmn2", {"xmlns:p", "urn:2", "p:abcdefghijklmnB", "4", "p:abcdefghijklmnA", "5"});
            t.start("p:item", {"q:item", "6"});
            t.end();
            // q now gets the URI that p has in the outer scope, so q:item resolves to urn:1 here,
            // while the attribute q:item just before resolved to urn:q.
            t.start("q:item", {"xmlns", "urn:d", "xmlns:q", "urn:1"});
            t.start("item", {"xmlns", "urn:d"});   // the binding in force again
            t.end();
            t.start("item");
            t.end();
            t.end();
            t.end();
            // p:item resolved to urn:2 in the scope that has just ended. Here the outer binding is
            // back, and the same name must give urn:1.
            t.start("p:item", {"p:abcdefghijklmnA", "7", "xml:lang", "en"});
            t.end();
            // An empty xmlns value takes the element out of any default namespace, so it prints as
            // item{}.
            t.start("item", {"xmlns", ""});
            t.end();
            t.end();
        }
        t.end();
        ASSERT_EQ(domTreeFinish(&t.b), DOM_TREE_OK);
        const std::string once =
            "p:abcdefghijklmn1{urn:1} @p:abcdefghijklmnA{urn:1} @abcdefgh{} @abcdefghi{} ("
            "p:abcdefghijklmn2{urn:2} @p:abcdefghijklmnB{urn:2} @p:abcdefghijklmnA{urn:2} ("
            "p:item{urn:2} @q:item{urn:q} q:item{urn:1} (item{urn:d} item{urn:d})) "
            "p:item{urn:1} @p:abcdefghijklmnA{urn:1} @xml:lang{" DOM_XML_NAMESPACE "} item{})";
        EXPECT_EQ(expandedNames(t.doc->documentElement), "r{} (" + once + " " + once + ")")
            << "round " << round;
        domNode *first = t.doc->documentElement->firstChild;
        // EXPECT_EQ on two char pointers compares addresses, not text. It holds only if the name
        // was interned in the table of the current document.
        EXPECT_EQ(first->nodeName, domInternName(&t.doc->tagNames, "p:abcdefghijklmn1"));
        EXPECT_EQ(first->firstAttr->nodeName,
                  domInternName(&t.doc->attrNames, "p:abcdefghijklmnA"));
        EXPECT_EQ(kelptest::checkLinks(t.doc), "");
    }
}

}  // namespace
