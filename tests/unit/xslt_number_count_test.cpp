// xsl:number counting: levels single, multiple and any with count and from
// matchers, counting by name without count, and the remembered numbers
// that keep numbering every node of a long list linear.
#include <gtest/gtest.h>

#include "xpath_fixture.h"
#include "xslt_case_table.h"
#include "xslt/number_count.h"

#include <cstring>
#include <map>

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

// The count rows of the case table (xsltproc gives the same numbers, but
// where a row records a deliberate difference).
TEST(NumberCount, CaseTable)
{
    std::map<std::string, std::string> trees;
    int seen = 0;
    for (const xsltcases::Row &r : xsltcases::readRows()) {
        const std::vector<std::string> &f = r.fields;
        if (f[0] == "tree") trees[f[1]] = f[2];
        if (f[0] != "count") continue;
        seen++;
        ASSERT_GE(f.size(), xsltcases::width("count")) << "line " << r.line;
        xpfix::Doc d(trees.at(f[1]));
        ASSERT_NE(d.doc, nullptr) << "line " << r.line;
        int level;
        std::string err, count, from;
        ASSERT_EQ(xsltNumberParseLevel(f[3].c_str(), &level, &err), 0) << "line " << r.line;
        bool hasCount = xsltcases::optional(f[4], &count), hasFrom = xsltcases::optional(f[5], &from);
        EXPECT_EQ(numbers(d.doc->rootNode, f[2].c_str(), level, hasCount ? count.c_str() : nullptr,
                          hasFrom ? from.c_str() : nullptr), f[6]) << "line " << r.line;
    }
    EXPECT_GT(seen, 0);
}

const char *const kTree = "<r><x/><s><x/><x/></s><x><x/></x><s><p/><x/></s></r>";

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
