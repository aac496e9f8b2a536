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
#include <new>
#include <string>
#include <vector>

#include <tcl.h>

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

/* How a reader's document is built. */
struct ReaderSetup {
    int         ignoreWhiteSpaces;
    int         processNamespaces;
    int         mergeText;
    const char *baseURI;       /* or NULL */
    char       *extResolver;   /* Tcl_Alloc'd or NULL; the document takes it */
};

/* The body of both entry points: makes the document and a tree builder
 * with setup's policies, runs read(builder) (which returns the reader's
 * ParseFailure), finishes the tree and hands a failure over as
 * reportFailure does.  Returns the document, NULL only when memory ran
 * out before it existed. */
template <typename Read>
domDocument *buildWithReader(const ReaderSetup &setup, int *pos, char **errStr, Read read);

/* Splits the processing instruction whose text runs from s to close (its
 * end): the target up to the first blank (copied, NUL-terminated, a NUL
 * byte in it replaced by U+FFFD), the data after the blanks from *data to
 * close.  Returns false for the XML
 * declaration (target "xml"), which is no processing instruction. */
bool splitProcessingInstruction(const char *s, const char *close, std::string &target,
                                const char **data);

/* Replaces each NUL byte of s from offset from on with U+FFFD: names and
 * attribute values end at their NUL in the tree. */
void replaceNulBytes(std::string &s, size_t from);

inline bool hasNulByte(const char *s, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        if (s[i] == '\0') return true;
    }
    return false;
}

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
     * name and whose value runs from offset value to the end of bytes
     * (neither holding a NUL byte), and returns true; returns false and
     * drops both when an attribute of this name is already there. */
    bool add(size_t name, size_t value);
    /* The element name (the first string of bytes) and the list of
     * name, value, ..., NULL for the tree builder; valid until the next
     * change. */
    const char *elementName() const { return bytes.data(); }
    const char **finish();

  private:
    /* Up to FEW entries a 64-bit filter of the name hashes tells new
     * names from possible repeats; beyond, an open-addressing table. */
    static constexpr size_t FEW = 64;
    uint64_t seen_ = 0;
    std::vector<uint32_t> slots_;   /* entry index + 1, 0 = free */
    bool slotsUsed_ = false;        /* slots_ holds this tag's entries */
    bool sameName(const Entry &e, size_t name, size_t length, uint32_t hash) const;
    void rehash();
};

template <typename Read>
domDocument *buildWithReader(const ReaderSetup &setup, int *pos, char **errStr, Read read)
{
    *errStr = nullptr;
    *pos = -1;
    ParseFailure failure;
    domTreeBuilder b;
    domDocument *doc = nullptr;
    if (domTreeBuilderInit(&b) == DOM_TREE_OK) {
        doc = domCreateDoc(setup.baseURI, 0);
        if (!doc) domTreeBuilderRelease(&b);
    }
    if (!doc) {
        if (setup.extResolver) Tcl_Free(setup.extResolver);
        failure.set("out of memory", -1);
        reportFailure(failure, pos, errStr);
        return nullptr;
    }
    doc->extResolver = setup.extResolver;
    b.ignoreWhiteSpaces = setup.ignoreWhiteSpaces;
    b.processNamespaces = setup.processNamespaces;
    b.mergeText = setup.mergeText;
    b.cdataPolicy = DOM_TREE_CDATA_SEPARATE;
    try {
        if (domTreeBegin(&b, doc, setup.baseURI) != DOM_TREE_OK) throw std::bad_alloc();
        failure = read(&b);
    } catch (const std::bad_alloc &) {
        failure.message.clear();
        failure.set("out of memory", -1);
    }
    if (failure.failed()) {
        domTreeAbandon(&b);
    } else if (domTreeFinish(&b) != DOM_TREE_OK) {
        failure.set(b.errorMessage, -1);
    }
    if (failure.failed()) reportFailure(failure, pos, errStr);
    domTreeBuilderRelease(&b);
    return doc;
}

} // namespace kelp_parsers

#endif /* KELP_PARSERS_PARSE_COMMON_H */
