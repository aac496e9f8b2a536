// xsl:number output, format-number() and xsl:sort ordering against the case
// table tests/xslt/format_crosscheck_cases.txt, which format_crosscheck.py
// also runs through xsltproc; then the cases the table cannot express.
#include <gtest/gtest.h>

#include "xpath/xpath.h"
#include "xslt_case_table.h"
#include "xslt/decimal_format.h"
#include "xslt/number_format.h"
#include "xslt/sort_keys.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <map>

namespace {

using xsltcases::optional;
using xsltcases::split;

// std::from_chars ignores the locale, and the pointer check insists that the whole field was used,
// so a typing error in the table is reported instead of being read as a shorter number.
double number(const std::string &text)
{
    if (text == "nan") return std::nan("");
    if (text == "inf") return HUGE_VAL;
    if (text == "-inf") return -HUGE_VAL;
    double d = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), d);
    EXPECT_TRUE(r.ec == std::errc() && r.ptr == text.data() + text.size()) << text;
    return d;
}

// The table is read anew for each test. The df rows are turned into named decimal formats during
// SetUp and the other rows are kept, so a test only has to hand check() a function from a row's
// fields to kelp's result.
struct Table : testing::Test {
    std::map<std::string, xsltDecimalFormat> formats;
    std::vector<std::pair<int, std::vector<std::string>>> rows;  // line, fields

    void SetUp() override
    {
        for (xsltcases::Row &r : xsltcases::readRows()) {
            std::vector<std::string> &f = r.fields;
            // A df row defines a format instead of testing one: the name comes first, then
            // attribute=value fields. It is not kept in rows.
            if (f[0] != "df") {
                rows.emplace_back(r.line, f);
                continue;
            }
            // The first use of a name creates a format with default values, so a row lists only
            // what differs. Another row with the same name would add to the same format.
            xsltDecimalFormat &fmt = formats[f[1]];
            fmt.name = f[1];
            for (std::size_t i = 2; i < f.size(); i++) {
                // The split is at the first '=', so the value may itself contain one or be empty.
                std::size_t eq = f[i].find('=');
                std::string err;
                ASSERT_EQ(xsltSetDecimalFormatProperty(&fmt, f[i].substr(0, eq).c_str(),
                                                       f[i].substr(eq + 1).c_str(), &err), 0)
                    << "line " << r.line << ": " << err;
            }
        }
        // An unreadable table gives no rows, which would otherwise look like a table without
        // failures.
        ASSERT_FALSE(rows.empty());
    }

    // The rows of one kind, each with the result kelp gives.
    template <typename F> void check(const char *kind, F result)
    {
        int seen = 0;
        for (auto &[n, f] : rows) {
            if (f[0] != kind) continue;
            seen++;
            std::size_t width = xsltcases::width(f[0]);
            // Fatal, because result(f) and the comparison index the fields without further checks.
            ASSERT_GE(f.size(), width) << "line " << n;
            EXPECT_EQ(result(f), f[width - 1]) << "line " << n;
        }
        // A kind that is misspelt or has no rows must fail instead of passing with nothing
        // compared.
        EXPECT_GT(seen, 0);
    }
};

TEST_F(Table, FormatNumber)
{
    // The fields are number, pattern, format name and expected output.
    check("fn", [&](const std::vector<std::string> &f) {
        std::string pattern, name, out, err;
        // The return value is not needed: an absent pattern leaves the string empty, the same as
        // an explicit <empty>.
        optional(f[2], &pattern);
        xsltDecimalFormat fmt;
        // at() throws for a name that no df row defined, whereas operator[] would quietly supply
        // the defaults.
        if (optional(f[3], &name)) fmt = formats.at(name);
        if (xsltFormatNumber(number(f[1]), pattern.data(), pattern.size(), &fmt, &out, &err) != 0) {
            EXPECT_TRUE(out.empty());
            return "error:" + err;
        }
        return out;
    });
}

