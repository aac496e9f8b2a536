/*
 * builder.cpp --
 *
 *	The expat adapter of the tree builder (treebuild.h): expat's events
 *	become tree builder events, with positions and bases from the parser
 *	that delivers them, IDs from the DTD, the progress callback, and
 *	external entities fetched through the resolver (xmlinput.h).
 *
 *	expat runs without namespace processing; the tree builder resolves
 *	namespaces.  Handlers never let an exception reach expat: they record
 *	the failure, stop the parser and do nothing more; domReadDocument
 *	reports it after XML_Parse returns.
 */

#include "dom/builder.h"
#include "dom/encodings_in.h"
#include "dom/internal.h"
#include "dom/utf8.h"
#include "dom/xmlinput.h"

#if XML_MAJOR_VERSION < 2 || (XML_MAJOR_VERSION == 2 && XML_MINOR_VERSION < 4)
#error "the builder needs expat 2.4 or later (entity amplification limits)"
#endif

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Each handler here gets the domReadInfo as expat's user data. Entity parsers inherit that user
// data when they are created, so the cast also holds inside external entities.
inline domReadInfo *infoOf(void *userData) { return static_cast<domReadInfo *>(userData); }

/* Records the first failure and stops the parser that delivers events. */
void stopParse(domReadInfo *info, int failure)
{
    // A failure already recorded is kept: after a script error, a later DOM_READ_NO_MEMORY leaves
    // failure at DOM_READ_SCRIPT_ERROR.
    if (!info->failure) info->failure = failure;
    // XML_FALSE makes the stop final rather than resumable. Inside an external entity this stops
    // only the entity parser; the outer parse ends when externalEntityRefHandler returns 0.
    XML_StopParser(info->parser, XML_FALSE);
}

// Replaces whatever result the interpreter holds. Without an interpreter the message is dropped,
// and the caller learns of the failure from the return value alone.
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

// Valid between domReadInfoInit and domReadInfoRelease; outside that span priv may be null.
inline BuilderPrivate *privateOf(const domReadInfo *info)
{
    return static_cast<BuilderPrivate *>(info->priv);
}

/* Positions come from the parser that delivers the events. */
void expatPosition(void *clientData, int *line, int *column)
{
    // While an external entity is parsed, info->parser is the entity's own parser, so lines and
    // columns count from the start of the entity and not of the main document.
    const domReadInfo *info = static_cast<const domReadInfo *>(clientData);
    *line = (int)XML_GetCurrentLineNumber(info->parser);
    *column = (int)XML_GetCurrentColumnNumber(info->parser);
}

/* Stops the parse after the tree builder failed with code. */
void treeFailed(domReadInfo *info, int code)
{
    if (code == DOM_TREE_NO_MEMORY) {
        // No message is set here: domReadDocumentWithOptions turns DOM_READ_NO_MEMORY into "out of
        // memory" once the parse is over.
        stopParse(info, DOM_READ_NO_MEMORY);
    } else {
        setResult(info->interp, info->tree.errorMessage);
        stopParse(info, DOM_READ_SCRIPT_ERROR);
    }
}

inline void check(domReadInfo *info, int code)
{
    // The failure test keeps the first message: treeFailed would otherwise overwrite the
    // interpreter result with a later tree error.
    if (__builtin_expect(code != DOM_TREE_OK, 0) && !info->failure) treeFailed(info, code);
}

inline void flushText(domReadInfo *info)
{
    check(info, domTreeFlushText(&info->tree));
}

/* Runs ::dom::domParseFeedback when the parse has passed the next
 * progress mark.  An error stops the parse with that error, a break
 * with "parse cancelled"; other results are ignored. */
