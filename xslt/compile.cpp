// Stylesheet compilation: the module header, imports and includes with
// their precedence, the top-level declarations, template rules, and the
// public entry points xsltCompileStylesheet / xsltFreeStateWrapper.

#include <charconv>
#include <cstring>
#include <new>
#include <string>

#include "xslt/internal.h"

namespace kelp_xslt {

// Compared as text with a node's namespace URI, so a stylesheet may bind any prefix it likes to
// the XSLT namespace.
const char *const kXsltNS = "http://www.w3.org/1999/XSL/Transform";

// Replaces the message in *errMsg. The slot must hold NULL or a Tcl_Alloc block on entry, because
// an old message is released here; the new block belongs to the caller. With a NULL errMsg the
// text is dropped.
void setErr(char **errMsg, const std::string &msg) {
    if (!errMsg) return;
    if (*errMsg) Tcl_Free(*errMsg);
    *errMsg = Tcl_Alloc((unsigned)msg.size() + 1);
    // The extra byte copies the terminating NUL of c_str() too.
    std::memcpy(*errMsg, msg.c_str(), msg.size() + 1);
}

std::string positionedMessage(domNode *node, const std::string &msg) {
    if (!node) return msg;
    // An attribute is reported at the element that carries it. The parent may be missing, hence
    // the tests of at below.
    domNode *at = node->nodeType == ATTRIBUTE_NODE ? coerceToAttrNode(node)->parentNode : node;
    std::string out;
    const char *base = at ? findBaseURI(at) : nullptr;
    if (base && *base) {
        out += "In entity ";
        out += base;
    }
    int line, column;
    if (at && domGetLineColumn(at, &line, &column) == 0 && line >= 0) {
        out += " at line " + std::to_string(line) + ", column " + std::to_string(column) + ":\n";
    } else if (base && *base) {
        out += ": ";
    }
    return out + msg;
}

// Looks up an attribute by its name as written, so "version" does not find "xsl:version"; header()
// searches by namespace for that case. The result points into the DOM tree and must not be freed;
// NULL means the attribute is absent, while an empty value gives "".
const char *attrValue(domNode *elem, const char *name) {
    for (domAttrNode *a = elem->firstAttr; a; a = a->nextSibling) {
        if (a->nodeFlags & ATTR_FLAG_NS_DECL) continue;
        if (std::strcmp(a->nodeName, name) == 0) return a->nodeValue;
    }
    return nullptr;
}

// Returns the local name when n is an element in the XSLT namespace, otherwise NULL, also for a
// NULL n. Callers use the result both as the test "is this an XSLT element" and as the name to
// dispatch on.
const char *xsltName(domNode *n) {
    if (!n || n->nodeType != ELEMENT_NODE) return nullptr;
    const char *uri = domNamespaceURI(n);
    if (!uri || std::strcmp(uri, kXsltNS) != 0) return nullptr;
    return domGetLocalName(n->nodeName);
}

// Tests the four XML white space characters. Works by length, so the text needs no terminating
// NUL; empty text counts as white space.
bool isWhitespace(const char *s, int len) {
    for (int i = 0; i < len; i++) {
        char ch = s[i];
        if (ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r') return false;
    }
    return true;
}

// Splits qname at its first colon and looks the prefix up in the scope of elem: "p:a" with p bound
// to "urn:x" gives uri "urn:x" and local "a". An unprefixed name gets an empty uri; the default
// namespace is not consulted, as XSLT requires for names of templates, modes, variables and the
// like. The syntax is not checked here. On false, local has already been overwritten while uri
// keeps its old value.
bool resolveQName(domNode *elem, const char *qname, std::string &uri, std::string &local) {
    const char *colon = std::strchr(qname, ':');
    if (!colon) {
        uri.clear();
        local = qname;
        return true;
    }
    std::string prefix(qname, (size_t)(colon - qname));
    local = colon + 1;
    domNS *ns = domLookupPrefix(elem, prefix.c_str());
    if (!ns) return false;
    uri = ns->uri;
    return true;
}

// Builds the map key "{uri}local", for example "{urn:x}a", or "{}a" without a namespace. Two
// prefixes bound to the same URI thus give the same key.
std::string expandedKey(const std::string &uri, const std::string &local) {
    std::string k;
    // The 2 is for the two braces.
    k.reserve(uri.size() + local.size() + 2);
    k += '{';
    k += uri;
    k += '}';
    k += local;
    return k;
}

namespace {

// Carries a finished message, position included, from the place of the error up to
// compileStylesheet(), which turns it into a return code. It must be caught there, since the
// public entry points are called from C.
struct CompileError {
    std::string msg;
};

// Does not return, so the code after a failed check may rely on the condition checked.
[[noreturn]] void fail(domNode *node, const std::string &msg) {
    throw CompileError{positionedMessage(node, msg)};
}

// For errors reported without a position: the loader's own message, a recursive import and a
// document without a root element.
[[noreturn]] void failPlain(const std::string &msg) { throw CompileError{msg}; }

// Reads a decimal number independently of the C locale, which strtod would not do. Returns false
// when no number stands at the start, as with an empty string.
bool readNumber(const char *s, double *d) {
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r') s++;
    // std::from_chars does not accept a leading plus sign, so it is skipped by hand.
    if (*s == '+') s++;
    const char *end = s + std::strlen(s);
    auto r = std::from_chars(s, end, *d);
    return r.ec == std::errc() && r.ptr != s;
}

// Splits at XML white space.
std::vector<std::string> tokens(const char *s) {
    std::vector<std::string> out;
    std::string cur;
    for (const char *p = s; *p; p++) {
        if (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') {
            if (!cur.empty()) out.push_back(cur), cur.clear();
        } else {
            cur += *p;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

// Works in three passes driven by run(). First the module tree is walked and the declarations are
// filed in st; then compilePending() compiles the bodies; last resolveReferences() links names to
// their targets. Everything that outlives compilation is stored in st, so an error may leave at
// any point and freeState() releases what has been built so far.
struct Compiler {
    // Held by reference: the state belongs to the caller and must outlive the Compiler.
    State &st;
    // Modules being processed (for cycles), by base URI and document.
    std::vector<std::pair<std::string, domDocument *>> chain;
    // Bodies compiled once every declaration is known (aliases apply to all).
    struct Pending {
        domNode *elem;
        Module *mod;
        int kind;  // 0 template, 1 global, 2 attribute set
        // Points at an Instr, a Global or an AttrSet, according to kind. It is borrowed: the
        // object is held through a unique_ptr in st, so its address stays the same when those
        // vectors grow.
        void *target;
    };
    std::vector<Pending> pending;

    // Reads the attributes of the stylesheet element that govern the whole module. It has to run
    // before the module's declarations are handled, since declaration() consults m->forwards. In
    // the simplified form the root is a literal result element, so the attributes count when they
    // are in the XSLT namespace, as in xsl:version.
    void header(Module *m, domNode *sheet, bool simplified) {
        const char *version = simplified ? nullptr : attrValue(sheet, "version");
        if (simplified) {
            for (domAttrNode *a = sheet->firstAttr; a; a = a->nextSibling) {
                if (a->nodeFlags & ATTR_FLAG_NS_DECL) continue;
                const char *u = domNamespaceURI((domNode *)(void *)a);
                if (u && std::strcmp(u, kXsltNS) == 0
                    && std::strcmp(domGetLocalName(a->nodeName), "version") == 0) {
                    version = a->nodeValue;
                }
            }
            if (!version) fail(sheet, "The supplied DOM tree does not appear to be a stylesheet.");
        }
        if (!version) fail(sheet, "missing mandatory attribute \"version\".");
        double v;
        if (!readNumber(version, &v)) fail(sheet, "The value of the attribute \"version\" must be a number.");
        // A version above 1.0, say 1.1, turns on forwards-compatible processing for this module;
        // 1.0 changes nothing and 0.9 is an error.
        if (v > 1.0) m->forwards = true;
        else if (v < 1.0)
            fail(sheet, simplified ? "Strange \"xsl:version\" value, don't know, how to handle."
                                   : "Strange \"version\" value.");
        const char *ex = simplified ? nullptr : attrValue(sheet, "exclude-result-prefixes");
        const char *ext = simplified ? nullptr : attrValue(sheet, "extension-element-prefixes");
        if (simplified) {
            for (domAttrNode *a = sheet->firstAttr; a; a = a->nextSibling) {
                const char *u = domNamespaceURI((domNode *)(void *)a);
                if (!u || std::strcmp(u, kXsltNS) != 0 || (a->nodeFlags & ATTR_FLAG_NS_DECL)) continue;
                const char *l = domGetLocalName(a->nodeName);
                if (!std::strcmp(l, "exclude-result-prefixes")) ex = a->nodeValue;
                if (!std::strcmp(l, "extension-element-prefixes")) ext = a->nodeValue;
            }
        }
        if (ex) prefixList(m->excluded, sheet, ex);
        if (ext) prefixList(m->extension, sheet, ext);
    }

    // Stores namespace URIs in place of the prefixes, resolved in the scope of elem, so that later
    // tests do not depend on which prefix a node happens to use. One unbound prefix fails the
    // compilation.
    void prefixList(std::vector<std::string> &out, domNode *elem, const char *text) {
        for (const std::string &t : tokens(text)) {
            domNS *ns = domLookupPrefix(elem, t == "#default" ? "" : t.c_str());
            // "#default" stands for the default namespace and needs one in force: a declaration
            // xmlns="" yields an empty URI and counts as unbound.
            if (!ns || (t == "#default" && !ns->uri[0])) {
                fail(elem, "All prefixes listed in exclude-result-prefixes and "
                           "extension-element-prefixes must be bound to a namespace.");
            }
            out.push_back(ns->uri);
        }
    }

    // Fetches the module named by href through the load hook and registers it in st.modules. The
    // caller still has to check its root element, read its header and collect its declarations.
    // Reports failure by throwing.
    Module *loadModule(domNode *ref, const char *href) {
        if (!st.hooks.load) fail(ref, "need resolver Script to include Stylesheet! (use \"-externalentitycommand\")");
        // An empty reference denotes the document that contains it, so loading it would recurse at
        // once.
        if (!*href) failPlain("Recursive import/include: stylesheet tries to access itself.");
        const char *base = findBaseURI(ref);
        char *resolved = nullptr, *err = nullptr;
        domDocument *doc = st.hooks.load(st.hooks.loadClientData, ref->ownerDocument, base, href,
                                         &resolved, &err);
        if (!doc) {
            // The message is copied before the hook's strings are freed, because failPlain()
            // leaves by an exception.
            std::string msg = err ? err : "could not load \"" + std::string(href) + "\"";
            if (err) Tcl_Free(err);
            if (resolved) Tcl_Free(resolved);
            failPlain(msg);
        }
        auto m = std::make_unique<Module>();
        m->doc = doc;
        // From here on freeState() frees the document with the state.
        m->owned = true;
        // Without a resolved URI the module keeps an empty base URI, which the recursion test
        // below leaves out.
        m->baseURI = resolved ? resolved : "";
        if (resolved) Tcl_Free(resolved);
        if (err) Tcl_Free(err);
        Module *mp = m.get();
        // Registered before the recursion test, so that a document rejected there is still
        // released by freeState().
        st.modules.push_back(std::move(m));
        // Compares with the modules now being processed, not with all those loaded. When a.xsl
        // includes b.xsl and c.xsl and both include d.xsl, d.xsl is loaded twice without an error,
        // since b.xsl has left the chain by then; a d.xsl that includes a.xsl is an error.
        for (auto &c : chain) {
            if ((!mp->baseURI.empty() && c.first == mp->baseURI)) {
                failPlain("Recursive import/include: stylesheet tries to access itself.");
            }
        }
        return mp;
    }

    // Accepts xsl:stylesheet and its synonym xsl:transform. A document without a root element is
    // covered as well, since xsltName() gives NULL for it. The error is placed at ref, the
    // importing or including element.
    domNode *sheetElement(Module *m, domNode *ref) {
        domNode *e = m->doc->documentElement;
        const char *n = xsltName(e);
        if (!n || (std::strcmp(n, "stylesheet") && std::strcmp(n, "transform"))) {
            fail(ref, "The supplied DOM tree does not appear to be a stylesheet.");
        }
        return e;
    }

    // Collects the top-level elements of a module and of its includes, in
    // order; imports are compiled on the way (they rank lower).
    void collect(domNode *sheet, Module *m, std::vector<std::pair<domNode *, Module *>> &out,
                 std::vector<Module *> &unit) {
        // Entered before the children are walked, so that loadModule() finds this module and those
        // leading to it; removed again at the end.
        chain.emplace_back(m->baseURI, m->doc);
        unit.push_back(m);
        // Kept per module, so an included module may begin with imports of its own.
        bool importsClosed = false;
        for (domNode *c = sheet->firstChild; c; c = c->nextSibling) {
            // White space between the declarations is skipped; other text is an error.
            if (c->nodeType == TEXT_NODE || c->nodeType == CDATA_SECTION_NODE) {
                domTextNode *t = coerceToTextNode(c);
                if (!isWhitespace(t->nodeValue, t->valueLength))
                    fail(sheet, "Non-whitespace text is not allowed between top level elements.");
                continue;
            }
            if (c->nodeType != ELEMENT_NODE) continue;
            const char *name = xsltName(c);
            if (name && !std::strcmp(name, "import")) {
                if (importsClosed) fail(c, "xsl:import elements must come first");
                if (c->firstChild) fail(c, "xsl:import has to be empty!");
                const char *href = attrValue(c, "href");
                if (!st.hooks.load) fail(c, "need resolver Script to include Stylesheet! (use \"-externalentitycommand\")");
                if (!href) fail(c, "xsl:import: missing mandatory attribute \"href\".");
                Module *im = loadModule(c, href);
                domNode *ie = sheetElement(im, c);
                header(im, ie, false);
                // An import is a unit of its own: it gets its precedence and files its
                // declarations here, before the importing unit has a precedence.
                compileUnit(ie, im);
                continue;
            }
            // Set by any element other than xsl:import, foreign ones included. Comments,
            // processing instructions and white space do not reach this line, so they may stand
            // between imports.
            importsClosed = true;
            if (name && !std::strcmp(name, "include")) {
                if (c->firstChild) fail(c, "xsl:include has to be empty.");
                if (!st.hooks.load) fail(c, "need resolver Script to includeStylesheet. (use \"-externalentitycommand\")");
                const char *href = attrValue(c, "href");
                if (!href) fail(c, "xsl:include: missing mandatory attribute \"href\".");
                Module *im = loadModule(c, href);
                domNode *ie = sheetElement(im, c);
                header(im, ie, false);
                // An include passes on the same out and unit. Its declarations therefore land at
                // the place of the xsl:include element and share the precedence of the including
                // module, while imports inside it rank below the whole unit.
                collect(ie, im, out, unit);
                continue;
            }
            out.emplace_back(c, m);
        }
        chain.pop_back();
    }

    // Assigns one import precedence to a module and all it includes. The number is drawn after
    // collect(), when the imports have taken theirs, so an importer ranks above what it imports
    // and a later import above an earlier one. With the counter at 0, a main module importing A
    // and B, where A imports C, gives C 1, A 2, B 3 and main 4.
    void compileUnit(domNode *sheet, Module *m) {
        std::vector<std::pair<domNode *, Module *>> top;
        std::vector<Module *> unit;
        // The lowest precedence found in the import tree of this unit. In the example above main
        // covers 1 to 4, A covers 1 to 2, and B just 3.
        int low = st.precCounter + 1;
        collect(sheet, m, top, unit);
        int prec = ++st.precCounter;
        for (Module *u : unit) {
            u->prec = prec;
            u->lowPrec = low;
        }
        // Must follow the loop above, as the handlers read m->prec. Imported units have filed
        // their declarations by now, so declarations arrive in rising precedence; handlers that
        // simply overwrite an earlier entry depend on this order.
        for (auto &e : top) declaration(e.first, e.second);
    }

    // Sends a top-level element to its handler by local name. xsl:import and xsl:include do not
    // get here, as collect() consumes them.
    void declaration(domNode *e, Module *m) {
        const char *name = xsltName(e);
        if (!name) {
            const char *uri = domNamespaceURI(e);
            if (!uri || !*uri) fail(e, "Top level elements must have a non-null namespace URI.");
            return;  // foreign top-level elements are ignored
        }
        std::string n = name;
        if (n == "template") return templateDecl(e, m);
        if (n == "variable" || n == "param") return globalDecl(e, m, n == "param");
        if (n == "output") return outputDecl(e);
        if (n == "strip-space" || n == "preserve-space") return spaceDecl(e, m, n == "strip-space");
        if (n == "attribute-set") return attrSetDecl(e, m);
        if (n == "namespace-alias") return aliasDecl(e, m);
        if (n == "key") return keyDecl(e);
        if (n == "decimal-format") return decimalFormatDecl(e);
        // Forwards-compatible processing ignores unknown XSLT elements at the top level. It may be
        // switched on by the module itself or by the main module, which run() puts first in
        // st.modules.
        if (m->forwards || st.modules[0]->forwards) return;
        fail(e, "XSLT element not allowed on top level or unknown XSLT element.");
    }

    // Files a rule under its name, its match pattern or both. One declaration can produce several
    // Template records: one for the name and one for each alternative of the pattern. They all
    // share a single body instruction, which is still empty here and is filled by
    // compilePending().
    void templateDecl(domNode *e, Module *m) {
        const char *match = attrValue(e, "match");
        const char *name = attrValue(e, "name");
        const char *mode = attrValue(e, "mode");
        const char *priority = attrValue(e, "priority");
        if (!match && !name) fail(e, " xsl:template must have a name or match attribute (or both)");
        Instr *body = newInstr(st, OP_NOOP, e, m);
        pending.push_back({e, m, 0, body});
        if (name) {
            if (!domIsQNAME(name)) fail(e, "The value of the \"name\" attribute must be a qname");
            std::string uri, local;
            if (!resolveQName(e, name, uri, local))
                fail(e, "The prefix of the \"name\" attribute value isn't bound to a namespace.");
            auto t = std::make_unique<Template>();
            t->body = body;
            t->elem = e;
            t->mod = m;
            t->prec = m->prec;
            t->seq = ++st.seq;
            std::string key = expandedKey(uri, local);
            auto it = st.named.find(key);
            // Two templates of one name are an error at equal precedence, even when they come from
            // different modules joined by xsl:include.
            if (it != st.named.end() && it->second->prec == m->prec)
                fail(e, "There is already a template with the same name and precedence.");
            // The map keeps the template of highest precedence for xsl:call-template. One that is
            // displaced stays in st.templates, which owns it.
            if (it == st.named.end() || it->second->prec < m->prec) st.named[key] = t.get();
            st.templates.push_back(std::move(t));
        }
        // Stays empty for a rule without a mode. A named mode has at least the braces of
        // expandedKey(), so the two cannot collide.
        std::string modeKey;
        if (mode) {
            std::string uri, local;
            if (!domIsQNAME(mode)) fail(e, "The value of the \"mode\" attribute must be a qname.");
            if (!match) fail(e, "A template without a \"match\" attribute must not have a \"mode\" attribute.");
            if (!resolveQName(e, mode, uri, local))
                fail(e, "The prefix of the \"mode\" attribute value isn't bound to a namespace.");
            modeKey = expandedKey(uri, local);
        }
        if (!match) return;
        ast *pattern = compileTree(e, match, XPATH_TEMPLATE_PATTERN);
        double prio = 0.0;
        bool hasPrio = priority && readNumber(priority, &prio);
        // A priority that is present but unreadable counts as 0; the default priority of the
        // pattern is used when the attribute is absent.
        if (priority && !hasPrio) prio = 0.0, hasPrio = true;
        Mode *md = modeFor(st, modeKey);
        // A union files each alternative on its own, with its own priority.
        std::vector<ast *> alts;
        std::vector<ast *> todo{pattern};
        while (!todo.empty()) {
            ast *p = todo.back();
            todo.pop_back();
            if (p->type == CombinePath && !p->next) {
                std::vector<ast *> kids;
                // An alternative wrapped in an EvalSteps node is represented by the chain below
                // it.
                for (ast *k = p->child; k; k = k->next) kids.push_back(k->type == EvalSteps ? k->child : k);
                // Pushed in reverse, since the stack pops from its end: for "a|b|c" the
                // alternatives come out as a, b, c. A nested union is taken apart in the same way.
                for (auto it = kids.rbegin(); it != kids.rend(); ++it) todo.push_back(*it);
            } else {
                alts.push_back(p);
            }
        }
        // One number for the whole declaration: the alternatives of a union have the same place in
        // the stylesheet and do not outrank each other by position.
        int seq = ++st.seq;
        for (ast *alt : alts) {
            auto t = std::make_unique<Template>();
            t->body = body;
            t->elem = e;
            t->mod = m;
            t->pattern = alt;
            t->priority = hasPrio ? prio : xpathGetPrio(alt);
            t->prec = m->prec;
            t->seq = seq;
            t->mode = md;
            fileTemplate(st, t.get());
            st.templates.push_back(std::move(t));
        }
    }

    // Files a global variable or parameter; both kinds share one name space. The value is compiled
    // later through pending. At equal precedence a second declaration of the name is an error; one
    // of higher precedence takes the place of the earlier one.
    void globalDecl(domNode *e, Module *m, bool isParam) {
        const char *name = attrValue(e, "name");
        if (!name) fail(e, "xsl:variable and xsl:param elements must have a \"name\" attribute.");
        std::string uri, local;
        if (!resolveQName(e, name, uri, local)) fail(e, "There isn't a namespace bound to the prefix.");
        std::string key = expandedKey(uri, local);
        auto it = st.globalByName.find(key);
        if (it != st.globalByName.end() && it->second->prec == m->prec)
            fail(e, "There is already a variable or parameter with this name with the same import precedence.");
        if (it != st.globalByName.end() && it->second->prec > m->prec) return;
        auto g = std::make_unique<Global>();
        g->uri = uri;
        g->local = local;
        g->isParam = isParam;
        g->prec = m->prec;
        pending.push_back({e, m, 1, g.get()});
        if (it != st.globalByName.end()) {
            // Replaced by a declaration of higher precedence.
            for (auto &old : st.globals) {
                if (old.get() == it->second) {
                    // The replaced record must stay alive, because compilePending() will still
                    // compile its declaration and write to it. The new record takes over its slot
                    // in st.globals, so the vector holds one entry for the name.
                    st.replacedGlobals.push_back(std::move(old));  // a pending body points at it
                    old = std::move(g);
                    it->second = old.get();
                    return;
                }
            }
        }
        st.globalByName[key] = g.get();
        st.globals.push_back(std::move(g));
    }

    // Merges the attributes of several xsl:output elements one by one. An attribute that is absent
    // leaves the earlier value alone, and a later value replaces an earlier one: method="html" in
    // one element and encoding="UTF-8" in the next both take effect. Names in
    // cdata-section-elements add up instead.
    void outputDecl(domNode *e) {
        if (e->firstChild) fail(e, "xsl:output has to be empty.");
        auto str = [&](const char *n, std::string &to, bool &has) {
            if (const char *v = attrValue(e, n)) { to = v; has = true; }
        };
        str("method", st.outMethod, st.hasMethod);
        str("encoding", st.outEncoding, st.hasEncoding);
        str("doctype-public", st.outDoctypePublic, st.hasPublic);
        str("doctype-system", st.outDoctypeSystem, st.hasSystem);
        str("media-type", st.outMediaType, st.hasMediaType);
        auto yesno = [&](const char *n, int &to, const char *msg) {
            const char *v = attrValue(e, n);
            if (!v) return;
            if (!std::strcmp(v, "yes")) to = 1;
            else if (!std::strcmp(v, "no")) to = 0;
            else fail(e, msg);
        };
        yesno("omit-xml-declaration", st.outOmitDecl, "Unexpected value for 'omit-xml-declaration' attribute");
        yesno("standalone", st.outStandalone, "Unexpected value for 'standalone' attribute");
        yesno("indent", st.outIndent, "Unexpected value for 'indent' attribute.");
        if (const char *v = attrValue(e, "cdata-section-elements")) {
            for (const std::string &t : tokens(v)) {
                size_t colon = t.find(':');
                if (colon == std::string::npos) {
                    if (!domIsNCNAME(t.c_str())) fail(e, "Invalid name '" + t + "'.");
                    st.cdataElements.push_back(t);
                    continue;
                }
                std::string prefix = t.substr(0, colon), local = t.substr(colon + 1);
                if (!domIsNCNAME(prefix.c_str())) fail(e, "Invalid prefix '" + prefix + "'.");
                domNS *ns = domLookupPrefix(e, prefix.c_str());
                if (!ns) fail(e, "There isn't a namespace bound to the prefix '" + prefix + "'.");
                if (!domIsNCNAME(local.c_str())) fail(e, "Invalid name '" + local + "'.");
                // A prefixed name is stored as URI, colon and local name: "p:code" with p bound to
                // "urn:x" becomes "urn:x:code".
                st.cdataElements.push_back(std::string(ns->uri) + ":" + local);
            }
        }
    }

    // Turns each token of the elements attribute into a key of st.spaceRules. "*" stays as it is,
    // "a" becomes "{}a", and with p bound to "urn:x" the tokens "p:*" and "p:a" become "{urn:x}*"
    // and "{urn:x}a".
    void spaceDecl(domNode *e, Module *m, bool strip) {
        const char *what = strip ? "xsl:strip-space" : "xsl:preserve-space";
        if (e->firstChild) fail(e, std::string(what) + " has to be empty.");
        const char *v = attrValue(e, "elements");
        if (!v) fail(e, std::string(what) + ": missing required attribute \"elements\".");
        for (const std::string &t : tokens(v)) {
            std::string key;
            if (t == "*") {
                key = "*";
            } else {
                size_t colon = t.find(':');
                if (colon == std::string::npos) {
                    if (!domIsNCNAME(t.c_str())) fail(e, "Invalid token");
                    key = expandedKey("", t);
                } else {
                    std::string prefix = t.substr(0, colon), local = t.substr(colon + 1);
                    if (!domIsNCNAME(prefix.c_str())) fail(e, "Invalid token");
                    if (local != "*" && !domIsNCNAME(local.c_str())) fail(e, "Invalid token");
                    domNS *ns = domLookupPrefix(e, prefix.c_str());
                    if (!ns) fail(e, "prefix isn't bound to a namespace");
                    key = expandedKey(ns->uri, local);
                }
            }
            // Overwrites an earlier rule with the same key. As declarations arrive in rising
            // precedence, the rule left standing is the one of highest precedence, and the last
            // one among equals.
            st.spaceRules[key] = SpaceRule{strip, m->prec};
            st.hasSpaceRules = true;
        }
    }

    // Several sets of one name are legal and are kept as separate records; resolveReferences()
    // brings them together. The sets named in use-attribute-sets are stored as names for now,
    // because they may be declared further on or in an importing module.
    void attrSetDecl(domNode *e, Module *m) {
        const char *name = attrValue(e, "name");
        if (!name) fail(e, "xsl:attribute-set: missing mandatory attribute \"name\".");
        auto s = std::make_unique<AttrSet>();
        if (!resolveQName(e, name, s->uri, s->local)) fail(e, "There isn't a namespace bound to the prefix.");
        s->elem = e;
        s->mod = m;
        if (const char *use = attrValue(e, "use-attribute-sets")) {
            for (const std::string &t : tokens(use)) {
                std::string uri, local;
                if (!resolveQName(e, t.c_str(), uri, local)) fail(e, "There isn't a namespace bound to the prefix.");
                s->useSets.emplace_back(uri, local);
            }
        }
        pending.push_back({e, m, 2, s.get()});
        st.attrSets.push_back(std::move(s));
    }

    // Records that literal names in the stylesheet-prefix namespace are to go to the result-prefix
    // namespace. The pair is stored as URIs, and "#default" is looked up as the empty prefix.
    void aliasDecl(domNode *e, Module *m) {
        if (e->firstChild) fail(e, "xsl:namespace-alias has to be empty.");
        const char *sp = attrValue(e, "stylesheet-prefix");
        if (!sp) fail(e, "xsl:namespace-alias: missing mandatory attribute \"stylesheet-prefix\".");
        domNS *from = domLookupPrefix(e, std::strcmp(sp, "#default") ? sp : "");
        if (!from) fail(e, "xsl:namespace-alias: no namespace bound to the \"stylesheet-prefix\".");
        const char *rp = attrValue(e, "result-prefix");
        if (!rp) fail(e, "xsl:namespace-alias: missing mandatory attribute \"result-prefix\".");
        domNS *to = domLookupPrefix(e, std::strcmp(rp, "#default") ? rp : "");
        // A missing default namespace is allowed for the result side: "#default" then maps to the
        // empty URI, that is to no namespace.
        if (!to && std::strcmp(rp, "#default") != 0)
            fail(e, "xsl:namespace-alias: no namespace bound to the \"result-prefix\".");
        std::string toURI = to ? to->uri : "";
        // st.aliases and st.aliasPrec run in parallel, so entry i of one belongs to entry i of the
        // other and both must grow together. At equal precedence the later declaration wins.
        for (size_t i = 0; i < st.aliases.size(); i++) {
            if (st.aliases[i].first == from->uri) {
                if (st.aliasPrec[i] <= m->prec) {
                    st.aliases[i].second = toURI;
                    st.aliasPrec[i] = m->prec;
                }
                return;
            }
        }
        st.aliases.emplace_back(from->uri, toURI);
        st.aliasPrec.push_back(m->prec);
    }

    // Parses text as a pattern or expression according to mode, with the prefixes in scope at e.
    // The tree goes to st.trees, which owns it: templates and keys just point at it and must not
    // free it. A syntax error is reported at e.
    ast *compileTree(domNode *e, const char *text, xpathExprType mode) {
        ast *t = nullptr;
        char *err = nullptr;
        if (xpathParse(text, e, mode, nullptr, &t, &err) != 0) {
            std::string msg = err ? err : "invalid expression";
            if (err) Tcl_Free(err);
            fail(e, msg);
        }
        bindHostFunctions(t);
        st.trees.push_back(t);
        return t;
    }

    // Adds one key definition. Definitions of the same name are all kept, since XSLT lets several
    // xsl:key elements contribute to one key.
    void keyDecl(domNode *e) {
        if (e->firstChild) fail(e, "xsl:key has to be empty.");
        const char *name = attrValue(e, "name"), *match = attrValue(e, "match"), *use = attrValue(e, "use");
        if (!name) fail(e, "xsl:key: missing mandatory attribute \"name\".");
        if (!match) fail(e, "xsl:key: missing mandatory attribute \"match\".");
        if (!use) fail(e, "xsl:key: missing mandatory attribute \"use\".");
        State::KeyDef k{"", "", e, nullptr, nullptr};
        // Both trees already belong to st.trees, so nothing leaks when the name below fails to
        // resolve.
        k.match = compileTree(e, match, XPATH_KEY_PATTERN);
        k.use = compileTree(e, use, XPATH_KEY_USE);
        if (!resolveQName(e, name, k.uri, k.local)) fail(e, "There isn't a namespace bound to the prefix.");
        st.keys.push_back(k);
    }

    // Sets the properties given on the element and leaves the others. A second declaration of the
    // same format continues from the values of the first. Without a name attribute both name and
    // URI are empty, which selects the default format.
    void decimalFormatDecl(domNode *e) {
        if (e->firstChild) fail(e, "xsl:decimal-format has to be empty.");
        std::string uri, local;
        if (const char *name = attrValue(e, "name")) {
            if (!resolveQName(e, name, uri, local)) fail(e, "There isn't a namespace bound to the prefix.");
        }
        xsltDecimalFormat *fmt = nullptr;
        for (auto &f : st.decimalFormats)
            if (f.name == local && f.uri == uri) fmt = &f;
        // A new named format failing a check is not kept.
        xsltDecimalFormat fresh;
        fresh.name = local;
        fresh.uri = uri;
        // The changes are made to a copy and stored after all properties have passed, so an error
        // leaves an existing format as it was.
        xsltDecimalFormat work = fmt ? *fmt : fresh;
        for (const char *const *p = xsltDecimalFormatProperties; *p; p++) {
            const char *v = attrValue(e, *p);
            std::string err;
            if (v && xsltSetDecimalFormatProperty(&work, *p, v, &err) < 0) fail(e, err);
        }
        if (fmt) *fmt = work;
        else st.decimalFormats.push_back(work);
    }

    // Fills the objects that the declaration handlers left empty, in the order of declaration. It
    // has to wait until the whole module tree has been read, since a declaration anywhere in it
    // can affect how a body compiles.
    void compilePending() {
        for (Pending &p : pending) {
            if (p.kind == 0) {
                Instr *body = static_cast<Instr *>(p.target);
                compileBody(st, p.elem, p.mod, false, body->body);
            } else if (p.kind == 1) {
                Global *g = static_cast<Global *>(p.target);
                g->decl = compileVariable(st, p.elem, p.mod, g->isParam ? OP_PARAM : OP_VARIABLE);
            } else {
                AttrSet *s = static_cast<AttrSet *>(p.target);
                compileBody(st, p.elem, p.mod, false, s->body);
            }
        }
    }

    // Handles a stylesheet that consists of a single literal result element. It becomes one rule
    // for "/" in the default mode. There are no top-level declarations here, so the body is
    // compiled at once and nothing goes through pending.
    void simplified(Module *m, domNode *root) {
        header(m, root, true);
        // A lone module without imports: its precedence range is a single number.
        m->prec = m->lowPrec = ++st.precCounter;
        Instr *body = newInstr(st, OP_NOOP, root, m);
        // The literal result element itself is the body of the rule for "/".
        compileBody(st, root->ownerDocument->rootNode, m, false, body->body);
        ast *pattern = compileTree(root, "/", XPATH_TEMPLATE_PATTERN);
        auto t = std::make_unique<Template>();
        t->body = body;
        t->elem = root;
        t->mod = m;
        t->pattern = pattern;
        t->priority = 0.5;
        t->prec = m->prec;
        t->seq = ++st.seq;
        t->mode = modeFor(st, "");
        fileTemplate(st, t.get());
        st.templates.push_back(std::move(t));
    }

    // Links names to records once all declarations and bodies exist, so the order of declarations
    // in the stylesheet does not matter. A set name without a declaration is passed over, and a
    // call without a matching template leaves callee as it was.
    void resolveReferences() {
        std::unordered_map<std::string, std::vector<AttrSet *>> sets;
        for (auto &s : st.attrSets) sets[expandedKey(s->uri, s->local)].push_back(s.get());
        auto resolveSets = [&](const std::vector<std::pair<std::string, std::string>> &names,
                               std::vector<AttrSet *> &out) {
            for (auto &n : names) {
                auto it = sets.find(expandedKey(n.first, n.second));
                // Appends all sets of that name in the order they were declared, which puts those
                // of higher precedence later.
                if (it != sets.end()) out.insert(out.end(), it->second.begin(), it->second.end());
            }
        };
        for (auto &s : st.attrSets) resolveSets(s->useSets, s->uses);
        // newInstr() files instructions in one flat list whatever their nesting, so this loop
        // reaches nested ones without walking the bodies.
        for (auto &in : st.instrs) {
            if (!in->useSets.empty()) resolveSets(in->useSets, in->sets);
            if (in->op == OP_CALL_TEMPLATE && !in->calleeKey.empty()) {
                // By now st.named holds the template of highest precedence for each name.
                auto it = st.named.find(in->calleeKey);
                if (it != st.named.end()) in->callee = it->second;
            }
        }
    }

    void run() {
        domDocument *doc = st.sheetDoc;
        domNode *root = doc->documentElement;
        if (!root) failPlain("The supplied DOM tree does not appear to be a stylesheet.");
        auto m = std::make_unique<Module>();
        m->doc = doc;
        const char *base = findBaseURI(root);
        m->baseURI = base ? base : "";
        Module *mp = m.get();
        // The main module has to be the first entry, because declaration() reads st.modules[0] for
        // the version of the whole stylesheet.
        st.modules.push_back(std::move(m));
        const char *n = xsltName(root);
        if (n && (!std::strcmp(n, "stylesheet") || !std::strcmp(n, "transform"))) {
            header(mp, root, false);
            compileUnit(root, mp);
        } else {
            simplified(mp, root);
        }
        compilePending();
        resolveReferences();
    }
};

}  // namespace

// Returns 0, or -1 with the message in *errMsg. After a failure the state is partly filled and is
// good for nothing but freeState(). Running out of memory is not handled here: std::bad_alloc
// passes through to xsltCompileStylesheet().
int compileStylesheet(State &st, char **errMsg) {
    Compiler c{st, {}, {}};
    try {
        c.run();
        return 0;
    } catch (const CompileError &e) {
        setErr(errMsg, e.msg);
        return -1;
    }
}

// The instruction belongs to st.instrs and the returned pointer is borrowed: it stays valid until
// the state is deleted and must not be freed by the caller.
Instr *newInstr(State &st, Op op, domNode *elem, Module *mod) {
    auto in = std::make_unique<Instr>();
    in->op = op;
    in->elem = elem;
    in->mod = mod;
    Instr *p = in.get();
    st.instrs.push_back(std::move(in));
    return p;
}

}  // namespace kelp_xslt

using namespace kelp_xslt;

namespace {

// Releases a finished or a half-built state. Syntax trees have three homes, each freed once:
// st->trees for patterns and keys, the parts of st->avts, and the expr of each instruction. A tree
// must not be entered in two of them.
void freeState(xsltState *st) {
    if (!st) return;
    for (ast *t : st->trees) xpathFreeAst(t);
    st->trees.clear();
    for (auto &a : st->avts)
        for (auto &p : a->parts) xpathFreeAst(p.expr);
    for (auto &in : st->instrs) xpathFreeAst(in->expr);
    // The list is gathered first, because the records naming the documents vanish with the state.
    // The documents themselves go last, since templates, instructions and modules hold pointers to
    // their nodes.
    std::vector<domDocument *> docs;
    for (auto &m : st->modules)
        if (m->owned && m->doc) docs.push_back(m->doc);
    if (st->ownsSheet && st->sheetDoc) docs.push_back(st->sheetDoc);
    for (auto &d : st->fixedDocs)
        if (d.owned) docs.push_back(d.doc);
    delete st;
    for (domDocument *d : docs) domFreeDocument(d, nullptr, nullptr);
}

}  // namespace

extern "C" {

// Compiles xsltDoc into a new state, or returns NULL with *errMsg set. No C++ exception for a
// stylesheet error or lack of memory gets past this function. The caller releases the state with
// xsltFreeStateWrapper().
xsltState *xsltCompileStylesheet(domDocument *xsltDoc, const xsltHooks *hooks, int guardXSLTTree,
                                 char **errMsg) {
    // Cleared first, since setErr() would otherwise free whatever the caller's variable happened
    // to contain.
    if (errMsg) *errMsg = nullptr;
    xsltState *st = nullptr;
    try {
        st = new xsltState();
        if (hooks) st->hooks = *hooks;
        st->sheetDoc = xsltDoc;
        if (compileStylesheet(*st, errMsg) != 0) {
            freeState(st);
            return nullptr;
        }
        // With guardXSLTTree non-zero the document stays with the caller, who must keep it alive
        // as long as the state; with 0 it passes to the state and is freed with it.
        st->ownsSheet = !guardXSLTTree;
        return st;
    } catch (const std::bad_alloc &) {
        // st is still NULL when the allocation of the state itself failed; freeState() accepts
        // that.
        freeState(st);
        setErr(errMsg, "out of memory");
        return nullptr;
    }
}

// The document is lent, not handed over: when the state owns it, the pointer ends with the state.
domDocument *xsltStylesheetDocument(xsltState *state) { return state ? state->sheetDoc : nullptr; }

// Takes ClientData so that it fits Tcl's delete callbacks. NULL is accepted.
void xsltFreeStateWrapper(ClientData state) { freeState(static_cast<xsltState *>(state)); }

}  // extern "C"
