// lexer.cpp -- the XPath scanner: expression text to an EOS-terminated token
// array.  Names are classified here (name test, function name, node type,
// axis name, operator name) with the XPath 1.0 disambiguation rules, and
// prefixes are resolved to namespace names, so no later phase sees a
// prefix.  The text is only read.

#include "xpath/lexer.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

extern "C" const char *const token2str[] = {
    "LPAR", "RPAR", "LBRACKET", "RBRACKET", "DOT", "DOTDOT",
    "ATTRIBUTEPREFIX", "ATTRIBUTE", "COMMA", "COLONCOLON", "LITERAL",
    "NSPREFIX", "NSWC", "INTNUMBER", "REALNUMBER", "SLASH", "SLASHSLASH",
    "PIPE", "PLUS", "MINUS", "EQUAL", "NOTEQ", "LT", "LTE", "GT", "GTE",
    "AND", "OR", "MOD", "DIV", "MULTIPLY", "FUNCTION", "VARIABLE",
    "FQVARIABLE", "WCARDNAME", "COMMENT", "TEXT", "PI", "NODE", "AXISNAME",
    "EOS"};

const char *xpathResolvePrefix(domNode *exprContext, const char *prefix,
                               char **prefixMappings)
{
    // An attribute record has no document link of its own: its scope is
    // that of its element.
    if (exprContext && exprContext->nodeType == ATTRIBUTE_NODE)
        exprContext = reinterpret_cast<domAttrNode *>(exprContext)->parentNode;
    const char *uri = domLookupPrefixWithMappings(exprContext, prefix, prefixMappings);
    if (!uri && std::strcmp(prefix, "xml") == 0)
        uri = "http://www.w3.org/XML/1998/namespace";
    return uri;
}

xpathTokenList::~xpathTokenList()
{
    for (char *b : blocks) std::free(b);
}

char *xpathTokenList::store(std::string_view text, size_t reserve)
{
    size_t need = text.size() + 1;
    if (need > roomLeft) {
        size_t size = std::max(need, std::max(reserve, (size_t)256));
        blocks.reserve(blocks.size() + 1);
        room = static_cast<char *>(std::malloc(size));
        if (!room) throw std::bad_alloc();
        blocks.push_back(room);
        roomLeft = size;
    }
    char *copy = room;
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    room += need;
    roomLeft -= need;
    return copy;
}

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Classes of the 7-bit characters: NCName start and NCName characters.
enum { NC_START = 1, NC_CHAR = 2 };
struct AsciiClasses {
    unsigned char of[128] = {};
    constexpr AsciiClasses()
    {
        for (int c = 0; c < 128; c++) {
            bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
            bool other = (c >= '0' && c <= '9') || c == '-' || c == '.';
            of[c] = (unsigned char)((letter ? NC_START | NC_CHAR : 0) | (other ? NC_CHAR : 0));
        }
    }
};
constexpr AsciiClasses ascii;

// Bytes of the well-formed two- or three-byte UTF-8 sequence at s[i], or 0.
// Four-byte sequences are never name characters, so they are not decoded.
size_t multiByteNameSeq(std::string_view s, size_t i)
{
    unsigned char b = (unsigned char)s[i];
    size_t n = (b >= 0xC0 && b <= 0xDF) ? 2 : (b >= 0xE0 && b <= 0xEF) ? 3 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    for (size_t k = 1; k < n; k++)
        if (((unsigned char)s[i + k] & 0xC0) != 0x80) return 0;
    return n;
}

// Length of the NCName start character at s[i], 0 when there is none.
size_t ncStartLen(std::string_view s, size_t i)
{
    if (i >= s.size()) return 0;
    char c = s[i];
    if ((unsigned char)c < 0x80) return ascii.of[(unsigned char)c] & NC_START;
    size_t n = multiByteNameSeq(s, i);
    if (n == 0) return 0;
    char buf[4] = {0, 0, 0, 0};
    std::memcpy(buf, s.data() + i, n);
    return domIsNCNAME(buf) ? n : 0;
}

// Length of the NCName character at s[i], 0 when there is none.
size_t ncCharLen(std::string_view s, size_t i)
{
    if (i >= s.size()) return 0;
    char c = s[i];
    if ((unsigned char)c < 0x80) return (ascii.of[(unsigned char)c] & NC_CHAR) ? 1 : 0;
    size_t n = multiByteNameSeq(s, i);
    if (n == 0) return 0;
    char buf[5] = {'a', 0, 0, 0, 0};
    std::memcpy(buf + 1, s.data() + i, n);
    return domIsNCNAME(buf) ? n : 0;
}

