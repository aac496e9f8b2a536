/*
 * xmlinput.cpp --
 *
 *	Feeding expat parsers, the resolver protocol, parse error messages and
 *	loading documents through a resolver (see xmlinput.h).
 */

#include "dom/xmlinput.h"
#include "dom/encodings_in.h"
#include "dom/internal.h"
#include "dom/utf8.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <new>
#include <string>

namespace {

/* Expat copies what it is given into its own buffer: strings go to it in
 * pieces of this size, so that the buffer stays small instead of
 * doubling the input. */
constexpr int STRING_CHUNK = 1 << 16;

using DString = domDString;

// Holds one reference for the length of a scope. A new Tcl object starts at count 0, so the
// increment makes this holder its sole owner and the destructor frees it; an object owned
// elsewhere is only pinned. Copying is deleted because a second destructor would drop a reference
// nobody took.
struct ObjRef {
    Tcl_Obj *obj;
    explicit ObjRef(Tcl_Obj *o) : obj(o) { Tcl_IncrRefCount(obj); }
    ~ObjRef() { Tcl_DecrRefCount(obj); }
    ObjRef(const ObjRef &) = delete;
    ObjRef &operator=(const ObjRef &) = delete;
};

/* Keeps a channel open while it is read: a script that closes it
 * meanwhile only drops the interpreter's reference. */
struct ChannelHold {
    Tcl_Channel chan;
    // A null interpreter adds a plain reference that no script can see by name. The matching
    // unregister closes the channel if that reference was the last.
    explicit ChannelHold(Tcl_Channel c) : chan(c) { Tcl_RegisterChannel(nullptr, chan); }
    ~ChannelHold() { Tcl_UnregisterChannel(nullptr, chan); }
    ChannelHold(const ChannelHold &) = delete;
    ChannelHold &operator=(const ChannelHold &) = delete;
};

/* Reads a non-blocking channel in blocking mode while it is fed (the parse
 * is one call that returns a document), then gives it its mode back. */
struct BlockingMode {
    Tcl_Channel chan;
    bool restore = false;
    // restore becomes true only if the channel was found non-blocking and the switch worked, so
    // the destructor leaves a channel that was blocking from the start alone.
    explicit BlockingMode(Tcl_Channel c) : chan(c)
    {
        Tcl_DString mode;
        Tcl_DStringInit(&mode);
        if (Tcl_GetChannelOption(nullptr, chan, "-blocking", &mode) == TCL_OK
            && std::strcmp(Tcl_DStringValue(&mode), "0") == 0) {
            restore = Tcl_SetChannelOption(nullptr, chan, "-blocking", "1") == TCL_OK;
        }
        Tcl_DStringFree(&mode);
    }
    ~BlockingMode()
    {
        if (restore) Tcl_SetChannelOption(nullptr, chan, "-blocking", "0");
    }
    BlockingMode(const BlockingMode &) = delete;
    BlockingMode &operator=(const BlockingMode &) = delete;
};

// A null interp just drops the message. The bytes go into the result unconverted, so they have to
// be in Tcl's form already.
void setMessage(Tcl_Interp *interp, const std::string &msg)
{
    if (!interp) return;
    Tcl_ResetResult(interp);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(msg.data(), (int)msg.size()));
}

// Without a message the failure counts as an XML error, and the caller takes the text from the
// parser's own error code. With one, the message becomes the result and the caller must not ask
// the parser.
domFeedResult noBuffer(Tcl_Interp *interp, const char *message)
{
    if (!message) return DOM_FEED_XML_ERROR;
    setMessage(interp, message);
    return DOM_FEED_FAILED;
}

// Tcl_PosixError builds its text from errno, so this has to run straight after the failed read. In
// the blocked case domChannelReadEnded has put EAGAIN there for it.
domFeedResult channelReadError(Tcl_Interp *interp, Tcl_Channel chan)
{
    if (!interp) return DOM_FEED_FAILED;
    Tcl_ResetResult(interp);
    std::string msg = "error reading from channel \"";
    msg += Tcl_GetChannelName(chan);
    msg += "\": ";
    msg += Tcl_PosixError(interp);   /* also sets the error code */
    Tcl_SetObjResult(interp, Tcl_NewStringObj(msg.data(), (int)msg.size()));
    return DOM_FEED_FAILED;
}

