// The XPath parser: tree shapes of expressions and patterns in every mode,
// position hints, pattern predicates, priorities, every parse message, the
// restrictions of the XSLT modes and the nesting limit.
//
// Trees are compared in the compact form of xpathAstToString: a chain is
// its nodes separated by blanks, a node is its kind, its value and "("
// its children ")".
#include <gtest/gtest.h>

#include "kelp_test.h"
#include "xpath/ast.h"
#include "xpath_fixture.h"

#include <cmath>
#include <cstring>
#include <string>

namespace {

// Prefix and URI alternate, and a single null where the next prefix would stand ends the list.
// parse() passes this array by default, so "p:x" resolves to urn:p in any test that gives no
// mappings of its own.
char *mappings[] = {(char *)"p", (char *)"urn:p", (char *)"q", (char *)"urn:q", nullptr};

// Borrows the tree and leaves freeing it to the caller. The text is copied into a std::string
// before its buffer goes back through Tcl_Free, and a null result shows up as "<no memory>" so
// that a comparison fails with a readable value.
std::string dump(ast *t)
{
    char *s = xpathAstToString(t);
    std::string out = s ? s : "<no memory>";
    Tcl_Free(s);
    return out;
}

// The compact tree, or "error N: message" (message up to " for '").
std::string parse(const char *expr, xpathExprType mode = XPATH_EXPRESSION,
                  domNode *ctx = nullptr, char **maps = mappings)
{
    // Each test that parses runs this before its first xpathParse call, either here or directly in
    // the test body.
    kelpTestInterp();
    ast *t = nullptr;
    char *msg = nullptr;
    int rc = xpathParse(expr, ctx, mode, maps, &t, &msg);
    // On failure the caller gets no tree but owns the message, which is copied before Tcl_Free
    // releases it.
    if (rc != 0) {
        EXPECT_EQ(t, nullptr);
        std::string m = msg ? msg : "<none>";
        Tcl_Free(msg);
        // If the marker is absent, find returns npos and substr keeps the whole message, so short
        // messages such as "expression nested too deeply" come through uncut.
        size_t cut = m.find(" for '");
        return "error " + std::to_string(rc) + ": " + m.substr(0, cut);
    }
    // Success must leave the message null. The tree is turned into text before it is freed, so the
    // returned string does not depend on it.
    EXPECT_EQ(msg, nullptr);
    std::string out = dump(t);
    xpathFreeAst(t);
    return out;
}

// The second string is whatever the test expects as text: a compact tree in the parser tables, a
// typed value such as "number:1" in TreesEvaluateAsWritten.
struct Case { const char *expr, *tree; };

void checkAll(const Case *cases, size_t n, xpathExprType mode)
{
    // The left side is a std::string, so contents are compared and not pointers. EXPECT_EQ lets
    // the remaining rows run after a mismatch, and the streamed expression tells which row failed.
    for (size_t k = 0; k < n; k++)
        EXPECT_EQ(parse(cases[k].expr, mode), cases[k].tree) << cases[k].expr;
}
// A macro because sizeof needs the array itself; inside checkAll the table is only a pointer and
// its length is lost.
#define CHECK_ALL(cases, mode) checkAll(cases, sizeof cases / sizeof cases[0], mode)

TEST(XPathParser, Expressions)
{
    // Steps of a chain and operands of an operator are both linked by next. A chain used as one of
    // two operands therefore needs an EvalSteps node around it: without it, a/b = 1 would look
    // like Equal with three operands. UnaryMinus has a single operand, so -a/b keeps its steps
    // unwrapped. The numbers after "#" are compared literally, so renumbering the functions
    // changes these strings. -0 has to be a Real, since an integer cannot hold a negative zero.
    const Case cases[] = {
        // numbers, literals, unary minus
        {"1", "Int:1"},
        {"2.5", "Real:2.5"},
        {"'x'", "Literal'x'"},
        {"-1", "Int:-1"},
        {"--1", "Int:1"},
        {"---1", "Int:-1"},
        {"-0", "Real:-0"},
        {"- -0", "Real:0"},
        {"-1.5", "Real:-1.5"},
        {"-(1)", "UnaryMinus(EvalSteps(Int:1))"},
        {"-a/b", "UnaryMinus(AxisChild(IsElement'a') AxisChild(IsElement'b'))"},
        {"1 - -a", "Substract(Int:1 UnaryMinus(AxisChild(IsElement'a')))"},
        // literals beyond 32 bits stay doubles
        {"2147483647", "Int:2147483647"},
        {"2147483648", "Real:2147483648"},
        {"-2147483648", "Real:-2147483648"},
        {"4294967296 + 1", "Add(Real:4294967296 Int:1)"},
        // operator levels and left associativity
        {"1 + 2 * 3", "Add(Int:1 Mult(Int:2 Int:3))"},
        {"1 - 2 - 3", "Substract(Substract(Int:1 Int:2) Int:3)"},
        {"6 div 3 mod 2", "Mod(Div(Int:6 Int:3) Int:2)"},
        {"1 < 2 <= 3 > 4 >= 5", "GreaterOrEq(Greater(LessOrEq(Less(Int:1 Int:2) Int:3) Int:4) Int:5)"},
        {"a = b != c", "NotEqual(Equal(AxisChild(IsElement'a') AxisChild(IsElement'b')) AxisChild(IsElement'c'))"},
        {"1 or 2 and 3", "Or(Int:1 And(Int:2 Int:3))"},
        {"a and (1)", "And(AxisChild(IsElement'a') EvalSteps(Int:1))"},
        // chains used as operands are wrapped
        {"a/b = 1", "Equal(EvalSteps(AxisChild(IsElement'a') AxisChild(IsElement'b')) Int:1)"},
        {"a | b/c", "CombineSets(AxisChild(IsElement'a') EvalSteps(AxisChild(IsElement'b') AxisChild(IsElement'c')))"},
        {"(a|b)[1]", "EvalSteps(CombineSets(AxisChild(IsElement'a') AxisChild(IsElement'b'))) Pred(Int:1)"},
        // variables and functions
        {"$x", "GetVar'x'"},
        {"$p:x", "GetFQVar'urn:p'(GetVar'x')"},
        {"$x[1]/a", "GetVar'x' Pred(Int:1) AxisChild(IsElement'a')"},
        {"$x//a", "GetVar'x' AxisDescendant(IsElement'a')"},
        {"foo()", "ExecFunction'foo'#1"},
        {"count(a/b)", "ExecFunction'count'#6(EvalSteps(AxisChild(IsElement'a') AxisChild(IsElement'b')))"},
        {"position() = last()", "Equal(ExecFunction'position'#19 ExecFunction'last'#12)"},
        {"p:f(1, 'x')", "ExecFunction'urn:p'#31(ExecFunction'f'#0 Int:1 Literal'x')"},
        {"concat('a', $v, 2)", "ExecFunction'concat'#4(Literal'a' GetVar'v' Int:2)"},
        {"f(1)[2]", "ExecFunction'f'#1(Int:1) Pred(Int:2)"},
        // location paths and abbreviations
        {"/", "SelectRoot"},
        {"/ | /a", "CombineSets(SelectRoot EvalSteps(SelectRoot AxisChild(IsElement'a')))"},
        {"/a/b", "SelectRoot AxisChild(IsElement'a') AxisChild(IsElement'b')"},
        {"//a[1]", "SelectRoot AxisDescendant:1(IsElement'a') Pred(Int:1)"},
        {"//@x", "SelectRoot AxisDescendantOrSelf AxisAttribute(IsAttr'x')"},
        {"a//b", "AxisChild(IsElement'a') AxisDescendant(IsElement'b')"},
        {"a//.", "AxisChild(IsElement'a') AxisDescendantOrSelf GetContextNode"},
        {"//child::a", "SelectRoot AxisDescendant(IsElement'a')"},
        {"//self::a", "SelectRoot AxisDescendantOrSelf AxisSelf(IsElement'a')"},
        {"descendant::a[1]", "AxisDescendantLit:1(IsElement'a') Pred(Int:1)"},
        {"descendant-or-self::node()", "AxisDescendantOrSelfLit(IsNode)"},
        {"../@*", "GetParentNode AxisAttribute(IsAttr'*')"},
        {"*", "AxisChild(IsElement'*')"},
        {"p:*", "AxisChild(IsNSElement'urn:p')"},
        {"p:a/q:b", "AxisChild(IsFQElement'urn:p'(IsElement'a')) AxisChild(IsFQElement'urn:q'(IsElement'b'))"},
        {"text()|comment()|processing-instruction()", "CombineSets(CombineSets(AxisChild(IsText) AxisChild(IsComment)) AxisChild(IsPI))"},
        {"processing-instruction('t')", "AxisChild(IsSpecificPI't')"},
        {"@p:a", "AxisAttribute(IsNSAttr'urn:p'(IsAttr'a'))"},
        {"@p:*", "AxisAttribute(IsNSAttr'urn:p'(IsAttr'*'))"},
        {"ancestor::a/ancestor-or-self::b", "AxisAncestor(IsElement'a') AxisAncestorOrSelf(IsElement'b')"},
        {"following::a|following-sibling::a", "CombineSets(AxisFollowing(IsElement'a') AxisFollowingSibling(IsElement'a'))"},
        {"preceding::a|preceding-sibling::a", "CombineSets(AxisPreceding(IsElement'a') AxisPrecedingSilbing(IsElement'a'))"},
        {"parent::*", "AxisParent(IsElement'*')"},
        {"a[@x][2]", "AxisChild(IsElement'a') Pred(AxisAttribute(IsAttr'x')) Pred(Int:2)"},
        {"a[b/c]", "AxisChild(IsElement'a') Pred(EvalSteps(AxisChild(IsElement'b') AxisChild(IsElement'c')))"},
        // the attribute axis gets attribute tests at parse time
        {"attribute::x", "AxisAttribute(IsAttr'x')"},
        {"attribute::*", "AxisAttribute(IsAttr'*')"},
        {"attribute::p:x", "AxisAttribute(IsNSAttr'urn:p'(IsAttr'x'))"},
        {"attribute::p:*", "AxisAttribute(IsNSAttr'urn:p'(IsAttr'*'))"},
        {"attribute::node()", "AxisAttribute(IsNode)"},
        {"@node()", "AxisAttribute(IsNode)"},
        {"a/@comment()", "AxisChild(IsElement'a') AxisAttribute(IsComment)"},
        // a name on the namespace axis is a prefix and stays one
        {"namespace::*", "AxisNamespace(IsElement'*')"},
        {"namespace::p", "AxisNamespace(IsElement'p')"},
        {"namespace::unbound", "AxisNamespace(IsElement'unbound')"},
    };
    CHECK_ALL(cases, XPATH_EXPRESSION);
}

// Expects the hint as a number, since it is read from the node and not from the printed tree.
struct HintCase { const char *expr; int hint; };

// The position hint on a step: how many nodes its first predicate can need.
TEST(XPathParser, PositionHints)
{
    // Zero means no hint. "position() < 3" gives 3 while "position() <= 3" gives 4, the bound plus
    // one; for 2147483647 that sum does not fit a 32-bit int, so the row expects 0. Only the first
    // predicate counts: a[3][1] gives 3, a[@x][2] gives 0. The index has to be a plain positive
    // integer, so 1.0, a Real, and (2), which is wrapped in EvalSteps, give none.
    const HintCase cases[] = {
        {"a[3]", 3}, {"a[3][1]", 3}, {"a[last()]", 0}, {"a[@x]", 0},
        {"a[position() < 3]", 3}, {"a[position() <= 3]", 4},
        {"a[3 > position()]", 3}, {"a[3 >= position()]", 4},
        {"a[position() = 2]", 2}, {"a[2 = position()]", 2},
        {"a[position() > 2]", 0}, {"a[position() != 2]", 0}, {"a[position() = -2]", 0},
        {"a[position() <= 2147483647]", 0}, {"a[-1]", 0}, {"a[0]", 0}, {"a[1.0]", 0},
        {"a[(2)]", 0}, {"a[@x][2]", 0},
    };
    kelpTestInterp();
    for (const HintCase &c : cases) {
        // Both are reset for each row, so a result left from the row before cannot pass for a new
        // one.
        ast *t = nullptr;
        char *msg = nullptr;
        // ASSERT and not EXPECT, because the next lines read through t, which is null after a
        // failed parse. The mappings can be null here as no row uses a prefix.
        ASSERT_EQ(xpathParse(c.expr, nullptr, XPATH_EXPRESSION, nullptr, &t, &msg), 0) << c.expr;
        // The first node of the chain is the step itself, and its intvalue carries the hint; the
        // predicates follow it through next.
        EXPECT_EQ(t->type, AxisChild);
        EXPECT_EQ(t->intvalue, c.hint) << c.expr;
        xpathFreeAst(t);
    }
}

TEST(XPathParser, Patterns)
{
    // A pattern is stored from its last step to its first, because matching starts at the
    // candidate node and moves up: a/b//c becomes c, ToAncestors, b, ToParent, a. One positional
    // predicate switches the whole step to FillNodeList, which repeats the step's node test to
    // collect the nodes to count. In p:a[@x][1] the list therefore stands before both predicates,
    // and it has no hint since the first predicate is not an index. Further alternatives nest to
    // the left, each side in its own EvalSteps.
    const Case cases[] = {
        {"a", "IsElement'a'"},
        {"/", "IsRoot"},
        {"a/b", "IsElement'b' ToParent IsElement'a'"},
        {"a/b//c", "IsElement'c' ToAncestors IsElement'b' ToParent IsElement'a'"},
        {"/a", "IsElement'a' ToParent IsRoot"},
        {"//a", "IsElement'a' ToAncestors IsRoot"},
        {"@x", "AxisAttribute(IsAttr'x')"},
        {"@p:*", "AxisAttribute(IsNSAttr'urn:p'(IsAttr'*'))"},
        {"child::a", "AxisChild(IsElement'a')"},
        {"child::text()", "AxisChild(IsText)"},
        {"attribute::node()", "AxisAttribute(IsNode)"},
        {"@node()", "AxisAttribute(IsNode)"},
        {"attribute::p:x", "AxisAttribute(IsNSAttr'urn:p'(IsAttr'x'))"},
        {"p:a", "IsFQElement'urn:p'(IsElement'a')"},
        {"id('x')", "ExecIdKey'id'(Literal'x')"},
        {"id('x')/a", "IsElement'a' ToParent ExecIdKey'id'(Literal'x')"},
        {"key('k', 'v')//a", "IsElement'a' ToAncestors ExecIdKey'key'(Literal'k' Literal'v')"},
        {"a|b", "CombinePath(EvalSteps(IsElement'a') EvalSteps(IsElement'b'))"},
        {"a|b|/", "CombinePath(EvalSteps(CombinePath(EvalSteps(IsElement'a') EvalSteps(IsElement'b'))) EvalSteps(IsRoot))"},
        {"/|a", "CombinePath(EvalSteps(IsRoot) EvalSteps(IsElement'a'))"},
        // predicates: position-independent ones test the node itself ...
        {"a[@x]", "IsElement'a' FillWithCurrentNode Pred(AxisAttribute(IsAttr'x'))"},
        {"a[@x = 1][b]", "IsElement'a' FillWithCurrentNode Pred(Equal(AxisAttribute(IsAttr'x') Int:1)) Pred(AxisChild(IsElement'b'))"},
        // ... position-dependent ones get the node list of the step
        {"a[2]", "IsElement'a' FillNodeList:2(IsElement'a') Pred(Int:2)"},
        {"a[last()]", "IsElement'a' FillNodeList(IsElement'a') Pred(ExecFunction'last'#12)"},
        {"p:a[@x][1]", "IsFQElement'urn:p'(IsElement'a') FillNodeList(IsFQElement'urn:p'(IsElement'a')) Pred(AxisAttribute(IsAttr'x')) Pred(Int:1)"},
        {"@x[1]", "AxisAttribute(IsAttr'x') FillNodeList:1(AxisAttribute(IsAttr'x')) Pred(Int:1)"},
        {"b/a[position() <= 2]", "IsElement'a' FillNodeList:3(IsElement'a') Pred(LessOrEq(ExecFunction'position'#19 Int:2)) ToParent IsElement'b'"},
    };
    CHECK_ALL(cases, XPATH_TEMPLATE_PATTERN);
    // The other pattern modes share the grammar.
    EXPECT_EQ(parse("a/b", XPATH_PATTERN), "IsElement'b' ToParent IsElement'a'");
    EXPECT_EQ(parse("key('k','v')", XPATH_KEY_PATTERN), "ExecIdKey'key'(Literal'k' Literal'v')");
    // The use of xsl:key is an expression.
    EXPECT_EQ(parse("@a | b", XPATH_KEY_USE), "CombineSets(AxisAttribute(IsAttr'a') AxisChild(IsElement'b'))");
}

// A pattern predicate means position() = value unless its value is known
// to be a boolean, a string or a node set; and any read of position(),
// last() or a function outside the core library makes it positional too.
TEST(XPathParser, PatternPredicatePositionDependence)
{
    // The rows that look alike are the ones to watch. b[1] is not positional, as its index counts
    // b nodes and the outer value is a node set, yet b[last()] is, because a read of last() counts
    // at any depth. "$v" alone may hold a number, while "@x = $v" is a boolean whatever $v holds.
    // "position() mod 2 = 0" is a boolean too, but it reads position().
    const struct { const char *pred; bool positional; } cases[] = {
        {"1", true}, {"1.5", true}, {"-1", true}, {"1 + 1", true}, {"-$v", true},
        {"$v", true}, {"$p:v", true}, {"count(b)", true}, {"string-length()", true},
        {"sum(b)", true}, {"number(@n)", true}, {"f()", true}, {"p:f()", true},
        {"(1)", true}, {"position() = 1", true}, {"@x = last()", true},
        {"not(position() = 1)", true}, {"string(position())", true},
        {"b[last()]", true}, {"boolean(f())", true}, {"position() mod 2 = 0", true},
        {"@x", false}, {"b/c", false}, {"b[1]", false}, {"b | c", false}, {"'s'", false},
        {"@x = $v", false}, {"@x = 1 and b", false}, {"not(@x)", false},
        {"contains(., 'x')", false}, {"starts-with(@a, 'x')", false},
        {"lang('en')", false}, {"true()", false}, {"name() = 'a'", false},
        {"concat(@a, 'b')", false}, {"id('x')", false}, {"(@x)", false},
        {"normalize-space(.)", false}, {"..", false}, {"/", false}, {"$v/b", false},
    };
    for (const auto &c : cases) {
        // Each predicate is placed on the single step a, so the tree holds the fill node of that
        // step and nothing from other steps.
        std::string expr = std::string("a[") + c.pred + "]";
        std::string tree = parse(expr.c_str(), XPATH_PATTERN);
        bool positional = tree.find("FillNodeList") != std::string::npos;
        // One of the two fill nodes has to be present. Without this check an error text, which
        // contains neither, would count as a correct result for each row that expects false.
        EXPECT_TRUE(positional || tree.find("FillWithCurrentNode") != std::string::npos) << tree;
        EXPECT_EQ(positional, c.positional) << c.pred << " -> " << tree;
    }
}

TEST(XPathParser, Priorities)
{
    // A plain name test rates 0, a prefix with a wildcard -0.25 and the broader tests -0.5, with
    // or without an explicit child or attribute axis. A predicate, a second step, the root, id()
    // or key() lifts the pattern to 0.5, so a[1] outranks a.
    const struct { const char *pattern; double prio; } cases[] = {
        {"*", -0.5}, {"a", 0}, {"p:*", -0.25}, {"p:a", 0}, {"@*", -0.5}, {"@a", 0},
        {"@p:*", -0.25}, {"@p:a", 0}, {"text()", -0.5}, {"node()", -0.5},
        {"comment()", -0.5}, {"processing-instruction()", -0.5},
        {"processing-instruction('x')", 0}, {"child::a", 0}, {"child::*", -0.5},
        {"attribute::*", -0.5}, {"attribute::p:*", -0.25}, {"attribute::p:a", 0},
        {"@node()", -0.5},
        {"a/b", 0.5}, {"a[1]", 0.5}, {"a[@x]", 0.5}, {"child::a[1]", 0.5},
        {"/", 0.5}, {"/a", 0.5}, {"id('x')", 0.5}, {"key('k','v')", 0.5},
    };
    kelpTestInterp();
    for (const auto &c : cases) {
        ast *t = nullptr;
        char *msg = nullptr;
        ASSERT_EQ(xpathParse(c.pattern, nullptr, XPATH_TEMPLATE_PATTERN, mappings, &t, &msg), 0)
            << c.pattern;
        // Exact comparison of doubles works here because 0, 0.25 and 0.5 have exact binary forms.
        EXPECT_EQ(xpathGetPrio(t), c.prio) << c.pattern;
        xpathFreeAst(t);
    }
    // A null tree is accepted and rated 0, the same as a plain name.
    EXPECT_EQ(xpathGetPrio(nullptr), 0.0);
}

// In ModeRestrictions a null msg means that the expression has to parse in that mode.
struct ErrorCase { xpathExprType mode; const char *expr, *msg; };

TEST(XPathParser, ParseErrors)
{
    const xpathExprType E = XPATH_EXPRESSION, T = XPATH_TEMPLATE_PATTERN;
    // Where an operand is missing, the node test is what reports it, so "", "1 +" and "f(1," share
    // one message. "Unexpected tokens" comes up when a complete expression was read and something
    // is left: "1 2" stops after 1, and ".[1]" after the dot, which takes no predicate. In pattern
    // mode count(a) and "." fail at the node test, since neither is a pattern step.
    const ErrorCase cases[] = {
        {E, "", "NodeTest: Expected \"WCARDNAME\""},
        {E, "a/", "NodeTest: Expected \"WCARDNAME\""},
        {E, "1 +", "NodeTest: Expected \"WCARDNAME\""},
        {E, "a/p:f()", "NodeTest: Expected \"WCARDNAME\""},
        {E, "text(1)", "NodeTest: Expected \"RPAR\""},
        {E, "processing-instruction('a' 'b')", "NodeTest: Expected \"RPAR\""},
        {E, "(1", "FilterExpr: Expected \"RPAR\""},
        {E, "f(1 2)", "FilterExpr: Expected \"RPAR\""},
        {E, "f(1,", "NodeTest: Expected \"WCARDNAME\""},
        {E, "a[1", "Predicate: Expected \"RBRACKET\""},
        {E, "a[]", "NodeTest: Expected \"WCARDNAME\""},
        {E, "foo::a", "Basis: Expected \"correct axis name\""},
        {E, "1 2", "Unexpected tokens (beyond end)!"},
        {E, "a)", "Unexpected tokens (beyond end)!"},
        {E, ".[1]", "Unexpected tokens (beyond end)!"},
        {E, ".5.3", "Unexpected tokens (beyond end)!"},
        {E, "@foo()", "Unexpected tokens (beyond end)!"},
        {T, "ancestor::a", "StepPattern: Expected \"correct axis name (child/attribute)\""},
        {T, "a/self::b", "StepPattern: Expected \"correct axis name (child/attribute)\""},
        {T, "id(1)", "IdKeyPattern: Expected \"LITERAL\""},
        {T, "id('a'", "IdKeyPattern: Expected \"RPAR\""},
        {T, "key('k')", "IdKeyPattern: Expected \"COMMA\""},
        {T, "key('k', 1)", "IdKeyPattern: Expected \"LITERAL\""},
        {T, "count(a)", "NodeTest: Expected \"WCARDNAME\""},
        {T, ".", "NodeTest: Expected \"WCARDNAME\""},
        {T, "a b", "Unexpected tokens (beyond end)!"},
        {T, "a[1", "Predicate: Expected \"RBRACKET\""},
        {T, "", "NodeTest: Expected \"WCARDNAME\""},
    };
    // Syntax errors return -2; a prefix that cannot be resolved returns -1, as
    // PrefixesAtContextNode shows.
    for (const ErrorCase &c : cases)
        EXPECT_EQ(parse(c.expr, c.mode), std::string("error -2: ") + c.msg) << c.expr;
}

// The whole message: text, " for '", the expression, "' ", the listing
// with the marker on the token where parsing stopped.
TEST(XPathParser, MessageCarriesExpressionAndMarker)
{
    kelpTestInterp();
    ast *t = nullptr;
    char *msg = nullptr;
    ASSERT_EQ(xpathParse("a[1 b", nullptr, XPATH_EXPRESSION, nullptr, &t, &msg), -2);
    // The column before the token text is the offset in the expression: b stands at 4 because the
    // blank at 3 makes no token. The comparison covers the padding as well, so a change of column
    // width in the listing has to be repeated here.
    EXPECT_STREQ(msg, "Predicate: Expected \"RBRACKET\" for 'a[1 b' \n\nParsed symbols:\n"
                      "     0 WCARDNAME        0    0.000     0  a\n"
                      "     1 LBRACKET         0    0.000     1  \n"
                      "     2 INTNUMBER        1    1.000     2  \n"
                      "-->  3 WCARDNAME        0    0.000     4  b");
    Tcl_Free(msg);
}

TEST(XPathParser, ModeRestrictions)
{
    // Short names for the modes, to keep each row of the table below readable.
    const xpathExprType E = XPATH_EXPRESSION, P = XPATH_PATTERN, T = XPATH_TEMPLATE_PATTERN,
                        U = XPATH_KEY_USE, K = XPATH_KEY_PATTERN;
    const char *cur = "The 'current' function is not allowed in Pattern.";
    const char *tvar = "Variable references are not allowed in the match attribute of xsl:template.";
    const char *kvar = "Variable references are not allowed in the use and match attribute of xsl:key.";
    const char *key = "The 'key' function is not allowed in the use and match attribute pattern of xsl:key.";
    // The checks reach into nested predicates, as a[b[current()]] shows. XPATH_PATTERN refuses
    // only current() and still takes variables. XPATH_KEY_USE is an expression, so it allows
    // current() but neither variables nor key(). XPATH_KEY_PATTERN refuses all three inside
    // predicates, yet accepts key('k', 'v') as the pattern itself, because there it is a step and
    // not a function call.
    const ErrorCase cases[] = {
        {E, "$v", nullptr}, {E, "current()", nullptr}, {E, "key('k', 1)", nullptr},
        {P, "a[$v]", nullptr}, {P, "a[current()]", cur},
        {T, "a[$v]", tvar}, {T, "a[$p:v = 1]", tvar}, {T, "a[b[current()]]", cur},
        {T, "a[key('k', 1)]", nullptr}, {T, "key('k', 'v')", nullptr},
        {U, "$v", kvar}, {U, "key('k', 1)", key}, {U, "current()", nullptr},
        {K, "a[$v]", kvar}, {K, "a[key('k', @x)]", key}, {K, "a[current()]", cur},
        {K, "key('k', 'v')", nullptr},
    };
    for (const ErrorCase &c : cases) {
        std::string got = parse(c.expr, c.mode);
        // The search for "error" is enough to tell failure from success, since no expression in
        // the table contains that word and a tree would not show it otherwise.
        if (c.msg) EXPECT_EQ(got, std::string("error -2: ") + c.msg) << c.expr;
        else EXPECT_EQ(got.find("error"), std::string::npos) << c.expr << " -> " << got;
    }
}

// Deep nesting ends in a clear error; long flat input parses.
TEST(XPathParser, NestingLimit)
{
    // Each string nests through another construct: parentheses, unary minus, predicates, function
    // arguments and a parenthesis as right operand. All but the second and third are also
    // incomplete, so the limit has to stop the parser before it reaches the end of the input,
    // where it would report a syntax error instead.
    const std::string deep[] = {
        std::string(50000, '('),
        std::string(100000, '(') + "1" + std::string(100000, ')'),
        std::string(100000, '-') + "1",
        [] { std::string s; for (int k = 0; k < 100000; k++) s += "a["; return s; }(),
        [] { std::string s; for (int k = 0; k < 100000; k++) s += "f("; return s; }(),
        [] { std::string s; for (int k = 0; k < 100000; k++) s += "(1+"; return s + "1"; }(),
    };
    kelpTestInterp();
    for (const std::string &e : deep) {
        ast *t = nullptr;
        char *msg = nullptr;
        EXPECT_EQ(xpathParse(e.c_str(), nullptr, XPATH_EXPRESSION, nullptr, &t, &msg), -2);
        // The whole message is compared, so this error carries neither the expression nor the
        // token listing; with inputs of this size they would be huge.
        EXPECT_STREQ(msg, "expression nested too deeply") << e.substr(0, 20);
        EXPECT_EQ(t, nullptr);
        Tcl_Free(msg);
    }
    // A run of two-operand operators leans left without nesting: any
    // length parses (the evaluator walks the run in a loop).
    const std::string runs[] = {
        [] { std::string s = "1"; while (s.size() < 1000000) s += "+1"; return s; }(),
        [] { std::string s = "a"; while (s.size() < 1000000) s += "|a"; return s; }(),
        [] { std::string s = "a"; while (s.size() < 1000000) s += " or a"; return s; }(),
        [] { std::string s = "1"; while (s.size() < 1000000) s += "-1*2=1"; return s; }(),
    };
    // Parses each run of about a million characters and measures how deep the resulting tree is.
    for (const std::string &e : runs) {
        ast *t = nullptr;
        char *msg = nullptr;
        EXPECT_EQ(xpathParse(e.c_str(), nullptr, XPATH_EXPRESSION, nullptr, &t, &msg), 0)
            << e.substr(0, 20) << ": " << (msg ? msg : "");
        int depth = 0;
        // The left operand is the first child, so following child walks down the run: 1+1+1 is
        // Add(Add(1 1) 1) and gives 2. The shortest run, built from "-1*2=1", has 166667 Equal
        // nodes on this path, well above the bound.
        for (ast *n = t; n && n->child; n = n->child) depth++;
        EXPECT_GT(depth, 100000) << e.substr(0, 20);
        xpathFreeAst(t);
        if (msg) Tcl_Free(msg);
    }
    // In a pattern each further alternative wraps the ones before it in CombinePath and EvalSteps.
    // The same text that parses as an expression therefore runs into the nesting limit here.
    std::string manyAlternatives = "a";
    for (int k = 0; k < 100000; k++) manyAlternatives += "|a";
    EXPECT_EQ(parse(manyAlternatives.c_str(), XPATH_TEMPLATE_PATTERN),
              "error -2: expression nested too deeply");

    // Within the limit: nested parentheses, and long chains of steps and
    // predicates, which do not nest.
    std::string nested = std::string(XPATH_MAX_DEPTH / 2, '(') + "1" + std::string(XPATH_MAX_DEPTH / 2, ')');
    // The first 20 characters are exactly two "EvalSteps(" of 10 each, enough to show that each
    // parenthesis added a level without spelling out the whole tree.
    EXPECT_EQ(parse(nested.c_str()).substr(0, 20), "EvalSteps(EvalSteps(");
    // Arguments are siblings linked by next, so their number does not count as nesting. The first
    // 1 plus 100000 times ",1" makes the 100001 counted below.
    std::string manyArguments = "concat(1";
    for (int k = 0; k < 100000; k++) manyArguments += ",1";
    ast *call = nullptr;
    char *callMsg = nullptr;
    // The temporary string lives until the end of the full expression, so the pointer from c_str()
    // is valid for the whole call.
    ASSERT_EQ(xpathParse((manyArguments + ")").c_str(), nullptr, XPATH_EXPRESSION, nullptr, &call,
                         &callMsg), 0);
    int args = 0;
    for (ast *a = call->child; a; a = a->next) args++;
    EXPECT_EQ(args, 100001);
    xpathFreeAst(call);
    // Steps and predicates extend the chain sideways through next, so these stay one level deep in
    // both modes.
    const std::string flat[] = {
        [] { std::string s = "a"; for (int k = 0; k < 100000; k++) s += "/a"; return s; }(),
        [] { std::string s = "a"; for (int k = 0; k < 100000; k++) s += "[1]"; return s; }(),
        [] { std::string s = "a"; for (int k = 0; k < 100000; k++) s += "//b"; return s; }(),
    };
    for (const std::string &e : flat) {
        for (xpathExprType mode : {XPATH_EXPRESSION, XPATH_TEMPLATE_PATTERN}) {
            ast *t = nullptr;
            char *msg = nullptr;
            ASSERT_EQ(xpathParse(e.c_str(), nullptr, mode, nullptr, &t, &msg), 0);
            // "a" with 100000 times "/a" gives 100001 nodes as an expression. As a pattern it
            // gives 200001, since a ToParent stands between each two steps.
            int n = 0;
            for (ast *s = t; s; s = s->next) n++;
            EXPECT_GT(n, 100000);
            xpathFreeAst(t);
        }
    }
}

// Random token soup in every mode: a tree and no message, or a message and
// no tree; nothing leaks (the sanitizer build checks) and every tree can
// be printed, rated and freed.
TEST(XPathParser, RandomInput)
{
    // Whole tokens are mixed with pieces that are broken on their own: calls left open, an
    // unfinished string, stray characters, multi-byte UTF-8 sequences and a lone \x80, which is
    // not valid UTF-8 by itself.
    const char *parts[] = {"a", "p:b", "q:*", "*", "@", "@p:", "$v", "$p:w", "(", ")", "[", "]",
                           "/", "//", "|", "+", "-", "=", "!=", "<", ">=", " and ", " or ",
                           " div ", " mod ", "1", "-0", "2.5", ".", "..", "::", "child",
                           "attribute", "namespace", "ancestor", "text()", "node()",
                           "comment()", "processing-instruction(", "'x'", ",", "f(", "p:f(",
                           "id(", "key(", "count(", "position()", "last()", "current()", " ",
                           "\xC3\xA9", "\xF0\x9F\x98\x80", "\x80", "!", ":", "#", "\"x"};
    kelpTestInterp();
    // The fixed seed makes each run produce the same expressions, so a failure can be repeated.
    unsigned seed = 1;
    // Unsigned overflow wraps by definition, which the generator relies on. The shift drops the
    // low bits, whose patterns repeat after few steps in this kind of generator.
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    int ok = 0;
    for (int k = 0; k < 30000; k++) {
        std::string e;
        // Joins one to ten pieces without adding separators, so neighbours can merge into other
        // tokens: "/" followed by "/" reads as "//".
        for (unsigned n = 1 + next() % 10; n > 0; n--) e += parts[next() % (sizeof parts / sizeof parts[0])];
        // Runs through the values 0 to 4, one for each of the five modes used in this file. A
        // further mode would not be reached until the 5 is raised.
        xpathExprType mode = (xpathExprType)(k % 5);
        ast *t = nullptr;
        char *msg = nullptr;
        int rc = xpathParse(e.c_str(), nullptr, mode, mappings, &t, &msg);
        if (rc == 0) {
            ok++;
            ASSERT_NE(t, nullptr) << e;
            ASSERT_EQ(msg, nullptr) << e;
            EXPECT_FALSE(dump(t).empty());
            // The rating is taken for a single alternative. The child of CombinePath is an
            // EvalSteps wrapper, so its child is the left alternative: for a|b that is
            // IsElement'a'. The value is not checked; the call only has to cope with any tree the
            // parser returns.
            if (t->type == CombinePath) xpathGetPrio(t->child->child);
            else xpathGetPrio(t);
            xpathFreeAst(t);
        } else {
            // A failure has to use one of the two known codes, -1 for an unresolved prefix or -2
            // for the other errors.
            ASSERT_TRUE(rc == -1 || rc == -2) << e;
            ASSERT_EQ(t, nullptr) << e;
            ASSERT_NE(msg, nullptr) << e;
            Tcl_Free(msg);
        }
    }
    // Makes sure the success branch was really exercised; if nearly all inputs were refused, the
    // loop would test little more than error handling.
    EXPECT_GT(ok, 1000);
}

// A tree deep in both child and next links is released without recursion.
TEST(XPathParser, FreeDeepTree)
{
    // Built by hand from the bottom up: each round makes the old top the child of a new node and
    // hangs a Literal beside it. The result is 200000 levels deep with a sibling on each, so a
    // release that recursed through child would need as many stack frames.
    ast *top = nullptr;
    for (int k = 0; k < 200000; k++) {
        // calloc leaves the links and the string pointer null, so only the fields set below
        // matter. Nodes and strings come straight from the C allocator, and xpathFreeAst has to
        // release them to match; if its allocator changes, this test has to follow.
        ast *n = static_cast<ast *>(std::calloc(1, sizeof(ast)));
        n->type = k % 2 ? EvalSteps : Pred;
        n->child = top;
        ast *chain = static_cast<ast *>(std::calloc(1, sizeof(ast)));
        chain->type = Literal;
        chain->strvalue = static_cast<char *>(std::malloc(2));
        std::strcpy(chain->strvalue, "x");
        n->next = chain;
        top = n;
    }
    xpathFreeAst(top);
    // A null tree is accepted, so callers need no check of their own.
    xpathFreeAst(nullptr);
}

// Prefixes resolve through the mappings first, then at the context node.
TEST(XPathParser, PrefixesAtContextNode)
{
    kelpTestInterp();
    domDocument *doc = domCreateDocument(nullptr, "urn:ctx", "c:root");
    ASSERT_NE(doc, nullptr);
    domNode *root = doc->documentElement;
    // Binds the same prefix as the document but to another URI, so the result shows which source
    // was used.
    char *over[] = {(char *)"c", (char *)"urn:mapped", nullptr};
    EXPECT_EQ(parse("c:a", XPATH_EXPRESSION, root, nullptr), "AxisChild(IsFQElement'urn:ctx'(IsElement'a'))");
    EXPECT_EQ(parse("c:a", XPATH_EXPRESSION, root, over), "AxisChild(IsFQElement'urn:mapped'(IsElement'a'))");
    // The name after namespace:: is kept as written, although c could be resolved at this node.
    EXPECT_EQ(parse("namespace::c", XPATH_EXPRESSION, root, nullptr), "AxisNamespace(IsElement'c')");
    EXPECT_EQ(parse("@xml:lang", XPATH_EXPRESSION, root, nullptr),
              "AxisAttribute(IsNSAttr'http://www.w3.org/XML/1998/namespace'(IsAttr'lang'))");
    // The prefix d is bound neither in mappings nor at the root, which gives -1 and not the -2 of
    // a syntax error.
    EXPECT_EQ(parse("d:a", XPATH_EXPRESSION, root, nullptr), "error -1: Prefix doesn't resolve");
    // An attribute as context resolves at its element.
    ASSERT_NE(root->firstAttr, nullptr);
    // The context parameter is a domNode pointer, so an attribute goes in through a cast and the
    // parser has to tell the two kinds apart. The test sets no attribute itself; the one used here
    // comes from domCreateDocument.
    domNode *attr = reinterpret_cast<domNode *>(root->firstAttr);
    EXPECT_EQ(parse("c:a", XPATH_EXPRESSION, attr, nullptr), "AxisChild(IsFQElement'urn:ctx'(IsElement'a'))");
    domFreeDocument(doc, nullptr, nullptr);
}

// The trees this parser makes mean to the evaluator what XPath says.
TEST(XPathParser, TreesEvaluateAsWritten)
{
    kelpTestInterp();
    // The two a elements carry three attributes in total, the 3 expected from count(a/@node()).
    // The xmlns:p declaration on r does not count as an attribute, so count(@node()) is 0 there.
    xpfix::Doc d("<r xmlns:p='urn:p'><a x='1' p:y='2'/><a x='2'/><b/><p:c/></r>");
    ASSERT_NE(d.doc, nullptr);
    domNode *r = d.doc->documentElement;
    char *maps[] = {(char *)"p", (char *)"urn:p", nullptr};
    // The signed zeros show why -0 has to stay a Real: 1 div -0 is -Infinity and 1 div - -0 is
    // Infinity. //a[1] takes the first a under each parent, while descendant::*[2] counts over all
    // descendants, which is why the two have different axis nodes. In "count(a) div(2)" the word
    // div follows an operand, so it is the operator and not a function name.
    const Case cases[] = {
        {"--1", "number:1"},
        {"1 div -0", "number:-Infinity"},
        {"1 div - -0", "number:Infinity"},
        {"4294967296 + 1", "number:4294967297"},
        {"-2147483648", "number:-2147483648"},
        {"count(@node())", "number:0"},
        {"count(a/@node())", "number:3"},
        {"count(a/attribute::p:*)", "number:1"},
        {"count(a/@p:y)", "number:1"},
        {"count(a) div(2)", "number:1"},
        {"(a)[2]/@x = 2", "bool:true"},
        {"count(//a[1])", "number:1"},
        {"count(descendant::*[2])", "number:1"},
        {"a[position() <= 1]/@x = 1", "bool:true"},
        {"count(a | b | p:c)", "number:4"},
        {"-(1) - -2", "number:1"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(xpfix::eval(r, c.expr, nullptr, nullptr, maps), c.tree) << c.expr;
}

#ifndef NDEBUG
// Compiled only when NDEBUG is not defined, so a release build does not need printAst to link.
TEST(XPathParser, DebugPrint)
{
    kelpTestInterp();
    ast *t = nullptr;
    char *msg = nullptr;
    ASSERT_EQ(xpathParse("a[2.5] | $v", nullptr, XPATH_EXPRESSION, nullptr, &t, &msg), 0);
    // Capturing has to start before printAst writes to stderr, and fetching the text ends it.
    testing::internal::CaptureStderr();
    printAst(0, t);
    std::string out = testing::internal::GetCapturedStderr();
    // Each level indents by three blanks, and a node without a value still prints the blank after
    // its name. Reals appear here with six decimals, unlike the Real:2.5 of the compact form.
    EXPECT_EQ(out, "CombineSets \n"
                   "   EvalSteps \n"
                   "      AxisChild \n"
                   "         IsElement 'a'\n"
                   "      Pred \n"
                   "         Real 2.500000\n"
                   "   GetVar 'v'\n");
    xpathFreeAst(t);
}
#endif

} // namespace
