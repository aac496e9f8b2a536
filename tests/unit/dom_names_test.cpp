// Name and character predicates on UTF-8.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dom/dom.h"
#include "kelp_test.h"

namespace {

// The string in a heap block of exactly its length plus the NUL, so the
// sanitizer build catches any read past the terminator.
struct Exact {
    char *p;
    explicit Exact(const std::string &s)
    {
        p = static_cast<char *>(std::malloc(s.size() + 1));
        std::memcpy(p, s.c_str(), s.size() + 1);
    }
    ~Exact() { std::free(p); }
};

struct Case {
    std::string text;
    int name, ncname, qname, piname;
};

TEST(Names, NameClasses)
{
    const Case cases[] = {
        // text                 NAME NCNAME QNAME PINAME
        {"", 0, 0, 0, 0},
        {"a", 1, 1, 1, 1},
        {"_x.y-z9", 1, 1, 1, 1},
        {"9a", 0, 0, 0, 0},
        {"-a", 0, 0, 0, 0},
        {".a", 0, 0, 0, 0},
        {":a", 1, 0, 0, 1},
        {"a:b", 1, 0, 1, 1},
        {"a:b:c", 1, 0, 0, 1},
        {"a:", 1, 0, 0, 1},
        {"a:9", 1, 0, 0, 1},
        {"a b", 0, 0, 0, 0},
        {"xml", 1, 1, 1, 0},
        {"XmL", 1, 1, 1, 0},
        {"xmlfoo", 1, 1, 1, 1},
        {"xm", 1, 1, 1, 1},
        {"\xC3\xA9t\xC3\xA9", 1, 1, 1, 1},          // été
        {"a\xC2\xB7", 1, 1, 1, 1},                   // extender U+00B7 after a start
        {"\xC2\xB7", 0, 0, 0, 0},                    // ... but not first
        {"a\xCC\x80", 1, 1, 1, 1},                   // combining U+0300
        {"\xCC\x80", 0, 0, 0, 0},
        {"\xD9\xA0", 0, 0, 0, 0},                    // Arabic digit U+0660 first
        {"a\xD9\xA0", 1, 1, 1, 1},
        {"\xE4\xB8\x80", 1, 1, 1, 1},                // CJK U+4E00
        {"\xEA\xB0\x80", 1, 1, 1, 1},                // Hangul U+AC00
        {"\xE3\x80\x87", 1, 1, 1, 1},                // U+3007 ideographic
        {"\xE2\x82\xAC", 0, 0, 0, 0},                // U+20AC euro sign
        {"a\xEF\xBC\xA1", 0, 0, 0, 0},               // U+FF21: compatibility area
        {"\xC3\x97", 0, 0, 0, 0},                    // U+00D7 multiplication sign
        {"a\xF0\x90\x80\x80", 0, 0, 0, 0},           // U+10000: not a name char in 2e
        {"\xC1\x81", 0, 0, 0, 0},                    // overlong 'A'
        {"a\xC3", 0, 0, 0, 0},                       // cut off by the NUL
        {"a\xE4\xB8", 0, 0, 0, 0},                   // cut off
        {"a\x80", 0, 0, 0, 0},                       // stray continuation byte
        {"a\xC3(", 0, 0, 0, 0},                      // missing continuation byte
        {"\xED\xA0\x80", 0, 0, 0, 0},                // surrogate
        {"\xC3\xA9:\xC3\xA9", 1, 0, 1, 1},            // é:é
        {"a:\xC2\xB7", 1, 0, 0, 1},                    // an extender cannot start the local part
        {"a:b\xCC\x80", 1, 0, 1, 1},                   // ... a combining char may follow
        {"a:\xC3", 0, 0, 0, 0},                        // local part cut off by the NUL
    };
    for (const Case &c : cases) {
        Exact s(c.text);
        EXPECT_EQ(domIsNAME(s.p), c.name) << "NAME " << c.text;
        EXPECT_EQ(domIsNCNAME(s.p), c.ncname) << "NCNAME " << c.text;
        EXPECT_EQ(domIsQNAME(s.p), c.qname) << "QNAME " << c.text;
        EXPECT_EQ(domIsPINAME(s.p), c.piname) << "PINAME " << c.text;
    }
}

TEST(Names, PINameRejectsEveryCaseOfXml)
{
    for (int mask = 0; mask < 8; mask++) {
        std::string s = "xml";
        for (int i = 0; i < 3; i++) {
            if (mask & (1 << i)) s[(size_t)i] = (char)(s[(size_t)i] - 'a' + 'A');
        }
        EXPECT_EQ(domIsPINAME(s.c_str()), 0) << s;
        EXPECT_EQ(domIsPINAME((s + "-x").c_str()), 1) << s;
    }
}

struct CharCase {
    std::string text;
    int isChar, comment, cdata, pivalue;
};

TEST(Names, CharacterData)
{
    const CharCase cases[] = {
        // text                       Char Comment CDATA PIValue
        {"", 1, 1, 1, 1},
        {"plain text", 1, 1, 1, 1},
        {"\t\n\r", 1, 1, 1, 1},
        {"\x7F", 1, 1, 1, 1},                        // DEL is allowed
        {"a\x01", 0, 0, 0, 0},
        {"\x1F", 0, 0, 0, 0},
        {"\x0B", 0, 0, 0, 0},
        {"a-b-c", 1, 1, 1, 1},
        {"a--b", 1, 0, 1, 1},
        {"a-", 1, 0, 1, 1},
        {"-", 1, 0, 1, 1},
        {"-a", 1, 1, 1, 1},
        {"x]]>y", 1, 1, 0, 1},
        {"x]]y>", 1, 1, 1, 1},
        {"x?>y", 1, 1, 1, 0},
        {"?", 1, 1, 1, 1},
        {"\xC2\x80\xDF\xBF", 1, 1, 1, 1},            // U+0080, U+07FF
        {"\xE0\xA0\x80\xEF\xBF\xBD", 1, 1, 1, 1},    // U+0800, U+FFFD
        {"\xEF\xBF\xBE", 0, 0, 0, 0},                // U+FFFE
        {"\xEF\xBF\xBF", 0, 0, 0, 0},                // U+FFFF
        {"\xED\x9F\xBF", 1, 1, 1, 1},                // U+D7FF
        {"\xED\xA0\x80", 0, 0, 0, 0},                // U+D800 surrogate
        {"\xED\xBF\xBF", 0, 0, 0, 0},                // U+DFFF surrogate
        {"\xEE\x80\x80", 1, 1, 1, 1},                // U+E000
        {"\xF0\x90\x80\x80", 1, 1, 1, 1},            // U+10000
        {"\xF0\x9F\x98\x80-x", 1, 1, 1, 1},          // U+1F600 then text
        {"\xF4\x8F\xBF\xBF", 1, 1, 1, 1},            // U+10FFFF
        {"\xF4\x90\x80\x80", 0, 0, 0, 0},            // above U+10FFFF
        {"\xF5\x80\x80\x80", 0, 0, 0, 0},
        {"\xC0\x80", 0, 0, 0, 0},                    // overlong NUL (Tcl's form)
        {"\xC1\xBF", 0, 0, 0, 0},                    // overlong
        {"\xE0\x80\xAF", 0, 0, 0, 0},                // overlong '/'
        {"\xF0\x8F\xBF\xBF", 0, 0, 0, 0},            // overlong U+FFFF
        {"\x80", 0, 0, 0, 0},                        // stray continuation
        {"\xFF", 0, 0, 0, 0},
        {"ok\xC3", 0, 0, 0, 0},                      // cut off by the NUL
        {"ok\xE2\x82", 0, 0, 0, 0},
        {"ok\xF0\x9F\x98", 0, 0, 0, 0},
        {"\xC3" "a", 0, 0, 0, 0},                    // missing continuation
        {"\xE2\x82" "a", 0, 0, 0, 0},
    };
    for (const CharCase &c : cases) {
        Exact s(c.text);
        EXPECT_EQ(domIsChar(s.p), c.isChar) << "Char " << c.text;
        EXPECT_EQ(domIsComment(s.p), c.comment) << "Comment " << c.text;
        EXPECT_EQ(domIsCDATA(s.p), c.cdata) << "CDATA " << c.text;
        EXPECT_EQ(domIsPIValue(s.p), c.pivalue) << "PIValue " << c.text;
    }
}

// Every code point of the 2- and 3-byte range decodes the same as it
// encodes: the name tables never accept a character that is not a Char.
TEST(Names, NameCharactersAreCharacters)
{
    for (uint32_t c = 0x80; c < 0x10000; c++) {
        char buf[5] = {};
        if (c < 0x800) {
            buf[0] = (char)(0xC0 | (c >> 6));
            buf[1] = (char)(0x80 | (c & 0x3F));
        } else {
            buf[0] = (char)(0xE0 | (c >> 12));
            buf[1] = (char)(0x80 | ((c >> 6) & 0x3F));
            buf[2] = (char)(0x80 | (c & 0x3F));
        }
        std::string s = std::string("a") + buf;
        if (domIsNAME(s.c_str())) {
            ASSERT_TRUE(domIsChar(s.c_str())) << std::hex << c;
            ASSERT_TRUE(c < 0xF900 || c > 0xFFFD) << std::hex << c;
        }
    }
}

} // namespace
