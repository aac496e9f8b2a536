// The expat / xml::parser command and its parser objects: creation,
// configure, cget, get, the parse methods, reset and free.
//
// A parser record is preserved for the whole of a parse call, so a callback
// that deletes the command (free is refused, but rename p {} or deleting
// the interpreter is not) only marks the record; it is released when the
// parse call returns.

#include <atomic>
#include <cstring>
#include <new>
#include <iterator>
#include <string>
#include <vector>

#include "dom/encodings_in.h"
#include "expatcmd/internal.h"

namespace {

// Numbers the default parser names, process-wide.
std::atomic<int> uniqueCounter{0};

// Tcl_GetIndexFromObj returns a position in this table, which is then used as an enum Switch
// value, so both lists must keep the same order. A new option goes at the same place in each, and
// the closing nullptr must stay last.
const char *const switches[] = {
    "-final", "-baseurl", "-elementstartcommand", "-elementendcommand",
    "-characterdatacommand", "-processinginstructioncommand", "-defaultcommand",
    "-notationdeclcommand", "-externalentitycommand", "-unknownencodingcommand",
    "-startnamespacedeclcommand", "-endnamespacedeclcommand", "-ignorewhitecdata",
    "-useForeignDTD", "-commentcommand", "-notstandalonecommand",
    "-startcdatasectioncommand", "-endcdatasectioncommand", "-elementdeclcommand",
    "-attlistdeclcommand", "-startdoctypedeclcommand", "-enddoctypedeclcommand",
    "-xmldeclcommand", "-paramentityparsing", "-entitydeclcommand",
    "-ignorewhitespace", "-handlerset", "-noexpand", nullptr};

// cget also knows -namespace (a creation flag only).
const char *const *cgetSwitches()
{
    // Tcl_GetIndexFromObj caches the table's address in the option object, so the table has to
    // live at a fixed address for the whole process; a static that is built once gives that. The
    // copy stops before the nullptr of switches, adds the extra name and closes the table again.
    static const std::vector<const char *> table = [] {
        std::vector<const char *> t(std::begin(switches), std::end(switches) - 1);
        t.push_back("-namespace");
        t.push_back(nullptr);
        return t;
    }();
    return table.data();
}

// SW_NAMESPACE must stay last. It is index 28, one past the 28 names of switches, so configure can
// never produce it, while cgetSwitches puts "-namespace" at just that position.
enum Switch {
    SW_FINAL, SW_BASEURL, SW_ELEMENTSTART, SW_ELEMENTEND, SW_DATA, SW_PI, SW_DEFAULT,
    SW_NOTATION, SW_EXTERNALENTITY, SW_UNKNOWNENCODING, SW_STARTNS, SW_ENDNS,
    SW_IGNOREWHITECDATA, SW_USEFOREIGNDTD, SW_COMMENT, SW_NOTSTANDALONE,
    SW_STARTCDATA, SW_ENDCDATA, SW_ELEMENTDECL, SW_ATTLISTDECL, SW_STARTDOCTYPE,
    SW_ENDDOCTYPE, SW_XMLDECL, SW_PARAMENTITYPARSING, SW_ENTITYDECL,
    SW_IGNOREWHITESPACE, SW_HANDLERSET, SW_NOEXPAND, SW_NAMESPACE
};

// pepValues and pepCodes are parallel: the index found in the first picks the expat constant from
// the second.
const char *const pepValues[] = {"always", "never", "notstandalone", nullptr};
const int pepCodes[] = {XML_PARAM_ENTITY_PARSING_ALWAYS, XML_PARAM_ENTITY_PARSING_NEVER,
                        XML_PARAM_ENTITY_PARSING_UNLESS_STANDALONE};

// The order matches enum Method. A full "parse" is found although two longer names begin with it,
// because Tcl prefers an exact match to an abbreviation.
const char *const methods[] = {"configure", "cget", "free", "get", "parse",
                               "parsechannel", "parsefile", "reset", nullptr};
// The three parse methods must stay adjacent and in this order, because instanceCmd computes its
// usage index as m - M_PARSE.
enum Method { M_CONFIGURE, M_CGET, M_FREE, M_GET, M_PARSE, M_PARSECHANNEL, M_PARSEFILE, M_RESET };

// get selects by position in this table, with the last entry handled by its default branch.
const char *const getSwitches[] = {"-specifiedattributecount", "-currentbytecount",
                                   "-currentlinenumber", "-currentcolumnnumber",
                                   "-currentbyteindex", nullptr};

enum ParseKind { PARSE_STRING, PARSE_CHANNEL, PARSE_FILE };

// The script slot of a set for a script option, or NULL.
Tcl_Obj **scriptSlot(TclHandlerSet *s, int sw)
{
    // Configure, cget and expatFreeTclHandlerSet all reach the scripts through this mapping. A new
    // script option needs a case here as well as an entry in scriptSwitches, or its object would
    // not be released with the set.
    switch (sw) {
    case SW_ELEMENTSTART: return &s->elementStartCommand;
    case SW_ELEMENTEND: return &s->elementEndCommand;
    case SW_DATA: return &s->dataCommand;
    case SW_PI: return &s->piCommand;
    case SW_DEFAULT: return &s->defaultCommand;
    case SW_NOTATION: return &s->notationCommand;
    case SW_EXTERNALENTITY: return &s->externalEntityCommand;
    case SW_STARTNS: return &s->startNsDeclCommand;
    case SW_ENDNS: return &s->endNsDeclCommand;
    case SW_COMMENT: return &s->commentCommand;
    case SW_NOTSTANDALONE: return &s->notStandaloneCommand;
    case SW_STARTCDATA: return &s->startCdataSectionCommand;
    case SW_ENDCDATA: return &s->endCdataSectionCommand;
    case SW_ELEMENTDECL: return &s->elementDeclCommand;
    case SW_ATTLISTDECL: return &s->attlistDeclCommand;
    case SW_STARTDOCTYPE: return &s->startDoctypeDeclCommand;
    case SW_ENDDOCTYPE: return &s->endDoctypeDeclCommand;
    case SW_XMLDECL: return &s->xmlDeclCommand;
    case SW_ENTITYDECL: return &s->entityDeclCommand;
    default: return nullptr;
    }
}

TclHandlerSet *CreateTclHandlerSet(const char *name)
{
    auto *s = reinterpret_cast<TclHandlerSet *>(Tcl_Alloc(sizeof(TclHandlerSet)));
    // Zeroed slots matter: releaseObj and cget take a null slot to mean that no script is set.
    std::memset(s, 0, sizeof(*s));
    size_t len = std::strlen(name);
    // The set owns this copy of the name; expatFreeTclHandlerSet gives it back with Tcl_Free.
    s->name = Tcl_Alloc(static_cast<unsigned>(len + 1));
    std::memcpy(s->name, name, len + 1);
    return s;
}

TclHandlerSet *findTclHandlerSet(TclGenExpatInfo *info, const char *name)
{
    for (TclHandlerSet *s = info->firstTclHandlerSet; s; s = s->next) {
        if (std::strcmp(s->name, name) == 0) {
            return s;
        }
    }
    return nullptr;
}

// The pointer is taken by reference and cleared, so a second release of the same field does
// nothing.
void releaseObj(Tcl_Obj *&o)
{
    if (o) {
        Tcl_DecrRefCount(o);
        o = nullptr;
    }
}

// needWSCheck is the OR of the whitespace flags of both lists, so it has to be computed from zero
// to drop back once no set filters any more.
void recomputeWSCheck(TclGenExpatInfo *info)
{
    info->needWSCheck = 0;
    for (TclHandlerSet *s = info->firstTclHandlerSet; s; s = s->next) {
        if (s->ignoreWhiteCDATAs) info->needWSCheck = 1;
    }
    for (CHandlerSet *c = info->firstCHandlerSet; c; c = c->next) {
        if (c->ignoreWhiteCDATAs) info->needWSCheck = 1;
    }
}

// Serves three callers: creation, where no expat parser exists yet; the automatic reset before a
// new document, with resetOptions false; and the reset method, with resetOptions true. Handler
// sets and their scripts stay in all cases.
int TclExpatInitializeParser(Tcl_Interp *interp, ExpatParser *p, bool resetOptions)
{
    TclGenExpatInfo *info = &p->info;
    // The automatic reset before the next document keeps the options,
    // the base among them.
    std::string keptBase;
    bool hadBase = false;
    if (info->parser && !resetOptions) {
        // XML_ParserReset discards the base string, so it is copied before the reset and set again
        // further down.
        if (const XML_Char *b = XML_GetBase(info->parser)) {
            keptBase = b;
            hadBase = true;
        }
    }
    if (info->parser) {
        XML_ParserReset(info->parser, nullptr);
        for (CHandlerSet *c = info->firstCHandlerSet; c; c = c->next) {
            if (c->resetProc) {
                c->resetProc(interp, c->userData);
            }
        }
    } else {
        // With a separator expat does namespace processing and reports a qualified name as URI,
        // colon and local name. The separator is fixed when the parser is created, so nsMode must
        // be settled before this point.
        static const XML_Char sep[] = {':', '\0'};
        info->parser = XML_ParserCreate_MM(nullptr, nullptr, info->nsMode ? sep : nullptr);
        if (!info->parser) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj(info->nsMode
                                                          ? "unable to create expat parserNs"
                                                          : "unable to create expat parser",
                                                      -1));
            return TCL_ERROR;
        }
    }
    // The outcome of the previous document is dropped here. A stale status would make the next
    // parse call report the old failure again.
    info->status = 0;
    releaseObj(info->result);
    releaseObj(info->cdata);
    p->text.clear();
    expatFreeModels(p);
    expatForgetNames(p);
    info->finished = 0;
    info->parsingState = EXPAT_NOT_PARSING;
    // A set whose script answered with break or continue is skipped for events while that status
    // lasts; clearing it lets the set take part in the next document.
    for (TclHandlerSet *s = info->firstTclHandlerSet; s; s = s->next) {
        s->status = TCL_OK;
        s->continueCount = 0;
    }
    if (resetOptions) {
        info->final = 1;
        info->noExpand = 0;
        info->useForeignDTD = 0;
        info->paramEntityParsing = XML_PARAM_ENTITY_PARSING_NEVER;
        releaseObj(info->baseURI);
    } else {
        // A base configured after the last document finished waits in baseURI and wins over the
        // one saved from the old parser. Once handed to expat it is released, so cget reads it
        // from expat again.
        if (info->baseURI) {
            domSetParserBase(info->parser, info->baseURI);
            releaseObj(info->baseURI);
        } else if (hadBase) {
            XML_SetBase(info->parser, keptBase.c_str());
        }
        // The options stay in force for the next document.
        XML_SetParamEntityParsing(info->parser,
                                  static_cast<XML_ParamEntityParsing>(info->paramEntityParsing));
        XML_UseForeignDTD(info->parser, info->useForeignDTD ? XML_TRUE : XML_FALSE);
    }
    // Handler sets outlive a reset: so does their whitespace filter.
    recomputeWSCheck(info);
    // XML_ParserReset also clears the handlers, so they are installed after every reset and not
    // just at creation.
    expatInstallHandlers(p, info->parser);
    domInstallEncodingHandler(info->parser);
    return TCL_OK;
}

