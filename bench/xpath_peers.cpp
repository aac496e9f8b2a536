// The peers of the XPath benchmark from Tcl (xpath_bench.tcl): libxml2
// and pugixml evaluate every query of a query set on one document, with
// the document node as context, compiling each query per run as
// selectNodes without a cache does; the time is the best of several runs.
//
//   xpath_peers QUERIES.tsv DOC.xml
//
// Prints one line per query: id, libxml2 ms, libxml2 result, pugixml ms,
// pugixml result (tab-separated; "-" where pugixml is not built in).
// Results are node-set sizes ("N nodes") or values, written as
// xpath_bench.tcl writes kelp's.
#include <libxml/parser.h>
#include <libxml/xpath.h>

#ifdef KELP_HAVE_PUGIXML
#include <pugixml.hpp>
#endif

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Best time in ms of fn over runs that together take at least 0.3 s
// (3 runs at least, 50 at most; a run above 2 s is not repeated).
template <class F> double bestMs(F fn) {
    double best = 1e30, total = 0;
    for (int i = 0; i < 50 && (i < 3 || total < 0.3); i++) {
        auto t0 = Clock::now();
        fn();
        double t = std::chrono::duration<double>(Clock::now() - t0).count();
        total += t;
        if (t < best) best = t;
        if (t > 2.0) break;
    }
    return best * 1e3;
}

std::string number(double d) {
    if (std::isnan(d)) return "NaN";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", d);
    return buf;
}

std::string xmlValue(xmlXPathObjectPtr o) {
    if (!o) return "error";
    switch (o->type) {
    case XPATH_NODESET: return std::to_string(o->nodesetval ? o->nodesetval->nodeNr : 0) + " nodes";
    case XPATH_BOOLEAN: return o->boolval ? "1" : "0";
    case XPATH_STRING: return (const char *)o->stringval;
    case XPATH_NUMBER: return number(o->floatval);
    default: return "?";
    }
}

#ifdef KELP_HAVE_PUGIXML
std::string pugiValue(const pugi::xpath_query &q, const pugi::xml_document &doc) {
    if (!q) return "error";
    switch (q.return_type()) {
    case pugi::xpath_type_node_set: return std::to_string(q.evaluate_node_set(doc).size()) + " nodes";
    case pugi::xpath_type_boolean: return q.evaluate_boolean(doc) ? "1" : "0";
    case pugi::xpath_type_string: return q.evaluate_string(doc);
    case pugi::xpath_type_number: return number(q.evaluate_number(doc));
    default: return "?";
    }
}
#endif

std::string oneLine(std::string s) {
    for (char &c : s) if (c == '\n' || c == '\t') c = ' ';
    return s.substr(0, 40);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s QUERIES.tsv DOC.xml\n", argv[0]);
        return 2;
    }
    std::vector<std::pair<std::string, std::string>> queries;
    std::ifstream qin(argv[1]);
    for (std::string line; std::getline(qin, line);) {
        if (line.empty() || line[0] == '#') continue;
        size_t tab = line.find('\t');
        if (tab != std::string::npos) queries.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    }
    std::ifstream in(argv[2], std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::string xml = s.str();

    xmlInitParser();
    xmlDocPtr xdoc = xmlReadMemory(xml.data(), (int)xml.size(), nullptr, "UTF-8",
                                   XML_PARSE_NOBLANKS | XML_PARSE_HUGE | XML_PARSE_NONET);
    if (!xdoc) {
        std::fprintf(stderr, "%s: libxml2 cannot parse it\n", argv[2]);
        return 2;
    }
#ifdef KELP_HAVE_PUGIXML
    pugi::xml_document pdoc;
    if (!pdoc.load_buffer(xml.data(), xml.size())) {
        std::fprintf(stderr, "%s: pugixml cannot parse it\n", argv[2]);
        return 2;
    }
#endif
    for (auto &q : queries) {
        std::string xv;
        double tx = bestMs([&] {
            xmlXPathContextPtr ctx = xmlXPathNewContext(xdoc);
            ctx->node = (xmlNodePtr)xdoc;
            xmlXPathObjectPtr o = xmlXPathEvalExpression((const xmlChar *)q.second.c_str(), ctx);
            xv = xmlValue(o);
            xmlXPathFreeObject(o);
            xmlXPathFreeContext(ctx);
        });
        std::string pv = "-", pt = "-";
#ifdef KELP_HAVE_PUGIXML
        double tp = bestMs([&] {
            try {
                pugi::xpath_query pq(q.second.c_str());
                pv = pugiValue(pq, pdoc);
            } catch (const pugi::xpath_exception &) {
                pv = "error";
            }
        });
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.3f", tp);
        pt = buf;
#endif
        std::printf("%s\t%.3f\t%s\t%s\t%s\n", q.first.c_str(), tx, oneLine(xv).c_str(), pt.c_str(),
                    oneLine(pv).c_str());
    }
    xmlFreeDoc(xdoc);
    xmlCleanupParser();
    return 0;
}