// The whole character starting at s[i] as it should appear in a message:
// a well-formed UTF-8 sequence as is, an invalid byte as U+FFFD.
std::string_view characterAt(std::string_view s, size_t i)
{
    unsigned char b = (unsigned char)s[i];
    size_t n = b < 0x80 ? 1 : (b >= 0xC2 && b <= 0xDF) ? 2
             : (b >= 0xE0 && b <= 0xEF) ? 3 : (b >= 0xF0 && b <= 0xF4) ? 4 : 0;
    if (n == 0 || i + n > s.size()) return "\xEF\xBF\xBD";
    for (size_t k = 1; k < n; k++)
        if (((unsigned char)s[i + k] & 0xC0) != 0x80) return "\xEF\xBF\xBD";
    return s.substr(i, n);
}

struct Scanner {
    std::string_view s;
    domNode *ctx;
    char **mappings;
    xpathTokenList &out;
    std::string &err;

    char at(size_t i) const { return i < s.size() ? s[i] : '\0'; }

    size_t skipSpace(size_t i) const
    {
        while (i < s.size() && isSpace(s[i])) i++;
        return i;
    }

    // Index after the NCName that starts (with a start character) at i.
    size_t nameEnd(size_t i) const
    {
        i += ncStartLen(s, i);
        while (size_t n = ncCharLen(s, i)) i += n;
        return i;
    }

    xpathToken &add(xpathTokenType type, size_t pos)
    {
        xpathToken &t = out.tokens.emplace_back();
        t.type = type;
        t.pos = (int)pos;
        return t;
    }

    void addText(xpathTokenType type, size_t pos, std::string_view text)
    {
        // Texts of the expression itself need at most twice its length
        // (a NUL per token), so one block usually holds them all.
        char *copy = out.store(text, 2 * s.size() + 64);
        add(type, pos).strvalue = copy;
    }

    const char *resolve(std::string_view prefix) const
    {
        return xpathResolvePrefix(ctx, std::string(prefix).c_str(), mappings);
    }

    bool fail(std::string msg)
    {
        err = std::move(msg);
        return false;
    }

    // No previous token, or one after which a name is a name test and "*"
    // is a wildcard rather than an operator.
    bool nameTestContext() const
    {
        if (out.tokens.empty()) return true;
        xpathTokenType p = out.tokens.back().type;
        return p == LPAR || p == LBRACKET || p == COMMA || p == COLONCOLON
            || (p >= SLASH && p <= MULTIPLY);
    }

    // The name [i, end) followed by a single ":" is a prefix: it is
    // resolved, a prefixType token with its namespace name is added and i
    // moves past the colon (1).  0: no prefix; -1: unbound (error set).
    int takePrefix(size_t &i, size_t end, xpathTokenType prefixType);
    bool scanNumber(size_t &i);
    bool scanAttribute(size_t &i);
    bool scanVariable(size_t &i);
    bool scanName(size_t &i);
    bool run();
};

bool Scanner::scanNumber(size_t &i)
{
    // digits ["." digits] or "." digits; "1.5.3" and ".5.3" are two numbers
    size_t start = i;
    bool real = s[i] == '.';
    if (real) i++;
    while (isDigit(at(i))) i++;
    if (!real && at(i) == '.') {
        real = true;
        i++;
        while (isDigit(at(i))) i++;
    }
    double value = 0.0;
    auto r = std::from_chars(s.data() + start, s.data() + i, value);
    if (r.ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: a nonzero digit before the
        // point means overflow (Infinity), otherwise underflow (0).
        bool big = false;
        for (size_t k = start; k < i && s[k] != '.'; k++) big = big || s[k] != '0';
        value = big ? HUGE_VAL : 0.0;
    }
    xpathToken &t = add(real ? REALNUMBER : INTNUMBER, i - 1);
    t.realvalue = value;
    if (!real && value <= (double)INT_MAX) t.intvalue = (int)value;
    return true;
}

int Scanner::takePrefix(size_t &i, size_t end, xpathTokenType prefixType)
{
    if (at(end) != ':' || at(end + 1) == ':') return 0;
    const char *uri = resolve(s.substr(i, end - i));
    if (!uri) {
        fail("Prefix doesn't resolve");
        return -1;
    }
    addText(prefixType, end, uri);
    i = end + 1;
    return 1;
}