TEST_F(Table, XslNumber)
{
    // The fields are the comma-separated values, the format, the grouping separator, the grouping
    // size and the expected output.
    check("num", [&](const std::vector<std::string> &f) {
        std::vector<double> values;
        for (const std::string &v : split(f[1], ',')) values.push_back(number(v));
        std::string format, sep, size, out, err;
        optional(f[2], &format);
        xsltNumberFormat fmt;
        if (xsltParseNumberFormat(format.data(), format.size(), &fmt, &err) != 0) return "error:" + err;
        // An empty separator with size 0 stands for no grouping.
        xsltNumberGrouping grouping{"", 0};
        // Both attributes or no grouping, as the instruction reads them.
        if (optional(f[3], &sep) && optional(f[4], &size)) {
            grouping.separator = sep;
            if (xsltParseGroupingSize(size.c_str(), &grouping.size, &err) != 0) return "error:" + err;
        }
        xsltFormatNumberList(&fmt, values.data(), values.size(), &grouping, &out);
        return out;
    });
}

TEST_F(Table, Sort)
{
    // The first field holds the keys, separated by ';', each as data-type/order/case-order. The
    // second holds the items, separated by ',', each with one value per key separated by '/'. With
    // the key number/descending/- the items 2,10 come out as 10,2.
    check("sort", [&](const std::vector<std::string> &f) {
        std::vector<std::string> keySpecs = split(f[1], ';');
        std::vector<xsltSortKeySpec> specs;
        std::string err;
        for (const std::string &k : keySpecs) {
            std::vector<std::string> a = split(k, '/');
            // A "-" leaves the default in place: text, ascending, and lower case not first.
            xsltSortKeySpec s{XSLT_SORT_TEXT, 0, 0};
            // Evaluation stops at the first attribute that fails, so err holds the message of that
            // one only.
            if ((a[0] != "-" && xsltSortParseDataType(a[0].c_str(), &s.dataType, &err) != 0)
                || (a[1] != "-" && xsltSortParseOrder(a[1].c_str(), &s.descending, &err) != 0)
                || (a[2] != "-" && xsltSortParseCaseOrder(a[2].c_str(), &s.lowerFirst, &err) != 0)) {
                return "error:" + err;
            }
            specs.push_back(s);
        }
        std::vector<std::string> items = split(f[2], ',');
        xsltSortKeys keys;
        xsltSortKeysInit(&keys, specs.data(), specs.size(), items.size());
        for (std::size_t i = 0; i < items.size(); i++) {
            std::vector<std::string> v = split(items[i], '/');
            for (std::size_t k = 0; k < specs.size(); k++) {
                if (specs[k].dataType == XSLT_SORT_NUMBER) {
                    double d;
                    // A value that is not an XPath number is sorted as NaN, not rejected.
                    if (!xpathIsNumber(v[k].data(), (int)v[k].size(), &d)) d = std::nan("");
                    xsltSortSetNumber(&keys, k, i, d);
                } else {
                    xsltSortSetText(&keys, k, i, v[k].data(), v[k].size());
                }
            }
        }
        std::vector<std::size_t> order;
        xsltSortKeysOrder(&keys, &order);
        std::string out;
        // order holds indices into items, so the output shows each item as it was written, with
        // all of its key values.
        for (std::size_t j = 0; j < order.size(); j++) out += (j ? "," : "") + items[order[j]];
        return out;
    });
}

// ---------------------------------------------------------------------------

