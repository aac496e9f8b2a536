// Conversion between Tcl's internal UTF-8 and standard UTF-8, checked
// against what the running Tcl itself produces and accepts.
#include <gtest/gtest.h>
#include <string>
#include "dom/utf8.h"
#include "kelp_test.h"

namespace {

using Converter = const char *(*)(const char *, int, Tcl_DString *, int *);

std::string run(Converter convert, const std::string &in)
{
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    int n;
    const char *s = convert(in.data(), (int)in.size(), &ds, &n);
    std::string out(s, (size_t)n);
    Tcl_DStringFree(&ds);
    return out;
}

std::string tclToUtf8(const std::string &in) { return run(domTclToUtf8, in); }
std::string utf8ToTcl(const std::string &in) { return run(domUtf8ToTcl, in); }

std::string evalString(const char *script)
{
    Tcl_Interp *interp = kelpTestInterp();
    EXPECT_EQ(Tcl_Eval(interp, script), TCL_OK) << Tcl_GetStringResult(interp);
    int n;
    const char *s = Tcl_GetStringFromObj(Tcl_GetObjResult(interp), &n);
    return std::string(s, (size_t)n);
}

const std::string NUL("\0", 1);

} // namespace

TEST(Utf8, PairsOfForms)
{
    struct Case { std::string tcl, utf8; } cases[] = {
        {"plain ascii", "plain ascii"},
        {"\xC3\xA9\xE2\x82\xAC", "\xC3\xA9\xE2\x82\xAC"},           // e-acute, euro
        {"a\xC0\x80" "b", "a" + NUL + "b"},                          // U+0000
        {"\xED\xA0\xBD\xED\xB8\x80", "\xF0\x9F\x98\x80"},           // U+1F600
        {"x\xED\xAF\xBF\xED\xBF\xBFy", "x\xF4\x8F\xBF\xBFy"},       // U+10FFFF
        {"\xED\xA0\x80\xED\xB0\x80\xC0\x80", "\xF0\x90\x80\x80" + NUL},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(tclToUtf8(c.tcl), c.utf8);
        EXPECT_EQ(utf8ToTcl(c.utf8), c.tcl);
    }
}

TEST(Utf8, ForeignBytesPassThrough)
{
    // A lone surrogate, a cut pair, C0 not followed by 80, invalid bytes.
    const std::string odd[] = {"\xED\xA0\xBD", "\xED\xA0\xBDx\xED\xB8\x80", "\xC0\x41",
                               "\xFF\xFE", "\xC0"};
    for (const std::string &s : odd) EXPECT_EQ(tclToUtf8(s), s);
    // Overlong and out-of-range four-byte forms are not re-encoded.
    const std::string bad4[] = {"\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF0\x9F\x98"};
    for (const std::string &s : bad4) EXPECT_EQ(utf8ToTcl(s), s);
}

TEST(Utf8, FastPathReturnsInput)
{
    const char *s = "no conversion needed \xC3\xA9";
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    EXPECT_EQ(domTclToUtf8(s, -1, &ds, nullptr), s);
    EXPECT_EQ(domUtf8ToTcl(s, -1, &ds, nullptr), s);
    EXPECT_EQ(Tcl_DStringLength(&ds), 0);
    Tcl_DStringFree(&ds);
    EXPECT_FALSE(domTclNeedsConversion(s, -1));
    EXPECT_TRUE(domTclNeedsConversion("\xC0\x80", 2));
    EXPECT_TRUE(domUtf8NeedsConversion("\xF0\x9F\x98\x80", 4));
}

// What Tcl itself writes for U+0000 and for a character above U+FFFF
// decoded from UTF-8 is exactly what domUtf8ToTcl writes, and the objects
// made from standard UTF-8 compare equal to Tcl's own strings.
TEST(Utf8, AgreesWithTcl)
{
    std::string tclNul = evalString("format %c 0");
    EXPECT_EQ(tclNul, utf8ToTcl(NUL));
    std::string tclAstral =
        evalString("encoding convertfrom utf-8 [binary format H* F09F9880]");
    EXPECT_EQ(tclAstral, utf8ToTcl("\xF0\x9F\x98\x80"));

    Tcl_Interp *interp = kelpTestInterp();
    Tcl_Obj *obj = domNewStringObj("a\0\xF0\x9F\x98\x80", 6);
    Tcl_SetVar2Ex(interp, "fromKelp", nullptr, obj, 0);
    EXPECT_EQ(evalString("string equal $fromKelp "
                         "[encoding convertfrom utf-8 [binary format H* 6100F09F9880]]"),
              "1");
    // The other way: Tcl's string read back as standard UTF-8.
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    int n;
    const char *s = domGetStringFromObj(Tcl_GetVar2Ex(interp, "fromKelp", nullptr, 0), &n, &ds);
    EXPECT_EQ(std::string(s, (size_t)n), std::string("a\0\xF0\x9F\x98\x80", 6));
    Tcl_DStringFree(&ds);
}

