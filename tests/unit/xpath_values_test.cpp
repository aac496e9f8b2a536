// Values of the XPath engine: conversions between numbers, strings and
// booleans, node-set building in document order, string values.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

#include "kelp_test.h"
#include "xpath_fixture.h"

using xpfix::Doc;

namespace {

// The engine's string is allocated with Tcl and owned by the caller, so it is copied and then
// freed here.
std::string numStr(double d) {
    char *s = xpathNumberToString(d);
    std::string r = s;
    Tcl_Free(s);
    return r;
}

class XPathValues : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(kelpTestInterp(), nullptr); }
};

TEST_F(XPathValues, NumberToStringIsShortestPlainDecimal) {
    const double inf = std::numeric_limits<double>::infinity();
    // The digits are the fewest that read back as the same double, never with an exponent: 0.1 +
    // 0.2 needs 17 of them, and 5e-324 becomes 323 zeros after the point and a 5. Integers differ:
    // 2 to the 60th must print exactly, not as its shortest digits padded with zeros,
    // 1152921504606847000. Negative zero loses its sign.
    struct { double d; std::string s; } cases[] = {
        {2.5, "2.5"}, {100.0, "100"}, {0.1 + 0.2, "0.30000000000000004"},
        {1.0 / 3.0, "0.3333333333333333"}, {1e-7, "0.0000001"},
        {1e21, "1000000000000000000000"}, {-0.0, "0"}, {0.0, "0"},
        {-2.5, "-2.5"}, {0.5, "0.5"}, {123456789012.0, "123456789012"},
        {std::nan(""), "NaN"}, {inf, "Infinity"}, {-inf, "-Infinity"},
        {1152921504606846976.0, "1152921504606846976"},  // integers: all digits
        {5e-324, "0." + std::string(323, '0') + "5"},
    };
    for (auto &c : cases) EXPECT_EQ(numStr(c.d), c.s) << c.d;
}

TEST_F(XPathValues, StringToNumberFollowsXPathSyntax) {
    // White space around the number is skipped, and a digit may be missing on one side of the
    // point but not on both.
    struct { const char *s; double d; } ok[] = {
        {"  12  ", 12}, {"1.", 1}, {".5", 0.5}, {"-3.25", -3.25}, {"\t\n7\r", 7},
        {"0005", 5}, {"-0", -0.0},
    };
    for (auto &c : ok) {
        double d = 0;
        EXPECT_EQ(xpathIsNumber(c.s, (int)strlen(c.s), &d), 1) << c.s;
        EXPECT_EQ(d, c.d) << c.s;
    }
    // Signs other than a directly attached minus, exponents, hex and the names of special values
    // are outside the XPath Number syntax, though strtod would take many of them.
    const char *bad[] = {"-.5x", "+1", "1e3", "", " ", "- 1", "1 2", "3 apples", ".", "-", "0x10",
                         "Infinity", "NaN"};
    // The output pointer may be null when only the verdict is wanted.
    for (const char *s : bad) EXPECT_EQ(xpathIsNumber(s, (int)strlen(s), nullptr), 0) << s;
    // "-.5" is a Number in XPath 1.0 ('-' then ".5").
    EXPECT_EQ(xpathIsNumber("-.5", 3, nullptr), 1);
    // Long strings are converted whole; huge ones overflow to Infinity.
    std::string longNum = std::string(100, '0') + "42";
    double d;
    // The 102 characters must all be read: a conversion that stopped early would see nothing but
    // zeros and give 0 instead of 42.
    ASSERT_EQ(xpathIsNumber(longNum.c_str(), (int)longNum.size(), &d), 1);
    EXPECT_EQ(d, 42);
    std::string huge = "1" + std::string(400, '0');
    // A 1 with 400 zeros is about 1e400, beyond the largest double of about 1.8e308. It is still
    // valid syntax, so the call succeeds and the value is infinite.
    ASSERT_EQ(xpathIsNumber(huge.c_str(), (int)huge.size(), &d), 1);
    EXPECT_TRUE(std::isinf(d));
}

