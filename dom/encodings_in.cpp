/*
 * encodings_in.cpp --
 *
 *	expat's handler for encodings it does not know, backed by Tcl's
 *	encoding tables (see encodings_in.h).  expat asks for a map of the
 *	256 byte values: a character, -1 for a byte that is never valid, or
 *	-2 for the lead byte of a two-byte character, which the convert
 *	callback decodes.  The map is read from the table itself by
 *	converting each byte alone; a lead byte is one Tcl asks more bytes
 *	for.  Tcl's tables hold characters of at most two bytes.
 */

#include "dom/encodings_in.h"

#include <cstring>
#include <new>
#include <string_view>

namespace {

/* Declared names (lower case) that are not Tcl's names for the table. */
struct Alias {
    const char *declared;
    const char *tcl;
};

const Alias aliases[] = {
    /* Japanese */
    {"shift_jis", "shiftjis"}, {"shift-jis", "shiftjis"}, {"sjis", "shiftjis"},
    {"x-sjis", "shiftjis"}, {"ms_kanji", "shiftjis"}, {"csshiftjis", "shiftjis"},
    {"windows-31j", "cp932"}, {"cswindows31j", "cp932"}, {"ms932", "cp932"},
    {"windows-932", "cp932"},
    {"eucjp", "euc-jp"}, {"x-euc-jp", "euc-jp"}, {"cseucpkdfmtjapanese", "euc-jp"},
    {"extended_unix_code_packed_format_for_japanese", "euc-jp"},
    /* Korean */
    {"euckr", "euc-kr"}, {"cseuckr", "euc-kr"}, {"ks_c_5601-1987", "cp949"},
    {"ks_c_5601-1989", "cp949"}, {"windows-949", "cp949"}, {"uhc", "cp949"},
    /* Chinese */
    {"gb2312", "euc-cn"}, {"csgb2312", "euc-cn"}, {"euccn", "euc-cn"},
    {"x-euc-cn", "euc-cn"}, {"gbk", "cp936"}, {"x-gbk", "cp936"}, {"ms936", "cp936"},
    {"windows-936", "cp936"}, {"csbig5", "big5"}, {"x-x-big5", "big5"},
    {"cn-big5", "big5"}, {"windows-950", "cp950"}, {"ms950", "cp950"},
    /* Cyrillic, Thai */
    {"cskoi8r", "koi8-r"}, {"koi8", "koi8-r"}, {"cyrillic", "iso8859-5"},
    {"tis620", "tis-620"}, {"windows-874", "cp874"}, {"dos-874", "cp874"},
    /* ISO 8859 by their other names */
    {"latin2", "iso8859-2"}, {"latin3", "iso8859-3"}, {"latin4", "iso8859-4"},
    {"latin5", "iso8859-9"}, {"latin6", "iso8859-10"}, {"latin7", "iso8859-13"},
    {"latin8", "iso8859-14"}, {"latin9", "iso8859-15"}, {"latin10", "iso8859-16"},
    {"l2", "iso8859-2"}, {"l3", "iso8859-3"}, {"l4", "iso8859-4"}, {"l5", "iso8859-9"},
    {"l6", "iso8859-10"}, {"l7", "iso8859-13"}, {"l8", "iso8859-14"},
    {"l9", "iso8859-15"}, {"l10", "iso8859-16"},
    {"greek", "iso8859-7"}, {"arabic", "iso8859-6"}, {"hebrew", "iso8859-8"},
    {"csisolatin2", "iso8859-2"}, {"csisolatin3", "iso8859-3"},
    {"csisolatin4", "iso8859-4"}, {"csisolatin5", "iso8859-9"},
    {"csisolatin6", "iso8859-10"}, {"csisolatincyrillic", "iso8859-5"},
    {"csisolatinarabic", "iso8859-6"}, {"csisolatingreek", "iso8859-7"},
    {"csisolatinhebrew", "iso8859-8"},
    /* Macintosh; Tcl spells these with capitals */
    {"macintosh", "macRoman"}, {"mac", "macRoman"}, {"csmacintosh", "macRoman"},
    {"x-mac-roman", "macRoman"}, {"macroman", "macRoman"},
    {"x-mac-cyrillic", "macCyrillic"}, {"maccyrillic", "macCyrillic"},
    {"x-mac-ce", "macCentEuro"}, {"x-mac-centraleurroman", "macCentEuro"},
    {"maccenteuro", "macCentEuro"}, {"x-mac-greek", "macGreek"}, {"macgreek", "macGreek"},
    {"x-mac-turkish", "macTurkish"}, {"macturkish", "macTurkish"},
    {"x-mac-icelandic", "macIceland"}, {"maciceland", "macIceland"},
    {"x-mac-croatian", "macCroatian"}, {"maccroatian", "macCroatian"},
    {"x-mac-romanian", "macRomania"}, {"macromania", "macRomania"},
    {"x-mac-ukrainian", "macUkraine"}, {"macukraine", "macUkraine"},
    {"x-mac-thai", "macThai"}, {"macthai", "macThai"},
    {"x-mac-japanese", "macJapan"}, {"macjapan", "macJapan"},
    {"macdingbats", "macDingbats"},
};

/* Tcl encodings that never describe the bytes of a document. */
const char *const refused[] = {"identity", "binary", "unicode", "utf-8"};

bool startsWith(std::string_view s, std::string_view prefix)
{
    return s.substr(0, prefix.size()) == prefix;
}

bool allDigits(std::string_view s)
{
    if (s.empty()) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

/* Writes prefix + digits to buf when it fits. */
const char *numbered(const char *prefix, std::string_view digits, char *buf, size_t bufSize)
{
    size_t n = std::strlen(prefix);
    if (n + digits.size() + 1 > bufSize) return nullptr;
    std::memcpy(buf, prefix, n);
    std::memcpy(buf + n, digits.data(), digits.size());
    buf[n + digits.size()] = '\0';
    return buf;
}

/* The Tcl name for the numbered families: iso-8859-N (also iso_8859-N,
 * iso8859-N), windows-NNNN, cpNNN, ibmNNN. */
const char *familyName(std::string_view s, char *buf, size_t bufSize)
{
    for (std::string_view p : {"iso-8859-", "iso_8859-", "iso8859-", "iso8859_"}) {
        if (!startsWith(s, p)) continue;
        std::string_view digits = s.substr(p.size());
        return allDigits(digits) ? numbered("iso8859-", digits, buf, bufSize) : nullptr;
    }
    for (std::string_view p : {"windows-", "cp", "ibm", "csibm", "ms-"}) {
        if (startsWith(s, p) && allDigits(s.substr(p.size()))) {
            return numbered("cp", s.substr(p.size()), buf, bufSize);
        }
    }
    return nullptr;
}

/* ------------------------------------------------------------------ */
/* The map and the convert callback                                    */
/* ------------------------------------------------------------------ */

/* The character of a Tcl conversion result of one character (Tcl's form:
 * NUL as C0 80, at most three bytes from a table), or -1. */
int decodeOne(const unsigned char *s, int len)
{
    if (len == 1 && s[0] < 0x80) return s[0];
    if (len == 2 && (s[0] & 0xE0) == 0xC0 && (s[1] & 0xC0) == 0x80) {
        return ((s[0] & 0x1F) << 6) | (s[1] & 0x3F);
    }
    if (len == 3 && (s[0] & 0xF0) == 0xE0 && (s[1] & 0xC0) == 0x80 && (s[2] & 0xC0) == 0x80) {
        return ((s[0] & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F);
    }
    return -1;
}

/* Converts the len bytes at src; TCL_CONVERT_MULTIBYTE when they are the
 * start of a longer character, else the character or -1 in *ch. */
int convertBytes(Tcl_Encoding enc, const char *src, int len, int *ch)
{
    char dst[16];
    int read = 0, wrote = 0, chars = 0;
    int rc = Tcl_ExternalToUtf(nullptr, enc, src, len,
                               TCL_ENCODING_START | TCL_ENCODING_STOPONERROR, nullptr, dst,
                               (int)sizeof dst, &read, &wrote, &chars);
    *ch = -1;
    if (rc == TCL_OK && read == len && chars == 1) {
        *ch = decodeOne(reinterpret_cast<const unsigned char *>(dst), wrote);
    }
    return rc;
}

/* What a multi-byte table keeps for its convert callback: the table, and
 * the characters of each lead byte's two-byte sequences, filled in when
 * the lead byte first occurs (a call into Tcl per character costs as much
 * as the rest of the parse). */
struct TableData {
    Tcl_Encoding encoding;
    int *rows[256];
};

int XMLCALL convertSequence(void *data, const char *s)
{
    TableData *table = static_cast<TableData *>(data);
    unsigned char lead = (unsigned char)s[0];
    int *row = table->rows[lead];
    if (!row) {
        row = new (std::nothrow) int[256];
        if (!row) {
            int ch;
            convertBytes(table->encoding, s, 2, &ch);
            return ch;
        }
        char pair[2] = {s[0], 0};
        for (int b = 0; b < 256; b++) {
            pair[1] = (char)b;
            convertBytes(table->encoding, pair, 2, &row[b]);
        }
        table->rows[lead] = row;
    }
    return row[(unsigned char)s[1]];
}

void XMLCALL releaseTable(void *data)
{
    TableData *table = static_cast<TableData *>(data);
    for (int *row : table->rows) delete[] row;
    Tcl_FreeEncoding(table->encoding);
    delete table;
}

/* Fills map from enc; false when expat cannot carry the table: an ASCII
 * byte below DEL that is not the character itself (some tables leave
 * DEL out, which only makes it invalid).  This also refuses the stateful
 * encodings: Tcl converts their ESC only as part of a shift sequence. */
bool fillMap(Tcl_Encoding enc, int map[256], bool *multiByte)
{
    *multiByte = false;
    for (int b = 0; b < 256; b++) {
        char byte = (char)b;
        int ch;
        if (convertBytes(enc, &byte, 1, &ch) == TCL_CONVERT_MULTIBYTE) {
            map[b] = -2;
            *multiByte = true;
        } else {
            map[b] = ch;
        }
        if (b < 0x80 && map[b] != b && !(b == 0x7F && map[b] == -1)) return false;
    }
    return true;
}

int XMLCALL unknownEncoding(void * /*data*/, const XML_Char *name, XML_Encoding *info)
{
    char buf[64];
    const char *tclName = domTclEncodingName(name, buf, sizeof buf);
    if (!tclName) return XML_STATUS_ERROR;
    Tcl_Encoding enc = Tcl_GetEncoding(nullptr, tclName);
    if (!enc) return XML_STATUS_ERROR;
    bool multiByte = false;
    if (!fillMap(enc, info->map, &multiByte)) {
        Tcl_FreeEncoding(enc);
        return XML_STATUS_ERROR;
    }
    if (!multiByte) {
        Tcl_FreeEncoding(enc);   /* the map says it all */
        return XML_STATUS_OK;
    }
    TableData *table = new (std::nothrow) TableData{enc, {}};
    if (!table) {
        Tcl_FreeEncoding(enc);
        return XML_STATUS_ERROR;
    }
    /* expat calls release also when it refuses the map. */
    info->data = table;
    info->convert = convertSequence;
    info->release = releaseTable;
    return XML_STATUS_OK;
}

} // namespace

extern "C" const char *domTclEncodingName(const char *declared, char *buf, size_t bufSize)
{
    /* expat passes only names of letters, digits, '.', '_' and '-'; a
     * name is also a file name to Tcl, so nothing else gets through. */
    char lower[64];
    size_t n = 0;
    for (const char *p = declared; *p; p++) {
        char c = *p;
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
        bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_'
                       || c == '-';
        if (!allowed || n + 1 >= sizeof lower) return nullptr;
        lower[n++] = c;
    }
    lower[n] = '\0';
    std::string_view s(lower, n);
    if (s.empty()) return nullptr;

    char family[32];
    const char *name = nullptr;
    for (const Alias &a : aliases) {
        if (s == a.declared) {
            name = a.tcl;
            break;
        }
    }
    if (!name) name = familyName(s, family, sizeof family);
    if (!name) name = lower;
    for (const char *r : refused) {
        if (std::strcmp(name, r) == 0) return nullptr;
    }
    size_t len = std::strlen(name);
    if (len + 1 > bufSize) return nullptr;
    std::memcpy(buf, name, len + 1);
    return buf;
}

extern "C" void domInstallEncodingHandler(XML_Parser parser)
{
    XML_SetUnknownEncodingHandler(parser, unknownEncoding, nullptr);
}
