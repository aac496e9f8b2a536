/*
 * parse_common.cpp --
 *
 *	Failure hand-over and attribute lists of the text parsers.
 */

#include "parsers/parse_common.h"

#include "parsers/scan.h"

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

bool splitProcessingInstruction(const char *s, const char *close, std::string &target,
                                const char **data)
{
    const char *t = s;
    while (s < close && !isBlank(*s)) s++;
    if (s - t == 3 && std::memcmp(t, "xml", 3) == 0) return false;
    target.assign(t, (size_t)(s - t));
    *data = skipBlanks(s, close);
    return true;
}

namespace {

uint32_t nameHash(const char *s, size_t n)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; i++) h = (h ^ (unsigned char)s[i]) * 16777619u;
    return h;
}

} // namespace

void replaceNulBytes(std::string &s, size_t from)
{
    size_t at;
    while ((at = s.find('\0', from)) != std::string::npos) {
        s.replace(at, 1, "\xEF\xBF\xBD");
        from = at + 3;
    }
}

void TagAttrs::clear()
{
    bytes.clear();
    if (!entries.empty()) {
        for (const Entry &e : entries) {
            /* Free every slot this tag used. */
            size_t mask = slots_.size() - 1;
            for (size_t i = e.hash & mask; slots_[i]; i = (i + 1) & mask) slots_[i] = 0;
        }
        entries.clear();
    }
}

void TagAttrs::rehash()
{
    std::vector<uint32_t> grown(slots_.empty() ? 64 : slots_.size() * 2, 0);
    size_t mask = grown.size() - 1;
    for (size_t k = 0; k < entries.size(); k++) {
        size_t i = entries[k].hash & mask;
        while (grown[i]) i = (i + 1) & mask;
        grown[i] = (uint32_t)k + 1;
    }
    slots_.swap(grown);
}

bool TagAttrs::add(size_t name, size_t value)
{
    size_t nameLength = value - name - 1;
    uint32_t h = nameHash(bytes.data() + name, nameLength);
    if ((entries.size() + 1) * 2 > slots_.size()) rehash();
    size_t mask = slots_.size() - 1;
    size_t i = h & mask;
    for (; slots_[i]; i = (i + 1) & mask) {
        const Entry &e = entries[slots_[i] - 1];
        if (e.hash == h && e.value - e.name - 1 == nameLength &&
            std::memcmp(bytes.data() + e.name, bytes.data() + name, nameLength) == 0) {
            bytes.resize(name);
            return false;
        }
    }
    slots_[i] = (uint32_t)entries.size() + 1;
    entries.push_back(Entry{name, value, h});
    bytes += '\0';
    return true;
}

const char **TagAttrs::finish()
{
    list.clear();
    for (const Entry &e : entries) {
        list.push_back(bytes.data() + e.name);
        list.push_back(bytes.data() + e.value);
    }
    list.push_back(nullptr);
    return list.data();
}

} // namespace kelp_parsers