domFeedResult feedRaw(Tcl_Interp *interp, XML_Parser parser, Tcl_Channel chan, int chunk,
                      const char *noBufferMessage)
{
    domFeedResult head;
    // Only DOM_RAW_HEAD_MORE goes on to the loop; the other two outcomes end the feed here, and
    // head is used only when the parse is already done.
    switch (domFeedRawHead(interp, parser, chan, &head)) {
    case DOM_RAW_HEAD_MORE: break;
    case DOM_RAW_HEAD_DONE: return head;
    case DOM_RAW_HEAD_READ_FAILED: return channelReadError(interp, chan);
    }
    for (;;) {
        // Reading straight into expat's buffer saves a copy. The buffer has to be requested anew
        // each round, since a parse call may use it up or move it.
        void *buf = XML_GetBuffer(parser, chunk);
        if (!buf) return noBuffer(interp, noBufferMessage);
        int n = Tcl_Read(chan, static_cast<char *>(buf), chunk);
        int ended = domChannelReadEnded(chan, n);
        if (ended < 0) return channelReadError(interp, chan);
        // The last bytes and the end mark can travel together: if a read returns 10 bytes and
        // reaches end of file, those 10 are parsed as final. If the end shows only on the next
        // read, an empty final call closes the document.
        bool final = ended;
        if (XML_ParseBuffer(parser, n, final) != XML_STATUS_OK) return DOM_FEED_XML_ERROR;
        if (final) return DOM_FEED_OK;
    }
}

// Here Tcl decodes the channel by its own encoding. Each piece first passes through pieces.take,
// which rejoins a surrogate pair split between two reads, and only then through domTclToUtf8,
// which could not recognise half a pair.
domFeedResult feedDecoded(Tcl_Interp *interp, XML_Parser parser, Tcl_Channel chan)
{
    ObjRef chunk(Tcl_NewObj());
    domTclPieces pieces;
    for (;;) {
        // The last argument 0 makes each read replace the object's content instead of appending.
        // The count returned is in characters, so it serves only the end test; the byte length
        // comes from the string below.
        int ended = domChannelReadEnded(chan, Tcl_ReadChars(chan, chunk.obj, DOM_CHARS_CHUNK, 0));
        if (ended < 0) return channelReadError(interp, chan);
        bool final = ended;
        int len;
        const char *bytes = Tcl_GetStringFromObj(chunk.obj, &len);
        bytes = pieces.take(bytes, &len, final);
        // data may point into this buffer, into pieces or into the chunk object, so it is good for
        // this round only. That suffices because expat keeps its own copy of what it has not
        // finished.
        DString utf8;
        int utf8Length;
        const char *data = domTclToUtf8(bytes, len, &utf8.ds, &utf8Length);
        if (domFeedBytes(parser, data, utf8Length, final) != DOM_FEED_OK) return DOM_FEED_XML_ERROR;
        if (final) return DOM_FEED_OK;
    }
}

void appendNumber(std::string &s, unsigned long long v)
{
    // The largest 64-bit value, 18446744073709551615, has 20 digits, so 24 bytes leave room.
    // to_chars writes no terminator, hence the append up to r.ptr.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    s.append(buf, r.ptr);
}

/* Appends standard UTF-8 to a Tcl_DString in Tcl's form. */
void appendTcl(Tcl_DString *ds, const char *utf8)
{
    int n = (int)std::strlen(utf8);
    // The comparison is of pointers, not text: getting the input back means nothing was converted
    // and nothing appended, so the append is still to do. Otherwise domUtf8ToTcl has already added
    // the converted text to ds.
    if (domUtf8ToTcl(utf8, n, ds, nullptr) == utf8) Tcl_DStringAppend(ds, utf8, n);
}

// len excludes the terminator, which is added here. The copy comes from Tcl_Alloc and must be
// released with Tcl_Free.
char *tclCopy(const char *s, int len)
{
    char *p = Tcl_Alloc((unsigned)len + 1);
    std::memcpy(p, s, (size_t)len);
    p[len] = '\0';
    return p;
}