[[gnu::noinline]] void runProgressFeedback(domReadInfo *info)
{
    if (!info->interp) return;
    // The mark starts at 0 and moves one step per call. With feedbackAfter 1000, a start tag at
    // byte 10 runs the script and sets the mark to 1000; the next run needs a tag beyond byte
    // 1000. After a long stretch of text to byte 5000 the mark is only 1000, so successive start
    // tags each run the script until the mark has caught up.
    if (info->lastFeedbackPosition >= (Tcl_WideInt)XML_GetCurrentByteIndex(info->parser)) return;
    info->lastFeedbackPosition += info->feedbackAfter;
    Tcl_Interp *interp = info->interp;
    // The script may delete the interpreter; the hold keeps the structure valid for the result
    // calls that follow it.
    Tcl_Preserve(interp);
    Tcl_Obj *cmd = Tcl_NewStringObj("::dom::domParseFeedback", -1);
    // Tcl_EvalObjv expects its caller to hold a reference on each word for the length of the call.
    Tcl_IncrRefCount(cmd);
    int code = Tcl_EvalObjv(interp, 1, &cmd, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(cmd);
    if (code == TCL_ERROR) {
        // The script's own error stays in the interpreter as the message to report.
        stopParse(info, DOM_READ_SCRIPT_ERROR);
    } else if (code == TCL_BREAK) {
        setResult(interp, "parse cancelled");
        stopParse(info, DOM_READ_SCRIPT_ERROR);
    } else {
        // An ordinary result must not linger: callers read a NULL document with a non-empty result
        // as a finished message, and would report the script's return value instead of a later
        // syntax error.
        Tcl_ResetResult(interp);
    }
    Tcl_Release(interp);
}


using DString = domDString;

/* ------------------------------------------------------------------ */
/* External entities                                                   */
/* ------------------------------------------------------------------ */

/* Restores the builder's parser and base and frees the entity parser. */
struct EntityParser {
    // Scope guard for the switch to an entity parser. It remembers the parser in force when
    // constructed, so nested entities unwind one level at a time. On each way out, exceptions
    // included, it first points info and the tree's base back to the outer parser and only then
    // frees the entity parser. A null parser, as after a failed creation, is skipped.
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

// Releases the decoded answer on each return path of externalEntityBody. The zeroed start gives
// the release a defined state even when decoding stops early.
struct Answer {
    domResolverAnswer a{};
    ~Answer() { domReleaseAnswer(&a); }
};

// Records the failure without stopping the parser: the 0 is handed back through
// externalEntityRefHandler, and expat ends the outer parse on it. The caller must have left the
// message in the interpreter.
int scriptFailed(domReadInfo *info)
{
    info->failure = DOM_READ_SCRIPT_ERROR;
    return 0;
}

// Asks the resolver for the entity, builds an entity parser suited to the kind of answer and feeds
// it, so the entity's events reach the same handlers and land in the same tree. Returns 1 to let
// the outer parse go on and 0 to end it. A 0 without a recorded failure leaves the error to
// expat's own report.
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
        return scriptFailed(info);
    }
    // Text before the reference belongs to the outer entity. It is flushed while info->parser and
    // the base still refer to that one, and so that it does not run together with the entity's
    // text.
    flushText(info);

    if (domCallResolver(interp, doc->extResolver, base, systemId, publicId) != TCL_OK) {
        return scriptFailed(info);
    }
    Answer answer;
    Tcl_Channel chan = nullptr;
    int mode = 0;
    // The answer is the resolver's result, so it has to be decoded before the result is reset
    // further down.
    bool wellFormed = domDecodeAnswer(Tcl_GetObjResult(interp), &answer.a);
    if (wellFormed && answer.a.type == DOM_ANSWER_CHANNEL) {
        // A name that is no channel of this interpreter gives null and is reported as a malformed
        // answer, in place of Tcl's own message.
        chan = Tcl_GetChannel(interp, Tcl_GetString(answer.a.data), &mode);
        wellFormed = chan != nullptr;
    }
    if (!wellFormed) {
        setResult(interp, DOM_BAD_ANSWER_MSG);
        return scriptFailed(info);
    }
    // Clears the answer itself, so that a later return of 0 without a message leaves the result
    // empty.
    Tcl_ResetResult(interp);
    bool isFile = answer.a.type == DOM_ANSWER_FILENAME;
    if (domAnswerRefused(interp, &answer.a)) {
        setResult(interp, DOM_SAFE_FILENAME_MSG);
        return scriptFailed(info);
    }
    std::string chanName = chan ? Tcl_GetChannelName(chan) : "";
    // A channel open only for writing ends here with no failure recorded and an empty result, so
    // the caller builds the message from expat's error.
    if (chan && !(mode & TCL_READABLE)) return 0;   /* not read, so left open */

    int raw = isFile;   /* files are read as bytes: expat detects their encoding */
    // raw has three states for a channel: negative is an error, 0 means Tcl delivers decoded text,
    // positive means bytes. A literal text answer keeps the 0 set above.
    if (chan) {
        raw = domChannelIsRaw(interp, chan);
        if (raw < 0) {
            domCloseAnswerChannel(interp, chan, chanName.c_str());
            return scriptFailed(info);
        }
    }

    // From here on, each return restores the outer parser and base through the guard.
    EntityParser entity(info);
    // The new parser takes over the handlers and user data of the outer one. Decoded text is
    // forced to UTF-8, which overrides an encoding declaration that no longer fits: text saying
    // encoding="ISO-8859-1" is still read as UTF-8. For raw bytes the null leaves the choice to
    // expat.
    entity.parser = XML_ExternalEntityParserCreate(parser, context, raw ? nullptr : "UTF-8");
    if (!entity.parser) {
        if (chan) domCloseAnswerChannel(interp, chan, chanName.c_str());
        setResult(interp, "unable to create expat external entity parser");
        return scriptFailed(info);
    }
    // Positions, stops, ID lookups and progress now refer to the entity. This must precede
    // feeding, since the handlers use info->parser and not the parser that expat calls them for.
    info->parser = entity.parser;
    domSetParserBase(entity.parser, answer.a.baseURL);
    domTreeSetBase(&info->tree, XML_GetBase(entity.parser));

    // These outlive the feed because the error message below uses the text again. For files and
    // channels they stay null and 0.
    DString text;
    int textLength = 0;
    const char *textBytes = nullptr;
    domFeedResult fed;
    if (isFile) {
        std::string path = Tcl_GetString(answer.a.data);   /* Tcl's form, as a file name */
        fed = domFeedFile(interp, entity.parser, path.c_str(), nullptr);
    } else if (!chan) {
        textBytes = domGetStringFromObj(answer.a.data, &textLength, &text.ds);
        fed = domFeedBytes(entity.parser, textBytes, textLength, 1);
    } else {
        domFeedOptions options;
        domFeedOptionsInit(&options);
        options.declareUtf8 = 0;   /* the entity parser was created for it */
        fed = domFeedAnswerChannel(interp, entity.parser, chan, chanName.c_str(), raw, &options);
    }
    if (fed == DOM_FEED_FAILED) return scriptFailed(info);
    if (fed == DOM_FEED_XML_ERROR) {
        /* A handler inside the entity failed with its own message (a
         * nested entity, the progress script, memory): keep that one. */
        if (info->failure) return 0;
        DString msg;
        // Built here, while the entity parser still exists: the outer parser would only report
        // that an external entity failed, not where or why.
        domParseErrorMessage(&msg.ds, entity.parser, systemId ? systemId : "", textBytes,
                             textLength);
        Tcl_ResetResult(interp);
        Tcl_DStringResult(interp, &msg.ds);
        domSetParseErrorCode(interp, entity.parser);
        return scriptFailed(info);
    }
    // Flushes the entity's trailing text before the guard switches back, so it is still handled
    // under the entity's position and base.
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
    // Callers that append fields of their own after the record must set them up themselves, as
    // only the record is cleared.
    std::memset(info, 0, sizeof *info);
    info->parser = parser;
    info->interp = interp;
    if (domTreeBuilderInit(&info->tree) != DOM_TREE_OK) return -1;
    info->tree.positionProc = expatPosition;
    // The tree keeps the address of info, so the record must not be moved or copied after this
    // call.
    info->tree.positionData = info;
    info->priv = std::calloc(1, sizeof(BuilderPrivate));
    if (!info->priv) {
        // priv is null here, which the release accepts; it is called for the tree builder that was
        // already set up.
        domReadInfoRelease(info);
        return -1;
    }
    return 0;
}

