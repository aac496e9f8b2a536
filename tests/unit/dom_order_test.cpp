// Document order: domPrecedes after edits, across fragments and
// documents, attributes, renumbering.
#include "dom_tree_fixture.h"

#include <algorithm>
#include <random>
#include <thread>

using namespace kelptest;

namespace {

class Order : public DomTest {
public:
    // Every pair of nodes must compare as in the reference order, and
    // sorting a shuffled copy with domPrecedes must give it back.
    void expectOrder(const std::vector<domNode *> &expected)
    {
        // Each pair is asked both ways and each node is compared with itself, which must give 0.
        // Three nodes make nine questions, and three of them expect 1.
        for (size_t i = 0; i < expected.size(); i++) {
            for (size_t j = 0; j < expected.size(); j++) {
                ASSERT_EQ(domPrecedes(expected[i], expected[j]), i < j ? 1 : 0)
                    << "positions " << i << " and " << j;
            }
        }
        std::vector<domNode *> shuffled = expected;
        std::mt19937 rng(7);
        std::shuffle(shuffled.begin(), shuffled.end(), rng);
        // std::sort needs a strict weak ordering, so the comparator may hold only for a definite
        // 1, and a node compared with itself must give false.
        std::sort(shuffled.begin(), shuffled.end(),
                  [](domNode *x, domNode *y) { return domPrecedes(x, y) == 1; });
        EXPECT_EQ(shuffled, expected);
    }
};

TEST_F(Order, AfterRandomEdits)
{
    std::vector<domNode *> elements;
    domNode *top = el(root(), "top");
    elements.push_back(top);
    for (int i = 0; i < 40; i++) {
        // The list holds i + 1 elements here, so the parent index is 7i mod (i + 1): 0, 1, 2, 1, 3
        // for the first five steps. That mixes nested chains with nodes that have several
        // children.
        domNode *parent = elements[(size_t)(i * 7) % elements.size()];
        elements.push_back(el(parent, "e"));
        if (i % 3 == 0) text(parent, "t");
    }
    std::mt19937 rng(42);
    for (int round = 0; round < 60; round++) {
        domNode *x = elements[rng() % elements.size()];
        domNode *y = elements[rng() % elements.size()];
        // Return codes are ignored because a random pick can ask for an impossible move, such as x
        // and y being the same node. The links must hold after the round either way.
        switch (rng() % 6) {
        case 0: domAppendChild(x, y); break;
        // A top-level node or a fragment has a null parentNode, so root() stands in as the parent.
        case 1: domInsertBefore(x->parentNode ? x->parentNode : root(), y, x); break;
        case 2: if (y->parentNode) domRemoveChild(y->parentNode, y); break;
        case 3: if (y->parentNode) domReplaceChild(y->parentNode, x, y); break;
        case 4: elements.push_back(domCloneNode(x, 1)); break;
        case 5: domAppendChild(root(), y); break;
        }
        ASSERT_EQ(checkLinks(doc), "");
        if (round % 10 == 9) expectOrder(documentOrder(doc));
    }
    expectOrder(documentOrder(doc));
    EXPECT_FALSE(doc->nodeFlags & DOC_FLAG_RENUMBER);
}

TEST_F(Order, TreeBeforeFragmentsOldestFirst)
{
    domNode *a = el(root(), "a");
    domNode *b = el(a, "b");
    domNode *c = el(a, "c");
    domNode *f1 = frag("f1");
    domNode *f2 = frag("f2");
    ASSERT_EQ(domRemoveChild(a, b), OK);  // b joins the fragments, newest
    domNode *g = el(f1, "g");
    (void)g;
    // g follows f1 directly because a fragment's subtree is finished before the next fragment
    // starts. b comes last, as it was detached after f1 and f2 were made.
    expectOrder({root(), a, c, f1, g, f2, b});
    // renumbering agrees with the structure, fragments included
    domRenumberTree(root());
    // With the flag cleared by hand, the comparisons below read the numbers just handed out
    // instead of starting another renumbering.
    doc->nodeFlags &= (unsigned char)~DOC_FLAG_RENUMBER;
    expectOrder({root(), a, c, f1, g, f2, b});
}

TEST_F(Order, NewTreeNodesStayBeforeFragments)
{
    domNode *a = el(root(), "a");
    domRenumberTree(root());
    doc->nodeFlags &= (unsigned char)~DOC_FLAG_RENUMBER;
    domNode *f = frag("f");
    domNode *b = el(a, "b");  // on the rightmost path, numbered after f
    domDocument *other = newDoc();
    domNode *host = el(root(other), "host");
    domNode *g = frag("g", other);
    ASSERT_EQ(domCopyTo(a, host, 0), OK);
    expectOrder({root(), a, b, f});
    expectOrder({root(other), host, host->firstChild, host->firstChild->firstChild, g});
}

TEST_F(Order, ReadersSortAtOnceAfterEdits)
{
    // Two readers of a shared document may both ask the first order
    // question after an edit; one renumbers, both sort correctly.
    domNode *top = el(root(), "top");
    for (int i = 0; i < 2000; i++) el(top, "e");
    // Each call moves the last child to the front, so the children end up as 1000 to 1999 followed
    // by 0 to 999, and creation order no longer matches document order.
    for (int i = 0; i < 1000; i++) ASSERT_EQ(domInsertBefore(top, top->lastChild, top->firstChild), OK);
    // The reference is taken from the sibling links. Asking domPrecedes here would renumber early,
    // and the threads would no longer meet the flag.
    std::vector<domNode *> expected;
    for (domNode *c = top->firstChild; c; c = c->nextSibling) expected.push_back(c);
    std::vector<domNode *> shuffled = expected;
    std::mt19937 rng(3);
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    ASSERT_TRUE(doc->nodeFlags & DOC_FLAG_RENUMBER);
    std::vector<domNode *> r1 = shuffled, r2 = shuffled;
    auto sortAll = [](std::vector<domNode *> *v) {
        std::sort(v->begin(), v->end(), [](domNode *x, domNode *y) { return domPrecedes(x, y) == 1; });
    };
    std::thread t1(sortAll, &r1), t2(sortAll, &r2);
    t1.join();
    t2.join();
    EXPECT_EQ(r1, expected);
    EXPECT_EQ(r2, expected);
}

TEST_F(Order, AcrossDocumentsAndAttributes)
{
    domDocument *other = newDoc();
    domNode *a = el(root(), "a");
    domNode *b = el(a, "b");
    domNode *o = el(root(other), "o");
    domAttrNode *x = domSetAttribute(a, "x", "1");
    domAttrNode *y = domSetAttribute(a, "y", "2");
    domAttrNode *z = domSetAttribute(b, "z", "3");
    auto N = [](domAttrNode *at) { return reinterpret_cast<domNode *>(at); };
    // Nodes of different documents are ordered by documentNumber, so the expected answer is read
    // from it rather than assumed from creation order.
    bool docFirst = doc->documentNumber < other->documentNumber;
    EXPECT_EQ(domPrecedes(a, o), docFirst ? 1 : 0);
    EXPECT_EQ(domPrecedes(o, a), docFirst ? 0 : 1);
    struct Case { domNode *first, *second; };
    // The full order is a, x, y, b, z: an element, its attributes in list order, then its
    // children. An attribute of a child therefore follows those of the parent.
    std::vector<Case> before = {
        {a, N(x)}, {N(x), N(y)}, {N(y), b}, {N(x), N(z)}, {b, N(z)}, {N(x), b},
    };
    for (auto &k : before) {
        EXPECT_EQ(domPrecedes(k.first, k.second), 1);
        EXPECT_EQ(domPrecedes(k.second, k.first), 0);
    }
    EXPECT_EQ(domPrecedes(N(x), N(x)), 0);
    EXPECT_EQ(domPreviousSibling(N(y)), N(x));
    EXPECT_EQ(domPreviousSibling(N(x)), nullptr);
    EXPECT_EQ(domPreviousSibling(b), nullptr);
}

TEST_F(Order, RenumberHandsOutFreshNumbersInOrder)
{
    domNode *a = el(root(), "a");
    domNode *b = el(a, "b");
    domNode *c = el(a, "c");
    ASSERT_EQ(domInsertBefore(a, c, b), OK);
    domNode *f = frag("f");
    EXPECT_TRUE(doc->nodeFlags & DOC_FLAG_RENUMBER);
    // Read before renumbering, so that the check below can tell freshly issued numbers from the
    // ones the nodes had.
    unsigned int before = doc->nodeCounter;
    domRenumberTree(root());
    std::vector<domNode *> order = documentOrder(doc);
    ASSERT_EQ(order, (std::vector<domNode *>{root(), a, c, b, f}));
    for (size_t i = 0; i < order.size(); i++) {
        EXPECT_GE(order[i]->nodeNumber, before);
        if (i) {
            EXPECT_LT(order[i - 1]->nodeNumber, order[i]->nodeNumber);
        }
    }
    // the first order question after an edit renumbers once and clears the flag
    ASSERT_EQ(domAppendChild(a, b->previousSibling ? b->previousSibling : c), OK);
    // The earlier insert put c before b, so b->previousSibling is c and the append moves c behind
    // b. That is why b must now precede c.
    EXPECT_TRUE(doc->nodeFlags & DOC_FLAG_RENUMBER);
    EXPECT_EQ(domPrecedes(b, c), 1);
    EXPECT_FALSE(doc->nodeFlags & DOC_FLAG_RENUMBER);
}

}  // namespace
