/*
 * simple.cpp --
 *
 *	The simple XML reader behind `dom parse -simple`: one pass over the
 *	text, markup found with wide scans, nodes handed to the tree builder as
 *	they come.  Line ends are normalized (CR LF and lone CR to LF) and
 *	attribute values as XML 1.0 asks (each literal TAB, LF or CR a
 *	space), so a well-formed document without DTD gives the tree the
 *	expat builder gives.  Deliberate differences: the DOCTYPE is skipped
 *	(no entities, no defaults, no IDs), reading stops when the document
 *	element closes, text on either side of a CDATA section stays a node
 *	of its own, "=" before an attribute value is optional and an
 *	attribute without value gets its name, and an unknown entity
 *	reference is kept as written.
 */

#include "parsers/parsers.h"

#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include <tcl.h>

#include "parsers/charref.h"
#include "parsers/parse_common.h"
#include "parsers/scan.h"

namespace kelp_parsers {
namespace {

struct NamedValue {
    const char *name;
    size_t      len;
    const char *value;
};

/* The entities every XML text may use, and the no-break space. */
const NamedValue xmlEntities[] = {
    {"amp", 3, "&"}, {"lt", 2, "<"}, {"gt", 2, ">"},
    {"apos", 4, "'"}, {"quot", 4, "\""}, {"nbsp", 4, "\xC2\xA0"},
};

const char *xmlEntityValue(const char *name, size_t len)
{
    for (const NamedValue &e : xmlEntities) {
        if (e.len == len && std::memcmp(e.name, name, len) == 0) return e.value;
    }
    return nullptr;
}

class SimpleParser {
  public:
    SimpleParser(const char *xml, size_t length, domTreeBuilder *b)
        : start_(xml), end_(xml + length), b_(b)
    {}

    void run();
    ParseFailure failure;

  private:
    const char *start_, *end_;
    domTreeBuilder *b_;
    std::string scratch_;   /* decoded text */
    TagAttrs attrs_;

    bool fail(const char *msg, const char *at)
    {
        failure.set(msg, (long)(at - start_));
        return false;
    }
    bool builderOk()
    {
        if (b_->error == DOM_TREE_OK) return true;
        failure.set(b_->errorMessage, -1);
        return false;
    }

