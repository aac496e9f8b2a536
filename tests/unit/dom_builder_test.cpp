// The expat-driven document builder, driven through domReadDocument with a
// real expat parser: tree shape, whitespace, positions, namespaces, IDs,
// doctype data, the external entity resolver, progress callbacks,
// channels, encodings and hostile input.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>

#include "dom/builder.h"
#include "dom/dom.h"
#include "kelp_test.h"

namespace {

// Frees a document through domFreeDocument with no callback and no client data. unique_ptr skips
// its deleter for a null pointer, so the result of a failed parse can be held in a DocPtr as well.
struct DocFree {
    void operator()(domDocument *doc) const { domFreeDocument(doc, nullptr, nullptr); }
};
using DocPtr = std::unique_ptr<domDocument, DocFree>;

// The arguments of domReadDocument that tests vary. The pointers are borrowed, so a string behind
// baseURI or resolver has to outlive the call to parse(). Tests that set channel pass an empty
// string as the text.
struct Options {
    bool keepEmpties = false;
    int storeLineColumn = 0;
    int feedbackAfter = 0;
    Tcl_Channel channel = nullptr;
    const char *baseURI = nullptr;
    const char *resolver = nullptr;
    int useForeignDTD = 0;
    int paramEntityParsing = XML_PARAM_ENTITY_PARSING_ALWAYS;
};

// Exactly one side is meaningful: with a document both strings stay empty, and with a null doc
// they say why the parse ended. The "expat: " prefix tells a message built afterwards from the
// parser state apart from one already left in the interpreter.
struct Parsed {
    DocPtr doc;
    std::string error;   // the interpreter result, or "expat: " + the built message
    std::string errorCode;
};

Tcl_Interp *interp() { return kelpTestInterp(); }

// Runs one parse with its own expat parser on the shared test interpreter. Everything about a
// failure is copied into the result before the parser is freed and the interpreter reset, so a
// Parsed value depends on neither of them.
Parsed parse(const std::string &xml, const Options &o = Options())
{
    Tcl_Interp *ip = interp();
    Tcl_ResetResult(ip);
    XML_Parser parser = XML_ParserCreate_MM(nullptr, nullptr, nullptr);
    // The script is copied into Tcl_Alloc memory and handed over with the call; nothing in this
    // function frees it or uses it again. A null pointer means no resolver.
    char *resolver = nullptr;
    if (o.resolver) {
        resolver = Tcl_Alloc((unsigned)std::strlen(o.resolver) + 1);
        std::strcpy(resolver, o.resolver);
    }
    // The white space argument has the opposite sense of keepEmpties, hence the negation: the
    // default false asks the builder to drop blank runs.
    domDocument *doc = domReadDocument(parser, xml.data(), (int)xml.size(), !o.keepEmpties,
                                       nullptr, o.storeLineColumn, o.feedbackAfter, o.channel,
                                       o.baseURI, resolver, o.useForeignDTD,
                                       o.paramEntityParsing, ip);
    Parsed r{DocPtr(doc), "", ""};
    if (!doc) {
        r.error = Tcl_GetStringResult(ip);
        // The options dictionary comes back without a reference of its own, so one is taken here
        // and dropped below. The value found under -errorcode is borrowed from that dictionary,
        // which is why its string is copied before the dictionary is released.
        Tcl_Obj *options = Tcl_GetReturnOptions(ip, TCL_ERROR), *code = nullptr;
        Tcl_IncrRefCount(options);
        Tcl_Obj *key = Tcl_NewStringObj("-errorcode", -1);
        Tcl_IncrRefCount(key);
        if (Tcl_DictObjGet(nullptr, options, key, &code) == TCL_OK && code)
            r.errorCode = Tcl_GetString(code);
        Tcl_DecrRefCount(key);
        Tcl_DecrRefCount(options);
        // An empty result means that no script, channel or entity left a message, so the text is
        // built from the parser's error state. That needs the parser alive, so it has to come
        // before XML_ParserFree. For a channel there is no input text to quote, and null is
        // passed.
        if (r.error.empty()) {
            domAppendParseError(ip, parser, o.channel ? nullptr : xml.data(), (int)xml.size());
            r.error = std::string("expat: ") + Tcl_GetStringResult(ip);
        }
    }
    XML_ParserFree(parser);
    // The interpreter is shared by the tests, so the message is not left behind as the result.
    Tcl_ResetResult(ip);
    return r;
}

// Runs body inside a Tcl command, as `dom parse` runs, so that the return
// codes of nested scripts reach the builder as they are.
int runInCommand(ClientData cd, Tcl_Interp *, int, Tcl_Obj *const[])
{
    (*static_cast<std::function<void()> *>(cd))();
    // The body returns nothing, so the command succeeds whatever happened inside; callers take
    // their outcome from variables the body captured by reference.
    return TCL_OK;
}

// The command holds the address of the local parameter body. That works because Tcl_Eval runs the
// command before returning and the command is deleted before this function ends.
void insideCommand(std::function<void()> body)
{
    Tcl_CreateObjCommand(interp(), "kelpTestRun", runInCommand, &body, nullptr);
    Tcl_Eval(interp(), "kelpTestRun");
    Tcl_DeleteCommand(interp(), "kelpTestRun");
}

// A failing script is recorded as a test failure but does not stop the caller, which then receives
// Tcl's error text as if it were the value.
std::string eval(const std::string &script)
{
    EXPECT_EQ(Tcl_Eval(interp(), script.c_str()), TCL_OK) << Tcl_GetStringResult(interp());
    return Tcl_GetStringResult(interp());
}

// Strings are built from the stored lengths, not from a terminator. For a processing instruction
// the target and data are joined by one blank, so <?pi one?> gives "pi one". Only text, comment
// and processing instruction nodes may be passed.
std::string text(domNode *n)
{
    if (n->nodeType == PROCESSING_INSTRUCTION_NODE) {
        auto *pi = coerceToProcessingInstructionNode(n);
        return std::string(pi->targetValue, (size_t)pi->targetLength) + " "
               + std::string(pi->dataValue, (size_t)pi->dataLength);
    }
    auto *t = coerceToTextNode(n);
    return std::string(t->nodeValue, (size_t)t->valueLength);
}

// A compact picture of a subtree: elements as name(children), attributes
// as [name=value], text as "..", comments as !..!, PIs as ?..?.
std::string dump(domNode *n)
{
    // Siblings follow each other with no separator, so <a><b/>x<c/></a> becomes a(b"x"c). The
    // function calls itself once per level of nesting, so a very deep tree has to be walked with a
    // loop instead, as MillionNestedElements does.
    switch (n->nodeType) {
    case ELEMENT_NODE: {
        std::string s = n->nodeName;
        for (domAttrNode *a = n->firstAttr; a; a = a->nextSibling)
            s += std::string("[") + a->nodeName + "=" + a->nodeValue + "]";
        if (n->firstChild) {
            s += "(";
            for (domNode *c = n->firstChild; c; c = c->nextSibling) s += dump(c);
            s += ")";
        }
        return s;
    }
    case TEXT_NODE: return "\"" + text(n) + "\"";
    case COMMENT_NODE: return "!" + text(n) + "!";
    case PROCESSING_INSTRUCTION_NODE: return "?" + text(n) + "?";
    default: return "#";
    }
}

// Starts from the children of rootNode rather than from documentElement, so that comments and
// processing instructions before and after the document element show up too.
std::string dumpTop(domDocument *doc)
{
    std::string s;
    for (domNode *c = doc->rootNode->firstChild; c; c = c->nextSibling) s += dump(c);
    return s;
}

// Replaces a null URI by "-", because the result is compared as a C string and also appended to
// std::string, which must not be given a null pointer.
const char *nsURI(domNode *n)
{
    const char *uri = domNamespaceURI(n);
    return uri ? uri : "-";
}

// Binary mode keeps the bytes exactly as given, which the encoding tests depend on. A name used
// again overwrites the earlier file.
std::string tempFile(const std::string &name, const std::string &content)
{
    std::string path = ::testing::TempDir() + "kelp_builder_" + name;
    FILE *f = std::fopen(path.c_str(), "wb");
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    return path;
}

// Opens the file by script, so the channel is registered in the interpreter and its name stays in
// ::testChan, where a callback can find it. With an empty config, fconfigure merely lists the
// options. The pointer returned carries no reference of its own; the registration keeps the
// channel open.
Tcl_Channel openChannel(const std::string &path, const char *config = "")
{
    std::string name = eval("set ::testChan [open {" + path + "} r]; fconfigure $::testChan "
                            + std::string(config) + "; set ::testChan");
    return Tcl_GetChannel(interp(), name.c_str(), nullptr);
}

// Drops the interpreter's reference, which closes the channel if nobody else holds one. The
// variable ::testChan keeps the old name until the next openChannel.
void closeChannel(Tcl_Channel chan)
{
    Tcl_UnregisterChannel(interp(), chan);
}

} // namespace

