/*
 * html.cpp --
 *
 *	The tolerant HTML reader behind `dom parse -html`.  Element and
 *	attribute names are folded to lower case (ASCII only) in a copy;
 *	the text itself is never written to.  Reading goes on to the end of
 *	the text: top-level elements, comments and processing instructions
 *	after the first element are kept, as asHTML writes them.
 *
 *	Kept on purpose: an attribute without value gets the value "1";
 *	"option" is an empty element, so `<option>a` reads as an empty
 *	option followed by the text "a"; numeric references never fail
 *	(code point 0, surrogates and values above U+10FFFF give U+FFFD);
 *	script and style content is raw text ended only by the element's
 *	own end tag.
 *
 *	Whether an end tag's element is open is answered from a count per
 *	name of the open elements, so stray end tags inside deep unclosed
 *	markup cost no walk up the tree.
 */

#include "parsers/parsers.h"

#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>

#include <tcl.h>

#include "parsers/charref.h"
#include "parsers/html_entities.h"
#include "parsers/parse_common.h"
#include "parsers/scan.h"

namespace kelp_parsers {
namespace {

bool oneOf(std::string_view name, std::initializer_list<std::string_view> names)
{
    for (std::string_view n : names) {
        if (n == name) return true;
    }
    return false;
}

bool isEmptyElement(std::string_view name)
{
    return oneOf(name, {"area", "br", "base", "basefont", "col", "embed", "frame", "hr", "img",
                        "input", "isindex", "link", "meta", "option", "param", "spacer"});
}

/* Elements an end tag of an enclosing element may close on the way. */
bool closesImplicitly(std::string_view name)
{
    return oneOf(name, {"a", "b", "colgroup", "dd", "dt", "font", "form", "head", "html", "i",
                        "li", "noscript", "option", "p", "span", "tbody", "td", "tfoot", "thead",
                        "th", "tr", "tt", "ul"});
}

/* Elements the end of the input may close. */
bool closesAtEnd(std::string_view name)
{
    return oneOf(name, {"body", "colgroup", "dd", "dt", "head", "html", "li", "option", "p",
                        "tbody", "td", "tfoot", "thead", "th", "tr", "ul"});
}

void appendCodePoint(std::string &out, uint32_t cp)
{
    if (isReferableCodePoint(cp)) domAppendUtf8(out, cp);
    else out += "\xEF\xBF\xBD";   /* U+FFFD */
}

/* Appends s..e to out with character and entity references translated;
 * malformed references are kept as written, nothing fails. */
void translateReferences(const char *s, const char *e, std::string &out)
{
    while (s < e) {
        const char *amp = static_cast<const char *>(std::memchr(s, '&', (size_t)(e - s)));
        if (!amp) amp = e;
        out.append(s, (size_t)(amp - s));
        if (amp == e) break;
        s = amp + 1;
        if (s < e && *s == '#') {
            const char *d = s + 1;
            bool hex = d < e && (*d == 'x' || *d == 'X');
            if (hex) d++;
            uint32_t cp;
            const char *after = readCharRefDigits(d, e, hex, &cp);
            if (after == d) {   /* no digits: not a reference */
                out += '&';
                continue;
            }
            appendCodePoint(out, cp);
            s = (after < e && *after == ';') ? after + 1 : after;
            continue;
        }
        const char *name = s;
        const char *letters = s;
        while (letters < e && isAsciiAlpha(*letters)) letters++;
        const char *alnum = letters;
        while (alnum < e && isAsciiAlnum(*alnum)) alnum++;
        int cp = -1;
        const char *after = alnum;
        if (alnum > name) cp = htmlEntityCodePoint(name, (size_t)(alnum - name));
        if (cp < 0 && alnum > letters && letters > name) {
            after = letters;
            cp = htmlEntityCodePoint(name, (size_t)(letters - name));
        }
        if (cp < 0) {
            out += '&';
            continue;
        }
        domAppendUtf8(out, (uint32_t)cp);
        s = (after < e && *after == ';') ? after + 1 : after;
    }
}

class HtmlParser {
  public:
    HtmlParser(const char *html, size_t length, domTreeBuilder *b)
        : start_(html), end_(html + length), b_(b)
    {}

    void run();
    ParseFailure failure;