TEST_F(XPathValues, BooleanAndNumberOfEachType) {
    xpathResultSet rs;
    xpathRSInit(&rs);
    EXPECT_FALSE(xpathFuncBoolean(&rs));
    int flag;
    // The flag classifies the number: 2 for NaN, 1 for positive and -1 for negative infinity. A
    // record that was never filled counts as false and as NaN.
    EXPECT_TRUE(std::isnan(xpathFuncNumber(&rs, &flag)));
    EXPECT_EQ(flag, 2);
    rsSetReal(&rs, std::nan(""));
    EXPECT_FALSE(xpathFuncBoolean(&rs));
    rsSetReal(&rs, -0.0);
    EXPECT_FALSE(xpathFuncBoolean(&rs));
    rsSetInf(&rs);
    EXPECT_TRUE(xpathFuncBoolean(&rs));
    EXPECT_EQ(xpathFuncNumber(&rs, &flag), std::numeric_limits<double>::infinity());
    EXPECT_EQ(flag, 1);
    rsSetNInf(&rs);
    xpathFuncNumber(&rs, &flag);
    EXPECT_EQ(flag, -1);
    // A null string is stored as a real empty string, so readers of rs.string need no null check
    // afterwards.
    ASSERT_EQ(rsSetString(&rs, nullptr), 0);
    EXPECT_EQ(rs.type, StringResult);
    EXPECT_EQ(rs.stringLen, 0);
    EXPECT_STREQ(rs.string, "");
    EXPECT_FALSE(xpathFuncBoolean(&rs));
    xpathRSFree(&rs);
    // Freeing also resets the type, so the record no longer claims to hold the released string.
    EXPECT_EQ(rs.type, EmptyResult);
}

TEST_F(XPathValues, RoundIsClosestIntegerHalvesUp) {
    // Halves go toward positive infinity, so 2.5 gives 3 but -2.5 gives -2. For
    // 0.49999999999999994 the usual floor(x + 0.5) fails, because the sum rounds to 1.0 in double
    // arithmetic and the result would be 1 instead of 0.
    struct { double in, out; } cases[] = {
        {2.5, 3}, {-2.5, -2}, {0.49999999999999994, 0}, {-0.4, -0.0}, {1e10, 1e10},
        {-1.5, -1}, {3.7, 4},
    };
    for (auto &c : cases) EXPECT_EQ(xpathRound(c.in), c.out) << c.in;
    // The sign needs its own check because -0.0 == 0.0 holds, so the table comparison accepts
    // either zero.
    EXPECT_TRUE(std::signbit(xpathRound(-0.4)));
    EXPECT_TRUE(std::isnan(xpathRound(std::nan(""))));
}