// configure option value ?option value ...?
int TclExpatConfigure(Tcl_Interp *interp, ExpatParser *p, int objc, Tcl_Obj *const objv[])
{
    TclGenExpatInfo *info = &p->info;
    // Options that come before any -handlerset belong to the set named "default", provided it
    // heads the list; otherwise cur stays null until current() is called.
    TclHandlerSet *cur = info->firstTclHandlerSet;
    if (cur && std::strcmp(cur->name, "default") != 0) {
        cur = nullptr;
    }
    // Creates the default set on first use and puts it at the head of the list. Options of the
    // parser itself, such as -final, therefore do not leave an empty set behind.
    auto current = [&]() {
        if (!cur) {
            cur = CreateTclHandlerSet("default");
            cur->next = info->firstTclHandlerSet;
            info->firstTclHandlerSet = cur;
        }
        return cur;
    };
    // Pairs are applied one after the other, so those ahead of a failing pair stay in force when
    // TCL_ERROR is returned.
    for (int i = 0; i + 1 < objc; i += 2) {
        int sw = 0;
        if (Tcl_GetIndexFromObj(interp, objv[i], switches, "switch", 0, &sw) != TCL_OK) {
            return TCL_ERROR;
        }
        Tcl_Obj *value = objv[i + 1];
        int flag = 0;
        switch (sw) {
        case SW_FINAL:
            if (Tcl_GetBooleanFromObj(interp, value, &flag) != TCL_OK) return TCL_ERROR;
            info->final = flag;
            break;
        case SW_BASEURL:
            // After a finished document the expat parser is about to be reset, so the new base is
            // held with its own reference until TclExpatInitializeParser applies it. Otherwise it
            // goes to expat at once.
            if (info->finished) {
                releaseObj(info->baseURI);
                info->baseURI = value;
                Tcl_IncrRefCount(value);
            } else {
                if (!domSetParserBase(info->parser, value)) {
                    Tcl_SetObjResult(interp, Tcl_NewStringObj("unable to set base URL", -1));
                    return TCL_ERROR;
                }
            }
            break;
        case SW_UNKNOWNENCODING:
            break;  // accepted, no effect
        case SW_IGNOREWHITECDATA:
        case SW_IGNOREWHITESPACE:
            if (Tcl_GetBooleanFromObj(interp, value, &flag) != TCL_OK) return TCL_ERROR;
            current()->ignoreWhiteCDATAs = flag;
            // The check is only switched on here. Turning the flag off for one set leaves it as it
            // is, since another set may still filter; the next reset recomputes it.
            if (flag) info->needWSCheck = 1;
            break;
        case SW_USEFOREIGNDTD:
            if (Tcl_GetBooleanFromObj(interp, value, &flag) != TCL_OK) return TCL_ERROR;
            XML_UseForeignDTD(info->parser, flag ? XML_TRUE : XML_FALSE);
            // Kept in the record because XML_ParserReset drops expat's own setting; the automatic
            // reset hands it over again from here. The same goes for paramEntityParsing.
            info->useForeignDTD = flag;
            break;
        case SW_PARAMENTITYPARSING: {
            int idx = 0;
            if (Tcl_GetIndexFromObj(interp, value, pepValues, "value", 0, &idx) != TCL_OK) {
                return TCL_ERROR;
            }
            XML_SetParamEntityParsing(info->parser,
                                      static_cast<XML_ParamEntityParsing>(pepCodes[idx]));
            info->paramEntityParsing = pepCodes[idx];
            break;
        }
        case SW_HANDLERSET: {
            const char *name = Tcl_GetString(value);
            // Changes the target of the script and whitespace options that follow. In
            // "-commentcommand a -handlerset x -commentcommand b", a goes to the default set and b
            // to x. An unknown name creates a set at the tail, so existing sets keep their place
            // in front of it.
            cur = findTclHandlerSet(info, name);
            if (!cur) {
                cur = CreateTclHandlerSet(name);
                TclHandlerSet **tail = &info->firstTclHandlerSet;
                while (*tail) tail = &(*tail)->next;
                *tail = cur;
            }
            break;
        }
        case SW_NOEXPAND:
            if (Tcl_GetBooleanFromObj(interp, value, &flag) != TCL_OK) return TCL_ERROR;
            info->noExpand = flag;
            expatSetDefaultHandler(p, info->parser);
            break;
        default: {
            Tcl_Obj **slot = scriptSlot(current(), sw);
            // The new reference is taken before the old one is dropped, because value may be the
            // very object already in the slot.
            Tcl_IncrRefCount(value);
            releaseObj(*slot);
            *slot = value;
            break;
        }
        }
    }
    return TCL_OK;
}

