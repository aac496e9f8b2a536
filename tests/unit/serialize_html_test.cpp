// The HTML writer.
#include "serialize_fixtures.h"

using namespace serialize_test;

namespace {

struct HtmlCase {
    const char *in;
    // Refers to an array that lives only as long as the braces-built case it belongs to, so a
    // copied case must not outlive the table.
    std::initializer_list<const char *> options;
    const char *expected;
};

TEST(AsHTML, Table)
{
    const HtmlCase cases[] = {
        // names lower-cased whole, ASCII letters only
        {"<P CLASS='x' onClick='f()'>t</P>", {}, "<p class=\"x\" onclick=\"f()\">t</p>"},
        {"<A\xC3\x89Z/>", {}, "<a\xC3\x89z></a\xC3\x89z>"},
        // empty elements get no end tag, in any case
        {"<div><br/><IMG src='a'/><hr>x</hr></div>", {},
         "<div>\n<br><img src=\"a\"><hr>x\n</div>"},
        // script and style content is not escaped; other text is
        {"<script>if (a &lt; b &amp;&amp; c) f();</script>", {},
         "<script>if (a < b && c) f();</script>"},
        {"<STYLE>p &gt; b {}</STYLE>", {}, "<style>p > b {}</style>"},
        {"<p>a &lt; b &amp; c &gt; d \"q\"</p>", {}, "<p>a &lt; b &amp; c &gt; d \"q\"</p>"},
        {"<p t='a&quot;&lt;&#10;'/>", {}, "<p t=\"a&quot;&lt;&#xA;\"></p>"},
        // line breaks only around element content of several children
        {"<div><p>a</p><p>b</p></div>", {}, "<div>\n<p>a</p><p>b</p>\n</div>"},
        {"<div>a<p>b</p></div>", {}, "<div>a<p>b</p>\n</div>"},
        {"<div><p>b</p>a</div>", {}, "<div>\n<p>b</p>a</div>"},
        {"<div><p>b</p></div>", {}, "<div><p>b</p></div>"},
        // processing instructions end with >
        {"<p><?php echo 1?></p>", {}, "<p><?php echo 1></p>"},
        {"<p><!-- c --></p>", {}, "<p><!-- c --></p>"},
        // named entities, numeric references
        {"<p t='\xC3\xA9'>\xC3\xA9\xC4\x80</p>", {"-htmlEntities"},
         "<p t=\"&eacute;\">&eacute;\xC4\x80</p>"},
        {"<p>\xC3\xA9\xC4\x80</p>", {"-escapeNonASCII"}, "<p>&#233;&#256;</p>"},
        {"<p>\xC3\xA9\xC4\x80</p>", {"-escapeNonASCII", "-htmlEntities"}, "<p>&eacute;&#256;</p>"},
    };
    for (const HtmlCase &c : cases) {
        Doc d = parseXML(c.in);
        // parseXML has already recorded the failure. Skipping keeps a null document from the
        // writer and lets the other cases run.
        if (!d.doc) continue;
        EXPECT_EQ(asHTML(d.doc, c.options), c.expected) << c.in;
    }
}

TEST(AsHTML, LongNamesAreWrittenWhole)
{
    // Both tags must carry all 200 characters in lower case, so a name cut to a short fixed buffer
    // would show in either one.
    std::string name(200, 'X');
    Doc d = newDoc(name.c_str());
    std::string lower(200, 'x');
    EXPECT_EQ(asHTML(d.doc), "<" + lower + "></" + lower + ">");
}

TEST(AsHTML, CDATAAndRawText)
{
    Doc d = newDoc("p");
    addText(d.root(), "&");
    addText(d.root(), "a<b", CDATA_SECTION_NODE);
    domNode *raw = addText(d.root(), "<i>&amp;</i>");
    // Marks the node's text as ready markup: its "&amp;" stays as it is, while the plain "&"
    // before it is escaped, and so is the "<" of the CDATA section.
    raw->nodeFlags |= NODE_FLAG_RAW_TEXT;
    EXPECT_EQ(asHTML(d.doc), "<p>&amp;a&lt;b<i>&amp;</i></p>");
    domNode *script = addElement(d.root(), "script");
    addText(script, "x<y", CDATA_SECTION_NODE);
    // Inside script even a CDATA section is written unescaped, in contrast to the one in p above.
    // Writing starts at the element, so the p around it does not appear.
    EXPECT_EQ(asHTML(script), "<script>x<y</script>");
}

TEST(AsHTML, DoctypeAndErrors)
{
    Doc d = newDoc("html");
    domDocInfo info{};
    info.publicId = const_cast<char *>("-//W3C//DTD HTML 4.01//EN");
    info.systemId = const_cast<char *>("http://www.w3.org/TR/html4/strict.dtd");
    d.doc->docInfo = &info;
    EXPECT_EQ(asHTML(d.doc, {"-doctypeDeclaration", "1"}),
              "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\" "
              "\"http://www.w3.org/TR/html4/strict.dtd\">\n<html></html>");
    // The document only borrows info, a local holding string literals. Being declared after d,
    // info is gone before d frees the document, so the pointer has to be cleared first.
    d.doc->docInfo = nullptr;

    // The target is an untyped pointer because the same entry takes a node or a document. The full
    // usage allows six words: two for -channel, one for each flag and two for -doctypeDeclaration.
    // The last case passes seven and so fails on the count.
    struct ErrorCase {
        void *target;
        std::initializer_list<const char *> options;
        const char *message;
    } cases[] = {
        {d.root(), {"-doctypeDeclaration", "1"},
         "-doctypeDeclaration as flag to the method 'asHTML' is only allowed for domDocCmds"},
        {d.doc, {"-doctypeDeclaration"}, "-doctypeDeclaration must have a boolean value as argument"},
        {d.doc, {"-channel"}, "-channel must have a channeldID as argument"},
        {d.doc, {"-channel", "stdin"}, "channel \"stdin\" wasn't opened for writing"},
        {d.doc, {"-indent", "2"}, "bad option \"-indent\": must be -channel, -escapeNonASCII, "
                                  "-htmlEntities, or -doctypeDeclaration"},
        {d.doc, {"-htmlEntities", "-htmlEntities", "-htmlEntities", "-htmlEntities",
                 "-htmlEntities", "-htmlEntities", "-htmlEntities"},
         "wrong # args: should be \"obj asHTML ?-channel <channelId>? ?-escapeNonASCII? "
         "?-htmlEntities? ?-doctypeDeclaration <boolean>?\""},
    };
    for (ErrorCase &c : cases) {
        std::string msg;
        EXPECT_EQ(callMethod(serializeAsHTML, c.target, "asHTML", c.options, &msg), TCL_ERROR);
        EXPECT_EQ(msg, c.message);
    }
}

// Guards against recursion per level: even 100 bytes of stack for each element would add up to 100
// MB here. Freeing the document at the end of the test meets the same depth.
TEST(AsHTML, MillionNestedElements)
{
    const int depth = 1000000;
    Doc d = deepChain("DIV", depth);
    std::string out = asHTML(d.doc);
    // Each element gives 5 bytes for "<div>" and 6 for "</div>". The exact size also shows that no
    // line breaks were added, as each element has at most one child.
    ASSERT_EQ(out.size(), (size_t)depth * 11);
    EXPECT_EQ(out.compare(0, 10, "<div><div>"), 0);
}

} // namespace