TEST(Builder, TreeShapeAndTopLevelNodes)
{
    Parsed p = parse("<?xml version='1.0'?><!--c1--><?pi one?><doc a='1' b='2'>"
                     "<x>t<![CDATA[<cd>]]>u</x><y/></doc><!--c2-->");
    ASSERT_TRUE(p.doc) << p.error;
    // The text, the CDATA section and the text after it form a single node, t<cd>u, in which the
    // markup characters of the section are plain data.
    EXPECT_EQ(dumpTop(p.doc.get()), "!c1!?pi one?doc[a=1][b=2](x(\"t<cd>u\")y)!c2!");
    domNode *doc = p.doc->documentElement;
    ASSERT_NE(doc, nullptr);
    EXPECT_STREQ(doc->nodeName, "doc");
    EXPECT_EQ(doc->parentNode, nullptr);   // top-level
    EXPECT_EQ(doc->firstChild->parentNode, doc);
    // Node numbers follow document order.
    unsigned last = 0;
    for (domNode *n = p.doc->rootNode->firstChild; n; n = n->nextSibling) {
        EXPECT_GT(n->nodeNumber, last);
        last = n->nodeNumber;
    }
    EXPECT_EQ(p.doc->nodeFlags & DOC_FLAG_RENUMBER, 0);
    // Equal names share one interned string.
    Parsed q = parse("<a><b/><b/></a>");
    // Both sides are char pointers, so EXPECT_EQ compares addresses and not spelling. Two separate
    // copies of "b" would fail here.
    EXPECT_EQ(q.doc->documentElement->firstChild->nodeName,
              q.doc->documentElement->lastChild->nodeName);
}

