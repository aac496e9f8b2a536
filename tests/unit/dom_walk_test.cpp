// The pre-order walker: from the root node, a top-level node, fragments
// and inner nodes, with attributes, and the step's count of finished
// subtrees.
#include "dom_tree_fixture.h"

using namespace kelptest;

namespace {

class Walk : public DomTest {
public:
    // Names of the nodes walked from top ('#' for text, '@name' for
    // attributes); with left, each name is followed by the count the step
    // away from it reported.
    std::string walk(domNode *top, bool attrs = false, bool left = false)
    {
        std::string out;
        for (domNode *n = top; n;) {
            if (!out.empty()) out += " ";
            if (n->nodeType == ATTRIBUTE_NODE) out += std::string("@") + coerceToAttrNode(n)->nodeName;
            else if (n->nodeType == ELEMENT_NODE) out += n == root() ? "/" : n->nodeName;
            else out += "#";
            if (left) {
                int l = -1;
                n = domWalkStep(n, top, &l, nullptr);
                out += ":" + std::to_string(l);
            } else {
                n = attrs ? domWalkNextWithAttrs(n, top) : domWalkNext(n, top);
            }
        }
        return out;
    }
};

TEST_F(Walk, FromEveryKindOfStart)
{
    comment(root(), "c");
    domNode *a = el(root(), "a");
    domNode *b = el(a, "b");
    el(b, "c");
    text(a, "t");
    el(root(), "z");
    domNode *f = frag("f");
    el(f, "g");
    domNode *f2 = frag("h");  // linked to f by the fragment list
    el(f2, "i");
    struct Row { const char *what; domNode *top; const char *expected; } rows[] = {
        {"root node", root(), "/ # a b c # z"},
        {"top-level element", a, "a b c #"},
        {"last top-level element", root()->lastChild, "z"},
        {"top-level comment", root()->firstChild, "#"},
        {"inner element", b, "b c"},
        {"fragment", f, "f g"},
        {"newer fragment", f2, "h i"},
        {"node inside a fragment", f->firstChild, "g"},
    };
    for (const Row &r : rows) EXPECT_EQ(walk(r.top), r.expected) << r.what;
}

TEST_F(Walk, AttributesComeBeforeChildren)
{
    domNode *a = el(root(), "a");
    domSetAttribute(a, "x", "1");
    domSetAttribute(a, "y", "2");
    domNode *b = el(a, "b");
    domSetAttribute(b, "u", "3");
    el(root(), "z");
    domNode *empty = el(root(), "e");
    domSetAttribute(empty, "v", "4");
    struct Row { const char *what; domNode *top; const char *expected; } rows[] = {
        {"root node", root(), "/ @xmlns:xml a @x @y b @u z e @v"},
        {"element", a, "a @x @y b @u"},
        {"element without children", empty, "e @v"},
        {"attribute", reinterpret_cast<domNode *>(a->firstAttr), "@x"},
    };
    for (const Row &r : rows) EXPECT_EQ(walk(r.top, true), r.expected) << r.what;
}

TEST_F(Walk, StepCountsFinishedSubtrees)
{
    domNode *a = el(root(), "a");
    domNode *b = el(a, "b");
    el(b, "c");
    el(a, "d");
    EXPECT_EQ(walk(a, false, true), "a:0 b:0 c:2 d:2");
    EXPECT_EQ(walk(root(), false, true), "/:0 a:0 b:0 c:2 d:3");
}

}  // namespace
