// xsl:number counting: levels single, multiple and any with count and from
// matchers, counting by name without count, and the remembered numbers
// that keep numbering every node of a long list linear.
#include <gtest/gtest.h>

#include "xpath_fixture.h"
#include "xslt/number_count.h"

#include <cstring>

namespace {

// A matcher for names separated by "|": element names, "@name" for an
// attribute, "/" for the root node, "node()" for any child node.  Counts
// its calls; a name "fail" makes it fail.
struct Names {
    std::vector<std::string> names;
    long calls = 0;

    explicit Names(const std::string &list)
    {
        std::size_t start = 0;
        for (;;) {
            std::size_t bar = list.find('|', start);
            names.push_back(list.substr(start, bar == std::string::npos ? bar : bar - start));
            if (bar == std::string::npos) break;
            start = bar + 1;
        }
    }

    static int match(void *data, domNode *n, std::string *errMsg)
    {
        Names *self = static_cast<Names *>(data);
        self->calls++;
        bool root = n->nodeType != ATTRIBUTE_NODE && n == n->ownerDocument->rootNode;
        for (const std::string &name : self->names) {
            if (name == "fail") {
                *errMsg = "pattern failed";
                return -1;
            }
            if (name == "/" && root) return 1;
            if (name == "node()" && !root && n->nodeType != ATTRIBUTE_NODE) return 1;
            if (name[0] == '@' && n->nodeType == ATTRIBUTE_NODE
                && name.compare(1, std::string::npos, ((domAttrNode *)(void *)n)->nodeName) == 0) {
                return 1;
            }
            if (!root && n->nodeType == ELEMENT_NODE && name == n->nodeName) return 1;
        }
        return 0;
    }
};

std::vector<domNode *> select(domNode *ctx, const char *expr)
{
    xpathResultSet rs;
    xpathRSInit(&rs);
    char *err = nullptr;
    EXPECT_EQ(xpathEval(ctx, ctx, expr, nullptr, nullptr, nullptr, &err, &rs), 0) << expr;
    std::vector<domNode *> nodes(rs.nodes, rs.nodes + rs.nrNodes);
    xpathRSFree(&rs);
    return nodes;
}

// The numbers of each selected node, "a.b" per node, "," between nodes.
std::string numbers(domNode *ctx, const char *nodes, int level, const char *count,
                    const char *from)
{
    Names c(count ? count : ""), f(from ? from : "");
    xsltNumberCounter counter;
    xsltNumberCounterInit(&counter, count ? Names::match : nullptr, &c,
                          from ? Names::match : nullptr, &f);
    std::string out;
    bool first = true;
    for (domNode *n : select(ctx, nodes)) {
        std::vector<double> v;
        std::string err;
        if (xsltNumberCount(&counter, n, level, &v, &err) != 0) return "error:" + err;
        if (!first) out += ",";
        first = false;
        for (std::size_t i = 0; i < v.size(); i++) out += (i ? "." : "") + std::to_string((long long)v[i]);
    }
    return out;
}

const char *const kTree = "<r><x/><s><x/><x/></s><x><x/></x><s><p/><x/></s></r>";

TEST(NumberCount, Levels)
{
    xpfix::Doc d(kTree);
    domNode *root = d.doc->rootNode;
    struct Case { const char *nodes; int level; const char *count, *from, *expected; };
    const Case cases[] = {
        {"//x", XSLT_NUMBER_ANY, "x", "x", "1,1,1,1,1,1"},
        {"//x|//p", XSLT_NUMBER_ANY, "x", "s", "1,1,2,3,4,0,1"},
        // The from node itself is not counted, and the current node is
        // never the from node (xsltproc counts both: 1,1,2,3,4,5,1,2).
        {"//x|//s", XSLT_NUMBER_ANY, "x|s", "s", "1,2,1,2,3,4,5,1"},
        {"//x", XSLT_NUMBER_ANY, "/|x", nullptr, "2,3,4,5,6,7"},
        {"//s", XSLT_NUMBER_ANY, "x|s", nullptr, "2,7"},
        // Only ancestors end the search at a from node (xsltproc writes
        // nothing for a current node that matches from).
        {"//x", XSLT_NUMBER_SINGLE, "x", "x", "1,1,2,2,1,1"},
        {"//x|//p", XSLT_NUMBER_SINGLE, "x", "s", "1,1,2,2,1,,1"},
        {"//x", XSLT_NUMBER_SINGLE, "s", nullptr, ",1,1,,,2"},
        {"//x|//p", XSLT_NUMBER_MULTIPLE, "x|s", "s", "1,1,2,3,3.1,,1"},
        {"//x", XSLT_NUMBER_MULTIPLE, "x|s|r", "r", "1,2.1,2.2,3,3.1,4.1"},
        {"//x", XSLT_NUMBER_MULTIPLE, "node()", nullptr, "1.1,1.2.1,1.2.2,1.3,1.3.1,1.4.2"},
        {"/", XSLT_NUMBER_MULTIPLE, "/", nullptr, "1"},
        {"//x", XSLT_NUMBER_ANY, "p", nullptr, "0,0,0,0,0,1"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(numbers(root, c.nodes, c.level, c.count, c.from), c.expected)
            << c.nodes << " level " << c.level << " count " << (c.count ? c.count : "-")
            << " from " << (c.from ? c.from : "-");
    }
}

TEST(NumberCount, WithoutCountByKindAndExpandedName)
{
    xpfix::Doc d("<r xmlns:a='u1' xmlns:b='u1'><a:e/><e/><b:e/><e i='1'/>t<?p x?><?q y?><?p z?>"
                 "<!--c--><!--d--><e/></r>");
    domNode *root = d.doc->rootNode;
    EXPECT_EQ(numbers(root, "/r/*", XSLT_NUMBER_SINGLE, nullptr, nullptr), "1,1,2,2,3");
    EXPECT_EQ(numbers(root, "/r/*", XSLT_NUMBER_ANY, nullptr, nullptr), "1,1,2,2,3");
    EXPECT_EQ(numbers(root, "/r/processing-instruction()", XSLT_NUMBER_SINGLE, nullptr, nullptr),
              "1,1,2");
    EXPECT_EQ(numbers(root, "/r/comment()", XSLT_NUMBER_ANY, nullptr, nullptr), "1,2");
    EXPECT_EQ(numbers(root, "//@i", XSLT_NUMBER_SINGLE, nullptr, nullptr), "1");
    EXPECT_EQ(numbers(root, "/r/text()", XSLT_NUMBER_MULTIPLE, nullptr, nullptr), "1");
    EXPECT_EQ(numbers(root, "/", XSLT_NUMBER_SINGLE, nullptr, nullptr), "1");
}

TEST(NumberCount, FailingMatcher)
{
    xpfix::Doc d(kTree);
    for (int level : {XSLT_NUMBER_SINGLE, XSLT_NUMBER_MULTIPLE, XSLT_NUMBER_ANY}) {
        EXPECT_EQ(numbers(d.doc->rootNode, "//p", level, "fail", nullptr), "error:pattern failed");
        EXPECT_EQ(numbers(d.doc->rootNode, "//p", level, "x", "fail"), "error:pattern failed");
    }
}

TEST(NumberCount, Level)
{
    int level = -1;
    std::string err;
    EXPECT_EQ(xsltNumberParseLevel("multiple", &level, &err), 0);
    EXPECT_EQ(level, XSLT_NUMBER_MULTIPLE);
    EXPECT_EQ(xsltNumberParseLevel("Any", &level, &err), -1);
    EXPECT_EQ(err, "xsl:number: Wrong \"level\" attribute value!");
}

// Numbering each of n items, in document order and backwards, tests each
// node against the patterns a bounded number of times.
TEST(NumberCount, RememberedNumbersKeepItLinear)
{
    const int n = 100000;
    std::string xml = "<r><h/>";
    for (int i = 0; i < n; i++) xml += "<i/>";
    xml += "</r>";
    xpfix::Doc d(xml);
    std::vector<domNode *> items = select(d.doc->rootNode, "/r/i");
    ASSERT_EQ(items.size(), (std::size_t)n);
    for (int level : {XSLT_NUMBER_SINGLE, XSLT_NUMBER_MULTIPLE, XSLT_NUMBER_ANY}) {
        for (bool backwards : {false, true}) {
            for (const char *count : {"i", "h"}) {
                Names c(count), f("r");
                xsltNumberCounter counter;
                xsltNumberCounterInit(&counter, Names::match, &c, Names::match, &f);
                std::vector<double> v;
                std::string err;
                for (int k = 0; k < n; k++) {
                    int idx = backwards ? n - 1 - k : k;
                    ASSERT_EQ(xsltNumberCount(&counter, items[(std::size_t)idx], level, &v, &err), 0);
                    if (count[0] == 'i') {
                        ASSERT_EQ(v.size(), 1u);
                        ASSERT_EQ(v[0], idx + 1.0);
                    } else if (level == XSLT_NUMBER_ANY) {
                        ASSERT_EQ(v.size(), 1u);
                        ASSERT_EQ(v[0], 1.0);
                    }
                }
                EXPECT_LT(c.calls + f.calls, 8L * n) << "level " << level << " count " << count
                                                     << (backwards ? " backwards" : "");
            }
        }
    }
}

}  // namespace