bool isNodeType(std::string_view name)
{
    return name == "node" || name == "text" || name == "comment"
        || name == "processing-instruction";
}

bool Scanner::scanAttribute(size_t &i)
{
    size_t at0 = i;
    i = skipSpace(i + 1);
    if (at(i) == '*') {
        addText(ATTRIBUTE, i, "*");
        i++;
        return true;
    }
    if (!ncStartLen(s, i)) return fail("Expected attribute name");
    size_t end = nameEnd(i);
    if (at(skipSpace(end)) == '(' && isNodeType(s.substr(i, end - i))) {
        // @node() is attribute::node(): the node type test is scanned next.
        addText(AXISNAME, at0, "attribute");
        add(COLONCOLON, at0);
        return true;
    }
    int prefix = takePrefix(i, end, ATTRIBUTEPREFIX);
    if (prefix < 0) return false;
    if (prefix) {
        if (at(i) == '*') {
            addText(ATTRIBUTE, i, "*");
            i++;
            return true;
        }
        if (!ncStartLen(s, i)) return fail("Illegal attribute name");
        end = nameEnd(i);
    }
    addText(ATTRIBUTE, end - 1, s.substr(i, end - i));
    i = end;
    return true;
}

bool Scanner::scanVariable(size_t &i)
{
    i++;
    if (!ncStartLen(s, i)) return fail("Expected variable name");
    size_t end = nameEnd(i);
    int prefix = takePrefix(i, end, FQVARIABLE);
    if (prefix < 0) return false;
    if (prefix) {
        if (!ncStartLen(s, i)) return fail("Illegal variable name");
        end = nameEnd(i);
    }
    addText(VARIABLE, end - 1, s.substr(i, end - i));
    i = end;
    return true;
}

bool Scanner::scanName(size_t &i)
{
    size_t end = nameEnd(i);
    if (at(end) == ':' && at(end + 1) == '*') {
        const char *uri = resolve(s.substr(i, end - i));
        if (!uri) return fail("Prefix doesn't resolve");
        addText(NSWC, end + 1, uri);
        i = end + 2;
        return true;
    }
    int prefix = takePrefix(i, end, NSPREFIX);
    if (prefix < 0) return false;
    if (prefix) {
        if (!ncStartLen(s, i)) return fail("Illegal character in localname");
        end = nameEnd(i);
        size_t look = skipSpace(end);
        addText(at(look) == '(' ? FUNCTION : WCARDNAME, end - 1, s.substr(i, end - i));
        i = end;
        return true;
    }

    std::string_view name = s.substr(i, end - i);
    xpathTokenType op = name == "and" ? AND : name == "or" ? OR
                      : name == "mod" ? MOD : name == "div" ? DIV : EOS;
    size_t look = skipSpace(end);
    size_t pos = end - 1;
    i = end;
    if (at(look) == '(') {
        if (name == "text") add(TEXT, pos);
        else if (name == "node") add(NODE, pos);
        else if (name == "comment") add(COMMENT, pos);
        else if (name == "processing-instruction") add(PI, pos);
        else if (op != EOS && !nameTestContext()) add(op, pos);  // "$x div(2)"
        else if (look == end || op == EOS) addText(FUNCTION, pos, name);
        else add(op, pos);  // "and (1)": operator before a parenthesis
    } else if (at(look) == ':' && at(look + 1) == ':') {
        addText(AXISNAME, pos, name);
        if (name == "namespace") out.sawNamespaceAxis = true;
    } else if (op != EOS && !nameTestContext()) {
        add(op, pos);
    } else {
        addText(WCARDNAME, pos, name);
    }
    return true;
}