// cget ?-handlerset name? option
int cget(Tcl_Interp *interp, ExpatParser *p, int objc, Tcl_Obj *const objv[])
{
    TclGenExpatInfo *info = &p->info;
    if (objc == 4) {
        Tcl_WrongNumArgs(interp, 0, objv, "?-handlerset handlersetname? switch");
        return TCL_ERROR;
    }
    // The count includes the command and the method: 3 words for "p cget option", 5 when
    // -handlerset and a name come in between.
    if (objc != 3 && objc != 5) {
        Tcl_WrongNumArgs(interp, 2, objv, "?-handlerset handlersetname? switch");
        return TCL_ERROR;
    }
    // Without -handlerset the first set in the list is read; it is null when no set exists, and
    // script options then give an empty string.
    TclHandlerSet *set = info->firstTclHandlerSet;
    Tcl_Obj *option = objv[2];
    if (objc == 5) {
        if (std::strcmp(Tcl_GetString(objv[2]), "-handlerset") != 0) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj(
                                         "usage: parserObj cget ?-handlerset handlersetname? switch",
                                         -1));
            return TCL_ERROR;
        }
        const char *name = Tcl_GetString(objv[3]);
        set = findTclHandlerSet(info, name);
        // The default set is created only when first needed, so asking for it early is no error
        // and reads as unset options.
        if (!set && std::strcmp(name, "default") != 0) {
            Tcl_Obj *msg = Tcl_NewStringObj("invalid handlerset name: ", -1);
            Tcl_AppendToObj(msg, name, -1);
            Tcl_SetObjResult(interp, msg);
            return TCL_ERROR;
        }
        option = objv[4];
    }
    int sw = 0;
    if (Tcl_GetIndexFromObj(interp, option, cgetSwitches(), "switch", 0, &sw) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_Obj *result = nullptr;
    switch (sw) {
    case SW_FINAL:
        result = Tcl_NewIntObj(info->final ? 1 : 0);
        break;
    case SW_BASEURL:
        // Mirrors configure: a base that still waits for the next document is reported instead of
        // the one expat holds.
        if (info->finished && info->baseURI) {
            result = info->baseURI;
        } else {
            result = expatNewObj(info->parser ? XML_GetBase(info->parser) : nullptr);
        }
        break;
    case SW_USEFOREIGNDTD:
        result = Tcl_NewIntObj(info->useForeignDTD);
        break;
    case SW_NOEXPAND:
        result = Tcl_NewIntObj(info->noExpand);
        break;
    case SW_NAMESPACE:
        result = Tcl_NewIntObj(info->nsMode);
        break;
    case SW_PARAMENTITYPARSING:
        result = Tcl_NewStringObj(
            info->paramEntityParsing == XML_PARAM_ENTITY_PARSING_ALWAYS ? "always"
            : info->paramEntityParsing == XML_PARAM_ENTITY_PARSING_UNLESS_STANDALONE
                ? "notstandalone"
                : "never",
            -1);
        break;
    case SW_IGNOREWHITECDATA:
    case SW_IGNOREWHITESPACE:
        result = Tcl_NewIntObj(set && set->ignoreWhiteCDATAs ? 1 : 0);
        break;
    case SW_UNKNOWNENCODING:
        result = Tcl_NewObj();
        break;
    case SW_HANDLERSET:
        // The name of the set the option would be read from.
        result = Tcl_NewStringObj(set ? set->name : "", -1);
        break;
    default: {
        Tcl_Obj **slot = set ? scriptSlot(set, sw) : nullptr;
        // A stored script is returned as the shared object itself; Tcl_SetObjResult adds its own
        // reference, so the slot keeps its one.
        result = slot && *slot ? *slot : Tcl_NewObj();
        break;
    }
    }
    Tcl_SetObjResult(interp, result);
    return TCL_OK;
}

