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
#include <cstdlib>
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

/* ------------------------------------------------------------------ */
/* The tree builder behind the handlers                                */
/* ------------------------------------------------------------------ */

/* What the adapter keeps for itself behind domReadInfo.priv. */
struct BuilderPrivate {
    /* External entities being parsed inside one another. */
    int entityNesting;
};

inline BuilderPrivate *privateOf(const domReadInfo *info)
{
    return static_cast<BuilderPrivate *>(info->priv);
}

/* Positions come from the parser that delivers the events. */
void expatPosition(void *clientData, int *line, int *column)
{
    const domReadInfo *info = static_cast<const domReadInfo *>(clientData);
    *line = (int)XML_GetCurrentLineNumber(info->parser);
    *column = (int)XML_GetCurrentColumnNumber(info->parser);
}

/* Stops the parse after the tree builder failed with code. */
void treeFailed(domReadInfo *info, int code)
{
    if (code == DOM_TREE_NO_MEMORY) {
        stopParse(info, DOM_READ_NO_MEMORY);
    } else {
        setResult(info->interp, info->tree.errorMessage);
        stopParse(info, DOM_READ_SCRIPT_ERROR);
    }
}

inline void check(domReadInfo *info, int code)
{
    if (code != DOM_TREE_OK && !info->failure) treeFailed(info, code);
}

inline void flushText(domReadInfo *info)
{
    check(info, domTreeFlushText(&info->tree));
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
        domTreeSetBase(&info->tree, XML_GetBase(saved));
        if (parser) XML_ParserFree(parser);
    }
    EntityParser(const EntityParser &) = delete;
    EntityParser &operator=(const EntityParser &) = delete;
};

int externalEntityBody(domReadInfo *info, XML_Parser parser, const char *context,
                       const char *base, const char *systemId, const char *publicId)
{
    Tcl_Interp *interp = info->interp;
    domDocument *doc = info->tree.document;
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
    domTreeSetBase(&info->tree, XML_GetBase(entity.parser));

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
    if (domTreeBuilderInit(&info->tree) != DOM_TREE_OK) return -1;
    info->tree.positionProc = expatPosition;
    info->tree.positionData = info;
    info->priv = std::calloc(1, sizeof(BuilderPrivate));
    if (!info->priv) {
        domReadInfoRelease(info);
        return -1;
    }
    return 0;
}

extern "C" int domReadInfoStart(domReadInfo *info, domDocument *doc)
{
    info->insideDTD = 0;
    info->failure = DOM_READ_OK;
    info->lastFeedbackPosition = 0;
    if (info->priv) privateOf(info)->entityNesting = 0;
    const char *base = info->parser ? XML_GetBase(info->parser) : nullptr;
    return domTreeBegin(&info->tree, doc, base) == DOM_TREE_OK ? 0 : -1;
}

extern "C" void domReadInfoRelease(domReadInfo *info)
{
    domTreeBuilderRelease(&info->tree);
    std::free(info->priv);
    info->priv = nullptr;
}

/* ------------------------------------------------------------------ */
/* Handlers                                                            */
/* ------------------------------------------------------------------ */

extern "C" void DispatchPCDATA(domReadInfo *info)
{
    if (!info->failure) flushText(info);
}

extern "C" void startElement(void *userData, const char *name, const char **atts)
{
    domReadInfo *info = infoOf(userData);
    if (info->failure) return;
    progressFeedback(info);
    if (info->failure) return;
    int idAttr = atts[0] ? XML_GetIdAttributeIndex(info->parser) : -1;
    check(info, domTreeStartElement(&info->tree, name, atts, idAttr));
}

extern "C" void endElement(void *userData, const char * /*name*/)
{
    domReadInfo *info = infoOf(userData);
    if (info->failure) return;
    check(info, domTreeEndElement(&info->tree));
}

extern "C" void characterDataHandler(void *userData, const char *s, int len)
{
    domReadInfo *info = infoOf(userData);
    if (info->failure) return;
    check(info, domTreeText(&info->tree, s, len));
}

extern "C" void commentHandler(void *userData, const char *data)
{
    domReadInfo *info = infoOf(userData);
    if (info->insideDTD || info->failure) return;
    check(info, domTreeComment(&info->tree, data, (int)std::strlen(data)));
}

extern "C" void processingInstructionHandler(void *userData, const char *target,
                                             const char *data)
{
    domReadInfo *info = infoOf(userData);
    if (info->insideDTD || info->failure) return;
    check(info, domTreeProcessingInstruction(&info->tree, target, data, (int)std::strlen(data)));
}

extern "C" void entityDeclHandler(void *userData, const char *entityName,
                                  int /*isParameterEntity*/, const char * /*value*/,
                                  int /*valueLength*/, const char * /*base*/,
                                  const char *systemId, const char * /*publicId*/,
                                  const char *notationName)
{
    if (!notationName) return;   /* only unparsed entities are kept */
    domReadInfo *info = infoOf(userData);
    if (info->failure) return;
    check(info, domTreeUnparsedEntity(&info->tree, entityName, systemId));
}

extern "C" void startDoctypeDeclHandler(void *userData, const char * /*doctypeName*/,
                                        const char *sysid, const char *pubid,
                                        int /*hasInternalSubset*/)
{
    domReadInfo *info = infoOf(userData);
    if (!info->failure) check(info, domTreeDoctype(&info->tree, sysid, pubid));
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
    info.tree.ignoreWhiteSpaces = ignoreWhiteSpaces;
    info.tree.storeLineColumn = storeLineColumn;
    info.encoding8bit = encoding8bit;
    info.feedbackAfter = feedbackAfter;

    XML_SetUserData(parser, &info);
    XML_SetBase(parser, baseURI);
    bool ok = domReadInfoStart(&info, doc) == 0;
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
    if (ok) {
        int rc = domTreeFinish(&info.tree);
        if (rc != DOM_TREE_OK) {
            treeFailed(&info, rc);
            ok = false;
        }
    }
    if (info.failure == DOM_READ_NO_MEMORY) setResult(interp, "out of memory");

    domReadInfoRelease(&info);
    XML_SetUserData(parser, nullptr);
    if (!ok) {
        domFreeDocument(doc, nullptr, nullptr);
        return nullptr;
    }
    return doc;
}
