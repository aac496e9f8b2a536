/*
 * builder.cpp --
 *
 *	Builds a document from expat events, in document order, straight into
 *	the final records: elements, attributes with their namespaces, text,
 *	comments and processing instructions, the ID and unparsed-entity
 *	tables, doctype identifiers, positions and base URIs.  External
 *	entities are fetched through a Tcl resolver script.
 *
 *	expat runs without namespace processing; namespaces are resolved here
 *	from a stack of the declarations in force.  Handlers never let an
 *	exception reach expat: they record the failure, stop the parser and
 *	do nothing more; domReadDocument reports it after XML_Parse returns.
 */

#include "dom/builder.h"
#include "dom/internal.h"
#include "dom/utf8.h"

#if XML_MAJOR_VERSION < 2 || (XML_MAJOR_VERSION == 2 && XML_MINOR_VERSION < 4)
#error "the builder needs expat 2.4 or later (entity amplification limits)"
#endif

#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr int RAW_CHUNK = 8192;       /* bytes per read of a raw channel */
constexpr int CHARS_CHUNK = 1024;     /* characters per read otherwise */
constexpr int ENTITY_CHUNK = 4096;    /* bytes per read of an entity channel */
/* Strings go to expat in pieces of this size: expat copies what it is
 * given into its own buffer, which thus stays small instead of doubling
 * the input. */
constexpr int STRING_CHUNK = 1 << 16;
/* External entities nest on the C stack, and expat's cost per nested
 * parser grows with the depth: a reference deeper than this fails like
 * an entity that cannot be loaded, without calling the resolver. */
constexpr int MAX_ENTITY_NESTING = 64;

const char *const THREE_ELEMENTS_MSG =
    "The -externalentitycommand script has to return a Tcl list with 3 elements.\n"
    "Syntax: {string|channel|filename, <baseurl>, <data>}\n";

inline domReadInfo *infoOf(void *userData) { return static_cast<domReadInfo *>(userData); }

/* Records the first failure and stops the parser that delivers events. */
void stopParse(domReadInfo *info, int failure)
{
    if (!info->failure) info->failure = failure;
    XML_StopParser(info->parser, XML_FALSE);
}

void setResult(Tcl_Interp *interp, const char *msg)
{
    if (!interp) return;
    Tcl_ResetResult(interp);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(msg, -1));
}

bool sameBase(const char *a, const char *b)
{
    if (!a || !b) return a == b;
    return std::strcmp(a, b) == 0;
}

char *copyOrNull(const char *s) { return s ? domCopyString(s) : nullptr; }

/* ------------------------------------------------------------------ */
/* Name interning                                                      */
/* ------------------------------------------------------------------ */

/* Documents use few distinct names, over and over: a small direct-mapped
 * cache of the interned strings saves most hash table lookups.  It holds
 * pointers into the current document's tables, so it is emptied whenever
 * the builder starts a document. */
struct NameCache {
    struct Slot {
        const char *interned;
    };
    static constexpr unsigned SIZE = 256;
    Slot tags[SIZE];
    Slot attrs[SIZE];
};

/* What the builder keeps for itself behind domReadInfo.nameCache. */
struct BuilderPrivate {
    NameCache names;
    /* The parser that delivers the document's own events, and whether its
     * base stays as it was at the start (domReadDocument: no script can
     * reach its parser).  Then only entity parsers can change the base,
     * and nodes made from the document itself skip the comparison. */
    XML_Parser mainParser;
    bool mainBaseFixed;
    /* External entities being parsed inside one another. */
    int entityNesting;
};

inline BuilderPrivate *privateOf(const domReadInfo *info)
{
    return static_cast<BuilderPrivate *>(info->nameCache);
}

/* True when a and b (NUL-terminated) are equal; names are short. */
inline bool sameName(const char *a, const char *b)
{
    while (*a && *a == *b) a++, b++;
    return *a == *b;
}

inline const char *internName(NameCache::Slot *slots, Tcl_HashTable *table, const char *name)
{
    unsigned h = (unsigned char)name[0];
    if (name[0]) h = h * 31u + (unsigned char)name[1];
    if (name[0] && name[1]) h = h * 31u + (unsigned char)name[2];
    NameCache::Slot &slot = slots[h % NameCache::SIZE];
    if (slot.interned && sameName(slot.interned, name)) return slot.interned;
    const char *interned = domInternName(table, name);
    slot = NameCache::Slot{interned};
    return interned;
}

const char *internTag(domReadInfo *info, const char *name)
{
    return internName(privateOf(info)->names.tags, &info->document->tagNames, name);
}

const char *internAttr(domReadInfo *info, const char *name)
{
    return internName(privateOf(info)->names.attrs, &info->document->attrNames, name);
}

/* ------------------------------------------------------------------ */
/* Stacks                                                              */
/* ------------------------------------------------------------------ */

void pushNS(domReadInfo *info, int depth, domNS *ns)
{
    if (info->activeNSpos + 1 >= info->activeNSsize) {
        int size = info->activeNSsize * 2;
        info->activeNS = static_cast<domActiveNS *>(
            domHeapRealloc(info->activeNS, sizeof(domActiveNS) * (size_t)size));
        info->activeNSsize = size;
    }
    info->activeNS[++info->activeNSpos] = domActiveNS{depth, ns};
}

