// Parse throughput and tree memory, side by side on the same files:
//   expat-copy  expat alone, with handlers that copy every name, attribute
//               and text into one buffer (the floor for any expat-based builder)
//   expat-dup   the same, one malloc'd block per name, value and text run
//   libxml2     xmlReadMemory (XML_PARSE_NOBLANKS | XML_PARSE_HUGE), freed
//               with xmlFreeDoc
//   kelp        domReadDocument from C (whitespace-only text dropped, as
//               dom parse does by default), freed with domFreeDocument
//   kelp-simple XML_SimpleParseDocument, the reader of dom parse -simple
//   pugixml     pugi::xml_document::load_buffer, default options (when the
//               benchmark was built with pugixml)
// With --html the files are HTML pages and the parsers are:
//   libxml2-html htmlReadMemory (recovering, no messages), xmlFreeDoc
//   kelp-html   HTML_SimpleParseDocument, the reader of dom parse -html
//               (a page it reports an error for is timed all the same: the
//               reader has built the tree up to the error)
//
// Prints per file and parser: MB/s (best of the timed rounds), the best
// time of releasing the tree (ms; the whole document freed), the tree's
// heap bytes (malloc'd bytes live after the parse, measured in a fresh
// child process), the node count (elements + attributes + text + comments
// + PIs), bytes per node, and the peak heap growth during the parse
// beyond the tree (high-water RSS minus the RSS before parsing, minus the
// tree).
//
//   cmake --build build --target parse_bench
//   build/bench/parse_bench [--seconds S] [--parser NAME] [--html] FILE...
#include <fcntl.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <expat.h>
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#ifdef KELP_HAVE_PUGIXML
#include <pugixml.hpp>
#endif

#include "dom/dom.h"
#include "parsers/parsers.h"

Tcl_Interp *kelpCreateRealInterp(const char *argv0);
void kelpDeleteRealInterp(Tcl_Interp *interp);

namespace {

Tcl_Interp *interp;

using Clock = std::chrono::steady_clock;

// ---- expat floor ------------------------------------------------------

struct Copier {
    std::vector<char> buf;
    size_t used = 0;
    void copy(const char *s, size_t n)
    {
        if (used + n > buf.size()) buf.resize((used + n) * 2);
        std::memcpy(buf.data() + used, s, n);
        used += n;
    }
};

// The same with one heap block per name, value and text run, as a builder
// that keeps them as separate strings needs.
struct Duplicates {
    std::vector<char *> blocks;
    void copy(const char *s, size_t n)
    {
        char *p = static_cast<char *>(std::malloc(n + 1));
        std::memcpy(p, s, n);
        p[n] = '\0';
        blocks.push_back(p);
    }
    void release()
    {
        for (char *p : blocks) std::free(p);
        blocks.clear();
    }
};

template <typename Sink>
void XMLCALL copyStart(void *ud, const char *name, const char **atts)
{
    Sink *c = static_cast<Sink *>(ud);
    c->copy(name, std::strlen(name) + 1);
    for (; atts[0]; atts += 2) {
        c->copy(atts[0], std::strlen(atts[0]) + 1);
        c->copy(atts[1], std::strlen(atts[1]) + 1);
    }
}
void XMLCALL copyEnd(void *, const char *) {}
template <typename Sink>
void XMLCALL copyText(void *ud, const char *s, int len) { static_cast<Sink *>(ud)->copy(s, (size_t)len); }

// ---- the parsers ------------------------------------------------------

struct Parser {
    const char *name;
    void *(*parse)(const std::string &xml);
    void (*release)(void *tree);
    long long (*countNodes)(void *tree);
};

template <typename Sink>
bool parseWithExpat(const std::string &xml, Sink *sink)
{
    XML_Parser p = XML_ParserCreate("UTF-8");
    XML_SetUserData(p, sink);
    XML_SetElementHandler(p, copyStart<Sink>, copyEnd);
    XML_SetCharacterDataHandler(p, copyText<Sink>);
    XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_ALWAYS);
    // Fed in the pieces the builder uses for strings, so that the two differ
    // only in what their handlers do.
    bool ok = true;
    const size_t chunk = 1 << 16;
    for (size_t off = 0; ok; off += chunk) {
        size_t n = xml.size() - off < chunk ? xml.size() - off : chunk;
        bool final = off + n >= xml.size();
        ok = XML_Parse(p, xml.data() + off, (int)n, final) == XML_STATUS_OK;
        if (final) break;
    }
    if (!ok) std::fprintf(stderr, "expat: %s\n", XML_ErrorString(XML_GetErrorCode(p)));
    XML_ParserFree(p);
    return ok;
}

