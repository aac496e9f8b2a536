// The XPath scanner: token streams for the disambiguation rules, numbers,
// names beyond ASCII, prefixes, every scan error, and the token listing of
// parse errors.
#include <gtest/gtest.h>

#include "kelp_test.h"
#include "xpath/ast.h"
#include "xpath/lexer.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Prefix and namespace name alternate, and the null entry ends the list. "u" is deliberately left
// unmapped, because the error cases rely on it failing to resolve, while "xml" resolves in the
// stream cases without an entry here.
char *mappings[] = {(char *)"p", (char *)"urn:p", (char *)"q", (char *)"urn:q", nullptr};

// "KIND" or "KIND:text" per token, separated by blanks, EOS left out; or
// "error: message".
std::string scan(const char *expr)
{
    xpathTokenList list;
    std::string err;
    // A nonzero return means the scan failed and err holds the message. The prefix keeps a failure
    // from being mistaken for a token stream.
    if (xpathLexer(expr, nullptr, mappings, list, err) != 0) return "error: " + err;
    std::string out;
    for (const xpathToken &t : list.tokens) {
        if (t.type == EOS) break;
        if (!out.empty()) out += ' ';
        // token2str is indexed by the token type itself, so its entries have to stay in the order
        // of the enum.
        out += token2str[t.type];
        // The test is for a null pointer, not for empty text: the literal '' comes out as
        // "LITERAL:", whereas a number or a punctuation token shows its kind alone.
        if (t.strvalue) out += std::string(":") + t.strvalue;
    }
    return out;
}

// The second member is what scan() should return in the stream cases, but the bare message,
// without "error: ", in the error cases.
struct StreamCase { const char *expr, *tokens; };