TEST(DecimalFormat, Properties)
{
    // The return code is 0 when the property was set, -1 for a bad value with a message, and 1
    // without a message for an attribute that is no property.
    struct Case { const char *attr, *value; int rc; const char *msg; };
    // Length is counted in characters, not bytes: the three bytes of U+2022 pass as one separator,
    // while a lone 0xff or a sequence cut short is no character at all. infinity and NaN are free
    // strings and may be empty or long. Names are case-sensitive, so nan is unknown although NaN
    // is accepted.
    const Case cases[] = {
        {"decimal-separator", ",,", -1, "decimal-separator has to be a single char"},
        {"decimal-separator", "", -1, "decimal-separator has to be a single char"},
        {"grouping-separator", "ab", -1, "groupingSeparator has to be a single char"},
        {"minus-sign", "--", -1, "minus-sign has to be a single char"},
        {"percent", "\xff", -1, "percent has to be a single char"},
        {"per-mille", "\xe2\x80", -1, "per-mille has to be a single char"},
        {"zero-digit", "00", -1, "zero-digit has to be a single char"},
        {"digit", "##", -1, "digit has to be a single char"},
        {"pattern-separator", ";;", -1, "pattern-separator has to be a single char"},
        {"decimal-separator", "\xe2\x80\xa2", 0, ""},      // three bytes
        {"zero-digit", "\xf0\x9d\x9f\x8e", 0, ""},         // four bytes: U+1D7CE
        {"infinity", "", 0, ""},
        {"NaN", "not a number", 0, ""},
        {"name", "x", 1, ""},
        {"nan", "x", 1, ""},
    };
    for (const Case &c : cases) {
        xsltDecimalFormat fmt;
        std::string err;
        EXPECT_EQ(xsltSetDecimalFormatProperty(&fmt, c.attr, c.value, &err), c.rc) << c.attr;
        EXPECT_EQ(err, c.msg) << c.attr;
        if (c.rc != 0) {  // a failed or unknown attribute changes nothing
            // A fresh object supplies the defaults to compare with.
            xsltDecimalFormat def;
            EXPECT_EQ(fmt.decimalSeparator, def.decimalSeparator);
            EXPECT_EQ(fmt.NaN, def.NaN);
        }
    }
    xsltDecimalFormat fmt;
    std::string err, out;
    xsltSetDecimalFormatProperty(&fmt, "zero-digit", "\xf0\x9d\x9f\x8e", &err);
    xsltSetDecimalFormatProperty(&fmt, "infinity", "", &err);
    xsltSetDecimalFormatProperty(&fmt, "NaN", "not a number", &err);
    // The pattern # has no literal text around it, so the output is just the infinity string,
    // which is empty here.
    ASSERT_EQ(xsltFormatNumber(HUGE_VAL, "#", 1, &fmt, &out, &err), 0);
    EXPECT_EQ(out, "");
    out.clear();
    ASSERT_EQ(xsltFormatNumber(std::nan(""), "#", 1, &fmt, &out, &err), 0);
    EXPECT_EQ(out, "not a number");
    int n = 0;
    // The list of property names ends with a null pointer.
    for (const char *const *p = xsltDecimalFormatProperties; *p; p++) n++;
    EXPECT_EQ(n, 10);
}

TEST(DecimalFormat, PatternErrorEvenForNaN)
{
    // The text for NaN does not depend on the digits of the pattern, yet the pattern must still be
    // validated first. In 0# an optional digit follows a required one in the integer part, which
    // is not allowed. The earlier contents of out must survive the failure.
    xsltDecimalFormat fmt;
    std::string out = "kept", err;
    EXPECT_EQ(xsltFormatNumber(std::nan(""), "0#", 2, &fmt, &out, &err), -1);
    EXPECT_EQ(err, "Unable to interpret format pattern.");
    EXPECT_EQ(out, "kept");
    // The second byte can never occur in UTF-8, so the pattern is refused as a whole.
    EXPECT_EQ(xsltFormatNumber(1, "0\xff", 2, &fmt, &out, &err), -1);
    EXPECT_EQ(err, "Unable to interpret format pattern.");
}

TEST(DecimalFormat, LargeAndSmallNumbers)
{
    xsltDecimalFormat fmt;
    struct Case { double d; const char *pattern, *expected; };
    // A null expected value means that only the shape of the output is checked. 1e307 as a
    // percentage becomes 1e309, which is infinite. The long patterns show that digits come from
    // the shortest decimal form: 123.456 is filled up with zeros, and 0.1 stays 0.1 instead of
    // showing its binary expansion.
    const Case cases[] = {
        {1e300, "0", nullptr},
        {1.7976931348623157e308, "#,##0", nullptr},
        {1e307, "0%", "Infinity%"},  // multiplied beyond the double range
        {5e-324, "0.0", "0.0"},
        {123.456, "0.00000000000000000000", "123.45600000000000000000"},
        {0.1, "0.################################", "0.1"},
    };
    for (const Case &c : cases) {
        std::string out, err;
        ASSERT_EQ(xsltFormatNumber(c.d, c.pattern, std::strlen(c.pattern), &fmt, &out, &err), 0);
        if (c.expected) {
            EXPECT_EQ(out, c.expected) << c.pattern;
        } else {  // all integer digits, grouped when asked
            std::string digits;
            for (char ch : out) if (ch != ',') digits.push_back(ch);
            // 1e300 has 301 integer digits and the largest double has 309, so the bound holds for
            // both rows.
            EXPECT_GE(digits.size(), 301u);
            EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos);
        }
    }
}

