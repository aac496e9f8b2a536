// Escaping of text and attribute values, HTML entity names, lower-casing
// of HTML names and the checks on document type identifiers.
#include "serialize_fixtures.h"

using namespace serialize_test;

namespace {

std::string escaped(std::string_view in, int forAttr, int escapeNonASCII, int htmlEntities)
{
    Tcl_Obj *out = Tcl_NewObj();
    Tcl_IncrRefCount(out);
    EXPECT_EQ(tcldom_AppendEscaped(out, nullptr, in.data(), (int)in.size(), forAttr,
                                   escapeNonASCII, htmlEntities), TCL_OK);
    std::string s = utf8Of(out);
    Tcl_DecrRefCount(out);
    return s;
}

struct EscapeCase {
    const char *in;
    int forAttr, escapeNonASCII, htmlEntities;
    const char *expected;
};

TEST(Escape, Table)
{
    const EscapeCase cases[] = {
        // markup characters; quotes and apostrophes only in attributes
        {"a<b>&c\"d'e", 0, 0, 0, "a&lt;b&gt;&amp;c\"d'e"},
        {"a<b>&c\"d'e", 1, 0, 0, "a&lt;b&gt;&amp;c&quot;d'e"},
        // white space that a parser would normalise away
        {"t\tl\nc\r", 0, 0, 0, "t\tl\nc&#xD;"},
        {"t\tl\nc\r", 1, 0, 0, "t&#x9;l&#xA;c&#xD;"},
        // non-ASCII: one reference per code point, beyond U+FFFF too
        {"\xC3\xA9", 0, 0, 0, "\xC3\xA9"},
        {"\xC3\xA9", 0, 1, 0, "&#233;"},
        {"\xC3\xA9", 1, 1, 0, "&#233;"},
        {"x\xF0\x9F\x98\x80y", 0, 1, 0, "x&#128512;y"},
        {"\xE2\x82\xAC\xE4\xB8\xAD", 0, 1, 0, "&#8364;&#20013;"},
        {"x\xF0\x9F\x98\x80y", 0, 0, 0, "x\xF0\x9F\x98\x80y"},
        // entity names win over numbers; characters without a name
        {"\xC3\xA9", 0, 0, 1, "&eacute;"},
        {"\xC2\xA0\xC3\xBF", 0, 0, 1, "&nbsp;&yuml;"},
        {"\xE2\x82\xAC\xE2\x99\xA6\xCE\xA3", 1, 0, 1, "&euro;&diams;&Sigma;"},
        {"\xC4\x80", 0, 0, 1, "\xC4\x80"},
        {"\xC4\x80\xC3\xA9", 0, 1, 1, "&#256;&eacute;"},
        {"<\"", 1, 0, 1, "&lt;&quot;"},
        // bytes that start no valid character are copied, not read past
        {"a\xFF" "b", 0, 1, 0, "a\xFF" "b"},
        {"a\xC3", 0, 1, 0, "a\xC3"},
        {"\xE2\x82", 0, 1, 1, "\xE2\x82"},
        {"\xC0\xAF", 0, 1, 0, "\xC0\xAF"},
        {"", 1, 1, 1, ""},
    };
    for (const EscapeCase &c : cases) {
        EXPECT_EQ(escaped(c.in, c.forAttr, c.escapeNonASCII, c.htmlEntities), c.expected)
            << "input " << c.in << " forAttr " << c.forAttr << " nonASCII "
            << c.escapeNonASCII << " entities " << c.htmlEntities;
    }
}

TEST(Escape, LengthMinusOneStopsAtNul)
{
    Tcl_Obj *out = Tcl_NewObj();
    Tcl_IncrRefCount(out);
    tcldom_AppendEscaped(out, nullptr, "a&b\0c", -1, 0, 0, 0);
    EXPECT_STREQ(Tcl_GetString(out), "a&amp;b");
    Tcl_DecrRefCount(out);
}

// Tcl gets its own form: NUL as C0 80, non-BMP characters as surrogates.
TEST(Escape, ResultIsInTclForm)
{
    Tcl_Obj *out = Tcl_NewObj();
    Tcl_IncrRefCount(out);
    tcldom_AppendEscaped(out, nullptr, "a\0\xF0\x9F\x98\x80", 6, 0, 0, 0);
    int len;
    const char *s = Tcl_GetStringFromObj(out, &len);
    EXPECT_EQ(std::string(s, (size_t)len), "a\xC0\x80\xED\xA0\xBD\xED\xB8\x80");
    Tcl_DecrRefCount(out);
}

// A NUL or a character beyond the BMP anywhere in a long value still
// reaches Tcl in its form.
TEST(Escape, LongValuesAreConvertedToTclForm)
{
    for (const char *special : {"\xF0\x9F\x98\x80", "\0"}) {
        for (size_t pos = 0; pos < 40; pos++) {
            std::string in(40, 'a');
            in.insert(pos, special, special[0] ? 4 : 1);
            Tcl_Obj *out = Tcl_NewObj();
            Tcl_IncrRefCount(out);
            tcldom_AppendEscaped(out, nullptr, in.data(), (int)in.size(), 0, 0, 0);
            int len;
            std::string bytes(Tcl_GetStringFromObj(out, &len));
            EXPECT_EQ(bytes.size(), (size_t)len) << "a NUL byte reached Tcl at " << pos;
            EXPECT_EQ(bytes.find('\xF0'), std::string::npos) << "4-byte form at " << pos;
            EXPECT_EQ(utf8Of(out), in);
            Tcl_DecrRefCount(out);
        }
    }
}

// Output is handed on in chunks; characters must not be cut between them.
TEST(Escape, LongValuesKeepEveryCharacter)
{
    for (size_t pad = 0; pad < 4; pad++) {
        std::string in(16380 + pad, 'x');
        std::string expected = in;
        for (int i = 0; i < 5000; i++) {
            in += "\xF0\x9F\x98\x80<\xC3\xA9";
            expected += "\xF0\x9F\x98\x80&lt;\xC3\xA9";
        }
        EXPECT_EQ(escaped(in, 0, 0, 0), expected) << "pad " << pad;
    }
}

// Every special character found at every position of a long value (the
// scan looks at many bytes at a time).
TEST(Escape, SpecialCharactersAtEveryPosition)
{
    struct Special { const char *c; const char *text, *attr, *nonASCII; } specials[] = {
        {"&", "&amp;", "&amp;", nullptr},   {"<", "&lt;", "&lt;", nullptr},
        {">", "&gt;", "&gt;", nullptr},     {"\r", "&#xD;", "&#xD;", nullptr},
        {"\"", "\"", "&quot;", nullptr},    {"\t", "\t", "&#x9;", nullptr},
        {"\n", "\n", "&#xA;", nullptr},     {"\xC3\xA9", "\xC3\xA9", "\xC3\xA9", "&#233;"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "&#128512;"},
        {"\x7F", "\x7F", "\x7F", nullptr},
    };
    for (const Special &sp : specials) {
        for (size_t pos = 0; pos < 40; pos++) {
            std::string in(40, 'a');
            in.insert(pos, sp.c);
            for (int forAttr = 0; forAttr < 2; forAttr++) {
                for (int nonASCII = 0; nonASCII < 2; nonASCII++) {
                    const char *rep = nonASCII && sp.nonASCII ? sp.nonASCII
                                      : forAttr              ? sp.attr
                                                             : sp.text;
                    std::string expected(40, 'a');
                    expected.insert(pos, rep);
                    EXPECT_EQ(escaped(in, forAttr, nonASCII, 0), expected)
                        << "char " << sp.c << " at " << pos << " attr " << forAttr;
                }
            }
        }
    }
}

// The whole HTML 4.01 set apart from the four markup entities.
TEST(Escape, EntityTableSpotChecks)
{
    const std::pair<const char *, const char *> cases[] = {
        {"\xC2\xA0", "&nbsp;"}, {"\xC3\x97", "&times;"}, {"\xC5\x92", "&OElig;"},
        {"\xC6\x92", "&fnof;"}, {"\xCB\x86", "&circ;"}, {"\xCF\x91", "&thetasym;"},
        {"\xE2\x80\x8C", "&zwnj;"}, {"\xE2\x84\xB5", "&alefsym;"}, {"\xE2\x86\xB5", "&crarr;"},
        {"\xE2\x88\x82", "&part;"}, {"\xE2\x8C\xA9", "&lang;"}, {"\xE2\x97\x8A", "&loz;"},
        {"\xE2\x99\xA0", "&spades;"}, {"\xE2\x99\xA1", "\xE2\x99\xA1"}, {"\xCE\xA2", "\xCE\xA2"},
    };
    for (auto &c : cases) EXPECT_EQ(escaped(c.first, 0, 0, 1), c.second) << c.first;
}

TEST(Escape, ToLower)
{
    char buf[16];
    EXPECT_EQ(tcldom_tolower("TaBLE", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "table");
    // only ASCII letters change; bytes of other characters stay
    EXPECT_EQ(tcldom_tolower("\xC3\x89L", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "\xC3\x89l");
    EXPECT_EQ(tcldom_tolower("ABCDEF", buf, 4), 'D');
    EXPECT_STREQ(buf, "abc");
}

TEST(DoctypeIds, Checks)
{
    Tcl_Interp *interp = kelpTestInterp();
    const char *goodPublic[] = {"", "-//W3C//DTD XHTML 1.0 Strict//EN",
                                "a'b (c)+,./:=?;!*#@$_%\r\n"};
    for (const char *v : goodPublic) EXPECT_EQ(tcldom_checkPublicId(interp, v), TCL_OK) << v;
    const char *badPublic[] = {"a\"b", "tab\there", "<x>", "\xC3\xA9", "a&b"};
    for (const char *v : badPublic) {
        EXPECT_EQ(tcldom_checkPublicId(interp, v), TCL_ERROR) << v;
        EXPECT_EQ(resultOf(interp), std::string("Invalid public identifier '") + v + "'");
    }
    const char *goodSystem[] = {"", "http://x/a.dtd", "a\"b", "a'b", "\xC3\xA9.dtd"};
    for (const char *v : goodSystem) EXPECT_EQ(tcldom_checkSystemId(interp, v), TCL_OK) << v;
    EXPECT_EQ(tcldom_checkSystemId(interp, "a\"b'c"), TCL_ERROR);
    EXPECT_EQ(resultOf(interp), "Invalid system identifier 'a\"b'c'");
    EXPECT_EQ(tcldom_checkSystemId(nullptr, "'\""), TCL_ERROR);
}

} // namespace
