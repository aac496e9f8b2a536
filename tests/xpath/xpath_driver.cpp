// Cross-check driver: evaluates a table of XPath expressions on a document
// with xpathEval and prints one line per expression, in the form the lxml
// side of crosscheck.py prints:  <expression> TAB <rendered result>.
//
//   xpath_driver DOC.xml EXPRESSIONS.txt [MOVES]
//
// Lines of EXPRESSIONS starting with "#ns prefix uri" add a prefix
// binding; other lines starting with "#" and blank lines are skipped.
// MOVES holds lines "append TARGET NODE" or "before REF NODE" (XPath
// expressions selecting one node each) applied before the queries, so
// that document order has to be computed from the changed tree.
// With XPATH_DRIVER_MESSAGES set in the environment, errors show their code
// and message (the cross-check compares only that there is an error).
#include <tcl.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "xpath_fixture.h"

Tcl_Interp *kelpCreateRealInterp(const char *argv0);

namespace {

domNode *one(domDocument *doc, const std::string &expr, char **map) {
    xpathResultSet rs;
    xpathRSInit(&rs);
    char *err = nullptr;
    int rc = xpathEval(doc->rootNode, doc->rootNode, expr.c_str(), map, nullptr, nullptr, &err, &rs);
    domNode *n = (rc == 0 && rs.type == NodeSetResult && rs.nrNodes == 1) ? rs.nodes[0] : nullptr;
    if (err) Tcl_Free(err);
    xpathRSFree(&rs);
    return n;
}

// Node sets as the lxml side can show them: namespace nodes as
// ns(prefix=uri), everything else by its location string.
std::string render(const xpathResultSet *rs) {
    if (rs->type != NodeSetResult) return xpfix::render(rs);
    std::string out = "nodes:";
    for (int i = 0; i < rs->nrNodes; i++) {
        if (i) out += ' ';
        domNode *n = rs->nodes[i];
        if (n->nodeType == ATTRIBUTE_NODE && (n->nodeFlags & ATTR_FLAG_NS_DECL)) {
            domAttrNode *a = coerceToAttrNode(n);
            out += "ns(" + std::string(a->nodeName[5] ? a->nodeName + 6 : "") + "=" + a->nodeValue + ")";
        } else {
            out += xpfix::path(n);
        }
    }
    return out;
}

// One line per result: backslash, tab, CR and LF are escaped.
std::string escaped(const std::string &s) {
    std::string out;
    for (char ch : s) {
        switch (ch) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += ch;
        }
    }
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s DOC.xml EXPRESSIONS.txt [MOVES]\n", argv[0]);
        return 2;
    }
    Tcl_Interp *interp = kelpCreateRealInterp(argv[0]);
    if (!Tcl_InitStubs(interp, "8.6", 0)) return 2;
    domModuleInitialize();

    std::ifstream docIn(argv[1]);
    std::stringstream xml;
    xml << docIn.rdbuf();
    domDocument *doc = xpfix::parse(xml.str());
    if (!doc) {
        std::fprintf(stderr, "%s: not well-formed\n", argv[1]);
        return 2;
    }
    std::vector<std::string> store;
    std::vector<char *> map;
    std::ifstream exprIn(argv[2]);
    std::vector<std::string> exprs;
    for (std::string line; std::getline(exprIn, line);) {
        if (line.rfind("#ns ", 0) == 0) {
            std::istringstream w(line.substr(4));
            std::string p, u;
            w >> p >> u;
            store.push_back(p);
            store.push_back(u);
            continue;
        }
        if (line.empty() || line[0] == '#') continue;
        exprs.push_back(line);
    }
    for (std::string &s : store) map.push_back(&s[0]);
    map.push_back(nullptr);

    if (argc > 3) {
        std::ifstream movesIn(argv[3]);
        for (std::string line; std::getline(movesIn, line);) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream w(line);
            std::string op, target, node;
            w >> op >> target >> node;
            domNode *t = one(doc, target, map.data()), *n = one(doc, node, map.data());
            if (!t || !n) {
                std::fprintf(stderr, "bad move: %s\n", line.c_str());
                return 2;
            }
            domNode *parent = t->parentNode ? t->parentNode : doc->rootNode;
            int rc = op == "append" ? domAppendChild(t, n) : domInsertBefore(parent, n, t);
            if (rc) {
                std::fprintf(stderr, "move failed (%d): %s\n", rc, line.c_str());
                return 2;
            }
        }
    }
    const bool messages = std::getenv("XPATH_DRIVER_MESSAGES") != nullptr;
    for (const std::string &e : exprs) {
        xpathResultSet rs;
        xpathRSInit(&rs);
        char *err = nullptr;
        int rc = xpathEval(doc->rootNode, doc->rootNode, e.c_str(), map.data(), nullptr, nullptr, &err, &rs);
        std::string shown = "error";
        if (rc && messages) shown += ":" + std::to_string(rc) + ":" + escaped(err ? err : "");
        std::cout << e << '\t' << (rc ? shown : escaped(render(&rs))) << '\n';
        if (err) Tcl_Free(err);
        xpathRSFree(&rs);
    }
    domFreeDocument(doc, nullptr, nullptr);
    Tcl_DeleteInterp(interp);
    return 0;
}
