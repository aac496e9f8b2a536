// Serialization throughput, side by side on the same documents:
//   plain       copying / writing the same number of bytes (the floor)
//   libxml2     xmlDocDumpMemory / xmlDocFormatDumpMemory (string) and
//               xmlDocFormatDump to /dev/null (file)
//   kelp        tcldom_treeAsXML into a Tcl string object, and to a Tcl
//               channel on /dev/null (utf-8 encoding)
// Each document is parsed once per library (whitespace-only text dropped,
// as dom parse does by default; libxml2 with XML_PARSE_NOBLANKS), then
// each writer runs for the given time; the best round is shown, as MB/s
// of output and milliseconds per document.
//
//   cmake --build build --target serialize_bench
//   build/bench/serialize_bench [--seconds S] [--indent N] FILE...
//
// --indent -1 (default) compares unformatted output; --indent 4 compares
// kelp's indentation with libxml2's formatted dump.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <expat.h>
#include <libxml/parser.h>
#include <libxml/c14n.h>
#include <libxml/tree.h>

#include "dom/dom.h"
#include "serialize/serialize.h"

Tcl_Interp *kelpCreateRealInterp(const char *argv0);
void kelpDeleteRealInterp(Tcl_Interp *interp);

namespace {

using Clock = std::chrono::steady_clock;

double seconds = 1.0;

// Runs fn until the time is used (at least 3 rounds); the best round in s.
double best(const std::function<void()> &fn)
{
    double bestTime = 1e30, total = 0;
    for (int round = 0; round < 3 || total < seconds; round++) {
        auto t0 = Clock::now();
        fn();
        double t = std::chrono::duration<double>(Clock::now() - t0).count();
        total += t;
        if (t < bestTime) bestTime = t;
    }
    return bestTime;
}

void row(const char *file, const char *what, size_t bytes, double t)
{
    std::printf("%-14s %-22s %12zu %9.1f %9.2f\n", file, what, bytes, bytes / t / 1e6, t * 1e3);
}

std::string readFile(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

domDocument *parseKelp(Tcl_Interp *interp, const std::string &xml)
{
    XML_Parser p = XML_ParserCreate_MM(nullptr, nullptr, nullptr);
    domDocument *doc = domReadDocument(p, xml.data(), (int)xml.size(), 1, nullptr, 0, 0,
                                       nullptr, nullptr, nullptr, 0,
                                       XML_PARAM_ENTITY_PARSING_NEVER, interp);
    if (!doc) {
        std::fprintf(stderr, "kelp: %s at line %lu (%s)\n", XML_ErrorString(XML_GetErrorCode(p)),
                     (unsigned long)XML_GetCurrentLineNumber(p), Tcl_GetStringResult(interp));
    }
    XML_ParserFree(p);
    return doc;
}

// The canonical form (C14N 1.0, no comments) of a document as libxml2
// reads it, with attribute defaults from the DTD applied.
std::string canonical(const std::string &xml)
{
    xmlDocPtr doc = xmlReadMemory(xml.data(), (int)xml.size(), nullptr, "UTF-8",
                                  XML_PARSE_HUGE | XML_PARSE_DTDATTR | XML_PARSE_NOENT);
    if (!doc) return "(libxml2 cannot parse)";
    xmlChar *mem = nullptr;
    int len = xmlC14NDocDumpMemory(doc, nullptr, XML_C14N_1_0, nullptr, 0, &mem);
    std::string out = len >= 0 ? std::string((const char *)mem, (size_t)len) : "(no c14n)";
    xmlFree(mem);
    xmlFreeDoc(doc);
    return out;
}

// kelp's output, read back by libxml2, must be the same document.
bool verify(Tcl_Interp *interp, const char *base, const std::string &xml)
{
    XML_Parser p = XML_ParserCreate_MM(nullptr, nullptr, nullptr);
    domDocument *doc = domReadDocument(p, xml.data(), (int)xml.size(), 0, nullptr, 0, 0,
                                       nullptr, nullptr, nullptr, 0,
                                       XML_PARAM_ENTITY_PARSING_NEVER, interp);
    XML_ParserFree(p);
    if (!doc) return false;
    Tcl_Obj *out = Tcl_NewObj();
    Tcl_IncrRefCount(out);
    tcldom_treeAsXML(out, reinterpret_cast<domNode *>(doc), -1, 0, 1, nullptr, 0, 0, 0);
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    Tcl_UtfToExternalDString(Tcl_GetEncoding(nullptr, "utf-8"), Tcl_GetString(out), -1, &ds);
    std::string written(Tcl_DStringValue(&ds), (size_t)Tcl_DStringLength(&ds));
    Tcl_DStringFree(&ds);
    Tcl_DecrRefCount(out);
    domFreeDocument(doc, nullptr, nullptr);
    bool same = canonical(xml) == canonical(written);
    std::printf("%-14s libxml2 reads kelp's output as the same document: %s\n", base,
                same ? "yes" : "NO");
    return same;
}

// libxml2's canonicalizer recurses over depth: give it room.
bool verifyOnBigStack(Tcl_Interp *interp, const char *base, const std::string &xml)
{
    struct Job { Tcl_Interp *interp; const char *base; const std::string *xml; bool ok; };
    Job job{interp, base, &xml, false};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, (size_t)1 << 30);
    pthread_t thread;
    auto run = [](void *p) -> void * {
        Job *j = static_cast<Job *>(p);
        j->ok = verify(j->interp, j->base, *j->xml);
        return nullptr;
    };
    if (pthread_create(&thread, &attr, run, &job) != 0) return verify(interp, base, xml);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    return job.ok;
}

} // namespace