void pushBase(domReadInfo *info, int depth, const char *base)
{
    if (info->baseURIstackPos + 1 >= info->baseURIstackSize) {
        int size = info->baseURIstackSize * 2;
        info->baseURIstack = static_cast<domActiveBaseURI *>(
            domHeapRealloc(info->baseURIstack, sizeof(domActiveBaseURI) * (size_t)size));
        info->baseURIstackSize = size;
    }
    char *copy = copyOrNull(base);
    info->baseURIstack[++info->baseURIstackPos] = domActiveBaseURI{depth, copy};
}

void clearBaseStack(domReadInfo *info)
{
    for (int i = 0; i <= info->baseURIstackPos; i++) {
        domHeapFree(info->baseURIstack[i].baseURI);
        info->baseURIstack[i].baseURI = nullptr;
    }
    info->baseURIstackPos = 0;
}

/* The namespace record of the innermost declaration of prefix. */
domNS *activeNamespace(domReadInfo *info, std::string_view prefix)
{
    for (int i = info->activeNSpos; i >= 0; i--) {
        domNS *ns = info->activeNS[i].ns;
        if (prefix == ns->prefix) return ns;
    }
    return nullptr;
}

int xmlNamespaceIndex(domDocument *doc)
{
    domNS *ns = domLookupNamespace(doc, "xml", DOM_XML_NAMESPACE);
    return ns ? ns->index : 0;
}

/* ------------------------------------------------------------------ */
/* Node helpers                                                        */
/* ------------------------------------------------------------------ */

/* Records the parser's current base for node when it differs from the
 * base in force; returns true when it did. */
bool noteChangedBaseURI(domReadInfo *info, domNode *node)
{
    const char *base = XML_GetBase(info->parser);
    if (sameBase(info->baseURIstack[info->baseURIstackPos].baseURI, base) || !base) return false;
    char *copy = domCopyString(base);
    int isNew;
    Tcl_HashEntry *h = Tcl_CreateHashEntry(info->document->baseURIs, (char *)node, &isNew);
    if (!isNew) domHeapFree(Tcl_GetHashValue(h));
    Tcl_SetHashValue(h, copy);
    node->nodeFlags |= NODE_FLAG_BASE_URI;
    return true;
}

inline bool noteBaseURI(domReadInfo *info, domNode *node)
{
    const BuilderPrivate *own = privateOf(info);
    if (own->mainBaseFixed && info->parser == own->mainParser) return false;
    return noteChangedBaseURI(info, node);
}

inline void notePosition(domReadInfo *info, domNode *node)
{
    if (!info->storeLineColumn) return;
    node->nodeFlags |= NODE_FLAG_LINE_COLUMN;
    domLineColumn *lc = domLineColumnOf(node);
    lc->line = (int)XML_GetCurrentLineNumber(info->parser);
    lc->column = (int)XML_GetCurrentColumnNumber(info->parser);
}

/* An uninitialised record from the node allocator; the callers fill in
 * every field. */
inline void *newRecord(size_t size)
{
    void *p = domAlloc((int)size);
    if (!p) throw std::bad_alloc();
    return p;
}

/* A zeroed record of the given kind, numbered and linked as the last
 * child of the current element (or of the root node outside it). */
[[gnu::always_inline]] inline domNode *newLinkedRecord(domReadInfo *info, domNodeType type)
{
    domDocument *doc = info->document;
    domNode *node = static_cast<domNode *>(newRecord(domRecordSize(type, info->storeLineColumn)));
    /* Every kind starts with the same links; clear the rest per kind. */
    if (type == ELEMENT_NODE) *node = domNode{};
    else if (type == PROCESSING_INSTRUCTION_NODE) *coerceToProcessingInstructionNode(node) = {};
    else *coerceToTextNode(node) = domTextNode{};
    node->nodeType = type;
    node->ownerDocument = doc;
    node->nodeNumber = domNextNodeNumber(doc);
    domNode *parent = (info->depth > 0 && info->currentNode) ? info->currentNode : doc->rootNode;
    domLinkLastChild(parent, node);
    return node;
}

inline void emptyCdata(Tcl_DString *cdata)
{
    cdata->length = 0;
    cdata->string[0] = '\0';
}

bool isXmlWhiteSpace(const char *s, int len)
{
    for (int i = 0; i < len; i++) {
        char c = s[i];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
    }
    return true;
}

void flushCollectedText(domReadInfo *info)
{
    Tcl_DString *cdata = info->cdata;
    int len = Tcl_DStringLength(cdata);
    if (!info->currentNode) {
        emptyCdata(cdata);
        return;
    }
    const char *s = Tcl_DStringValue(cdata);
    domNode *last = info->currentNode->lastChild;
    if (last && last->nodeType == TEXT_NODE) {
        domTextNode *text = coerceToTextNode(last);
        text->nodeValue = domValueRealloc(text->nodeValue, (size_t)text->valueLength,
                                          (size_t)text->valueLength + (size_t)len);
        std::memcpy(text->nodeValue + text->valueLength, s, (size_t)len);
        text->valueLength += len;
    } else if (!(info->ignoreWhiteSpaces && isXmlWhiteSpace(s, len))) {
        domNode *node = newLinkedRecord(info, TEXT_NODE);
        domTextNode *text = coerceToTextNode(node);
        text->nodeValue = domValueCopyBytes(s, len);
        text->valueLength = len;
        noteBaseURI(info, node);
        notePosition(info, node);
    }
    emptyCdata(cdata);
}

inline void flushText(domReadInfo *info)
{
    if (Tcl_DStringLength(info->cdata) != 0) flushCollectedText(info);
}

