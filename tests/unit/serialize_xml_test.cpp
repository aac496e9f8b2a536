// The XML writer: layout, escaping, CDATA, doctype, options, channels,
// deep trees, and the round trip parse -> asXML -> parse.
#include "serialize_fixtures.h"

#include <cstdio>
#include <fstream>
#include <sstream>

using namespace serialize_test;

namespace {

// Compares the writer's output byte for byte with literal text. Table rows are parsed, written and
// compared, while CDATA sections, raw text and hand-set docInfo records are put together node by
// node before writing. Tests go through callMethod where the return code or the interpreter's
// result counts, and through asXML where only the text does. Channel tests open a file through the
// test interpreter, write, close the channel and only then read the file. The round trip needs
// describe, which turns a tree into text so that two trees can be compared as strings.
struct XmlCase {
    const char *in;
    // The list does not own its words. Their backing array lives as long as the row because the
    // row is brace-initialised in place; a copy of the row kept beyond the table's life would
    // point at a dead array.
    std::initializer_list<const char *> options;
    const char *expected;
};

TEST(AsXML, LayoutAndEscaping)
{
    // Widths outside 0..8 are accepted and clamped or switched off: 20 is written with eight
    // spaces, -5 gives the same text as "no". Width 0 is not the same as "no", since it still
    // breaks the lines but puts nothing before the tags. A processing instruction is followed by a
    // line break and a comment is not, hence "<a><!--c--><b/>" on one line. The "-ind" row shows
    // that an option name may be shortened.
    const XmlCase cases[] = {
        {"<a/>", {}, "<a/>\n"},
        {"<a/>", {"-indent", "none"}, "<a/>"},
        {"<a>text</a>", {}, "<a>text</a>\n"},
        {"<a><b><c/></b></a>", {"-indent", "2"}, "<a>\n  <b>\n    <c/>\n  </b>\n</a>\n"},
        {"<a><b/></a>", {"-indent", "20"}, "<a>\n        <b/>\n</a>\n"},
        {"<a><b/></a>", {"-indent", "-5"}, "<a><b/></a>"},
        {"<a><b/></a>", {"-indent", "no"}, "<a><b/></a>"},
        {"<a><b/></a>", {"-indent", "0"}, "<a>\n<b/>\n</a>\n"},
        {"<a><b/></a>", {"-ind", "1"}, "<a>\n <b/>\n</a>\n"},
        // mixed content is written as it stands: no layout whitespace is
        // added below an element with a text child
        {"<a>t<b/>u</a>", {"-indent", "2"}, "<a>t<b/>u</a>\n"},
        {"<r><a>t<b>x</b></a></r>", {"-indent", "2"}, "<r>\n  <a>t<b>x</b></a>\n</r>\n"},
        {"<r><a>t<b><c/><d/></b></a><e/></r>", {"-indent", "1"},
         "<r>\n <a>t<b><c/><d/></b></a>\n <e/>\n</r>\n"},
        {"<r>\n  <a/>\n</r>", {"-indent", "4"}, "<r>\n  <a/>\n</r>\n"},
        {"<a><!--c--><b/></a>", {}, "<a><!--c--><b/>\n</a>\n"},
        {"<a><?pi data?></a>", {"-indent", "2"}, "<a>\n  <?pi data?>\n</a>\n"},
        {"<?p d?><!--c--><r/>", {}, "<?p d?>\n<!--c--><r/>\n"},
        // escaping in attributes and text
        {"<a x='&quot;&lt;&amp;&gt;&#10;&#9;&#13;&apos;'/>", {},
         "<a x=\"&quot;&lt;&amp;&gt;&#xA;&#x9;&#xD;'\"/>\n"},
        {"<a>\"&lt;&amp;&gt;'&#13;&#9;\n</a>", {}, "<a>\"&lt;&amp;&gt;'&#xD;\t\n</a>\n"},
        {"<a b='\xC3\xA9'>\xC3\xA9\xF0\x9F\x98\x80</a>", {"-escapeNonASCII"},
         "<a b=\"&#233;\">&#233;&#128512;</a>\n"},
        {"<a b='\xC3\xA9'>\xC3\xA9\xF0\x9F\x98\x80</a>", {},
         "<a b=\"\xC3\xA9\">\xC3\xA9\xF0\x9F\x98\x80</a>\n"},
        // namespace declarations are written as the attributes they are
        {"<p:a xmlns:p='u' p:x='1'><b xmlns='v'/></p:a>", {"-indent", "1"},
         "<p:a xmlns:p=\"u\" p:x=\"1\">\n <b xmlns=\"v\"/>\n</p:a>\n"},
        // comments and PI data are written as they are
        {"<a><!-- <&> --><?t <&>?></a>", {"-indent", "none"},
         "<a><!-- <&> --><?t <&>?></a>"},
    };
    for (const XmlCase &c : cases) {
        Doc d = parseXML(c.in);
        if (!d.doc) continue;
        EXPECT_EQ(asXML(d.doc, c.options), c.expected) << c.in;
    }
}

TEST(AsXML, NodeAndSubtree)
{
    Doc d = parseXML("<r><a x='1'><b>t&amp;</b></a></r>");
    domNode *a = d.root()->firstChild;
    // Indentation counts from the node being written, not from its place in the document: a is a
    // child of r, yet its own tag starts at column zero and b gets one space.
    EXPECT_EQ(asXML(a, {"-indent", "1"}), "<a x=\"1\">\n <b>t&amp;</b>\n</a>\n");
    EXPECT_EQ(asXML(a->firstChild->firstChild), "t&amp;");
    // the root node stands for the document's content
    EXPECT_EQ(asXML(d.doc->rootNode, {"-indent", "none"}), asXML(d.doc, {"-indent", "none"}));
}

TEST(AsXML, CDATASections)
{
    Doc d = newDoc("r");
    // "]]>" cannot stand inside a section, so the writer cuts each one after "]]". The section
    // closes there and the next one opens with ">". For "x]]>y]]>" this makes three sections
    // holding "x]]", ">y]]" and ">".
    addText(d.root(), "x]]>y]]>", CDATA_SECTION_NODE);
    addText(d.root(), "<&]]>", TEXT_NODE);
    EXPECT_EQ(asXML(d.doc, {"-indent", "none"}),
              "<r><![CDATA[x]]]]><![CDATA[>y]]]]><![CDATA[>]]>&lt;&amp;]]&gt;</r>");
}

TEST(AsXML, CDATASectionElements)
{
    Doc d = parseXML("<r xmlns:p='urn:p'><code>a]]&gt;b</code><p:code>c</p:code>"
                     "<code2>d</code2></r>");
    // Only the keys count here; no value is set on the entries. An element in no namespace is
    // looked up by its plain name, one in a namespace by URI, colon and local name, so the prefix
    // p plays no part. The lookup is exact: code2 stays ordinary text although "code" is in the
    // table.
    Tcl_HashTable names;
    Tcl_InitHashTable(&names, TCL_STRING_KEYS);
    int isNew;
    Tcl_CreateHashEntry(&names, "code", &isNew);
    Tcl_CreateHashEntry(&names, "urn:p:code", &isNew);
    domDocInfo info{};
    info.cdataSectionElements = &names;
    // info and names are locals of this test. The document's own pointer is kept and put back
    // before they go, because d is declared first and so is destroyed after them.
    domDocInfo *saved = d.doc->docInfo;
    d.doc->docInfo = &info;
    EXPECT_EQ(asXML(d.doc, {"-indent", "none"}),
              "<r xmlns:p=\"urn:p\"><code><![CDATA[a]]]]><![CDATA[>b]]></code>"
              "<p:code><![CDATA[c]]></p:code><code2>d</code2></r>");
    // a text node written alone knows its parent's setting
    EXPECT_EQ(asXML(d.root()->firstChild->firstChild), "<![CDATA[a]]]]><![CDATA[>b]]>");
    d.doc->docInfo = saved;
    Tcl_DeleteHashTable(&names);
}

TEST(AsXML, RawText)
{
    Doc d = newDoc("r");
    domNode *t = addText(d.root(), "<b>&amp;</b>");
    // The flag turns escaping off for this one node. Without it the same value would be written as
    // "&lt;b&gt;&amp;amp;&lt;/b&gt;".
    t->nodeFlags |= NODE_FLAG_RAW_TEXT;
    EXPECT_EQ(asXML(d.doc, {"-indent", "none"}), "<r><b>&amp;</b></r>");
}

struct DoctypeCase {
    const char *publicId, *systemId, *internalSubset, *expected;
};

TEST(AsXML, DoctypeDeclaration)
{
    // A public identifier is written only together with a system identifier; alone it leaves the
    // plain "<!DOCTYPE r>". An empty public identifier counts as none and gives the SYSTEM form.
    // The system identifier is put in double quotes unless it contains one, in which case single
    // quotes are used.
    const DoctypeCase cases[] = {
        {nullptr, nullptr, nullptr, "<!DOCTYPE r>\n<r/>"},
        {"-//P//EN", nullptr, nullptr, "<!DOCTYPE r>\n<r/>"},
        {nullptr, "s.dtd", nullptr, "<!DOCTYPE r SYSTEM \"s.dtd\">\n<r/>"},
        {"", "s.dtd", nullptr, "<!DOCTYPE r SYSTEM \"s.dtd\">\n<r/>"},
        {"-//P//EN", "s.dtd", nullptr, "<!DOCTYPE r PUBLIC \"-//P//EN\" \"s.dtd\">\n<r/>"},
        {nullptr, "a\"b.dtd", nullptr, "<!DOCTYPE r SYSTEM 'a\"b.dtd'>\n<r/>"},
        {"-//P//EN", "s.dtd", "<!ENTITY e 'x'>",
         "<!DOCTYPE r PUBLIC \"-//P//EN\" \"s.dtd\" [<!ENTITY e 'x'>]>\n<r/>"},
        {nullptr, nullptr, "<!ELEMENT r EMPTY>", "<!DOCTYPE r [<!ELEMENT r EMPTY>]>\n<r/>"},
    };
    for (const DoctypeCase &c : cases) {
        Doc d = newDoc("r");
        domDocInfo info{};
        info.publicId = const_cast<char *>(c.publicId);
        info.systemId = const_cast<char *>(c.systemId);
        info.internalSubset = const_cast<char *>(c.internalSubset);
        d.doc->docInfo = &info;
        EXPECT_EQ(asXML(d.doc, {"-indent", "none", "-doctypeDeclaration", "yes"}), c.expected);
        EXPECT_EQ(asXML(d.doc, {"-indent", "none", "-doctypeDeclaration", "0"}), "<r/>");
        // info ends with this pass and is destroyed before d, which was declared earlier. The
        // pointer is cleared so that the document's destructor does not meet a dead record.
        d.doc->docInfo = nullptr;
    }
    // with only a comment at the top there is no element name to declare
    Doc bare(domCreateDoc(nullptr, 0));
    domTextNode *c = domNewTextNode(bare.doc, "c", 1, COMMENT_NODE);
    domAppendChild(bare.doc->rootNode, reinterpret_cast<domNode *>(c));
    // The comment was appended to the root node by hand, so the document element is worked out
    // again here. It stays null with no element at the top, and the two checks below depend on
    // that: the option is on, yet neither a declaration nor a line break is written.
    domSetDocumentElement(bare.doc);
    ASSERT_EQ(bare.doc->documentElement, nullptr);
    EXPECT_EQ(asXML(bare.doc, {"-doctypeDeclaration", "1"}), "<!--c-->");
    EXPECT_EQ(asHTML(bare.doc, {"-doctypeDeclaration", "1"}), "<!--c-->");

    // a document written with its declaration parses back to the same ids
    Doc d = parseXML("<!DOCTYPE r PUBLIC '-//P//EN' 'x\"y.dtd'><r/>");
    ASSERT_TRUE(d.doc);
    std::string out = asXML(d.doc, {"-doctypeDeclaration", "1"});
    EXPECT_EQ(out, "<!DOCTYPE r PUBLIC \"-//P//EN\" 'x\"y.dtd'>\n<r/>\n");
    Doc again = parseXML(out);
    ASSERT_TRUE(again.doc && again.doc->docInfo);
    EXPECT_STREQ(again.doc->docInfo->systemId, "x\"y.dtd");
}

struct ErrorCase {
    std::initializer_list<const char *> options;
    const char *message;
};

TEST(AsXML, OptionErrors)
{
    Doc d = newDoc("r");
    // An unknown channel name gives the same message as a missing argument, while stdin is found
    // and refused for its direction. In the last row every word is a valid option. With the object
    // and the method name the eight words make ten, and the count alone is refused.
    const ErrorCase docCases[] = {
        {{"-indent"}, "-indent must have an argument (0..8 or 'no'/'none')"},
        {{"-indent", "x"}, "indent must be an integer (0..8) or 'no'/'none'"},
        {{"-indent", "1.5"}, "indent must be an integer (0..8) or 'no'/'none'"},
        {{"-channel"}, "-channel must have a channeldID as argument"},
        {{"-channel", "nosuchchannel"}, "-channel must have a channeldID as argument"},
        {{"-channel", "stdin"}, "channel \"stdin\" wasn't opened for writing"},
        {{"-doctypeDeclaration"}, "-doctypeDeclaration must have a boolean value as argument"},
        {{"-doctypeDeclaration", "maybe"}, "expected boolean value but got \"maybe\""},
        {{"-bogus"}, "bad option \"-bogus\": must be -indent, -channel, -escapeNonASCII, "
                     "or -doctypeDeclaration"},
        {{"-escapeNonASCII", "-escapeNonASCII", "-escapeNonASCII", "-escapeNonASCII",
          "-escapeNonASCII", "-escapeNonASCII", "-escapeNonASCII", "-escapeNonASCII"},
         "wrong # args: should be \"obj asXML ?-indent <0..8>? ?-channel <channelID>? "
         "?-escapeNonASCII? -?doctypeDeclaration <boolean>?\""},
    };
    for (const ErrorCase &c : docCases) {
        std::string msg;
        EXPECT_EQ(callMethod(serializeAsXML, d.doc, "asXML", c.options, &msg), TCL_ERROR);
        EXPECT_EQ(msg, c.message);
    }
    std::string msg;
    // The receiver is an element here. The option that a document accepts is an error on any other
    // node, even with a valid boolean after it.
    EXPECT_EQ(callMethod(serializeAsXML, d.root(), "asXML", {"-doctypeDeclaration", "1"}, &msg),
              TCL_ERROR);
    EXPECT_EQ(msg, "-doctypeDeclaration as flag to the method 'asXML' is only allowed for "
                   "domDocCmds");
    // nine words are still fine
    EXPECT_EQ(callMethod(serializeAsXML, d.doc, "asXML",
                         {"-escapeNonASCII", "-escapeNonASCII", "-escapeNonASCII",
                          "-escapeNonASCII", "-escapeNonASCII", "-indent", "1"}, &msg),
              TCL_OK);
}

std::string readFile(const std::string &path)
{
    // Binary mode keeps "\r\n" as two bytes on every platform, which the crlf row of the channel
    // test relies on. A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Opens path for writing in the test interpreter with the given
// fconfigure options; returns the channel name.
std::string openChannel(const std::string &path, const char *config)
{
    // The path is braced so that Tcl substitutes nothing in it, and therefore must not contain
    // unbalanced braces. config is left bare because it may hold several options. The channel name
    // stays in the global ::ch, which the tests use to close it; a second open overwrites the
    // name, so the first channel has to be closed before.
    std::string script = "set ::ch [open {" + path + "} w]; fconfigure $::ch " + config +
                         "; set ::ch";
    return eval(script.c_str());
}

TEST(AsXML, ToChannel)
{
    Doc d = parseXML("<r a='\xC3\xA9'>x\xC3\xA9\xF0\x9F\x98\x80<b/></r>");
    std::string path = testing::TempDir() + "serialize_xml_channel.xml";
    struct Case { const char *config; std::string expected; } cases[] = {
        {"-encoding utf-8", "<r a=\"\xC3\xA9\">x\xC3\xA9\xF0\x9F\x98\x80<b/></r>\n"},
        {"-translation binary", "<r a=\"\xC3\xA9\">x\xC3\xA9\xF0\x9F\x98\x80<b/></r>\n"},
        // Tcl's encodings see the two halves of a surrogate pair
        {"-encoding iso8859-1", "<r a=\"\xE9\">x\xE9?" "?<b/></r>\n"},
        {"-encoding utf-8 -translation crlf",
         "<r a=\"\xC3\xA9\">x\xC3\xA9\xF0\x9F\x98\x80<b/></r>\r\n"},
    };
    for (Case &c : cases) {
        std::string ch = openChannel(path, c.config);
        // Starts with a value the method would not produce, so the check for an empty result shows
        // that the result was really set.
        std::string result = "unset";
        EXPECT_EQ(callMethod(serializeAsXML, d.doc, "asXML", {"-channel", ch.c_str()}, &result),
                  TCL_OK);
        EXPECT_EQ(result, "");
        // Closing flushes what the channel still buffers. Reading the file earlier could find it
        // short.
        eval("close $::ch");
        EXPECT_EQ(readFile(path), c.expected) << c.config;
    }
    std::remove(path.c_str());
}

// A document far larger than the output buffer arrives whole and in order.
TEST(AsXML, LargeDocumentToChannelAndString)
{
    std::string xml = "<r>";
    for (int i = 0; i < 20000; i++) {
        xml += "<item n='" + std::to_string(i) + "'>v\xC3\xA9&amp;" + std::to_string(i) + "</item>";
    }
    xml += "</r>";
    Doc d = parseXML(xml);
    std::string expected = xml;
    // The input quotes attributes with apostrophes and the writer uses double quotes. Replacing
    // every apostrophe is right only because none occurs in the data. The loop moves on without a
    // step, as the character found is gone after the change. The whole text is just under 700 000
    // bytes.
    for (size_t p = 0; (p = expected.find('\'', p)) != std::string::npos;) expected[p] = '"';
    std::string path = testing::TempDir() + "serialize_xml_large.xml";
    std::string ch = openChannel(path, "-encoding utf-8");
    EXPECT_EQ(callMethod(serializeAsXML, d.doc, "asXML", {"-channel", ch.c_str(), "-indent", "none"},
                         nullptr), TCL_OK);
    eval("close $::ch");
    EXPECT_EQ(readFile(path), expected);
    EXPECT_EQ(asXML(d.doc, {"-indent", "none"}), expected);
    std::remove(path.c_str());
}

TEST(AsXML, WriteErrorIsReported)
{
    if (!std::ifstream("/dev/full")) GTEST_SKIP() << "no /dev/full";
    Doc d = newDoc("r");
    // A hundred items of 113 bytes each make over 11 000 bytes of output. The two configurations
    // cover a channel with default buffering and one without any.
    for (int i = 0; i < 100; i++) addText(addElement(d.root(), "item"), std::string(100, 'x'));
    for (const char *config : {"-encoding utf-8", "-encoding iso8859-1 -buffering none"}) {
        std::string ch = openChannel("/dev/full", config);
        std::string msg;
        EXPECT_EQ(callMethod(serializeAsXML, d.doc, "asXML", {"-channel", ch.c_str()}, &msg),
                  TCL_ERROR);
        EXPECT_EQ(msg, "error writing to channel \"" + ch + "\": no space left on device");
        // errorCode is borrowed from this dictionary, so a reference is held until the check is
        // done. The options are also read before the closing script runs, since evaluating another
        // script resets the interpreter's error state.
        Tcl_Obj *options = Tcl_GetReturnOptions(kelpTestInterp(), TCL_ERROR);
        Tcl_IncrRefCount(options);
        Tcl_Obj *key = Tcl_NewStringObj("-errorcode", -1), *errorCode = nullptr;
        Tcl_IncrRefCount(key);
        Tcl_DictObjGet(nullptr, options, key, &errorCode);
        ASSERT_NE(errorCode, nullptr);
        EXPECT_EQ(std::string(Tcl_GetString(errorCode)).substr(0, 12), "POSIX ENOSPC");
        Tcl_DecrRefCount(key);
        Tcl_DecrRefCount(options);
        // Closing may try to write the remaining data and fail again, hence the catch.
        Tcl_Eval(kelpTestInterp(), "catch {close $::ch}");
    }
}

// No recursion over depth: a chain of a million elements.
TEST(AsXML, MillionNestedElements)
{
    const int depth = 1000000;
    Doc d = deepChain("e", depth, "x");
    std::string out = asXML(d.doc, {"-indent", "none"});
    // Each level costs seven bytes, three for the start tag and four for the end tag, and the text
    // adds one: 7 000 001. The last comparison starts at byte 2 999 997, where the innermost start
    // tag begins.
    ASSERT_EQ(out.size(), (size_t)depth * 7 + 1);
    EXPECT_EQ(out.compare(0, 6, "<e><e>"), 0);
    EXPECT_EQ(out.compare((size_t)depth * 3 - 3, 11, "<e>x</e></e"), 0);
}

// A parsed document 100 000 levels deep writes back to its own text.
TEST(AsXML, DeepParsedDocument)
{
    std::string xml;
    for (int i = 0; i < 100000; i++) xml += "<e a='1'>";
    xml += "x";
    for (int i = 0; i < 100000; i++) xml += "</e>";
    Doc d = parseXML(xml);
    ASSERT_TRUE(d.doc);
    std::string expected = xml;
    for (size_t p = 0; (p = expected.find('\'', p)) != std::string::npos;) expected[p] = '"';
    EXPECT_EQ(asXML(d.doc, {"-indent", "none"}), expected);
}

// ---------------------------------------------------------------------
// Round trip: parse -> asXML -> parse gives the same tree, and writing
// the second tree gives the same text.
// ---------------------------------------------------------------------

// A description of the tree that does not depend on layout choices.
std::string describe(domDocument *doc)
{
    std::string out;
    struct Item { domNode *n; int depth; };
    std::vector<Item> stack;
    // An explicit stack replaces recursion, so depth costs heap and not call stack. Siblings are
    // pushed from last to first, which makes them come off in document order. The depth kept with
    // each node becomes the leading spaces, so a node that moved to another level changes the
    // text.
    for (domNode *n = doc->rootNode->lastChild; n; n = n->previousSibling) stack.push_back({n, 0});
    while (!stack.empty()) {
        Item it = stack.back();
        stack.pop_back();
        out.append((size_t)it.depth, ' ');
        domNode *n = it.n;
        switch (n->nodeType) {
        case ELEMENT_NODE: {
            out += "E " + std::string(n->nodeName);
            const char *uri = domNamespaceURI(n);
            out += " {" + std::string(uri ? uri : "") + "}";
            // Attributes are listed in stored order, so a round trip that reorders them counts as
            // a difference. Values are taken by their stored length.
            for (domAttrNode *a = n->firstAttr; a; a = a->nextSibling) {
                out += " " + std::string(a->nodeName) + "=[" +
                       std::string(a->nodeValue, (size_t)a->valueLength) + "]";
            }
            out += "\n";
            for (domNode *c = n->lastChild; c; c = c->previousSibling) {
                stack.push_back({c, it.depth + 1});
            }
            break;
        }
        case PROCESSING_INSTRUCTION_NODE: {
            auto *pi = coerceToProcessingInstructionNode(n);
            out += "P " + std::string(pi->targetValue, (size_t)pi->targetLength) + " [" +
                   std::string(pi->dataValue, (size_t)pi->dataLength) + "]\n";
            break;
        }
        default: {
            auto *t = coerceToTextNode(n);
            out += std::to_string(n->nodeType) + " [" +
                   std::string(t->nodeValue, (size_t)t->valueLength) + "]\n";
        }
        }
    }
    domDocInfo *info = doc->docInfo;
    // A document without a docInfo adds no line, while one whose record has no identifiers adds
    // "doctype [] []", so the two compare as different. The internal subset is not part of the
    // description.
    if (info) {
        out += "doctype [" + std::string(info->publicId ? info->publicId : "") + "] [" +
               std::string(info->systemId ? info->systemId : "") + "]\n";
    }
    return out;
}

TEST(AsXML, RoundTrip)
{
    const char *corpus[] = {
        // namespaces: prefixes, default changes, undeclaration
        "<a:r xmlns:a='urn:a' xmlns='urn:d'><x a:k='1'><y xmlns=''/></x></a:r>",
        // CDATA (read as text), markup characters, "]]>" in text
        "<r><![CDATA[<&>]]> and ]]&gt; &lt;&amp;</r>",
        // comments and processing instructions, inside and around
        "<?style href='s'?><!-- top --><r><!--in--><?pi some data?></r><!--end-->",
        // doctype with public and system identifiers
        "<!DOCTYPE r PUBLIC '-//Example//DTD R 1.0//EN' 'http://example.org/r.dtd'><r/>",
        "<!DOCTYPE r SYSTEM 'say \"hi\".dtd'><r/>",
        // non-ASCII text and names, beyond the BMP too
        "<r \xC3\xA9='\xE4\xB8\xAD'>\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80</r>",
        // attribute values with quotes, <, &, newlines and tabs; text with CR
        "<r q='\"&apos;' lt='&lt;&amp;&gt;' nl='a&#10;b&#13;c&#9;d' ws='a\nb\tc'>x&#13;y\n</r>",
        // mixed content keeps its white space
        "<r>\n  <p>one <b>two</b> three</p>\n  <p/>\n</r>",
    };
    for (const char *xml : corpus) {
        Doc first = parseXML(xml);
        if (!first.doc) continue;
        for (std::initializer_list<const char *> opts :
             {std::initializer_list<const char *>{"-indent", "none"},
              std::initializer_list<const char *>{"-indent", "none", "-escapeNonASCII"}}) {
            std::vector<const char *> words(opts);
            words.push_back("-doctypeDeclaration");
            words.push_back("1");
            std::string out1, out2;
            ASSERT_EQ(callMethod(serializeAsXML, first.doc, "asXML", words, &out1), TCL_OK);
            Doc second = parseXML(out1);
            ASSERT_TRUE(second.doc) << out1;
            // The output is not compared with the corpus text, because quoting and CDATA may
            // legitimately change on the first write. What must hold is that the tree survives,
            // and that writing the second tree repeats the first output exactly. Character
            // references from -escapeNonASCII have to read back as the same characters.
            EXPECT_EQ(describe(second.doc), describe(first.doc)) << xml << "\n" << out1;
            ASSERT_EQ(callMethod(serializeAsXML, second.doc, "asXML", words, &out2), TCL_OK);
            EXPECT_EQ(out2, out1) << xml;
        }
    }
}

} // namespace