// Copies the result text out because the object behind it may go away at the next reset of the
// interpreter result.
char *resultCopy(Tcl_Interp *interp)
{
    int len;
    const char *s = Tcl_GetStringFromObj(Tcl_GetObjResult(interp), &len);
    return tclCopy(s, len);
}

struct ParserHolder {
    XML_Parser parser;
    ~ParserHolder() { if (parser) XML_ParserFree(parser); }
};

} // namespace

/* ------------------------------------------------------------------ */
/* Feeding                                                             */
/* ------------------------------------------------------------------ */

extern "C" void domFeedOptionsInit(domFeedOptions *options)
{
    options->rawChunk = DOM_RAW_CHUNK;
    options->declareUtf8 = 1;
    options->noBufferMessage = nullptr;
}

// Returns 1 for raw bytes, 0 for decoded text and -1 when the option can't be read, in which case
// Tcl's message is left in interp if there is one.
extern "C" int domChannelIsRaw(Tcl_Interp *interp, Tcl_Channel chan)
{
    DString enc;
    if (Tcl_GetChannelOption(interp, chan, "-encoding", &enc.ds) != TCL_OK) return -1;
    const char *name = Tcl_DStringValue(&enc.ds);
    return (std::strcmp(name, "binary") == 0 || std::strcmp(name, "identity") == 0) ? 1 : 0;
}

// End of file is tested before blocking, so a read that returns data and also hits the end gives
// 1. An empty read on a blocked channel becomes an error with EAGAIN, as the callers' loops would
// otherwise spin on it. An empty read that is neither gives 0 and is tried again.
extern "C" int domChannelReadEnded(Tcl_Channel chan, int n)
{
    if (n < 0) return -1;
    if (Tcl_Eof(chan)) return 1;
    if (n == 0 && Tcl_InputBlocked(chan)) {
        Tcl_SetErrno(EAGAIN);
        return -1;
    }
    return 0;
}

// A negative raw means the channel's encoding decides. Raw channels leave encoding detection to
// expat, while others are decoded by Tcl and fed as UTF-8.
extern "C" domFeedResult domFeedChannel(Tcl_Interp *interp, XML_Parser parser, Tcl_Channel chan,
                                        int raw, const domFeedOptions *options)
{
    domFeedOptions defaults;
    if (!options) {
        domFeedOptionsInit(&defaults);
        options = &defaults;
    }
    if (raw < 0) {
        raw = domChannelIsRaw(interp, chan);
        if (raw < 0) return DOM_FEED_FAILED;
    }
    // The order of these two matters: destructors run in reverse, so the blocking mode is put back
    // while the extra reference still keeps the channel open.
    ChannelHold hold(chan);
    BlockingMode blocking(chan);
    if (raw) return feedRaw(interp, parser, chan, options->rawChunk, options->noBufferMessage);
    // The decoded text is UTF-8 whatever its XML declaration names, and this setting overrides the
    // declaration. It must come before the first parse call, as expat refuses it later.
    if (options->declareUtf8) XML_SetEncoding(parser, "UTF-8");
    return feedDecoded(interp, parser, chan);
}

extern "C" domFeedResult domFeedBytes(XML_Parser parser, const char *utf8, int length,
                                      int isFinal)
{
    /* Characters are never UTF-16: a NUL is U+0000, which XML refuses. */
    int nul = domFindNul(utf8, length);
    // The text before the NUL is still parsed, but as unfinished, so an earlier error is reported
    // first and expat doesn't complain about a missing end. domRejectNul then supplies the result.
    if (nul >= 0) {
        length = nul;
        isFinal = 0;
    }
    int offset = 0;
    for (;;) {
        // For 150000 bytes the pieces are 65536, 65536 and 18928, and only the third is last.
        // Empty input still makes one call with n 0, so that isFinal reaches the parser.
        int n = length - offset < STRING_CHUNK ? length - offset : STRING_CHUNK;
        bool last = offset + n >= length;
        if (XML_Parse(parser, utf8 + offset, n, last && isFinal) != XML_STATUS_OK) {
            return DOM_FEED_XML_ERROR;
        }
        if (last) return nul >= 0 ? domRejectNul(parser) : DOM_FEED_OK;
        offset += n;
    }
}