  private:
    const char *start_, *end_;
    domTreeBuilder *b_;
    domNode *last_ = nullptr;          /* last element or text made, or element closed */
    std::unordered_map<std::string_view, size_t> openCount_;   /* by interned name */
    std::string name_, scratch_;
    TagAttrs attrs_;

    bool fail(const char *msg, const char *at)
    {
        failure.set(msg, (long)(at - start_));
        return false;
    }

    domNode *current() { return b_->currentNode; }
    static std::string_view nameOf(domNode *node) { return node->nodeName; }
    bool isOpen(std::string_view name)
    {
        auto it = openCount_.find(name);
        return it != openCount_.end() && it->second > 0;
    }
    void closeCurrent();
    void closeTo(domNode *target);

    bool markup(const char *&p);
    bool declaration(const char *&p);
    bool startTag(const char *&p);
    bool attributes(const char *&p);
    bool endTag(const char *&p);
    bool processingInstruction(const char *&p);
    void text(const char *s, const char *e);
    void rawText(const char *&p);
    bool atEnd(const char *p);
};

void HtmlParser::closeCurrent()
{
    domNode *node = current();
    if (!node) return;
    auto it = openCount_.find(nameOf(node));
    if (it != openCount_.end() && it->second > 0) it->second--;
    domTreeEndElement(b_);
    last_ = node;
}

/* Closes elements until target (an open element, or NULL) is current. */
void HtmlParser::closeTo(domNode *target)
{
    while (current() && current() != target) closeCurrent();
}

void HtmlParser::run()
{
    const char *p = start_;
    for (;;) {
        if (p >= end_) {
            atEnd(p);
            return;
        }
        if (*p != '<') {
            const char *e = static_cast<const char *>(std::memchr(p, '<', (size_t)(end_ - p)));
            if (!e) e = end_;
            text(p, e);
            p = e;
            continue;
        }
        if (!markup(p)) return;
        if (b_->error != DOM_TREE_OK) {
            failure.set(b_->errorMessage, -1);
            return;
        }
    }
}

/* Dispatches the markup at p ("<"). */
bool HtmlParser::markup(const char *&p)
{
    char next = p + 1 < end_ ? p[1] : '\0';
    if (next == '!') return declaration(p);
    if (next == '/' && p + 2 < end_) return endTag(p);
    if (next == '?') return processingInstruction(p);
    if (p + 1 < end_ && isAsciiAlnum(next)) return startTag(p);
    /* A "<" that starts no markup is text, up to the next "<". */
    const char *e = p + 1 < end_
                        ? static_cast<const char *>(std::memchr(p + 1, '<', (size_t)(end_ - p - 1)))
                        : nullptr;
    if (!e) e = end_;
    text(p, e);
    p = e;
    return true;
}

bool HtmlParser::declaration(const char *&p)
{
    if (end_ - p >= 4 && p[2] == '-' && p[3] == '-') {
        const char *close = findSeq(p + 4, end_, "-->", 3);
        if (!close) return fail("Unterminated comment", p);
        domTreeComment(b_, p + 4, (int)(close - p - 4));
        p = close + 3;
        return true;
    }
    if (end_ - p >= 9 && std::memcmp(p + 2, "[CDATA[", 7) == 0) {
        const char *close = findSeq(p + 9, end_, "]]>", 3);
        if (!close) return fail("Unterminated CDATA definition", p);
        if (current() && close > p + 9) {
            domTreeCDATA(b_, p + 9, (int)(close - p - 9));
        }
        p = close + 3;
        return true;
    }
    static const char doctype[] = "doctype";
    bool isDoctype = end_ - p >= 9;
    for (int i = 0; isDoctype && i < 7; i++) isDoctype = asciiLower(p[2 + i]) == doctype[i];
    if (!isDoctype) return fail("Incorrect <!... tag", p);
    const char *s = p + 9;
    bool subset = false;
    for (; s < end_; s++) {
        if (*s == '[') subset = true;
        else if (*s == ']') subset = false;
        else if (*s == '>' && !subset) break;
    }
    if (s >= end_) return fail("Unterminated DOCTYPE definition", p);
    p = s + 1;
    return true;
}

/* "<?" up to the first ">", as HTML has it; a "?" just before that ">"
 * (the XML form "?>") is not part of the data. */
bool HtmlParser::processingInstruction(const char *&p)
{
    const char *gt = static_cast<const char *>(std::memchr(p + 2, '>', (size_t)(end_ - p - 2)));
    if (!gt) return fail("Unterminated processing instruction(PI)", p);
    const char *close = gt > p + 2 && gt[-1] == '?' ? gt - 1 : gt;
    const char *data;
    std::string target;
    bool isPI = splitProcessingInstruction(p + 2, close, target, &data);
    p = gt + 1;
    if (isPI) domTreeProcessingInstruction(b_, target.c_str(), data, (int)(close - data));
    return true;
}

void HtmlParser::text(const char *s, const char *e)
{
    if (!current() || s == e) return;
    domNode *parent = current();
    domNode *before = parent->lastChild;
    int beforeLength = before && before->nodeType == TEXT_NODE
                           ? reinterpret_cast<domTextNode *>(before)->valueLength : -1;
    if (std::memchr(s, '&', (size_t)(e - s))) {
        scratch_.clear();
        translateReferences(s, e, scratch_);
        domTreeText(b_, scratch_.data(), (int)scratch_.size());
    } else {
        domTreeText(b_, s, (int)(e - s));
    }
    domTreeFlushText(b_);
    /* The text is the last node unless it was dropped. */
    domNode *after = parent->lastChild;
    if (after && after->nodeType == TEXT_NODE &&
        (after != before || reinterpret_cast<domTextNode *>(after)->valueLength != beforeLength))
        last_ = after;
}

bool HtmlParser::startTag(const char *&p)
{
    const char *s = p + 1;
    name_.clear();
    while (s < end_ && !isBlank(*s) && *s != '/' && *s != '<' && *s != '>') {
        if (!isAsciiAlnum(*s)) {
            /* Not a tag after all: text, from the "<" to the next one. */
            const char *e = static_cast<const char *>(std::memchr(s, '<', (size_t)(end_ - s)));
            if (!e) e = end_;
            text(p, e);
            p = e;
            return true;
        }
        name_ += asciiLower(*s++);
    }
    if (s >= end_) return fail("Missing \">\"", s);

    attrs_.clear();
    attrs_.bytes = name_;
    attrs_.bytes += '\0';
    if (!attributes(s)) return false;
    bool empty = false;
    if (s < end_ && *s == '/') {
        s++;
        if (s >= end_ || *s != '>') return fail("Syntax Error", s);
        empty = true;
    }
    if (s < end_ && *s == '>') s++;
    p = s;

    domNode *cur = current();
    if (cur && oneOf(name_, {"a", "b", "p", "pre"}) && nameOf(cur) == name_) closeCurrent();
    const char **atts = attrs_.finish();
    if (domTreeStartElement(b_, attrs_.elementName(), atts, -1) != DOM_TREE_OK) return true;
    domNode *element = current();
    last_ = element;
    bool raw = name_ == "script" || name_ == "style";
    if (!raw && (empty || isEmptyElement(name_))) {
        domTreeEndElement(b_);
        return true;
    }
    openCount_[nameOf(element)]++;
    if (raw) rawText(p);
    return true;
}

/* The content of script or style, up to its own end tag ("</", blanks,
 * the name in any case, then a blank, "<", ">" or the end, so that the
 * end tag reads this name) or the end of the text: one text node,
 * untranslated.  Any other markup in it, "</style>" in a script
 * included, is text. */
void HtmlParser::rawText(const char *&p)
{
    const char *s = p;
    const char *close = end_;
    const std::string_view own = name_;
    for (const char *t = s; (t = findSeq(t, end_, "</", 2)) != nullptr; t += 2) {
        const char *n = skipBlanks(t + 2, end_);
        if ((size_t)(end_ - n) < own.size()) break;
        size_t i = 0;
        while (i < own.size() && asciiLower(n[i]) == own[i]) i++;
        if (i < own.size()) continue;
        const char *after = n + own.size();
        if (after == end_ || isBlank(*after) || *after == '<' || *after == '>') {
            close = t;
            break;
        }
    }
    domTreeTextNode(b_, s, (int)(close - s));
    if (current() && current()->lastChild) last_ = current()->lastChild;
    p = close;
}

/* Reads attributes up to "/", "<", ">" or the end of the text. */
bool HtmlParser::attributes(const char *&p)
{
    const char *s = p;
    for (;;) {
        s = skipBlanks(s, end_);
        if (s >= end_ || *s == '/' || *s == '<' || *s == '>') break;
        size_t nameAt = attrs_.here();
        const char *name = s;
        for (; s < end_ && !isBlank(*s) && *s != '=' && *s != '>'; s++) {
            if (*s == '\0') attrs_.bytes += "\xEF\xBF\xBD";
            else attrs_.bytes += asciiLower(*s);
        }
        size_t nameLength = (size_t)(s - name);
        attrs_.bytes += '\0';
        size_t valueAt = attrs_.here();
        s = skipBlanks(s, end_);
        if (s >= end_ || *s != '=') {
            attrs_.bytes += '1';
        } else {
            s = skipBlanks(s + 1, end_);
            if (s < end_ && (*s == '"' || *s == '\'')) {
                const char *close = static_cast<const char *>(
                    std::memchr(s + 1, *s, (size_t)(end_ - s - 1)));
                if (!close) return fail("Unterminated string", s);
                translateReferences(s + 1, close, attrs_.bytes);
                if (hasNulByte(s + 1, (size_t)(close - s - 1))) replaceNulBytes(attrs_.bytes, valueAt);
                s = close + 1;
            } else if (s >= end_ || *s == '>') {
                std::string own = attrs_.bytes.substr(nameAt, valueAt - nameAt - 1);
                attrs_.bytes += own;
            } else {
                const char *v = s;
                while (s < end_ && !isBlank(*s) && *s != '>') s++;
                if (s >= end_) return fail("Missing \">\"", s);
                translateReferences(v, s, attrs_.bytes);
                if (hasNulByte(v, (size_t)(s - v))) replaceNulBytes(attrs_.bytes, valueAt);
            }
        }
        /* A nameless attribute is dropped, a repeated one too (the first
         * holds). */
        if (nameLength == 0) attrs_.bytes.resize(nameAt);
        else attrs_.add(nameAt, valueAt);
    }
    p = s;
    return true;
}

bool HtmlParser::endTag(const char *&p)
{
    const char *s = p + 2;
    /* Raw text ends at "</" + blanks + its element's name: read that
     * name here too. */
    domNode *open = current();
    if (open && (nameOf(open) == "script" || nameOf(open) == "style")) s = skipBlanks(s, end_);
    name_.clear();
    while (s < end_ && !isBlank(*s) && *s != '<' && *s != '>') name_ += asciiLower(*s++);
    if (s >= end_) return fail("Missing \">\"", s);
    if (name_.empty()) return fail("Null markup name", s);
    const char *afterName = s;

    domNode *cur = current();
    /* An end tag of no open element is ignored; "option" is never open,
     * so its end tags always are. */
    if (cur && isOpen(name_)) {
        if (nameOf(cur) == name_) {
            closeCurrent();
        } else if (nameOf(cur) == "table" && (name_ == "tr" || name_ == "td")) {
            closeTo(last_ ? last_->parentNode : nullptr);
            closeCurrent();
        } else if (closesImplicitly(nameOf(cur)) || (nameOf(cur) == "div" && name_ == "form")
                   || name_ == "body") {
            closeCurrent();
            closeCurrent();
        } else {
            std::string msg = "Unterminated element '" + name_ + "' (within '";
            msg.append(nameOf(cur));
            msg += "')";
            failure.set(msg.c_str(), (long)(afterName - start_));
            return false;
        }
    }

    s = skipBlanks(s, end_);
    if (s < end_ && *s == '>') s++;
    else if (s >= end_ || *s != '<') return fail("Missing \">\"", s);
    p = s;
    return true;
}

/* The end of the text: open elements the end may close are closed. */
bool HtmlParser::atEnd(const char *p)
{
    domNode *node = last_;
    while (current()) {
        domNode *parent = node ? node->parentNode : nullptr;
        if (!parent || !closesAtEnd(nameOf(parent))) return fail("Unexpected end", p);
        closeTo(parent);
        closeCurrent();
        node = parent;
    }
    return true;
}

} // namespace
} // namespace kelp_parsers

using namespace kelp_parsers;

extern "C" domDocument *HTML_SimpleParseDocument(const char *html, int length,
                                                 int ignoreWhiteSpaces, int *pos, char **errStr)
{
    ReaderSetup setup{ignoreWhiteSpaces, 0, 1, nullptr, nullptr};
    return buildWithReader(setup, pos, errStr, [&](domTreeBuilder *b) {
        HtmlParser parser(html, length > 0 ? (size_t)length : 0, b);
        parser.run();
        return parser.failure;
    });
}