// Resets the state of one parse and keeps what domReadInfoInit allocated. The parser's base must
// be set beforehand, because it is read here; without a parser the base is null.
extern "C" int domReadInfoStart(domReadInfo *info, domDocument *doc)
{
    info->insideDTD = 0;
    info->failure = DOM_READ_OK;
    info->lastFeedbackPosition = 0;
    if (info->priv) privateOf(info)->entityNesting = 0;
    const char *base = info->parser ? XML_GetBase(info->parser) : nullptr;
    return domTreeBegin(&info->tree, doc, base) == DOM_TREE_OK ? 0 : -1;
}

// Clearing priv makes a repeated free of it harmless. The document stays with the caller.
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
    if (info->feedbackAfter) {
        runProgressFeedback(info);
        // The progress script may just have stopped the parse; the element must then not be added.
        if (info->failure) return;
    }
    // The index counts names and values alike: for a="1" id="x" with id declared as ID it is 2,
    // the place of the name. It is -1 when the element has no ID attribute.
    int idAttr = atts[0] ? XML_GetIdAttributeIndex(info->parser) : -1;
    check(info, domTreeStartElement(&info->tree, name, atts, idAttr));
}

extern "C" void endElement(void *userData, const char * /*name*/)
{
    domReadInfo *info = infoOf(userData);
    if (info->failure) return;
    check(info, domTreeEndElement(&info->tree));
}