/* Runs ::dom::domParseFeedback when the parse has passed the next
 * progress mark.  An error stops the parse with that error, a break
 * with "parse cancelled"; other results are ignored. */
void progressFeedback(domReadInfo *info)
{
    if (!info->feedbackAfter || !info->interp) return;
    if (info->lastFeedbackPosition >= (Tcl_WideInt)XML_GetCurrentByteIndex(info->parser)) return;
    info->lastFeedbackPosition += info->feedbackAfter;
    Tcl_Interp *interp = info->interp;
    Tcl_Preserve(interp);
    Tcl_Obj *cmd = Tcl_NewStringObj("::dom::domParseFeedback", -1);
    Tcl_IncrRefCount(cmd);
    int code = Tcl_EvalObjv(interp, 1, &cmd, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(cmd);
    if (code == TCL_ERROR) {
        stopParse(info, DOM_READ_SCRIPT_ERROR);
    } else if (code == TCL_BREAK) {
        setResult(interp, "parse cancelled");
        stopParse(info, DOM_READ_SCRIPT_ERROR);
    } else {
        Tcl_ResetResult(interp);
    }
    Tcl_Release(interp);
}

bool isNamespaceDeclaration(const char *name)
{
    return name[0] == 'x' && name[1] == 'm' && name[2] == 'l' && name[3] == 'n' && name[4] == 's'
        && (name[5] == '\0' || (name[5] == ':' && name[6] != '\0'));
}

/* The prefix of a qualified name; only "xml" can mean anything while no
 * declaration is in force, which saves the scan for the colon. */
std::string_view prefixOf(const domReadInfo *info, const char *name)
{
    if (info->activeNSpos < 0) {
        bool xml = name[0] == 'x' && name[1] == 'm' && name[2] == 'l' && name[3] == ':';
        return xml ? std::string_view(name, 3) : std::string_view();
    }
    const char *colon = std::strchr(name, ':');
    return colon ? std::string_view(name, (size_t)(colon - name)) : std::string_view();
}

domAttrNode *newAttribute(domReadInfo *info, domNode *owner, const char *name,
                          const char *value, domAttrNode ***tail)
{
    domAttrNode *attr = static_cast<domAttrNode *>(newRecord(sizeof(domAttrNode)));
    *attr = domAttrNode{};
    attr->nodeType = ATTRIBUTE_NODE;
    attr->parentNode = owner;
    attr->nodeName = internAttr(info, name);
    **tail = attr;                 /* linked first: the document frees it on failure */
    *tail = &attr->nextSibling;
    size_t len = std::strlen(value);
    attr->nodeValue = domValueAlloc(len + 1);
    std::memcpy(attr->nodeValue, value, len + 1);
    attr->valueLength = (int)len;
    return attr;
}

/* The record for (prefix, uri); a full table stops the parse. */
domNS *namespaceRecord(domReadInfo *info, const char *prefix, const char *uri)
{
    domNS *ns = domNewNamespace(info->document, prefix, uri);
    if (!ns) {
        setResult(info->interp, DOM_NS_TABLE_FULL_MSG);
        stopParse(info, DOM_READ_SCRIPT_ERROR);
    }
    return ns;
}

void startElementBody(domReadInfo *info, const char *name, const char **atts)
{
    progressFeedback(info);
    if (info->failure) return;
    flushText(info);
    domDocument *doc = info->document;
    domNode *element = newLinkedRecord(info, ELEMENT_NODE);
    element->nodeName = internTag(info, name);
    info->currentNode = element;
    int depth = info->depth++;   /* the new element's content is one deeper */

    if (noteBaseURI(info, element)) pushBase(info, depth, XML_GetBase(info->parser));
    notePosition(info, element);

    /* Namespace declarations first, in document order. */
    domAttrNode **tail = &element->firstAttr;
    for (const char **a = atts; a[0]; a += 2) {
        if (!isNamespaceDeclaration(a[0])) continue;
        domNS *ns;
        if (a[0][5] == ':') {
            const char *prefix = a[0] + 6;
            ns = activeNamespace(info, prefix);
            if (!ns || std::strcmp(ns->uri, a[1]) != 0) {
                if (!(ns = namespaceRecord(info, prefix, a[1]))) return;
                pushNS(info, depth, ns);
            }
        } else {
            if (!(ns = namespaceRecord(info, "", a[1]))) return;
            pushNS(info, depth, ns);
        }
        domAttrNode *attr = newAttribute(info, element, a[0], a[1], &tail);
        attr->nodeFlags = ATTR_FLAG_NS_DECL;
        attr->namespaceIndex = (unsigned char)ns->index;
    }

    /* The element's namespace: an unbound prefix is accepted silently. */
    std::string_view prefix = prefixOf(info, name);
    domNS *ns = activeNamespace(info, prefix);
    if (ns && (!prefix.empty() || ns->uri[0] != '\0')) {
        element->namespaceIndex = (unsigned char)ns->index;
    } else if (!ns && prefix == "xml") {
        element->namespaceIndex = (unsigned char)xmlNamespaceIndex(doc);
    }

    /* The attribute the DTD declares of type ID names the element, unless
     * an earlier element took the value. */
    int idIndex = atts[0] ? XML_GetIdAttributeIndex(info->parser) : -1;
    const char *idAttrName = idIndex >= 0 ? atts[idIndex] : nullptr;

    for (const char **a = atts; a[0]; a += 2) {
        if (isNamespaceDeclaration(a[0])) continue;
        domAttrNode *attr = newAttribute(info, element, a[0], a[1], &tail);
        std::string_view attrPrefix = prefixOf(info, a[0]);
        if (!attrPrefix.empty()) {
            domNS *attrNS = activeNamespace(info, attrPrefix);
            if (attrNS) attr->namespaceIndex = (unsigned char)attrNS->index;
            else if (attrPrefix == "xml") attr->namespaceIndex = (unsigned char)xmlNamespaceIndex(doc);
        }
        if (a[0] == idAttrName) {
            if (!doc->ids) {
                doc->ids = static_cast<Tcl_HashTable *>(domHeapAlloc(sizeof(Tcl_HashTable)));
                Tcl_InitHashTable(doc->ids, TCL_STRING_KEYS);
            }
            int isNew;
            Tcl_HashEntry *h = Tcl_CreateHashEntry(doc->ids, a[1], &isNew);
            if (isNew) {
                Tcl_SetHashValue(h, element);
                attr->nodeFlags |= ATTR_FLAG_ID;
            }
        }
    }
}

void endElementBody(domReadInfo *info)
{
    flushText(info);
    if (info->depth > 0) info->depth--;
    int depth = info->depth;
    while (info->activeNSpos >= 0 && info->activeNS[info->activeNSpos].depth >= depth) {
        info->activeNSpos--;
    }
    if (depth == 0 || !info->currentNode) info->currentNode = nullptr;
    else info->currentNode = info->currentNode->parentNode;
    if (info->baseURIstackPos > 0 && info->baseURIstack[info->baseURIstackPos].depth == depth) {
        domHeapFree(info->baseURIstack[info->baseURIstackPos].baseURI);
        info->baseURIstack[info->baseURIstackPos].baseURI = nullptr;
        info->baseURIstackPos--;
    }
}

void commentBody(domReadInfo *info, const char *data)
{
    flushText(info);
    domNode *node = newLinkedRecord(info, COMMENT_NODE);
    domTextNode *comment = coerceToTextNode(node);
    int len = (int)std::strlen(data);
    comment->nodeValue = domValueCopyBytes(data, len);
    comment->valueLength = len;
    noteBaseURI(info, node);
    notePosition(info, node);
}

void processingInstructionBody(domReadInfo *info, const char *target, const char *data)
{
    flushText(info);
    domNode *node = newLinkedRecord(info, PROCESSING_INSTRUCTION_NODE);
    domProcessingInstructionNode *pi = coerceToProcessingInstructionNode(node);
    int targetLength = (int)std::strlen(target);
    int dataLength = (int)std::strlen(data);
    pi->targetValue = domValueCopyBytes(target, targetLength);
    pi->targetLength = targetLength;
    pi->dataValue = domValueCopyBytes(data, dataLength);
    pi->dataLength = dataLength;
    noteBaseURI(info, node);
    notePosition(info, node);
}

void entityDeclBody(domReadInfo *info, const char *entityName, const char *systemId)
{
    domDocument *doc = info->document;
    if (!doc->unparsedEntities) {
        doc->unparsedEntities = static_cast<Tcl_HashTable *>(domHeapAlloc(sizeof(Tcl_HashTable)));
        Tcl_InitHashTable(doc->unparsedEntities, TCL_STRING_KEYS);
    }
    int isNew;
    Tcl_HashEntry *h = Tcl_CreateHashEntry(doc->unparsedEntities, entityName, &isNew);
    if (isNew) {
        Tcl_SetHashValue(h, nullptr);
        Tcl_SetHashValue(h, domCopyString(systemId));
    }
}

void startDoctypeBody(domReadInfo *info, const char *sysid, const char *pubid)
{
    if (!pubid && !sysid) return;
    domDocument *doc = info->document;
    if (!doc->docInfo) {
        doc->docInfo = static_cast<domDocInfo *>(domHeapAlloc(sizeof(domDocInfo)));
        std::memset(doc->docInfo, 0, sizeof(domDocInfo));
    }
    domDocInfo *di = doc->docInfo;
    domHeapFree(di->publicId);
    domHeapFree(di->systemId);
    di->publicId = nullptr;
    di->systemId = nullptr;
    if (pubid) di->publicId = domCopyString(pubid);
    if (sysid) di->systemId = domCopyString(sysid);
}

/* Runs body, turning an allocation failure into a stopped parse. */
template <typename F>
void guarded(domReadInfo *info, F body)
{
    if (info->failure) return;
    try {
        body();
    } catch (const std::bad_alloc &) {
        stopParse(info, DOM_READ_NO_MEMORY);
    }
}

/* ------------------------------------------------------------------ */
/* Feeding the parser                                                  */
/* ------------------------------------------------------------------ */

/* Keeps a channel open while scripts run during its parse: a script that
 * closes it only drops the interpreter's reference. */
struct ChannelHold {
    Tcl_Channel chan;
    explicit ChannelHold(Tcl_Channel c) : chan(c) { Tcl_RegisterChannel(nullptr, chan); }
    ~ChannelHold() { Tcl_UnregisterChannel(nullptr, chan); }
    ChannelHold(const ChannelHold &) = delete;
    ChannelHold &operator=(const ChannelHold &) = delete;
};

struct DString {
    Tcl_DString ds;
    DString() { Tcl_DStringInit(&ds); }
    ~DString() { Tcl_DStringFree(&ds); }
    DString(const DString &) = delete;
    DString &operator=(const DString &) = delete;
};

struct ObjRef {
    Tcl_Obj *obj;
    explicit ObjRef(Tcl_Obj *o) : obj(o) { Tcl_IncrRefCount(obj); }
    ~ObjRef() { Tcl_DecrRefCount(obj); }
    ObjRef(const ObjRef &) = delete;
    ObjRef &operator=(const ObjRef &) = delete;
};

enum FeedResult { FEED_OK, FEED_PARSE_ERROR, FEED_READ_ERROR };

/* 1 when the channel hands out raw bytes (binary or identity encoding),
 * 0 when it decodes characters, -1 when the option cannot be read. */
int channelIsRaw(Tcl_Interp *interp, Tcl_Channel chan)
{
    DString enc;
    if (Tcl_GetChannelOption(interp, chan, "-encoding", &enc.ds) != TCL_OK) return -1;
    const char *name = Tcl_DStringValue(&enc.ds);
    return (std::strcmp(name, "binary") == 0 || std::strcmp(name, "identity") == 0) ? 1 : 0;
}

void readError(Tcl_Interp *interp, Tcl_Channel chan)
{
    if (!interp) return;
    Tcl_ResetResult(interp);
    std::string msg = "error reading from channel \"";
    msg += Tcl_GetChannelName(chan);
    msg += "\": ";
    msg += Tcl_PosixError(interp);   /* also sets the error code */
    Tcl_SetObjResult(interp, Tcl_NewStringObj(msg.c_str(), (int)msg.size()));
}

/* Feeds the channel's content to parser: raw bytes in chunks of rawChunk
 * (expat detects the encoding), or decoded characters converted to
 * standard UTF-8 (the parser must have been told the input is UTF-8). */
FeedResult feedChannel(Tcl_Interp *interp, XML_Parser parser, Tcl_Channel chan, bool raw,
                       int rawChunk)
{
    ChannelHold hold(chan);
    if (raw) {
        for (;;) {
            void *buf = XML_GetBuffer(parser, rawChunk);
            if (!buf) return FEED_PARSE_ERROR;
            int n = Tcl_Read(chan, static_cast<char *>(buf), rawChunk);
            if (n < 0) {
                readError(interp, chan);
                return FEED_READ_ERROR;
            }
            bool final = n < rawChunk;
            if (XML_ParseBuffer(parser, n, final) != XML_STATUS_OK) return FEED_PARSE_ERROR;
            if (final) return FEED_OK;
        }
    }
    ObjRef chunk(Tcl_NewObj());
    domTclPieces pieces;
    for (;;) {
        int n = Tcl_ReadChars(chan, chunk.obj, CHARS_CHUNK, 0);
        if (n < 0) {
            readError(interp, chan);
            return FEED_READ_ERROR;
        }
        bool final = n < CHARS_CHUNK;
        int len;
        const char *bytes = Tcl_GetStringFromObj(chunk.obj, &len);
        bytes = pieces.take(bytes, &len, final);
        DString utf8;
        int utf8Length;
        const char *data = domTclToUtf8(bytes, len, &utf8.ds, &utf8Length);
        if (XML_Parse(parser, data, utf8Length, final) != XML_STATUS_OK) return FEED_PARSE_ERROR;
        if (final) return FEED_OK;
    }
}

bool feedString(XML_Parser parser, const char *xml, int length)
{
    int offset = 0;
    for (;;) {
        int n = length - offset < STRING_CHUNK ? length - offset : STRING_CHUNK;
        bool final = offset + n >= length;
        if (XML_Parse(parser, xml + offset, n, final) != XML_STATUS_OK) return false;
        if (final) return true;
        offset += n;
    }
}

void appendNumber(std::string &s, unsigned long long v)
{
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    s.append(buf, r.ptr);
}

/* "\" at line <l> character <c>" for the parser's error position. */
std::string positionText(XML_Parser parser)
{
    std::string msg = "\" at line ";
    appendNumber(msg, XML_GetCurrentLineNumber(parser));
    msg += " character ";
    appendNumber(msg, XML_GetCurrentColumnNumber(parser));
    return msg;
}

/* Appends standard UTF-8 to a Tcl_DString in Tcl's form. */
void appendTcl(Tcl_DString *ds, const char *utf8)
{
    int n = (int)std::strlen(utf8);
    if (domUtf8ToTcl(utf8, n, ds, nullptr) == utf8) Tcl_DStringAppend(ds, utf8, n);
}

/* ------------------------------------------------------------------ */
/* External entities                                                   */
/* ------------------------------------------------------------------ */

/* Restores the builder's parser and frees the entity parser. */
struct EntityParser {
    domReadInfo *info;
    XML_Parser saved;
    XML_Parser parser = nullptr;
    EntityParser(domReadInfo *i) : info(i), saved(i->parser) {}
    ~EntityParser()
    {
        info->parser = saved;
        if (parser) XML_ParserFree(parser);
    }
    EntityParser(const EntityParser &) = delete;
    EntityParser &operator=(const EntityParser &) = delete;
};

int externalEntityBody(domReadInfo *info, XML_Parser parser, const char *context,
                       const char *base, const char *systemId, const char *publicId)
{
    Tcl_Interp *interp = info->interp;
    domDocument *doc = info->document;
    if (!doc->extResolver) {
        /* Not reached from domReadDocument, which installs this handler
         * only with a resolver. */
        Tcl_AppendResult(interp, "Can't read external entity \"", (char *)nullptr);
        domAppendResultUtf8(interp, systemId ? systemId : "", -1);
        Tcl_AppendResult(interp, "\": No -externalentitycommand given", (char *)nullptr);
        info->failure = DOM_READ_SCRIPT_ERROR;
        return 0;
    }
    flushText(info);

    /* The resolver script with base, system and public id appended. */
    ObjRef cmd(Tcl_NewStringObj(doc->extResolver, -1));
    const char *args[3] = {base, systemId, publicId};
    for (const char *arg : args) {
        if (Tcl_ListObjAppendElement(interp, cmd.obj, domNewStringObj(arg ? arg : "", -1)) != TCL_OK) {
            info->failure = DOM_READ_SCRIPT_ERROR;
            return 0;
        }
    }
    int code = Tcl_EvalObjEx(interp, cmd.obj, TCL_EVAL_DIRECT | TCL_EVAL_GLOBAL);
    if (code != TCL_OK) {
        info->failure = DOM_READ_SCRIPT_ERROR;
        return 0;
    }

    ObjRef answer(Tcl_GetObjResult(interp));
    Tcl_Obj **elems;
    int count;
    bool wellFormed = Tcl_ListObjGetElements(nullptr, answer.obj, &count, &elems) == TCL_OK
                      && count == 3;
    const char *type = wellFormed ? Tcl_GetString(elems[0]) : "";
    bool isString = std::strcmp(type, "string") == 0;
    bool isChannel = std::strcmp(type, "channel") == 0;
    bool isFilename = std::strcmp(type, "filename") == 0;
    Tcl_Channel chan = nullptr;
    int mode = 0;
    if (isChannel) chan = Tcl_GetChannel(interp, Tcl_GetString(elems[2]), &mode);
    if (!(isString || isFilename || (isChannel && chan))) {
        setResult(interp, THREE_ELEMENTS_MSG);
        info->failure = DOM_READ_SCRIPT_ERROR;
        return 0;
    }
    Tcl_ResetResult(interp);
    if (isFilename) return 0;   /* accepted, but files are not loaded here */
    if (isChannel && !(mode & TCL_READABLE)) return 0;

    bool raw = false;
    if (isChannel) {
        int r = channelIsRaw(interp, chan);
        if (r < 0) {
            info->failure = DOM_READ_SCRIPT_ERROR;
            return 0;
        }
        raw = r == 1;
    }

    EntityParser entity(info);
    entity.parser = XML_ExternalEntityParserCreate(parser, context, raw ? nullptr : "UTF-8");
    if (!entity.parser) {
        setResult(interp, "unable to create expat external entity parser");
        info->failure = DOM_READ_SCRIPT_ERROR;
        return 0;
    }
    info->parser = entity.parser;
    DString baseURL;
    XML_SetBase(entity.parser, domGetStringFromObj(elems[1], nullptr, &baseURL.ds));

    DString text;
    int textLength = 0;
    const char *textBytes = nullptr;
    FeedResult fed;
    if (isString) {
        textBytes = domGetStringFromObj(elems[2], &textLength, &text.ds);
        fed = XML_Parse(entity.parser, textBytes, textLength, 1) == XML_STATUS_OK ? FEED_OK
                                                                                 : FEED_PARSE_ERROR;
    } else {
        fed = feedChannel(interp, entity.parser, chan, raw, ENTITY_CHUNK);
    }
    if (fed == FEED_READ_ERROR) {
        info->failure = DOM_READ_SCRIPT_ERROR;
        return 0;
    }
    if (fed == FEED_PARSE_ERROR) {
        /* A handler inside the entity failed with its own message (a
         * nested entity, the progress script, memory): keep that one. */
        if (info->failure) return 0;
        DString head;
        appendTcl(&head.ds, "error \"");
        appendTcl(&head.ds, XML_ErrorString(XML_GetErrorCode(entity.parser)));
        appendTcl(&head.ds, "\" in entity \"");
        appendTcl(&head.ds, systemId ? systemId : "");
        appendTcl(&head.ds, positionText(entity.parser).c_str());
        XML_Index index = XML_GetCurrentByteIndex(entity.parser);
        if (isString && index >= 0 && index <= textLength) {
            Tcl_DStringAppend(&head.ds, "\n\"", 2);
            domAppendErrorExcerpt(&head.ds, textBytes, textLength, (int)index, 20, 39,
                                  " <--Error-- ");
            Tcl_DStringAppend(&head.ds, "\"", 1);
        }
        Tcl_ResetResult(interp);
        Tcl_DStringResult(interp, &head.ds);
        info->failure = DOM_READ_SCRIPT_ERROR;
        return 0;
    }
    flushText(info);
    Tcl_ResetResult(interp);
    return 1;
}

} // namespace