TEST_F(XPathValues, NodeSetsStayInDocumentOrderWithoutDuplicates) {
    Doc d("<r><a/><b/><c/></r>");
    domNode *a = d.de()->firstChild, *b = a->nextSibling, *c = b->nextSibling;
    xpathResultSet rs;
    xpathRSInit(&rs);
    // The order of insertion is c, a, b, a; each node must land at its document position and the
    // second a must be dropped without an error.
    ASSERT_EQ(rsAddNode(&rs, c), 0);
    ASSERT_EQ(rsAddNode(&rs, a), 0);
    ASSERT_EQ(rsAddNode(&rs, b), 0);
    ASSERT_EQ(rsAddNode(&rs, a), 0);
    ASSERT_EQ(rs.nrNodes, 3);
    EXPECT_EQ(rs.nodes[0], a);
    EXPECT_EQ(rs.nodes[1], b);
    EXPECT_EQ(rs.nodes[2], c);

    // A borrowed array is copied before it is changed.
    xpathResultSet view = rs;
    // The struct copy shares the nodes array with rs, and intvalue 1 marks that array as borrowed.
    // Adding must therefore give view an array of its own and clear the mark, or rs would change
    // underneath its owner.
    view.intvalue = 1;
    ASSERT_EQ(rsAddNode(&view, d.de()), 0);
    EXPECT_EQ(view.intvalue, 0);
    EXPECT_NE(view.nodes, rs.nodes);
    EXPECT_EQ(rs.nrNodes, 3);
    EXPECT_EQ(view.nodes[0], d.de());
    // This releases only view's own copy; rs is still used below.
    xpathRSFree(&view);

    // A set emptied by hand keeps its array, which is reused, not lost;
    // an emptied borrowed view leaves the owner's array alone.
    xpathResultSet emptied;
    xpathRSInit(&emptied);
    ASSERT_EQ(rsAddNodeFast(&emptied, c), 0);
    // Only the count is reset. The array stays allocated, so the next addition must not treat zero
    // nodes as having no array.
    emptied.nrNodes = 0;
    ASSERT_EQ(rsAddNode(&emptied, b), 0);
    ASSERT_EQ(rsAddNode(&emptied, a), 0);
    ASSERT_EQ(emptied.nrNodes, 2);
    EXPECT_EQ(emptied.nodes[0], a);
    EXPECT_EQ(emptied.nodes[1], b);
    xpathRSFree(&emptied);
    xpathResultSet emptyView = rs;
    emptyView.intvalue = 1;
    // Here the count is zero but the array still belongs to rs. Reusing it as for emptied would
    // overwrite a at rs.nodes[0].
    emptyView.nrNodes = 0;
    ASSERT_EQ(rsAddNode(&emptyView, c), 0);
    EXPECT_NE(emptyView.nodes, rs.nodes);
    EXPECT_EQ(rs.nodes[0], a);
    xpathRSFree(&emptyView);

    // Adding to a record of another type is refused without a panic.
    xpathResultSet str;
    xpathRSInit(&str);
    rsSetString(&str, "x");
    // The type must be checked before anything is written, so the string record survives both
    // refusals.
    EXPECT_EQ(rsAddNode(&str, a), -1);
    EXPECT_EQ(rsAddNodeFast(&str, a), -1);
    EXPECT_EQ(str.type, StringResult);
    xpathRSFree(&str);

    // Many reversed additions and a sort of a shuffled set.
    xpathResultSet big;
    xpathRSInit(&big);
    // Together with the next addition, the nodes go in as c, b, a, b. After the sort three remain,
    // in the order a, b, c, so the repeated b is gone.
    for (int i = 0; i < 3; i++) rsAddNodeFast(&big, rs.nodes[2 - i]);
    rsAddNodeFast(&big, rs.nodes[1]);
    sortByDocOrder(&big);
    ASSERT_EQ(big.nrNodes, 3);
    EXPECT_EQ(big.nodes[0], a);
    EXPECT_EQ(big.nodes[2], c);

    xpathResultSet copy;
    // The target is passed uninitialised, so rsCopy must not read or free what is in it. The copy
    // gets its own array and is freed separately.
    ASSERT_EQ(rsCopy(&copy, &big), 0);
    EXPECT_EQ(copy.nrNodes, 3);
    EXPECT_NE(copy.nodes, big.nodes);
    xpathRSFree(&copy);
    xpathRSFree(&big);
    xpathRSFree(&rs);
}

TEST_F(XPathValues, OrderFollowsMovedNodes) {
    Doc d("<r><a/><b/><c/></r>");
    domNode *a = d.de()->firstChild, *c = a->nextSibling->nextSibling;
    // Document order has to follow the present tree, not the order in which the parser created the
    // nodes.
    ASSERT_EQ(domInsertBefore(d.de(), c, a), 0);  // now c a b
    xpathResultSet rs;
    xpathRSInit(&rs);
    rsAddNode(&rs, a);
    rsAddNode(&rs, c);
    ASSERT_EQ(rs.nrNodes, 2);
    EXPECT_EQ(rs.nodes[0], c);
    xpathRSFree(&rs);
    EXPECT_EQ(xpfix::eval(d.de(), "*"), "nodes:/r/c /r/a /r/b");
    // After the move c is the only sibling before a, so the union yields c and then b.
    EXPECT_EQ(xpfix::eval(d.de(), "a/preceding-sibling::* | b"), "nodes:/r/c /r/b");
}