// The conversions scan sixteen bytes at a time: every special sequence is
// found at every offset, across a block boundary too, among bytes that
// lead the search on (ED of U+D000..U+D7FF, F0 of a cut sequence) but
// need no conversion.
TEST(Utf8, SpecialsAtEveryOffset)
{
    const std::string fillers[] = {"a", "\xC3\xA9", "\xED\x9F\xBF"};   // x, e-acute, U+D7FF
    struct Pair { std::string tcl, utf8; } pairs[] = {
        {"\xC0\x80", NUL},
        {"\xED\xA0\xBD\xED\xB8\x80", "\xF0\x9F\x98\x80"},
    };
    for (const std::string &fill : fillers) {
        for (const Pair &p : pairs) {
            for (int at = 0; at < 40; at++) {
                std::string head, tail;
                while ((int)head.size() < at) head += fill;
                for (int i = 0; i < 8; i++) tail += fill;
                EXPECT_EQ(tclToUtf8(head + p.tcl + tail), head + p.utf8 + tail) << at;
                EXPECT_EQ(utf8ToTcl(head + p.utf8 + tail), head + p.tcl + tail) << at;
                EXPECT_TRUE(domTclNeedsConversion((head + p.tcl).data(), (int)(head + p.tcl).size()));
                EXPECT_FALSE(domTclNeedsConversion((head + tail).data(), (int)(head + tail).size()));
                EXPECT_FALSE(domUtf8NeedsConversion((head + tail).data(), (int)(head + tail).size()));
            }
        }
    }
    // A cut four-byte sequence at the end is left alone.
    std::string cut = std::string(20, 'x') + "\xF0\x9F\x98";
    EXPECT_EQ(utf8ToTcl(cut), cut);
}

TEST(Utf8, CompleteLengthHoldsBackAFirstHalf)
{
    struct Case { std::string s; int length; } cases[] = {
        {"ab", 2}, {"a\xED\xA0\xBD", 1}, {"\xED\xA0\xBD\xED\xB8\x80", 6},
        {"\xED\xB8\x80", 3}, {"\xED\xA0", 2}, {"", 0}, {"\xE2\x82\xAC", 3},
    };
    for (const Case &c : cases) EXPECT_EQ(domTclCompleteLength(c.s.data(), (int)c.s.size()), c.length);
}

TEST(Utf8, CharacterBoundaries)
{
    const char *s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";   // a é € 😀 z
    int len = 11;
    struct Case { int pos, start, end; } cases[] = {
        {0, 0, 1}, {1, 1, 3}, {2, 1, 3}, {3, 3, 6}, {5, 3, 6},
        {6, 6, 10}, {9, 6, 10}, {10, 10, 11}, {11, 11, 11}, {-4, 0, 1}, {99, 11, 11},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(domUtf8CharStart(s, len, c.pos), c.start) << c.pos;
        EXPECT_EQ(domUtf8CharEnd(s, len, c.pos), c.end) << c.pos;
    }
}

TEST(Utf8, ErrorExcerptKeepsWholeCharacters)
{
    // The window edges fall inside the two-byte characters; the excerpt
    // grows to take them whole, and the marker follows the character at
    // the error index.
    std::string text = "\xC3\xA9" "0123456789" "<\xC3\xA9>" "abcdef";
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    domAppendErrorExcerpt(&ds, text.data(), (int)text.size(), 14, 13, 3, "|");
    EXPECT_EQ(std::string(Tcl_DStringValue(&ds)), "\xC3\xA9" "0123456789<\xC3\xA9|>ab");
    Tcl_DStringSetLength(&ds, 0);
    domAppendErrorExcerpt(&ds, "abc", 3, 3, 20, 39, " <--Error-- ");
    EXPECT_EQ(std::string(Tcl_DStringValue(&ds)), "abc <--Error-- ");
    Tcl_DStringFree(&ds);
}
