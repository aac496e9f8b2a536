// The simple XML and HTML readers from C: inputs in buffers of exactly
// their length (no NUL after them, so the sanitizer build sees any read
// past the end), the shape of the trees, and the HTML entity table.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dom/dom.h"
#include "kelp_test.h"
#include "parsers/html_entities.h"
#include "parsers/parsers.h"

namespace {

struct Result {
    domDocument *doc = nullptr;
    std::string error;
    // A reader that never writes the position leaves -1 here, which still passes the "not past the
    // prefix" checks below.
    int pos = -1;
    // The document belongs to this object. parse() hands it out through a unique_ptr because a
    // copied Result would free the same document a second time.
    ~Result()
    {
        if (doc) domFreeDocument(doc, nullptr, nullptr);
    }
};

// Parses a heap copy of exactly text.size() bytes.
std::unique_ptr<Result> parse(const std::string &text, bool html, int ignoreWhiteSpaces = 1)
{
    std::vector<char> exact(text.begin(), text.end());
    // The empty prefix goes in as a null pointer with length 0, so a reader that touches even one
    // byte of it faults.
    const char *bytes = exact.empty() ? nullptr : exact.data();
    auto r = std::make_unique<Result>();
    char *err = nullptr;
    if (html) {
        r->doc = HTML_SimpleParseDocument(bytes, (int)exact.size(), ignoreWhiteSpaces, &r->pos, &err);
    } else {
        r->doc = XML_SimpleParseDocument(bytes, (int)exact.size(), ignoreWhiteSpaces, nullptr,
                                         nullptr, &r->pos, &err);
    }
    // The message is allocated by the reader and released here. Tests see just the string, where
    // empty stands for success.
    if (err) {
        r->error = err;
        Tcl_Free(err);
    }
    return r;
}

// Only for nodes laid out as domTextNode. The stored length decides the end, so a NUL inside the
// value would not cut it short.
std::string value(domNode *node)
{
    domTextNode *t = reinterpret_cast<domTextNode *>(node);
    return std::string(t->nodeValue, (size_t)t->valueLength);
}

} // namespace

TEST(SimpleReader, EveryPrefixStaysInsideItsBuffer)
{
    // The internal subset hides a ">" in an entity value and a "]" in a comment, which a plain
    // search for its end would stop at. The last byte closes the root element, so each shorter
    // prefix is an incomplete document.
    const std::string doc =
        "<?xml version='1.0'?><!DOCTYPE a [<!ENTITY e '>'><!-- ']' -->]><!--c-->"
        "<a xmlns:p='u' p:b=\"1&amp;2&#x10000;\" c=d e>t&lt;&#233;\r\n<![CDATA[x]]>"
        "<?pi x?><p:e/></a>";
    for (size_t n = 0; n <= doc.size(); n++) {
        auto r = parse(doc.substr(0, n), false);
        // A document is expected even when parsing fails, so success has to be read from the error
        // and not from the pointer.
        ASSERT_NE(r->doc, nullptr);
        if (n < doc.size()) {
            EXPECT_FALSE(r->error.empty()) << n;
            EXPECT_LE(r->pos, (int)n) << n;
        } else {
            EXPECT_EQ(r->error, "");
        }
    }
}

TEST(SimpleReader, TextRunsBesideCDATAStaySeparate)
{
    auto r = parse("<a>x<![CDATA[y]]>z</a>", false);
    ASSERT_EQ(r->error, "");
    domNode *a = r->doc->documentElement;
    std::vector<std::string> texts;
    for (domNode *c = a->firstChild; c; c = c->nextSibling) {
        EXPECT_EQ(c->nodeType, TEXT_NODE);
        texts.push_back(value(c));
    }
    // The CDATA section arrives as an ordinary text node but is not merged with its neighbours:
    // three nodes, not one "xyz".
    EXPECT_EQ(texts, (std::vector<std::string>{"x", "y", "z"}));
}

TEST(SimpleReader, LineEndsAndAttributeValuesNormalized)
{
    // In x the tab becomes a space and the CR LF pair becomes one space, not two. In y the newline
    // is written as a character reference and so survives. In the text, CR LF and a lone CR each
    // turn into one newline.
    auto r = parse("<a x='1\t2\r\n3' y='&#10;'>p\r\nq\rr</a>", false);
    ASSERT_EQ(r->error, "");
    domNode *a = r->doc->documentElement;
    domAttrNode *x = a->firstAttr;
    ASSERT_NE(x, nullptr);
    EXPECT_STREQ(x->nodeValue, "1 2 3");
    EXPECT_STREQ(x->nextSibling->nodeValue, "\n");
    EXPECT_EQ(value(a->firstChild), "p\nq\nr");
}

