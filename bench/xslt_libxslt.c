/* libxslt's side of bench/xslt_bench.tcl: for one stylesheet and one
 * document, the best time of compiling the stylesheet (from a parsed tree)
 * and of applying it (best of 20 runs, 5 above 2 MB; the apply call alone; the result is freed outside
 * the timer, nothing is serialized), then 1000 applications of the
 * compiled stylesheet to a small document.
 *
 *   xslt_libxslt STYLESHEET.xsl DOC.xml SMALL.xml ?RUNS?
 * (RUNS: applications of the stylesheet to DOC, and no runs on SMALL)
 * prints: compile_ms transform_ms reuse_total_ms */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <sys/stat.h>
#include <libxml/parser.h>
#include <libxslt/transform.h>
#include <libxslt/xsltutils.h>

static double now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

int main(int argc, char **argv)
{
    if (argc != 4 && argc != 5) {
        fprintf(stderr, "usage: %s STYLESHEET DOC SMALL ?RUNS?\n", argv[0]);
        return 2;
    }
    xmlDocPtr doc = xmlReadFile(argv[2], NULL, XML_PARSE_NOENT | XML_PARSE_HUGE | XML_PARSE_NOBLANKS);
    xmlDocPtr small = xmlReadFile(argv[3], NULL, 0);
    if (!doc || !small) return 1;
    double bestCompile = 1e30, bestApply = 1e30;
    xsltStylesheetPtr sheet = NULL;
    for (int i = 0; i < 5; i++) {
        xmlDocPtr sdoc = xmlReadFile(argv[1], NULL, 0);
        double t0 = now();
        xsltStylesheetPtr s = xsltParseStylesheetDoc(sdoc);
        double t1 = now();
        if (!s) return 1;
        if (t1 - t0 < bestCompile) bestCompile = t1 - t0;
        if (sheet) xsltFreeStylesheet(sheet);
        sheet = s;
    }
    struct stat sb;
    int runs = stat(argv[2], &sb) == 0 && sb.st_size < 2000000 ? 20 : 5;
    int smallRuns = 1000;
    if (argc == 5) {
        runs = atoi(argv[4]);
        smallRuns = 0;
    }
    for (int i = 0; i < runs; i++) {
        double t0 = now();
        xmlDocPtr res = xsltApplyStylesheet(sheet, doc, NULL);
        double t1 = now();
        if (!res) return 1;
        xmlFreeDoc(res);
        if (t1 - t0 < bestApply) bestApply = t1 - t0;
    }
    double reuse = 0;
    for (int i = 0; i < smallRuns; i++) {
        double t0 = now();
        xmlDocPtr res = xsltApplyStylesheet(sheet, small, NULL);
        reuse += now() - t0;
        xmlFreeDoc(res);
    }
    printf("%.3f %.3f %.3f\n", bestCompile, bestApply, reuse);
    xsltFreeStylesheet(sheet);
    xmlFreeDoc(doc);
    xmlFreeDoc(small);
    xsltCleanupGlobals();
    xmlCleanupParser();
    return 0;
}