TEST(XPathLexer, TokenStreams)
{
    // What stands before a name decides its kind. In "div div div" the first has no operand before
    // it and is a name, the second follows an operand and is the operator, and the third follows
    // an operator and is a name again. Numbers take as much as they can: "1.." gives "1." and then
    // DOT, and "1.5.3" gives "1.5" and then ".3".
    const StreamCase cases[] = {
        // "*": name test at the start and after ( [ , :: and operators
        {"*", "WCARDNAME:*"},
        {"a|*", "WCARDNAME:a PIPE WCARDNAME:*"},
        {"1 + *", "INTNUMBER PLUS WCARDNAME:*"},
        {"2 * 3", "INTNUMBER MULTIPLY INTNUMBER"},
        {"a * b", "WCARDNAME:a MULTIPLY WCARDNAME:b"},
        {"f(*,*)", "FUNCTION:f LPAR WCARDNAME:* COMMA WCARDNAME:* RPAR"},
        {"a[*]*2", "WCARDNAME:a LBRACKET WCARDNAME:* RBRACKET MULTIPLY INTNUMBER"},
        {"@*", "ATTRIBUTE:*"},
        // operator names
        {"a and b", "WCARDNAME:a AND WCARDNAME:b"},
        {"and", "WCARDNAME:and"},
        {"/and", "SLASH WCARDNAME:and"},
        {"a or or", "WCARDNAME:a OR WCARDNAME:or"},
        {"6 div 2 mod 4", "INTNUMBER DIV INTNUMBER MOD INTNUMBER"},
        {"div div div", "WCARDNAME:div DIV WCARDNAME:div"},
        {"and (1)", "AND LPAR INTNUMBER RPAR"},
        {"and(1)", "FUNCTION:and LPAR INTNUMBER RPAR"},
        {"f (1)", "FUNCTION:f LPAR INTNUMBER RPAR"},
        // after an operand an operator name is an operator, "(" or not
        {"$x div(2)", "VARIABLE:x DIV LPAR INTNUMBER RPAR"},
        {"(a)or(b)", "LPAR WCARDNAME:a RPAR OR LPAR WCARDNAME:b RPAR"},
        {"a and(b)", "WCARDNAME:a AND LPAR WCARDNAME:b RPAR"},
        {"a|and(b)", "WCARDNAME:a PIPE FUNCTION:and LPAR WCARDNAME:b RPAR"},
        // node types and axis names
        {"text ()", "TEXT LPAR RPAR"},
        {"text", "WCARDNAME:text"},
        {"processing-instruction('x')", "PI LPAR LITERAL:x RPAR"},
        {"node()|comment()", "NODE LPAR RPAR PIPE COMMENT LPAR RPAR"},
        {"comment::x", "AXISNAME:comment COLONCOLON WCARDNAME:x"},
        {"child::*", "AXISNAME:child COLONCOLON WCARDNAME:*"},
        {"child :: *", "AXISNAME:child COLONCOLON WCARDNAME:*"},
        {"and::x", "AXISNAME:and COLONCOLON WCARDNAME:x"},
        // prefixes carry the namespace name
        {"p:*", "NSWC:urn:p"},
        {"p:x", "NSPREFIX:urn:p WCARDNAME:x"},
        {"p:f(1)", "NSPREFIX:urn:p FUNCTION:f LPAR INTNUMBER RPAR"},
        {"q:f (1)", "NSPREFIX:urn:q FUNCTION:f LPAR INTNUMBER RPAR"},
        {"@p:*", "ATTRIBUTEPREFIX:urn:p ATTRIBUTE:*"},
        {"@p:a", "ATTRIBUTEPREFIX:urn:p ATTRIBUTE:a"},
        {"@ x", "ATTRIBUTE:x"},
        {"$x", "VARIABLE:x"},
        {"$p:x", "FQVARIABLE:urn:p VARIABLE:x"},
        {"xml:lang", "NSPREFIX:http://www.w3.org/XML/1998/namespace WCARDNAME:lang"},
        // other punctuation
        {"..//.", "DOTDOT SLASHSLASH DOT"},
        {"a!=b<=c>=d<e>f=g", "WCARDNAME:a NOTEQ WCARDNAME:b LTE WCARDNAME:c GTE "
                             "WCARDNAME:d LT WCARDNAME:e GT WCARDNAME:f EQUAL WCARDNAME:g"},
        {"-a - -1", "MINUS WCARDNAME:a MINUS MINUS INTNUMBER"},
        {"'a\"b' \"c'd\"", "LITERAL:a\"b LITERAL:c'd"},
        {"''", "LITERAL:"},
        {"\t a\r\n", "WCARDNAME:a"},
        {"a-b.c_d", "WCARDNAME:a-b.c_d"},
        {"1e3", "INTNUMBER WCARDNAME:e3"},
        {"1.5.3", "REALNUMBER REALNUMBER"},
        {".5.3", "REALNUMBER REALNUMBER"},
        {"1..", "REALNUMBER DOT"},
        // @ before a node type test is the attribute axis
        {"@node()", "AXISNAME:attribute COLONCOLON NODE LPAR RPAR"},
        {"@ text ()", "AXISNAME:attribute COLONCOLON TEXT LPAR RPAR"},
        {"@text", "ATTRIBUTE:text"},
        {"@text = 1", "ATTRIBUTE:text EQUAL INTNUMBER"},
        // names beyond ASCII: two- and three-byte characters are name
        // characters, a four-byte character is not
        {"\xC3\xA9t\xC3\xA9", "WCARDNAME:\xC3\xA9t\xC3\xA9"},
        {"\xE4\xB8\xAD\xE6\x96\x87/a\xCC\x81", "WCARDNAME:\xE4\xB8\xAD\xE6\x96\x87 SLASH WCARDNAME:a\xCC\x81"},
        {"'\xF0\x9F\x98\x80'", "LITERAL:\xF0\x9F\x98\x80"},
    };
    kelpTestInterp();
    for (const StreamCase &c : cases) EXPECT_EQ(scan(c.expr), c.tokens) << c.expr;
}