void *parseExpat(const std::string &xml)
{
    static Copier copier;
    copier.used = 0;
    return parseWithExpat(xml, &copier) ? &copier : nullptr;
}
void releaseNothing(void *) {}

void *parseExpatDup(const std::string &xml)
{
    static Duplicates dups;
    return parseWithExpat(xml, &dups) ? &dups : nullptr;
}
void releaseDup(void *d) { if (d) static_cast<Duplicates *>(d)->release(); }
long long noCount(void *) { return 0; }

void *parseLibxml2(const std::string &xml)
{
    xmlDocPtr doc = xmlReadMemory(xml.data(), (int)xml.size(), nullptr, "UTF-8",
                                  XML_PARSE_NOBLANKS | XML_PARSE_HUGE | XML_PARSE_NONET);
    if (!doc) std::fprintf(stderr, "libxml2: parse failed\n");
    return doc;
}
void releaseLibxml2(void *tree) { xmlFreeDoc(static_cast<xmlDocPtr>(tree)); }
long long countLibxml2(void *tree)
{
    long long n = 0;
    xmlNodePtr node = xmlDocGetRootElement(static_cast<xmlDocPtr>(tree));
    while (node) {
        switch (node->type) {
        case XML_ELEMENT_NODE:
            n++;
            for (xmlAttrPtr a = node->properties; a; a = a->next) n++;
            for (xmlNsPtr ns = node->nsDef; ns; ns = ns->next) n++;
            break;
        case XML_TEXT_NODE: case XML_CDATA_SECTION_NODE: case XML_COMMENT_NODE: case XML_PI_NODE:
            n++;
            break;
        default: break;
        }
        if (node->type == XML_ELEMENT_NODE && node->children) { node = node->children; continue; }
        while (node && !node->next) {
            node = node->parent;
            if (node && node->type == XML_DOCUMENT_NODE) node = nullptr;
        }
        if (node) node = node->next;
    }
    return n;
}

void *parseKelp(const std::string &xml)
{
    XML_Parser p = XML_ParserCreate_MM(nullptr, nullptr, nullptr);
    domDocument *doc = domReadDocument(p, xml.data(), (int)xml.size(), 1, nullptr, 0, 0,
                                       nullptr, nullptr, nullptr, 0,
                                       XML_PARAM_ENTITY_PARSING_ALWAYS, interp);
    if (!doc) std::fprintf(stderr, "kelp: %s\n", XML_ErrorString(XML_GetErrorCode(p)));
    XML_ParserFree(p);
    return doc;
}
void releaseKelp(void *tree) { domFreeDocument(static_cast<domDocument *>(tree), nullptr, nullptr); }
long long countKelp(void *tree)
{
    long long n = 0;
    domDocument *doc = static_cast<domDocument *>(tree);
    for (domNode *top = doc->rootNode->firstChild; top; top = top->nextSibling)
        for (domNode *node = top; node; node = domWalkNextWithAttrs(node, top)) n++;
    return n;
}