/* ------------------------------------------------------------------ */
/* State                                                               */
/* ------------------------------------------------------------------ */

extern "C" int domReadInfoInit(domReadInfo *info, XML_Parser parser, Tcl_Interp *interp)
{
    std::memset(info, 0, sizeof *info);
    info->parser = parser;
    info->interp = interp;
    info->ignoreWhiteSpaces = 1;
    info->activeNSpos = -1;
    try {
        info->cdata = static_cast<Tcl_DString *>(domHeapAlloc(sizeof(Tcl_DString)));
        Tcl_DStringInit(info->cdata);
        info->activeNS = static_cast<domActiveNS *>(domHeapAlloc(sizeof(domActiveNS) * 8));
        info->activeNSsize = 8;
        info->baseURIstack = static_cast<domActiveBaseURI *>(
            domHeapAlloc(sizeof(domActiveBaseURI) * 4));
        info->baseURIstackSize = 4;
        info->baseURIstack[0] = domActiveBaseURI{0, nullptr};
        info->nameCache = domHeapAlloc(sizeof(BuilderPrivate));
        std::memset(info->nameCache, 0, sizeof(BuilderPrivate));
    } catch (const std::bad_alloc &) {
        domReadInfoRelease(info);
        return -1;
    }
    return 0;
}