// get option
int get(Tcl_Interp *interp, ExpatParser *p, int objc, Tcl_Obj *const objv[])
{
    if (objc != 3) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("Only one value may be requested at a time", -1));
        return TCL_ERROR;
    }
    int idx = 0;
    if (Tcl_GetIndexFromObj(interp, objv[2], getSwitches, "switch", 0, &idx) != TCL_OK) {
        return TCL_ERROR;
    }
    // While an external entity is parsed, info->parser is the child tokenizer, so a callback gets
    // positions within the entity and not within the main document.
    XML_Parser parser = p->info.parser;
    Tcl_Obj *r = nullptr;
    switch (idx) {
    case 0: r = Tcl_NewIntObj(XML_GetSpecifiedAttributeCount(parser)); break;
    case 1: r = Tcl_NewIntObj(XML_GetCurrentByteCount(parser)); break;
    // Line, column and byte index can be wider than an int, depending on how expat was built,
    // hence the wide objects. expat counts lines from 1 and columns from 0.
    case 2: r = Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(XML_GetCurrentLineNumber(parser))); break;
    case 3: r = Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(XML_GetCurrentColumnNumber(parser))); break;
    default: r = Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(XML_GetCurrentByteIndex(parser))); break;
    }
    Tcl_SetObjResult(interp, r);
    return TCL_OK;
}

