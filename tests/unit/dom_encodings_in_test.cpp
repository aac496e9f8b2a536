// Declared encoding names and the Tcl encodings they stand for; the map a
// parser gets for a table, seen through expat itself.
#include <gtest/gtest.h>

#include <string>

#include "dom/encodings_in.h"
#include "kelp_test.h"

namespace {

std::string tclName(const char *declared)
{
    char buf[32];
    const char *name = domTclEncodingName(declared, buf, sizeof buf);
    return name ? name : "-";
}

TEST(EncodingNames, DeclaredNamesMapToTclNames)
{
    const char *const rows[][2] = {
        {"Shift_JIS", "shiftjis"},   {"SJIS", "shiftjis"},      {"windows-31j", "cp932"},
        {"EUC-JP", "euc-jp"},        {"euc-kr", "euc-kr"},      {"KS_C_5601-1987", "cp949"},
        {"GB2312", "euc-cn"},        {"GBK", "cp936"},          {"Big5", "big5"},
        {"windows-1251", "cp1251"},  {"CP1252", "cp1252"},      {"IBM866", "cp866"},
        {"ISO-8859-5", "iso8859-5"}, {"iso_8859-15", "iso8859-15"}, {"ISO8859-2", "iso8859-2"},
        {"latin9", "iso8859-15"},    {"KOI8-R", "koi8-r"},      {"macintosh", "macRoman"},
        {"X-MAC-CYRILLIC", "macCyrillic"}, {"TIS-620", "tis-620"},
        // Tcl's own names pass as they are (lower case)
        {"cp437", "cp437"},          {"Gb12345", "gb12345"},
        // never the bytes of a document, or no name at all
        {"identity", "-"},           {"BINARY", "-"},           {"unicode", "-"},
        {"utf-8", "-"},              {"", "-"},                 {"../x", "-"},
        {"a/b", "-"},                {"a b", "-"},
        {"x-a-name-longer-than-any-encoding-name-is-ever-going-to-be-0123456789", "-"},
    };
    for (const auto &row : rows) EXPECT_EQ(tclName(row[0]), row[1]) << row[0];
}

TEST(EncodingNames, ShortBufferGivesNull)
{
    char buf[4];
    EXPECT_EQ(domTclEncodingName("windows-1251", buf, sizeof buf), nullptr);
}

// Parses bytes with the handler installed; "" when well-formed, else
// expat's message.
std::string parse(const std::string &bytes)
{
    kelpTestInterp();   // Tcl's encodings need an initialised library
    XML_Parser p = XML_ParserCreate(nullptr);
    domInstallEncodingHandler(p);
    bool ok = XML_Parse(p, bytes.data(), (int)bytes.size(), XML_TRUE) == XML_STATUS_OK;
    std::string msg = ok ? "" : XML_ErrorString(XML_GetErrorCode(p));
    XML_ParserFree(p);
    return msg;
}

TEST(EncodingHandler, TablesExpatCanCarryAndTablesItCannot)
{
    auto decl = [](const char *name, const std::string &body) {
        return std::string("<?xml version='1.0' encoding='") + name + "'?>" + body;
    };
    EXPECT_EQ(parse(decl("KOI8-R", "<\xc1\xc2>\xd7</\xc1\xc2>")), "");
    // 0x95 0x5C: a second byte in the ASCII range is part of the character
    EXPECT_EQ(parse(decl("Shift_JIS", "<a>\x95\x5c</a>")), "");
    EXPECT_EQ(parse(decl("Shift_JIS", "<\x93\xfa>x</\x93\xfa>")), "");
    EXPECT_EQ(parse(decl("Shift_JIS", "<a>\x81\x20</a>")), "not well-formed (invalid token)");
    EXPECT_EQ(parse(decl("ISO-8859-3", "<a>\xa5</a>")), "not well-formed (invalid token)");
    for (const char *refused : {"ISO-2022-JP", "iso2022-kr", "ebcdic", "jis0201", "cp864",
                                "symbol", "unicode", "UTF-32", "no-such-thing"}) {
        EXPECT_EQ(parse(decl(refused, "<a/>")), "unknown encoding") << refused;
    }
}

TEST(EncodingHandler, ReleasedWithTheParserAfterAReset)
{
    kelpTestInterp();
    XML_Parser p = XML_ParserCreate(nullptr);
    for (int i = 0; i < 3; i++) {
        domInstallEncodingHandler(p);
        std::string doc = "<?xml version='1.0' encoding='EUC-JP'?><a>\xc6\xfc</a>";
        EXPECT_EQ(XML_Parse(p, doc.data(), (int)doc.size(), XML_TRUE), XML_STATUS_OK);
        XML_ParserReset(p, nullptr);
    }
    XML_ParserFree(p);
}

} // namespace