TEST(XPathLexer, ErrorMessages)
{
    // Positions in the messages are byte offsets, not character counts: in the row with two
    // non-ASCII characters the first fills bytes 0 and 1, the blank is byte 2, and the offending
    // character is reported at 3. A stray or cut-off UTF-8 sequence is shown as the replacement
    // character U+FFFD, so the message itself stays valid UTF-8.
    const StreamCase cases[] = {
        {"a ! b", "Unexpected token '!'"},
        {"a : b", "Unexpected token ':'"},
        {"'abc", "Undetermined string"},
        {"\"abc'", "Undetermined string"},
        {"$ x", "Expected variable name"},
        {"$1", "Expected variable name"},
        {"$p:1", "Illegal variable name"},
        {"@1", "Expected attribute name"},
        {"@", "Expected attribute name"},
        {"@p:1", "Illegal attribute name"},
        {"p:", "Illegal character in localname"},
        {"p:1", "Illegal character in localname"},
        {"u:x", "Prefix doesn't resolve"},
        {"u:*", "Prefix doesn't resolve"},
        {"u:f(1)", "Prefix doesn't resolve"},
        {"@u:x", "Prefix doesn't resolve"},
        {"$u:x", "Prefix doesn't resolve"},
        {"ab #", "Unexpected character '#' at position 3"},
        {"a\xF0\x9F\x98\x80", "Unexpected character '\xF0\x9F\x98\x80' at position 1"},
        {"\xC3\xA9 \xC3\x97", "Unexpected character '\xC3\x97' at position 3"},
        {"a \x80", "Unexpected character '\xEF\xBF\xBD' at position 2"},
        {"a \xE4\xB8", "Unexpected character '\xEF\xBF\xBD' at position 2"},
    };
    kelpTestInterp();
    for (const StreamCase &c : cases) {
        EXPECT_EQ(scan(c.expr), std::string("error: ") + c.tokens) << c.expr;
        // The same expression goes through the parser as well. A scan error must come back as -1
        // with no tree and with the scanner's message unchanged; the token listing belongs to the
        // -2 result checked in TokenListing.
        ast *t = nullptr;
        char *msg = nullptr;
        EXPECT_EQ(xpathParse(c.expr, nullptr, XPATH_EXPRESSION, mappings, &t, &msg), -1);
        EXPECT_EQ(t, nullptr);
        ASSERT_NE(msg, nullptr);
        EXPECT_STREQ(msg, c.tokens);
        Tcl_Free(msg);
    }
}

// expr is a std::string because several rows are assembled from runs of 400 digits.
struct NumberCase { std::string expr; xpathTokenType type; int intvalue; double realvalue; };

TEST(XPathLexer, Numbers)
{
    // A double ends near 1.8e308, so 400 digits are enough to overflow it, or to underflow it when
    // the zeros follow the point.
    const std::string zeros(400, '0'), nines(400, '9');
    // Any decimal point makes a REALNUMBER, even in "12.", and its intvalue is 0. In the row with
    // zeros on both sides of the 1, the leading zeros add nothing and the value is 1e400, hence
    // infinite. In the last row 323 zeros precede the first 4, which puts it at 4.94e-324.
    const NumberCase cases[] = {
        {"12", INTNUMBER, 12, 12.0},
        {"007", INTNUMBER, 7, 7.0},
        {"12.", REALNUMBER, 0, 12.0},
        {".5", REALNUMBER, 0, 0.5},
        {"1.25", REALNUMBER, 0, 1.25},
        {"2147483647", INTNUMBER, 2147483647, 2147483647.0},
        // beyond 32 bits the double is kept and intvalue stays 0
        {"2147483648", INTNUMBER, 0, 2147483648.0},
        {"12345678901234567890", INTNUMBER, 0, 12345678901234567890.0},
        // beyond the range of a double: too large is infinite, too small
        // is 0, and the smallest denormal still reads as itself
        {nines, INTNUMBER, 0, HUGE_VAL},
        {nines + ".5", REALNUMBER, 0, HUGE_VAL},
        {"0" + zeros + "1" + zeros + ".", REALNUMBER, 0, HUGE_VAL},
        {"0." + zeros + "1", REALNUMBER, 0, 0.0},
        {"." + zeros + "9", REALNUMBER, 0, 0.0},
        {"0." + std::string(323, '0') + "49406564584124654", REALNUMBER, 0, 4.9406564584124654e-324},
    };
    kelpTestInterp();
    for (const NumberCase &c : cases) {
        xpathTokenList list;
        std::string err;
        ASSERT_EQ(xpathLexer(c.expr, nullptr, nullptr, list, err), 0) << c.expr;
        // The number and EOS: the whole text has to be taken as a single token, however long it
        // is.
        ASSERT_EQ(list.tokens.size(), 2u) << c.expr;
        EXPECT_EQ(list.tokens[0].type, c.type) << c.expr;
        EXPECT_EQ(list.tokens[0].intvalue, c.intvalue) << c.expr;
        // Exact comparison is intended, since the conversion has to yield the nearest double. It
        // also works for the infinite rows, because infinity equals itself.
        EXPECT_EQ(list.tokens[0].realvalue, c.realvalue) << c.expr;
        // 0.0 and -0.0 compare equal, so the underflow rows need this separate look at the sign.
        EXPECT_FALSE(std::signbit(list.tokens[0].realvalue)) << c.expr;
    }
}