// parse xmlText | parsechannel channelName | parsefile fileName
int TclExpatParse(Tcl_Interp *interp, ExpatParser *p, ParseKind kind, Tcl_Obj *arg)
{
    TclGenExpatInfo *info = &p->info;
    if (kind == PARSE_FILE && Tcl_IsSafe(interp)) {
        Tcl_SetObjResult(interp,
                         Tcl_NewStringObj("parsefile not allowed in a safe interpreter", -1));
        return TCL_ERROR;
    }
    // The channel is checked before the automatic reset below, so a wrong name leaves the state of
    // the finished document readable.
    Tcl_Channel chan = nullptr;
    if (kind == PARSE_CHANNEL) {
        int mode = 0;
        const char *name = Tcl_GetString(arg);
        chan = Tcl_GetChannel(interp, name, &mode);
        if (!chan) {
            Tcl_Obj *msg = Tcl_NewStringObj("\"", -1);
            Tcl_AppendStringsToObj(msg, name, "\" isn't a Tcl channel in this interpreter",
                                   static_cast<char *>(nullptr));
            Tcl_SetObjResult(interp, msg);
            return TCL_ERROR;
        }
        if (!(mode & TCL_READABLE)) {
            Tcl_Obj *msg = Tcl_NewStringObj("channel \"", -1);
            Tcl_AppendStringsToObj(msg, name, "\" wasn't opened for reading",
                                   static_cast<char *>(nullptr));
            Tcl_SetObjResult(interp, msg);
            return TCL_ERROR;
        }
    }
    // finished marks a document that has ended. The reset waits until the next parse call, which
    // lets get still report positions after a parse.
    if (info->finished && TclExpatInitializeParser(interp, p, false) != TCL_OK) {
        return TCL_ERROR;
    }

    // Callbacks can delete the command or the interpreter. These holds keep the record, the
    // interpreter and the argument valid until the end of this function.
    Tcl_Preserve(p);
    Tcl_Preserve(interp);
    Tcl_IncrRefCount(arg);
    p->busy++;

    // Read before the state changes. Only TclExpatInitializeParser sets EXPAT_NOT_PARSING, so
    // first is true for the opening chunk of a document and false for the chunks that continue it.
    bool first = info->parsingState == EXPAT_NOT_PARSING;
    if (first) {
        for (CHandlerSet *c = info->firstCHandlerSet; c; c = c->next) {
            if (boxOf(c)->removed) continue;
            if (c->initParseProc) c->initParseProc(interp, c->userData);
            // Read after initParseProc, so a set that turns its filter on there is still counted.
            if (c->ignoreWhiteCDATAs) info->needWSCheck = 1;
        }
        info->parsingState = EXPAT_BETWEEN_CHUNKS;
    }
    Tcl_ResetResult(interp);

    // While this state holds, instanceCmd refuses parse, reset and free from a callback, any of
    // which would pull the tokenizer away beneath the running call.
    info->parsingState = EXPAT_INSIDE_TOKENIZER;
    bool xmlOk = true;
    int feedRc = TCL_OK;
    try {
        domFeedResult fed = DOM_FEED_OK;
        switch (kind) {
        case PARSE_STRING:
            // first limits the encoding override to the opening chunk, and final tells expat
            // whether this string ends the document. Channels and files ignore -final.
            fed = domFeedTclString(info->parser, arg, first, info->final != 0);
            break;
        case PARSE_CHANNEL: {
            domFeedOptions options;
            domFeedOptionsInit(&options);
            options.declareUtf8 = first;
            options.noBufferMessage = EXPAT_NO_BUFFER_MSG;
            fed = domFeedChannel(interp, info->parser, chan, -1, &options);
            break;
        }
        case PARSE_FILE:
            fed = domFeedFile(interp, info->parser, Tcl_GetString(arg), EXPAT_NO_BUFFER_MSG);
            break;
        }
        xmlOk = fed != DOM_FEED_XML_ERROR;
        feedRc = fed == DOM_FEED_FAILED ? TCL_ERROR : TCL_OK;
    } catch (const std::bad_alloc &) {
        // Caught here and not left to TclExpatInstanceCmd, so that the state, the busy count and
        // the holds taken above are still undone.
        Tcl_SetObjResult(interp, Tcl_NewStringObj("out of memory", -1));
        feedRc = TCL_ERROR;
    }
    info->parsingState = EXPAT_BETWEEN_CHUNKS;
    p->busy--;

    int code = TCL_OK;
    // The order of these tests matters. A handler that stops the parse also makes expat report an
    // error, so the recorded status comes first, then a failed read, and a syntax error last.
    if (info->status != 0) {
        // EXPAT_ENTITY_FAILED is internal and becomes TCL_ERROR; another nonzero status is
        // returned to Tcl as it stands.
        code = info->status == EXPAT_ENTITY_FAILED ? TCL_ERROR : info->status;
        Tcl_SetObjResult(interp, info->result ? info->result : Tcl_NewObj());
    } else if (feedRc != TCL_OK) {
        code = TCL_ERROR;
    } else if (!xmlOk) {
        Tcl_ResetResult(interp);
        domAppendParseError(interp, info->parser, nullptr, 0);
        code = TCL_ERROR;
    } else {
        Tcl_ResetResult(interp);
    }
    p->lastParseOK = code == TCL_OK;
    // Channels and files are always read to their end.
    if (info->final || code != TCL_OK || kind != PARSE_STRING) {
        // With -final 0, parsing "<a>" successfully skips this block and the next string continues
        // the document. After -final 1, "</a>" ends it. Since final goes back to 1, a caller who
        // feeds chunks must set -final 0 again for each new document.
        info->final = 1;
        info->finished = 1;
    }
    // Sets removed during callbacks were only put aside, as a loop over the handler sets might
    // still be standing on them. They can go once no parse call is running.
    if (p->busy == 0) {
        expatFlushPendingFree(p);
    }
    Tcl_DecrRefCount(arg);
    // This may free the record if the command was deleted meanwhile, so neither p nor info may be
    // used afterwards. The interpreter is released last because freeParserRecord still passes it
    // on with the C handler sets.
    Tcl_Release(p);
    Tcl_Release(interp);
    return code;
}