TEST(DecimalFormat, CurrencySymbolReadOnce)
{
    const std::string &a = xsltCurrencySymbol(false);
    EXPECT_FALSE(a.empty());
    // Equal addresses show that a second call returns the stored string instead of building a new
    // one.
    EXPECT_EQ(&a, &xsltCurrencySymbol(false));
    EXPECT_FALSE(xsltCurrencySymbol(true).empty());
    EXPECT_EQ(xsltCurrencySymbol(true).back() == ' ', false);
}

TEST(NumberFormat, ParsedTokens)
{
    xsltNumberFormat fmt;
    std::string err;
    ASSERT_EQ(xsltParseNumberFormat("[001-a.I]", 9, &fmt, &err), 0);
    EXPECT_EQ(fmt.prolog, "[");
    ASSERT_EQ(fmt.tokens.size(), 3u);
    EXPECT_EQ(fmt.tokens[0].kind, XSLT_NUMBER_DECIMAL);
    EXPECT_EQ(fmt.tokens[0].minDigits, 3);
    EXPECT_EQ(fmt.tokens[0].separator, "-");
    EXPECT_EQ(fmt.tokens[1].kind, XSLT_NUMBER_LOWER_ALPHA);
    EXPECT_EQ(fmt.tokens[1].separator, ".");
    EXPECT_EQ(fmt.tokens[2].kind, XSLT_NUMBER_UPPER_ROMAN);
    EXPECT_EQ(fmt.tokens[2].separator, "");
    EXPECT_EQ(fmt.epilog, "]");

    // 0xc3 announces a second byte, but the given length of 3 ends the string right after it.
    EXPECT_EQ(xsltParseNumberFormat("1.\xc3", 3, &fmt, &err), -1);
    EXPECT_EQ(err, "xsl:number: UTF-8 form of character longer than 3 Byte");

    // No numbers: nothing at all, not even the prolog.
    ASSERT_EQ(xsltParseNumberFormat("(1)", 3, &fmt, &err), 0);
    std::string out;
    // With a count of 0 the value pointer may be null, and so may the grouping.
    xsltFormatNumberList(&fmt, nullptr, 0, nullptr, &out);
    EXPECT_EQ(out, "");
}

TEST(NumberFormat, GroupingSize)
{
    // In size, -1 marks text that must be refused and -2 text that is accepted with some very
    // large value; other entries are the exact result.
    struct Case { const char *text; long size; };
    // The number is read from the front: leading space, a plus sign and trailing characters are
    // tolerated, so 3x gives 3. Without digits, or with a value below 1, the text is an error.
    const Case cases[] = {{"3", 3}, {" 2", 2}, {"+4", 4}, {"3x", 3}, {"99999999999999999999", -2},
                          {"0", -1}, {"-3", -1}, {"", -1}, {"x", -1}, {" ", -1}};
    for (const Case &c : cases) {
        long size = 0;
        std::string err;
        int rc = xsltParseGroupingSize(c.text, &size, &err);
        if (c.size == -1) {
            EXPECT_EQ(rc, -1) << c.text;
            EXPECT_EQ(err, "The value of \"grouping-size\" must evaluate to a positiv integer.");
        } else {
            EXPECT_EQ(rc, 0) << c.text;
            if (c.size > 0) {
                EXPECT_EQ(size, c.size);
            } else {
                // The 20-digit number does not fit in a long, so it must come back as a large
                // positive size and not wrap to a small or negative one. The exact value is left
                // open, as the range of long depends on the platform.
                EXPECT_GT(size, 1000000);
            }
        }
    }
}

TEST(NumberFormat, LettersForLargeValues)
{
    xsltNumberFormat fmt;
    std::string err, out;
    ASSERT_EQ(xsltParseNumberFormat("a", 1, &fmt, &err), 0);
    // Letters count without a zero: 26 is z, 27 is aa, and 702 = 26 * 26 + 26 is zz.
    // 18446744073709549568 is the largest double below 2 to the 64th and still gets letters, while
    // 1e20 lies beyond that range and falls back to decimal digits.
    const double values[] = {26, 27, 52, 53, 702, 18446744073709549568.0, 1e20};
    xsltFormatNumberList(&fmt, values, 7, nullptr, &out);
    // The format has no separator of its own, so the numbers are joined with the default ".".
    EXPECT_EQ(out, "z.aa.az.ba.zz.gkgwbylwrxtiov.100000000000000000000");
}