TEST(Builder, WhiteSpace)
{
    // A blank run is dropped only as a whole. In "\n  hello" the leading white space stays because
    // the run also holds letters, and "  ", a CDATA blank and "  " count as one run across the
    // section borders, so they vanish together. A blank written as &#32; is treated like a literal
    // one.
    struct Case { const char *xml; bool keep; const char *tree; } cases[] = {
        {"<a>\n  <b/>\n</a>", false, "a(b)"},
        {"<a>\n  <b/>\n</a>", true, "a(\"\n  \"b\"\n\")"},
        {"<a> \t\r\n </a>", false, "a"},
        // The test applies only to a run that would start a new node.
        {"<a>x<!--c-->  <b/></a>", false, "a(\"x\"!c!b)"},
        {"<a>x<?p d?> </a>", false, "a(\"x\"?p d?)"},
        {"<a>\n  hello</a>", false, "a(\"\n  hello\")"},
        {"<a>  <![CDATA[ ]]>  </a>", false, "a"},
        {"<a>  <![CDATA[x]]>  </a>", false, "a(\"  x  \")"},
        {"<a>&#32;</a>", false, "a"},
    };
    for (const Case &c : cases) {
        Options o;
        o.keepEmpties = c.keep;
        Parsed p = parse(c.xml, o);
        ASSERT_TRUE(p.doc) << p.error;
        EXPECT_EQ(dumpTop(p.doc.get()), c.tree) << c.xml;
    }
}

TEST(Builder, Positions)
{
    Options o;
    o.storeLineColumn = 1;
    Parsed p = parse("<a>\n  <b>text\n</b><!--c--></a>", o);
    ASSERT_TRUE(p.doc) << p.error;
    domNode *a = p.doc->documentElement;
    domNode *b = a->firstChild;
    int line, column;
    // Lines count from 1 and columns from 0. The third line is </b><!--c--></a>, and its end tag
    // takes four characters, so the comment starts at column 4. The root node has no place in the
    // text and reports 0, 0.
    struct Case { domNode *node; int line, column; } cases[] = {
        {p.doc->rootNode, 0, 0},
        {a, 1, 0},
        {b, 2, 2},
        {b->firstChild, 3, 0},   // the tag that ended the text
        {a->lastChild, 3, 4},    // the comment
    };
    for (const Case &c : cases) {
        EXPECT_EQ(domGetLineColumn(c.node, &line, &column), 0);
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(column, c.column);
    }
    // Without storeLineColumn the query returns -1 and the node's flag stays clear, so a caller
    // can tell a missing position from a real one.
    Parsed q = parse("<a>t</a>");
    EXPECT_EQ(domGetLineColumn(q.doc->documentElement, &line, &column), -1);
    EXPECT_EQ(q.doc->documentElement->nodeFlags & NODE_FLAG_LINE_COLUMN, 0);
}

TEST(Builder, Namespaces)
{
    Parsed p = parse(
        "<r xmlns='urn:d' xmlns:p='urn:p' a='1' p:b='2' xmlnsfoo='3' xml:lang='en'>"
        "<p:x xmlns:p='urn:p2'><p:y/></p:x>"
        "<z xmlns=''><q:u q:w='1'/></z>"
        "<p:v xmlns:p='urn:p'/><xml:s/><d/></r>");
    ASSERT_TRUE(p.doc) << p.error;
    domNode *r = p.doc->documentElement;
    EXPECT_STREQ(nsURI(r), "urn:d");
    // Declarations first, then the other attributes in document order;
    // xmlnsfoo is an ordinary attribute.
    std::string attrs;
    for (domAttrNode *a = r->firstAttr; a; a = a->nextSibling) {
        attrs += std::string(a->nodeName) + ((a->nodeFlags & ATTR_FLAG_NS_DECL) ? "*" : "")
                 + "=" + nsURI(reinterpret_cast<domNode *>(a)) + " ";
    }
    EXPECT_EQ(attrs, "xmlns*=- xmlns:p*=- a=- p:b=urn:p xmlnsfoo=- "
                     "xml:lang=http://www.w3.org/XML/1998/namespace ");
    // A declaration reports no namespace URI, as the "-" entries above show, yet it still answers
    // with the prefix it declares.
    EXPECT_STREQ(domNamespacePrefix(reinterpret_cast<domNode *>(r->firstAttr->nextSibling)), "p");
    domNode *x = r->firstChild, *y = x->firstChild;
    domNode *z = x->nextSibling, *u = z->firstChild;
    domNode *v = z->nextSibling, *s = v->nextSibling, *d = s->nextSibling;
    struct Case { domNode *node; const char *uri; } cases[] = {
        {x, "urn:p2"}, {y, "urn:p2"},   // redeclared prefix
        {z, "-"},                        // default undeclared
        {u, "-"},                        // unbound prefix: no namespace, no error
        {v, "urn:p"},                    // back to the outer binding
        {s, "http://www.w3.org/XML/1998/namespace"},
        {d, "urn:d"},
    };
    for (const Case &c : cases) EXPECT_STREQ(nsURI(c.node), c.uri) << c.node->nodeName;
    EXPECT_STREQ(nsURI(reinterpret_cast<domNode *>(u->firstAttr)), "-");
    // Redeclaring the same binding reuses the record.
    EXPECT_EQ(r->namespaceIndex == 0, false);
    EXPECT_EQ(domLookupNamespace(p.doc.get(), "p", "urn:p")->index,
              (int)v->namespaceIndex);
}