TEST(HtmlReader, EveryPrefixStaysInsideItsBuffer)
{
    // Holds a bare "<" in a script, an end tag whose case differs from its start tag, references
    // without a semicolon and p, li and td elements left open, so that cuts fall inside each of
    // them.
    const std::string page =
        "<!DOCTYPE html><HTML><head><script>a<b</script><style>p{}</STYLE></head>"
        "<body class=x hidden onload='f()'><!--c--><p>a &copy b &#x41<br><ul><li>x<li>y</ul>"
        "<table><tr><td>1<td>2</table><select><option>o</option></select></body></HTML>";
    for (size_t n = 0; n <= page.size(); n++) {
        auto r = parse(page.substr(0, n), true);
        ASSERT_NE(r->doc, nullptr);
        // The error is left unchecked here, unlike in the XML test, which demands one for each
        // shorter prefix.
        EXPECT_LE(r->pos, (int)n) << n;
    }
}

TEST(HtmlReader, OptionIsEmptyAndItsLabelFollows)
{
    auto r = parse("<select><option>a<option>b</select>", true);
    ASSERT_EQ(r->error, "");
    domNode *select = r->doc->documentElement;
    std::vector<std::string> kids;
    for (domNode *c = select->firstChild; c; c = c->nextSibling) {
        // Elements are noted by name and text by value in one list, so the comparison covers the
        // order of both kinds.
        kids.push_back(c->nodeType == ELEMENT_NODE ? std::string(c->nodeName) : value(c));
        if (c->nodeType == ELEMENT_NODE) {
            EXPECT_EQ(c->firstChild, nullptr);
        }
    }
    EXPECT_EQ(kids, (std::vector<std::string>{"option", "a", "option", "b"}));
}

TEST(HtmlReader, EmptyScriptStillHasItsTextNode)
{
    auto r = parse("<div><script></script></div>", true);
    ASSERT_EQ(r->error, "");
    domNode *script = r->doc->documentElement->firstChild;
    // Stops the test before the lines below follow a null pointer.
    ASSERT_NE(script->firstChild, nullptr);
    EXPECT_EQ(script->firstChild->nodeType, TEXT_NODE);
    EXPECT_EQ(value(script->firstChild), "");
}

TEST(HtmlEntities, TableRoundTrips)
{
    EXPECT_EQ(kelp_parsers::htmlEntityCodePoint("amp", 3), '&');
    EXPECT_EQ(kelp_parsers::htmlEntityCodePoint("apos", 4), '\'');
    EXPECT_EQ(kelp_parsers::htmlEntityCodePoint("nbsp", 4), 0xA0);
    EXPECT_EQ(kelp_parsers::htmlEntityCodePoint("thetasym", 8), 0x3D1);
    EXPECT_EQ(kelp_parsers::htmlEntityCodePoint("diams", 5), 0x2666);
    EXPECT_EQ(kelp_parsers::htmlEntityCodePoint("Amp", 3), -1);
    EXPECT_EQ(kelp_parsers::htmlEntityCodePoint("ampx", 3), '&');   // length counts
    EXPECT_EQ(kelp_parsers::htmlEntityCodePoint("", 0), -1);
    int names = 0;
    for (int cp = 0; cp < 0x10000; cp++) {
        const char *name = kelp_parsers::htmlEntityNameOf(cp);
        if (!name) continue;
        names++;
        // The name must lead back to the code point it was found under.
        EXPECT_EQ(kelp_parsers::htmlEntityCodePoint(name, std::strlen(name)), cp) << name;
    }
    // Counts code points that have a name. A second name for a code point already named would not
    // change it.
    EXPECT_EQ(names, 253);
}

TEST(SimpleReader, RepeatedAttributesAcrossTagsOfEverySize)
{
    // 64 names then a repeat (the filter's limit), then tags after it.
    std::string doc = "<a";
    for (int i = 0; i < 64; i++) doc += " n" + std::to_string(i) + "='" + std::to_string(i) + "'";
    doc += " n0='again'><b c='1' c='2' d='3'/><e";
    // The names run m0 to m149 twice, so of 300 attributes 150 must remain.
    for (int i = 0; i < 300; i++) doc += " m" + std::to_string(i % 150) + "='" + std::to_string(i) + "'";
    doc += "/></a>";
    auto r = parse(doc, false);
    // A repeated attribute is not an error: the later one is dropped and the first value stays, so
    // n0 keeps "0" and c keeps "1".
    ASSERT_EQ(r->error, "");
    auto count = [](domNode *n) {
        int k = 0;
        for (domAttrNode *a = n->firstAttr; a; a = a->nextSibling) k++;
        return k;
    };
    domNode *a = r->doc->documentElement;
    EXPECT_EQ(count(a), 64);
    EXPECT_STREQ(a->firstAttr->nodeValue, "0");
    domNode *b = a->firstChild;
    EXPECT_EQ(count(b), 2);
    EXPECT_STREQ(b->firstAttr->nodeValue, "1");
    EXPECT_EQ(count(b->nextSibling), 150);
}
