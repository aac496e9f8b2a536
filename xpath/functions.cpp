// The core function library and the hand-over of every other function to
// the caller's function callback.  Strings are counted in code points.

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>

#include "dom/utf8.h"
#include "xpath/evalint.h"

namespace kelp_xpath {

namespace {

// Goes out with XPATH_UTF8_ERR when string-length(), substring() or translate() meets bytes that
// utf8Length or decode rejects.
const char *const kUtf8Msg = "Can only handle UTF-8 chars up to 3 bytes length";

inline bool isSpace(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }

// Decodes UTF-8 into code points; false on a byte that starts no sequence.
bool decode(std::string_view s, std::u32string &out) {
    // Each code point takes at least one byte, so the byte count is a sufficient reserve. The
    // three bytes E2 82 AC show the steps: the lead byte leaves 2, the next makes 0x82, the last
    // 0x20AC. After a false return, out holds only what came before the bad sequence.
    out.clear();
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        unsigned char b = (unsigned char)s[i];
        char32_t cp;
        int len;
        if (b < 0x80) { cp = b; len = 1; }
        else if ((b & 0xE0) == 0xC0) { cp = b & 0x1F; len = 2; }
        else if ((b & 0xF0) == 0xE0) { cp = b & 0x0F; len = 3; }
        else if ((b & 0xF8) == 0xF0) { cp = b & 0x07; len = 4; }
        else return false;
        // A sequence cut off by the end of the string is refused here, before the loop below would
        // read past s.
        if (i + (std::size_t)len > s.size()) return false;
        for (int k = 1; k < len; k++) {
            unsigned char cb = (unsigned char)s[i + (std::size_t)k];
            if ((cb & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cb & 0x3F);
        }
        out.push_back(cp);
        i += (std::size_t)len;
    }
    return true;
}

// Works as in this example: translate("cab", "abc", "AB") drops c, which has no partner in `to`,
// and turns a and b into A and B, giving "AB". Characters not in `from` are copied as they are.
std::string translate(const std::u32string &s, const std::u32string &from, const std::u32string &to) {
    std::string out;
    out.reserve(s.size());
    // Index of the first occurrence of each character of `from`; -1 deletes.
    std::unordered_map<char32_t, long> map;
    // For a short `from` a linear scan replaces the hash map. Both ways must give the same answer,
    // so the scan stops at the first occurrence and emplace below keeps the first entry of a
    // repeated character.
    bool small = from.size() <= 8;
    if (!small) {
        for (std::size_t k = 0; k < from.size(); k++) {
            map.emplace(from[k], k < to.size() ? (long)k : -1);
        }
    }
    for (char32_t ch : s) {
        // -2 means "not in from" and is kept apart from -1, which deletes the character.
        long k = -2;
        if (small) {
            for (std::size_t j = 0; j < from.size(); j++) {
                if (from[j] == ch) { k = j < to.size() ? (long)j : -1; break; }
            }
        } else {
            auto it = map.find(ch);
            if (it != map.end()) k = it->second;
        }
        if (k == -2) domAppendUtf8(out, (uint32_t)ch);
        else if (k >= 0) domAppendUtf8(out, (uint32_t)to[(std::size_t)k]);
    }
    return out;
}

// A run of white space is only noted, and its single space is written when the next other
// character arrives. So "  a  b " gives "a b": leading space is dropped because out is still
// empty, trailing space because nothing follows it.
std::string normalizeSpace(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    bool pending = false;
    for (char ch : s) {
        if (isSpace(ch)) { pending = !out.empty(); continue; }
        if (pending) { out.push_back(' '); pending = false; }
        out.push_back(ch);
    }
    return out;
}

// Most bytes of a function name that an "Unknown function" message shows.
constexpr std::size_t kNameExcerpt = 50;

// The first kNameExcerpt bytes of a name, cut at a character boundary.
std::string_view cutName(std::string_view name) {
    // Past this test name has more than kNameExcerpt bytes, so reading name[n] below stays in
    // range.
    if (name.size() <= kNameExcerpt) return name;
    // Steps back while the byte after the cut is a continuation byte. With a three-byte character
    // at offsets 49 to 51, n goes from 50 to 49 and the whole character is left out.
    std::size_t n = kNameExcerpt;
    while (n > 0 && ((unsigned char)name[n] & 0xC0) == 0x80) n--;
    return name.substr(0, n);
}

std::string hexAddress(const void *p) {
    // Two hex digits for each byte of the address, and one spare. to_chars writes no terminator,
    // so the string is built from the end pointer it returns.
    char buf[2 * sizeof(uintptr_t) + 1];
    auto r = std::to_chars(buf, buf + sizeof(buf), (uintptr_t)p, 16);
    return std::string("0x") + std::string(buf, (std::size_t)(r.ptr - buf));
}

// Compares without regard to ASCII case, and want must end where value ends or at a hyphen: "en"
// matches "EN" and "en-US", but not "english", whose third character is g.
bool langMatches(std::string_view value, std::string_view want) {
    if (value.size() < want.size()) return false;
    for (std::size_t i = 0; i < want.size(); i++) {
        char a = value[i], b = want[i];
        if (a >= 'A' && a <= 'Z') a = (char)(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = (char)(b - 'A' + 'a');
        if (a != b) return false;
    }
    return value.size() == want.size() || value[want.size()] == '-';
}

// Splits s at white space and appends the element registered for each token. Unknown ids are
// passed over silently. The caller must have checked that doc->ids exists, and must sort out,
// since repeated tokens add the same node again.
void addIdTokens(domDocument *doc, std::string_view s, NodeVec &out) {
    std::size_t i = 0;
    std::string key;
    while (i < s.size()) {
        while (i < s.size() && isSpace(s[i])) i++;
        std::size_t b = i;
        while (i < s.size() && !isSpace(s[i])) i++;
        // Only trailing white space was left, so there is no further token.
        if (i == b) break;
        key.assign(s.data() + b, i - b);
        Tcl_HashEntry *h = Tcl_FindHashEntry(doc->ids, key.c_str());
        if (!h) continue;
        domNode *e = (domNode *)Tcl_GetHashValue(h);
        if (!e || (e->nodeFlags & NODE_FLAG_DELETED)) continue;
        // An element without a parent counts only if it is the document element; this keeps
        // elements detached from the tree out of the result even though their id is still in the
        // table.
        if (e->parentNode || e == doc->documentElement) out.push_back(e);
    }
}

// Names of a node: which = 0 name(), 1 local-name(), 2 namespace-uri().
std::string nodeNameOf(domNode *n, int which) {
    switch (n->nodeType) {
    case ELEMENT_NODE:
        // The root node is also of type ELEMENT_NODE, so it needs this test to come out with an
        // empty name.
        if (n == n->ownerDocument->rootNode) return std::string();
        if (which == 2) return nsURIOf(n);
        return which == 1 ? localNameOf(n->nodeName) : n->nodeName;
    case ATTRIBUTE_NODE: {
        const char *name = coerceToAttrNode(n)->nodeName;
        // A namespace declaration is named by the prefix it declares: "xmlns:p" gives "p". For a
        // plain "xmlns" name[5] is the terminator, and the name is empty. name() and local-name()
        // agree here.
        if (n->nodeFlags & ATTR_FLAG_NS_DECL) {
            if (which == 2) return std::string();
            return name[5] == ':' ? std::string(name + 6) : std::string();
        }
        if (which == 2) return nsURIOf(n);
        return which == 1 ? localNameOf(name) : name;
    }
    case PROCESSING_INSTRUCTION_NODE: {
        if (which == 2) return std::string();
        domProcessingInstructionNode *pi = coerceToProcessingInstructionNode(n);
        // The target is taken by its stored length, not up to a terminator.
        return std::string(pi->targetValue, (std::size_t)pi->targetLength);
    }
    default:
        return std::string();
    }
}

// One function call under evaluation: the context evalNode needs, and the arguments still
// unevaluated. Each function evaluates its own arguments through the helpers below and writes to
// result, which is empty on entry.
struct Call {
    int id;
    ast *node;
    EvalCtx &c;
    domNode *ctxNode;
    int position;
    xpathResultSet *nodeList;
    xpathResultSet *result;
    // First real argument; for a prefixed function evalFunction has already skipped the child that
    // holds the local name.
    ast *args;
    int argc;

    // Argument cursorAt, so that reading the arguments in order costs one
    // step each (concat() may have any number of them).
    ast *cursor = nullptr;
    int cursorAt = 0;

    int arg(int i, xpathResultSet *out) {
        // The list can only be walked forwards, so an earlier argument than the last one read
        // means starting again from args. An index past the end leaves cursor NULL, for which
        // evalNode returns 0 and an untouched result.
        if (!cursor || i < cursorAt) { cursor = args; cursorAt = 0; }
        while (cursorAt < i && cursor) { cursor = cursor->next; cursorAt++; }
        return evalNode(cursor, c, ctxNode, position, nodeList, out);
    }
    // The string of argument i, or of the context node when it is absent.
    int stringArg(int i, std::string &s) {
        // Only functions with an optional argument get here, since evalFunction checks the
        // argument count before the call.
        if (i >= argc) { s = stringValue(ctxNode); return 0; }
        RS v;
        int rc = arg(i, &v);
        if (rc) return rc;
        s = stringOf(&v.r);
        return 0;
    }
    // The same as a view: into the tree or the literal where the value
    // is there in one piece, else into buf.
    int stringArgView(int i, std::string &buf, std::string_view &out) {
        if (i >= argc) { out = stringView(ctxNode, buf); return 0; }
        // Walks the list on its own and leaves the cursor alone; the functions that use this have
        // few arguments.
        ast *a = args;
        for (int k = 0; k < i && a; k++) a = a->next;
        if (a && a->type == Literal) { out = a->strvalue ? a->strvalue : ""; return 0; }
        const ast *steps[3];
        // The string value of a node set is that of its first node in document order, so a simple
        // path needs only that node and no set is built. A path that finds nothing gives the empty
        // string.
        if (int len = simplePath(a, false, steps)) {
            domNode *first = firstOfPath(steps, len, ctxNode);
            out = first ? stringView(first, buf) : std::string_view();
            return 0;
        }
        // The value lives in buf from here on, so the caller must keep buf unchanged for as long
        // as it uses the view.
        if (int rc = stringArg(i, buf)) return rc;
        out = buf;
        return 0;
    }
    int numberArg(int i, double &d) {
        RS v;
        int rc = arg(i, &v);
        if (rc) return rc;
        d = numberOf(&v.r);
        return 0;
    }
    int error(std::string_view msg) { return setError(c, XPATH_EVAL_ERR, msg); }
};

// Evaluates all arguments into records on the Tcl heap and hands them to the host's function
// callback. The records belong to this function and are freed on every way out, whether the call
// succeeds, fails or throws.
int callExtension(Call &k, const std::string &name, bool prefixed) {
    xpathCBs *cbs = k.c.cbs;
    if (!cbs || !cbs->funcCB) {
        if (prefixed) return k.error("Unknown function " + name);
        return k.error("Unknown function '" + std::string(cutName(name)) + "'!");
    }
    // The extra slot keeps the array terminated by NULL, and data() points to a real element even
    // when there are no arguments.
    std::vector<xpathResultSet *> argv((std::size_t)k.argc + 1, nullptr);
    int rc = 0, made = 0;
    try {
        ast *a = k.args;
        for (int i = 0; i < k.argc && a; i++, a = a->next) {
            argv[(std::size_t)i] = (xpathResultSet *)xpAlloc(sizeof(xpathResultSet));
            xpathRSInit(argv[(std::size_t)i]);
            // Counts only records that are allocated and initialised, so the cleanup never touches
            // an empty slot. It comes before evalNode so that a record is also freed when its own
            // evaluation fails.
            made++;
            rc = evalNode(a, k.c, k.ctxNode, k.position, k.nodeList, argv[(std::size_t)i]);
            if (rc) break;
        }
        if (!rc) {
            rc = cbs->funcCB(cbs->funcClientData, name.c_str(), k.ctxNode, k.position, k.nodeList,
                             k.c.exprContext, k.argc, argv.data(), k.result, k.c.errMsg);
            // Whatever a failing callback left in result is dropped; a successful value is first
            // brought into the form the engine expects.
            if (rc) xpathRSFree(k.result);
            else normalizeForeign(k.result);
        }
    } catch (...) {
        // argv holds plain pointers, so an exception from xpAlloc or evalNode would leak the
        // records without this.
        for (int i = 0; i < made; i++) { xpathRSFree(argv[(std::size_t)i]); Tcl_Free((char *)argv[(std::size_t)i]); }
        throw;
    }
    for (int i = 0; i < made; i++) { xpathRSFree(argv[(std::size_t)i]); Tcl_Free((char *)argv[(std::size_t)i]); }
    return rc;
}

// The first node of a node-set argument (or the context node); *none when
// the set is empty.  Returns an error code for other values.
int nodeArg(Call &k, const char *msg, domNode **node) {
    *node = nullptr;
    if (k.argc == 0) { *node = k.ctxNode; return 0; }
    RS v;
    int rc = k.arg(0, &v);
    if (rc) return rc;
    // Success with *node still NULL: the callers turn that into an empty string, not an error.
    if (v->type == EmptyResult) return 0;
    if (v->type != NodeSetResult) return k.error(msg);
    if (v->nrNodes > 0) *node = v->nodes[0];
    return 0;
}

// ---- the core function library ------------------------------------------------

int fnTrue(Call &k) { rsSetBool(k.result, 1); return 0; }
int fnFalse(Call &k) { rsSetBool(k.result, 0); return 0; }
// Without a node list the context node counts as the only one, so last() is 1.
int fnLast(Call &k) { rsSetInt(k.result, k.nodeList ? k.nodeList->nrNodes : 1); return 0; }

int fnPosition(Call &k) {
    // position counts from 0. When it runs against document order it is turned round: with 5
    // nodes, index 0 gives 5 and index 4 gives 1.
    rsSetInt(k.result, k.c.docOrder || !k.nodeList ? k.position + 1 : k.nodeList->nrNodes - k.position);
    return 0;
}

// boolean() and not()
int fnBoolean(Call &k) {
    RS v;
    if (int rc = k.arg(0, &v)) return rc;
    bool b = booleanOf(&v.r);
    rsSetBool(k.result, k.id == XPATH_FN_NOT ? !b : b);
    return 0;
}

// count() and sum()
int fnCount(Call &k) {
    RS v;
    bool count = k.id == XPATH_FN_COUNT;
    // A path argument of count() goes to countChain, which may count the last step without
    // collecting its nodes. It then sets n to 0 or more; with -1 the node set is in v and the
    // general code below takes over.
    if (count && k.args && k.args->type == EvalSteps) {
        long n;
        if (int rc = countChain(k.args->child, k.c, k.ctxNode, k.position, k.nodeList, &v.r, &n)) return rc;
        if (n >= 0) {
            if (n <= 0x7fffffff) rsSetInt(k.result, (int)n);
            else rsSetNumber(k.result, (double)n);
            return 0;
        }
    } else if (int rc = k.arg(0, &v)) {
        return rc;
    }
    // An empty result passes this test as an empty node set, and gives 0 for both functions.
    if (!isNodeSetLike(&v.r)) {
        return k.error(count ? "count() requires a node set!" : "sum() requires a node set!");
    }
    if (count) { rsSetInt(k.result, v->type == NodeSetResult ? v->nrNodes : 0); return 0; }
    if (v->type != NodeSetResult) { rsSetInt(k.result, 0); return 0; }
    double sum = 0.0;
    std::string buf;
    for (int i = 0; i < v->nrNodes; i++) sum += numberOfString(stringView(v->nodes[i], buf));
    rsSetNumber(k.result, sum);
    return 0;
}

int fnNumber(Call &k) {
    double d;
    if (k.argc == 0) d = numberOfString(stringValue(k.ctxNode));
    else if (int rc = k.numberArg(0, d)) return rc;
    rsSetNumber(k.result, d);
    return 0;
}

// floor(), ceiling() and round()
int fnRounding(Call &k) {
    double d;
    if (int rc = k.numberArg(0, d)) return rc;
    // XPath rounds halves towards positive infinity, -2.5 to -2, where std::round would give -3;
    // hence the separate xpathRound.
    d = k.id == XPATH_FN_FLOOR ? std::floor(d) : k.id == XPATH_FN_CEILING ? std::ceil(d) : xpathRound(d);
    rsSetNumber(k.result, d);
    return 0;
}

int fnString(Call &k) {
    std::string s;
    if (int rc = k.stringArg(0, s)) return rc;
    setStringRS(k.result, s);
    return 0;
}

int fnStringLength(Call &k) {
    std::string buf;
    std::string_view s;
    if (int rc = k.stringArgView(0, buf, s)) return rc;
    long n;
    if (!utf8Length(s, &n)) return setError(k.c, XPATH_UTF8_ERR, kUtf8Msg);
    // The number is stored as a double first, then the record is switched to an integer if the
    // length fits an int.
    rsSetNumber(k.result, (double)n);
    if (n <= 0x7fffffff) { k.result->type = IntResult; k.result->intvalue = (int)n; }
    return 0;
}

int fnNormalizeSpace(Call &k) {
    std::string buf;
    std::string_view s;
    if (int rc = k.stringArgView(0, buf, s)) return rc;
    setStringRS(k.result, normalizeSpace(s));
    return 0;
}

int fnConcat(Call &k) {
    std::string out;
    for (int i = 0; i < k.argc; i++) {
        std::string s;
        if (int rc = k.stringArg(i, s)) return rc;
        out += s;
    }
    setStringRS(k.result, out);
    return 0;
}

// contains(), starts-with(), substring-before() and substring-after()
int fnSearch(Call &k) {
    std::string bufA, bufB;
    std::string_view a, b;
    int rc;
    if ((rc = k.stringArgView(0, bufA, a)) || (rc = k.stringArgView(1, bufB, b))) return rc;
    // A byte search is enough for UTF-8 text, since a valid sequence cannot match in the middle of
    // another character. An empty b is found at 0, so substring-before() gives "" and
    // substring-after() the whole of a.
    std::size_t at = a.find(b);
    switch (k.id) {
    case XPATH_FN_CONTAINS:    rsSetBool(k.result, at != std::string::npos); break;
    // compare cuts its range to the length of a, so a shorter than b is simply unequal.
    case XPATH_FN_STARTS_WITH: rsSetBool(k.result, a.compare(0, b.size(), b) == 0); break;
    case XPATH_FN_SUBSTRING_BEFORE:
        setStringRS(k.result, at == std::string::npos ? std::string_view() : a.substr(0, at));
        break;
    default:
        // For "a=b" and "=", at is 1 and the rest starts at 1 + 1, giving "b".
        setStringRS(k.result, at == std::string::npos ? std::string_view() : a.substr(at + b.size()));
        break;
    }
    return 0;
}

int fnSubstring(Call &k) {
    std::string buf;
    std::string_view s;
    // Infinity stands for "to the end" when there is no third argument.
    double start, len = std::numeric_limits<double>::infinity();
    int rc;
    if ((rc = k.stringArgView(0, buf, s)) || (rc = k.numberArg(1, start))) return rc;
    if (k.argc == 3 && (rc = k.numberArg(2, len))) return rc;
    long n;
    if (!utf8Length(s, &n)) return setError(k.c, XPATH_UTF8_ERR, kUtf8Msg);
    // Characters at positions p (from 1) with first <= p < first + length.
    double first = xpathRound(start);
    double last = k.argc == 3 ? first + xpathRound(len) : std::numeric_limits<double>::infinity();
    // Clamps the range to the characters that exist. substring("12345", 1.5, 2.6) has first 2 and
    // last 2 + 3 = 5, so lo is 2, hi is 5, and characters 2 to 4 give "234".
    double lo = std::max(first, 1.0);
    double hi = std::min(last, (double)n + 1.0);
    // NaN has to be tested by name because std::max and std::min do not reliably pass it on. last
    // is also NaN for a start of minus infinity with an infinite length. Leaving here also keeps
    // infinite bounds away from the casts to long.
    if (std::isnan(first) || std::isnan(last) || !(lo < hi)) {
        setStringRS(k.result, std::string_view());
        return 0;
    }
    std::size_t b = 0, e = 0;
    // Positions count from 1 and utf8Offset from 0, hence the - 1; the two byte offsets then cut s
    // at character boundaries.
    utf8Offset(s, (long)lo - 1, &b);
    utf8Offset(s, (long)hi - 1, &e);
    setStringRS(k.result, s.substr(b, e - b));
    return 0;
}

int fnTranslate(Call &k) {
    std::string s, f, t;
    int rc;
    if ((rc = k.stringArg(0, s)) || (rc = k.stringArg(1, f)) || (rc = k.stringArg(2, t))) return rc;
    std::u32string us, uf, ut;
    if (!decode(s, us) || !decode(f, uf) || !decode(t, ut)) return setError(k.c, XPATH_UTF8_ERR, kUtf8Msg);
    setStringRS(k.result, translate(us, uf, ut));
    return 0;
}

int fnId(Call &k) {
    domDocument *doc = docOf(k.ctxNode);
    RS v;
    if (int rc = k.arg(0, &v)) return rc;
    // Tested after the argument is evaluated, so an error in the argument is reported even for a
    // document without ids. result stays empty.
    if (!doc->ids || v->type == EmptyResult) return 0;
    NodeVec found;
    // Each node of a set supplies its own list of ids; any other value is converted to one string
    // and split.
    if (v->type == NodeSetResult) {
        for (int i = 0; i < v->nrNodes; i++) addIdTokens(doc, stringValue(v->nodes[i]), found);
    } else {
        addIdTokens(doc, stringOf(&v.r), found);
    }
    // Tokens arrive in the order written and may repeat, while a node set must be in document
    // order without duplicates.
    sortUnique(found);
    setNodes(k.result, found);
    return 0;
}

int fnLang(Call &k) {
    std::string want;
    if (int rc = k.stringArg(0, want)) return rc;
    domNode *e = k.ctxNode;
    if (isAttr(e)) e = attrOwner(e);
    else if (e->nodeType != ELEMENT_NODE) e = e->parentNode;
    bool res = false;
    for (; e; e = e->parentNode) {
        domAttrNode *a = e->firstAttr;
        for (; a; a = a->nextSibling) if (std::strcmp(a->nodeName, "xml:lang") == 0) break;
        // The nearest xml:lang decides, even when it does not match: with "de" inside "en",
        // lang("en") is false. The break leaves the outer loop.
        if (a) { res = langMatches(std::string_view(a->nodeValue, (std::size_t)a->valueLength), want); break; }
    }
    rsSetBool(k.result, res);
    return 0;
}

// local-name(), name() and namespace-uri()
int fnNames(Call &k) {
    const char *msg = k.id == XPATH_FN_NAME ? "name() requires a node set!"
        : k.id == XPATH_FN_LOCAL_NAME ? "local-name() requires a node set!"
        : "namespace-uri() requires a node set!";
    domNode *n;
    if (int rc = nodeArg(k, msg, &n)) return rc;
    int which = k.id == XPATH_FN_NAME ? 0 : k.id == XPATH_FN_LOCAL_NAME ? 1 : 2;
    setStringRS(k.result, n ? nodeNameOf(n, which) : std::string());
    return 0;
}

int fnGenerateId(Call &k) {
    domNode *n;
    if (int rc = nodeArg(k, "generate-id() requires a nodeset or no argument!", &n)) return rc;
    std::string id;
    if (n && isNsNode(n)) {
        // The "-ns" keeps the ids of namespace nodes apart from those of the attributes of the
        // same element, which have only "-" before the index.
        id = "id" + hexAddress(attrOwner(n)) + "-ns" + std::to_string(nsNodeIndex(n));
    } else if (n && isAttr(n)) {
        domNode *owner = attrOwner(n);
        int idx = 0;
        // An attribute is identified by its owner and its place in the owner's list: the third one
        // gets the suffix "-2".
        for (domAttrNode *a = owner->firstAttr; a && (domNode *)(void *)a != n; a = a->nextSibling) idx++;
        id = "id" + hexAddress(owner) + "-" + std::to_string(idx);
    } else if (n) {
        id = "id" + hexAddress(n);
    }
    setStringRS(k.result, id);
    return 0;
}

int fnUnparsedEntityUri(Call &k) {
    std::string name;
    if (int rc = k.stringArg(0, name)) return rc;
    domDocument *doc = docOf(k.ctxNode);
    // A document without such entities, or a name that is not among them, gives the empty string.
    const char *uri = "";
    if (doc->unparsedEntities) {
        Tcl_HashEntry *h = Tcl_FindHashEntry(doc->unparsedEntities, name.c_str());
        if (h && Tcl_GetHashValue(h)) uri = (const char *)Tcl_GetHashValue(h);
    }
    setStringRS(k.result, uri);
    return 0;
}

// A row of the dispatch table. evalFunction checks the argument limits, so fn may rely on them;
// functions that share an fn are told apart by Call::id.
struct CoreFunction {
    const char *name;
    int minArgs, maxArgs;  // maxArgs -1: no limit
    int (*fn)(Call &k);
};

// Indexed by function id from XPATH_FN_BOOLEAN on (alphabetical order).
const CoreFunction coreFunctions[] = {
    {"boolean", 1, 1, fnBoolean},
    {"ceiling", 1, 1, fnRounding},
    {"concat", 2, -1, fnConcat},
    {"contains", 2, 2, fnSearch},
    {"count", 1, 1, fnCount},
    {"false", 0, 0, fnFalse},
    {"floor", 1, 1, fnRounding},
    {"generate-id", 0, 1, fnGenerateId},
    {"id", 1, 1, fnId},
    {"lang", 1, 1, fnLang},
    {"last", 0, 0, fnLast},
    {"local-name", 0, 1, fnNames},
    {"name", 0, 1, fnNames},
    {"namespace-uri", 0, 1, fnNames},
    {"normalize-space", 0, 1, fnNormalizeSpace},
    {"not", 1, 1, fnBoolean},
    {"number", 0, 1, fnNumber},
    {"position", 0, 0, fnPosition},
    {"round", 1, 1, fnRounding},
    {"starts-with", 2, 2, fnSearch},
    {"string", 0, 1, fnString},
    {"string-length", 0, 1, fnStringLength},
    {"substring", 2, 3, fnSubstring},
    {"substring-after", 2, 2, fnSearch},
    {"substring-before", 2, 2, fnSearch},
    {"sum", 1, 1, fnCount},
    {"translate", 3, 3, fnTranslate},
    {"true", 0, 0, fnTrue},
    {"unparsed-entity-uri", 1, 1, fnUnparsedEntityUri},
};
// This catches a row too few or too many, but not two rows in the wrong order: rows must follow
// the order of the ids.
static_assert(sizeof coreFunctions / sizeof coreFunctions[0]
                  == XPATH_FN_UNPARSED_ENTITY_URI - XPATH_FN_BOOLEAN + 1,
              "one row per core function id");


}  // namespace

// Sorts a call by its id: host functions first, then prefixed and unknown names to the callback,
// and the rest through the table of core functions. Arguments are passed on unevaluated.
int evalFunction(ast *node, EvalCtx &c, domNode *ctxNode, int position,
                 xpathResultSet *nodeList, xpathResultSet *result) {
    // Of the ExecIdKey nodes only id() is a core function; any other is treated as unknown and
    // goes to the callback under its own name.
    int id = node->type == ExecIdKey ? (node->intvalue == XPATH_FN_ID ? XPATH_FN_ID : XPATH_FN_UNKNOWN)
                                     : node->intvalue;
    ast *args = node->child;
    // The first child of a prefixed call holds the local name and is no argument, so it must be
    // skipped before counting.
    if (id == XPATH_FN_PREFIXED && args) args = args->next;
    int argc = 0;
    for (ast *a = args; a; a = a->next) argc++;
    Call k{id, node, c, ctxNode, position, nodeList, result, args, argc};

    // Without a host function, such an id falls through to the tests below.
    if (id >= XPATH_FN_HOST && c.hostFunc) {
        return c.hostFunc(c.hostData, node, c, ctxNode, position, nodeList, result);
    }
    if (id == XPATH_FN_PREFIXED) {
        // With strvalue "ex" and a first child "f", the callback is asked for "ex::f".
        std::string name = std::string(node->strvalue ? node->strvalue : "") + "::"
            + (node->child && node->child->strvalue ? node->child->strvalue : "");
        return callExtension(k, name, true);
    }
    if (id <= XPATH_FN_UNKNOWN || id > XPATH_FN_UNPARSED_ENTITY_URI) {
        return callExtension(k, node->strvalue ? node->strvalue : "", false);
    }
    // The test above leaves only ids that have a row; XPATH_FN_BOOLEAN itself is row 0.
    const CoreFunction &f = coreFunctions[id - XPATH_FN_BOOLEAN];
    if (argc < f.minArgs || (f.maxArgs >= 0 && argc > f.maxArgs)) {
        return k.error("wrong number of parameters!");
    }
    return f.fn(k);
}

}  // namespace kelp_xpath