TEST(Builder, ManyNamespaces)
{
    // Every element binds the default namespace and p to URIs used nowhere else, which makes 1200
    // different bindings in one document. Each element and attribute must still lead to its own
    // URI, so a namespace index that is cut short or mixed up shows as a wrong number.
    std::string xml = "<r>";
    for (int i = 0; i < 600; i++) {
        std::string k = std::to_string(i);
        xml += "<e xmlns='urn:" + k + "' xmlns:p='urn:p" + k + "' p:a='" + k + "'/>";
    }
    xml += "</r>";
    Parsed p = parse(xml);
    ASSERT_TRUE(p.doc) << p.error;
    int i = 0;
    for (domNode *e = p.doc->documentElement->firstChild; e; e = e->nextSibling, i++) {
        std::string k = std::to_string(i);
        ASSERT_EQ(nsURI(e), "urn:" + k);
        // The two declarations come first in the attribute list, so the third entry is p:a.
        domAttrNode *a = e->firstAttr->nextSibling->nextSibling;
        ASSERT_EQ(nsURI(reinterpret_cast<domNode *>(a)), "urn:p" + k);
    }
    EXPECT_EQ(i, 600);
}

TEST(Builder, IdsUnparsedEntitiesAndDoctype)
{
    Parsed p = parse(
        "<!DOCTYPE r PUBLIC '-//K//DTD r//EN' 'r.dtd' [\n"
        "<!ATTLIST e id ID #IMPLIED>\n"
        "<!NOTATION gif SYSTEM 'image/gif'>\n"
        "<!ENTITY pic SYSTEM 'pic.gif' NDATA gif>\n"
        "<!ENTITY pic SYSTEM 'other.gif' NDATA gif>\n"
        "<!-- in the subset --><?inside subset?>\n"
        "]><r><e id='one'/><e id='two'/><e id='one'/></r>");
    ASSERT_TRUE(p.doc) << p.error;
    domDocument *doc = p.doc.get();
    // The comment and the processing instruction inside the internal subset do not become nodes;
    // only the document element appears at the top level.
    EXPECT_EQ(dumpTop(doc), "r(e[id=one]e[id=two]e[id=one])");
    ASSERT_NE(doc->docInfo, nullptr);
    EXPECT_STREQ(doc->docInfo->publicId, "-//K//DTD r//EN");
    EXPECT_STREQ(doc->docInfo->systemId, "r.dtd");
    ASSERT_NE(doc->ids, nullptr);
    domNode *e1 = doc->documentElement->firstChild;
    domNode *e3 = doc->documentElement->lastChild;
    Tcl_HashEntry *h = Tcl_FindHashEntry(doc->ids, "one");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Tcl_GetHashValue(h), (ClientData)e1);   // the first keeps it
    EXPECT_NE(e1->firstAttr->nodeFlags & ATTR_FLAG_ID, 0);
    EXPECT_EQ(e3->firstAttr->nodeFlags & ATTR_FLAG_ID, 0);   // later duplicate: no flag
    ASSERT_NE(doc->unparsedEntities, nullptr);
    h = Tcl_FindHashEntry(doc->unparsedEntities, "pic");
    ASSERT_NE(h, nullptr);
    // The subset declares pic twice. XML makes the first declaration binding, so other.gif must
    // not replace pic.gif.
    EXPECT_STREQ(static_cast<char *>(Tcl_GetHashValue(h)), "pic.gif");

    Parsed q = parse("<!DOCTYPE r SYSTEM 'only.dtd'><r/>");
    ASSERT_TRUE(q.doc) << q.error;
    EXPECT_EQ(q.doc->docInfo->publicId, nullptr);
    EXPECT_STREQ(q.doc->docInfo->systemId, "only.dtd");
    // A doctype with neither a public nor a system identifier allocates no docInfo, so code
    // reading it has to expect null. The temporary result lives until the end of the statement,
    // which keeps the document valid during the comparison.
    EXPECT_EQ(parse("<!DOCTYPE r><r/>").doc->docInfo, nullptr);
}

TEST(Builder, ParseErrorsAndExcerpt)
{
    Parsed p = parse("<doc><a>text</b></doc>");
    EXPECT_FALSE(p.doc);
    // The marker follows the byte at the error index.
    EXPECT_EQ(p.error, "expat: error \"mismatched tag\" at line 1 character 14\n"
                       "\"<doc><a>text</b <--Error-- ></doc>\"");
    // The window starts 20 bytes before the error, here inside a
    // two-byte character, which is shown whole.
    std::string e12;
    // Twelve two-byte characters fill bytes 3 to 26, the & is byte 27 and the error is at byte 28.
    // Twenty bytes earlier is byte 8, the second half of the character that starts at 7. Going
    // back to 7 leaves ten whole characters, which are the 20 bytes of e10.
    for (int i = 0; i < 12; i++) e12 += "\xC3\xA9";
    Parsed q = parse("<a>" + e12 + "&</a>");
    std::string e10 = e12.substr(4);
    EXPECT_EQ(q.error.substr(q.error.find('\n')), "\n\"" + e10 + "&< <--Error-- /a>\"");
    // Long input goes to expat in pieces; the index still counts from the
    // start of the text.
    Parsed far = parse("<a>" + std::string(200000, 'x') + "<b></a>");
    EXPECT_EQ(far.error.substr(far.error.find('\n')),
              "\n\"" + std::string(15, 'x') + "<b></a <--Error-- >\"");
    // Invalid UTF-8 is refused by expat, not stored.
    Parsed r = parse("<a>\xC3\x28</a>");
    EXPECT_FALSE(r.doc);
    EXPECT_EQ(r.error.rfind("expat: error \"not well-formed (invalid token)\"", 0), 0u) << r.error;
}