extern "C" int domReadInfoStart(domReadInfo *info, domDocument *doc)
{
    info->document = doc;
    info->currentNode = nullptr;
    info->depth = 0;
    info->activeNSpos = -1;
    info->insideDTD = 0;
    info->failure = DOM_READ_OK;
    info->lastFeedbackPosition = 0;
    if (info->cdata) Tcl_DStringSetLength(info->cdata, 0);
    if (info->nameCache) {
        std::memset(info->nameCache, 0, sizeof(BuilderPrivate));
        privateOf(info)->mainParser = info->parser;
    }
    clearBaseStack(info);
    try {
        info->baseURIstack[0].baseURI = copyOrNull(info->parser ? XML_GetBase(info->parser) : nullptr);
    } catch (const std::bad_alloc &) {
        return -1;
    }
    return 0;
}

extern "C" void domReadInfoRelease(domReadInfo *info)
{
    if (info->cdata) {
        Tcl_DStringFree(info->cdata);
        domHeapFree(info->cdata);
        info->cdata = nullptr;
    }
    if (info->baseURIstack) {
        clearBaseStack(info);
        domHeapFree(info->baseURIstack);
        info->baseURIstack = nullptr;
    }
    domHeapFree(info->activeNS);
    info->activeNS = nullptr;
    domHeapFree(info->nameCache);
    info->nameCache = nullptr;
    info->activeNSsize = 0;
    info->activeNSpos = -1;
    info->baseURIstackSize = 0;
}

