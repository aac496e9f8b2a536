// XPath expressions evaluated end to end: every axis, predicates, every
// operator and core function, errors, callbacks, the expression cache and
// location strings.  Results are rendered by xpfix::render.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kelp_test.h"
#include "xpath_fixture.h"

using xpfix::Doc;
using xpfix::eval;

namespace {

// Evaluates expressions on small documents and compares the rendered result, a string such as
// "number:3", "nodes:/r" or "error:-3:" with a message. Table tests hand their rows to run, which
// parses the XML once, finds each row's context node through context and evaluates the row there.
// Many expected counts and paths follow from this one document, so a node or attribute added to it
// changes results across several tests. The later tests call eval directly, to pass callbacks,
// prefix mappings or a cache that lives through several evaluations.
const char *kDoc =
    "<!--top--><r xmlns:p='urn:p'>"
    "<a id='a1' x='1'>A<b>1</b><b>2</b></a>"
    "<a id='a2' x='2' p:y='3'><b>3</b><c/><!--c1--><?pi one?></a>"
    "<p:e p:z='z'>t</p:e><k>a2 a1</k>"
    "</r><?end x?>";

struct Case {
    const char *ctx;   // expression selecting the context node from the root
    // A bare pointer, not a copy. Some rows take it from a temporary string with c_str(), which is
    // good only until the end of the full expression, that is, while the call to run lasts. Such a
    // table must not be stored in a variable first.
    const char *expr;
    // A value of two or more characters that ends in an asterisk is a prefix to match, not the
    // full text, so a result that really ends in an asterisk cannot be written here literally.
    std::string want;
};

class XPathEval : public ::testing::Test {
protected:
    // The pointer is set by the tests' main(), which also binds the Tcl stubs and initialises the
    // DOM core. The code below needs both, so each test stops here if that has not happened.
    void SetUp() override { ASSERT_NE(kelpTestInterp(), nullptr); }

    // Null, an empty string and "/" give the root node without an evaluation. Any other expression
    // goes through the evaluator itself, and the first node of its result is used, so
    // "/d/@xml:lang" can make an attribute the context.
    static domNode *context(Doc &d, const char *ctxExpr) {
        if (!ctxExpr || !*ctxExpr || std::strcmp(ctxExpr, "/") == 0) return d.root();
        xpathResultSet rs;
        xpathRSInit(&rs);
        char *err = nullptr;
        int rc = xpathEval(d.root(), d.root(), ctxExpr, nullptr, nullptr, nullptr, &err, &rs);
        EXPECT_EQ(rc, 0) << ctxExpr;
        if (err) Tcl_Free(err);
        EXPECT_EQ(rs.type, NodeSetResult) << "context " << ctxExpr << " selects nothing";
        // A context that cannot be found has already been recorded as a failure. Falling back to
        // the root lets the remaining rows run. The node is read before the set is freed; it
        // belongs to the document and outlives the set.
        domNode *n = (rc == 0 && rs.type == NodeSetResult) ? rs.nodes[0] : d.root();
        xpathRSFree(&rs);
        return n;
    }