void *parseKelpSimple(const std::string &xml)
{
    int pos;
    char *err = nullptr;
    domDocument *doc = XML_SimpleParseDocument(xml.data(), (int)xml.size(), 1, nullptr, nullptr,
                                               &pos, &err);
    if (err) {
        std::fprintf(stderr, "kelp-simple: %s at %d\n", err, pos);
        Tcl_Free(err);
        domFreeDocument(doc, nullptr, nullptr);
        return nullptr;
    }
    return doc;
}

#ifdef KELP_HAVE_PUGIXML
void *parsePugixml(const std::string &xml)
{
    auto *doc = new pugi::xml_document;
    pugi::xml_parse_result r = doc->load_buffer(xml.data(), xml.size());
    if (!r) {
        std::fprintf(stderr, "pugixml: %s\n", r.description());
        delete doc;
        return nullptr;
    }
    return doc;
}
void releasePugixml(void *tree) { delete static_cast<pugi::xml_document *>(tree); }
long long countPugixml(void *tree)
{
    struct Counter : pugi::xml_tree_walker {
        long long n = 0;
        bool for_each(pugi::xml_node &node) override
        {
            n++;
            for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) n++;
            return true;
        }
    } counter;
    static_cast<pugi::xml_document *>(tree)->traverse(counter);
    return counter.n;
}
#endif

const Parser kParsers[] = {
    {"expat-copy", parseExpat, releaseNothing, noCount},
    {"expat-dup", parseExpatDup, releaseDup, noCount},
    {"libxml2", parseLibxml2, releaseLibxml2, countLibxml2},
    {"kelp", parseKelp, releaseKelp, countKelp},
    {"kelp-simple", parseKelpSimple, releaseKelp, countKelp},
#ifdef KELP_HAVE_PUGIXML
    {"pugixml", parsePugixml, releasePugixml, countPugixml},
#endif
};

void *parseLibxml2Html(const std::string &html)
{
    htmlDocPtr doc = htmlReadMemory(html.data(), (int)html.size(), nullptr, "UTF-8",
                                    HTML_PARSE_RECOVER | HTML_PARSE_NOERROR |
                                        HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
    if (!doc) std::fprintf(stderr, "libxml2-html: parse failed\n");
    return doc;
}

void *parseKelpHtml(const std::string &html)
{
    int pos;
    char *err = nullptr;
    domDocument *doc = HTML_SimpleParseDocument(html.data(), (int)html.size(), 1, &pos, &err);
    if (err) Tcl_Free(err);
    return doc;
}

const Parser kHtmlParsers[] = {
    {"libxml2-html", parseLibxml2Html, releaseLibxml2, countLibxml2},
    {"kelp-html", parseKelpHtml, releaseKelp, countKelp},
};

// ---- memory -----------------------------------------------------------

long long heapInUse()
{
    struct mallinfo2 mi = mallinfo2();
    return (long long)(mi.uordblks + mi.hblkhd);
}

long long statusKB(const char *field)
{
    std::ifstream f("/proc/self/status");
    std::string line;
    size_t n = std::strlen(field);
    while (std::getline(f, line)) {
        if (line.compare(0, n, field) == 0) return std::atoll(line.c_str() + n + 1);
    }
    return -1;
}

void resetPeakRSS()
{
    int fd = open("/proc/self/clear_refs", O_WRONLY);
    if (fd >= 0) {
        if (write(fd, "5", 1) < 0) {}
        close(fd);
    }
}

struct Memory {
    long long treeBytes = -1, nodes = 0, peakExtra = -1;
};

// Parses once in a child process, so that neither earlier parses nor the
// timing loops have grown the heap: the tree's live bytes, its node count
// and the peak growth of the resident set beyond the tree.
Memory measureInChild(const Parser &parser, const std::string &xml)
{
    int fds[2];
    Memory m;
    if (pipe(fds) != 0) return m;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        malloc_trim(0);
        resetPeakRSS();
        long long rssBefore = statusKB("VmRSS:");
        long long heapBefore = heapInUse();
        void *tree = parser.parse(xml);
        Memory r;
        r.treeBytes = heapInUse() - heapBefore;
        r.nodes = tree ? parser.countNodes(tree) : 0;
        long long hwm = statusKB("VmHWM:");
        r.peakExtra = (hwm - rssBefore) * 1024 - r.treeBytes;
        if (write(fds[1], &r, sizeof r) < 0) {}
        _exit(0);
    }
    close(fds[1]);
    if (read(fds[0], &m, sizeof m) != (ssize_t)sizeof m) m = Memory();
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return m;
}