extern "C" domFeedResult domFeedTclString(XML_Parser parser, Tcl_Obj *text, int declareUtf8,
                                          int isFinal)
{
    DString buf;
    int len = 0;
    // utf8 may be the object's own bytes. No reference is taken here, so the caller must keep text
    // alive and unchanged until the feed returns, even if handlers run scripts.
    const char *utf8 = domGetStringFromObj(text, &len, &buf.ds);
    if (declareUtf8) XML_SetEncoding(parser, "UTF-8");
    return domFeedCharacters(parser, utf8, len, isFinal);
}

extern "C" domFeedResult domFeedFile(Tcl_Interp *interp, XML_Parser parser, const char *fileName,
                                     const char *noBufferMessage)
{
    ObjRef path(Tcl_NewStringObj(fileName, -1));
    // Opened without an interpreter, the channel is in no channel table and belongs to this
    // function alone. Past this point each exit leads to the Tcl_Close at the end.
    Tcl_Channel chan = Tcl_FSOpenFileChannel(nullptr, path.obj, "r", 0);
    if (!chan) {
        setMessage(interp, std::string("error opening file \"") + fileName + "\"");
        return DOM_FEED_FAILED;
    }
    // Binary translation turns off character decoding, line-end conversion and the end-of-file
    // character, so expat sees the bytes of the file and can detect the encoding itself.
    Tcl_SetChannelOption(nullptr, chan, "-translation", "binary");
    domFeedResult rc = DOM_FEED_OK;
    domRawHead head = domFeedRawHead(interp, parser, chan, &rc);
    if (head == DOM_RAW_HEAD_READ_FAILED) {
        setMessage(interp, std::string("error reading from file \"") + fileName + "\"");
        rc = DOM_FEED_FAILED;
    }
    while (head == DOM_RAW_HEAD_MORE) {
        void *buf = XML_GetBuffer(parser, DOM_RAW_CHUNK);
        if (!buf) {
            rc = noBuffer(interp, noBufferMessage);
            break;
        }
        int n = Tcl_Read(chan, static_cast<char *>(buf), DOM_RAW_CHUNK);
        if (n < 0) {
            setMessage(interp, std::string("error reading from file \"") + fileName + "\"");
            rc = DOM_FEED_FAILED;
            break;
        }
        // End of file is the read that returns 0, and that empty piece is what finishes the
        // document. Data pieces are thus never marked final here, unlike in feedRaw.
        if (XML_ParseBuffer(parser, n, n == 0) != XML_STATUS_OK) {
            rc = DOM_FEED_XML_ERROR;
            break;
        }
        if (n == 0) break;
    }
    Tcl_Close(nullptr, chan);
    return rc;
}

extern "C" int domSetParserBase(XML_Parser parser, Tcl_Obj *url)
{
    DString buf;
    // buf may go out of scope at once because expat stores its own copy of the base. The result is
    // 0 when that copy can't be allocated.
    return XML_SetBase(parser, domGetStringFromObj(url, nullptr, &buf.ds)) == XML_STATUS_OK;
}

/* ------------------------------------------------------------------ */
/* Resolver protocol                                                   */
/* ------------------------------------------------------------------ */

