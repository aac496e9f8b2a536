// Cross-checks the XML name character classes against libxml2's tables of
// XML 1.0 (BaseChar, Ideographic, CombiningChar, Digit, Extender) for
// every code point of the Basic Multilingual Plane.  Prints each
// disagreement and exits non-zero when there is one.
#include <cstdio>
#include <string>

#include <libxml/chvalid.h>

#include "dom/dom.h"

static std::string utf8(unsigned c)
{
    std::string s;
    if (c < 0x80) {
        s += (char)c;
    } else if (c < 0x800) {
        s += (char)(0xC0 | (c >> 6));
        s += (char)(0x80 | (c & 0x3F));
    } else {
        s += (char)(0xE0 | (c >> 12));
        s += (char)(0x80 | ((c >> 6) & 0x3F));
        s += (char)(0x80 | (c & 0x3F));
    }
    return s;
}

int main()
{
    int bad = 0;
    for (unsigned c = 1; c < 0x10000; c++) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        bool letter = xmlIsBaseChar(c) || xmlIsIdeographic(c);
        bool start = letter || c == '_' || c == ':';
        bool nameChar = start || xmlIsDigit(c) || c == '.' || c == '-' ||
                        xmlIsCombining(c) || xmlIsExtender(c);
        std::string ch = utf8(c);
        bool gotStart = domIsNAME(ch.c_str());
        bool gotChar = domIsNAME(("a" + ch).c_str());
        if (gotStart != start || gotChar != nameChar) {
            std::printf("U+%04X: start %d (libxml2 %d), name char %d (libxml2 %d)\n", c,
                        gotStart, start, gotChar, nameChar);
            bad++;
        }
    }
    std::printf("%d disagreements over the BMP\n", bad);
    return bad ? 1 : 0;
}