// Numbers scan the same under a locale whose decimal point is a comma.
TEST(XPathLexer, NumbersIgnoreLocale)
{
    const char *names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"};
    // Called with null, setlocale only reports the current setting. The name is copied because
    // later calls may overwrite the returned buffer.
    std::string old = std::setlocale(LC_NUMERIC, nullptr);
    const char *found = nullptr;
    for (const char *n : names)
        if (std::setlocale(LC_NUMERIC, n)) { found = n; break; }
    if (!found) {
        // Compile one into a private directory when the system has none.
        std::string dir = "/tmp/kelp-lexer-locale-" + std::to_string((long)getpid());
        std::string cmd = "mkdir -p " + dir + " && localedef -i de_DE -f UTF-8 " + dir
                        + "/de_DE.UTF-8 >/dev/null 2>&1";
        // -1 only says that no child process could be started. Whether localedef succeeded shows
        // in the setlocale call below.
        if (std::system(cmd.c_str()) != -1) {
            setenv("LOCPATH", dir.c_str(), 1);
            if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) found = "de_DE.UTF-8";
        }
        std::system(("rm -rf " + dir).c_str());
    }
    if (!found) GTEST_SKIP() << "no decimal-comma locale available";
    // Makes sure the locale found really uses a comma; otherwise the check below would pass
    // without proving anything.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    xpathTokenList list;
    std::string err;
    int rc = xpathLexer("1.5 + 2", nullptr, nullptr, list, err);
    // The old locale is restored before any result is checked, because a failing ASSERT returns
    // from the test and would leave the comma locale to the tests that follow.
    std::setlocale(LC_NUMERIC, old.c_str());
    ASSERT_EQ(rc, 0);
    // A conversion that followed the locale would stop at the point and give 1.
    EXPECT_EQ(list.tokens[0].realvalue, 1.5);
}

TEST(XPathLexer, PositionsAndNamespaceAxisFlag)
{
    xpathTokenList list;
    std::string err;
    // The literal 'xy' covers bytes 6 to 9, so its position is 9, the closing quote. A prefix
    // token ends at its colon: "p:" at 1 and "@q:" at 16, with the local names following at 2 and
    // 17.
    ASSERT_EQ(xpathLexer("p:a [ 'xy' ]//@q:b", nullptr, mappings, list, err), 0);
    // offset of each token's last byte; EOS: the length
    const int expected[] = {1, 2, 4, 9, 11, 13, 16, 17, 18};
    ASSERT_EQ(list.tokens.size(), sizeof expected / sizeof expected[0]);
    for (size_t k = 0; k < list.tokens.size(); k++)
        EXPECT_EQ(list.tokens[k].pos, expected[k]) << k;
    EXPECT_FALSE(list.sawNamespaceAxis);

    xpathTokenList ns;
    // The blank before "::" must not hide the axis.
    ASSERT_EQ(xpathLexer("a/namespace ::*", nullptr, nullptr, ns, err), 0);
    EXPECT_TRUE(ns.sawNamespaceAxis);
    xpathTokenList notAxis;
    // Neither an element called "namespace" nor a longer axis name that begins with it may set the
    // flag.
    ASSERT_EQ(xpathLexer("namespace/namespaces::x", nullptr, nullptr, notAxis, err), 0);
    EXPECT_FALSE(notAxis.sawNamespaceAxis);
}