// ---------------------------------------------------------------------------

TEST(SortKeys, MillionItemsStableNoRecursion)
{
    const std::size_t n = 1000000;
    // The first key is numeric and descending, the second is text with lower case first and
    // decides among equal numbers.
    xsltSortKeySpec specs[] = {{XSLT_SORT_NUMBER, 1, 0}, {XSLT_SORT_TEXT, 0, 1}};
    xsltSortKeys keys;
    xsltSortKeysInit(&keys, specs, 2, n);
    // A fixed seed with unsigned wraparound gives the same input on every run, so a failure can be
    // repeated.
    uint32_t x = 12345;
    for (std::size_t i = 0; i < n; i++) {
        x = x * 1103515245u + 12345u;
        // Only 1000 different numbers and two letters occur among a million items, so there are
        // many ties on the first key and on both, which the checks below depend on.
        double d = (x >> 16) % 1000;
        xsltSortSetNumber(&keys, 0, i, (x >> 8) % 97 == 0 ? std::nan("") : d);
        char s[2] = {(char)((x >> 4) % 2 ? 'A' : 'a'), 0};
        xsltSortSetText(&keys, 1, i, s, 1);
    }
    std::vector<std::size_t> order;
    xsltSortKeysOrder(&keys, &order);
    ASSERT_EQ(order.size(), n);
    std::vector<bool> seen(n);
    for (std::size_t j = 0; j < n; j++) {
        // No index may appear twice. Together with the size check this proves that order is a
        // permutation and no item was lost.
        ASSERT_FALSE(seen[order[j]]);
        seen[order[j]] = true;
        if (j == 0) continue;
        std::size_t a = order[j - 1], b = order[j];
        double da = keys.columns[0].numbers[a], db = keys.columns[0].numbers[b];
        // NaN ranks below every number, so in descending order no number may follow one.
        ASSERT_FALSE(std::isnan(da) && !std::isnan(db));  // NaN last descending
        if (!std::isnan(da) && !std::isnan(db)) {
            ASSERT_GE(da, db);
        }
        // NaN is not equal to itself, so a pair of NaNs has to be recognised as a tie separately.
        if (da == db || (std::isnan(da) && std::isnan(db))) {
            const std::string &t = keys.columns[1].text;
            // The strings of a column share one buffer, and raw is the offset at which an item's
            // original text starts.
            char ca = t[keys.columns[1].texts[a].raw], cb = t[keys.columns[1].texts[b].raw];
            ASSERT_FALSE(ca == 'A' && cb == 'a');  // lower-first
            if (ca == cb) {
                // When both keys are equal, the items must keep the order in which they were set,
                // which is ascending index.
                ASSERT_LT(a, b);  // stable
            }
        }
    }
}

TEST(SortKeys, FoldingBeyondAscii)
{
    // Ä and ä fold together and sort by case; U+10400 (Deseret capital)
    // and invalid bytes keep a fixed place.
    const char *items[] = {"\xc3\xa4x", "\xc3\x84x", "b", "\xff", "\xf0\x90\x90\x80", "a"};
    xsltSortKeySpec spec{XSLT_SORT_TEXT, 0, 0};
    xsltSortKeys keys;
    xsltSortKeysInit(&keys, &spec, 1, 6);
    for (std::size_t i = 0; i < 6; i++) xsltSortSetText(&keys, 0, i, items[i], std::strlen(items[i]));
    std::vector<std::size_t> order;
    xsltSortKeysOrder(&keys, &order);
    // The entries are indices into items: a, b, Äx, äx, U+10400, then the lone 0xff. The accented
    // pair comes after b, unlike in a dictionary. Its two members are equal once case is folded,
    // so case decides, and the default puts the capital at index 1 before index 0.
    std::vector<std::size_t> want = {5, 2, 1, 0, 4, 3};
    EXPECT_EQ(order, want);
}

}  // namespace