TEST(Builder, StringInputIsUtf8WhateverItDeclares)
{
    Parsed p = parse("<?xml version='1.0' encoding='ISO-8859-1'?><a>\xC3\xA9</a>");
    ASSERT_TRUE(p.doc) << p.error;
    // Had the declaration been followed, the two bytes would have been read as two Latin-1
    // characters and stored as four bytes.
    EXPECT_EQ(text(p.doc->documentElement->firstChild), "\xC3\xA9");
}

TEST(Builder, Channels)
{
    // UTF-8 bytes through a binary channel: expat decodes them once.
    std::string utf8 = tempFile("utf8.xml", "<a>\xC3\xA9\xF0\x9F\x98\x80</a>");
    // Latin-1 bytes with a declaration: expat honours it on raw input.
    std::string latin1 = tempFile("latin1.xml",
                                  "<?xml version='1.0' encoding='ISO-8859-1'?><a>\xE9</a>");
    // The expected value is UTF-8 in every case, whatever the file holds: the single Latin-1 byte
    // E9 has to arrive as C3 A9, whether expat or Tcl does the conversion.
    struct Case { std::string path; const char *config; std::string value; } cases[] = {
        {utf8, "-translation binary", "\xC3\xA9\xF0\x9F\x98\x80"},
        {utf8, "-encoding identity", "\xC3\xA9\xF0\x9F\x98\x80"},
        {utf8, "-encoding utf-8", "\xC3\xA9\xF0\x9F\x98\x80"},
        {latin1, "-translation binary", "\xC3\xA9"},
        {latin1, "-encoding iso8859-1", "\xC3\xA9"},   // decoded by Tcl, declaration overridden
    };
    for (const Case &c : cases) {
        Options o;
        o.channel = openChannel(c.path, c.config);
        Parsed p = parse("", o);
        // Closed before the assertions, since a failing ASSERT_TRUE returns from the test and
        // would leave the channel open.
        closeChannel(o.channel);
        ASSERT_TRUE(p.doc) << p.error << " " << c.config;
        EXPECT_EQ(text(p.doc->documentElement->firstChild), c.value) << c.config;
    }
    // A character above U+FFFF that Tcl reads as two halves falls across
    // the boundary of two reads.
    for (int pad = 1015; pad < 1025; pad++) {
        std::string path = tempFile("astral.xml", "<a>" + std::string((size_t)pad, 'x')
                                                      + "\xF0\x9F\x98\x80</a>");
        Options o;
        o.channel = openChannel(path, "-encoding utf-8");
        Parsed p = parse("", o);
        closeChannel(o.channel);
        ASSERT_TRUE(p.doc) << p.error << " pad " << pad;
        EXPECT_EQ(text(p.doc->documentElement->firstChild),
                  std::string((size_t)pad, 'x') + "\xF0\x9F\x98\x80");
    }
    // A document larger than one read, in both modes.
    std::string big = "<r>";
    for (int i = 0; i < 5000; i++) big += "<i n='" + std::to_string(i) + "'>\xC3\xA9</i>";
    big += "</r>";
    std::string bigPath = tempFile("big.xml", big);
    for (const char *config : {"-translation binary", "-encoding utf-8"}) {
        Options o;
        o.channel = openChannel(bigPath, config);
        Parsed p = parse("", o);
        closeChannel(o.channel);
        ASSERT_TRUE(p.doc) << p.error;
        int count = 0;
        for (domNode *n = p.doc->documentElement->firstChild; n; n = n->nextSibling) count++;
        EXPECT_EQ(count, 5000);
    }
}

namespace {

// Follows the Tcl driver contract for a failed read: the POSIX code goes into *errorCodePtr and
// the return value is -1. Returning 0 would mean end of file instead.
int failingInput(ClientData, char *, int, int *errorCodePtr)
{
    *errorCodePtr = EIO;
    return -1;
}
int failingClose(ClientData, Tcl_Interp *) { return 0; }
void failingWatch(ClientData, int) {}

// The entries are positional, so their order must match Tcl_ChannelType. Only close, input and
// watch are supplied; the channel is created with TCL_READABLE alone, so the output entry can stay
// null.
Tcl_ChannelType failingType = {
    "kelpfailing", TCL_CHANNEL_VERSION_5, failingClose, failingInput, nullptr, nullptr,
    nullptr, nullptr, failingWatch, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr};

} // namespace