extern "C" int domCallResolver(Tcl_Interp *interp, const char *script, const char *base,
                               const char *systemId, const char *publicId)
{
    // The script is taken as a list and the arguments become further elements, so spaces, brackets
    // or dollar signs in a URI reach the command literally instead of being evaluated.
    ObjRef cmd(Tcl_NewStringObj(script, -1));
    const char *args[3] = {base, systemId, publicId};
    for (const char *arg : args) {
        // A null argument is passed as an empty string, so the command gets three arguments in
        // each case. The append fails if the script is not a well-formed list.
        if (Tcl_ListObjAppendElement(interp, cmd.obj, domNewStringObj(arg ? arg : "", -1)) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return Tcl_EvalObjEx(interp, cmd.obj, TCL_EVAL_DIRECT | TCL_EVAL_GLOBAL);
}

// On a return of 0 out is untouched and there is nothing to release. On 1 it holds two references
// that domReleaseAnswer must drop.
extern "C" int domDecodeAnswer(Tcl_Obj *answer, domResolverAnswer *out)
{
    Tcl_Obj **elems;
    int count;
    // The null interpreter suppresses Tcl's message about a bad list; the caller reports its own.
    if (Tcl_ListObjGetElements(nullptr, answer, &count, &elems) != TCL_OK || count != 3) return 0;
    const char *type = Tcl_GetString(elems[0]);
    if (std::strcmp(type, "string") == 0) out->type = DOM_ANSWER_STRING;
    else if (std::strcmp(type, "channel") == 0) out->type = DOM_ANSWER_CHANNEL;
    else if (std::strcmp(type, "filename") == 0) out->type = DOM_ANSWER_FILENAME;
    else return 0;
    out->baseURL = elems[1];
    out->data = elems[2];
    // The elements belong to the list inside answer, which vanishes if that object is freed or
    // changes its internal type, hence references of their own.
    Tcl_IncrRefCount(out->baseURL);
    Tcl_IncrRefCount(out->data);
    return 1;
}

// A safe interpreter can't open files by itself, and a file name in the answer would have the C
// code do it on the script's behalf.
extern "C" int domAnswerRefused(Tcl_Interp *interp, const domResolverAnswer *answer)
{
    return answer->type == DOM_ANSWER_FILENAME && Tcl_IsSafe(interp);
}

extern "C" void domReleaseAnswer(domResolverAnswer *answer)
{
    if (answer->baseURL) Tcl_DecrRefCount(answer->baseURL);
    if (answer->data) Tcl_DecrRefCount(answer->data);
    // Clearing both pointers makes a second call do nothing.
    answer->baseURL = answer->data = nullptr;
}

extern "C" void domCloseAnswerChannel(Tcl_Interp *interp, Tcl_Channel chan, const char *name)
{
    // Looking up and unregistering the channel can both change the interpreter result, so it is
    // pinned here and put back afterwards. The lookup by name is compared with chan because a
    // script may have given the name to another channel.
    ObjRef result(Tcl_GetObjResult(interp));
    /* A script may have closed it meanwhile (the lookup then leaves a
     * message, which the saved result replaces). */
    if (Tcl_GetChannel(interp, name, nullptr) == chan) Tcl_UnregisterChannel(interp, chan);
    Tcl_SetObjResult(interp, result.obj);
}

extern "C" domFeedResult domFeedAnswerChannel(Tcl_Interp *interp, XML_Parser parser,
                                              Tcl_Channel chan, const char *name, int raw,
                                              const domFeedOptions *options)
{
    std::string chanName(name);   /* name may live in a value a script changes */
    // This reference keeps chan alive until after domCloseAnswerChannel has compared it. If a
    // script closed the channel during the feed, its address could otherwise be reused by a new
    // one and match wrongly.
    Tcl_RegisterChannel(nullptr, chan);
    domFeedResult rc = domFeedChannel(interp, parser, chan, raw, options);
    domCloseAnswerChannel(interp, chan, chanName.c_str());
    Tcl_UnregisterChannel(nullptr, chan);
    return rc;
}

/* ------------------------------------------------------------------ */
/* Messages                                                            */
/* ------------------------------------------------------------------ */

extern "C" void domAppendQuotedExcerpt(Tcl_DString *msg, const char *text, int length,
                                       Tcl_WideInt index, int before, int after)
{
    Tcl_DStringAppend(msg, "\n\"", 2);
    // The comparison is made in the wide type before narrowing, so an index beyond the int range
    // becomes length instead of wrapping.
    int at = index > length ? length : (int)index;
    domAppendErrorExcerpt(msg, text, length, at, before, after, DOM_EXCERPT_MARK);
    Tcl_DStringAppend(msg, "\"", 1);
}

extern "C" void domParseErrorMessage(Tcl_DString *msg, XML_Parser parser, const char *entity,
                                     const char *xml, int length)
{
    appendTcl(msg, "error \"");
    appendTcl(msg, XML_ErrorString(XML_GetErrorCode(parser)));
    if (entity) {
        appendTcl(msg, "\" in entity \"");
        appendTcl(msg, entity);
    }
    // The leading quote closes whichever was opened last, the error text or the entity name.
    std::string pos = "\" at line ";
    appendNumber(pos, XML_GetCurrentLineNumber(parser));
    pos += " character ";
    appendNumber(pos, XML_GetCurrentColumnNumber(parser));
    Tcl_DStringAppend(msg, pos.data(), (int)pos.size());
    XML_Index index = XML_GetCurrentByteIndex(parser);
    // Without source text, as when reading from a channel, or when expat knows no position and
    // gives a negative index, the message ends after the column.
    if (xml && index >= 0) {
        domAppendQuotedExcerpt(msg, xml, length, index, DOM_EXCERPT_BEFORE, DOM_EXCERPT_AFTER);
    }
}

extern "C" void domAppendParseError(Tcl_Interp *interp, XML_Parser parser, const char *xml,
                                    int length)
{
    // An exception must not pass through this C-linkage function into C callers, so running out of
    // memory turns into a plain message.
    try {
        DString ds;
        domParseErrorMessage(&ds.ds, parser, nullptr, xml, length);
        Tcl_AppendResult(interp, Tcl_DStringValue(&ds.ds), (char *)nullptr);
        domSetParseErrorCode(interp, parser);
    } catch (const std::bad_alloc &) {
        Tcl_AppendResult(interp, "out of memory", (char *)nullptr);
    }
}

extern "C" void domSetLineColumnErrorCode(Tcl_Interp *interp, unsigned long long line,
                                          unsigned long long column)
{
    std::string l, c;
    appendNumber(l, line);
    appendNumber(c, column);
    Tcl_SetErrorCode(interp, "KELP", "PARSE", l.c_str(), c.c_str(), (char *)nullptr);
}

extern "C" void domSetParseErrorCode(Tcl_Interp *interp, XML_Parser parser)
{
    domSetLineColumnErrorCode(interp, XML_GetCurrentLineNumber(parser),
                              XML_GetCurrentColumnNumber(parser));
}

extern "C" void domSetOffsetErrorCode(Tcl_Interp *interp, Tcl_WideInt offset)
{
    std::string at;
    // A negative offset is reported as 0, as the unsigned cast would turn it into a huge number.
    appendNumber(at, offset < 0 ? 0 : (unsigned long long)offset);
    Tcl_SetErrorCode(interp, "KELP", "PARSE", at.c_str(), (char *)nullptr);
}

/* ------------------------------------------------------------------ */
/* Loading by URI                                                      */
/* ------------------------------------------------------------------ */

namespace {

// Turns a decoded answer into a document, or returns null with *errMsg set. opts is a private
// copy, so the base, resolver and channel set here don't reach the caller's options. The caller
// keeps ownership of answer.
domDocument *loadAnswer(Tcl_Interp *interp, const char *script, domResolverAnswer *answer,
                        domReadOptions opts, char **errMsg)
{
    DString base;
    opts.baseURI = domGetStringFromObj(answer->baseURL, nullptr, &base.ds);
    // This copy is freed here on the paths that return an error before domReadDocumentWithOptions
    // is called; after that call this function no longer frees it.
    opts.extResolver = tclCopy(script, (int)std::strlen(script));

    // Declared outside the switch because textBytes may point into it, and both the read and the
    // error excerpt after it use those bytes.
    DString text;
    int textLength = 0;
    const char *textBytes = nullptr;
    Tcl_Channel chan = nullptr;
    std::string chanName;
    bool ownChannel = false;
    switch (answer->type) {
    case DOM_ANSWER_STRING:
        textBytes = domGetStringFromObj(answer->data, &textLength, &text.ds);
        break;
    case DOM_ANSWER_CHANNEL: {
        // The name is copied because scripts run during the read may change the value it came
        // from, and closing the channel afterwards needs it.
        chanName = Tcl_GetString(answer->data);
        int mode = 0;
        chan = Tcl_GetChannel(interp, chanName.c_str(), &mode);
        if (!chan) {
            Tcl_Free(opts.extResolver);
            *errMsg = tclCopy(DOM_BAD_ANSWER_MSG, (int)std::strlen(DOM_BAD_ANSWER_MSG));
            return nullptr;
        }
        // The answer hands the channel over, so it is closed even when it can't be read.
        if (!(mode & TCL_READABLE)) {
            domCloseAnswerChannel(interp, chan, chanName.c_str());
            Tcl_Free(opts.extResolver);
            std::string m = "channel \"" + chanName + "\" returned by the externalentitycommand wasn't opened for reading";
            *errMsg = tclCopy(m.data(), (int)m.size());
            return nullptr;
        }
        break;
    }
    case DOM_ANSWER_FILENAME: {
        const char *name = Tcl_GetString(answer->data);
        std::string m;
        if (domAnswerRefused(interp, answer)) {
            m = DOM_SAFE_FILENAME_MSG;
        } else {
            ObjRef path(Tcl_NewStringObj(name, -1));
            chan = Tcl_FSOpenFileChannel(nullptr, path.obj, "r", 0);
            if (!chan) m = std::string("error opening file \"") + name + "\"";
        }
        if (!chan) {
            Tcl_Free(opts.extResolver);
            *errMsg = tclCopy(m.data(), (int)m.size());
            return nullptr;
        }
        Tcl_SetChannelOption(nullptr, chan, "-translation", "binary");
        Tcl_RegisterChannel(nullptr, chan);   /* dropping this reference closes it */
        // Records which way to let go of the channel: one opened here needs only its own reference
        // dropped, while one from the script is registered in the interpreter and goes through
        // domCloseAnswerChannel.
        ownChannel = true;
        break;
    }
    }
    opts.channel = chan;

    ParserHolder holder{XML_ParserCreate_MM(nullptr, nullptr, nullptr)};
    domDocument *doc = nullptr;
    if (holder.parser) {
        // Clears what the resolver left behind, so that an empty result after a failed read means
        // that nobody has reported a reason yet.
        Tcl_ResetResult(interp);
        doc = domReadDocumentWithOptions(holder.parser, textBytes, textLength, &opts, interp);
        if (!doc) {
            int len = 0;
            Tcl_GetStringFromObj(Tcl_GetObjResult(interp), &len);
            // A message left by the read takes precedence; only an empty result is filled from the
            // parser's error. This needs the parser, so it happens before holder frees it.
            if (len == 0) domAppendParseError(interp, holder.parser, textBytes, textLength);
            *errMsg = resultCopy(interp);
        }
        if (chan && !ownChannel) domCloseAnswerChannel(interp, chan, chanName.c_str());
    } else {
        Tcl_Free(opts.extResolver);
        *errMsg = tclCopy("out of memory", 13);
        if (chan && !ownChannel) domCloseAnswerChannel(interp, chan, chanName.c_str());
    }
    if (ownChannel) Tcl_UnregisterChannel(nullptr, chan);
    return doc;
}

} // namespace

// Failures come back through *errMsg, a Tcl_Alloc copy the caller must free, not through the
// interpreter result, which is cleared on every normal return. On success *errMsg stays null.
extern "C" domDocument *domLoadDocument(Tcl_Interp *interp, const char *resolverScript,
                                        const char *uri, const char *base,
                                        const domReadOptions *options, char **errMsg)
{
    *errMsg = nullptr;
    domReadOptions opts;
    if (options) opts = *options;
    else domReadOptionsInit(&opts);
    domDocument *doc = nullptr;
    // The resolver and scripts run during the read may delete the interpreter; this keeps its
    // memory valid until the matching release.
    Tcl_Preserve(interp);
    try {
        if (domCallResolver(interp, resolverScript, base, uri, nullptr) != TCL_OK) {
            *errMsg = resultCopy(interp);
        } else {
            // Pins the answer list, since loadAnswer resets the interpreter result and would
            // otherwise free the object being decoded.
            ObjRef result(Tcl_GetObjResult(interp));
            domResolverAnswer answer{};
            if (!domDecodeAnswer(result.obj, &answer)) {
                *errMsg = tclCopy(DOM_BAD_ANSWER_MSG, (int)std::strlen(DOM_BAD_ANSWER_MSG));
            } else {
                doc = loadAnswer(interp, resolverScript, &answer, opts, errMsg);
                domReleaseAnswer(&answer);
            }
        }
    } catch (const std::bad_alloc &) {
        if (doc) domFreeDocument(doc, nullptr, nullptr);
        doc = nullptr;
        // A message already stored is freed before being replaced, so the caller has just one to
        // release.
        if (*errMsg) Tcl_Free(*errMsg);
        *errMsg = tclCopy("out of memory", 13);
    }
    // Has to follow the copying of messages into *errMsg, as it discards the result they are taken
    // from.
    Tcl_ResetResult(interp);
    Tcl_Release(interp);
    return doc;
}
