// Pattern matching: for each pattern, every node of a document (root,
// elements, attributes, text, comments, processing instructions) is
// matched, and the nodes that match must be exactly those an equivalent
// expression selects.  Also: errors in predicates, key() without a
// callback, alternatives that fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kelp_test.h"
#include "xpath/ast.h"
#include "xpath_fixture.h"

using xpfix::Doc;

namespace {

// The tree is shaped so that position and nesting change the answers. r has three a children
// holding two, one and no b, while d holds a fourth a that is the first of its own parent and
// lacks n. The ATTLIST declares id as an ID attribute, which id('k') needs to find e.
const char *kDoc =
    "<!DOCTYPE r [<!ATTLIST e id ID #IMPLIED>]>"
    "<r xmlns:p='urn:p'>"
    "<a n='1'>x<b/><b/></a><a n='2'><b/><c>y</c><!--k--><?t d?></a><a n='3'/>"
    "<e id='k'><b/></e><p:a p:m='1'/><d><a><b/></a></d>"
    "</r>";

// The root goes in by hand because //node() reaches children only and the root is nobody's child.
// Attributes are not children either, hence the second half of the union.
std::vector<domNode *> allNodes(domDocument *doc) {
    std::vector<domNode *> out{doc->rootNode};
    xpathResultSet rs;
    xpathRSInit(&rs);
    char *err = nullptr;
    xpathEval(doc->rootNode, doc->rootNode, "//node() | //@*", nullptr, nullptr, nullptr, &err, &rs);
    if (err) Tcl_Free(err);
    for (int i = 0; i < rs.nrNodes; i++) out.push_back(rs.nodes[i]);
    xpathRSFree(&rs);
    return out;
}

// The node pointers are copied out before xpathRSFree releases the array that held them; the nodes
// themselves stay with the document. A result that is not a node-set gives an empty vector.
std::vector<domNode *> selected(domDocument *doc, const char *expr) {
    std::vector<domNode *> out;
    xpathResultSet rs;
    xpathRSInit(&rs);
    char *err = nullptr;
    // Prefixes resolve at the document element.
    int rc = xpathEval(doc->rootNode, doc->documentElement, expr, nullptr, nullptr, nullptr, &err, &rs);
    EXPECT_EQ(rc, 0) << expr << ": " << (err ? err : "");
    if (err) Tcl_Free(err);
    if (rs.type == NodeSetResult) out.assign(rs.nodes, rs.nodes + rs.nrNodes);
    xpathRSFree(&rs);
    return out;
}

// The caller frees the returned tree with xpathFreeAst. A parse error is only recorded, since a
// fatal gtest assertion cannot be used in a function that returns a value, so callers may get
// null.
ast *compile(const char *pattern, domNode *ctx) {
    ast *t = nullptr;
    char *err = nullptr;
    int rc = xpathParse(pattern, ctx, XPATH_TEMPLATE_PATTERN, nullptr, &t, &err);
    EXPECT_EQ(rc, 0) << pattern << ": " << (err ? err : "");
    if (err) Tcl_Free(err);
    return t;
}

class XPathPattern : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps gtest from running the test body.
    void SetUp() override { ASSERT_NE(kelpTestInterp(), nullptr); }
};