// Runs through Tcl_EventuallyFree, at once or at the last Tcl_Release. TclExpatObjCmd also calls
// it directly when memory runs out before the command exists.
void freeParserRecord(char *clientData)
{
    ExpatParser *p = reinterpret_cast<ExpatParser *>(clientData);
    TclGenExpatInfo *info = &p->info;
    // expat releases content models through the parser that made them, so this has to come before
    // XML_ParserFree.
    expatFreeModels(p);
    expatForgetNames(p);
    if (info->parser) {
        XML_ParserFree(info->parser);
        info->parser = nullptr;
    }
    releaseObj(info->name);
    releaseObj(info->cdata);
    releaseObj(info->result);
    releaseObj(info->baseURI);
    while (TclHandlerSet *s = info->firstTclHandlerSet) {
        // The head is unlinked before it is freed, so the list never starts with a dead set.
        info->firstTclHandlerSet = s->next;
        expatFreeTclHandlerSet(s);
    }
    while (CHandlerSet *c = info->firstCHandlerSet) {
        info->firstCHandlerSet = c->next;
        expatFreeCHandlerSet(info->interp, c);
    }
    expatFlushPendingFree(p);
    delete p;
}

// The command's delete procedure.
void TclExpatDeleteCmd(ClientData clientData)
{
    ExpatParser *p = static_cast<ExpatParser *>(clientData);
    p->deleted = true;
    p->cmd = nullptr;
    // The free method, a rename to {} and the deletion of the interpreter all end here. If a parse
    // call holds the record, the actual release waits for its Tcl_Release.
    Tcl_EventuallyFree(p, freeParserRecord);
}

