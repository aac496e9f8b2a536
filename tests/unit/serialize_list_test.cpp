// The nested-list form (asList, appendFromList) and the text content
// (asText).
#include "serialize_fixtures.h"

using namespace serialize_test;

namespace {

std::string asList(domNode *node)
{
    Tcl_Obj *list = tcldom_treeAsTclList(kelpTestInterp(), node);
    EXPECT_NE(list, nullptr);
    if (!list) return "";
    // The reference is held while the string is read; dropping it frees the list unless something
    // else still holds it.
    Tcl_IncrRefCount(list);
    std::string s = utf8Of(list);
    Tcl_DecrRefCount(list);
    return s;
}

// Passes checks for both check arguments of the call. *result receives the interpreter's result,
// which is the message when the code is TCL_ERROR.
int appendFromList(domNode *parent, const char *list, std::string *result,
                   int checks = 1)
{
    Tcl_Interp *interp = kelpTestInterp();
    Tcl_Obj *obj = Tcl_NewStringObj(list, -1);
    Tcl_IncrRefCount(obj);
    // Clears what an earlier call left in the shared interpreter, so an old message cannot be
    // taken for this call's.
    Tcl_ResetResult(interp);
    int code = serializeAppendFromList(interp, parent, obj, checks, checks);
    *result = resultOf(interp);
    Tcl_DecrRefCount(obj);
    return code;
}

// The text comes back as the interpreter's result, so it is read before anything else can replace
// it.
std::string asText(void *nodeOrDoc)
{
    EXPECT_EQ(serializeAsText(nodeOrDoc, kelpTestInterp()), TCL_OK);
    return resultOf(kelpTestInterp());
}

TEST(AsList, Forms)
{
    Doc d = parseXML("<a x='1' xmlns:p='u'><!--c--><?p d e?>t {b}<p:b/></a>");
    // declarations lead the attribute list; Tcl braces a leading "#"
    EXPECT_EQ(asList(d.root()), "a {xmlns:p u x 1} "
              "{{{#comment} c} {{#pi} p {d e}} {{#text} {t {b}}} {p:b {} {}}}");
    // A comment is a list of two words, without the attribute and child lists that an element has.
    EXPECT_EQ(asList(d.root()->firstChild), "{#comment} c");

    Doc c = newDoc("r");
    addText(c.root(), "x<y", CDATA_SECTION_NODE);
    // A CDATA section is listed as #text, so its kind is lost when a tree goes through the list
    // form and back.
    EXPECT_EQ(asList(c.root()), "r {} {{{#text} x<y}}");
}

TEST(AppendFromList, BuildsWhatAsListGives)
{
    Doc src = parseXML("<a x='1' y='&quot;\xC3\xA9'><!--c--><?p d?>t<b><c z=''/>u</b></a>");
    Doc dst = newDoc("r");
    Tcl_Obj *list = tcldom_treeAsTclList(kelpTestInterp(), src.root());
    Tcl_IncrRefCount(list);
    ASSERT_EQ(serializeAppendFromList(kelpTestInterp(), dst.root(), list, 1, 1), TCL_OK);
    Tcl_DecrRefCount(list);
    // The two trees are compared through their XML, with indentation off so that the strings
    // differ only where the trees do.
    EXPECT_EQ(asXML(dst.root()->firstChild, {"-indent", "none"}),
              asXML(src.root(), {"-indent", "none"}));
    EXPECT_EQ(dst.root()->firstChild->parentNode, dst.root());
}

TEST(AppendFromList, CDATAAndNamespaces)
{
    Doc d = newDoc("r");
    std::string msg;
    ASSERT_EQ(appendFromList(d.root(), "#cdata {a<b}", &msg), TCL_OK) << msg;
    // #cdata is understood on the way in, although asList gives the same node back as #text just
    // below.
    EXPECT_EQ(d.root()->lastChild->nodeType, CDATA_SECTION_NODE);
    EXPECT_EQ(asList(d.root()), "r {} {{{#text} a<b}}");
    // declarations in the list declare: the element's and the attributes'
    // names resolve against them, as in the XML the list was read from
    ASSERT_EQ(appendFromList(d.root(), "p:e {p:a 1 xmlns:p urn:p} {{f {p:b 2} {}}}", &msg),
              TCL_OK) << msg;
    domNode *e = d.root()->lastChild;
    EXPECT_STREQ(e->nodeName, "p:e");
    EXPECT_STREQ(domNamespaceURI(e), "urn:p");
    // The list names p:a first, yet the declaration leads the attributes in the tree and p:a
    // follows it.
    EXPECT_STREQ(e->firstAttr->nodeName, "xmlns:p");
    EXPECT_TRUE(e->firstAttr->nodeFlags & ATTR_FLAG_NS_DECL);
    EXPECT_STREQ(domNamespaceURI(reinterpret_cast<domNode *>(e->firstAttr->nextSibling)), "urn:p");
    domAttrNode *b = e->firstChild->firstAttr;
    // f has no prefix and no default namespace is declared, so it is in none. Its attribute p:b
    // still finds the declaration made on its parent.
    EXPECT_EQ(domNamespaceURI(e->firstChild), nullptr);
    EXPECT_STREQ(domNamespaceURI(reinterpret_cast<domNode *>(b)), "urn:p");
}

// A document's appendFromList builds under its root node: top-level nodes
// have no parentNode.
TEST(AppendFromList, UnderTheRootNode)
{
    Doc d(domCreateDoc(nullptr, 0));
    std::string msg;
    ASSERT_EQ(appendFromList(d.doc->rootNode, "#comment c", &msg), TCL_OK) << msg;
    ASSERT_EQ(appendFromList(d.doc->rootNode, "r {a 1} {{e {} {}}}", &msg), TCL_OK) << msg;
    domNode *r = d.doc->rootNode->lastChild;
    EXPECT_EQ(r->parentNode, nullptr);
    EXPECT_EQ(r->firstChild->parentNode, r);
    // The document element is set by this separate call after the nodes are in place. It has to
    // pick r and pass over the comment in front of it.
    domSetDocumentElement(d.doc);
    EXPECT_EQ(d.doc->documentElement, r);
    EXPECT_EQ(asXML(d.doc, {"-indent", "none"}), "<!--c--><r a=\"1\"><e/></r>");
}

TEST(AppendFromList, Errors)
{
    // Messages in lower case concern the shape of a list, those starting with "Invalid" a name or
    // value that was refused. The last two come from Tcl's own list parsing and must be passed on
    // unchanged.
    struct Case { const char *list; const char *message; } cases[] = {
        {"#text", "invalid node list format!"},
        {"a b c d", "invalid node list format!"},
        {"#text a b", "invalid text or comment node list format!"},
        {"#comment a b", "invalid text or comment node list format!"},
        {"#pi a", "invalid PI node list format!"},
        {"e {}", "invalid element node list format!"},
        {"1e {} {}", "Invalid tag name '1e'"},
        {"e {1a v} {}", "Invalid attribute name '1a'"},
        {"e {a \x01} {}", "Invalid attribute value '\x01'"},
        {"#text \x02", "Invalid text value '\x02'"},
        {"#comment a--b", "Invalid comment value 'a--b'"},
        {"#cdata a]]>b", "Invalid CDATA section value 'a]]>b'"},
        {"#pi xml d", "Invalid processing instruction name 'xml'"},
        {"#pi t a?>b", "Invalid processing instruction value 'a?>b'"},
        {"e {} {{#text}}", "invalid node list format!"},
        {"{a", "unmatched open brace in list"},
        {"e {} {\"a\"b}", "list element in quotes followed by \"b\" instead of space"},
    };
    for (Case &c : cases) {
        // A fresh tree for each case, so that none depends on what the one before it did.
        Doc d = newDoc("r");
        std::string msg;
        EXPECT_EQ(appendFromList(d.root(), c.list, &msg), TCL_ERROR) << c.list;
        EXPECT_EQ(msg, c.message) << c.list;
    }
}

TEST(AppendFromList, FailureLeavesNothing)
{
    Doc d = newDoc("r");
    std::string msg;
    // Three words cannot be split into name and value pairs: b is left without a value.
    EXPECT_EQ(appendFromList(d.root(), "e {a 1 b} {}", &msg), TCL_ERROR);
    EXPECT_EQ(msg, "invalid attributes list format!");
    EXPECT_EQ(d.root()->firstChild, nullptr);

    // The bad name sits two levels down, after f, its first text and g have been accepted, so a
    // partly built tree has to be thrown away.
    EXPECT_EQ(appendFromList(d.root(), "f {} {{#text ok} {g {} {{1bad {} {}}}} {#text never}}",
                             &msg),
              TCL_ERROR);
    EXPECT_EQ(msg, "Invalid tag name '1bad'");
    EXPECT_EQ(asXML(d.root(), {"-indent", "none"}), "<r/>");
    // The discarded nodes must not stay behind in the document's list of unattached nodes either.
    EXPECT_EQ(d.doc->fragments, nullptr);
}

TEST(AppendFromList, ChecksCanBeOff)
{
    Doc d = newDoc("r");
    std::string msg;
    // The names contain spaces, the comment is "--" and the processing instruction is named xml
    // with "?>" as its data, all of which the checks would refuse.
    EXPECT_EQ(appendFromList(d.root(), "{1 e} {{a b} v} {{#comment --} {#pi xml ?>}}", &msg, 0),
              TCL_OK) << msg;
    // The values are written as they stand: "<!--", "--" and "-->" run together into "<!------>",
    // and the data "?>" is followed by the closing "?>".
    EXPECT_EQ(asXML(d.root(), {"-indent", "none"}), "<r><1 e a b=\"v\"><!------><?xml ?>?></1 e></r>");
}

// U+0000 travels as Tcl's C0 80 and is a real NUL in the tree; characters
// beyond the BMP arrive whole.
TEST(AppendFromList, TclFormIsConverted)
{
    Doc d = newDoc("r");
    Tcl_Interp *interp = kelpTestInterp();
    // The 7 bytes are a, NUL, b and the four of the character beyond the BMP.
    Tcl_Obj *items[2] = {Tcl_NewStringObj("#text", -1),
                         domNewStringObj("a\0b\xF0\x9F\x98\x80", 7)};
    Tcl_Obj *list = Tcl_NewListObj(2, items);
    Tcl_IncrRefCount(list);
    EXPECT_EQ(serializeAppendFromList(interp, d.root(), list, 0, 0), TCL_OK);
    // with checks on, the NUL is refused
    EXPECT_EQ(serializeAppendFromList(interp, d.root(), list, 1, 1), TCL_ERROR);
    Tcl_DecrRefCount(list);
    // This is the node from the call without checks; the refused call comes after it.
    domTextNode *t = coerceToTextNode(d.root()->firstChild);
    ASSERT_EQ(t->valueLength, 7);
    EXPECT_EQ(std::string(t->nodeValue, 7), std::string("a\0b\xF0\x9F\x98\x80", 7));
    // The length is needed because a string built from the literal alone would end at the NUL: 15
    // bytes up to the value, 7 for the value and 2 closing braces make 24.
    EXPECT_EQ(asList(d.root()), std::string("r {} {{{#text} a\0b\xF0\x9F\x98\x80}}", 24));
}

// Listing, building and freeing all meet a million levels here, so none of them can afford a stack
// frame for each level.
TEST(AsList, MillionNestedElementsBothWays)
{
    const int depth = 1000000;
    Doc d = deepChain("e", depth);
    Tcl_Obj *list = tcldom_treeAsTclList(kelpTestInterp(), d.root());
    ASSERT_NE(list, nullptr);
    Tcl_IncrRefCount(list);
    Doc copy = newDoc("r");
    EXPECT_EQ(serializeAppendFromList(kelpTestInterp(), copy.root(), list, 1, 1), TCL_OK);
    Tcl_DecrRefCount(list);
    int count = 0;
    // Each element has at most one child, so following firstChild visits every level once.
    for (domNode *m = copy.root()->firstChild; m; m = m->firstChild) count++;
    EXPECT_EQ(count, depth);
}

TEST(AsText, Values)
{
    Doc d = parseXML("<?p top?><a k='v'>x<b>y\xF0\x9F\x98\x80</b><!--c--><?p d?>w</a>");
    // Text is gathered in document order from the descendants. The comment, both processing
    // instructions and the attribute add nothing to it.
    EXPECT_EQ(asText(d.doc), "xy\xF0\x9F\x98\x80w");
    EXPECT_EQ(asText(d.root()), "xy\xF0\x9F\x98\x80w");
    EXPECT_EQ(asText(d.root()->firstChild), "x");
    EXPECT_EQ(asText(d.root()->firstAttr), "v");
    // Steps from the text x over b to the comment. Asked for directly, a comment gives its own
    // value although it is left out of its parent's text.
    domNode *comment = d.root()->firstChild->nextSibling->nextSibling;
    EXPECT_EQ(asText(comment), "c");
    EXPECT_EQ(asText(comment->nextSibling), "d");
    // The instruction in front of the root element gives its data without the target p.
    EXPECT_EQ(asText(d.doc->rootNode->firstChild), "top");

    Doc c = newDoc("r");
    addText(addElement(c.root(), "e"), "a", TEXT_NODE);
    addText(c.root(), "<b>", CDATA_SECTION_NODE);
    addElement(c.root(), "empty");
    // The CDATA section adds its characters unescaped and the empty element adds nothing.
    EXPECT_EQ(asText(c.root()), "a<b>");
}

} // namespace