/* ------------------------------------------------------------------ */
/* Handlers                                                            */
/* ------------------------------------------------------------------ */

extern "C" void DispatchPCDATA(domReadInfo *info)
{
    guarded(info, [&] { flushText(info); });
}

extern "C" void startElement(void *userData, const char *name, const char **atts)
{
    domReadInfo *info = infoOf(userData);
    guarded(info, [&] { startElementBody(info, name, atts); });
}

extern "C" void endElement(void *userData, const char * /*name*/)
{
    domReadInfo *info = infoOf(userData);
    guarded(info, [&] { endElementBody(info); });
}

extern "C" void characterDataHandler(void *userData, const char *s, int len)
{
    domReadInfo *info = infoOf(userData);
    if (info->failure) return;
    /* Most runs fit the space the string already has: copy them directly
     * (the DString fields are public); let Tcl grow it otherwise. */
    Tcl_DString *cdata = info->cdata;
    if (len >= 0 && len < cdata->spaceAvl - cdata->length) {
        std::memcpy(cdata->string + cdata->length, s, (size_t)len);
        cdata->length += len;
        cdata->string[cdata->length] = '\0';
    } else {
        Tcl_DStringAppend(cdata, s, len);
    }
}

extern "C" void commentHandler(void *userData, const char *data)
{
    domReadInfo *info = infoOf(userData);
    if (info->insideDTD) return;
    guarded(info, [&] { commentBody(info, data); });
}