// The expression text is only read: expressions on a read-only page scan,
// parse and fail without a write fault.
TEST(XPathLexer, TextIsOnlyRead)
{
    kelpTestInterp();
    // Valid expressions and scan and parse failures are mixed, so that the error paths run over
    // the read-only text too.
    const char *exprs[] = {"p:a[@q:b = 'x']/text() | $v", "f(1.5, .5) div 2", "a[1",
                           "'unterminated", "ab #", "namespace::p"};
    long page = sysconf(_SC_PAGESIZE);
    for (const char *e : exprs) {
        void *mem = mmap(nullptr, (size_t)page, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(mem, MAP_FAILED);
        // the text ends exactly at the end of the page
        size_t n = std::strlen(e) + 1;
        // n counts the terminating NUL, which therefore lands on the last byte of the page.
        char *text = static_cast<char *>(mem) + page - (long)n;
        std::memcpy(text, e, n);
        // The page can be locked only after the copy. From here on, a write to the text ends the
        // test program with a fault.
        ASSERT_EQ(mprotect(mem, (size_t)page, PROT_READ), 0);
        for (xpathExprType mode : {XPATH_EXPRESSION, XPATH_TEMPLATE_PATTERN}) {
            ast *t = nullptr;
            char *msg = nullptr;
            // The return code is ignored on purpose, since some of the expressions are meant to
            // fail; what counts is that the call returns and the text is unchanged.
            xpathParse(text, nullptr, mode, mappings, &t, &msg);
            xpathFreeAst(t);
            Tcl_Free(msg);
        }
        EXPECT_STREQ(text, e);
        munmap(mem, (size_t)page);
    }
}

// The listing that follows a parse error, against printf's own rendering
// of the layout "%s\n%3s%3d %-12s %5d %8.3f %5d  " + text.
TEST(XPathLexer, TokenListing)
{
    kelpTestInterp();
    // The function call is a complete expression, so 2.5 is left over. That gives the "beyond end"
    // message and the result -2.
    const char *expr = "f(12, 'x') 2.5";
    ast *t = nullptr;
    char *msg = nullptr;
    ASSERT_EQ(xpathParse(expr, nullptr, XPATH_EXPRESSION, nullptr, &t, &msg), -2);
    ASSERT_NE(msg, nullptr);
    // An INTNUMBER carries its value both as integer and as double, a REALNUMBER only as double.
    // Positions are those of the last byte, so 'x' in bytes 6 to 8 has 8. EOS is not part of the
    // listing.
    struct { const char *name; int iv; double rv; int pos; const char *text; } rows[] = {
        {"FUNCTION", 0, 0, 0, "f"}, {"LPAR", 0, 0, 1, ""}, {"INTNUMBER", 12, 12, 3, ""},
        {"COMMA", 0, 0, 4, ""}, {"LITERAL", 0, 0, 8, "x"}, {"RPAR", 0, 0, 9, ""},
        {"REALNUMBER", 0, 2.5, 13, ""}};
    std::string want = std::string("Unexpected tokens (beyond end)! for '") + expr + "' ";
    for (int k = 0; k < 7; k++) {
        char line[200];
        // The heading goes in front of row 0 only, through the first %s. The arrow fills the
        // three-column field of row 6, the first token that could not be used; the other rows have
        // blanks there.
        std::snprintf(line, sizeof line, "%s\n%3s%3d %-12s %5d %8.3f %5d  %s",
                      k == 0 ? "\n\nParsed symbols:" : "", k == 6 ? "-->" : "", k,
                      rows[k].name, rows[k].iv, rows[k].rv, rows[k].pos, rows[k].text);
        want += line;
    }
    // The whole text is compared, so padding and the two blanks that end a row without text count
    // as well.
    EXPECT_EQ(std::string(msg), want);
    Tcl_Free(msg);
}

} // namespace
