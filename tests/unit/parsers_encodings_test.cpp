// The 8-bit output encodings: lookup by name and in-place conversion.
// Table contents are cross-checked against Tcl's own code page tables.
#include <gtest/gtest.h>
#include <string>
#include "parsers/encodings.h"
#include "kelp_test.h"

namespace {

std::string convert(const char *encoding, std::string text)
{
    domEncoding8Bit *e = kelp_GetEncoding(encoding);
    EXPECT_NE(e, nullptr) << encoding;
    text.push_back('#');   // room to see the NUL written after a shorter output
    int len = (int)text.size() - 1;
    kelp_Utf8to8Bit(e, &text[0], &len);
    if (len < (int)text.size() - 1) {
        EXPECT_EQ(text[(size_t)len], '\0');
    }
    return text.substr(0, (size_t)len);
}

} // namespace

TEST(Encodings, Lookup)
{
    EXPECT_EQ(kelp_GetEncoding("ISO8859-1"), kelp_GetEncoding("iso8859-1"));
    ASSERT_NE(kelp_GetEncoding("KOI8-R"), nullptr);
    EXPECT_STREQ(kelp_GetEncodingName(kelp_GetEncoding("KOI8-R")), "koi8-r");
    EXPECT_EQ(kelp_GetEncoding("utf-8"), nullptr);
    EXPECT_EQ(kelp_GetEncoding("iso8859-10"), nullptr);
    EXPECT_EQ(kelp_GetEncoding(""), nullptr);
    domEncoding8Bit copy = *kelp_GetEncoding("ascii");
    EXPECT_EQ(kelp_GetEncodingName(&copy), nullptr);   // identity, not equal contents
    int count = 0;
    for (domEncoding8Bit *e = KELP_UnicodeTo8bitEncodings; e->name; e++) {
        EXPECT_EQ(e->fallbackChar, '?');
        count++;
    }
    EXPECT_EQ(count, 20);
}

TEST(Encodings, Conversions)
{
    struct Case { const char *encoding; std::string in, out; } cases[] = {
        {"iso8859-1", "\xC3\xA9", "\xE9"},
        {"ascii", "\xC3\xA9", "?"},
        {"cp1252", "\xE2\x82\xAC", "\x80"},          // euro sign
        {"iso8859-1", "\xE2\x82\xAC", "?"},
        {"cp1252", "\xE2\x80\x94", "\x97"},          // em dash
        {"iso8859-2", "\xC5\xA1", "\xB9"},           // s caron
        {"ascii", std::string("a\0b\x7F", 4), "a?b?"},
        {"cp1252", "\xC2\x80\xC2\x81", "\x80\x81"},  // identity range as listed
        {"iso8859-6", "\xD9\xA0\xD9\xA9" "09", "\x30\x39??"},  // Arabic-Indic digits
        {"koi8-r", "\xD0\x90\xD1\x8F", "\xE1\xD1"},  // А я
        {"cp437", "\xE2\x95\x90", "\xCD"},           // box drawing double horizontal
        {"iso8859-1", "x\xF0\x9F\x98\x80y", "x?y"},  // beyond U+FFFF: one fallback
        {"iso8859-1", "\xC3" "A", "\xC3" "A"},      // cut sequence: the lead byte itself
        {"iso8859-1", "\x85", "\x85"},               // stray continuation byte
        {"iso8859-1", "", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(convert(c.encoding, c.in), c.out) << c.encoding << " " << c.in;
    }
    std::string same = "\xC3\xA9";
    int len = 2;
    kelp_Utf8to8Bit(nullptr, &same[0], &len);
    EXPECT_EQ(len, 2);
    EXPECT_EQ(same, "\xC3\xA9");
}

// Every character of each table range encodes as Tcl's own table for the
// code page does ("?" where Tcl has no byte for it, too).
TEST(Encodings, TablesAgreeWithTcl)
{
    Tcl_Interp *interp = kelpTestInterp();
    const char *names[][2] = {
        {"cp1250", "cp1250"}, {"cp1251", "cp1251"}, {"cp1253", "cp1253"},
        {"cp1254", "cp1254"}, {"cp1255", "cp1255"}, {"cp1256", "cp1256"},
        {"cp437", "cp437"}, {"cp850", "cp850"}, {"iso8859-2", "iso8859-2"},
        {"iso8859-3", "iso8859-3"}, {"iso8859-4", "iso8859-4"}, {"iso8859-5", "iso8859-5"},
        {"iso8859-7", "iso8859-7"}, {"iso8859-8", "iso8859-8"}, {"iso8859-9", "iso8859-9"},
        {"koi8-r", "koi8-r"}, {"cp1252", "cp1252"},
    };
    for (auto &n : names) {
        if (Tcl_Eval(interp, (std::string("encoding convertto ") + n[1] + " a").c_str()) != TCL_OK)
            continue;   // this Tcl lacks the code page
        domEncoding8Bit *e = kelp_GetEncoding(n[0]);
        ASSERT_NE(e, nullptr);
        for (const domEncodingRange *r = e->ranges; r->kind; r++) {
            if (r->kind != 2) continue;
            for (int cp = r->start; cp < r->start + r->length; cp++) {
                std::string script = "binary scan [encoding convertto " + std::string(n[1])
                                     + " [format %c " + std::to_string(cp) + "]] cu* b; set b";
                ASSERT_EQ(Tcl_Eval(interp, script.c_str()), TCL_OK);
                int expected = std::stoi(Tcl_GetStringResult(interp));
                // Tcl fills the holes of the Windows code pages with the C1
                // controls; the published mappings leave them undefined.
                if (cp >= 0x80 && cp <= 0x9F && expected == cp) expected = '?';
                EXPECT_EQ(r->table[cp - r->start], expected) << n[0] << " U+" << std::hex << cp;
            }
        }
    }
}
