// Differential check of the XPath engine against libxml2: the fuzz data
// drives a generator of a document (namespaces, mixed content,
// attributes, comments, PIs) and of an expression from the XPath 1.0
// grammar.  Both engines evaluate it from the document node and the
// results are compared by type and value: node sets by the identity of
// the nodes (both trees are numbered in document order), numbers as
// doubles (NaN equal to NaN, -0 to 0), strings exactly except where they
// hold numbers, and errors only as errors.  The differences that are
// deliberate are the rules below, each with its reason (the same ones
// the XPath cross-check in tests/xpath lists); any other difference is a
// finding.
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "xpath/xpath.h"

namespace {

// Namespace nodes: both engines make one per element and prefix in scope
// (the xml prefix included).  kelp hands each out of an evaluation as the
// declaration attribute it stands for (the xml prefix's on the document
// node), libxml2 as a copy of the declaration whose next link is the
// element.  They are compared as (declaring node, prefix) pairs, libxml2's
// mapped to the nearest declaration of the prefix at its element.

/* ------------------------------------------------------------------ */
/* Generator                                                           */
/* ------------------------------------------------------------------ */

struct Gen {
    // Each choice takes its byte from this one input, so the order of the pick() calls decides
    // what an input means. Adding, removing or reordering a pick changes the test case that a
    // saved corpus file stands for.
    fuzz::Input &in;
    // Overwritten by each generator function, so it describes only the latest piece. A caller has
    // to read it right after the call, before making the next piece.
    bool numeric = false;         // the expression just made gives a number
    // Set once and never cleared: one such use anywhere in the expression makes the
    // number-to-string rule in deliberate() apply to the whole result.
    bool numberAsString = false;  // a number is turned into a string somewhere
    explicit Gen(fuzz::Input &i) : in(i) {}
    // n must not be 0. pick(4) == 0 is used as "about one time in four".
    unsigned pick(unsigned n) { return in.byte() % n; }
    template <size_t N> const char *one(const char *const (&list)[N]) { return list[pick(N)]; }
};

// "a" and "b" stand twice to make them more frequent, two picks of seven each, so that name tests
// find something. Only prefixes that the top element declares may be used here.
const char *const elementNames[] = {"a", "b", "c", "p:d", "q:a", "b", "a"};
// xml:lang needs no declaration and gives lang() something to find.
const char *const attrNames[] = {"x", "y", "p:x", "id", "q:y", "xml:lang"};
// No '-' and no exponents in document text or literals: number('-') and
// number('1e2') differ on purpose (see the rules), and text of any kind
// would make them common.
const char *const texts[] = {"1", "2.5", " 3 ", "x y", "abc", "10", "", "a\nb", "0.25", "b"};
const char *const literals[] = {"''", "'a'", "'b'", "'x y'", "'1'", "'2.5'", "\"abc\"", "' 3 '", "'p'"};

// Makes s fit for element content and for an attribute value in double quotes. '>' and the
// apostrophe may stay as they are in both places.
std::string escaped(const char *s)
{
    std::string r;
    for (; *s; s++) {
        if (*s == '<') r += "&lt;";
        else if (*s == '&') r += "&amp;";
        else if (*s == '"') r += "&quot;";
        else r += *s;
    }
    return r;
}

// Appends one element with its content to out and calls itself for child elements. Elements at
// depth 4 get no content, so the nesting ends at five levels.
void genElement(Gen &g, std::string &out, int depth, bool top)
{
    const char *name = g.one(elementNames);
    out += '<';
    out += name;
    // p and q are bound on the top element, so every prefixed name in the lists is in scope at any
    // depth and the document stays namespace-well-formed.
    if (top) out += " xmlns:p='urn:p' xmlns:q='urn:q'";
    unsigned decl = g.pick(8);
    // Moves the unprefixed elements from here down into urn:d, where the plain name test "a" no
    // longer matches them. Unprefixed attributes stay in no namespace.
    if (decl == 1) out += " xmlns='urn:d'";
    // Not on the top element, which already has an xmlns:p: a second one would be a duplicate
    // attribute and not well-formed. Below it, the prefix p now means urn:p2, while p in the
    // expression still means urn:p.
    if (decl == 2 && !top) out += " xmlns:p='urn:p2'";
    if (decl == 3) out += " xmlns:r='urn:r'";
    unsigned nattr = g.pick(3);
    std::vector<std::string> used;
    for (unsigned i = 0; i < nattr; i++) {
        std::string a = g.one(attrNames);
        // A repeated attribute is not well-formed. Comparing the written names is enough, since p
        // and q are never bound to the same URI.
        if (std::find(used.begin(), used.end(), a) != used.end()) continue;
        used.push_back(a);
        out += ' ' + a + "=\"" + escaped(g.one(texts)) + '"';
    }
    out += '>';
    unsigned nkids = depth > 3 ? 0 : g.pick(5);
    for (unsigned i = 0; i < nkids; i++) {
        // Of six picks two give text, one a comment, one a processing instruction and two a child
        // element. Two texts in a row run together: "1" and then "2.5" are the one text "12.5".
        switch (g.pick(6)) {
        case 0: case 1: out += escaped(g.one(texts)); break;
        case 2: out += "<!--"; out += g.pick(2) ? "c" : "k 1"; out += "-->"; break;
        case 3: out += g.pick(2) ? "<?pi 1?>" : "<?qi x y?>"; break;
        default: genElement(g, out, depth + 1, false); break;
        }
    }
    out += "</";
    out += name;
    out += '>';
}

// Builds the document in the order XML demands: the document type declaration, then comment and
// PI, then the one top element, then perhaps a comment. The declaration always names a, even if
// the top element has another name; this matters only to a validating parser.
std::string genDocument(Gen &g)
{
    std::string out;
    // With the declarations, id attributes are IDs (values normalized).
    if (g.pick(4) == 0) out += "<!DOCTYPE a [<!ATTLIST a id ID #IMPLIED><!ATTLIST b id ID #IMPLIED>]>";
    if (g.pick(3) == 0) out += "<!--top-->";
    if (g.pick(3) == 0) out += "<?pi top?>";
    genElement(g, out, 0, true);
    if (g.pick(3) == 0) out += "<!--end-->";
    return out;
}

const char *const axes[] = {"child::", "", "@", "attribute::", "descendant::", "descendant-or-self::",
                            "parent::", "ancestor::", "ancestor-or-self::", "following-sibling::",
                            "preceding-sibling::", "following::", "preceding::", "self::", "namespace::"};
const char *const nodeTests[] = {"*", "a", "b", "c", "p:d", "p:*", "q:a", "x", "y", "p:x", "node()",
                                 "text()", "comment()", "processing-instruction()",
                                 "processing-instruction('pi')", "r:*", "id", "q:y"};
// The order counts: genExpr takes the indexes 8 to 12 for the operators that give a number. The
// spaces are needed too, as "a-b" would be read as one name and "a div b" would fall together into
// "adivb".
const char *const binaryOps[] = {" or ", " and ", " = ", " != ", " < ", " <= ", " > ", " >= ", " + ",
                                 " - ", " * ", " div ", " mod ", " | "};

struct Func {
    const char *name;
    int minArgs, maxArgs;
    // Tells genPrimary when a numeric argument will be written out as a string. substring has 1:
    // its first argument is text, while the positions after it are read as numbers.
    int stringArgs;  // 1: the first argument is read as a string, 2: all are
    bool number;     // gives a number
};
const Func funcs[] = {
    {"last", 0, 0, 0, true}, {"position", 0, 0, 0, true}, {"count", 1, 1, 0, true},
    {"id", 1, 1, 1, false}, {"local-name", 0, 1, 0, false}, {"namespace-uri", 0, 1, 0, false},
    {"name", 0, 1, 0, false}, {"string", 0, 1, 1, false}, {"concat", 2, 4, 2, false},
    {"starts-with", 2, 2, 2, false}, {"contains", 2, 2, 2, false},
    {"substring-before", 2, 2, 2, false}, {"substring-after", 2, 2, 2, false},
    {"substring", 2, 3, 1, false}, {"string-length", 0, 1, 1, true},
    {"normalize-space", 0, 1, 1, false}, {"translate", 3, 3, 2, false},
    {"boolean", 1, 1, 0, false}, {"not", 1, 1, 0, false}, {"true", 0, 0, 0, false},
    {"false", 0, 0, 0, false}, {"lang", 1, 1, 1, false}, {"number", 0, 1, 0, true},
    {"sum", 1, 1, 0, true}, {"floor", 1, 1, 0, true}, {"ceiling", 1, 1, 0, true},
    {"round", 1, 1, 0, true}};

// Declared ahead because genPath, genPrimary and genExpr call one another. They pass on a growing
// depth, which is what ends the recursion.
std::string genExpr(Gen &g, int depth);

// Makes a location path of one to three steps, absolute in about half of the cases. With the picks
// for "//", child::, a, "/", "@" and x it gives "//child::a/@x".
std::string genPath(Gen &g, int depth)
{
    std::string out;
    switch (g.pick(4)) {
    case 0: out = "/"; break;
    case 1: out = "//"; break;
    default: break;
    }
    unsigned steps = 1 + g.pick(3);
    for (unsigned i = 0; i < steps; i++) {
        if (i) out += g.pick(4) == 0 ? "//" : "/";
        unsigned k = g.pick(10);
        // "." and ".." are whole steps in the XPath grammar and take neither an axis nor a
        // predicate, so the rest of the loop body is skipped.
        if (k == 0) { out += "."; continue; }
        if (k == 1) { out += ".."; continue; }
        out += g.one(axes);
        out += g.one(nodeTests);
        // pick(4) / 2 gives 0, 0, 1 or 1, so a step has one predicate half of the time and never
        // more. Deep paths get none, which limits the growth.
        unsigned preds = depth > 3 ? 0 : g.pick(4) / 2;
        for (unsigned j = 0; j < preds; j++) out += "[" + genExpr(g, depth + 1) + "]";
    }
    if (out == "//") out += "*";
    // Has to come after the steps, because an expression in a predicate may have left the flag
    // set. In a[1] the 1 is a number but the path is a node set.
    g.numeric = false;
    return out;
}

std::string genNumber(Gen &g)
{
    static const char *const numbers[] = {"1", "2", "0", "3", "0.5", "1.5", "10", "2.25", ".5", "4"};
    g.numeric = true;
    return g.one(numbers);
}

std::string genPrimary(Gen &g, int depth)
{
    // Past depth 4 only the first two cases can be picked, a number or a literal. Neither calls
    // another generator, so every expression ends.
    switch (depth > 4 ? g.pick(2) : g.pick(9)) {
    case 0: return genNumber(g);
    case 1: g.numeric = false; return g.one(literals);
    case 2: case 3: case 4: return genPath(g, depth);
    case 5: {
        const Func &f = funcs[g.pick(sizeof funcs / sizeof funcs[0])];
        // For substring, with 2 to 3 arguments, this is 2 + pick(2). With equal limits pick(1)
        // gives 0 but still takes its byte.
        int n = f.minArgs + (int)g.pick((unsigned)(f.maxArgs - f.minArgs + 1));
        // Lets the engines be compared on calls that must fail: a true() with an argument has to
        // be an error in both. For concat a fifth argument is still valid.
        if (g.pick(32) == 0) n++;  // a wrong number of arguments now and then
        std::string out = std::string(f.name) + "(";
        for (int i = 0; i < n; i++) {
            out += (i ? ", " : "") + genExpr(g, depth + 1);
            // g.numeric describes the argument just made and is lost with the next one. In
            // concat(1, 'a') the flag is set at i = 0; in substring('abc', 2) the 2 leaves it
            // alone.
            if (g.numeric && (f.stringArgs == 2 || (f.stringArgs == 1 && i == 0))) g.numberAsString = true;
        }
        // Replaces what the last argument left in the flag: count(//a) is a number though its
        // argument is a node set.
        g.numeric = f.number;
        return out + ")";
    }
    // Only node sets are filtered: kelp gives an empty set for a filtered
    // number, string or boolean, where it should fail (FUZZ-FINDINGS.md).
    case 6: return g.pick(2) ? "(" + genExpr(g, depth + 1) + ")"
                             : "(" + genPath(g, depth + 1) + ")[" + genExpr(g, depth + 1) + "]";
    case 7: {
        std::string out = "-" + genPrimary(g, depth + 1);
        g.numeric = true;
        return out;
    }
    default:
        // About one time in sixteen the result is $v, a variable that neither engine has a value
        // for. It tests the failing case.
        if (g.pick(16)) return genPath(g, depth);
        g.numeric = false;
        return "$v";
    }
}

// A primary alone, or a primary, an operator and a further expression. No parentheses are added,
// so the engines have to agree on precedence as well: in "1 + 2 * 3" the grouping is left to them.
std::string genExpr(Gen &g, int depth)
{
    if (depth > 4 || g.pick(3) == 0) return genPrimary(g, depth);
    std::string left = genPrimary(g, depth + 1);
    unsigned op = g.pick(sizeof binaryOps / sizeof binaryOps[0]);
    std::string out = left + binaryOps[op] + genExpr(g, depth + 1);
    // Set after the right operand is made, as that call overwrites the flag.
    g.numeric = op >= 8 && op <= 12;  // + - * div mod
    return out;
}

/* ------------------------------------------------------------------ */
/* Node identity                                                       */
/* ------------------------------------------------------------------ */

// Both trees numbered in document order: the node, then its attributes
// (namespace declarations are not attributes here), then its children.
void numberKelp(domDocument *doc, std::map<const void *, int> &ids)
{
    // A stack of our own instead of recursion. The children are pushed last to first, so the first
    // child is popped first and its whole subtree is numbered before its next sibling.
    std::vector<domNode *> stack{doc->rootNode};
    int next = 0;
    while (!stack.empty()) {
        domNode *n = stack.back();
        stack.pop_back();
        // The document node gets 0. For <a x="1"><b/>t</a> the numbers go on with a 1, x 2, b 3
        // and the text 4; numberLibxml2 must count in the same way, or equal node sets would
        // compare as different.
        ids[n] = next++;
        if (n->nodeType != ELEMENT_NODE) continue;
        for (domAttrNode *a = n->firstAttr; a; a = a->nextSibling) {
            // libxml2 keeps namespace declarations apart from the attributes, so counting them
            // here would shift all later numbers. Being absent from ids is also how kelpValue
            // recognizes them.
            if (!(a->nodeFlags & ATTR_FLAG_NS_DECL)) ids[a] = next++;
        }
        std::vector<domNode *> kids;
        for (domNode *c = n->firstChild; c; c = c->nextSibling) kids.push_back(c);
        stack.insert(stack.end(), kids.rbegin(), kids.rend());
    }
}

void numberLibxml2(xmlDocPtr doc, std::map<const void *, int> &ids)
{
    // An xmlDoc begins with the same fields as an xmlNode, so its type and children can be read
    // through the node pointer.
    std::vector<xmlNodePtr> stack{(xmlNodePtr)doc};
    int next = 0;
    while (!stack.empty()) {
        xmlNodePtr n = stack.back();
        stack.pop_back();
        ids[n] = next++;
        // Other node types have no attribute list to read, hence the test before properties is
        // used.
        if (n->type == XML_ELEMENT_NODE) {
            for (xmlAttrPtr a = n->properties; a; a = a->next) ids[a] = next++;
        }
        std::vector<xmlNodePtr> kids;
        for (xmlNodePtr c = n->children; c; c = c->next) {
            if (c->type != XML_DTD_NODE) kids.push_back(c);  // no node in kelp's tree
        }
        stack.insert(stack.end(), kids.rbegin(), kids.rend());
    }
}

/* ------------------------------------------------------------------ */
/* Values                                                              */
/* ------------------------------------------------------------------ */

struct Value {
    // Says which of the fields below counts. It starts as ERROR, so an evaluation that fails needs
    // no further step to be reported as one.
    enum Kind { ERROR, BOOLEAN, NUMBER, STRING, NODES } kind = ERROR;
    bool b = false;
    double d = 0;
    std::string s;
    // Sorted because XPath node sets have no order: two engines that return the same nodes in a
    // different order must compare as equal.
    std::vector<int> nodes;  // sorted identities
    std::vector<std::string> namespaces;  // "element identity:prefix", sorted
    std::string show() const
    {
        switch (kind) {
        case ERROR: return "error";
        case BOOLEAN: return b ? "true" : "false";
        // 17 significant digits tell any two different doubles apart, so a report never shows
        // equal numbers for a difference found.
        case NUMBER: { char buf[40]; std::snprintf(buf, sizeof buf, "number %.17g", d); return buf; }
        case STRING: return "string '" + s + "'";
        default: {
            std::string r = "nodes";
            for (int n : nodes) r += ' ' + std::to_string(n);
            for (const std::string &ns : namespaces) r += " ns(" + ns + ")";
            return r;
        }
        }
    }
};

// Evaluates expr at the document node of kelp's tree and copies the outcome into a Value, which
// stays valid after the result set is freed. The message of a failure is dropped, since errors are
// compared only as errors.
Value kelpValue(domDocument *doc, const std::string &expr, const std::map<const void *, int> &ids)
{
    static char p[] = "p", pu[] = "urn:p", q[] = "q", qu[] = "urn:q", r[] = "r", ru[] = "urn:r";
    // Pairs of prefix and URI, ended by a null pointer. They must be the same bindings that
    // libxml2Value registers, or the engines would be given different questions.
    char *mappings[] = {p, pu, q, qu, r, ru, nullptr};
    xpathResultSet rs;
    xpathRSInit(&rs);
    char *err = nullptr;
    Value v;
    int rc = xpathEval(doc->rootNode, doc->rootNode, expr.c_str(), mappings, nullptr, nullptr, &err, &rs);
    if (err) Tcl_Free(err);
    if (rc == 0) {
        switch (rs.type) {
        case BoolResult: v.kind = Value::BOOLEAN; v.b = rs.intvalue != 0; break;
        case StringResult: v.kind = Value::STRING; v.s.assign(rs.string, (size_t)rs.stringLen); break;
        // An empty node set has its own result type here; it has to equal libxml2's node set with
        // no nodes.
        case EmptyResult: v.kind = Value::NODES; break;
        case NodeSetResult:
            v.kind = Value::NODES;
            for (int i = 0; i < rs.nrNodes; i++) {
                auto it = ids.find(rs.nodes[i]);
                domNode *n = rs.nodes[i];
                if (it != ids.end()) {
                    v.nodes.push_back(it->second);
                    continue;
                }
                if (n->nodeType == ATTRIBUTE_NODE) {
                    domAttrNode *a = coerceToAttrNode(n);
                    auto owner = ids.find(a->parentNode);
                    // The name is "xmlns" or "xmlns:p". Index 5 is the end of the string in the
                    // first, giving the empty prefix, and the colon in the second, where the
                    // prefix begins at index 6. A declaration on node 3 becomes "3:p".
                    v.namespaces.push_back(std::to_string(owner == ids.end() ? -1 : owner->second) + ":"
                                           + (a->nodeName[5] ? a->nodeName + 6 : ""));
                }
            }
            break;
        // The remaining result types are numbers in more than one form; xpathFuncNumber brings
        // them all to a double.
        default: {
            int flag;
            v.kind = Value::NUMBER;
            v.d = xpathFuncNumber(&rs, &flag);
            break;
        }
        }
    }
    xpathRSFree(&rs);
    std::sort(v.nodes.begin(), v.nodes.end());
    std::sort(v.namespaces.begin(), v.namespaces.end());
    return v;
}

// The identity of the node declaring libxml2's namespace node ns: the
// nearest element at or above ns's element (kept in its next link) that
// declares its prefix, the document node for the xml prefix; -1 if none.
int declaringNode(xmlNsPtr ns, const std::map<const void *, int> &ids)
{
    auto *e = reinterpret_cast<xmlNodePtr>(ns->next);
    // No element needs to declare the xml prefix. kelp has its declaration on the document node,
    // so libxml2's is given that identity too.
    if (ns->prefix && std::strcmp((const char *)ns->prefix, "xml") == 0) {
        auto doc = e ? ids.find(e->doc) : ids.end();
        return doc == ids.end() ? -1 : doc->second;
    }
    // Goes upwards from the element, so an inner declaration of a prefix hides an outer one. The
    // document node is not an element and ends the walk.
    for (; e && e->type == XML_ELEMENT_NODE; e = e->parent) {
        for (xmlNsPtr d = e->nsDef; d; d = d->next) {
            // A null prefix is the default namespace and matches only another null one; strcmp is
            // reached only when both are set.
            if ((d->prefix == nullptr) == (ns->prefix == nullptr)
                && (!d->prefix || std::strcmp((const char *)d->prefix, (const char *)ns->prefix) == 0)) {
                auto it = ids.find(e);
                return it == ids.end() ? -1 : it->second;
            }
        }
    }
    return -1;
}

Value libxml2Value(xmlDocPtr doc, const std::string &expr, const std::map<const void *, int> &ids)
{
    xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
    xmlXPathRegisterNs(ctx, BAD_CAST "p", BAD_CAST "urn:p");
    xmlXPathRegisterNs(ctx, BAD_CAST "q", BAD_CAST "urn:q");
    xmlXPathRegisterNs(ctx, BAD_CAST "r", BAD_CAST "urn:r");
    // The same starting point as in kelpValue: the document node, at position 1 of 1, so
    // position() and last() outside a predicate give 1.
    ctx->node = (xmlNodePtr)doc;
    ctx->contextSize = 1;
    ctx->proximityPosition = 1;
    xmlXPathObjectPtr o = xmlXPathEvalExpression(BAD_CAST expr.c_str(), ctx);
    Value v;
    // A null object means that the expression failed to compile or to evaluate; v then keeps its
    // kind ERROR.
    if (o) {
        switch (o->type) {
        case XPATH_BOOLEAN: v.kind = Value::BOOLEAN; v.b = o->boolval != 0; break;
        case XPATH_NUMBER: v.kind = Value::NUMBER; v.d = o->floatval; break;
        case XPATH_STRING: v.kind = Value::STRING; v.s = (const char *)o->stringval; break;
        case XPATH_NODESET:
            v.kind = Value::NODES;
            // libxml2 may give an empty node set as a null nodesetval, so this is tested before
            // the count.
            for (int i = 0; o->nodesetval && i < o->nodesetval->nodeNr; i++) {
                xmlNodePtr n = o->nodesetval->nodeTab[i];
                auto it = ids.find(n);
                if (n->type != XML_NAMESPACE_DECL && it != ids.end()) {
                    v.nodes.push_back(it->second);
                    continue;
                }
                if (n->type == XML_NAMESPACE_DECL) {
                    xmlNsPtr ns = (xmlNsPtr)n;
                    v.namespaces.push_back(std::to_string(declaringNode(ns, ids)) + ":"
                                           + (ns->prefix ? (const char *)ns->prefix : ""));
                }
            }
            break;
        default: break;
        }
        // Frees libxml2's copies of the namespace nodes as well, so their prefixes must have been
        // copied into v before this.
        xmlXPathFreeObject(o);
    }
    xmlXPathFreeContext(ctx);
    std::sort(v.nodes.begin(), v.nodes.end());
    std::sort(v.namespaces.begin(), v.namespaces.end());
    return v;
}

bool sameNumber(double a, double b)
{
    // NaN is unequal to itself, so it needs the test of its own. The plain comparison already
    // takes -0 and 0 as equal.
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

// Strings that differ only in the form of the numbers in them: the
// numbers must read back as the same double up to libxml2's 15 digits.
bool sameButNumberForm(const std::string &a, const std::string &b)
{
    size_t i = 0, j = 0;
    auto isNum = [](char c) { return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == 'e' || c == '+'; };
    while (i < a.size() && j < b.size()) {
        // Where both strings have an 'e' it is compared as an ordinary letter, since it may belong
        // to a word.
        if (isNum(a[i]) && isNum(b[j]) && (a[i] != 'e' || b[j] != 'e')) {
            char *ea, *eb;
            double x = std::strtod(a.c_str() + i, &ea), y = std::strtod(b.c_str() + j, &eb);
            // strtod read nothing, as at a lone '-' or '.': the characters are then compared as
            // text.
            if (ea == a.c_str() + i || eb == b.c_str() + j) {
                if (a[i] != b[j]) return false;
                i++, j++;
                continue;
            }
            // The test for equality comes first because two equal infinities have a difference of
            // NaN, which would fail the second test. 0.333333333333333 and 0.3333333333333333
            // differ by about 3e-16 and pass.
            if (!(x == y || std::fabs(x - y) <= 1e-14 * std::fmax(std::fabs(x), std::fabs(y)))) return false;
            // Each index moves past its own number, as the two forms may differ in length.
            i = (size_t)(ea - a.c_str());
            j = (size_t)(eb - b.c_str());
        } else {
            if (a[i] != b[j]) return false;
            i++, j++;
        }
    }
    return i == a.size() && j == b.size();
}

bool contains(const std::string &s, const char *part) { return s.find(part) != std::string::npos; }

// expr with every round(x) written as floor(0.5 + (x)), libxml2's way.
std::string roundAsLibxml2(const std::string &expr)
{
    std::string out = expr;
    for (size_t at = out.find("round("); at != std::string::npos; at = out.find("round(", at + 1)) {
        size_t i = at + 6;
        int depth = 1;
        // Parentheses inside a string literal do not count: in round(string-length(')')) the
        // quoted one must not close the call.
        char quote = 0;
        for (; i < out.size() && depth; i++) {
            char c = out[i];
            if (quote) { if (c == quote) quote = 0; }
            else if (c == '\'' || c == '"') quote = c;
            else if (c == '(') depth++;
            else if (c == ')') depth--;
        }
        // No closing parenthesis was found, so the expression is given back unchanged.
        if (depth) return expr;
        // The later place is changed first, so that i is still right. round(1) becomes "round(1))"
        // and then "floor(0.5 + (1))". A round( inside the argument is found by the next search.
        out.insert(i - 1, ")");
        out.replace(at, 6, "floor(0.5 + (");
    }
    return out;
}

// expr with each path ".//." (not "..//.") written as "self::node()//.".
std::string dotSlashSlashDot(const std::string &expr)
{
    std::string out;
    for (size_t i = 0; i < expr.size(); i++) {
        if (expr.compare(i, 4, ".//.") == 0 && (i == 0 || expr[i - 1] != '.')) {
            out += "self::node()//.";
            // With the loop's own step this passes the four characters just replaced.
            i += 3;
        } else {
            out += expr[i];
        }
    }
    return out;
}

// expr with every prefixed name test on the namespace axis (p:*, p:x)
// written as *[false()], which matches no namespace node.
std::string withoutPrefixedNamespaceTests(const std::string &expr)
{
    auto nameChar = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'
               || c == '-' || c == '.';
    };
    std::string out;
    const std::string axis = "namespace::";
    size_t i = 0;
    while (i < expr.size()) {
        size_t at = expr.find(axis, i);
        if (at == std::string::npos) break;
        size_t t = at + axis.size(), j = t;
        while (j < expr.size() && nameChar(expr[j])) j++;
        // Copies the text up to and including "namespace::" and goes on behind it, so each turn
        // makes progress even when the name test is left alone.
        out.append(expr, i, t - i);
        i = t;
        // A single colon after a name marks a prefix. "namespace::p:*" becomes
        // "namespace::*[false()]", while "namespace::p" stays as it is.
        if (j > t && j + 1 < expr.size() && expr[j] == ':' && expr[j + 1] != ':') {
            size_t end = j + 1;
            if (expr[end] == '*') end++;
            else while (end < expr.size() && nameChar(expr[end])) end++;
            if (end > j + 1) {
                out += "*[false()]";
                i = end;
            }
        }
    }
    out.append(expr, i, std::string::npos);
    return out;
}

bool same(const Value &k, const Value &l);

// The rules: the reason when a difference between the two values is
// deliberate, NULL when it is a finding.
const char *deliberate(const std::string &expr, bool numberAsString, const Value &k, const Value &l,
                       domDocument *kdoc,
                       const std::map<const void *, int> &ids, xmlDocPtr ldoc,
                       const std::map<const void *, int> &lids)
{
    // The first rule that fits wins. A document type declaration is stepped over, as XPath has no
    // node for it.
    xmlNodePtr first = ldoc->children;
    if (first && first->type == XML_DTD_NODE) first = first->next;
    if (contains(expr, "preceding::") && first && first->type == XML_ELEMENT_NODE && first->next)
        return "libxml2 fault: the preceding axis of a node after the document element leaves "
               "out the document element when it is the first node of the document";
    // The rewritten expression goes to libxml2 alone. If it then agrees with kelp's answer to the
    // original, the rewritten part accounts for the difference. The first comparison saves the
    // evaluation when there was nothing to rewrite.
    if (dotSlashSlashDot(expr) != expr && same(k, libxml2Value(ldoc, dotSlashSlashDot(expr), lids)))
        return "libxml2 fault: a path .//. leaves out its context node (self::node()//. keeps it)";
    if (contains(expr, "$"))
        return "unbound variables: both fail, but libxml2 may skip a reference it never evaluates";
    // Goes by the generator's flag, not by the values, because a changed number string can also
    // show up as another length, boolean or node set. A different kind of result is not excused.
    if (numberAsString && k.kind == l.kind && k.kind != Value::ERROR)
        return "number to string: kelp writes the shortest decimal that reads back as the same "
               "double, libxml2 15 digits; a string made from a number (its length, its "
               "characters) differs with it";
    if (k.kind == Value::STRING && l.kind == Value::STRING && sameButNumberForm(k.s, l.s))
        return "number to string: kelp writes the shortest decimal that reads back as the same "
               "double and never an exponent; libxml2 rounds to 15 digits and uses exponents";
    if ((contains(expr, "@") || contains(expr, "attribute::"))
        && (contains(expr, "following") || contains(expr, "preceding")))
        return "the children of an attribute's element follow the attribute in document order; "
               "libxml2 starts the following axis after the element";
    // Only finite values reach the tolerance, so a NaN or an infinity on one side is not excused
    // here. It allows a relative difference of 1e-15.
    if (k.kind == Value::NUMBER && l.kind == Value::NUMBER && std::isfinite(k.d) && std::isfinite(l.d)
        && std::fabs(k.d - l.d) <= 1e-15 * std::fmax(std::fabs(k.d), std::fabs(l.d)))
        return "reading decimals: kelp gives the correctly rounded double, libxml2 accumulates "
               "the digits with rounding errors (2.51101 reads as 2.5110099999999997)";
    size_t nsAxis = expr.find("namespace::");
    // The order shows only when positions can be tested, so the rule asks for a predicate after
    // the axis or for a filtered parenthesis.
    if (nsAxis != std::string::npos
        && (expr.find('[', nsAxis) != std::string::npos || contains(expr, ")[")))
        return "the order of an element's namespace nodes is implementation-dependent: kelp "
               "gives them in the document order of their declarations (xml first), libxml2 "
               "nearest declaration first; positions among them differ";
    if (contains(expr, "namespace::") && contains(expr, "following"))
        return "the children of an element follow its namespace nodes in document order, so "
               "they are on a namespace node's following axis; libxml2 starts after the element";
    if (withoutPrefixedNamespaceTests(expr) != expr
        && same(k, libxml2Value(ldoc, withoutPrefixedNamespaceTests(expr), lids)))
        return "a namespace node's name has no namespace URI, so a prefixed name test (p:*, "
               "p:x) on the namespace axis matches none; libxml2 matches the local part alone";
    // Here kelp gets the rewritten expression, and its answer is compared with libxml2's answer to
    // the original.
    if (contains(expr, "round(") && same(kelpValue(kdoc, roundAsLibxml2(expr), ids), l))
        return "round() gives the closest integer; libxml2 computes floor(x + 0.5), which rounds "
               "0.49999999999999994 up to 1";
    if (contains(expr, "number(") && k.kind == Value::NUMBER && l.kind == Value::NUMBER
        && std::isnan(k.d) && !std::isnan(l.d))
        return "a string that is not a Number (\"-\", exponent forms) is NaN; libxml2 reads some";
    return nullptr;
}

bool same(const Value &k, const Value &l)
{
    if (k.kind != l.kind) return false;
    switch (k.kind) {
    case Value::ERROR: return true;
    case Value::BOOLEAN: return k.b == l.b;
    case Value::NUMBER: return sameNumber(k.d, l.d);
    case Value::STRING: return k.s == l.s;
    default: return k.nodes == l.nodes && k.namespaces == l.namespaces;
    }
}

// Failing expressions are an expected outcome here, so libxml2's messages about them are
// swallowed.
void quiet(void *, const char *, ...) {}
void quietStructured(void *, const xmlError *) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > fuzz::maxInput) return 0;
    // Runs once per process, on the first input that is not too long; the handlers then hold for
    // all later inputs.
    static bool init = [] {
        xmlInitParser();
        xmlSetGenericErrorFunc(nullptr, quiet);
        xmlSetStructuredErrorFunc(nullptr, (xmlStructuredErrorFunc)quietStructured);
        fuzz::interp();
        return true;
    }();
    (void)init;
    fuzz::Input in(data, size);
    Gen g(in);
    std::string xml = genDocument(g);
    // Takes the bytes that follow the document's, so it must be made after it.
    std::string expr = genExpr(g, 0);

    domDocument *kdoc = fuzz::parse(xml);
    xmlDocPtr ldoc = xmlReadMemory(xml.data(), (int)xml.size(), "doc.xml", nullptr, XML_PARSE_NONET);
    // The generator is meant to write only well-formed documents, so one that either parser
    // rejects is reported and not skipped.
    if (!kdoc || !ldoc) fuzz::fail("generated document not read", xml);
    std::map<const void *, int> kids, lids;
    numberKelp(kdoc, kids);
    numberLibxml2(ldoc, lids);
    // The maps are keyed by node address, so both trees have to live until the values are made and
    // the rules, which may evaluate again, have run.
    Value k = kelpValue(kdoc, expr, kids);
    Value l = libxml2Value(ldoc, expr, lids);
    if (!same(k, l) && !deliberate(expr, g.numberAsString, k, l, kdoc, kids, ldoc, lids)) {
        fuzz::fail("kelp and libxml2 differ",
                   "document:   " + xml + "\nexpression: " + expr + "\nkelp:       " + k.show()
                       + "\nlibxml2:    " + l.show());
    }
    fuzz::freeDoc(kdoc);
    xmlFreeDoc(ldoc);
    return 0;
}