int main(int argc, char **argv)
{
    Tcl_Interp *interp = kelpCreateRealInterp(argv[0]);
    if (!Tcl_InitStubs(interp, "8", 0)) return 1;
    domModuleInitialize();
    int indent = -1, status = 0;
    std::vector<const char *> files;
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (!std::strcmp(argv[i], "--indent") && i + 1 < argc) {
            indent = std::atoi(argv[++i]);
        } else {
            files.push_back(argv[i]);
        }
    }
    std::printf("%-14s %-22s %12s %9s %9s\n", "file", "writer", "bytes", "MB/s", "ms");
    for (const char *path : files) {
        const char *base = std::strrchr(path, '/') ? std::strrchr(path, '/') + 1 : path;
        std::string xml = readFile(path);
        if (!verifyOnBigStack(interp, base, xml)) status = 1;

        xmlDocPtr ldoc = xmlReadMemory(xml.data(), (int)xml.size(), nullptr, "UTF-8",
                                       XML_PARSE_NOBLANKS | XML_PARSE_HUGE);
        domDocument *kdoc = parseKelp(interp, xml);
        if (!ldoc || !kdoc) {
            std::fprintf(stderr, "%s: parse failed\n", path);
            return 1;
        }

        // kelp into a string object
        size_t kelpBytes = 0;
        double tk = best([&] {
            Tcl_Obj *out = Tcl_NewObj();
            Tcl_IncrRefCount(out);
            tcldom_treeAsXML(out, reinterpret_cast<domNode *>(kdoc), indent, 0, 1, nullptr, 0, 0, 0);
            int len;
            Tcl_GetStringFromObj(out, &len);
            kelpBytes = (size_t)len;
            Tcl_DecrRefCount(out);
        });

        // libxml2 into memory
        size_t libBytes = 0;
        double tl = best([&] {
            xmlChar *mem = nullptr;
            int len = 0;
            if (indent >= 0) {
                xmlDocDumpFormatMemory(ldoc, &mem, &len, 1);
            } else {
                xmlDocDumpMemory(ldoc, &mem, &len);
            }
            libBytes = (size_t)len;
            xmlFree(mem);
        });

        // the floor: one buffer of the same size, written in 16 KB pieces
        std::string src(kelpBytes, 'x');
        double tp = best([&] {
            std::string dst;
            for (size_t off = 0; off < src.size(); off += 16384) {
                dst.append(src, off, 16384);
            }
            if (dst.size() != src.size()) std::abort();
        });

        row(base, "plain string copy", kelpBytes, tp);
        row(base, "libxml2 DumpMemory", libBytes, tl);
        row(base, "kelp string", kelpBytes, tk);

        // to a file: kelp through a Tcl channel, libxml2 through stdio
        Tcl_Channel chan = Tcl_OpenFileChannel(interp, "/dev/null", "w", 0644);
        Tcl_SetChannelOption(interp, chan, "-encoding", "utf-8");
        double tkc = best([&] {
            tcldom_treeAsXML(nullptr, reinterpret_cast<domNode *>(kdoc), indent, 0, 1, chan, 0, 0, 0);
        });
        Tcl_Close(interp, chan);
        FILE *devnull = std::fopen("/dev/null", "w");
        double tlc = best([&] {
            xmlDocFormatDump(devnull, ldoc, indent >= 0 ? 1 : 0);
            std::fflush(devnull);
        });
        std::fclose(devnull);
        int fd = open("/dev/null", O_WRONLY);
        double tpc = best([&] {
            for (size_t off = 0; off < src.size(); off += 16384) {
                size_t n = std::min<size_t>(16384, src.size() - off);
                if (write(fd, src.data() + off, n) < 0) std::abort();
            }
        });
        close(fd);
        row(base, "plain write(2)", kelpBytes, tpc);
        row(base, "libxml2 to FILE", libBytes, tlc);
        row(base, "kelp to channel", kelpBytes, tkc);

        xmlFreeDoc(ldoc);
        domFreeDocument(kdoc, nullptr, nullptr);
    }
    kelpDeleteRealInterp(interp);
    return status;
}