TEST(Builder, ReadErrorsEndTheParse)
{
    for (const char *config : {"-translation binary", "-encoding utf-8"}) {
        Tcl_Channel chan = Tcl_CreateChannel(&failingType, "kelpfail0", nullptr, TCL_READABLE);
        // Registering makes the name known to fconfigure in this interpreter and gives
        // closeChannel the reference it later drops.
        Tcl_RegisterChannel(interp(), chan);
        eval(std::string("fconfigure kelpfail0 ") + config);
        Options o;
        o.channel = chan;
        Parsed p = parse("", o);
        EXPECT_FALSE(p.doc);
        // The message comes without the "expat: " prefix, so the builder itself left it in the
        // interpreter, together with the matching POSIX error code.
        EXPECT_EQ(p.error, "error reading from channel \"kelpfail0\": I/O error");
        EXPECT_EQ(p.errorCode, "POSIX EIO {I/O error}");
        closeChannel(chan);
    }
}

TEST(Builder, ResolverAnswers)
{
    std::string entityPath = tempFile("ent.xml", "<fromchan>\xC3\xA9</fromchan>");
    eval("set ::entityPath {" + entityPath + "}");
    eval("proc ::resolve {kind base sys pub} {"
         "  lappend ::calls [list $base $sys $pub];"
         "  switch $kind {"
         "    string   {return [list string http://ent/base/ {<e a='1'>in <i/>entity</e>}]}"
         "    channel  {set ::entChan [open $::entityPath]; fconfigure $::entChan -translation binary;"
         "              return [list channel http://ent/chan/ $::entChan]}"
         "    writeonly {set ::entChan [open $::entityPath.out w];"
         "              return [list channel http://ent/chan/ $::entChan]}"
         "    two      {return {string http://x/}}"
         "    nochan   {return {channel http://x/ nosuchchannel}}"
         "    other    {return {url http://x/ data}}"
         "    filename {return [list filename http://x/ $::entityPath]}"
         "    fails    {error {resolver failed}}"
         "    bad      {return [list string http://x/ {<a>\u00e9</b>}]}"
         "  }"
         "}");
    const char *doc = "<!DOCTYPE r [<!ENTITY ext SYSTEM 'ext.xml'>]><r>a&ext;b</r>";
    const char *threeMsg =
        "The -externalentitycommand script has to return a Tcl list with 3 elements.\n"
        "Syntax: {string|channel|filename, <baseurl>, <data>}\n";
    // Malformed answers share one usage message, while an error raised by the script keeps its own
    // text. The "bad" case is reported relative to the entity: in <a>é</b> the wrong b is byte 7
    // but character 6, because the accented letter takes two bytes and counts once.
    struct Case { const char *kind; const char *tree; std::string error; } cases[] = {
        {"string", "r(\"a\"e[a=1](\"in \"i\"entity\")\"b\")", ""},
        {"channel", "r(\"a\"fromchan(\"\xC3\xA9\")\"b\")", ""},
        {"two", nullptr, threeMsg},
        {"nochan", nullptr, threeMsg},
        {"other", nullptr, threeMsg},
        {"fails", nullptr, "resolver failed"},
        {"filename", "r(\"a\"fromchan(\"\xC3\xA9\")\"b\")", ""},
        {"writeonly", nullptr, "expat: error \"error in processing external entity reference\""},
        {"bad", nullptr,
         "error \"mismatched tag\" in entity \"ext.xml\" at line 1 character 6\n"
         "\"<a>\xC3\xA9</b <--Error-- >\""},
    };
    for (const Case &c : cases) {
        eval("set ::calls {}");
        Options o;
        o.baseURI = "http://doc/base.xml";
        // The resolver is a command prefix: "::resolve string" supplies kind, and the base, system
        // and public identifiers are added behind it. The string is a named variable because
        // o.resolver points into it during the parse.
        std::string resolver = std::string("::resolve ") + c.kind;
        o.resolver = resolver.c_str();
        Parsed p = parse(doc, o);
        // Closes whatever channel the script opened for this case. The catch covers one that is
        // already closed, and the unset keeps the next case from seeing an old name.
        eval("if {[info exists ::entChan]} {catch {close $::entChan}; unset ::entChan}");
        if (c.tree) {
            ASSERT_TRUE(p.doc) << c.kind << ": " << p.error;
            EXPECT_EQ(dumpTop(p.doc.get()), c.tree) << c.kind;
            // The recorded list has one element, so the script ran once. The missing public
            // identifier arrives as an empty string.
            EXPECT_EQ(eval("set ::calls"), "{http://doc/base.xml ext.xml {}}");
        } else {
            EXPECT_FALSE(p.doc) << c.kind;
            // Only the beginning is compared, as the cases give just the start of the longer
            // messages.
            EXPECT_EQ(p.error.substr(0, c.error.size()), c.error) << c.kind;
        }
    }
    // Without a resolver nothing is fetched and the reference is skipped.
    Parsed none = parse(doc);
    ASSERT_TRUE(none.doc) << none.error;
    // With the reference skipped, the text before and after it joins into one node, "ab".
    EXPECT_EQ(dumpTop(none.doc.get()), "r(\"ab\")");
}