    static void run(const char *xml, const std::vector<Case> &cases) {
        Doc d(xml);
        ASSERT_NE(d.doc, nullptr);
        for (const Case &c : cases) {
            std::string got = eval(context(d, c.ctx), c.expr);
            // For "error:-2:*" the first nine characters are compared and the rest of the message
            // is left open. A result shorter than the prefix does not match.
            if (c.want.size() > 1 && c.want.back() == '*') {
                std::string prefix = c.want.substr(0, c.want.size() - 1);
                EXPECT_EQ(got.compare(0, prefix.size(), prefix), 0)
                    << "context " << c.ctx << ": " << c.expr << " gave " << got;
            } else {
                EXPECT_EQ(got, c.want) << "context " << c.ctx << ": " << c.expr;
            }
        }
    }
};

TEST_F(XPathEval, Axes) {
    // A predicate on a step counts within each context node, so "//b[1]" finds the first b of both
    // a elements, while "(//b)[last()]" counts over the whole set. On reverse axes positions run
    // away from the context: "//c/ancestor::*[1]" is the second a, but in parentheses the set is
    // back in document order and [1] is r. Nine elements with xml and p in scope give the 18
    // namespace nodes. From an attribute, the following axis includes the children of its element.
    run(kDoc, {
        {"/", "/r/a", "nodes:/r/a[1] /r/a[2]"},
        {"/", "//b", "nodes:/r/a[1]/b[1] /r/a[1]/b[2] /r/a[2]/b"},
        {"/", "//b[1]", "nodes:/r/a[1]/b[1] /r/a[2]/b"},
        {"/", "//b[last()]", "nodes:/r/a[1]/b[2] /r/a[2]/b"},
        {"/", "/descendant::b[1]", "nodes:/r/a[1]/b[1]"},
        {"/", "(//b)[last()]", "nodes:/r/a[2]/b"},
        {"/", "//a/@*", "nodes:/r/a[1]/@id /r/a[1]/@x /r/a[2]/@id /r/a[2]/@x /r/a[2]/@p:y"},
        {"/", "//@x", "nodes:/r/a[1]/@x /r/a[2]/@x"},
        {"/", "/r/a[2]/attribute::node()", "nodes:/r/a[2]/@id /r/a[2]/@x /r/a[2]/@p:y"},
        {"/", "/r/@*", "empty"},
        {"/r", "namespace::*", "nodes:/@xmlns:xml /r/@xmlns:p"},
        {"/r", "namespace::p", "nodes:/r/@xmlns:p"},
        // One namespace node per element and prefix in scope.
        {"/r", "count(a/namespace::*)", "number:4"},
        {"/", "count(//*/namespace::*)", "number:18"},
        {"/r", "count(a/namespace::*/..)", "number:2"},
        {"/r", "count(a[1]/namespace::p/parent::a)", "number:1"},
        {"/", "//b/..", "nodes:/r/a[1] /r/a[2]"},
        {"/", "/r/a[2]/b/following-sibling::node()",
         "nodes:/r/a[2]/c /r/a[2]/comment() /r/a[2]/processing-instruction()"},
        {"/", "/r/a[2]/c/preceding-sibling::*", "nodes:/r/a[2]/b"},
        {"/", "//c/preceding::node()",
         "nodes:/comment() /r/a[1] /r/a[1]/text() /r/a[1]/b[1] /r/a[1]/b[1]/text() /r/a[1]/b[2] "
         "/r/a[1]/b[2]/text() /r/a[2]/b /r/a[2]/b/text()"},
        {"/", "/r/preceding::node()", "nodes:/comment()"},
        {"/", "//c/following::node()",
         "nodes:/r/a[2]/comment() /r/a[2]/processing-instruction() /r/p:e /r/p:e/text() /r/k "
         "/r/k/text() /processing-instruction()"},
        {"/", "/comment()/following::*[1]", "nodes:/r"},
        {"/", "//c/ancestor::*", "nodes:/r /r/a[2]"},
        {"/", "//c/ancestor::node()", "nodes:/ /r /r/a[2]"},
        {"/", "//c/ancestor::*[1]", "nodes:/r/a[2]"},
        {"/", "(//c/ancestor::*)[1]", "nodes:/r"},
        {"/", "//c/ancestor-or-self::*[2]", "nodes:/r/a[2]"},
        {"/", "//c/ancestor::node()[last()]", "nodes:/"},
        {"/", "//c/preceding-sibling::node()[1]", "nodes:/r/a[2]/b"},
        {"/", "//c/preceding::*[2]", "nodes:/r/a[1]/b[2]"},
        {"/", "/r/a[1]/@x/following::b", "nodes:/r/a[1]/b[1] /r/a[1]/b[2] /r/a[2]/b"},
        {"/", "/r/a[2]/c/@*/following::node()[1]", "empty"},
        {"/", "/r/a[1]/@x/ancestor::*", "nodes:/r /r/a[1]"},
        {"/", "/r/a[1]/@x/..", "nodes:/r/a[1]"},
        {"/", "/r/a[1]/@x/preceding::*", "empty"},
        {"/", "/r/a[1]/@x/self::node()", "nodes:/r/a[1]/@x"},
        {"/", "/r/a[1]/@x/descendant-or-self::node()", "nodes:/r/a[1]/@x"},
        {"/", "/r/a[1]/@x/following-sibling::node()", "empty"},
        {"/", "//text()",
         "nodes:/r/a[1]/text() /r/a[1]/b[1]/text() /r/a[1]/b[2]/text() /r/a[2]/b/text() "
         "/r/p:e/text() /r/k/text()"},
        {"/", "//comment()", "nodes:/comment() /r/a[2]/comment()"},
        {"/", "//processing-instruction('pi')", "nodes:/r/a[2]/processing-instruction()"},
        {"/", "//processing-instruction('p')", "empty"},
        {"/", "//pi", "empty"},
        {"/", "/..", "empty"},
        {"/", "/r/..", "nodes:/"},
        {"/", "/r/a/@x/ancestor::node()", "nodes:/ /r /r/a[1] /r/a[2]"},
        {"/", "/r/a[1]/@x/ancestor-or-self::node()", "nodes:/ /r /r/a[1] /r/a[1]/@x"},
        {"/", "//*[@id='a2']/b | //b[1]", "nodes:/r/a[1]/b[1] /r/a[2]/b"},
        {"/", "/node()", "nodes:/comment() /r /processing-instruction()"},
        {"/", "/*", "nodes:/r"},
        {"/", "self::*", "empty"},
        {"/", "self::node()", "nodes:/"},
        {"/", "/r/a[1]/b[2]/text()/..", "nodes:/r/a[1]/b[2]"},
        {"/", "//a//b", "nodes:/r/a[1]/b[1] /r/a[1]/b[2] /r/a[2]/b"},
        {"/", "//a/descendant-or-self::node()/b", "nodes:/r/a[1]/b[1] /r/a[1]/b[2] /r/a[2]/b"},
        {"/", "//b/following::b", "nodes:/r/a[1]/b[2] /r/a[2]/b"},
        {"/", "//b/preceding::b", "nodes:/r/a[1]/b[1] /r/a[1]/b[2]"},
        {"/", "//b/ancestor::a", "nodes:/r/a[1] /r/a[2]"},
        {"/r", "p:e/@p:z", "nodes:/r/p:e/@p:z"},
        {"/r", "p:*", "nodes:/r/p:e"},
        {"/r", "a[@p:y]/@x", "nodes:/r/a[2]/@x"},
        {"/r", "a[2]/@p:*", "nodes:/r/a[2]/@p:y"},
        {"/r", "*[namespace-uri()='urn:p']", "nodes:/r/p:e"},
        {"/r", "e", "empty"},
    });
}

TEST_F(XPathEval, NestedContextsKeepDocumentOrder) {
    // The processing instruction gets a 200-character target so that the last row of the table can
    // check that name() returns it uncut.
    std::string longTarget(200, 't');
    std::string xml = "<r xmlns='urn:u'><a><a><b/><c/></a><b/></a><s xmlns=''><b/></s><?" + longTarget +
                      " d?></r>";
    // Steps of elements in the default namespace name local name and URI.
    auto u = [](const char *name) {
        // Builds one step in the form used for elements in a default namespace, which have no
        // prefix to write. The steps are joined below into the paths of r, the outer a and the
        // inner a.
        return std::string("/*[local-name()='") + name + "' and namespace-uri()='urn:u'][1]";
    };
    const std::string r = u("r"), ra = r + u("a"), raa = ra + u("a");
    // The inner a comes before the outer a's own b. Visiting the contexts in order and appending
    // their children would put the outer b first, so results from nested contexts have to be
    // merged into document order. Nodes reached from several contexts must appear once: r is an
    // ancestor of all three b elements. The element s undeclares the default namespace and keeps
    // only xml, while r has two namespace nodes.
    run(xml.c_str(), {
        // child, descendant, following and ancestor steps from nested contexts
        {"/", "count(//*[local-name()='b'])", "number:3"},
        {"/", "//*[local-name()='a']/*[local-name()='b']", "nodes:" + raa + u("b") + " " + ra + u("b")},
        {"/", "//*[local-name()='a']//*[local-name()='b']", "nodes:" + raa + u("b") + " " + ra + u("b")},
        {"/", "//*[local-name()='a']/following::*", "nodes:" + ra + u("b") + " " + r + "/s " + r + "/s/b"},
        {"/", "//b/ancestor::*", "nodes:" + r + " " + r + "/s"},
        {"/", "//*[local-name()='b']/ancestor::*", "nodes:" + r + " " + ra + " " + raa + " " + r + "/s"},
        {"/", "//*[local-name()='b']/preceding::*",
         "nodes:" + ra + " " + raa + " " + raa + u("b") + " " + raa + u("c") + " " + ra + u("b")},
        // sibling axes from contexts in several sibling lists at once
        {"/", "//*[local-name()='a']/following-sibling::node()",
         "nodes:" + ra + u("b") + " " + r + "/s " + r + "/processing-instruction()"},
        {"/", "//*[local-name()='a' or local-name()='b' or local-name()='c']/preceding-sibling::*",
         "nodes:" + raa + " " + raa + u("b")},
        {"/", "//node()/following-sibling::*", "nodes:" + raa + u("c") + " " + ra + u("b") + " " + r + "/s"},
        // an undeclared default namespace is no namespace node
        {"/*/*[2]", "namespace::*", "nodes:/@xmlns:xml"},
        {"/*", "count(namespace::*)", "number:2"},
        {"/", "string-length(name(//processing-instruction()))", "number:200"},
    });
}

TEST_F(XPathEval, Predicates) {
    // A number as predicate is compared with the position and not rounded, so a[1.6] selects
    // nothing. That also empties a[count(b)]: the first a holds two b elements at position 1, the
    // second holds one at position 2. A string is true when it is not empty. Predicates apply in
    // turn with positions counted afresh: "//b[1][. = '2']" takes the first b of each parent and
    // finds no 2, while "//b[. = '2'][1]" filters first and finds one.
    run(kDoc, {
        {"/r", "a[0 - 1]", "empty"},
        {"/r", "a[1.6]", "empty"},
        {"/r", "a[1 div 0]", "empty"},
        {"/r", "a[0 div 0]", "empty"},
        {"/r", "a[2.0]", "nodes:/r/a[2]"},
        {"/r", "a[-1]", "empty"},
        {"/r", "a[0]", "empty"},
        {"/r", "a[last() - 1]", "nodes:/r/a[1]"},
        {"/r", "a[position() > 1]", "nodes:/r/a[2]"},
        {"/r", "a[count(b)]", "empty"},
        {"/r", "a[count(b) = 2]", "nodes:/r/a[1]"},
        {"/r", "a[b='2']", "nodes:/r/a[1]"},
        {"/r", "a[b=3]", "nodes:/r/a[2]"},
        {"/r", "a[.='A12']", "nodes:/r/a[1]"},
        {"/r", "a['']", "empty"},
        {"/r", "a['x']", "nodes:/r/a[1] /r/a[2]"},
        {"/", "//b[. > 1]", "nodes:/r/a[1]/b[2] /r/a[2]/b"},
        {"/", "//b[position() = 2]", "nodes:/r/a[1]/b[2]"},
        {"/", "//b[1][. = '2']", "empty"},
        {"/", "//b[. = '2'][1]", "nodes:/r/a[1]/b[2]"},
        {"/", "(//b)[position() < 3][last()]", "nodes:/r/a[1]/b[2]"},
        {"/", "/r/a[last()]/b[position()=last()]", "nodes:/r/a[2]/b"},
        {"/", "//a[b[2]]", "nodes:/r/a[1]"},
        {"/", "//a[@x > 1 and @id]", "nodes:/r/a[2]"},
        {"/", "//node()[self::b or self::c][3]", "empty"},
        {"/", "(//node()[self::b or self::c])[4]", "nodes:/r/a[2]/c"},
    });
}

TEST_F(XPathEval, Operators) {
    // Comparisons with a node set ask whether some node fits, so "//b = 2" and "//b != 2" are both
    // true and an empty set fails both. Against a boolean the set is turned into a boolean first:
    // "true() < /r/a" compares 1 with 1. The sign of mod follows the left operand. boom() does not
    // exist, so the and/or rows show that the right side is skipped once the left decides. The
    // rows with 400 zeros go past the range of a double and must give Infinity or 0.
    run(kDoc, {
        {"/", "1 div 0", "number:Infinity"},
        {"/", "-1 div 0", "number:-Infinity"},
        {"/", "0 div 0", "number:NaN"},
        {"/", "(1 div 0) - (1 div 0)", "number:NaN"},
        {"/", "(1 div 0) * 0", "number:NaN"},
        {"/", "1 div (1 div 0)", "number:0"},
        {"/", "1 div -0", "number:-Infinity"},
        {"/", "--1", "number:1"},
        {"/", "-(1 div 0)", "number:-Infinity"},
        {"/", "- 'abc'", "number:NaN"},
        {"/", "5 mod 2", "number:1"},
        {"/", "5.5 mod 2", "number:1.5"},
        {"/", "-5 mod 2", "number:-1"},
        {"/", "5 mod -2", "number:1"},
        {"/", "5 mod 0", "number:NaN"},
        {"/", "5 mod 0.5", "number:0"},
        {"/", "5 mod (1 div 0)", "number:5"},
        {"/", "(1 div 0) mod 2", "number:NaN"},
        {"/", "0.1 + 0.2", "number:0.30000000000000004"},
        {"/", "2147483648 + 1", "number:2147483649"},
        {"/", "100000 * 100000", "number:10000000000"},
        {"/", ("1" + std::string(400, '0') + " > 0").c_str(), "bool:true"},
        {"/", ("string(1" + std::string(400, '0') + ")").c_str(), "string:Infinity"},
        {"/", ("number('0." + std::string(400, '0') + "1') = 0").c_str(), "bool:true"},
        {"/", ("string(17976931348623157" + std::string(292, '0') + " * 10)").c_str(), "string:Infinity"},
        {"/", ("number('-1" + std::string(400, '0') + "')").c_str(), "number:-Infinity"},
        {"/", "0.000000000000000000000000000001 * 0.000000000000000000000000000001 > 0", "bool:true"},
        {"/", "'abc' = 'abc'", "bool:true"},
        {"/", "'' = ''", "bool:true"},
        {"/", "/nothing = ''", "bool:false"},
        {"/", "/nothing != ''", "bool:false"},
        {"/", "1 = '1.0'", "bool:true"},
        {"/", "true() = 'x'", "bool:true"},
        {"/", "false() = 0", "bool:true"},
        {"/", "(0 div 0) = (0 div 0)", "bool:false"},
        {"/", "(0 div 0) != (0 div 0)", "bool:true"},
        {"/", "(1 div 0) = (1 div 0)", "bool:true"},
        {"/", "(1 div 0) > (1 div 0)", "bool:false"},
        {"/", "(1 div 0) >= (1 div 0)", "bool:true"},
        {"/", "(-1 div 0) < 0", "bool:true"},
        {"/", "'2' > '10'", "bool:false"},
        {"/", "true() < /r/a", "bool:false"},
        {"/", "/r/a < true()", "bool:false"},
        {"/", "/r/a <= true()", "bool:true"},
        {"/", "true() >= /r/a", "bool:true"},
        {"/", "/nothing < true()", "bool:true"},
        {"/", "/nothing = false()", "bool:true"},
        {"/", "/nothing = /nothing", "bool:false"},
        {"/", "//b = 2", "bool:true"},
        {"/", "//b != 2", "bool:true"},
        {"/", "//b > 2", "bool:true"},
        {"/", "//b < 1", "bool:false"},
        {"/", "2 > //b", "bool:true"},
        {"/", "//b = //a/@x", "bool:true"},
        {"/", "//b != //b", "bool:true"},
        {"/", "/r/a[1]/@x != /r/a[1]/@x", "bool:false"},
        {"/", "/r/a[1]/@x < /r/a[2]/@x", "bool:true"},
        {"/", "//b != (0 div 0)", "bool:true"},
        {"/", "//b = (0 div 0)", "bool:false"},
        {"/", "//b = '3'", "bool:true"},
        {"/", "//b < '2'", "bool:true"},
        {"/", "//a = 'A12'", "bool:true"},
        {"/", "1 < 2 and 2 < 1", "bool:false"},
        {"/", "1 or boom()", "bool:true"},
        {"/", "0 and boom()", "bool:false"},
        {"/", "/r | /r/a[1] | /r", "nodes:/r /r/a[1]"},
        {"/", "//b[2] | //a", "nodes:/r/a[1] /r/a[1]/b[2] /r/a[2]"},
        {"/", "/nothing | /nothing", "empty"},
        {"/", "/r | 1", "error:-3:| requires node sets!"},
        {"/", "$unset | /r", "nodes:/r"},
    });
}

TEST_F(XPathEval, Functions) {
    // substring rounds its numbers first: 1.5 and 2.6 become start 2 and length 3, hence "234". A
    // start of 0 with length 3 covers positions 0 to 2, of which 1 and 2 exist. Minus infinity
    // plus infinity is NaN and selects nothing. round moves halves upwards, so -2.5 gives -2. "1
    // div ceiling(-0.5)" shows that the zero is negative. Lengths and positions count characters,
    // not bytes. For a character listed twice translate uses the first entry. id() answers in
    // document order whatever the order of its tokens.
    run(kDoc, {
        {"/", "count(//b)", "number:3"},
        {"/", "count($unset)", "number:0"},
        {"/", "$unset", "empty"},
        {"/", "count(1)", "error:-3:count() requires a node set!"},
        {"/", "count()", "error:-3:wrong number of parameters!"},
        {"/", "sum(//b)", "number:6"},
        {"/", "sum(/nothing)", "number:0"},
        {"/", "sum(//a)", "number:NaN"},
        {"/", "sum('1')", "error:-3:sum() requires a node set!"},
        {"/", "last()", "number:1"},
        {"/", "position()", "number:1"},
        {"/", "true(1)", "error:-3:wrong number of parameters!"},
        {"/", "boolean('')", "bool:false"},
        {"/", "boolean(/r)", "bool:true"},
        {"/", "boolean(0 div 0)", "bool:false"},
        {"/", "not(0)", "bool:true"},
        {"/", "number('  12  ')", "number:12"},
        {"/", "number('-.5')", "number:-0.5"},
        {"/", "number('1e3')", "number:NaN"},
        {"/", "number('')", "number:NaN"},
        {"/", "number('+1')", "number:NaN"},
        {"/r/a[1]/b[2]", "number()", "number:2"},
        {"/", "floor(-0.5)", "number:-1"},
        {"/", "ceiling(-0.5)", "number:0"},
        {"/", "1 div ceiling(-0.5)", "number:-Infinity"},
        {"/", "round(2.5)", "number:3"},
        {"/", "round(-2.5)", "number:-2"},
        {"/", "round(100000 * 100000)", "number:10000000000"},
        {"/", "round(2147483648.7)", "number:2147483649"},
        {"/", "round(1 div 0)", "number:Infinity"},
        {"/", "string(1 div 3)", "string:0.3333333333333333"},
        {"/", "string(-0)", "string:0"},
        {"/", "string(0.0000001)", "string:0.0000001"},
        {"/", "string(1 div 0)", "string:Infinity"},
        {"/", "string(true())", "string:true"},
        {"/", "string(/r/a[2])", "string:3"},
        {"/r/a[1]", "string()", "string:A12"},
        {"/", "string-length('\xc3\xa4x')", "number:2"},
        {"/", "string-length('\xf0\x9d\x84\x9ex')", "number:2"},
        {"/r/a[1]", "string-length()", "number:3"},
        {"/", "substring('\xf0\x9d\x84\x9e" "ab', 2)", "string:ab"},
        {"/", "substring('12345', 2, 3)", "string:234"},
        {"/", "substring('12345', 1.5, 2.6)", "string:234"},
        {"/", "substring('12345', 0, 3)", "string:12"},
        {"/", "substring('12345', 0 div 0, 3)", "string:"},
        {"/", "substring('12345', 1, 0 div 0)", "string:"},
        {"/", "substring('12345', 2)", "string:2345"},
        {"/", "substring('12345', -42, 1 div 0)", "string:12345"},
        {"/", "substring('12345', -1 div 0, 1 div 0)", "string:"},
        {"/", "substring('12345', 5, 9)", "string:5"},
        {"/", "substring('12345', 6)", "string:"},
        {"/", "substring('12345')", "error:-3:wrong number of parameters!"},
        {"/", "translate('bar', 'abc', 'ABC')", "string:BAr"},
        {"/", "translate('--aaa--', 'abc-', 'ABC')", "string:AAA"},
        {"/", "translate('a\xf0\x9d\x84\x9e" "b', '\xf0\x9d\x84\x9e', 'x')", "string:axb"},
        {"/", "translate('abcabc', 'abcdefghijklmnop', 'ABCDEFGHIJKLMNO')", "string:ABCABC"},
        {"/", "translate('aa', 'aa', 'bc')", "string:bb"},
        {"/", "normalize-space('  a \t\n  b  ')", "string:a b"},
        {"/", "normalize-space('   ')", "string:"},
        {"/", "concat('a', 'b', 1)", "string:ab1"},
        {"/", "concat('a')", "error:-3:wrong number of parameters!"},
        {"/", "contains('abc', '')", "bool:true"},
        {"/", "contains('abc', 'bd')", "bool:false"},
        {"/", "starts-with('abc', 'ab')", "bool:true"},
        {"/", "starts-with('abc', 'abcd')", "bool:false"},
        {"/", "substring-before('1999/04/01', '/')", "string:1999"},
        {"/", "substring-after('1999/04/01', '/')", "string:04/01"},
        {"/", "substring-after('abc', '')", "string:abc"},
        {"/", "substring-before('abc', 'x')", "string:"},
        {"/", "id('a2')", "nodes:/r/a[2]"},
        {"/", "id('  a2 a1 zz ')", "nodes:/r/a[1] /r/a[2]"},
        {"/", "id(//k)", "nodes:/r/a[1] /r/a[2]"},
        {"/", "id(/r/a/@id)", "nodes:/r/a[1] /r/a[2]"},
        {"/", "id('a2')/b", "nodes:/r/a[2]/b"},
        {"/", "id('zz')", "empty"},
        {"/r", "name(p:e)", "string:p:e"},
        {"/r", "local-name(p:e)", "string:e"},
        {"/r", "namespace-uri(p:e)", "string:urn:p"},
        {"/", "name(/)", "string:"},
        {"/", "name(//text())", "string:"},
        {"/r", "name(namespace::p)", "string:p"},
        {"/r", "local-name(namespace::p)", "string:p"},
        {"/r", "namespace-uri(namespace::p)", "string:"},
        {"/r", "name(a[2]/@p:y)", "string:p:y"},
        {"/r", "local-name(a[2]/@p:y)", "string:y"},
        {"/r", "namespace-uri(a[2]/@p:y)", "string:urn:p"},
        {"/r", "namespace-uri(a)", "string:"},
        {"/", "name(//processing-instruction())", "string:pi"},
        {"/r/a[1]", "name()", "string:a"},
        {"/", "name(1)", "error:-3:name() requires a node set!"},
        {"/", "local-name('x')", "error:-3:local-name() requires a node set!"},
        {"/", "namespace-uri(1)", "error:-3:namespace-uri() requires a node set!"},
        {"/", "local-name(/nothing)", "string:"},
        {"/", "generate-id(/r) = generate-id(/r)", "bool:true"},
        {"/", "generate-id(/r/a[1]/@x) = generate-id(/r/a[1]/@id)", "bool:false"},
        {"/", "generate-id(/r/a[1]/@x) = generate-id(/r/a[1]/@x)", "bool:true"},
        {"/", "generate-id(/r/a[1]) = generate-id(/r/a[2])", "bool:false"},
        {"/", "starts-with(generate-id(/r/a[1]/@x), 'id0x')", "bool:true"},
        {"/", "contains(generate-id(/r/a[1]/@x), '-1')", "bool:true"},
        {"/", "generate-id(/nothing)", "string:"},
        {"/", "generate-id(1)", "error:-3:generate-id() requires a nodeset or no argument!"},
        {"/", "unparsed-entity-uri('x')", "string:"},
        {"/", "boom()", "error:-3:Unknown function 'boom'!"},
        {"/", "f234567890123456789012345678901234567890123456789012345()",
         "error:-3:Unknown function 'f2345678901234567890123456789012345678901234567890'!"},
    });
}

// Every core function refuses a wrong argument count before it evaluates
// any argument (boom() would fail with its own message).
// The self, ancestor-or-self and descendant-or-self axes have elements as
// their principal node type: an attribute or namespace node as context
// passes node() and no name test.
TEST_F(XPathEval, OrSelfAxesFromAttributesAndNamespaceNodes) {
    // The document has six attributes: two on the first a, three on the second and one on p:e. The
    // namespace declaration is not among them. The last count is 4 because the two namespace nodes
    // of r, xml and p, are each their own self, and share r and the root as ancestors.
    run(kDoc, {
        {"/r/a[1]/@x", "self::*", "empty"},
        {"/r/a[1]/@x", "self::x", "empty"},
        {"/r/a[1]/@x", "self::node()", "nodes:/r/a[1]/@x"},
        {"/r/a[1]/@x", "self::text()", "empty"},
        {"/r/a[1]/@x", "descendant-or-self::*", "empty"},
        {"/r/a[1]/@x", "descendant-or-self::node()", "nodes:/r/a[1]/@x"},
        {"/r/a[1]/@x", "ancestor-or-self::*", "nodes:/r /r/a[1]"},
        {"/r/a[1]/@x", "ancestor-or-self::node()", "nodes:/ /r /r/a[1] /r/a[1]/@x"},
        {"/", "count(//@*[self::*])", "number:0"},
        {"/", "count(//@*[self::node()])", "number:6"},
        {"/", "count(//@*/descendant-or-self::node()[1])", "number:6"},
        {"/r", "namespace::p/self::node()", "nodes:/r/@xmlns:p"},
        {"/r", "namespace::p/self::p", "empty"},
        {"/r", "count(namespace::*/ancestor-or-self::node())", "number:4"},
    });
}

TEST_F(XPathEval, CoreFunctionArgumentCounts) {
    struct Arity { const char *name; int min, max; };  // max -1: no limit
    // The limits are checked from both sides below, so a core function whose accepted argument
    // count changes needs its row changed too.
    const Arity fns[] = {
        {"last", 0, 0}, {"position", 0, 0}, {"true", 0, 0}, {"false", 0, 0},
        {"count", 1, 1}, {"id", 1, 1}, {"boolean", 1, 1}, {"not", 1, 1}, {"lang", 1, 1},
        {"sum", 1, 1}, {"floor", 1, 1}, {"ceiling", 1, 1}, {"round", 1, 1},
        {"unparsed-entity-uri", 1, 1},
        {"local-name", 0, 1}, {"namespace-uri", 0, 1}, {"name", 0, 1}, {"generate-id", 0, 1},
        {"string", 0, 1}, {"string-length", 0, 1}, {"normalize-space", 0, 1}, {"number", 0, 1},
        {"starts-with", 2, 2}, {"contains", 2, 2}, {"substring-before", 2, 2},
        {"substring-after", 2, 2}, {"substring", 2, 3}, {"translate", 3, 3}, {"concat", 2, -1},
    };
    Doc d(kDoc);
    // Writes a call with the given number of arguments, each of them boom(): two for "substring"
    // give "substring(boom(), boom())". Whichever error comes back tells whether the count was
    // checked before an argument was evaluated.
    auto call = [](const char *name, int argc) {
        std::string e = std::string(name) + "(";
        for (int i = 0; i < argc; i++) e += i ? ", boom()" : "boom()";
        return e + ")";
    };
    for (const Arity &f : fns) {
        const std::string wrong = "error:-3:wrong number of parameters!";
        // A function that takes no arguments at all cannot be called with fewer, so the lower side
        // is tried only above zero. The upper side is left out where there is no limit.
        if (f.min > 0) { EXPECT_EQ(eval(d.root(), call(f.name, f.min - 1)), wrong) << f.name; }
        if (f.max >= 0) { EXPECT_EQ(eval(d.root(), call(f.name, f.max + 1)), wrong) << f.name; }
        // An accepted count reaches the arguments.
        if (f.max != 0) {
            // Five arguments stand in for "no limit". Functions that accept no argument are left
            // out, since no boom() would be evaluated for them.
            EXPECT_EQ(eval(d.root(), call(f.name, f.max > 0 ? f.max : 5)), "error:-3:Unknown function 'boom'!")
                << f.name;
        }
    }
    // The name in the message is cut at 50 bytes, on a character boundary.
    std::string name = std::string(49, 'f') + "\xC3\xA9" + "x";
    EXPECT_EQ(eval(d.root(), name + "()"), "error:-3:Unknown function '" + std::string(49, 'f') + "'!");
}

TEST_F(XPathEval, Lang) {
    // The nearest xml:lang decides: g sits inside "en", so 'en-us' fails there although the outer
    // element has it. Case does not matter. A shorter argument matches only up to a hyphen, so
    // 'en' fits "EN-us" and 'e' does not. Text and attribute nodes take the language of their
    // element, and the root node has none.
    run("<d xml:lang='EN-us'><e/><f xml:lang='en'><g/></f><h xml:lang='en-US-x'>t</h></d>", {
        {"/d/e", "lang('en')", "bool:true"},
        {"/d/e", "lang('en-us')", "bool:true"},
        {"/d/e", "lang('EN-US')", "bool:true"},
        {"/d/e", "lang('e')", "bool:false"},
        {"/d/f/g", "lang('en-us')", "bool:false"},
        {"/d/f/g", "lang('EN')", "bool:true"},
        {"/d/h", "lang('en-US')", "bool:true"},
        {"/d/h/text()", "lang('en-us-x')", "bool:true"},
        {"/d/@xml:lang", "lang('en')", "bool:true"},
        {"/", "lang('en')", "bool:false"},
    });
}

TEST_F(XPathEval, Errors) {
    // The number after "error:" is the evaluator's return code. Malformed syntax gives -2, an
    // unterminated string and an unknown prefix give -1. The 50000 parentheses must end in an
    // ordinary error, not in an exhausted call stack.
    run(kDoc, {
        {"/", "//b[", "error:-2:*"},
        {"/", "'abc", "error:-1:*"},
        {"/", "foo::a", "error:-2:Basis: Expected \"correct axis name\"*"},
        {"/", "(1", "error:-2:FilterExpr: Expected \"RPAR\"*"},
        {"/", "1 2", "error:-2:Unexpected tokens (beyond end)!*"},
        {"/", "q:x", "error:-1:Prefix doesn't resolve"},
        {"/", "q:f()", "error:-1:Prefix doesn't resolve"},
        {"/", std::string(50000, '(').c_str(), "error:-2:expression nested too deeply*"},
    });
}

TEST_F(XPathEval, DeeplyNestedExpressions) {
    Doc d(kDoc);
    // Well below the depth at which an expression is refused, so these must evaluate. The value
    // has to stay even: the not() and minus chains below expect their operators to cancel out in
    // pairs.
    const int n = 900;
    std::string parens = std::string(n, '(') + "1" + std::string(n, ')');
    EXPECT_EQ(eval(d.root(), parens), "number:1");
    std::string preds = "count(/r";
    // Puts 450 predicates inside one another. Each self::node() selects its context node and is
    // therefore true, so r survives and the count is 1.
    for (int i = 0; i < n / 2; i++) preds += "[self::node()";
    preds += std::string(n / 2, ']') + ")";
    EXPECT_EQ(eval(d.root(), preds), "number:1");
    std::string funcs;
    for (int i = 0; i < n; i++) funcs += "not(";
    funcs += "true()" + std::string(n, ')');
    EXPECT_EQ(eval(d.root(), funcs), "bool:true");
    std::string minus = std::string(n, '-') + "1";
    EXPECT_EQ(eval(d.root(), minus), "number:1");
    std::string steps = "count(/r";
    // These steps follow one another and do not nest, so their number is not held to the nesting
    // limit. The first step leads from r to the root, the second finds no parent, and all later
    // ones work on an empty set, hence 0.
    for (int i = 0; i < 100000; i++) steps += "/..";
    EXPECT_EQ(eval(d.root(), steps + ")"), "number:0");
}

TEST_F(XPathEval, LocationStrings) {
    Doc d("<!--c1--><a><b/><b>x<!--m-->y<?p d?>z<![CDATA[w]]></b></a><!--c2-->", true);
    ASSERT_NE(d.doc, nullptr);
    EXPECT_EQ(xpfix::path(d.root()), "/");
    EXPECT_EQ(xpfix::path(d.de()), "/a");
    // The children of this b are x, a comment, y, a processing instruction, z and a CDATA section,
    // in that order. The sibling steps below rely on it: one back from the last child is z, the
    // third text node, and two back is the processing instruction.
    domNode *b2 = d.de()->lastChild;
    EXPECT_EQ(xpfix::path(b2), "/a/b[2]");
    EXPECT_EQ(xpfix::path(d.de()->firstChild), "/a/b[1]");
    EXPECT_EQ(xpfix::path(b2->firstChild), "/a/b[2]/text()[1]");
    EXPECT_EQ(xpfix::path(b2->firstChild->nextSibling), "/a/b[2]/comment()");
    EXPECT_EQ(xpfix::path(b2->lastChild->previousSibling), "/a/b[2]/text()[3]");
    EXPECT_EQ(xpfix::path(b2->lastChild->previousSibling->previousSibling),
              "/a/b[2]/processing-instruction()");
    // An index is written only when siblings of the same kind exist. The top level has two
    // comments and needs one, while the single comment inside b has none.
    EXPECT_EQ(xpfix::path(d.root()->lastChild), "/comment()[2]");
    EXPECT_EQ(xpfix::path(d.root()->firstChild), "/comment()[1]");
    // Every path selects its node again.
    xpathResultSet all;
    xpathRSInit(&all);
    char *err = nullptr;
    ASSERT_EQ(xpathEval(d.root(), d.root(), "//node()", nullptr, nullptr, nullptr, &err, &all), 0);
    for (int i = 0; i < all.nrNodes; i++) {
        if (all.nodes[i]->nodeType == CDATA_SECTION_NODE) continue;
        std::string p = xpfix::path(all.nodes[i]);
        xpathResultSet one;
        xpathRSInit(&one);
        ASSERT_EQ(xpathEval(d.root(), d.root(), p.c_str(), nullptr, nullptr, nullptr, &err, &one), 0) << p;
        // The path must select one node, and the next check compares pointers, so an equal-looking
        // node elsewhere in the tree does not pass.
        ASSERT_EQ(one.nrNodes, 1) << p;
        EXPECT_EQ(one.nodes[0], all.nodes[i]) << p;
        xpathRSFree(&one);
    }
    xpathRSFree(&all);
}

// ---- callbacks ---------------------------------------------------------------

struct Seen {
    std::string name, ns;
    std::vector<int> types;
    // Positions handed to the callback start at 0, so -1 means that no function has been called
    // yet.
    int position = -1;
    domNode *exprContext = nullptr;
};

// Answers by variable name. Success is 0 with the result filled in; any other name takes the error
// path, where the code 7 and the message must both reach the caller, as "error:7:bad var".
int varCB(void *cd, const char *local, const char *ns, xpathResultSet *result, char **errMsg) {
    Seen *s = (Seen *)cd;
    s->name = local;
    s->ns = ns ? ns : "(none)";
    if (std::strcmp(local, "n") == 0) { rsSetInt(result, 4); return 0; }
    // The byte 0xFF does not occur in UTF-8, so a function that has to count characters must
    // notice it. The value is accepted as it is here, and the error comes later, from
    // string-length.
    if (std::strcmp(local, "bad8") == 0) { rsSetString(result, "a\xff"); return 0; }
    if (std::strcmp(local, "s") == 0) { rsSetString(result, "str"); return 0; }
    *errMsg = (char *)Tcl_Alloc(8);
    // Seven characters and the terminator fill the eight bytes. The message is allocated with
    // Tcl_Alloc because messages from an evaluation are released with Tcl_Free, as context does.
    std::strcpy(*errMsg, "bad var");
    return 7;
}

// Notes the call in Seen, then picks its answer by the function's name: an invalid result type, a
// null string, an empty node set, an unordered set with a duplicate, or an error. Any other name
// returns the string "ok", which lets tests use f and g as plain probes.
int funcCB(void *cd, const char *name, domNode *, int position, xpathResultSet *, domNode *exprContext,
           int argc, xpathResultSet **argv, xpathResultSet *result, char **errMsg) {
    Seen *s = (Seen *)cd;
    s->name = name;
    s->position = position;
    s->exprContext = exprContext;
    s->types.clear();
    for (int i = 0; i < argc; i++) s->types.push_back(argv[i]->type);
    // The argument array carries a null pointer behind its last entry, and callbacks may rely on
    // it as well as on argc.
    EXPECT_EQ(argv[argc], nullptr);
    if (std::strcmp(name, "badtype") == 0) { result->type = (xpathResultType)12; return 0; }
    if (std::strcmp(name, "nullstr") == 0) { result->type = StringResult; result->string = nullptr; return 0; }
    if (std::strcmp(name, "noset") == 0) { result->type = NodeSetResult; result->nrNodes = 0; return 0; }
    if (std::strcmp(name, "shuffled") == 0 && argc == 1 && argv[0]->type == NodeSetResult) {
        // the nodes of the argument backwards, the first one twice
        xpathResultSet *a = argv[0];
        // For the three b elements the nodes are added as third, second, first and then third
        // again. The evaluator must sort the set and drop the duplicate before a predicate or a
        // union uses it.
        for (int i = a->nrNodes - 1; i >= 0; i--) rsAddNodeFast(result, a->nodes[i]);
        rsAddNodeFast(result, a->nodes[a->nrNodes - 1]);
        return 0;
    }
    if (std::strcmp(name, "fail") == 0) {
        *errMsg = (char *)Tcl_Alloc(5);
        std::strcpy(*errMsg, "nope");
        return 9;
    }
    rsSetString(result, "ok");
    return 0;
}

TEST_F(XPathEval, Callbacks) {
    Doc d(kDoc);
    Seen seen;
    xpathCBs cbs{varCB, &seen, funcCB, &seen};
    // Prefix and URI alternate, and a null pointer ends the list.
    char *map[] = {(char *)"q", (char *)"urn:q", nullptr};
    EXPECT_EQ(eval(d.root(), "$n * 2", &cbs), "number:8");
    EXPECT_EQ(seen.ns, "(none)");
    EXPECT_EQ(eval(d.root(), "$q:s", &cbs, nullptr, map), "string:str");
    EXPECT_EQ(seen.name, "s");
    EXPECT_EQ(seen.ns, "urn:q");
    EXPECT_EQ(eval(d.root(), "$other", &cbs), "error:7:bad var");
    EXPECT_EQ(eval(d.root(), "string-length($bad8)", &cbs),
              "error:-5:Can only handle UTF-8 chars up to 3 bytes length");
    EXPECT_EQ(eval(d.root(), "f(1, 'x', /r, 1 div 0)", &cbs), "string:ok");
    EXPECT_EQ(seen.name, "f");
    // An infinite number has a result type of its own, so a callback that looks only for ordinary
    // number types would miss it.
    EXPECT_EQ(seen.types, (std::vector<int>{IntResult, StringResult, NodeSetResult, InfResult}));
    EXPECT_EQ(seen.exprContext, d.root());
    EXPECT_EQ(eval(d.root(), "q:f(2)", &cbs, nullptr, map), "string:ok");
    // A function's URI and local name arrive joined by "::" in one string, while a variable
    // callback gets them as two arguments.
    EXPECT_EQ(seen.name, "urn:q::f");
    // g() runs for every b, and [2] then counts among those that passed. The calls see positions 0
    // and 1 in the first a and 0 in the second, which is why the recorded position ends at 0.
    EXPECT_EQ(eval(d.root(), "//b[g() = 'ok'][2]", &cbs), "nodes:/r/a[1]/b[2]");
    EXPECT_EQ(seen.position, 0);  // the last call: b of the second a
    // The code and message of a failing argument come out unchanged, and concat adds nothing of
    // its own.
    EXPECT_EQ(eval(d.root(), "concat('a', fail())", &cbs), "error:9:nope");
    EXPECT_EQ(eval(d.root(), "q:f(2)", nullptr, nullptr, map), "error:-3:Unknown function urn:q::f");
    EXPECT_EQ(eval(d.root(), "$n", nullptr), "empty");
    // Malformed values from a callback are made safe.
    EXPECT_EQ(eval(d.root(), "badtype()", &cbs), "empty");
    EXPECT_EQ(eval(d.root(), "concat(nullstr(), 'x')", &cbs), "string:x");
    EXPECT_EQ(eval(d.root(), "count(noset())", &cbs), "number:0");
    EXPECT_EQ(eval(d.root(), "shuffled(//b)", &cbs), "nodes:/r/a[1]/b[1] /r/a[1]/b[2] /r/a[2]/b");
    // The predicate picks from the set after sorting, so it takes the first b, although the
    // callback added that node third. The union then puts it between the two a elements.
    EXPECT_EQ(eval(d.root(), "shuffled(//b)[1] | shuffled(//a)", &cbs), "nodes:/r/a[1] /r/a[1]/b[1] /r/a[2]");
}

// Absolute paths in predicates are evaluated once per document.
domNode *otherNode;
int otherVar(void *, const char *, const char *, xpathResultSet *result, char **) {
    rsAddNode(result, otherNode);
    return 0;
}

TEST_F(XPathEval, AbsolutePathsInPredicatesFollowTheDocument) {
    Doc d(kDoc), other("<x><y/><y/></x>");
    otherNode = other.de();
    xpathCBs cbs{otherVar, nullptr, nullptr, nullptr};
    EXPECT_EQ(eval(d.root(), "count(//b[count(/r/a) = 2])", &cbs), "number:3");
    EXPECT_EQ(eval(d.root(), "count(//b[. = /r/a/@x])", &cbs), "number:2");
    // the same predicate for nodes of two documents
    EXPECT_EQ(eval(d.root(), "count(($v | /r)[count(/*/*) = 2])", &cbs), "number:1");
    EXPECT_EQ(eval(d.root(), "count(($v | /r)[count(/*/*) = 4])", &cbs), "number:1");
    EXPECT_EQ(eval(d.root(), "count(($v | /r)[count(/*/*) > 1])", &cbs), "number:2");
    // with a variable inside, the path is evaluated every time
    EXPECT_EQ(eval(d.root(), "count(//b[count(/r/a[$v]) = 2])", &cbs), "number:3");
}

// ---- the cache -------------------------------------------------------------------

struct Cache {
    xpathCache *t = xpathCacheNew();
    ~Cache() { xpathCacheFree(t); }
};

// A namespace node's name is its prefix, in no namespace: a name test on
// the namespace axis compares prefixes and never resolves them.
TEST_F(XPathEval, NamespaceAxisNameTests) {
    const char *xml = "<r xmlns='urn:d' xmlns:p='urn:p'><a xmlns:q='urn:p'/></r>";
    // The elements are in the default namespace: their steps say so.
    const std::string r = "/*[local-name()='r' and namespace-uri()='urn:d'][1]";
    const std::string a = r + "/*[local-name()='a' and namespace-uri()='urn:d'][1]";
    // An unknown prefix as a plain name test simply matches nothing, because the name is only
    // compared. With a colon the part before it is resolved after all: "p:q" resolves and finds
    // nothing, as namespace nodes are in no namespace, while "nope:*" is an error. The full list
    // puts xml first, then the declarations of r, then that of a.
    run(xml, {
        {"/*/*", "namespace::p", "nodes:" + r + "/@xmlns:p"},
        {"/*/*", "namespace::q", "nodes:" + a + "/@xmlns:q"},
        {"/*/*", "namespace::xml", "nodes:/@xmlns:xml"},
        {"/*/*", "namespace::unbound", "empty"},
        {"/*/*", "namespace::*", "nodes:/@xmlns:xml " + r + "/@xmlns " + r + "/@xmlns:p " + a + "/@xmlns:q"},
        {"/*/*", "namespace::node()", "nodes:/@xmlns:xml " + r + "/@xmlns " + r + "/@xmlns:p " + a + "/@xmlns:q"},
        {"/*/*", "namespace::text()", "empty"},
        {"/*/*", "namespace::p:q", "empty"},
        {"/*/*", "namespace::p:*", "empty"},
        {"/*/*", "namespace::nope:*", "error:-1:Prefix doesn't resolve"},
        {"/*/*", "name(namespace::q)", "string:q"},
        {"/", "count(//*[namespace::q])", "number:1"},
    });
    // A mapping of the same prefix to another name changes nothing.
    Doc d(xml);
    char *m[] = {(char *)"p", (char *)"urn:other", nullptr};
    EXPECT_EQ(eval(d.de(), "namespace::p", nullptr, nullptr, m), "nodes:" + r + "/@xmlns:p");
}

TEST_F(XPathEval, CacheKeepsErrorsAndBindingsApart) {
    Doc d(kDoc);
    Cache c;
    // Runs twice so that the failure is seen on a first and on a repeated request. rfind with
    // position 0 tests only the start of the string. The size check after it shows that a failed
    // compilation leaves no entry behind.
    for (int i = 0; i < 2; i++) EXPECT_EQ(eval(d.root(), "//b[", nullptr, c.t).rfind("error:-2:", 0), 0u);
    EXPECT_EQ(xpathCacheSize(c.t), 0);
    EXPECT_EQ(eval(d.root(), "count(//b)", nullptr, c.t), "number:3");
    // The number is taken and not assumed, as one evaluation may store more than one entry. What
    // matters is that repeating the expression adds none.
    int entries = xpathCacheSize(c.t);
    EXPECT_EQ(eval(d.root(), "count(//b)", nullptr, c.t), "number:3");
    EXPECT_EQ(xpathCacheSize(c.t), entries);
    char *m1[] = {(char *)"q", (char *)"urn:p", nullptr};
    char *m2[] = {(char *)"q", (char *)"urn:other", nullptr};
    EXPECT_EQ(eval(d.root(), "count(//q:*)", nullptr, c.t, m1), "number:1");
    EXPECT_EQ(eval(d.root(), "count(//q:*)", nullptr, c.t, m2), "number:0");
    // The first mapping comes back after the second, which shows that the entry for the same text
    // under other bindings did not replace or alter it.
    EXPECT_EQ(eval(d.root(), "count(//q:*)", nullptr, c.t, m1), "number:1");
    // Prefixes resolved at the context node are part of the key too.
    Doc d2("<x xmlns:p='urn:other'><p:e/></x>");
    EXPECT_EQ(eval(d.de(), "count(//p:e)", nullptr, c.t), "number:1");
    // The text is the same as above but p means another URI at this context node. An entry shared
    // between the two documents would look for the wrong namespace and count 0.
    EXPECT_EQ(eval(d2.de(), "count(//p:e)", nullptr, c.t), "number:1");
    EXPECT_EQ(eval(d2.de(), "count(//p:e) + count(/x)", nullptr, c.t), "number:2");
}

TEST_F(XPathEval, CacheIsBounded) {
    Doc d(kDoc);
    Cache c;
    // Every pass uses a new expression, so the cache is offered at least a hundred more than it
    // may hold. The result, 3 plus i, shows that each one was compiled for itself and not confused
    // with an earlier one.
    for (int i = 0; i < XPATH_CACHE_LIMIT + 100; i++) {
        std::string e = "count(//b) + " + std::to_string(i);
        ASSERT_EQ(eval(d.root(), e, nullptr, c.t), "number:" + std::to_string(3 + i));
    }
    EXPECT_LE(xpathCacheSize(c.t), XPATH_CACHE_LIMIT);
    // Evaluated long ago in the loop. The answer must be right whether the entry is still held or
    // has to be compiled again.
    EXPECT_EQ(eval(d.root(), "count(//b) + 1", nullptr, c.t), "number:4");
}

TEST_F(XPathEval, ThreadsShareACache) {
    Doc d(kDoc);
    Cache c;
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; i++) {
                // Forty different positions come up in turn, shifted by one from thread to thread,
                // so each thread meets every expression at least seven times and the threads look
                // up and add the same entries at about the same time.
                std::string e = "count(//b[" + std::to_string(1 + (i + t) % 40) + "]) + 0";
                // [1] selects the first b of both a elements, [2] only the second b of the first
                // a, and higher positions nothing.
                std::string want = (i + t) % 40 == 0 ? "number:2" : (i + t) % 40 == 1 ? "number:1" : "number:0";
                if (eval(d.root(), e, nullptr, c.t) != want) bad++;
            }
        });
    }
    // All threads must have ended before the count is read, and before the document and the cache,
    // which they use by reference, are destroyed.
    for (auto &th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