bool Scanner::run()
{
    size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        switch (c) {
        case ' ': case '\t': case '\r': case '\n':
            i++;
            continue;
        case '(': add(LPAR, i); i++; continue;
        case ')': add(RPAR, i); i++; continue;
        case '[': add(LBRACKET, i); i++; continue;
        case ']': add(RBRACKET, i); i++; continue;
        case ',': add(COMMA, i); i++; continue;
        case '|': add(PIPE, i); i++; continue;
        case '+': add(PLUS, i); i++; continue;
        case '-': add(MINUS, i); i++; continue;
        case '=': add(EQUAL, i); i++; continue;
        case '!':
            if (at(i + 1) != '=') return fail("Unexpected token '!'");
            add(NOTEQ, i + 1);
            i += 2;
            continue;
        case '<': case '>': {
            bool eq = at(i + 1) == '=';
            add(c == '<' ? (eq ? LTE : LT) : (eq ? GTE : GT), eq ? i + 1 : i);
            i += eq ? 2 : 1;
            continue;
        }
        case '/':
            if (at(i + 1) == '/') { add(SLASHSLASH, i + 1); i += 2; }
            else { add(SLASH, i); i++; }
            continue;
        case ':':
            if (at(i + 1) != ':') return fail("Unexpected token ':'");
            add(COLONCOLON, i + 1);
            i += 2;
            continue;
        case '"': case '\'': {
            size_t close = s.find(c, i + 1);
            if (close == std::string_view::npos) return fail("Undetermined string");
            addText(LITERAL, close, s.substr(i + 1, close - i - 1));
            i = close + 1;
            continue;
        }
        case '.':
            if (at(i + 1) == '.') { add(DOTDOT, i + 1); i += 2; continue; }
            if (isDigit(at(i + 1))) { scanNumber(i); continue; }
            add(DOT, i);
            i++;
            continue;
        case '@':
            if (!scanAttribute(i)) return false;
            continue;
        case '$':
            if (!scanVariable(i)) return false;
            continue;
        case '*':
            if (nameTestContext()) addText(WCARDNAME, i, "*");
            else add(MULTIPLY, i);
            i++;
            continue;
        default:
            break;
        }
        if (isDigit(c)) {
            scanNumber(i);
            continue;
        }
        if (ncStartLen(s, i)) {
            if (!scanName(i)) return false;
            continue;
        }
        std::string msg = "Unexpected character '";
        msg += characterAt(s, i);
        msg += "' at position ";
        msg += std::to_string(i);
        return fail(std::move(msg));
    }
    add(EOS, s.size());
    return true;
}

// printf's "%*d" and "%-*s" without a format string.
void appendPadded(std::string &out, std::string_view text, size_t width, bool left)
{
    size_t pad = text.size() < width ? width - text.size() : 0;
    if (!left) out.append(pad, ' ');
    out += text;
    if (left) out.append(pad, ' ');
}

void appendInt(std::string &out, int value, size_t width)
{
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    appendPadded(out, std::string_view(buf, (size_t)(r.ptr - buf)), width, false);
}

// "%8.3f", locale-independent and without a length limit.
void appendFixed3(std::string &out, double value)
{
    std::string buf(32, '\0');
    for (;;) {
        auto r = std::to_chars(&buf[0], &buf[0] + buf.size(), value,
                               std::chars_format::fixed, 3);
        if (r.ec == std::errc()) {
            buf.resize((size_t)(r.ptr - &buf[0]));
            break;
        }
        buf.resize(buf.size() * 2);
    }
    appendPadded(out, buf, 8, false);
}

} // namespace

int xpathLexer(std::string_view expr, domNode *exprContext, char **prefixMappings,
               xpathTokenList &out, std::string &errMsg)
{
    // About one token per three bytes; at first below 1 KB, the size at
    // which the C library's allocator starts consolidating.
    try {
        out.tokens.reserve(std::min(expr.size() / 3 + 4, (size_t)24));
    } catch (const std::bad_alloc &) {
        errMsg = "Unable to alloc initial memory!";
        return -1;
    }
    Scanner sc{expr, exprContext, prefixMappings, out, errMsg};
    return sc.run() ? 0 : -1;
}

void xpathAppendTokenListing(std::string &msg, const xpathTokenList &list, size_t marker)
{
    for (size_t k = 0; k < list.tokens.size(); k++) {
        const xpathToken &t = list.tokens[k];
        if (t.type == EOS) break;
        msg += k == 0 ? "\n\nParsed symbols:\n" : "\n";
        msg += k == marker ? "-->" : "   ";
        appendInt(msg, (int)k, 3);
        msg += ' ';
        appendPadded(msg, token2str[t.type], 12, true);
        msg += ' ';
        appendInt(msg, t.intvalue, 5);
        msg += ' ';
        appendFixed3(msg, t.realvalue);
        msg += ' ';
        appendInt(msg, t.pos, 5);
        msg += "  ";
        if (t.strvalue) msg += t.strvalue;
    }
}