TEST(Builder, BaseURIsFromEntities)
{
    eval("proc ::resolveBase {base sys pub} {"
         "  return [list string http://ent/$sys {<e>t<!--c--><?p?><f/></e>}]}");
    Options o;
    o.baseURI = "http://doc/base.xml";
    o.resolver = "::resolveBase";
    Parsed p = parse("<!DOCTYPE r [<!ENTITY x SYSTEM 'x.xml'><!ENTITY y SYSTEM 'y.xml'>]>"
                     "<r><a>&x;</a>&y;tail<b/></r>", o);
    ASSERT_TRUE(p.doc) << p.error;
    domNode *r = p.doc->documentElement;
    domNode *a = r->firstChild, *ex = a->firstChild;
    domNode *ey = a->nextSibling, *tail = ey->nextSibling, *b = tail->nextSibling;
    // Nodes of an entity report the address its resolver returned, also for text and comments
    // inside it. After &y; ends, tail and b are back at the base of the document, so the change
    // must not leak to later siblings.
    struct Case { domNode *node; const char *base; } cases[] = {
        {r, "http://doc/base.xml"}, {a, "http://doc/base.xml"},
        {ex, "http://ent/x.xml"}, {ex->firstChild, "http://ent/x.xml"},
        {ex->lastChild, "http://ent/x.xml"}, {ex->firstChild->nextSibling, "http://ent/x.xml"},
        {ey, "http://ent/y.xml"}, {tail, "http://doc/base.xml"}, {b, "http://doc/base.xml"},
        {reinterpret_cast<domNode *>(p.doc.get()), "http://doc/base.xml"},
    };
    for (const Case &c : cases) EXPECT_STREQ(findBaseURI(c.node), c.base);
    EXPECT_EQ(a->nodeFlags & NODE_FLAG_BASE_URI, 0);   // entries only where the base changes
    EXPECT_NE(ex->nodeFlags & NODE_FLAG_BASE_URI, 0);
    EXPECT_EQ(parse("<a/>").doc ? findBaseURI(parse("<a/>").doc->documentElement) : "x", nullptr);
}

TEST(Builder, ResolverGetsTclStrings)
{
    // Identifiers with non-ASCII characters reach the script as Tcl strings.
    eval("proc ::resolveName {base sys pub} {"
         "  set ::gotSys $sys; return [list string $base {<x/>}]}");
    Options o;
    o.resolver = "::resolveName";
    Parsed p = parse("<!DOCTYPE r [<!ENTITY x SYSTEM '\xC3\xA9t\xC3\xA9.xml'>]><r>&x;</r>", o);
    ASSERT_TRUE(p.doc) << p.error;
    // The name has seven characters in nine bytes, since each accented letter takes two. A result
    // of 9 would mean that the script saw raw bytes.
    EXPECT_EQ(eval("string length $::gotSys"), "7");
}

TEST(Builder, ProgressCallback)
{
    std::string xml = "<r>";
    while (xml.size() < 10000) xml += "<item>some text</item>";
    xml += "</r>";
    eval("namespace eval ::dom {}; set ::fb 0; proc ::dom::domParseFeedback {} {incr ::fb}");
    Options o;
    o.feedbackAfter = 1000;
    Parsed p = parse(xml, o);
    ASSERT_TRUE(p.doc) << p.error;
    int calls = std::stoi(eval("set ::fb"));
    // The text is 10017 bytes long and a call is due after every 1000, so ten is the most there
    // can be. The range accepts fewer calls instead of demanding an exact count.
    EXPECT_GE(calls, 5);
    EXPECT_LE(calls, 10);
    // The procedure still exists here, but feedbackAfter is 0, so it must not be called at all.
    eval("set ::fb 0");
    EXPECT_TRUE(parse(xml).doc);
    EXPECT_EQ(eval("set ::fb"), "0");

    // An error in the callback ends the parse with the script's own message, and a break ends it
    // with a fixed one. A continue, tried further down, lets the parse run to its end.
    struct Case { const char *body; const char *error; } cases[] = {
        {"error {stop here}", "stop here"},
        {"return -code break", "parse cancelled"},
    };
    for (const Case &c : cases) {
        eval(std::string("proc ::dom::domParseFeedback {} {") + c.body + "}");
        Parsed f;
        insideCommand([&] { f = parse(xml, o); });
        EXPECT_FALSE(f.doc);
        EXPECT_EQ(f.error, c.error);
    }
    eval("proc ::dom::domParseFeedback {} {return -code continue}");
    Parsed c;
    insideCommand([&] { c = parse(xml, o); });
    EXPECT_TRUE(c.doc) << c.error;
    // The interpreter outlives the test, so the procedure is removed before other tests use the
    // same name.
    eval("rename ::dom::domParseFeedback {}");
}

TEST(Builder, ScriptClosingTheChannelMidParse)
{
    std::string big = "<r>";
    // About 160,000 bytes with a callback due every 100, so the channel is closed long before the
    // end of the input. The callback unsets ::testChan, which turns its later calls into no-ops,
    // and closeChannel is not needed afterwards.
    for (int i = 0; i < 20000; i++) big += "<i>x</i>";
    big += "</r>";
    std::string path = tempFile("closing.xml", big);
    Options o;
    o.channel = openChannel(path, "-translation binary");
    o.feedbackAfter = 100;
    eval("namespace eval ::dom {}; proc ::dom::domParseFeedback {} {"
         "  if {[info exists ::testChan]} {close $::testChan; unset ::testChan}}");
    Parsed p = parse("", o);
    eval("rename ::dom::domParseFeedback {}");
    ASSERT_TRUE(p.doc) << p.error;   // the parse holds the channel until it is done
    EXPECT_EQ(eval("file channels kelpfail*"), "");
}