struct Timing {
    double parse = 1e30, release = 1e30;   /* best seconds of each */
};

Timing bestSeconds(const Parser &parser, const std::string &xml, double budget)
{
    parser.release(parser.parse(xml));   // warm-up: caches, page tables, lazy growth
    Timing best;
    double spent = 0;
    for (int round = 0; round < 3 || (spent < budget && round < 50); round++) {
        auto t0 = Clock::now();
        void *tree = parser.parse(xml);
        auto t1 = Clock::now();
        parser.release(tree);
        auto t2 = Clock::now();
        double s = std::chrono::duration<double>(t1 - t0).count();
        double r = std::chrono::duration<double>(t2 - t1).count();
        spent += s + r;
        if (s < best.parse) best.parse = s;
        if (r < best.release) best.release = r;
        if (!tree) break;
    }
    return best;
}

std::string readFile(const char *path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

} // namespace

int main(int argc, char **argv)
{
    interp = kelpCreateRealInterp(argv[0]);
    if (!Tcl_InitStubs(interp, "8.6", 0)) return 2;
    domModuleInitialize();
    xmlInitParser();
    double budget = 2.0;
    const char *only = nullptr;   /* --parser NAME: time one parser, no memory figures */
    const Parser *parsers = kParsers;
    int nParsers = (int)(sizeof kParsers / sizeof kParsers[0]);
    std::printf("%-10s %-10s %9s %8s %10s %12s %10s %8s %12s\n", "file", "parser", "MB", "MB/s",
                "free ms", "tree bytes", "nodes", "B/node", "peak-extra");
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            budget = std::atof(argv[++i]);
            continue;
        }
        if (std::strcmp(argv[i], "--parser") == 0 && i + 1 < argc) {
            only = argv[++i];
            continue;
        }
        if (std::strcmp(argv[i], "--html") == 0) {
            parsers = kHtmlParsers;
            nParsers = (int)(sizeof kHtmlParsers / sizeof kHtmlParsers[0]);
            continue;
        }
        std::string xml = readFile(argv[i]);
        std::string name = argv[i];
        name = name.substr(name.find_last_of('/') + 1);
        double mb = (double)xml.size() / 1e6;
        std::vector<Memory> mem((size_t)nParsers);
        for (int k = 0; k < nParsers && !only; k++) {
            if (parsers[k].countNodes != noCount) mem[(size_t)k] = measureInChild(parsers[k], xml);
        }
        for (int k = 0; k < nParsers; k++) {
            if (only && std::strcmp(only, parsers[k].name) != 0) continue;
            Timing t = bestSeconds(parsers[k], xml, budget);
            bool tree = parsers[k].countNodes != noCount;
            std::printf("%-10s %-10s %9.1f %8.1f %10.2f", name.c_str(), parsers[k].name, mb,
                        mb / t.parse, t.release * 1e3);
            if (tree) {
                const Memory &m = mem[(size_t)k];
                std::printf(" %12lld %10lld %8.1f %12lld\n", m.treeBytes, m.nodes,
                            (double)m.treeBytes / (double)(m.nodes ? m.nodes : 1), m.peakExtra);
            } else {
                std::printf(" %12s %10s %8s %12s\n", "-", "-", "-", "-");
            }
        }
        std::fflush(stdout);
    }
    xmlCleanupParser();
    kelpDeleteRealInterp(interp);
    return 0;
}