int instanceCmd(ExpatParser *p, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    TclGenExpatInfo *info = &p->info;
    if (objc < 2) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(
                                     "wrong # args: should be \"parserCmd method ?arg ...?\"", -1));
        return TCL_ERROR;
    }
    int m = 0;
    if (Tcl_GetIndexFromObj(interp, objv[1], methods, "option", 0, &m) != TCL_OK) {
        return TCL_ERROR;
    }
    switch (m) {
    case M_CONFIGURE:
        if (objc == 2) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj(
                "wrong # args: should be \"parserCmd configure <option> ?value ...?\"", -1));
            return TCL_ERROR;
        }
        return TclExpatConfigure(interp, p, objc - 2, objv + 2);
    case M_CGET:
        return cget(interp, p, objc, objv);
    case M_FREE:
        // free
        if (objc != 2) {
            Tcl_WrongNumArgs(interp, 1, objv, "");
            return TCL_ERROR;
        }
        // The comparison relies on the order of the state values: those above EXPAT_BETWEEN_CHUNKS
        // mean that a parse call is running.
        if (info->parsingState > EXPAT_BETWEEN_CHUNKS) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj(
                                         "parser freeing not allowed from within callback", -1));
            return TCL_ERROR;
        }
        // Deleting by token still works after the command was renamed. It runs TclExpatDeleteCmd,
        // which may free the record, so nothing may touch p after this line.
        Tcl_DeleteCommandFromToken(interp, p->cmd);
        return TCL_OK;
    case M_GET:
        return get(interp, p, objc, objv);
    case M_PARSE:
    case M_PARSECHANNEL:
    case M_PARSEFILE: {
        static const char *const usage[] = {"<XML-String>", "<Tcl-Channel>", "<filename>"};
        if (objc != 3) {
            Tcl_WrongNumArgs(interp, 2, objv, usage[m - M_PARSE]);
            return TCL_ERROR;
        }
        if (info->parsingState > EXPAT_BETWEEN_CHUNKS) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj("Parser already in use.", -1));
            return TCL_ERROR;
        }
        ParseKind kind = m == M_PARSE ? PARSE_STRING
                         : m == M_PARSECHANNEL ? PARSE_CHANNEL : PARSE_FILE;
        return TclExpatParse(interp, p, kind, objv[2]);
    }
    case M_RESET:
        // reset
        if (objc != 2) {
            Tcl_WrongNumArgs(interp, 1, objv, "");
            return TCL_ERROR;
        }
        if (info->parsingState > EXPAT_BETWEEN_CHUNKS) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj(
                                         "parser reset not allowed from within callback", -1));
            return TCL_ERROR;
        }
        return TclExpatInitializeParser(interp, p, true);
    }
    return TCL_OK;
}

