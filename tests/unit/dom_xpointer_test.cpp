// The XPointer-style walkers: child, sibling, descendant, ancestor.
#include "dom_tree_fixture.h"

#include <functional>

using namespace kelptest;

namespace {

// Runs the four walkers over one small tree and compares the nodes they report, in order, with a
// table of expectations. The walkers hand each match to collect(), which appends it to the Hits
// passed as client data. The fixture builds the tree anew for each test, so a test may add
// fragments or top-level nodes of its own. Each search needs a fresh Hits, since both the node
// list and the stop position run on from earlier calls.
struct Hits {
    std::vector<domNode *> nodes;
    int stopAt = 0;  // non-zero: answer 7 on this call
};

// The node is stored before the answer is chosen, so the node that ends a search is in the list
// too. 7 is just a non-zero value that the tests can recognise when the walker returns it.
int collect(domNode *node, void *cd)
{
    Hits *h = static_cast<Hits *>(cd);
    h->nodes.push_back(node);
    return (h->stopAt && (int)h->nodes.size() == h->stopAt) ? 7 : 0;
}

class XPointer : public DomTest {
public:
    // <r><p a="1"><p a="2"/>'t'</p><q a="1"/>'u'<p b="x"/><!c></r>
    domNode *r, *p1, *p2, *tt, *q, *u, *p3, *cm;
    // Nodes are appended in document order, which the expected lists rely on. p1 and q share a="1"
    // so that an attribute filter can match across element names, and p2 is a "p" inside a "p" to
    // show whether a search enters a node that matched.
    void SetUp() override
    {
        DomTest::SetUp();
        r = el(root(), "r");
        p1 = el(r, "p");
        domSetAttribute(p1, "a", "1");
        p2 = el(p1, "p");
        domSetAttribute(p2, "a", "2");
        tt = text(p1, "t");
        q = el(r, "q");
        domSetAttribute(q, "a", "1");
        u = text(r, "u");
        p3 = el(r, "p");
        domSetAttribute(p3, "b", "x");
        cm = comment(r, "c");
    }
    // Rows without an attribute value pass null, which gives length 0.
    static int len(const char *s) { return s ? (int)std::strlen(s) : 0; }
};

TEST_F(XPointer, Children)
{
    // expectations as indexes into {p1, p2, tt, q, u, p3, cm}
    std::vector<domNode *> ids = {p1, p2, tt, q, u, p3, cm};
    // With all set, every match is reported and instance is 0. Otherwise instance picks one match,
    // counted from 1 at the front or from -1 at the back.
    struct Row { int all, instance; domNodeType type; const char *element, *attrName, *attrValue;
                 std::vector<int> expect; };
    // p2 and tt are not children of r, so indexes 1 and 2 are never expected. Instance 2 among
    // elements is q, index 3, because the count covers only nodes that pass the filter. The value
    // "12" finds nothing although "1" is its prefix, and instances 0 and 9 select nothing.
    std::vector<Row> rows = {
        {0, 2, ELEMENT_NODE, nullptr, nullptr, nullptr, {3}},
        {0, -1, ELEMENT_NODE, nullptr, nullptr, nullptr, {5}},
        {0, 1, ALL_NODES, nullptr, nullptr, nullptr, {0}},
        {0, -1, ALL_NODES, nullptr, nullptr, nullptr, {6}},
        {0, 1, TEXT_NODE, nullptr, nullptr, nullptr, {4}},
        {1, 0, ALL_NODES, "p", nullptr, nullptr, {0, 5}},
        {1, 0, ALL_NODES, nullptr, "a", "*", {0, 3}},
        {1, 0, ALL_NODES, nullptr, "a", "1", {0, 3}},
        {1, 0, ALL_NODES, nullptr, "a", "12", {}},
        {1, 0, ELEMENT_NODE, "q", "a", "1", {3}},
        {0, 0, ALL_NODES, nullptr, nullptr, nullptr, {}},
        {0, 9, ALL_NODES, nullptr, nullptr, nullptr, {}},
    };
    for (auto &k : rows) {
        Hits h;
        EXPECT_EQ(domXPointerChild(r, k.all, k.instance, k.type, k.element, k.attrName,
                                   k.attrValue, len(k.attrValue), collect, &h), 0);
        std::vector<domNode *> want;
        for (int i : k.expect) want.push_back(ids[(size_t)i]);
        EXPECT_EQ(h.nodes, want) << "instance " << k.instance;
    }
    // A text node has no children, so even a search for everything reports nothing.
    Hits h;
    EXPECT_EQ(domXPointerChild(tt, 1, 0, ALL_NODES, nullptr, nullptr, nullptr, 0, collect, &h), 0);
    EXPECT_TRUE(h.nodes.empty());
}

TEST_F(XPointer, Siblings)
{
    struct Row { domNode *XPointer::*node; int forward, all, instance; domNodeType type;
                 std::vector<domNode *XPointer::*> expect; };
    // Backward searches count from the nearest sibling outwards. From p3 that order is u, q, p1,
    // so among elements instance 2 is p1, -1 is the farthest, again p1, and -3 among all nodes is
    // u. From q only p1 precedes, so -2 has no match.
    std::vector<Row> rows = {
        {&XPointer::q, 1, 1, 0, ALL_NODES, {&XPointer::u, &XPointer::p3, &XPointer::cm}},
        {&XPointer::q, 1, 0, 1, ELEMENT_NODE, {&XPointer::p3}},
        {&XPointer::p1, 1, 0, -1, ALL_NODES, {&XPointer::cm}},
        {&XPointer::p1, 1, 0, -2, ELEMENT_NODE, {&XPointer::q}},
        {&XPointer::p3, 0, 1, 0, ALL_NODES, {&XPointer::u, &XPointer::q, &XPointer::p1}},
        {&XPointer::p3, 0, 0, 2, ELEMENT_NODE, {&XPointer::p1}},
        {&XPointer::p3, 0, 0, -1, ELEMENT_NODE, {&XPointer::p1}},
        {&XPointer::p3, 0, 0, -3, ALL_NODES, {&XPointer::u}},
        {&XPointer::q, 0, 0, -2, ALL_NODES, {}},     // never the node itself
        {&XPointer::p1, 0, 1, 0, ALL_NODES, {}},
        {&XPointer::r, 1, 0, -1, ALL_NODES, {}},     // no parent
    };
    for (auto &k : rows) {
        Hits h;
        EXPECT_EQ(domXPointerXSibling(this->*k.node, k.forward, k.all, k.instance, k.type,
                                      nullptr, nullptr, nullptr, 0, collect, &h), 0);
        std::vector<domNode *> want;
        for (auto m : k.expect) want.push_back(this->*m);
        EXPECT_EQ(h.nodes, want) << "forward " << k.forward << " instance " << k.instance;
    }
}

TEST_F(XPointer, FragmentsHaveNoSiblings)
{
    domNode *f1 = frag("f1");
    domNode *f2 = frag("f2");
    domNode *f3 = frag("f3");
    // Three fragments give the middle one a neighbour on both sides, so a walk along the list that
    // links them would show up in either direction.
    for (domNode *f : {f1, f2, f3}) {
        for (int forward = 0; forward <= 1; forward++) {
            Hits h;
            domXPointerXSibling(f, forward, 1, 0, ALL_NODES, nullptr, nullptr, nullptr, 0,
                                collect, &h);
            EXPECT_TRUE(h.nodes.empty());
        }
    }
    // top-level nodes are siblings of each other
    domNode *late = el(root(), "late");
    Hits h;
    domXPointerXSibling(late, 0, 1, 0, ALL_NODES, nullptr, nullptr, nullptr, 0, collect, &h);
    EXPECT_EQ(h.nodes, (std::vector<domNode *>{r}));
}

TEST_F(XPointer, DescendantsAndAncestors)
{
    struct Row { bool descendant; domNode *XPointer::*node; int all, instance; domNodeType type;
                 const char *element; std::vector<domNode *XPointer::*> expect; int counterAfter; };
    // With all set, the search doesn't enter a node that matched: p1 is reported but p2 inside it
    // is not. A search for one instance does enter it, so p1 counts 1 and p2 counts 2. From the
    // back, p3 is -1 and p1 is -2. Ancestors count from the nearest in both directions, so -1 from
    // p2 is p1.
    std::vector<Row> rows = {
        {true, &XPointer::r, 1, 0, ALL_NODES, "p", {&XPointer::p1, &XPointer::p3}, 2},
        {true, &XPointer::r, 0, 2, ALL_NODES, "p", {&XPointer::p2}, 2},
        {true, &XPointer::r, 0, -1, ALL_NODES, "p", {&XPointer::p3}, -1},
        {true, &XPointer::r, 0, -2, ALL_NODES, "p", {&XPointer::p1}, -2},
        {true, &XPointer::r, 0, 1, TEXT_NODE, nullptr, {&XPointer::tt}, 1},
        {true, &XPointer::r, 0, 7, ELEMENT_NODE, nullptr, {}, 4},
        {false, &XPointer::p2, 1, 0, ELEMENT_NODE, nullptr, {&XPointer::p1, &XPointer::r}, 2},
        {false, &XPointer::p2, 0, 2, ELEMENT_NODE, nullptr, {&XPointer::r}, 2},
        {false, &XPointer::p2, 0, -1, ELEMENT_NODE, nullptr, {&XPointer::p1}, -1},
        {false, &XPointer::tt, 1, 0, ALL_NODES, "p", {&XPointer::p1}, 1},
        {false, &XPointer::r, 1, 0, ALL_NODES, nullptr, {}, 0},  // the root node never
    };
    for (auto &k : rows) {
        Hits h;
        // The walker keeps its count of matches here, so it must start at 0 for each search. It
        // runs down for negative instances, and a search that finds too few leaves the number of
        // matches: 4 elements when 7 were asked for.
        int counter = 0;
        int rc = k.descendant
            ? domXPointerDescendant(this->*k.node, k.all, k.instance, &counter, k.type, k.element,
                                    nullptr, nullptr, 0, collect, &h)
            : domXPointerAncestor(this->*k.node, k.all, k.instance, &counter, k.type, k.element,
                                  nullptr, nullptr, 0, collect, &h);
        EXPECT_EQ(rc, 0);
        std::vector<domNode *> want;
        for (auto m : k.expect) want.push_back(this->*m);
        EXPECT_EQ(h.nodes, want) << (k.descendant ? "descendant " : "ancestor ") << k.instance;
        // a search for one instance stops where it is found
        EXPECT_EQ(counter, k.counterAfter) << k.instance;
    }
}

TEST_F(XPointer, CallbackAnswerEndsTheSearch)
{
    Hits h;
    h.stopAt = 2;
    int counter = 0;
    EXPECT_EQ(domXPointerDescendant(r, 1, 0, &counter, ALL_NODES, nullptr, nullptr, nullptr, 0,
                                    collect, &h), 7);
    // p2 and tt are missing because p1 matched and was not entered; q is then the second match and
    // ends the search.
    EXPECT_EQ(h.nodes, (std::vector<domNode *>{p1, q}));
    Hits h2;
    h2.stopAt = 1;
    EXPECT_EQ(domXPointerChild(r, 1, 0, ALL_NODES, nullptr, nullptr, nullptr, 0, collect, &h2), 7);
    EXPECT_EQ(h2.nodes.size(), 1u);
}

}  // namespace

