// xpath_parse_bench.cpp -- compile speed of XPath expressions, kelp's
// xpathParse against libxml2's xmlXPathCompile, on the benchmark query set;
// and a cross-check of which expressions each accepts.
//
// Usage: xpath_parse_bench queries.tsv [rounds]
//
// Build, with B a configured build directory whose kelp_xpath and kelp_dom
// objects are built (the interpreter helper calls libtcl directly, so it
// is compiled without USE_TCL_STUBS):
// (or: cmake --build B --target xpath_parse_bench; each command below
// spans two lines)
//   g++ -O2 -std=c++17 -I. -I/usr/include/tcl8.6 -I/usr/include/libxml2
//       -DUSE_TCL_STUBS -c bench/xpath_parse_bench.cpp -o /tmp/xpb.o
//   g++ -O2 -std=c++17 -I/usr/include/tcl8.6
//       -c tests/unit/support/tcl_interp.cpp -o /tmp/xpb_interp.o
//   g++ -o /tmp/xpath_parse_bench /tmp/xpb.o /tmp/xpb_interp.o
//       $B/xpath/CMakeFiles/kelp_xpath.dir/*.o $B/dom/CMakeFiles/kelp_dom.dir/*.o
//       -ltclstub8.6 -ltcl8.6 -lexpat -lxml2
//   /tmp/xpath_parse_bench /work/shared/bench/queries.tsv 20000
// ALLDIFF=1 also lists the random expressions only libxml2 accepts (it
// takes unfinished input such as "f(" or "a|").

#include "xpath/ast.h"

#include <libxml/xpath.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

Tcl_Interp *kelpCreateRealInterp(const char *argv0);

namespace {

std::vector<std::string> readQueries(const char *path)
{
    std::vector<std::string> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        size_t tab = line.find('\t');
        if (tab != std::string::npos) out.push_back(line.substr(tab + 1));
    }
    return out;
}

bool kelpAccepts(const std::string &e)
{
    ast *t = nullptr;
    char *msg = nullptr;
    int rc = xpathParse(e.c_str(), nullptr, XPATH_EXPRESSION, nullptr, &t, &msg);
    xpathFreeAst(t);
    Tcl_Free(msg);
    return rc == 0;
}

bool libxml2Accepts(const std::string &e)
{
    xmlXPathCompExprPtr c = xmlXPathCompile((const xmlChar *)e.c_str());
    if (c) xmlXPathFreeCompExpr(c);
    return c != nullptr;
}

void silence(void *, const char *, ...) {}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s queries.tsv ?rounds?\n", argv[0]);
        return 2;
    }
    Tcl_Interp *interp = kelpCreateRealInterp(argv[0]);
    if (!Tcl_InitStubs(interp, "8.6", 0)) return 2;
    domModuleInitialize();
    xmlSetGenericErrorFunc(nullptr, silence);
    std::vector<std::string> queries = readQueries(argv[1]);
    int rounds = argc > 2 ? std::atoi(argv[2]) : 20000;

    using clock = std::chrono::steady_clock;
    auto time = [&](bool (*compile)(const std::string &)) {
        auto t0 = clock::now();
        for (int r = 0; r < rounds; r++)
            for (const std::string &q : queries) compile(q);
        std::chrono::duration<double, std::micro> d = clock::now() - t0;
        return d.count() / ((double)rounds * (double)queries.size());
    };
    double kelp = time(kelpAccepts), lx = time(libxml2Accepts);
    std::printf("%zu queries x %d rounds: kelp %.3f us/expr, libxml2 %.3f us/expr\n",
                queries.size(), rounds, kelp, lx);

    // Acceptance must agree (expressions only; the pattern grammar has no
    // libxml2 counterpart).
    std::vector<std::string> probes = queries;
    const char *more[] = {
        "1", "-1", "--1", "- - 1", "-0", "1 - -1", "a|*", "2 * 3", "a * b", "a and b",
        "and", "/and", "text ()", "child :: *", "child::*", "p", "..", ".", "/", "//a",
        "/ | /a", "a[1][2]", "(a|b)[1]", "$x", "$x[1]/a", "f()", "a/b//c", "@*",
        "@ x", "1e3", "1.5.3", ".5", "12.", "'x'", "\"x\"", "a!=b", "a<=b", "a>=b",
        "count(//a) div 2 mod 3", "not(a) or b and c", "a[", "a]", "(1", "1)", "", "1 2",
        "a/", "//", "f(1,)", "f(,1)", "@", "$", "$ x", "'abc", "a ! b", "a : b", "ab #",
        "foo::a", "text(1)", "processing-instruction('a' 'b')", "processing-instruction('a')",
        "a[]", "a[1", ".[1]", "..[1]", "a//", "a||b", "+1", "1 +", "1 + + 1",
        "descendant::a[1]", "ancestor-or-self::node()", "preceding-sibling::*[last()]",
        "namespace::*", "self::node()", "a[position() <= 3]", "id('x')/a",
        "- a", "-a/b", "a - b", "a -b", "a-b", "div", "a div div", "1 div -0",
        "string(1 div 0)", "substring('abc', 2)", "concat('a', 'b', 'c')",
    };
    for (const char *m : more) probes.emplace_back(m);
    int disagree = 0;
    for (const std::string &e : probes) {
        bool k = kelpAccepts(e), l = libxml2Accepts(e);
        if (k != l) {
            std::printf("differs: '%s' kelp %s, libxml2 %s\n", e.c_str(),
                        k ? "accepts" : "rejects", l ? "accepts" : "rejects");
            disagree++;
        }
    }
    std::printf("%zu expressions cross-checked, %d differ\n", probes.size(), disagree);

    // Random token soup: both must agree on what is an expression.
    const char *parts[] = {"a", "b", "*", "@", "$v", "(", ")", "[", "]", "/", "//", "|",
                           "+", "-", "=", "!=", "<", ">=", " and ", " or ", " div ",
                           " mod ", "1", "2.5", ".", "..", "::", "child", "attribute",
                           "text()", "node()", "comment()", "processing-instruction(",
                           "'x'", ",", "f(", "count(", "position()", "last()", " "};
    unsigned seed = 12345;
    int randomDiffer = 0, accepted = 0, total = 200000;
    for (int k = 0; k < total; k++) {
        std::string e;
        int n = 1 + (int)((seed = seed * 1103515245u + 12345u) >> 16) % 8;
        for (int j = 0; j < n; j++)
            e += parts[((seed = seed * 1103515245u + 12345u) >> 16) % (sizeof parts / sizeof parts[0])];
        bool kk = kelpAccepts(e), l = libxml2Accepts(e);
        accepted += kk;
        if (kk != l && (kk || getenv("ALLDIFF")) && randomDiffer++ < 400)
            std::printf("random differs: '%s' kelp %s\n", e.c_str(), kk ? "accepts" : "rejects");
    }
    std::printf("%d random expressions (%d accepted by kelp), %d differ\n", total, accepted,
                randomDiffer);
    return 0;
}
