// XPath evaluation: kelp's xpathEval from C against libxml2's
// xmlXPathEvalExpression on the same documents and queries (libxml2 is
// linked by this benchmark only).
//
//   xpath_bench QUERIES.tsv DOC.xml...
//
// Each query is compiled and evaluated per run by both (no cache), with the
// document node as context; the time is the best of several runs.  The
// result counts (node-set sizes, or the value of other results) must agree.
// Then a short query is repeated on a small document with and without
// kelp's expression cache, and input shapes that are quadratic for a naive
// engine are timed at two sizes.
#include <expat.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <tcl.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dom/dom.h"
#include "xpath/ast.h"
#include "xpath/xpath.h"

// Times two engines on the same queries and fails the run when their answers differ. For each
// document, main parses the text once per engine, then runs every query through the timing
// template best(), with a lambda that evaluates, turns the result into a short string and frees
// it. Those strings are the only thing compared, so kelpValue and xmlValue must format alike. The
// two closing sections time kelp alone and do not affect the exit status. The Tcl interpreter and
// the DOM module must be set up before the first parse.
Tcl_Interp *kelpCreateRealInterp(const char *argv0);

namespace {

// Set once at the start of main; parseKelp hands it to domReadDocument, so no document can be read
// before that.
Tcl_Interp *interp;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Best time of fn over runs that together take at least `budget` seconds
// (3 runs at least, 50 at most; a run above 2 s is not repeated).
template <class F> double best(F fn, double budget = 0.3) {
    double bestT = 1e30, total = 0;
    for (int i = 0; i < 50 && (i < 3 || total < budget); i++) {
        auto t0 = Clock::now();
        fn();
        double t = seconds(t0, Clock::now());
        total += t;
        if (t < bestT) bestT = t;
        if (t > 2.0) break;  // one run of a slow query is enough
    }
    return bestT;
}

// Gives the text compared with xmlValue, so both must change together. Strings are cut to their
// first 30 bytes, which means a later difference goes unnoticed. An empty result must read "0
// nodes", as libxml2's empty node set does.
std::string kelpValue(const xpathResultSet &rs) {
    switch (rs.type) {
    case NodeSetResult: return std::to_string(rs.nrNodes) + " nodes";
    case EmptyResult: return "0 nodes";
    case BoolResult: return rs.intvalue ? "true" : "false";
    case StringResult: return "'" + std::string(rs.string, (size_t)rs.stringLen).substr(0, 30) + "'";
    default: {
        // The remaining types are taken as numbers; six significant digits hide tiny rounding
        // differences between the engines.
        int flag;
        double d = xpathFuncNumber(&rs, &flag);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.6g", d);
        return buf;
    }
    }
}

// A null object means the evaluation failed. The plain "error" never equals kelp's "error: ..."
// text, so a query that both engines reject still counts as a mismatch.
std::string xmlValue(xmlXPathObjectPtr o) {
    if (!o) return "error";
    switch (o->type) {
    // libxml2 may represent an empty node set by a null nodesetval, so the pointer is tested
    // before the count is read.
    case XPATH_NODESET: return std::to_string(o->nodesetval ? o->nodesetval->nodeNr : 0) + " nodes";
    case XPATH_BOOLEAN: return o->boolval ? "true" : "false";
    case XPATH_STRING: return "'" + std::string((const char *)o->stringval).substr(0, 30) + "'";
    case XPATH_NUMBER: {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.6g", o->floatval);
        return buf;
    }
    default: return "?";
    }
}

// The argument 1 after the length drops whitespace-only text, matching XML_PARSE_NOBLANKS on the
// libxml2 side; otherwise text node counts would differ. The expat parser is freed here, while the
// document belongs to the caller, who releases it with domFreeDocument.
domDocument *parseKelp(const std::string &xml) {
    XML_Parser p = XML_ParserCreate_MM(nullptr, nullptr, nullptr);
    domDocument *doc = domReadDocument(p, xml.data(), (int)xml.size(), 1, nullptr, 0, 0, nullptr,
                                       nullptr, nullptr, 0, XML_PARAM_ENTITY_PARSING_ALWAYS, interp);
    XML_ParserFree(p);
    return doc;
}

std::string readFile(const char *path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void cacheSection() {
    domDocument *doc = parseKelp("<r><a x='1'/><b/><a x='2'/></r>");
    xpathCache *cache = xpathCacheNew();
    const char *q = "count(/r/a[@x > 1])";
    // One call is too short to time by itself, so each run makes n calls and the total is divided:
    // 0.1 s for 200000 calls prints as 0.5 us.
    const int n = 200000;
    auto run = [&](xpathCache *c) {
        for (int i = 0; i < n; i++) {
            xpathResultSet rs;
            xpathRSInit(&rs);
            char *err = nullptr;
            xpathEval(doc->rootNode, doc->rootNode, q, nullptr, nullptr, c, &err, &rs);
            xpathRSFree(&rs);
        }
    };
    double without = best([&] { run(nullptr); });
    // The same cache serves all the runs, so the best time reflects one that earlier runs have
    // already used.
    double with = best([&] { run(cache); });
    double parseOnly = best([&] {
        for (int i = 0; i < n; i++) {
            ast *t = nullptr;
            char *err = nullptr;
            xpathParse(q, doc->rootNode, XPATH_EXPRESSION, nullptr, &t, &err);
            xpathFreeAst(t);
        }
    });
    std::printf("\nshort query %s on a 3-element document, per call:\n", q);
    std::printf("  without cache %.3f us, with cache %.3f us, parse alone %.3f us\n",
                without / n * 1e6, with / n * 1e6, parseOnly / n * 1e6);
    xpathCacheFree(cache);
    domFreeDocument(doc, nullptr, nullptr);
}

// Input shapes that cost quadratic time in a naive engine: each is timed
// at size n and 2n; a ratio near 2 shows linear growth.
void trapsSection() {
    struct Shape {
        const char *what;
        // A plain function pointer, which the generators below can convert to because they capture
        // nothing; the unary + in the table makes that conversion explicit.
        std::string (*make)(int n);
        const char *query;
    };
    // Depth grows with n: for 2 it builds <div><p>t</p><div><p>t</p></div></div>, so the innermost
    // p has two div ancestors.
    auto nested = [](int n) {
        std::string x;
        for (int i = 0; i < n; i++) x += "<div><p>t</p>";
        for (int i = 0; i < n; i++) x += "</div>";
        return x;
    };
    // Depth stays fixed while the number of siblings grows. The declaration on the root is in
    // scope for every item and note, which gives the namespace axis work at each element.
    auto wide = [](int n) {
        std::string x = "<r xmlns:a='urn:a'>";
        for (int i = 0; i < n; i++) x += "<item n='" + std::to_string(i) + "'>v<note/></item>";
        return x + "</r>";
    };
    Shape shapes[] = {
        {"//x[1] over nesting", +nested, "count(//p[1])"},
        {"//div//p over nesting", +nested, "count(//div//p)"},
        {"descendant from nested contexts", +nested, "count(//div/descendant::p)"},
        {"following from every node", +wide, "count(//item/following::note)"},
        {"preceding from every node", +wide, "count(//item/preceding::note)"},
        {"ancestors of every node", +nested, "count(//p/ancestor::div)"},
        {"namespace axis of every element", +wide, "count(//*/namespace::*)"},
        {"string value of a big document", +wide, "string-length(string(/))"},
        {"translate of a long string", +wide, "string-length(translate(string(/), 'v', 'w'))"},
        {"ids in reverse order", +wide, "count(//item[last()]/preceding-sibling::item)"},
    };
    std::printf("\nquadratic traps (best time at n and 2n):\n");
    for (const Shape &sh : shapes) {
        double t[2];
        int n = 100000;
        for (int k = 0; k < 2; k++) {
            // The shift gives 100000 and then 200000 repetitions. Building and parsing happen
            // outside the timed lambda, so only evaluation is measured.
            domDocument *doc = parseKelp(sh.make(n << k));
            t[k] = best([&] {
                xpathResultSet rs;
                xpathRSInit(&rs);
                char *err = nullptr;
                xpathEval(doc->rootNode, doc->rootNode, sh.query, nullptr, nullptr, nullptr, &err, &rs);
                if (err) Tcl_Free(err);
                xpathRSFree(&rs);
            }, 0.1);
            domFreeDocument(doc, nullptr, nullptr);
        }
        // Doubling the size makes linear work show about x2 and quadratic work about x4.
        std::printf("  %-40s %-48s %8.2f ms %8.2f ms  x%.2f\n", sh.what, sh.query, t[0] * 1e3,
                    t[1] * 1e3, t[1] / t[0]);
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s QUERIES.tsv DOC.xml...\n", argv[0]);
        return 2;
    }
    interp = kelpCreateRealInterp(argv[0]);
    // Tcl calls that go through the stub table need it filled first, so this precedes the other
    // Tcl users.
    if (!Tcl_InitStubs(interp, "8.6", 0)) return 2;
    domModuleInitialize();
    xmlInitParser();

    std::vector<std::pair<std::string, std::string>> queries;
    std::ifstream qin(argv[1]);
    for (std::string line; std::getline(qin, line);) {
        if (line.empty() || line[0] == '#') continue;
        // Splits at the first tab into id and query; later tabs stay in the query, and lines
        // without a tab are skipped.
        size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        queries.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    }

    int mismatches = 0;
    for (int d = 2; d < argc; d++) {
        std::string xml = readFile(argv[d]);
        domDocument *kdoc = parseKelp(xml);
        xmlDocPtr xdoc = xmlReadMemory(xml.data(), (int)xml.size(), nullptr, "UTF-8",
                                       XML_PARSE_NOBLANKS | XML_PARSE_HUGE | XML_PARSE_NONET);
        if (!kdoc || !xdoc) {
            std::fprintf(stderr, "%s: parse failed\n", argv[d]);
            return 2;
        }
        std::printf("\n%s (%zu bytes)\n%-4s %12s %12s %7s  %-16s %-16s\n", argv[d], xml.size(), "id",
                    "kelp ms", "libxml2 ms", "ratio", "kelp result", "libxml2 result");
        double logSum = 0, worst = 0;
        int nq = 0;
        for (auto &q : queries) {
            std::string kv, xv;
            double tk = best([&] {
                xpathResultSet rs;
                xpathRSInit(&rs);
                char *err = nullptr;
                int rc = xpathEval(kdoc->rootNode, kdoc->rootNode, q.second.c_str(), nullptr, nullptr,
                                   nullptr, &err, &rs);
                // The message and the string result are copied into kv before their storage is
                // released below.
                kv = rc ? std::string("error: ") + (err ? err : "") : kelpValue(rs);
                if (err) Tcl_Free(err);
                xpathRSFree(&rs);
            });
            double tx = best([&] {
                xmlXPathContextPtr ctx = xmlXPathNewContext(xdoc);
                // A new libxml2 context has no context node; setting the document makes relative
                // queries start where kelp's do.
                ctx->node = (xmlNodePtr)xdoc;
                xmlXPathObjectPtr o = xmlXPathEvalExpression((const xmlChar *)q.second.c_str(), ctx);
                xv = xmlValue(o);
                xmlXPathFreeObject(o);
                xmlXPathFreeContext(ctx);
            });
            // Above 1 means kelp is faster: 2 ms against 6 ms gives 3.
            double ratio = tx / tk;
            logSum += std::log(ratio);
            nq++;
            // Zero marks "none yet"; afterwards the smallest ratio is kept, which is kelp's
            // weakest query relative to libxml2.
            if (worst == 0 || ratio < worst) worst = ratio;
            bool same = kv == xv;
            if (!same) mismatches++;
            std::printf("%-4s %12.3f %12.3f %6.2fx  %-16s %-16s%s\n", q.first.c_str(), tk * 1e3, tx * 1e3,
                        ratio, kv.c_str(), xv.c_str(), same ? "" : "  MISMATCH");
        }
        // Averaging logarithms weighs gains and losses evenly: ratios of 4 and 0.25 give 1, where
        // a plain mean would give about 2.1.
        if (nq) std::printf("geometric mean speed-up %.2fx, slowest query %.2fx\n", std::exp(logSum / nq), worst);
        domFreeDocument(kdoc, nullptr, nullptr);
        xmlFreeDoc(xdoc);
    }
    cacheSection();
    trapsSection();
    xmlCleanupParser();
    // Status 1 reports differing results, while 2 is kept for usage, setup and parse failures.
    return mismatches ? 1 : 0;
}
