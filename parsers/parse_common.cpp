/*
 * parse_common.cpp --
 *
 *	Failure hand-over and attribute lists of the text parsers.
 */

#include "parsers/parse_common.h"

#include <cstring>
#include <tcl.h>

namespace kelp_parsers {

void reportFailure(const ParseFailure &failure, int *pos, char **errStr)
{
    *pos = (int)failure.pos;
    char *copy = Tcl_AttemptAlloc((unsigned)failure.message.size() + 1);
    if (copy) std::memcpy(copy, failure.message.c_str(), failure.message.size() + 1);
    *errStr = copy;
}

constexpr size_t FEW_ATTRIBUTES = 16;

bool TagAttrs::has(const char *name, size_t len) const
{
    if (entries.size() > FEW_ATTRIBUTES) return seen.count(std::string(name, len)) != 0;
    for (const Entry &e : entries) {
        if (e.value - e.name - 1 == len && std::memcmp(bytes.data() + e.name, name, len) == 0)
            return true;
    }
    return false;
}

void TagAttrs::add(size_t name, size_t value)
{
    entries.push_back(Entry{name, value, (int)(bytes.size() - value)});
    bytes += '\0';
    if (entries.size() == FEW_ATTRIBUTES + 1) {
        for (const Entry &e : entries) seen.emplace(bytes.data() + e.name, e.value - e.name - 1);
    } else if (entries.size() > FEW_ATTRIBUTES + 1) {
        seen.emplace(bytes.data() + name, value - name - 1);
    }
}

const SinkAttr *TagAttrs::finish()
{
    list.clear();
    for (const Entry &e : entries) {
        list.push_back(SinkAttr{bytes.data() + e.name, bytes.data() + e.value, e.valueLength});
    }
    return list.data();
}

} // namespace kelp_parsers