// s is not null-terminated, and expat may split one run of text over several calls. The pieces
// collect in the tree until a flush.
extern "C" void characterDataHandler(void *userData, const char *s, int len)
{
    domReadInfo *info = infoOf(userData);
    if (info->failure) return;
    check(info, domTreeTextInline(&info->tree, s, len));
}

extern "C" void commentHandler(void *userData, const char *data)
{
    domReadInfo *info = infoOf(userData);
    // Comments within the DOCTYPE declaration are no nodes of the tree. Processing instructions
    // follow the same rule.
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
    // Set even after a failure, so that it stays paired with endDoctypeDeclHandler.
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
    // Inside an entity, parser is the entity's own parser, but its inherited user data leads to
    // the same record, so the nesting count is shared by all levels.
    domReadInfo *info = infoOf(XML_GetUserData(parser));
    if (info->failure || !info->interp) return 0;
    BuilderPrivate *own = privateOf(info);
    // With a limit of 64, references at counts 0 to 63 go through and the next level fails without
    // a message. Entities that follow one another do not add up, since the count drops again after
    // each.
    if (own->entityNesting >= DOM_ENTITY_NESTING_LIMIT) return 0;
    Tcl_Interp *interp = info->interp;
    Tcl_Preserve(interp);
    own->entityNesting++;
    int ok = 0;
    // The strings built in the body can throw, and an exception must not unwind through expat's C
    // frames. The guards in the body have already put the outer parser back when the catch runs.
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
        // An attribute takes the base of its element; a detached one has none.
        node = coerceToAttrNode(node)->parentNode;
        if (!node) return nullptr;
    }
    domDocument *doc = node->ownerDocument;
    if (!doc->baseURIs) return nullptr;
    for (domNode *n = node; n; n = n->parentNode) {
        // The flag spares a table lookup for most steps of the climb. A flagged node without an
        // entry is passed over like an unflagged one.
        if (!(n->nodeFlags & NODE_FLAG_BASE_URI)) continue;
        Tcl_HashEntry *h = Tcl_FindHashEntry(doc->baseURIs, (char *)n);
        if (h) return static_cast<const char *>(Tcl_GetHashValue(h));
    }
    // The climb may end without having met rootNode, so the document's own base is looked up
    // separately.
    Tcl_HashEntry *h = Tcl_FindHashEntry(doc->baseURIs, (char *)doc->rootNode);
    return h ? static_cast<const char *>(Tcl_GetHashValue(h)) : nullptr;
}

extern "C" void domReadOptionsInit(domReadOptions *options)
{
    std::memset(options, 0, sizeof *options);
    options->ignoreWhiteSpaces = 1;
    options->paramEntityParsing = DOM_PARAM_ENTITY_PARSING_ALWAYS;
}

// paramEntityParsing is cast straight to expat's enum when the parser is set up, so the numbers
// must agree.
static_assert(DOM_PARAM_ENTITY_PARSING_ALWAYS == XML_PARAM_ENTITY_PARSING_ALWAYS,
              "dom.h names expat's value");

