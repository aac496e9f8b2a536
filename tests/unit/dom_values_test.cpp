// Value strings of nodes and attributes: short ones live in the node
// allocator, long ones on the C heap, and values that grow or shrink across
// that boundary keep their bytes and are released from the right heap (the
// sanitizer build checks every release).
#include <gtest/gtest.h>

#include <string>

#include "dom/internal.h"
#include "kelp_test.h"

namespace {

std::string textOf(domNode *node)
{
    domTextNode *t = coerceToTextNode(node);
    return std::string(t->nodeValue, (size_t)t->valueLength);
}

TEST(Values, ShortValuesComeFromTheNodeAllocator)
{
    ASSERT_NE(kelpTestInterp(), nullptr);
    domDocument *doc = domCreateDoc(nullptr, 0);
    struct Case { int length; bool pooled; } cases[] = {
        {0, true}, {1, true}, {255, true}, {256, false}, {5000, false},
    };
    for (const Case &c : cases) {
        std::string v((size_t)c.length, 'x');
        domTextNode *t = domNewTextNode(doc, v.data(), c.length, TEXT_NODE);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(domAllocIsLive(t->nodeValue) != 0, c.pooled) << c.length;
        EXPECT_EQ(textOf((domNode *)t), v);
    }
    domFreeDocument(doc, nullptr, nullptr);
}

TEST(Values, GrowingAndShrinkingAcrossTheBoundaryKeepsTheBytes)
{
    domDocument *doc = domCreateDoc(nullptr, 0);
    domNode *e = domNewElementNode(doc, "e", ELEMENT_NODE);
    ASSERT_NE(e, nullptr);
    // appended text merges into one node that grows from short to long
    std::string expected;
    for (int i = 0; i < 40; i++) {
        std::string piece(10, (char)('a' + i % 26));
        domAppendNewTextNode(e, piece.data(), (int)piece.size(), TEXT_NODE, 0);
        expected += piece;
        ASSERT_EQ(textOf(e->firstChild), expected);
    }
    EXPECT_EQ(domAllocIsLive(coerceToTextNode(e->firstChild)->nodeValue), 0);
    // and back: a long value replaced by a short one, and the other way
    struct Step { int length; } steps[] = {{3}, {300}, {255}, {256}, {0}, {1000}};
    for (const Step &s : steps) {
        std::string v((size_t)s.length, 'v');
        ASSERT_EQ(domSetNodeValue(e->firstChild, v.data(), s.length), OK);
        EXPECT_EQ(textOf(e->firstChild), v);
    }
    // attribute values alike
    for (int length : {10, 400, 20, 255, 254}) {
        std::string v((size_t)length, 'q');
        domAttrNode *a = domSetAttribute(e, "a", v.c_str());
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(std::string(a->nodeValue), v);
        EXPECT_EQ(a->valueLength, length);
    }
    domProcessingInstructionNode *pi =
        domNewProcessingInstructionNode(doc, "t", 1, std::string(600, 'd').data(), 600);
    ASSERT_NE(pi, nullptr);
    EXPECT_EQ(std::string(pi->dataValue, (size_t)pi->dataLength), std::string(600, 'd'));
    domFreeDocument(doc, nullptr, nullptr);
}

TEST(Values, RawTextEscapingCrossesTheBoundary)
{
    domDocument *doc = domCreateDoc(nullptr, 0);
    domNode *e = domNewElementNode(doc, "e", ELEMENT_NODE);
    std::string amps(200, '&');
    domAppendNewTextNode(e, amps.data(), (int)amps.size(), TEXT_NODE, 0);
    // raw text onto plain text: the present content is stored escaped
    domAppendData(coerceToTextNode(e->firstChild), "<", 1, 1);
    std::string expected;
    for (int i = 0; i < 200; i++) expected += "&amp;";
    expected += "<";
    EXPECT_EQ(textOf(e->firstChild), expected);
    domFreeDocument(doc, nullptr, nullptr);
}

}  // namespace
