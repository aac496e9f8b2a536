/*
 * parse_common.h --
 *
 *	What the two text parsers share around their scanners: the failure
 *	record, its hand-over to the caller, and the attribute list of the
 *	start tag being read.
 */

#ifndef KELP_PARSERS_PARSE_COMMON_H
#define KELP_PARSERS_PARSE_COMMON_H

#include <cstdint>
#include <string>
#include <vector>

#include "dom/treebuild.h"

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

/* Replaces each NUL byte of s from offset from on with U+FFFD: names and
 * attribute values end at their NUL in the tree. */
void replaceNulBytes(std::string &s, size_t from);

/* The names and values of one start tag, NUL-terminated, in one growing
 * buffer (offsets, since the buffer moves as it grows).  A second
 * attribute of a name is found through a small hash table of the names
 * (no quadratic search in a tag with many attributes). */
struct TagAttrs {
    std::string bytes;
    struct Entry { size_t name, value; uint32_t hash; };
    std::vector<Entry> entries;
    std::vector<const char *> list;

    void clear();
    /* The start of the next string. */
    size_t here() const { return bytes.size(); }
    /* Adds the attribute whose name (NUL-terminated) starts at offset
     * name and whose value runs from offset value to the end of bytes,
     * and returns true; returns false and drops both when an attribute
     * of this name is already there. */
    bool add(size_t name, size_t value);
    /* The element name (the first string of bytes) and the list of
     * name, value, ..., NULL for the tree builder; valid until the next
     * change. */
    const char *elementName() const { return bytes.data(); }
    const char **finish();

  private:
    std::vector<uint32_t> slots_;   /* entry index + 1, 0 = free */
    void rehash();
};

} // namespace kelp_parsers

#endif /* KELP_PARSERS_PARSE_COMMON_H */
