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
    // Tcl_AttemptAlloc returns NULL where Tcl_Alloc would panic, so when memory is short *errStr
    // ends up NULL although *pos is set.
    char *copy = Tcl_AttemptAlloc((unsigned)failure.message.size() + 1);
    if (copy) std::memcpy(copy, failure.message.c_str(), failure.message.size() + 1);
    *errStr = copy;
}

bool splitProcessingInstruction(const char *s, const char *close, std::string &target,
                                const char **data)
{
    const char *t = s;
    while (s < close && !isBlank(*s)) s++;
    // Only the exact lower-case target counts: "xml-stylesheet" goes on as an ordinary
    // instruction. On false, target and *data are left untouched.
    if (s - t == 3 && std::memcmp(t, "xml", 3) == 0) return false;
    target.assign(t, (size_t)(s - t));
    /* The target is stored as a C string: a NUL in it would cut it. */
    if (hasNulByte(t, (size_t)(s - t))) replaceNulBytes(target, 0);
    *data = skipBlanks(s, close);
    return true;
}

namespace {

uint32_t nameHash(const char *s, size_t n)
{
    uint32_t h = 2166136261u;
    // The cast keeps bytes above 0x7F from being sign-extended where char is signed.
    for (size_t i = 0; i < n; i++) h = (h ^ (unsigned char)s[i]) * 16777619u;
    return h;
}

} // namespace

void replaceNulBytes(std::string &s, size_t from)
{
    size_t at;
    while ((at = s.find('\0', from)) != std::string::npos) {
        s.replace(at, 1, "\xEF\xBF\xBD");
        // Resumes after the three bytes just written.
        from = at + 3;
    }
}

void TagAttrs::clear()
{
    bytes.clear();
    seen_ = 0;
    // Must run before entries is cleared, since the stored hashes lead to the slots in use. The
    // table keeps its size, and a large one is not wiped whole for each tag.
    if (slotsUsed_) {
        slotsUsed_ = false;
        size_t mask = slots_.size() - 1;
        for (const Entry &e : entries) {
            /* Free every slot this tag used. */
            for (size_t i = e.hash & mask; slots_[i]; i = (i + 1) & mask) slots_[i] = 0;
        }
    }
    entries.clear();
}

bool TagAttrs::sameName(const Entry &e, size_t name, size_t length, uint32_t hash) const
{
    return e.hash == hash && e.value - e.name - 1 == length &&
           std::memcmp(bytes.data() + e.name, bytes.data() + name, length) == 0;
}

void TagAttrs::rehash()
{
    // A power of two, so that hash & mask stays in range, and at least twice the entries, so that
    // every probe meets a free slot. 64 entries get 256 slots, 128 get 512.
    size_t size = 4 * FEW;
    while (size < 2 * (entries.size() + 1)) size *= 2;
    std::vector<uint32_t> grown(size, 0);
    size_t mask = grown.size() - 1;
    for (size_t k = 0; k < entries.size(); k++) {
        size_t i = entries[k].hash & mask;
        while (grown[i]) i = (i + 1) & mask;
        grown[i] = (uint32_t)k + 1;
    }
    slots_.swap(grown);
    slotsUsed_ = true;
}

bool TagAttrs::add(size_t name, size_t value)
{
    size_t length = value - name - 1;
    uint32_t h = nameHash(bytes.data() + name, length);
    bool repeated = false;
    if (entries.size() < FEW) {
        uint64_t bit = uint64_t(1) << (h & 63);
        // A clear bit proves the name new; a set one may be another name's, so the entries are
        // compared.
        if (seen_ & bit) {
            for (const Entry &e : entries) {
                if (sameName(e, name, length, h)) repeated = true;
            }
        }
        seen_ |= bit;
    } else {
        // At exactly FEW entries the table is first filled from those the filter covered; slots_
        // may still have an earlier tag's size.
        if (entries.size() == FEW || (entries.size() + 1) * 2 > slots_.size()) rehash();
        size_t mask = slots_.size() - 1;
        size_t i = h & mask;
        for (; slots_[i] && !repeated; i = (i + 1) & mask) {
            repeated = sameName(entries[slots_[i] - 1], name, length, h);
        }
        if (!repeated) slots_[i] = (uint32_t)entries.size() + 1;
    }
    if (repeated) {
        // Cuts off name and value together, so the first attribute stands.
        bytes.resize(name);
        return false;
    }
    entries.push_back(Entry{name, value, h});
    bytes += '\0';
    return true;
}

const char **TagAttrs::finish()
{
    // Pointers are taken only now, because appending to bytes may move it.
    list.clear();
    for (const Entry &e : entries) {
        list.push_back(bytes.data() + e.name);
        list.push_back(bytes.data() + e.value);
    }
    list.push_back(nullptr);
    return list.data();
}

} // namespace kelp_parsers
