// XPath values: the xpathResultSet record, its setters, node-set building
// in document order, and the conversions between booleans, numbers and
// strings (with XPath's own number syntax and number-to-string rule).

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "xpath/evalint.h"

namespace kelp_xpath {

// Builds, converts and releases XPath result values on memory from Tcl's allocator. A result
// carries a type tag that decides which fields count; in a node set, intvalue is no number but
// marks an array borrowed from someone else, which must be neither freed nor written. Node sets
// are meant to be in document order without duplicates, and conversions to string or number rely
// on that by reading just the first node. The internal functions report lack of memory by
// throwing, while the C functions near the end catch that and return a code, null or NaN.
void *xpAlloc(std::size_t n) {
    // A request for zero bytes becomes one byte, so a null return can only mean failure.
    if (n == 0) n = 1;
    // The Tcl call takes an unsigned int, so a larger size would be cut down by the cast and yield
    // a block that is too small.
    if (n > 0xffffffffu) throw std::bad_alloc();
    void *p = Tcl_AttemptAlloc((unsigned int)n);
    if (!p) throw std::bad_alloc();
    return p;
}

// If this throws, the old block is still allocated and still belongs to the caller.
void *xpRealloc(void *p, std::size_t n) {
    if (n == 0) n = 1;
    if (n > 0xffffffffu) throw std::bad_alloc();
    void *q = Tcl_AttemptRealloc((char *)p, (unsigned int)n);
    if (!q) throw std::bad_alloc();
    return q;
}

// The copy is always terminated, even for an empty view, and is released with Tcl_Free. Zero bytes
// inside s are copied too, so callers that care must keep the length separately.
char *xpStrdup(std::string_view s) {
    char *p = (char *)xpAlloc(s.size() + 1);
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    p[s.size()] = '\0';
    return p;
}

int setError(EvalCtx &c, int code, std::string_view msg) {
    if (c.errMsg && !*c.errMsg) *c.errMsg = xpStrdup(msg);
    return code;
}

// ---- nodes ----------------------------------------------------------------

bool isTopLevel(domNode *n) {
    // Nodes directly under the document's root node have a null parentNode although they are
    // linked in its child list. A fragment root has a null parentNode as well, so only the search
    // through that list tells the two apart; its cost grows with the number of top-level nodes.
    if (n->parentNode || isAttr(n)) return false;
    domNode *root = n->ownerDocument->rootNode;
    if (n == root) return false;
    for (domNode *c = root->firstChild; c; c = c->nextSibling) {
        if (c == n) return true;
    }
    return false;
}

// Hides the two special cases from code that climbs the tree: an attribute leads to its owner
// element, and a top-level node leads to the root node. Null means that n is the root node or the
// top of a fragment.
domNode *xpParent(domNode *n) {
    if (isAttr(n)) return attrOwner(n);
    if (n->parentNode) return n->parentNode;
    return isTopLevel(n) ? n->ownerDocument->rootNode : nullptr;
}

// Never returns null: a missing namespace gives "", so callers can pass the result straight to
// strcmp. The string is not a copy and must not be freed.
const char *nsURIOf(domNode *n) {
    if (n->namespaceIndex == 0) return "";
    domDocument *doc = docOf(n);
    domNS *ns = domGetNamespaceByIndex(doc, domGetNamespaceIndex(doc, n));
    return ns && ns->uri ? ns->uri : "";
}

// Returns a pointer into qname itself, so "a:b" gives its tail "b" and a name without a colon
// comes back whole.
const char *localNameOf(const char *qname) {
    const char *colon = std::strchr(qname, ':');
    return colon ? colon + 1 : qname;
}

// Sorting has to come first, because std::unique only drops equal neighbours.
void sortUnique(NodeVec &v) {
    std::sort(v.begin(), v.end(), before);
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

// Makes room for at least want nodes in an array that rs owns; nrNodes stays as it is. Anything
// that writes into rs->nodes has to come through here first if the array may be borrowed.
static void reserveNodes(xpathResultSet *rs, std::size_t want) {
    // A borrowed array never takes this shortcut, however large it is, because the caller is about
    // to write to it.
    if ((std::size_t)rs->allocated >= want && rs->nodes && !(rs->intvalue)) return;
    // Capacity doubles from its present value, or from 16 when there is none. A set of 5 nodes
    // made by setNodes has capacity 5, so asking for 6 gives 10.
    std::size_t cap = rs->allocated > 0 ? (std::size_t)rs->allocated : 16;
    while (cap < want) cap *= 2;
    // The allocated field is an int, so a larger capacity could not be recorded.
    if (cap > (std::size_t)std::numeric_limits<int>::max()) throw std::bad_alloc();
    if (rs->intvalue) {  // borrowed: take a private copy first
        domNode **copy = (domNode **)xpAlloc(cap * sizeof(domNode *));
        if (rs->nrNodes) std::memcpy(copy, rs->nodes, rs->nrNodes * sizeof(domNode *));
        rs->nodes = copy;
        rs->intvalue = 0;
    } else {
        rs->nodes = (domNode **)xpRealloc(rs->nodes, cap * sizeof(domNode *));
    }
    rs->allocated = (int)cap;
}

// An empty v leaves rs untouched, so rs must already be an empty result for the outcome to be
// right. An array that rs owned before is not freed here. The nodes are taken in the order given,
// without sorting.
void setNodes(xpathResultSet *rs, const NodeVec &v) {
    if (v.empty()) return;
    rs->type = NodeSetResult;
    rs->intvalue = 0;
    rs->nodes = (domNode **)xpAlloc(v.size() * sizeof(domNode *));
    std::memcpy(rs->nodes, v.data(), v.size() * sizeof(domNode *));
    rs->nrNodes = (int)v.size();
    rs->allocated = (int)v.size();
}

// Wraps v without copying, with intvalue 1 marking the array as borrowed so that xpathRSFree
// leaves it alone. The view is valid only until v is resized, swapped or destroyed.
xpathResultSet viewOf(NodeVec &v) {
    xpathResultSet r;
    xpathRSInit(&r);
    r.type = v.empty() ? EmptyResult : NodeSetResult;
    r.nodes = v.data();
    r.nrNodes = (int)v.size();
    r.allocated = (int)v.size();
    r.intvalue = 1;
    return r;
}

// ---- string values --------------------------------------------------------

// Text descendants in document order, walked through the links so that
// depth costs no stack.
void appendStringValue(domNode *n, std::string &out) {
    switch (n->nodeType) {
    case ELEMENT_NODE:
        // The walk starts at n and is bounded by n, so text after the element is not picked up.
        // For <a>x<b>y</b>z</a> the result is "xyz".
        for (domNode *cur = n; cur; cur = domWalkNext(cur, n)) {
            if (cur->nodeType == TEXT_NODE) {
                domTextNode *t = coerceToTextNode(cur);
                out.append(t->nodeValue, (std::size_t)t->valueLength);
            }
        }
        break;
    case ATTRIBUTE_NODE: {
        domAttrNode *a = coerceToAttrNode(n);
        out.append(a->nodeValue, (std::size_t)a->valueLength);
        break;
    }
    case TEXT_NODE:
    case CDATA_SECTION_NODE:
    case COMMENT_NODE: {
        domTextNode *t = coerceToTextNode(n);
        out.append(t->nodeValue, (std::size_t)t->valueLength);
        break;
    }
    case PROCESSING_INSTRUCTION_NODE: {
        domProcessingInstructionNode *pi = coerceToProcessingInstructionNode(n);
        out.append(pi->dataValue, (std::size_t)pi->dataLength);
        break;
    }
    default:
        break;
    }
}

std::string stringValue(domNode *n) {
    std::string s;
    appendStringValue(n, s);
    return s;
}

// Gives the same text as stringValue but avoids a copy where the text lies in one piece. The view
// points either into the node or into buf, so both must stay alive and unchanged while it is used.
std::string_view stringView(domNode *n, std::string &buf) {
    switch (n->nodeType) {
    case ATTRIBUTE_NODE: {
        domAttrNode *a = coerceToAttrNode(n);
        return std::string_view(a->nodeValue, (std::size_t)a->valueLength);
    }
    case TEXT_NODE:
    case CDATA_SECTION_NODE:
    case COMMENT_NODE: {
        domTextNode *t = coerceToTextNode(n);
        return std::string_view(t->nodeValue, (std::size_t)t->valueLength);
    }
    case PROCESSING_INSTRUCTION_NODE: {
        domProcessingInstructionNode *pi = coerceToProcessingInstructionNode(n);
        return std::string_view(pi->dataValue, (std::size_t)pi->dataLength);
    }
    case ELEMENT_NODE:
        // An element whose only child is a text node can lend that node's text directly. The root
        // node is left out and takes the general path below.
        if (n->firstChild && n->firstChild == n->lastChild && n->firstChild->nodeType == TEXT_NODE
            && n != n->ownerDocument->rootNode) {
            domTextNode *t = coerceToTextNode(n->firstChild);
            return std::string_view(t->nodeValue, (std::size_t)t->valueLength);
        }
        if (!n->firstChild) return std::string_view();
        break;
    default:
        return std::string_view();
    }
    buf = stringValue(n);
    return buf;
}

// ---- numbers --------------------------------------------------------------

static inline bool isXPathSpace(char ch) {
    return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n';
}

// Checks the Number syntax and converts; NaN when it does not match.
static bool parseNumber(std::string_view s, double *value) {
    // The syntax is checked by hand because from_chars alone would accept forms XPath does not,
    // such as trailing characters. For " -.5 " the scan notes the minus, finds no integer digits
    // and one fraction digit, converts ".5" and negates it to -0.5.
    std::size_t i = 0, n = s.size();
    while (i < n && isXPathSpace(s[i])) i++;
    std::size_t start = i;
    bool neg = false;
    if (i < n && s[i] == '-') { neg = true; i++; }
    std::size_t intStart = i;
    while (i < n && s[i] >= '0' && s[i] <= '9') i++;
    std::size_t intDigits = i - intStart;
    std::size_t fracDigits = 0;
    bool nonZero = false;
    // Only the integer digits are examined. This later tells a value that is too large from one
    // that is too small, since from_chars reports both as out of range.
    for (std::size_t k = intStart; k < i; k++) if (s[k] != '0') nonZero = true;
    if (i < n && s[i] == '.') {
        i++;
        std::size_t f = i;
        while (i < n && s[i] >= '0' && s[i] <= '9') i++;
        fracDigits = i - f;
    }
    // Rejects an empty string, "-" and ".", while "5." and ".5" pass.
    if (intDigits == 0 && fracDigits == 0) return false;
    std::size_t end = i;
    while (i < n && isXPathSpace(s[i])) i++;
    // Whatever is left after the trailing spaces makes the text invalid, so "1e5" and "1 2" are
    // not numbers. A leading "+" already failed the digit check.
    if (i != n) return false;
    // The sign is left out of the converted range and applied at the end, so "-0" yields negative
    // zero.
    const char *b = s.data() + start + (neg ? 1 : 0);
    const char *e = s.data() + end;
    double d = 0.0;
    auto r = std::from_chars(b, e, d, std::chars_format::fixed);
    if (r.ec == std::errc::result_out_of_range) {
        // A 400-digit integer with a nonzero digit becomes infinity, while "0." followed by 400
        // zeros and a 1 becomes 0.
        d = nonZero ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (r.ec != std::errc() || r.ptr != e) {
        // from_chars may refuse a trailing "." ("1."): convert without it.
        if (e > b && e[-1] == '.') {
            r = std::from_chars(b, e - 1, d, std::chars_format::fixed);
            if (r.ec == std::errc::result_out_of_range) {
                d = nonZero ? std::numeric_limits<double>::infinity() : 0.0;
            } else if (r.ec != std::errc() || r.ptr != e - 1) {
                return false;
            }
        } else {
            return false;
        }
    }
    *value = neg ? -d : d;
    return true;
}

double numberOfString(std::string_view s) {
    double d;
    if (parseNumber(s, &d)) return d;
    return std::numeric_limits<double>::quiet_NaN();
}

// A node set counts as the string of its first node, so the set must already be in document order.
// An empty result and a NaN result both reach the default branch and give NaN.
double numberOf(const xpathResultSet *rs) {
    switch (rs->type) {
    case BoolResult:   return rs->intvalue ? 1.0 : 0.0;
    case IntResult:    return (double)rs->intvalue;
    case RealResult:   return rs->realvalue;
    case StringResult: return numberOfString(std::string_view(rs->string, (std::size_t)rs->stringLen));
    case NodeSetResult:
        if (rs->nrNodes > 0) {
            std::string buf;
            return numberOfString(stringView(rs->nodes[0], buf));
        }
        return std::numeric_limits<double>::quiet_NaN();
    case InfResult:    return std::numeric_limits<double>::infinity();
    case NInfResult:   return -std::numeric_limits<double>::infinity();
    default:           return std::numeric_limits<double>::quiet_NaN();
    }
}

// Strings are judged by length alone, so "0" and "false" are both true. NaN is false, as are both
// forms of an empty node set.
bool booleanOf(const xpathResultSet *rs) {
    switch (rs->type) {
    case BoolResult:    return rs->intvalue != 0;
    case IntResult:     return rs->intvalue != 0;
    case RealResult:    return rs->realvalue != 0.0 && !std::isnan(rs->realvalue);
    case StringResult:  return rs->stringLen > 0;
    case NodeSetResult: return rs->nrNodes > 0;
    case InfResult:
    case NInfResult:    return true;
    default:            return false;
    }
}

// Booleans are excluded although they also use intvalue: a predicate compares a number with the
// context position but takes a boolean as it is.
bool isNumberValue(const xpathResultSet *rs) {
    switch (rs->type) {
    case IntResult: case RealResult: case NaNResult: case InfResult: case NInfResult:
        return true;
    default:
        return false;
    }
}

// An empty node set may appear as EmptyResult or as NodeSetResult with no nodes, so code that
// requires a node set has to accept both.
bool isNodeSetLike(const xpathResultSet *rs) {
    return rs->type == NodeSetResult || rs->type == EmptyResult;
}

// Shortest decimal that reads back as d, in plain (non-exponent) form.
std::string numberToString(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
    // Also catches negative zero, which would otherwise be written as "-0".
    if (d == 0.0) return "0";
    std::string buf(64, '\0');
    // Plain notation can be long, so the buffer doubles until the digits fit: 1e300 needs 301
    // characters and gets there by way of 64, 128, 256 and 512.
    for (;;) {
        auto r = std::to_chars(&buf[0], &buf[0] + buf.size(), d, std::chars_format::fixed);
        if (r.ec == std::errc()) {
            buf.resize((std::size_t)(r.ptr - buf.data()));
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

std::string stringOf(const xpathResultSet *rs) {
    switch (rs->type) {
    case BoolResult:    return rs->intvalue ? "true" : "false";
    case IntResult:     return std::to_string(rs->intvalue);
    case RealResult:    return numberToString(rs->realvalue);
    case StringResult:  return std::string(rs->string, (std::size_t)rs->stringLen);
    case NodeSetResult: return rs->nrNodes > 0 ? stringValue(rs->nodes[0]) : std::string();
    case NaNResult:     return "NaN";
    case InfResult:     return "Infinity";
    case NInfResult:    return "-Infinity";
    default:            return std::string();
    }
}

// The allocation comes first, so if it throws, rs is unchanged. A string or array that rs held
// before is not freed; stringLen counts bytes.
void setStringRS(xpathResultSet *rs, std::string_view s) {
    rs->string = xpStrdup(s);
    rs->stringLen = (int)s.size();
    rs->type = StringResult;
    rs->nrNodes = 0;
}

// Starts by clearing to without freeing it, so to must not own anything. Strings and node arrays
// are duplicated, and the copy owns its array even when from only borrowed one.
void copyRS(xpathResultSet *to, const xpathResultSet *from) {
    xpathRSInit(to);
    switch (from->type) {
    case StringResult:
        setStringRS(to, std::string_view(from->string, (std::size_t)from->stringLen));
        break;
    case NodeSetResult:
        if (from->nrNodes > 0) {
            to->nodes = (domNode **)xpAlloc((std::size_t)from->nrNodes * sizeof(domNode *));
            std::memcpy(to->nodes, from->nodes, (std::size_t)from->nrNodes * sizeof(domNode *));
        }
        to->nrNodes = from->nrNodes;
        to->allocated = from->nrNodes;
        to->intvalue = 0;
        to->type = NodeSetResult;
        break;
    default:
        to->type = from->type;
        to->intvalue = from->intvalue;
        to->realvalue = from->realvalue;
        break;
    }
}

// Brings a result filled in elsewhere under the rules the conversions rely on: a string with a
// usable length, and a node set that is sorted and free of duplicates. A result that already
// conforms is not changed.
void normalizeForeign(xpathResultSet *rs) {
    switch (rs->type) {
    case EmptyResult: case BoolResult: case IntResult: case RealResult:
    case NaNResult: case InfResult: case NInfResult:
        return;
    case StringResult:
        if (!rs->string || rs->stringLen < 0) {
            if (rs->string) Tcl_Free(rs->string);
            setStringRS(rs, std::string_view());
        } else if ((std::size_t)rs->stringLen > std::strlen(rs->string)) {
            rs->stringLen = (int)std::strlen(rs->string);
        }
        return;
    case NodeSetResult:
        if (rs->nrNodes <= 0 || !rs->nodes) {
            xpathRSFree(rs);
            rs->nrNodes = 0;
            return;
        }
        // One pair that is not strictly ascending is enough to sort the whole set. Equal
        // neighbours fail this test too, so duplicates are also caught.
        for (int i = 1; i < rs->nrNodes; i++) {
            if (!before(rs->nodes[i - 1], rs->nodes[i])) {
                NodeVec v(rs->nodes, rs->nodes + rs->nrNodes);
                sortUnique(v);
                if (rs->intvalue) {  // borrowed: make it our own
                    rs->nodes = nullptr;
                    rs->allocated = 0;
                    rs->intvalue = 0;
                    rs->type = EmptyResult;
                    rs->nrNodes = 0;
                    setNodes(rs, v);
                } else {
                    // Removing duplicates can only shrink the list, so it fits in the array
                    // already owned.
                    std::memcpy(rs->nodes, v.data(), v.size() * sizeof(domNode *));
                    rs->nrNodes = (int)v.size();
                }
                return;
            }
        }
        return;
    default:
        rs->type = EmptyResult;
        rs->nrNodes = 0;
        return;
    }
}

// ---- UTF-8 ----------------------------------------------------------------

// Length of the sequence starting with lead byte b, 0 when b starts none.
static inline int seqLen(unsigned char b) {
    // The high bits of the lead byte give the length: 0xC3 starts a two-byte sequence, while a
    // continuation byte such as 0xA9 starts none and gives 0.
    if (b < 0x80) return 1;
    if ((b & 0xE0) == 0xC0) return 2;
    if ((b & 0xF0) == 0xE0) return 3;
    if ((b & 0xF8) == 0xF0) return 4;
    return 0;
}

// Counts characters by hopping from lead byte to lead byte: the bytes C3 A9 61 give 2. On a byte
// that starts no sequence, or a sequence cut off by the end, it returns false and leaves *count
// unwritten.
bool utf8Length(std::string_view s, long *count) {
    long n = 0;
    for (std::size_t i = 0; i < s.size();) {
        int l = seqLen((unsigned char)s[i]);
        if (l == 0 || i + (std::size_t)l > s.size()) return false;
        i += (std::size_t)l;
        n++;
    }
    *count = n;
    return true;
}

// Turns a character count into a byte offset: in C3 A9 61, k = 1 gives 2. A k past the end gives
// s.size(), and zero or less gives 0. Bytes after the k-th character are not examined.
bool utf8Offset(std::string_view s, long k, std::size_t *off) {
    std::size_t i = 0;
    while (k > 0 && i < s.size()) {
        int l = seqLen((unsigned char)s[i]);
        if (l == 0 || i + (std::size_t)l > s.size()) return false;
        i += (std::size_t)l;
        k--;
    }
    *off = i;
    return true;
}

}  // namespace kelp_xpath

using namespace kelp_xpath;

// ---- C interface ------------------------------------------------------------

// The class of a number: 0 finite, 1 +Infinity, -1 -Infinity, 2 NaN.
static double withFlag(double d, int *numberFlag) {
    if (numberFlag) {
        if (std::isnan(d)) *numberFlag = 2;
        else if (std::isinf(d)) *numberFlag = d > 0 ? 1 : -1;
        else *numberFlag = 0;
    }
    return d;
}

extern "C" {

// Frees nothing, so it suits fresh storage or a result whose contents have been handed to another
// owner.
void xpathRSInit(xpathResultSet *rs) {
    std::memset(rs, 0, sizeof(*rs));
    rs->type = EmptyResult;
}

// Leaves an empty result that can be filled again, so a second call does no harm. For the number
// and boolean types only the tag changes; intvalue and realvalue keep their old contents.
void xpathRSFree(xpathResultSet *rs) {
    if (rs->type == NodeSetResult) {
        if (!rs->intvalue && rs->nodes) Tcl_Free((char *)rs->nodes);
        rs->nodes = nullptr;
        rs->nrNodes = 0;
        rs->allocated = 0;
        rs->intvalue = 0;
    } else if (rs->type == StringResult) {
        if (rs->string) Tcl_Free(rs->string);
        rs->string = nullptr;
        rs->stringLen = 0;
    }
    rs->type = EmptyResult;
}

// These setters overwrite the tag without releasing anything. A result that owns a string or a
// node array must go through xpathRSFree first, or the tag that tells how to free it is lost.
void rsSetBool(xpathResultSet *rs, int b) { rs->type = BoolResult; rs->intvalue = b ? 1 : 0; }
void rsSetInt(xpathResultSet *rs, int i) { rs->type = IntResult; rs->intvalue = i; }
void rsSetReal(xpathResultSet *rs, double d) { rs->type = RealResult; rs->realvalue = d; }
void rsSetNaN(xpathResultSet *rs) { rs->type = NaNResult; }
void rsSetInf(xpathResultSet *rs) { rs->type = InfResult; }
void rsSetNInf(xpathResultSet *rs) { rs->type = NInfResult; }

// Unlike rsSetReal, this sorts NaN and the infinities into their own types, so RealResult then
// holds only finite values.
void rsSetNumber(xpathResultSet *rs, double d) {
    if (std::isnan(d)) rs->type = NaNResult;
    else if (std::isinf(d)) rs->type = d > 0 ? InfResult : NInfResult;
    else { rs->type = RealResult; rs->realvalue = d; }
}

// A null s or a negative len stores an empty string. On -1 the result keeps its former contents.
int rsSetStringLen(xpathResultSet *rs, const char *s, int len) {
    try {
        setStringRS(rs, s ? std::string_view(s, (std::size_t)(len < 0 ? 0 : len)) : std::string_view());
        return 0;
    } catch (...) {
        return -1;
    }
}

int rsSetString(xpathResultSet *rs, const char *s) {
    return rsSetStringLen(rs, s, s ? (int)std::strlen(s) : 0);
}

// Turns an empty result into an empty node set owning no array.
static void startNodeSet(xpathResultSet *rs) {
    // Clearing intvalue matters here: a result that once held the integer 5 and was then freed
    // still has 5 in it, which would be read as a borrowed array.
    if (rs->type != EmptyResult) return;
    rs->nodes = nullptr;
    rs->allocated = 0;
    rs->intvalue = 0;
    rs->nrNodes = 0;
    rs->type = NodeSetResult;
}

// Inserts node at its place in document order; adding one that is already there succeeds without
// change. The set must be sorted beforehand. Returns -1 for other result types or when memory runs
// out.
int rsAddNode(xpathResultSet *rs, domNode *node) {
    if (rs->type != EmptyResult && rs->type != NodeSetResult) return -1;
    try {
        startNodeSet(rs);
        int i = rs->nrNodes - 1;
        // Searching from the end makes the usual case, nodes arriving in order, a single
        // comparison. Adding B to A, C, D passes D and C, stops at A, and inserts at index 1.
        for (; i >= 0; i--) {
            if (rs->nodes[i] == node) return 0;
            if (!before(node, rs->nodes[i])) break;
        }
        int at = i + 1;
        // Must come before the shift: it may move the array, and it replaces a borrowed one with a
        // private copy.
        reserveNodes(rs, (std::size_t)rs->nrNodes + 1);
        std::memmove(rs->nodes + at + 1, rs->nodes + at,
                     (std::size_t)(rs->nrNodes - at) * sizeof(domNode *));
        rs->nodes[at] = node;
        rs->nrNodes++;
        return 0;
    } catch (...) {
        // If no array was ever obtained, the tag set by startNodeSet is taken back, so the failed
        // call leaves an empty result.
        if (rs->nrNodes == 0 && !rs->nodes) rs->type = EmptyResult;
        return -1;
    }
}

// Appends without comparing, so the caller must supply nodes in document order without repeats, or
// call sortByDocOrder before the set is used.
int rsAddNodeFast(xpathResultSet *rs, domNode *node) {
    if (rs->type != EmptyResult && rs->type != NodeSetResult) return -1;
    try {
        startNodeSet(rs);
        reserveNodes(rs, (std::size_t)rs->nrNodes + 1);
        rs->nodes[rs->nrNodes++] = node;
        return 0;
    } catch (...) {
        if (rs->nrNodes == 0 && !rs->nodes) rs->type = EmptyResult;
        return -1;
    }
}

int rsCopy(xpathResultSet *to, const xpathResultSet *from) {
    try {
        copyRS(to, from);
        return 0;
    } catch (...) {
        xpathRSInit(to);
        return -1;
    }
}

void sortByDocOrder(xpathResultSet *rs) {
    if (rs->type != NodeSetResult || rs->nrNodes < 2) return;
    try {
        NodeVec v(rs->nodes, rs->nodes + rs->nrNodes);
        sortUnique(v);
        // A borrowed array belongs to someone else, so the sorted list is written to a private
        // copy. nrNodes still holds the old count at this point, which reserveNodes needs for
        // copying.
        if (rs->intvalue) reserveNodes(rs, v.size());
        std::memcpy(rs->nodes, v.data(), v.size() * sizeof(domNode *));
        rs->nrNodes = (int)v.size();
    } catch (...) {
        // Out of memory: sort in place without removing duplicates.
        if (!rs->intvalue) std::sort(rs->nodes, rs->nodes + rs->nrNodes, before);
    }
}

int xpathFuncBoolean(const xpathResultSet *rs) { return booleanOf(rs) ? 1 : 0; }

// Running out of memory is reported as NaN, with flag 2, and cannot be told apart from text that
// is no number.
double xpathFuncNumber(const xpathResultSet *rs, int *numberFlag) {
    double d;
    try {
        d = numberOf(rs);
    } catch (...) {
        d = std::numeric_limits<double>::quiet_NaN();
    }
    return withFlag(d, numberFlag);
}

// The caller owns the returned string and releases it with Tcl_Free; null means that memory ran
// out.
char *xpathFuncString(const xpathResultSet *rs) {
    try {
        return xpStrdup(stringOf(rs));
    } catch (...) {
        return nullptr;
    }
}

char *xpathNumberToString(double d) {
    try {
        return xpStrdup(numberToString(d));
    } catch (...) {
        return nullptr;
    }
}

// *value is written only when the text is a valid number, and value may be null for a pure syntax
// check.
int xpathIsNumber(const char *str, int len, double *value) {
    double d = 0.0;
    bool ok = parseNumber(std::string_view(str, (std::size_t)(len < 0 ? 0 : len)), &d);
    if (ok && value) *value = d;
    return ok ? 1 : 0;
}

// *len receives the length in bytes and is set back to 0 on failure, so it agrees with the null
// return.
char *xpathGetStringValue(domNode *node, int *len) {
    try {
        std::string s = stringValue(node);
        if (len) *len = (int)s.size();
        return xpStrdup(s);
    } catch (...) {
        if (len) *len = 0;
        return nullptr;
    }
}

char *xpathGetStringValueForElement(domNode *node, int *len) {
    return xpathGetStringValue(node, len);
}

char *xpathFuncStringForNode(domNode *node) { return xpathGetStringValue(node, nullptr); }

double xpathFuncNumberForNode(domNode *node, int *numberFlag) {
    double d;
    try {
        std::string buf;
        d = numberOfString(stringView(node, buf));
    } catch (...) {
        d = std::numeric_limits<double>::quiet_NaN();
    }
    return withFlag(d, numberFlag);
}

// Halves go towards positive infinity: 2.5 gives 3, and -2.5 has floor -3 and remainder 0.5, so it
// gives -2. Comparing the remainder avoids computing d + 0.5, which would itself round up to 1 for
// the largest double below 0.5.
double xpathRound(double d) {
    if (std::isnan(d) || std::isinf(d)) return d;
    double r = std::floor(d);
    if (d - r >= 0.5) r += 1.0;
    // Keeps the sign when a negative value rounds to zero: -0.3 has floor -1 and remainder 0.7,
    // reaches 0 and is returned as -0.0.
    if (r == 0.0 && std::signbit(d)) r = -0.0;
    return r;
}

// Writes to stderr only when NDEBUG is not defined and does nothing otherwise. Texts are printed
// with an explicit precision taken from their stored lengths, and nodes of kinds not tested for
// below print no line.
void rsPrint(const xpathResultSet *rs) {
#ifndef NDEBUG
    // Most bytes of an element's first text and of a text node shown.
    constexpr int kDumpElementText = 25, kDumpText = 60;
    switch (rs->type) {
    case EmptyResult:  std::fputs("empty result \n", stderr); break;
    case BoolResult:   std::fprintf(stderr, "boolean result: %d \n", rs->intvalue); break;
    case IntResult:    std::fprintf(stderr, "int result: %d \n", rs->intvalue); break;
    case RealResult:   std::fprintf(stderr, "real result: %f \n", rs->realvalue); break;
    case StringResult: std::fprintf(stderr, "string result: -%.*s-\n", rs->stringLen, rs->string); break;
    case NaNResult:    std::fputs("NaN result\n", stderr); break;
    case InfResult:    std::fputs("Inf result\n", stderr); break;
    case NInfResult:   std::fputs("-Inf result\n", stderr); break;
    case NodeSetResult:
        std::fprintf(stderr, "nodeSet result (len %d):\n", rs->nrNodes);
        for (int i = 0; i < rs->nrNodes; i++) {
            domNode *n = rs->nodes[i];
            if (n->nodeType == ELEMENT_NODE) {
                std::fprintf(stderr, "%2d domNode%p %s ", i, (void *)n, n->nodeName);
                if (n->firstChild && n->firstChild->nodeType == TEXT_NODE) {
                    domTextNode *t = coerceToTextNode(n->firstChild);
                    std::fprintf(stderr, "'%.*s'", std::min(t->valueLength, kDumpElementText), t->nodeValue);
                }
                std::fputc('\n', stderr);
            } else if (n->nodeType == TEXT_NODE) {
                domTextNode *t = coerceToTextNode(n);
                std::fprintf(stderr, "%2d domNode%p text:'%.*s' \n", i, (void *)n,
                             std::min(t->valueLength, kDumpText), t->nodeValue);
            } else if (n->nodeType == COMMENT_NODE) {
                domTextNode *t = coerceToTextNode(n);
                std::fprintf(stderr, "%2d domNode%p text:'<!--%.*s-->' \n", i, (void *)n,
                             std::min(t->valueLength, kDumpText), t->nodeValue);
            } else if (n->nodeType == ATTRIBUTE_NODE) {
                domAttrNode *a = coerceToAttrNode(n);
                std::fprintf(stderr, "%2d Attr %s='%.*s'\n", i, a->nodeName, a->valueLength,
                             a->nodeValue);
            }
        }
        break;
    default:
        std::fprintf(stderr, "unknown result type: '%d'!!!\n", (int)rs->type);
        break;
    }
#else
    (void)rs;
#endif
}

}  // extern "C"
