// The case table tests/xslt/format_crosscheck_cases.txt, shared by the
// unit tests of the XSLT formatters and by format_crosscheck.py, which
// runs the same rows through xsltproc.
#pragma once

#include <fstream>
#include <string>
#include <vector>

namespace xsltcases {

inline std::vector<std::string> split(const std::string &s, char sep)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = s.find(sep, start);
        out.push_back(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return out;
        start = end + 1;
    }
}

// "-" is absent (false), "<empty>" the empty string.
inline bool optional(const std::string &f, std::string *value)
{
    if (f == "-") return false;
    *value = f == "<empty>" ? "" : f;
    return true;
}

struct Row {
    int line;
    std::vector<std::string> fields;  // tab-separated; fields[0] is the kind
};

// Every row that is not a comment; empty when the file cannot be read.
inline std::vector<Row> readRows()
{
    std::vector<Row> rows;
    std::ifstream in(KELP_SOURCE_DIR "/tests/xslt/format_crosscheck_cases.txt");
    std::string line;
    for (int n = 1; std::getline(in, line); n++) {
        if (line.empty() || line[0] == '#') continue;
        rows.push_back(Row{n, split(line, '\t')});
    }
    return rows;
}

// The number of fields before the optional difference fields, by kind.
inline std::size_t width(const std::string &kind)
{
    return kind == "fn" ? 5 : kind == "num" ? 6 : kind == "count" ? 7 : 4;
}

}  // namespace xsltcases
