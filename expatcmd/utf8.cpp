// Strings between expat's standard UTF-8 and Tcl's internal form.
//
// Tcl 8.6 keeps U+0000 as C0 80 and characters beyond U+FFFF as surrogate
// pairs (three bytes each).  Text from expat gets its four-byte sequences
// split into pairs; text handed to expat gets pairs joined and C0 80 made a
// real NUL (which expat then rejects, as the XML character range says).

#include <cstring>

#include "expatcmd/internal.h"

namespace {

void putThreeBytes(std::string &out, unsigned cp)
{
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
}

// A surrogate (ED A0..BF xx) at s; returns its value or 0.
unsigned surrogateAt(const unsigned char *s, const unsigned char *end)
{
    if (end - s < 3 || s[0] != 0xED || (s[1] & 0xE0) != 0xA0 || (s[2] & 0xC0) != 0x80) {
        return 0;
    }
    return 0xD000u | ((s[1] & 0x3Fu) << 6) | (s[2] & 0x3Fu);
}

}  // namespace

Tcl_Obj *expatNewObj(const char *s, int len)
{
    if (len < 0) {
        len = static_cast<int>(std::strlen(s));
    }
    const unsigned char *u = reinterpret_cast<const unsigned char *>(s);
    int i = 0;
    while (i < len && u[i] < 0xF0) {
        ++i;
    }
    if (i == len) {
        return Tcl_NewStringObj(s, len);
    }
    std::string out(s, static_cast<size_t>(i));
    while (i < len) {
        unsigned char c = u[i];
        if (c >= 0xF0 && c <= 0xF4 && len - i >= 4 && (u[i + 1] & 0xC0) == 0x80
            && (u[i + 2] & 0xC0) == 0x80 && (u[i + 3] & 0xC0) == 0x80) {
            unsigned cp = ((c & 0x07u) << 18) | ((u[i + 1] & 0x3Fu) << 12)
                          | ((u[i + 2] & 0x3Fu) << 6) | (u[i + 3] & 0x3Fu);
            cp -= 0x10000;
            putThreeBytes(out, 0xD800 + (cp >> 10));
            putThreeBytes(out, 0xDC00 + (cp & 0x3FF));
            i += 4;
        } else {
            out.push_back(static_cast<char>(c));
            ++i;
        }
    }
    return Tcl_NewStringObj(out.data(), static_cast<int>(out.size()));
}

const char *expatToUtf8(const char *s, int len, std::string &buf, int *outLen)
{
    const unsigned char *u = reinterpret_cast<const unsigned char *>(s);
    const unsigned char *end = u + len;
    const unsigned char *p = u;
    while (p < end && *p != 0xC0 && *p != 0xED) {
        ++p;
    }
    if (p == end) {
        *outLen = len;
        return s;
    }
    buf.assign(s, static_cast<size_t>(p - u));
    while (p < end) {
        if (p[0] == 0xC0 && end - p >= 2 && p[1] == 0x80) {
            buf.push_back('\0');
            p += 2;
            continue;
        }
        unsigned hi = surrogateAt(p, end);
        unsigned lo = hi >= 0xD800 && hi < 0xDC00 ? surrogateAt(p + 3, end) : 0;
        if (lo >= 0xDC00 && lo < 0xE000) {
            unsigned cp = 0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00);
            buf.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            buf.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            buf.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            buf.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
            p += 6;
            continue;
        }
        buf.push_back(static_cast<char>(*p++));
    }
    *outLen = static_cast<int>(buf.size());
    return buf.data();
}