    bool endTag(const char *&p);
    bool startTag(const char *&p);
    bool attributes(const char *&p);
    bool comment(const char *&p);
    bool doctype(const char *&p);
    bool cdata(const char *&p);
    bool processingInstruction(const char *&p);
    bool text(const char *&p);
    bool decode(const char *s, const char *e, bool attribute, std::string &out);
    std::string_view lineEnded(const char *s, const char *e);
};

/* The bytes s..e with CR LF and lone CR made LF: s..e itself, or a copy
 * in scratch_. */
std::string_view SimpleParser::lineEnded(const char *s, const char *e)
{
    if (!std::memchr(s, '\r', (size_t)(e - s))) return std::string_view(s, (size_t)(e - s));
    scratch_.clear();
    while (s < e) {
        const char *cr = static_cast<const char *>(std::memchr(s, '\r', (size_t)(e - s)));
        if (!cr) cr = e;
        scratch_.append(s, (size_t)(cr - s));
        if (cr == e) break;
        scratch_ += '\n';
        s = (cr + 1 < e && cr[1] == '\n') ? cr + 2 : cr + 1;
    }
    return scratch_;
}

/* Appends s..e to out with line ends (and, in attribute values, literal
 * blanks) normalized and references translated.  A malformed reference
 * fails with "Entity parsing error" at its "&". */
bool SimpleParser::decode(const char *s, const char *e, bool attribute, std::string &out)
{
    while (s < e) {
        const char *stop = attribute ? findAny2OrControl(s, e, '&', '&') : findAny3(s, e, '&', '\r', '&');
        out.append(s, (size_t)(stop - s));
        if (stop == e) break;
        s = stop;
        char c = *s;
        if (c == '\r') {
            out += attribute ? ' ' : '\n';
            s += (s + 1 < e && s[1] == '\n') ? 2 : 1;
            continue;
        }
        if (c != '&') {
            if (c == '\0') out += "\xEF\xBF\xBD";   /* values end at a NUL in the tree */
            else out += (c == '\t' || c == '\n') ? ' ' : c;
            s++;
            continue;
        }
        const char *amp = s++;
        if (s < e && *s == '#') {
            s++;
            bool hex = s < e && *s == 'x';
            if (hex) s++;
            uint32_t cp;
            s = readCharRefDigits(s, e, hex, &cp);
            if (s >= e || *s != ';' || !isReferableCodePoint(cp)) {
                return fail("Entity parsing error", amp);
            }
            s++;
            domAppendUtf8(out, cp);
            continue;
        }
        const char *name = s;
        while (s < e && isAsciiAlpha(*s)) s++;
        if (s == name || s >= e || *s != ';') return fail("Entity parsing error", amp);
        const char *value = xmlEntityValue(name, (size_t)(s - name));
        if (value) {
            out += value;
            s++;
        } else {
            out += '&';   /* unknown: kept as written */
            s = name;
        }
    }
    return true;
}

void SimpleParser::run()
{
    const char *p = start_;
    for (;;) {
        if (p >= end_) {
            fail("Unexpected end", p);
            return;
        }
        bool ok;
        if (*p != '<') {
            ok = text(p);
        } else if (p + 1 < end_ && p[1] == '/') {
            ok = endTag(p);
            if (ok && !b_->currentNode) return;   /* the document element is closed */
        } else if (p + 1 < end_ && p[1] == '!') {
            if (end_ - p >= 4 && p[2] == '-' && p[3] == '-') ok = comment(p);
            else if (end_ - p >= 9 && std::memcmp(p + 2, "DOCTYPE", 7) == 0) ok = doctype(p);
            else if (end_ - p >= 9 && std::memcmp(p + 2, "[CDATA[", 7) == 0) ok = cdata(p);
            else ok = fail("Incorrect <!... tag", p);
        } else if (p + 1 < end_ && p[1] == '?') {
            ok = processingInstruction(p);
        } else {
            ok = startTag(p);
            if (ok && !b_->currentNode) return;   /* an empty document element */
        }
        if (!ok || !builderOk()) return;
    }
}

bool SimpleParser::text(const char *&p)
{
    const char *s = p;
    const char *e = findAny3(s, end_, '<', '&', '\r');
    bool plain = e == end_ || *e == '<';
    if (!plain) e = static_cast<const char *>(std::memchr(e, '<', (size_t)(end_ - e)));
    if (!e) e = end_;
    p = e;
    if (!b_->currentNode) return true;   /* outside the document element */
    if (plain) {
        domTreeText(b_, s, (int)(e - s));
        return true;
    }
    scratch_.clear();
    if (!decode(s, e, false, scratch_)) return false;
    domTreeText(b_, scratch_.data(), (int)scratch_.size());
    return true;
}

bool SimpleParser::endTag(const char *&p)
{
    domNode *open = b_->currentNode;
    if (!open) return fail("Syntax error", p);
    const char *s = p + 2;
    for (const char *n = open->nodeName; *n; n++, s++) {
        if (s >= end_ || *s != *n) return fail("Unterminated element", s);
    }
    if (s < end_ && !isBlank(*s) && *s != '>') return fail("Unterminated element", s);
    s = skipBlanks(s, end_);
    if (s >= end_ || *s != '>') return fail("Missing \">\"", s);
    p = s + 1;
    domTreeEndElement(b_);
    return true;
}

bool SimpleParser::startTag(const char *&p)
{
    const char *name = p + 1;
    const char *s = name;
    while (s < end_ && !isBlank(*s) && *s != '/' && *s != '>') s++;
    if (s >= end_) return fail("Missing \">\"", s);
    if (s == name) return fail("Null markup name", s);
    attrs_.clear();
    attrs_.bytes.append(name, (size_t)(s - name));
    if (hasNulByte(name, (size_t)(s - name))) replaceNulBytes(attrs_.bytes, 0);
    attrs_.bytes += '\0';
    if (!attributes(s)) return false;
    bool empty = *s == '/';
    if (empty) {
        s++;
        if (s >= end_ || *s != '>') return fail("Syntax Error", s);
    }
    p = s + 1;
    const char **atts = attrs_.finish();
    domTreeStartElement(b_, attrs_.elementName(), atts, -1);
    if (empty) domTreeEndElement(b_);
    return true;
}

/* Reads the attributes of a start tag up to its "/" or ">". */
bool SimpleParser::attributes(const char *&p)
{
    const char *s = p;
    for (;;) {
        s = skipBlanks(s, end_);
        if (s >= end_) return fail("Missing \">\"", s);
        if (*s == '/' || *s == '>') break;
        const char *name = s;
        while (s < end_ && !isBlank(*s) && *s != '=' && *s != '>') s++;
        size_t nameLength = (size_t)(s - name);
        s = skipBlanks(s, end_);
        if (s < end_ && *s == '=') s = skipBlanks(s + 1, end_);
        size_t nameAt = attrs_.here();
        attrs_.bytes.append(name, nameLength);
        if (hasNulByte(name, nameLength)) replaceNulBytes(attrs_.bytes, nameAt);
        attrs_.bytes += '\0';
        size_t valueAt = attrs_.here();
        if (s < end_ && (*s == '"' || *s == '\'')) {
            const char *open = s;
            const char *close = static_cast<const char *>(
                std::memchr(s + 1, *s, (size_t)(end_ - s - 1)));
            if (!close) return fail("Unterminated string", open);
            if (!decode(s + 1, close, true, attrs_.bytes)) return false;
            s = close + 1;
        } else if (s >= end_ || *s == '>') {
            attrs_.bytes.append(attrs_.bytes, nameAt, valueAt - nameAt - 1);
        } else {
            const char *v = s;
            while (s < end_ && !isBlank(*s) && *s != '>') s++;
            if (s >= end_) return fail("Missing \">\"", s);
            if (!decode(v, s, true, attrs_.bytes)) return false;
        }
        /* A nameless attribute is dropped, a repeated one too (the first
         * holds). */
        if (nameLength == 0) attrs_.bytes.resize(nameAt);
        else attrs_.add(nameAt, valueAt);
    }
    p = s;
    return true;
}

bool SimpleParser::comment(const char *&p)
{
    const char *close = findSeq(p + 4, end_, "-->", 3);
    if (!close) return fail("Unterminated comment", p);
    const char *s = p + 4;
    p = close + 3;
    std::string_view text = lineEnded(s, close);
    domTreeComment(b_, text.data(), (int)text.size());
    return true;
}

bool SimpleParser::doctype(const char *&p)
{
    const char *s = p + 9;
    bool subset = false;
    while (s < end_) {
        char c = *s;
        if (c == '"' || c == '\'') {
            const char *close = static_cast<const char *>(
                std::memchr(s + 1, c, (size_t)(end_ - s - 1)));
            if (!close) break;
            s = close + 1;
        } else if (subset && c == '<' && end_ - s >= 4 && std::memcmp(s, "<!--", 4) == 0) {
            const char *close = findSeq(s + 4, end_, "-->", 3);
            if (!close) break;
            s = close + 3;
        } else if (subset && c == '<' && end_ - s >= 2 && s[1] == '?') {
            const char *close = findSeq(s + 2, end_, "?>", 2);
            if (!close) break;
            s = close + 2;
        } else if (c == '[') {
            subset = true;
            s++;
        } else if (c == ']') {
            subset = false;
            s++;
        } else if (c == '>' && !subset) {
            p = s + 1;
            return true;
        } else {
            s++;
        }
    }
    return fail("Unterminated DOCTYPE definition", p);
}

bool SimpleParser::cdata(const char *&p)
{
    const char *s = p + 9;
    const char *close = findSeq(s, end_, "]]>", 3);
    if (!close) return fail("Unterminated CDATA definition", p);
    p = close + 3;
    if (close == s || !b_->currentNode) return true;
    std::string_view text = lineEnded(s, close);
    domTreeCDATA(b_, text.data(), (int)text.size());
    return true;
}

bool SimpleParser::processingInstruction(const char *&p)
{
    const char *close = findSeq(p + 2, end_, "?>", 2);
    if (!close) return fail("Unterminated processing instruction(PI)", p);
    const char *data;
    std::string target;
    bool isPI = splitProcessingInstruction(p + 2, close, target, &data);
    p = close + 2;
    if (!isPI) return true;
    std::string_view text = lineEnded(data, close);
    domTreeProcessingInstruction(b_, target.c_str(), text.data(), (int)text.size());
    return true;
}

} // namespace
} // namespace kelp_parsers

using namespace kelp_parsers;

extern "C" domDocument *XML_SimpleParseDocument(const char *xml, int length,
                                                int ignoreWhiteSpaces, const char *baseURI,
                                                char *extResolver, int *pos, char **errStr)
{
    ReaderSetup setup{ignoreWhiteSpaces, 1, 0, baseURI, extResolver};
    return buildWithReader(setup, pos, errStr, [&](domTreeBuilder *b) {
        SimpleParser parser(xml, length > 0 ? (size_t)length : 0, b);
        parser.run();
        return parser.failure;
    });
}