TEST_F(XPathPattern, MatchesWhatTheEquivalentExpressionSelects) {
    Doc d(kDoc);
    ASSERT_NE(d.doc, nullptr);
    // A relative pattern matches at any depth, so its equivalent starts with //; absolute paths
    // and id() stand unchanged. Positions count within one parent: a[2] matches only the a with
    // n='2', as the a under d is number 1 there. A second predicate renumbers the survivors:
    // a[position() > 1][1] keeps n='2' and n='3', then takes n='2'.
    struct Case {
        const char *pattern, *equivalent;
    } cases[] = {
        {"/", "/"},
        {"*", "//*"},
        {"node()", "//node()"},
        {"a", "//a"},
        {"a/b", "//a/b"},
        {"a//b", "//a//b"},
        {"//b", "//b"},
        {"/r/a", "/r/a"},
        {"r//a/b", "/r//a/b"},
        {"@*", "//@*"},
        {"@n", "//@n"},
        {"attribute::node()", "//@*"},
        {"child::text()", "//text()"},
        {"text()", "//text()"},
        {"comment()", "//comment()"},
        {"processing-instruction()", "//processing-instruction()"},
        {"processing-instruction('t')", "//processing-instruction('t')"},
        {"a[2]", "//a[2]"},
        {"a[last()]", "//a[last()]"},
        {"a[@n]", "//a[@n]"},
        {"a[2][1]", "//a[2][1]"},
        {"a[position() > 1][1]", "//a[position() > 1][1]"},
        {"a[position() mod 2 = 1]", "//a[position() mod 2 = 1]"},
        {"b[1]", "//b[1]"},
        {"a[b]/b[2]", "//a[b]/b[2]"},
        {"p:*", "//p:*"},
        {"p:a", "//p:a"},
        {"@p:*", "//@p:*"},
        {"a|c", "//a | //c"},
        {"id('k')", "id('k')"},
        {"id('k')/b", "id('k')/b"},
        {"a[count(b) = 2]", "//a[count(b) = 2]"},
        {"a[count(b)]", "//a[count(b)]"},
    };
    std::vector<domNode *> nodes = allNodes(d.doc);
    for (const Case &c : cases) {
        ast *t = compile(c.pattern, d.de());
        // The failure is already recorded by compile, so the remaining patterns still run.
        if (!t) continue;
        std::vector<domNode *> want = selected(d.doc, c.equivalent);
        for (domNode *n : nodes) {
            char *err = nullptr;
            int rc = xpathMatches(t, d.de(), n, nullptr, &err);
            EXPECT_EQ(err, nullptr) << c.pattern;
            if (err) Tcl_Free(err);
            // Nodes are compared by identity, so two b elements with equal content remain
            // distinct.
            bool expected = std::find(want.begin(), want.end(), n) != want.end();
            // The result must be exactly 0 or 1, which makes a negative error code fail here too.
            EXPECT_EQ(rc, expected ? 1 : 0) << c.pattern << " on " << xpfix::path(n);
        }
        xpathFreeAst(t);
    }
}

TEST_F(XPathPattern, ErrorsAndKeys) {
    Doc d(kDoc);
    // This is the a with n='1'. The name test in a[nosuch()] fits it, so the predicate has to be
    // evaluated and its error can surface.
    domNode *a = d.de()->firstChild;
    // A predicate that fails: the error comes back.
    ast *t = compile("a[nosuch()]", d.de());
    char *err = nullptr;
    EXPECT_EQ(xpathMatches(t, d.de(), a, nullptr, &err), XPATH_EVAL_ERR);
    // Fatal, because building a std::string from a null pointer is undefined.
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(std::string(err), "Unknown function 'nosuch'!");
    Tcl_Free(err);
    xpathFreeAst(t);
    // key() without a function callback.
    t = compile("key('n', 'v')", d.de());
    // The old pointer was freed above and must not be mistaken for a new message.
    err = nullptr;
    // Only the sign is required here, while the failing predicate above has to give XPATH_EVAL_ERR
    // itself.
    EXPECT_LT(xpathMatches(t, d.de(), a, nullptr, &err), 0);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(std::string(err), "Unknown function 'key'!");
    Tcl_Free(err);
    xpathFreeAst(t);
    // An alternative that fails lets the others decide.
    t = compile("a[nosuch()] | a", d.de());
    err = nullptr;
    // Besides the match, the message of the failed first alternative must not reach the caller, so
    // err stays null.
    EXPECT_EQ(xpathMatches(t, d.de(), a, nullptr, &err), 1);
    EXPECT_EQ(err, nullptr);
    if (err) Tcl_Free(err);
    xpathFreeAst(t);
}

}  // namespace
