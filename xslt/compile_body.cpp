// Template bodies compiled into instruction trees: literal result
// elements with their namespaces and attribute value templates, the XSLT
// instructions with their attributes read once, expressions compiled
// against the element that holds them.  Problems an instruction has are
// kept as an error instruction and reported when it runs.  Whitespace-only
// text of the stylesheet is left out here; the document is not changed.

#include <cstring>
#include <string>

#include "xslt/internal.h"
#include "xslt/number_count.h"

namespace kelp_xslt {

namespace {

// The node keeps elem and mod, so the message stays tied to the place it came from. Returning it
// in place of the real instruction lets the siblings go on compiling, and a mistake in a branch
// that never runs is never reported.
Instr *errorInstr(State &st, domNode *elem, Module *mod, const std::string &msg) {
    Instr *in = newInstr(st, OP_ERROR, elem, mod);
    in->text = msg;
    return in;
}

// Compiles an expression; false with msg set on a syntax error.
bool compileExpr(State &, const char *text, domNode *elem, ast **out, std::string &msg,
                 xpathExprType mode = XPATH_EXPRESSION) {
    // On failure xpathParse hands over a Tcl-allocated message, which is copied into msg and then
    // released with Tcl_Free. On that path *out is left untouched, so callers must not read it
    // after false.
    char *err = nullptr;
    ast *t = nullptr;
    if (xpathParse(text, elem, mode, nullptr, &t, &err) != 0) {
        msg = err ? err : "invalid expression";
        if (err) Tcl_Free(err);
        return false;
    }
    bindHostFunctions(t);
    *out = t;
    return true;
}

// Splits the value into parts in order: a literal part has text and a null tree, an expression
// part has empty text and a tree. "a{b}c{{" gives "a", the tree for b, then "c{", because a
// doubled brace stands for one brace. st.avts owns the result and the returned pointer is
// borrowed. It is never null, so a caller learns of a bad expression only from its error field.
Avt *compileAvt(State &st, const char *text, domNode *elem) {
    auto a = std::make_unique<Avt>();
    std::string lit;
    const char *p = text;
    while (*p) {
        if (p[0] == '{' && p[1] == '{') { lit += '{'; p += 2; continue; }
        if (p[0] == '}' && p[1] == '}') { lit += '}'; p += 2; continue; }
        // A lone closing brace outside an expression also lands here and is kept as ordinary text.
        if (p[0] != '{') { lit += *p++; continue; }
        // An expression up to the closing brace outside string literals.
        const char *q = p + 1;
        char quote = 0;
        // Quotes are tracked so that a brace inside an XPath string does not end the expression:
        // in {concat('}', x)} the scan stops at the last brace, not at the quoted one.
        while (*q && (quote || *q != '}')) {
            if (quote) { if (*q == quote) quote = 0; }
            else if (*q == '\'' || *q == '"') quote = *q;
            q++;
        }
        if (!*q) break;  // text after an unclosed brace is dropped
        std::string expr(p + 1, (size_t)(q - p - 1));
        // The pending literal has to be stored before the expression, or the parts would come out
        // in the wrong order.
        if (!lit.empty()) { a->parts.push_back({lit, nullptr}); lit.clear(); }
        ast *t = nullptr;
        std::string msg;
        if (!compileExpr(st, expr.c_str(), elem, &t, msg)) {
            // Only the first message is kept. Scanning goes on, but the failed expression adds no
            // part.
            if (a->error.empty()) a->error = msg;
        } else {
            a->parts.push_back({std::string(), t});
            a->constant = false;
        }
        p = q + 1;
    }
    if (!lit.empty()) a->parts.push_back({lit, nullptr});
    Avt *ap = a.get();
    st.avts.push_back(std::move(a));
    return ap;
}

std::string aliased(State &st, const std::string &uri) {
    for (auto &a : st.aliases) if (a.first == uri) return a.second;
    return uri;
}

bool listed(const std::vector<std::string> &v, const std::string &uri) {
    for (auto &u : v) if (u == uri) return true;
    return false;
}

// Namespaces excluded from, or marking extension elements of, a literal
// result element: the module's lists and xsl:exclude-result-prefixes /
// xsl:extension-element-prefixes on it and on its literal ancestors.
void scopeLists(domNode *elem, Module *mod, std::vector<std::string> &excluded,
                std::vector<std::string> &extension) {
    // Both lists start as copies of the module's and grow while walking outwards from elem. A URI
    // may be added twice, which does not matter because callers only test membership.
    excluded = mod->excluded;
    extension = mod->extension;
    for (domNode *e = elem; e && e->nodeType == ELEMENT_NODE; e = e->parentNode) {
        bool isXslt = xsltName(e) != nullptr;
        for (domAttrNode *a = e->firstAttr; a; a = a->nextSibling) {
            if (a->nodeFlags & ATTR_FLAG_NS_DECL) continue;
            const char *u = domNamespaceURI((domNode *)(void *)a);
            const char *l = domGetLocalName(a->nodeName);
            bool ours = isXslt ? (!u || !*u) : (u && !std::strcmp(u, kXsltNS));
            // XSLT elements on the way up add nothing here. Only attributes in the XSLT namespace
            // on literal elements get past this line.
            if (!ours || isXslt) continue;
            bool ex = !std::strcmp(l, "exclude-result-prefixes");
            bool ext = !std::strcmp(l, "extension-element-prefixes");
            if (!ex && !ext) continue;
            std::string cur;
            auto flush = [&] {
                if (cur.empty()) return;
                // The prefix is looked up at e, the element carrying the attribute, not at elem,
                // since an inner element may bind the same prefix to another URI. "#default"
                // stands for the default namespace, and a prefix without a binding is skipped.
                domNS *ns = domLookupPrefix(e, cur == "#default" ? "" : cur.c_str());
                if (ns) (ex ? excluded : extension).push_back(ns->uri);
                cur.clear();
            };
            for (const char *p = a->nodeValue; *p; p++) {
                if (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') flush();
                else cur += *p;
            }
            // The last token has no whitespace after it, so the loop alone would lose it.
            flush();
        }
    }
}

// The names of a use-attribute-sets value, resolved at e (names with an
// unbound prefix name no set).
void attributeSetNames(domNode *e, const char *value, std::vector<std::pair<std::string, std::string>> &out) {
    std::string cur;
    for (const char *p = value;; p++) {
        // The terminating null counts as a separator too, so the last name is stored before the
        // loop ends. Runs of spaces leave cur empty and add nothing.
        if (!*p || *p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') {
            std::string u, l;
            if (!cur.empty() && resolveQName(e, cur.c_str(), u, l)) out.emplace_back(u, l);
            cur.clear();
            if (!*p) break;
        } else {
            cur += *p;
        }
    }
}

// Only the element's own xml:space is read, and a value other than "preserve" or "default" leaves
// the inherited setting in force. The caller passes the result down, so no walk up the ancestors
// is needed here.
bool preserveAt(domNode *e, bool inherited) {
    const char *sp = nullptr;
    for (domAttrNode *a = e->firstAttr; a; a = a->nextSibling)
        if (!std::strcmp(a->nodeName, "xml:space")) sp = a->nodeValue;
    if (sp && !std::strcmp(sp, "preserve")) return true;
    if (sp && !std::strcmp(sp, "default")) return false;
    return inherited;
}

// Turns a non-XSLT element into an OP_LRE, or into an OP_FALLBACK if its namespace is an extension
// one. That test comes first and uses the URI as written in the stylesheet, before aliasing. An
// attribute value that fails to compile replaces the whole element, body included, with an error
// instruction.
Instr *compileLiteral(State &st, domNode *e, Module *mod, bool preserve) {
    std::vector<std::string> excluded, extension;
    scopeLists(e, mod, excluded, extension);
    const char *uri = domNamespaceURI(e);
    std::string ownURI = uri ? uri : "";
    if (!ownURI.empty() && listed(extension, ownURI)) {
        // An extension element: only its fallbacks run.
        Instr *in = newInstr(st, OP_FALLBACK, e, mod);
        for (domNode *c = e->firstChild; c; c = c->nextSibling) {
            const char *n = xsltName(c);
            if (n && !std::strcmp(n, "fallback")) compileBody(st, c, mod, preserve, in->body);
        }
        return in;
    }
    Instr *in = newInstr(st, OP_LRE, e, mod);
    in->text = e->nodeName;
    in->uri = ownURI.empty() ? ownURI : aliased(st, ownURI);
    // Namespaces in scope, nearest declaration of each prefix first.
    std::vector<std::string> seen;
    // All declarations in scope are gathered, not just those on e, because the stylesheet
    // ancestors that declare them are not part of the result. The walk stops before the document's
    // rootNode.
    for (domNode *a = e; a && a->nodeType == ELEMENT_NODE; a = a->parentNode) {
        if (a == a->ownerDocument->rootNode) break;
        for (domAttrNode *d = a->firstAttr; d; d = d->nextSibling) {
            if (!(d->nodeFlags & ATTR_FLAG_NS_DECL)) continue;
            // The node name is "xmlns" or "xmlns:p". Index 5 is therefore either the terminator,
            // giving the empty prefix, or the colon, with the prefix starting at index 6.
            std::string prefix = d->nodeName[5] == ':' ? d->nodeName + 6 : "";
            if (listed(seen, prefix)) continue;
            // The prefix is recorded before the filters below, so an inner declaration hides outer
            // ones even when it is itself left out. With xmlns="" on e, an outer default namespace
            // must not reappear.
            seen.push_back(prefix);
            std::string du = d->nodeValue;
            if (du.empty() || du == kXsltNS || prefix == "xml") continue;
            std::string target = aliased(st, du);
            // Exclusion is tested against the URI written in the stylesheet, while the aliased one
            // is stored.
            if (listed(excluded, du) || listed(extension, du)) continue;
            in->nsDecls.emplace_back(prefix, target);
        }
    }
    for (domAttrNode *a = e->firstAttr; a; a = a->nextSibling) {
        if (a->nodeFlags & ATTR_FLAG_NS_DECL) continue;
        const char *au = domNamespaceURI((domNode *)(void *)a);
        if (au && !std::strcmp(au, kXsltNS)) {
            if (!std::strcmp(domGetLocalName(a->nodeName), "use-attribute-sets")) {
                // Remembers how many attributes came before use-attribute-sets, so that its place
                // among them is not lost. For x="1", then the sets, then y="2", the value is 1.
                // When no set is named, the position is put after the last attribute further down.
                in->useSetsAt = (int)in->attrs.size();
                attributeSetNames(e, a->nodeValue, in->useSets);
            }
            // Attributes in the XSLT namespace are directions to the processor and are never
            // copied to the result element.
            continue;
        }
        std::string auri = au ? au : "";
        // An attribute without a namespace stays without one, so an alias is looked up only for a
        // non-empty URI.
        if (!auri.empty()) auri = aliased(st, auri);
        Avt *v = compileAvt(st, a->nodeValue, e);
        if (!v->error.empty()) return errorInstr(st, e, mod, v->error);
        in->attrs.push_back({a->nodeName, auri, v});
    }
    if (in->useSets.empty()) in->useSetsAt = (int)in->attrs.size();
    compileBody(st, e, mod, preserve, in->body);
    return in;
}

// Reads select (required or not) into in->expr; false when the instruction
// has become an error.
bool selectOf(State &st, Instr *in, const char *attr, const char *missing) {
    // The attribute need not be called select: xsl:if and xsl:when pass "test". A null missing
    // makes it optional, and its absence then returns true with expr and flag untouched.
    const char *v = attrValue(in->elem, attr);
    if (!v) {
        if (!missing) return true;
        in->op = OP_ERROR;
        in->text = missing;
        return false;
    }
    std::string msg;
    if (!compileExpr(st, v, in->elem, &in->expr, msg)) {
        // The instruction is changed in place, so a caller that already holds or has stored the
        // pointer can return it as it is.
        in->op = OP_ERROR;
        in->text = msg;
        return false;
    }
    // From here on flag means that an expression was given. compileVariable relies on this to
    // detect a select together with content, while xsl:value-of overwrites flag with its own
    // meaning.
    in->flag = true;
    // The usual selections of child and attribute nodes are collected
    // directly.
    std::string t;
    // Whitespace is removed only for the comparison, so "@* | node()" matches "@*|node()". Since
    // the text has already parsed, dropping spaces cannot turn a malformed expression into an
    // accepted one.
    for (const char *q = v; *q; q++) if (*q != ' ' && *q != '\t' && *q != '\n' && *q != '\r') t += *q;
    static const struct { const char *text; int kind; } fast[] = {
        {"node()", FAST_CHILDREN}, {"child::node()", FAST_CHILDREN}, {"@*", FAST_ATTRIBUTES},
        {"attribute::*", FAST_ATTRIBUTES}, {"@*|node()", FAST_ATTRIBUTES_AND_CHILDREN},
        {"node()|@*", FAST_ATTRIBUTES_AND_CHILDREN}, {"*", FAST_ELEMENTS}, {"child::*", FAST_ELEMENTS},
        {"text()", FAST_TEXT}, {"child::text()", FAST_TEXT},
    };
    // fastSelect is set in addition to in->expr, which stays available. Anything not matching the
    // table exactly, such as "*[1]", leaves fastSelect as it was.
    for (auto &fs : fast) if (t == fs.text) in->fastSelect = fs.kind;
    return true;
}

// Comments, processing instructions and whitespace-only text do not count as content. On anything
// else the instruction itself becomes the error, so a caller with nothing further to compile may
// ignore the result.
bool mustBeEmpty(Instr *in, const char *msg) {
    for (domNode *c = in->elem->firstChild; c; c = c->nextSibling) {
        if (c->nodeType == COMMENT_NODE || c->nodeType == PROCESSING_INSTRUCTION_NODE) continue;
        if ((c->nodeType == TEXT_NODE || c->nodeType == CDATA_SECTION_NODE)
            && isWhitespace(coerceToTextNode(c)->nodeValue, coerceToTextNode(c)->valueLength)) continue;
        in->op = OP_ERROR;
        in->text = msg;
        return false;
    }
    return true;
}

// with-param and sort children of apply-templates / call-template /
// for-each; the other children of for-each are its body.
void paramsAndSorts(State &st, Instr *in, bool body, bool preserve) {
    for (domNode *c = in->elem->firstChild; c; c = c->nextSibling) {
        const char *n = xsltName(c);
        // With body set, a with-param child is not collected here. It goes through compileBody
        // with the rest of the content and becomes an OP_NOOP.
        if (n && !std::strcmp(n, "with-param") && !body) {
            in->params.push_back(compileVariable(st, c, in->mod, OP_WITH_PARAM));
        } else if (n && !std::strcmp(n, "sort")) {
            Instr *s = newInstr(st, OP_SORT, c, in->mod);
            if (mustBeEmpty(s, "xsl:sort has to be empty.")) {
                const char *sel = attrValue(c, "select");
                std::string msg;
                // Without a select the sort key is the node itself, so "." is compiled and s->expr
                // is set either way unless there is an error.
                if (!compileExpr(st, sel ? sel : ".", c, &s->expr, msg)) {
                    s->op = OP_ERROR;
                    s->text = msg;
                }
                // One entry is stored for each name, with a null value template when the attribute
                // is absent. The positions are therefore fixed: 0 data-type, 1 order, 2
                // case-order, 3 lang. Changing this order changes what each index means.
                for (const char *a : {"data-type", "order", "case-order", "lang"}) {
                    const char *v = attrValue(c, a);
                    Instr::LAttr la{a, "", v ? compileAvt(st, v, c) : nullptr};
                    s->attrs.push_back(la);
                }
            }
            // A sort that turned into an error is added as well, so its message is kept for the
            // run.
            in->sorts.push_back(s);
        }
    }
    if (body) {
        std::vector<Instr *> content;
        // Compiles all children of the element, including the sorts collected above, which
        // compileXslt turns into OP_NOOP instead of a second set of keys.
        compileBody(st, in->elem, in->mod, preserve, content);
        for (Instr *i : content) if (i->op != OP_SORT) in->body.push_back(i);
    }
}

bool modeOf(State &st, Instr *in) {
    const char *m = attrValue(in->elem, "mode");
    std::string uri, local;
    if (m && !resolveQName(in->elem, m, uri, local)) {
        in->op = OP_ERROR;
        in->text = "The prefix of the \"name\" attribute value isn't bound to a namespace.";
        return false;
    }
    // An absent mode attribute uses the empty key, so such instructions all get the mode that
    // modeFor gives for it.
    in->mode = modeFor(st, m ? expandedKey(uri, local) : std::string());
    return true;
}

// Dispatches on the local name that xsltName returned for e. The result is never null. A problem
// either turns the new instruction into OP_ERROR in place, through selectOf, mustBeEmpty or
// modeOf, or replaces it with an errorInstr. The checks at the head of a branch return early, so
// the parameters and body of a broken instruction are not compiled.
Instr *compileXslt(State &st, domNode *e, const char *name, Module *mod, bool preserve) {
    std::string n = name;
    auto make = [&](Op op) { return newInstr(st, op, e, mod); };
    if (n == "apply-templates") {
        Instr *in = make(OP_APPLY_TEMPLATES);
        if (!selectOf(st, in, "select", nullptr) || !modeOf(st, in)) return in;
        paramsAndSorts(st, in, false, preserve);
        return in;
    }
    if (n == "apply-imports") {
        Instr *in = make(OP_APPLY_IMPORTS);
        mustBeEmpty(in, "xsl:apply-imports has to be empty!");
        return in;
    }
    if (n == "call-template") {
        Instr *in = make(OP_CALL_TEMPLATE);
        const char *nm = attrValue(e, "name");
        if (!nm) return errorInstr(st, e, mod, "xsl:call-template must have a \"name\" attribute");
        std::string uri, local;
        if (!resolveQName(e, nm, uri, local))
            return errorInstr(st, e, mod, "The prefix of the \"name\" attribute value isn't bound to a namespace.");
        // Only the expanded name is recorded, without looking for the template, so the callee need
        // not be known yet when this body compiles.
        in->calleeKey = expandedKey(uri, local);
        paramsAndSorts(st, in, false, preserve);
        return in;
    }
    if (n == "for-each") {
        Instr *in = make(OP_FOR_EACH);
        if (!selectOf(st, in, "select", "xsl:for-each: The select attribute is required.")) return in;
        paramsAndSorts(st, in, true, preserve);
        return in;
    }
    if (n == "value-of") {
        Instr *in = make(OP_VALUE_OF);
        if (!mustBeEmpty(in, "xsl:value-of has to be empty.")) return in;
        if (!selectOf(st, in, "select", "xsl:value-of must have a \"select\" attribute!")) return in;
        const char *d = attrValue(e, "disable-output-escaping");
        // selectOf has just set flag to mark the expression, so this assignment must come after
        // it. For xsl:value-of, flag then says whether output escaping is disabled.
        in->flag = d && !std::strcmp(d, "yes");
        return in;
    }
    if (n == "copy-of") {
        Instr *in = make(OP_COPY_OF);
        if (!mustBeEmpty(in, "xsl:copy-of has to be empty.")) return in;
        // The result needs no check: on failure the instruction already carries the message.
        selectOf(st, in, "select", "xsl:copy-of: missing mandatory attribute \"select\".");
        return in;
    }
    if (n == "text") {
        // The text is gathered here instead of by compileBody so that whitespace-only text
        // survives. Because this node keeps its element, compileBody does not append neighbouring
        // text to it, and flag applies to this text alone.
        Instr *in = make(OP_TEXT);
        for (domNode *c = e->firstChild; c; c = c->nextSibling) {
            if (c->nodeType == TEXT_NODE || c->nodeType == CDATA_SECTION_NODE)
                in->text.append(coerceToTextNode(c)->nodeValue, (size_t)coerceToTextNode(c)->valueLength);
        }
        const char *d = attrValue(e, "disable-output-escaping");
        in->flag = d && !std::strcmp(d, "yes");
        return in;
    }
    if (n == "if") {
        Instr *in = make(OP_IF);
        if (!selectOf(st, in, "test", "xsl:if: missing mandatory attribute \"test\".")) return in;
        compileBody(st, e, mod, preserve, in->body);
        return in;
    }
    if (n == "choose") {
        Instr *in = make(OP_CHOOSE);
        int state = 0;  // 0 none, 1 when seen, 2 otherwise seen
        for (domNode *c = e->firstChild; c; c = c->nextSibling) {
            // Text and comments between the clauses are passed over, but any element other than
            // when or otherwise is an error.
            if (c->nodeType != ELEMENT_NODE) continue;
            const char *cn = xsltName(c);
            if (cn && !std::strcmp(cn, "when")) {
                // A clause in the wrong order makes the whole choose an error, placed at the
                // offending clause. A bad test further down spoils only its own when, so an
                // earlier clause can still be chosen.
                if (state == 2) return errorInstr(st, c, mod, "\"otherwise\" clause must be after all \"when\" clauses");
                Instr *w = newInstr(st, OP_WHEN, c, mod);
                if (!selectOf(st, w, "test", "xsl:when: missing mandatory attribute \"test\".")) {
                    in->whens.push_back(w);  // reported when reached
                    state = 1;
                    continue;
                }
                compileBody(st, c, mod, preserve, w->body);
                in->whens.push_back(w);
                state = 1;
            } else if (cn && !std::strcmp(cn, "otherwise")) {
                if (state == 0) return errorInstr(st, c, mod, "\"choose\" must have at least one \"when\" clause");
                if (state == 2) return errorInstr(st, c, mod, "only one \"otherwise\" clause allowed inside a \"choose\"");
                Instr *o = newInstr(st, OP_OTHERWISE, c, mod);
                compileBody(st, c, mod, preserve, o->body);
                in->otherwise = o;
                state = 2;
            } else {
                return errorInstr(st, c, mod, "only otherwise or when allowed in choose!");
            }
        }
        // Reached with no clause only when the choose has no element children, since an otherwise
        // without a preceding when has already returned above.
        if (in->whens.empty()) return errorInstr(st, e, mod, "\"choose\" must have at least one \"when\" clause");
        return in;
    }
    if (n == "element" || n == "attribute" || n == "processing-instruction") {
        Op op = n == "element" ? OP_ELEMENT : n == "attribute" ? OP_ATTRIBUTE : OP_PI;
        Instr *in = make(op);
        const char *nm = attrValue(e, "name");
        if (!nm) {
            return errorInstr(st, e, mod, n == "element" ? "xsl:element: missing mandatory attribute \"name\"."
                : n == "attribute" ? "xsl:attribute: missing mandatory attribute \"name\"."
                : "xsl:processing-instruction: missing mandatory attribute \"name\".");
        }
        in->name = compileAvt(st, nm, e);
        if (!in->name->error.empty()) return errorInstr(st, e, mod, in->name->error);
        if (op != OP_PI) {
            if (const char *ns = attrValue(e, "namespace")) {
                in->ns = compileAvt(st, ns, e);
                // Keeps namespace="" apart from a missing attribute: the empty value compiles to a
                // template without parts, yet hasNs is set.
                in->hasNs = true;
                if (!in->ns->error.empty()) return errorInstr(st, e, mod, in->ns->error);
            }
        }
        if (op == OP_ELEMENT) {
            if (const char *use = attrValue(e, "use-attribute-sets")) attributeSetNames(e, use, in->useSets);
        }
        compileBody(st, e, mod, preserve, in->body);
        return in;
    }
    if (n == "copy") {
        Instr *in = make(OP_COPY);
        if (const char *use = attrValue(e, "use-attribute-sets")) attributeSetNames(e, use, in->useSets);
        compileBody(st, e, mod, preserve, in->body);
        return in;
    }
    if (n == "comment") {
        Instr *in = make(OP_COMMENT);
        compileBody(st, e, mod, preserve, in->body);
        return in;
    }
    if (n == "message") {
        Instr *in = make(OP_MESSAGE);
        const char *t = attrValue(e, "terminate");
        // The value is compared as plain text and not compiled as a value template, so "{$t}" is
        // an error here.
        if (t && std::strcmp(t, "yes") && std::strcmp(t, "no"))
            return errorInstr(st, e, mod, "Value for terminate should equal 'yes' or 'no'");
        in->flag = t && !std::strcmp(t, "yes");
        compileBody(st, e, mod, preserve, in->body);
        return in;
    }
    if (n == "variable") return compileVariable(st, e, mod, OP_VARIABLE);
    if (n == "param") return compileVariable(st, e, mod, OP_PARAM);
    if (n == "number") {
        Instr *in = make(OP_NUMBER);
        if (!mustBeEmpty(in, "xsl:number has to be empty.")) return in;
        // The spec is held locally until every attribute has been accepted, so an early error
        // return frees it without leaving a half-filled entry in st.numbers.
        auto spec = std::make_unique<NumberSpec>();
        std::string msg;
        const char *level = attrValue(e, "level");
        if (level && xsltNumberParseLevel(level, &spec->level, &msg))
            return errorInstr(st, e, mod, msg);
        if (const char *v = attrValue(e, "value")) {
            if (!compileExpr(st, v, e, &in->expr, msg)) return errorInstr(st, e, mod, msg);
            // Marks that an explicit value was given, so flag says whether in->expr is to be used.
            in->flag = true;
        }
        for (auto [attr, slot] : {std::make_pair("count", &spec->count), std::make_pair("from", &spec->from)}) {
            const char *v = attrValue(e, attr);
            if (!v) continue;
            if (!compileExpr(st, v, e, slot, msg, XPATH_PATTERN)) return errorInstr(st, e, mod, msg);
            // Listed as soon as it is compiled: if "from" then fails, the spec goes away but the
            // tree for "count" is still held in st.trees.
            st.trees.push_back(*slot);
        }
        if (const char *v = attrValue(e, "format")) spec->format = compileAvt(st, v, e);
        const char *gs = attrValue(e, "grouping-separator"), *gz = attrValue(e, "grouping-size");
        // Grouping needs both attributes. One without the other is ignored and both templates stay
        // null.
        if (gs && gz) {
            spec->groupSep = compileAvt(st, gs, e);
            spec->groupSize = compileAvt(st, gz, e);
        }
        // Templates for absent attributes are null and are skipped. The first bad one makes the
        // whole instruction an error.
        for (Avt *a : {spec->format, spec->groupSep, spec->groupSize})
            if (a && !a->error.empty()) return errorInstr(st, e, mod, a->error);
        // lang and letter-value are accepted; English needs neither.
        in->number = spec.get();
        st.numbers.push_back(std::move(spec));
        return in;
    }
    // Known names that are accepted here without producing anything. Sorts, parameters and
    // fallbacks that matter are picked up by the parent that uses them, as in paramsAndSorts.
    if (n == "fallback" || n == "output" || n == "preserve-space" || n == "sort"
        || n == "stylesheet" || n == "strip-space" || n == "template" || n == "transform"
        || n == "with-param") {
        return make(OP_NOOP);
    }
    static const struct { const char *name, *msg; } misplaced[] = {
        {"attribute-set", "xsl:attribute-set is only allowed at top-level."},
        {"decimal-format", "xsl:decimal-format is only allowed at toplevel."},
        {"import", "xsl:import is only allowed at toplevel."},
        {"include", "xsl:include is only allowed at toplevel."},
        {"key", "xsl:key is only allowed at toplevel."},
        {"namespace-alias", "xsl:namespaceAlias is only allowed at toplevel."},
        {"otherwise", "xsl:otherwise must be immediately within xsl:choose"},
        {"when", "xsl:when must be immediately within xsl:choose"},
    };
    for (auto &m : misplaced) if (n == m.name) return errorInstr(st, e, mod, m.msg);
    // An unknown instruction: its fallbacks in forwards-compatible mode.
    bool forwards = mod->forwards;
    // Any XSLT element from e upwards with a version other than "1.0" or "1" turns this on, so
    // version="1.1" on an outer element is enough.
    for (domNode *a = e; a && a->nodeType == ELEMENT_NODE && !forwards; a = a->parentNode) {
        const char *v = xsltName(a) ? attrValue(a, "version") : nullptr;
        if (v && std::strcmp(v, "1.0") && std::strcmp(v, "1")) forwards = true;
    }
    Instr *fb = newInstr(st, OP_FALLBACK, e, mod);
    bool any = false;
    for (domNode *c = e->firstChild; c; c = c->nextSibling) {
        const char *cn = xsltName(c);
        if (cn && !std::strcmp(cn, "fallback")) { compileBody(st, c, mod, preserve, fb->body); any = true; }
    }
    // A fallback child is used even at version 1.0. In forwards-compatible mode without one, the
    // result is an OP_FALLBACK with an empty body instead of an error.
    if (forwards || any) return fb;
    return errorInstr(st, e, mod, "XSLT element not allowed here or unknown XSLT element: xsl:" + n);
}

}  // namespace

struct HostName {
    const char *name;
    int id;
};
static const HostName kHostFunctions[] = {
    {"current", FN_CURRENT}, {"key", FN_KEY}, {"document", FN_DOCUMENT},
    {"format-number", FN_FORMAT_NUMBER}, {"system-property", FN_SYSTEM_PROPERTY},
    {"element-available", FN_ELEMENT_AVAILABLE}, {"function-available", FN_FUNCTION_AVAILABLE},
};

// Gives the processor's own functions their ids, so that a call is not
// looked up by name.
void bindHostFunctions(ast *t) {
    // Siblings are followed in the loop and children by recursion, so calls nested in arguments or
    // predicates are reached too. Only calls the parser left as XPATH_FN_UNKNOWN are changed, and
    // a name missing from the table stays unknown.
    for (; t; t = t->next) {
        if (t->type == ExecFunction && t->intvalue == XPATH_FN_UNKNOWN && t->strvalue) {
            for (const HostName &h : kHostFunctions) {
                if (!std::strcmp(t->strvalue, h.name)) { t->intvalue = h.id; break; }
            }
        }
        if (t->child) bindHostFunctions(t->child);
    }
}

// Shared by xsl:variable, xsl:param and xsl:with-param, with op choosing the wording of the
// messages. Errors change the node in place, so the caller always gets an instruction it can
// store.
Instr *compileVariable(State &st, domNode *e, Module *mod, Op op) {
    Instr *in = newInstr(st, op, e, mod);
    const char *nm = attrValue(e, "name");
    if (!nm) {
        in->op = OP_ERROR;
        in->text = op == OP_VARIABLE ? "xsl:variable must have a \"name\" attribute!"
            : op == OP_PARAM ? "xsl:param: missing mandatory  attribute \"name\"."
            : "xsl:with-param: missing mandatory attribute \"name\".";
        return in;
    }
    if (!resolveQName(e, nm, in->uri, in->local)) {
        in->op = OP_ERROR;
        in->text = "There isn't a namespace bound to the prefix.";
        return in;
    }
    if (!selectOf(st, in, "select", nullptr)) return in;
    bool preserve = false;
    // No whitespace setting is passed in, so it is found by walking up from e. The nearest element
    // that has xml:space decides, and any value other than "preserve" means stripping.
    for (domNode *a = e; a && a->nodeType == ELEMENT_NODE; a = a->parentNode) {
        const char *sp = nullptr;
        for (domAttrNode *at = a->firstAttr; at; at = at->nextSibling)
            if (!std::strcmp(at->nodeName, "xml:space")) sp = at->nodeValue;
        if (sp) { preserve = !std::strcmp(sp, "preserve"); break; }
    }
    compileBody(st, e, mod, preserve, in->body);
    // This test needs the compiled body, in which comments and stripped whitespace leave nothing.
    // A select with only a line break as content is therefore accepted, unless xml:space preserves
    // that text.
    if (in->flag && !in->body.empty()) {
        in->op = OP_ERROR;
        in->text = op == OP_VARIABLE ? "An xsl:variable element with a select attribute must be empty"
            : op == OP_PARAM ? "An xsl:parameter element  with a select attribute must be empty"
            : "An xsl:parameter element with a select attribute must be empty";
    }
    return in;
}

// Stylesheet elements nested deeper than this in one template body are
// refused (compiling walks them on the C stack).
constexpr int kMaxBodyDepth = 1000;

// Compiles the children of parent in document order and recurses through compileXslt,
// compileLiteral and compileVariable. It appends to out without clearing it, which lets several
// xsl:fallback children fill one body.
void compileBody(State &st, domNode *parent, Module *mod, bool preserve, std::vector<Instr *> &out) {
    // The count is shared through st and covers every nested call, whichever function led to it.
    // The first 1000 levels compile, and the next one adds an error to its own out instead of
    // descending.
    if (st.compileDepth >= kMaxBodyDepth) {
        out.push_back(errorInstr(st, parent, mod, "template nesting too deep"));
        return;
    }
    // Lowers the count again on every way out of the function, so that siblings start from the
    // same depth.
    struct Depth {
        int &d;
        explicit Depth(int &x) : d(x) { d++; }
        ~Depth() { d--; }
    } depth(st.compileDepth);
    bool keepSpace = preserve;
    // The parent's own xml:space is applied here, so callers pass only the setting that holds
    // outside it.
    if (parent->nodeType == ELEMENT_NODE) keepSpace = preserveAt(parent, preserve);
    for (domNode *c = parent->firstChild; c; c = c->nextSibling) {
        switch (c->nodeType) {
        case TEXT_NODE:
        case CDATA_SECTION_NODE: {
            domTextNode *t = coerceToTextNode(c);
            if (!keepSpace && isWhitespace(t->nodeValue, t->valueLength)) break;
            // A null elem marks text created below, and only that is extended. Text followed by a
            // CDATA section thus becomes one instruction, also across a comment, which adds
            // nothing in between. Text from an xsl:text has its element set and is left alone, so
            // its escaping flag does not spread.
            if (!out.empty() && out.back()->op == OP_TEXT && out.back()->elem == nullptr) {
                out.back()->text.append(t->nodeValue, (size_t)t->valueLength);
                break;
            }
            Instr *in = newInstr(st, OP_TEXT, nullptr, mod);
            in->text.assign(t->nodeValue, (size_t)t->valueLength);
            out.push_back(in);
            break;
        }
        case ELEMENT_NODE: {
            // xsltName gives a local name only for XSLT elements, so a null result sends the
            // element to compileLiteral.
            if (const char *n = xsltName(c)) out.push_back(compileXslt(st, c, n, mod, keepSpace));
            else out.push_back(compileLiteral(st, c, mod, keepSpace));
            break;
        }
        default:
            break;
        }
    }
}

}  // namespace kelp_xslt