extern "C" void processingInstructionHandler(void *userData, const char *target,
                                             const char *data)
{
    domReadInfo *info = infoOf(userData);
    if (info->insideDTD) return;
    guarded(info, [&] { processingInstructionBody(info, target, data); });
}

extern "C" void entityDeclHandler(void *userData, const char *entityName,
                                  int /*isParameterEntity*/, const char * /*value*/,
                                  int /*valueLength*/, const char * /*base*/,
                                  const char *systemId, const char * /*publicId*/,
                                  const char *notationName)
{
    if (!notationName) return;   /* only unparsed entities are kept */
    domReadInfo *info = infoOf(userData);
    guarded(info, [&] { entityDeclBody(info, entityName, systemId); });
}

extern "C" void startDoctypeDeclHandler(void *userData, const char * /*doctypeName*/,
                                        const char *sysid, const char *pubid,
                                        int /*hasInternalSubset*/)
{
    domReadInfo *info = infoOf(userData);
    guarded(info, [&] { startDoctypeBody(info, sysid, pubid); });
    info->insideDTD = 1;
}

extern "C" void endDoctypeDeclHandler(void *userData)
{
    infoOf(userData)->insideDTD = 0;
}

extern "C" int externalEntityRefHandler(XML_Parser parser, const char *context,
                                        const char *base, const char *systemId,
                                        const char *publicId)
{
    domReadInfo *info = infoOf(XML_GetUserData(parser));
    if (info->failure || !info->interp) return 0;
    BuilderPrivate *own = privateOf(info);
    if (own->entityNesting >= MAX_ENTITY_NESTING) return 0;
    Tcl_Interp *interp = info->interp;
    Tcl_Preserve(interp);
    own->entityNesting++;
    int ok = 0;
    try {
        ok = externalEntityBody(info, parser, context, base, systemId, publicId);
    } catch (const std::bad_alloc &) {
        info->failure = DOM_READ_NO_MEMORY;
        ok = 0;
    }
    own->entityNesting--;
    Tcl_Release(interp);
    return ok;
}