// A default name "xmlparser<n>" that names no command yet.
std::string FindUniqueCmdName(Tcl_Interp *interp)
{
    Tcl_CmdInfo ci;
    for (;;) {
        // The counter is atomic, so threads with interpreters of their own draw different numbers.
        // A taken name is skipped, because creating a command under it would replace the existing
        // one: if xmlparser0 exists, the next try is xmlparser1.
        int n = uniqueCounter.fetch_add(1);
        std::string name = "xmlparser" + std::to_string(n);
        if (!Tcl_GetCommandInfo(interp, name.c_str(), &ci)) {
            return name;
        }
    }
}

}  // namespace

void expatFreeTclHandlerSet(TclHandlerSet *s)
{
    static const int scriptSwitches[] = {
        SW_ELEMENTSTART, SW_ELEMENTEND, SW_DATA, SW_PI, SW_DEFAULT, SW_NOTATION,
        SW_EXTERNALENTITY, SW_STARTNS, SW_ENDNS, SW_COMMENT, SW_NOTSTANDALONE,
        SW_STARTCDATA, SW_ENDCDATA, SW_ELEMENTDECL, SW_ATTLISTDECL, SW_STARTDOCTYPE,
        SW_ENDDOCTYPE, SW_XMLDECL, SW_ENTITYDECL};
    // Each switch listed must have a slot in scriptSlot, as its result is dereferenced without a
    // check.
    for (int sw : scriptSwitches) {
        releaseObj(*scriptSlot(s, sw));
    }
    releaseObj(s->unknownEncodingCommand);
    Tcl_Free(s->name);
    Tcl_Free(reinterpret_cast<char *>(s));
}

extern "C" {

// parserCmd method ?arg ...?
int TclExpatInstanceCmd(ClientData clientData, Tcl_Interp *interp, int objc,
                        Tcl_Obj *const objv[])
{
    // Tcl is a C library, so an exception must not leave this function.
    try {
        return instanceCmd(static_cast<ExpatParser *>(clientData), interp, objc, objv);
    } catch (const std::bad_alloc &) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("out of memory", -1));
        return TCL_ERROR;
    } catch (...) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("internal error", -1));
        return TCL_ERROR;
    }
}

// expat ?name? ?-namespace? ?-option value ...?
int TclExpatObjCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    ExpatParser *p = nullptr;
    try {
        p = new ExpatParser();
    } catch (const std::bad_alloc &) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("unable to create parser", -1));
        return TCL_ERROR;
    }
    try {
        TclGenExpatInfo *info = &p->info;
        // Clears only the public part; the members behind it have been set up by their
        // constructors and must not be overwritten.
        std::memset(info, 0, sizeof(*info));
        info->interp = interp;
        info->final = 1;
        info->eContents = &p->models;
        int i = 1;
        std::string name;
        // A first word that begins with a dash is an option, so a name is generated and option
        // parsing starts at that word.
        if (objc > 1 && Tcl_GetString(objv[1])[0] != '-') {
            name = Tcl_GetString(objv[1]);
            i = 2;
        } else {
            name = FindUniqueCmdName(interp);
        }
        info->paramEntityParsing = XML_PARAM_ENTITY_PARSING_NEVER;
        // Recognised only in this place, ahead of the other options and spelled in full. Further
        // on, configure would reject it as an unknown switch.
        if (i < objc && std::strcmp(Tcl_GetString(objv[i]), "-namespace") == 0) {
            info->nsMode = 1;
            ++i;
        }
        info->nsSeparator = ':';
        // Called with resetOptions false, which applies the options already in the record; the
        // defaults must therefore be filled in above. On failure a plain delete is enough, since
        // no parser, name or handler set exists yet.
        if (TclExpatInitializeParser(interp, p, false) != TCL_OK) {
            delete p;
            return TCL_ERROR;
        }
        info->name = Tcl_NewStringObj(name.data(), static_cast<int>(name.size()));
        Tcl_IncrRefCount(info->name);
        // From here the command owns the record and TclExpatDeleteCmd releases it, so the later
        // error paths must not free p.
        p->cmd = Tcl_CreateObjCommand(interp, name.c_str(), TclExpatInstanceCmd, p, TclExpatDeleteCmd);
        if (i < objc && TclExpatConfigure(interp, p, objc - i, objv + i) != TCL_OK) {
            return TCL_ERROR;  // the command exists nevertheless
        }
        Tcl_SetObjResult(interp, Tcl_NewStringObj(name.data(), static_cast<int>(name.size())));
        return TCL_OK;
    } catch (const std::bad_alloc &) {
        // A null cmd means that ownership has not passed to a command, so the record is freed
        // here.
        if (!p->cmd) {
            freeParserRecord(reinterpret_cast<char *>(p));
        }
        Tcl_SetObjResult(interp, Tcl_NewStringObj("out of memory", -1));
        return TCL_ERROR;
    }
}

}  // extern "C"