// Parses a string, or a channel if one is given, into a new document; returns null on failure. The
// resolver string passes to this function in each case: it is freed if no document can be created
// and otherwise handed to the document, so it must come from Tcl's allocator. The parser remains
// the caller's, who may still read expat's error from it.
extern "C" domDocument *domReadDocumentWithOptions(XML_Parser parser, const char *xml,
                                                   int length, const domReadOptions *o,
                                                   Tcl_Interp *interp)
{
    domDocument *doc = domCreateDoc(o->baseURI, o->storeLineColumn);
    if (!doc) {
        if (o->extResolver) Tcl_Free(o->extResolver);
        setResult(interp, "out of memory");
        return nullptr;
    }
    doc->extResolver = o->extResolver;

    domReadInfo info;
    if (domReadInfoInit(&info, parser, interp) != 0) {
        domFreeDocument(doc, nullptr, nullptr);
        setResult(interp, "out of memory");
        return nullptr;
    }
    info.tree.ignoreWhiteSpaces = o->ignoreWhiteSpaces;
    info.tree.storeLineColumn = o->storeLineColumn;
    info.encoding8bit = o->encoding8bit;
    info.feedbackAfter = o->feedbackAfter;

    XML_SetUserData(parser, &info);
    // Must come before domReadInfoStart, which takes the tree's base from the parser.
    XML_SetBase(parser, o->baseURI);
    bool ok = domReadInfoStart(&info, doc) == 0;
    XML_UseForeignDTD(parser, o->useForeignDTD ? XML_TRUE : XML_FALSE);
    XML_SetElementHandler(parser, startElement, endElement);
    XML_SetCharacterDataHandler(parser, characterDataHandler);
    XML_SetCommentHandler(parser, commentHandler);
    XML_SetProcessingInstructionHandler(parser, processingInstructionHandler);
    XML_SetEntityDeclHandler(parser, entityDeclHandler);
    XML_SetDoctypeDeclHandler(parser, startDoctypeDeclHandler, endDoctypeDeclHandler);
    if (o->extResolver) XML_SetExternalEntityRefHandler(parser, externalEntityRefHandler);
    XML_SetParamEntityParsing(parser, (enum XML_ParamEntityParsing)o->paramEntityParsing);
    domInstallEncodingHandler(parser);

    if (!ok) {
        info.failure = DOM_READ_NO_MEMORY;
    } else {
        // Resolver and progress scripts run during the feed and could delete the interpreter.
        if (interp) Tcl_Preserve(interp);
        if (o->channel) {
            ok = domFeedChannel(interp, parser, o->channel, -1, nullptr) == DOM_FEED_OK;
        } else {
            // The string is already UTF-8, whatever encoding its XML declaration names. A channel
            // does not get this setting here.
            XML_SetEncoding(parser, "UTF-8");
            ok = domFeedBytes(parser, xml, length, 1) == DOM_FEED_OK;
        }
        if (interp) Tcl_Release(interp);
    }
    // The feed's result alone is not enough: if the last flush of an external entity fails, the
    // entity handler still returns 1 and only failure tells of it.
    ok = ok && !info.failure;
    if (ok) {
        int rc = domTreeFinish(&info.tree);
        if (rc != DOM_TREE_OK) {
            treeFailed(&info, rc);
            ok = false;
        }
    }
    // Covers each out-of-memory path after setup in one place: the handlers, the entity code, the
    // start and the finish of the tree.
    if (info.failure == DOM_READ_NO_MEMORY) setResult(interp, "out of memory");

    domReadInfoRelease(&info);
    // info lives on this stack frame while the parser lives on, so the parser must not keep its
    // address.
    XML_SetUserData(parser, nullptr);
    if (!ok) {
        domFreeDocument(doc, nullptr, nullptr);
        return nullptr;
    }
    return doc;
}

// Positional form of domReadDocumentWithOptions, with the same results and the same handover of
// extResolver.
extern "C" domDocument *domReadDocument(XML_Parser parser, const char *xml, int length,
                                        int ignoreWhiteSpaces,
                                        struct domEncoding8Bit *encoding8bit,
                                        int storeLineColumn, int feedbackAfter,
                                        Tcl_Channel channel, const char *baseURI,
                                        char *extResolver, int useForeignDTD,
                                        int paramEntityParsing, Tcl_Interp *interp)
{
    domReadOptions o;
    o.ignoreWhiteSpaces = ignoreWhiteSpaces;
    o.encoding8bit = encoding8bit;
    o.storeLineColumn = storeLineColumn;
    o.feedbackAfter = feedbackAfter;
    o.channel = channel;
    o.baseURI = baseURI;
    o.extResolver = extResolver;
    o.useForeignDTD = useForeignDTD;
    o.paramEntityParsing = paramEntityParsing;
    return domReadDocumentWithOptions(parser, xml, length, &o, interp);
}