namespace {

// The root node's children have no parentNode; a search from the root
// node still covers the whole top level and ends there.
TEST_F(XPointer, DescendantsOfTheRootNode)
{
    domNode *pi = reinterpret_cast<domNode *>(
        domNewProcessingInstructionNode(doc, "t", 1, "d", 1));
    // The rows below expect pi between r and late, so the test can't go on if the append fails.
    ASSERT_EQ(domAppendChild(root(), pi), OK);
    domNode *late = comment(root(), "late");
    struct Row { int all, instance; domNodeType type; const char *element;
                 std::vector<domNode *> expect; };
    // r doesn't match "p", so the search enters it and finds p1 and p3. cm lies inside r and
    // therefore comes before late, which makes late comment 2 and leaves nothing for 3. From the
    // back, late is -1 and pi is -2.
    std::vector<Row> rows = {
        {1, 0, ALL_NODES, "p", {p1, p3}},
        {1, 0, COMMENT_NODE, nullptr, {cm, late}},
        {0, -1, ALL_NODES, nullptr, {late}},
        {0, -2, ALL_NODES, nullptr, {pi}},
        {0, 2, COMMENT_NODE, nullptr, {late}},
        {0, 3, COMMENT_NODE, nullptr, {}},
        {1, 0, ALL_NODES, "none", {}},
    };
    for (auto &k : rows) {
        Hits h;
        int counter = 0;
        EXPECT_EQ(domXPointerDescendant(root(), k.all, k.instance, &counter, k.type, k.element,
                                        nullptr, nullptr, 0, collect, &h), 0);
        EXPECT_EQ(h.nodes, k.expect) << k.all << " " << k.instance;
    }
    // The child walker must list the same top level without entering r.
    Hits kids;
    domXPointerChild(root(), 1, 0, ALL_NODES, nullptr, nullptr, nullptr, 0, collect, &kids);
    EXPECT_EQ(kids.nodes, (std::vector<domNode *>{r, pi, late}));
}

}  // namespace