TEST(Builder, EntityBombFails)
{
    std::string bomb = "<!DOCTYPE l [<!ENTITY a 'aaaaaaaaaa'>";
    const char *prev = "a";
    std::string names[] = {"b", "c", "d", "e", "f", "g", "h", "i", "j"};
    // The entity a has 10 characters and each of the nine further ones repeats the previous one
    // ten times, so &j; would expand to 10,000,000,000 characters from a very short input.
    for (const std::string &n : names) {
        bomb += "<!ENTITY " + n + " '";
        for (int k = 0; k < 10; k++) bomb += std::string("&") + prev + ";";
        bomb += "'>";
        // prev points into the array element, not into a copy. The loop variable has to stay a
        // reference, or the pointer would dangle in the next round.
        prev = n.c_str();
    }
    bomb += "]><l>&j;</l>";
    Parsed p = parse(bomb);
    EXPECT_FALSE(p.doc);
    EXPECT_NE(p.error.find("limit on input amplification factor"), std::string::npos) << p.error;
}

TEST(Builder, ChainedExternalEntitiesAreBounded)
{
    // Each entity's text refers to the next one: a shallow chain loads,
    // a deep one fails at a bounded depth, quickly, and calls the
    // resolver no more than that often.
    eval("proc ::resolveChain {base sys pub} {"
         "  incr ::chainCalls; set i [string range $sys 1 end]; incr i;"
         "  if {$i >= $::chainLength} {return [list string $base {<end/>}]};"
         "  return [list string $base \"&e$i;\"]}");
    // A chain of n entities needs n nested resolver calls: for e7 the script returns "&e8;", and
    // the last one returns <end/>. So 64 entities use all 64 permitted levels and load, while 65
    // would need one call more and fail.
    struct Case { int length; bool loads; } cases[] = {{10, true}, {64, true}, {65, false}, {1000, false}};
    for (const Case &c : cases) {
        std::string xml = "<!DOCTYPE r [";
        for (int i = 0; i < c.length; i++) {
            xml += "<!ENTITY e" + std::to_string(i) + " SYSTEM 'e" + std::to_string(i) + "'>";
        }
        xml += "]><r>&e0;</r>";
        eval("set ::chainCalls 0; set ::chainLength " + std::to_string(c.length));
        Options o;
        o.resolver = "::resolveChain";
        Parsed p = parse(xml, o);
        if (c.loads) {
            ASSERT_TRUE(p.doc) << c.length << ": " << p.error;
            EXPECT_EQ(dumpTop(p.doc.get()), "r(end)");
        } else {
            EXPECT_FALSE(p.doc);
            // rfind with position 0 finds a match only at the very start, so this is a prefix
            // test. The entity number is left open.
            EXPECT_EQ(p.error.rfind("error \"error in processing external entity reference\" in entity \"e", 0), 0u)
                << p.error.substr(0, 200);
            EXPECT_LE(std::stoi(eval("set ::chainCalls")), 64);
        }
    }
}

TEST(Builder, MillionNestedElements)
{
    const int depth = 1000000;
    std::string xml;
    // Each level takes three bytes for its start tag and four for its end tag; reserving them at
    // once avoids repeated copying of a text of seven million bytes.
    xml.reserve((size_t)depth * 7 + 16);
    for (int i = 0; i < depth; i++) xml += "<e>";
    xml += "x";
    for (int i = 0; i < depth; i++) xml += "</e>";
    Parsed p = parse(xml);
    ASSERT_TRUE(p.doc) << p.error.substr(0, 200);
    domNode *n = p.doc->documentElement;
    int count = 0;
    // A loop, because a recursive walk such as dump() would need a million stack frames. The
    // document is freed when the test ends, so releasing a tree this deep is exercised as well.
    while (n->firstChild && n->firstChild->nodeType == ELEMENT_NODE) {
        n = n->firstChild;
        count++;
    }
    // The walk starts at the document element without counting it, hence one less than the depth.
    EXPECT_EQ(count, depth - 1);
    EXPECT_EQ(text(n->firstChild), "x");
}

TEST(Builder, FailedParseFreesEverything)
{
    // Half-built trees with every kind of record, then an error: the
    // sanitizer build checks that nothing leaks.
    Options o;
    o.storeLineColumn = 1;
    o.baseURI = "http://b/";
    // Before the mismatched </r> the input has produced an ID, an unparsed entity, a namespace,
    // text, a comment and a processing instruction, with positions and a base URI switched on. No
    // document is returned, so the builder has to release all of it itself.
    Parsed p = parse("<!DOCTYPE r SYSTEM 's' [<!ATTLIST e id ID #IMPLIED>"
                     "<!NOTATION n SYSTEM 'n'><!ENTITY u SYSTEM 'u' NDATA n>]>"
                     "<r xmlns:p='urn:p'><e id='i' p:a='1'>text<!--c--><?pi x?></e><oops></r>",
                     o);
    EXPECT_FALSE(p.doc);
    EXPECT_EQ(p.error.rfind("expat: error \"mismatched tag\"", 0), 0u) << p.error;
}