/* ------------------------------------------------------------------ */
/* Entry points                                                        */
/* ------------------------------------------------------------------ */

extern "C" const char *findBaseURI(domNode *node)
{
    if (!node) return nullptr;
    if (node->nodeType == DOCUMENT_NODE) {
        node = reinterpret_cast<domDocument *>(node)->rootNode;
    } else if (node->nodeType == ATTRIBUTE_NODE) {
        node = coerceToAttrNode(node)->parentNode;
        if (!node) return nullptr;
    }
    domDocument *doc = node->ownerDocument;
    if (!doc->baseURIs) return nullptr;
    for (domNode *n = node; n; n = n->parentNode) {
        if (!(n->nodeFlags & NODE_FLAG_BASE_URI)) continue;
        Tcl_HashEntry *h = Tcl_FindHashEntry(doc->baseURIs, (char *)n);
        if (h) return static_cast<const char *>(Tcl_GetHashValue(h));
    }
    Tcl_HashEntry *h = Tcl_FindHashEntry(doc->baseURIs, (char *)doc->rootNode);
    return h ? static_cast<const char *>(Tcl_GetHashValue(h)) : nullptr;
}

extern "C" void domAppendParseError(Tcl_Interp *interp, XML_Parser parser, const char *xml,
                                    int length)
{
    try {
        DString ds;
        appendTcl(&ds.ds, "error \"");
        appendTcl(&ds.ds, XML_ErrorString(XML_GetErrorCode(parser)));
        appendTcl(&ds.ds, positionText(parser).c_str());
        XML_Index index = XML_GetCurrentByteIndex(parser);
        if (xml && index >= 0 && index <= length) {
            Tcl_DStringAppend(&ds.ds, "\n\"", 2);
            domAppendErrorExcerpt(&ds.ds, xml, length, (int)index, 20, 39, " <--Error-- ");
            Tcl_DStringAppend(&ds.ds, "\"", 1);
        }
        Tcl_AppendResult(interp, Tcl_DStringValue(&ds.ds), (char *)nullptr);
    } catch (const std::bad_alloc &) {
        Tcl_AppendResult(interp, "out of memory", (char *)nullptr);
    }
}

extern "C" domDocument *domReadDocument(XML_Parser parser, const char *xml, int length,
                                        int ignoreWhiteSpaces,
                                        struct domEncoding8Bit *encoding8bit,
                                        int storeLineColumn, int feedbackAfter,
                                        Tcl_Channel channel, const char *baseURI,
                                        char *extResolver, int useForeignDTD,
                                        int paramEntityParsing, Tcl_Interp *interp)
{
    domDocument *doc = domCreateDoc(baseURI, storeLineColumn);
    if (!doc) {
        if (extResolver) Tcl_Free(extResolver);
        setResult(interp, "out of memory");
        return nullptr;
    }
    doc->extResolver = extResolver;

    domReadInfo info;
    if (domReadInfoInit(&info, parser, interp) != 0) {
        domFreeDocument(doc, nullptr, nullptr);
        setResult(interp, "out of memory");
        return nullptr;
    }
    info.ignoreWhiteSpaces = ignoreWhiteSpaces;
    info.encoding8bit = encoding8bit;
    info.storeLineColumn = storeLineColumn;
    info.feedbackAfter = feedbackAfter;

    XML_SetUserData(parser, &info);
    XML_SetBase(parser, baseURI);
    bool ok = domReadInfoStart(&info, doc) == 0;
    if (ok) privateOf(&info)->mainBaseFixed = true;
    XML_UseForeignDTD(parser, useForeignDTD ? XML_TRUE : XML_FALSE);
    XML_SetElementHandler(parser, startElement, endElement);
    XML_SetCharacterDataHandler(parser, characterDataHandler);
    XML_SetCommentHandler(parser, commentHandler);
    XML_SetProcessingInstructionHandler(parser, processingInstructionHandler);
    XML_SetEntityDeclHandler(parser, entityDeclHandler);
    XML_SetDoctypeDeclHandler(parser, startDoctypeDeclHandler, endDoctypeDeclHandler);
    if (extResolver) XML_SetExternalEntityRefHandler(parser, externalEntityRefHandler);
    XML_SetParamEntityParsing(parser, (enum XML_ParamEntityParsing)paramEntityParsing);

    if (!ok) {
        info.failure = DOM_READ_NO_MEMORY;
    } else if (channel) {
        int raw = channelIsRaw(interp, channel);
        if (raw < 0) {
            ok = false;
        } else {
            if (!raw) XML_SetEncoding(parser, "UTF-8");
            if (interp) Tcl_Preserve(interp);
            ok = feedChannel(interp, parser, channel, raw == 1, RAW_CHUNK) == FEED_OK;
            if (interp) Tcl_Release(interp);
        }
    } else {
        XML_SetEncoding(parser, "UTF-8");
        if (interp) Tcl_Preserve(interp);
        ok = feedString(parser, xml, length);
        if (interp) Tcl_Release(interp);
    }
    ok = ok && !info.failure;
    if (info.failure == DOM_READ_NO_MEMORY) setResult(interp, "out of memory");

    domReadInfoRelease(&info);
    XML_SetUserData(parser, nullptr);
    if (!ok) {
        domFreeDocument(doc, nullptr, nullptr);
        return nullptr;
    }
    domSetDocumentElement(doc);
    return doc;
}
