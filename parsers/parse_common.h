/*
 * parse_common.h --
 *
 *	What the two text parsers share around their scanners: the failure
 *	record, its hand-over to the caller, and the attribute list of the
 *	start tag being read.
 */

#ifndef KELP_PARSERS_PARSE_COMMON_H
#define KELP_PARSERS_PARSE_COMMON_H

#include <string>
#include <unordered_set>
#include <vector>

#include "parsers/treesink.h"

namespace kelp_parsers {

/* The first error of a parse: message and byte offset. */
struct ParseFailure {
    std::string message;
    long        pos = -1;
    bool failed() const { return !message.empty(); }
    void set(const char *msg, long at)
    {
        if (failed()) return;
        message = msg;
        pos = at;
    }
};

/* Hands the failure to the caller of a parser entry point: a Tcl_Alloc
 * copy of the message in *errStr, the offset in *pos. */
void reportFailure(const ParseFailure &failure, int *pos, char **errStr);

/* The names and values of one start tag, NUL-terminated, in one growing
 * buffer (offsets, since the buffer moves as it grows). */
struct TagAttrs {
    std::string bytes;
    struct Entry { size_t name, value; int valueLength; };
    std::vector<Entry> entries;
    std::vector<SinkAttr> list;
    /* The names, once a tag has many attributes (no quadratic search). */
    std::unordered_set<std::string> seen;

    void clear()
    {
        bytes.clear();
        entries.clear();
        seen.clear();
    }
    /* The start of a value: call after adding the name's bytes and NUL. */
    size_t here() const { return bytes.size(); }
    /* True when an attribute of this name is already there. */
    bool has(const char *name, size_t len) const;
    void add(size_t name, size_t value);
    /* The list for the sink; valid until the next change. */
    const SinkAttr *finish();
};

} // namespace kelp_parsers

#endif /* KELP_PARSERS_PARSE_COMMON_H */