TEST_F(XPathValues, StringValueOfNodeKinds) {
    Doc d("<a>x<![CDATA[y]]><!--c--><?p data?><b k='v'>z</b></a>", true);
    int len;
    // The caller owns the returned string. The x and the z inside b are joined, while the comment
    // and the processing instruction add nothing.
    char *s = xpathGetStringValue(d.de(), &len);
    // CDATA-section nodes do not count as text of an element.
    EXPECT_STREQ(s, "xz");
    EXPECT_EQ(len, 2);
    Tcl_Free(s);
    s = xpathGetStringValue(d.root(), &len);
    EXPECT_STREQ(s, "xz");
    Tcl_Free(s);
    // The value of a processing instruction is its data without the target p.
    EXPECT_EQ(xpfix::eval(d.de(), "string(processing-instruction())"), "string:data");
    EXPECT_EQ(xpfix::eval(d.de(), "string(comment())"), "string:c");
    EXPECT_EQ(xpfix::eval(d.de(), "string(b/@k)"), "string:v");
}

TEST_F(XPathValues, NodeNumbersUseNumberSyntax) {
    Doc d("<r><v>3 apples</v><w> 1e3</w><x> 12 </x></r>");
    domNode *v = d.de()->firstChild;
    int flag;
    // The whole text must be a number: reading only a leading part would give 3 here, and 1 or
    // 1000 for the next node.
    EXPECT_TRUE(std::isnan(xpathFuncNumberForNode(v, &flag)));
    EXPECT_EQ(flag, 2);
    EXPECT_TRUE(std::isnan(xpathFuncNumberForNode(v->nextSibling, &flag)));
    EXPECT_EQ(xpathFuncNumberForNode(v->nextSibling->nextSibling, &flag), 12);
    // Flag 0 stands for an ordinary finite number.
    EXPECT_EQ(flag, 0);
}

TEST_F(XPathValues, ConversionsIgnoreTheLocale) {
    const char *names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"};
    const char *set = nullptr;
    // setlocale returns null and changes nothing when a locale is not installed, so the first name
    // that works is the one in force.
    for (const char *n : names) if ((set = std::setlocale(LC_NUMERIC, n))) break;
    if (!set) GTEST_SKIP() << "no decimal-comma locale installed";
    Doc d("<r><v>1.5</v></r>");
    EXPECT_EQ(xpfix::eval(d.de(), "string(0.5)"), "string:0.5");
    // A conversion that obeyed the locale would stop at the point in 1.5 and give 2 instead of 3.
    EXPECT_EQ(xpfix::eval(d.de(), "v * 2"), "number:3");
    EXPECT_EQ(xpfix::eval(d.de(), "1.5 + 1"), "number:2.5");
    // The locale belongs to the whole process, so it is put back for the tests that follow.
    std::setlocale(LC_NUMERIC, "C");
}

// The tree is one chain of 100000 elements with a single text at the bottom. Code that recursed
// once per level could exhaust the call stack.
TEST_F(XPathValues, DeepTreesNeedNoStack) {
    std::string xml;
    const int depth = 100000;
    for (int i = 0; i < depth; i++) xml += "<e>";
    xml += "t";
    for (int i = 0; i < depth; i++) xml += "</e>";
    Doc d(xml);
    ASSERT_NE(d.doc, nullptr);
    EXPECT_EQ(xpfix::eval(d.root(), "count(//e)"), "number:100000");
    EXPECT_EQ(xpfix::eval(d.root(), "string(/)"), "string:t");
    // Only the innermost e has no e child, and every other element is its ancestor.
    EXPECT_EQ(xpfix::eval(d.root(), "count(//e[not(e)]/ancestor::*)"), "number:99999");
    // Everything before the text in the document is an ancestor of it, and the preceding axis
    // leaves ancestors out.
    EXPECT_EQ(xpfix::eval(d.root(), "count(//text()/preceding::node())"), "number:0");
    // The last descendant is the innermost e, which has no elements below it.
    EXPECT_EQ(xpfix::eval(d.root(), "count(/e/descendant::e[last()]//e)"), "number:0");
    EXPECT_EQ(xpfix::eval(d.root(), "count(//e//e)"), "number:99999");
    // Each e is the first e child of its own parent, so the predicate removes none of them.
    EXPECT_EQ(xpfix::eval(d.root(), "count(//e[1])"), "number:100000");
    // The ancestor axis counts outward, so last() is the outermost e. That is the same node as /e,
    // and the union holds it once.
    EXPECT_EQ(xpfix::eval(d.root(), "count(//text()/ancestor::e[last()] | /e)"), "number:1");
}

}  // namespace
