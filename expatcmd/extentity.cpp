// External entities of a parser object: a handler set's
// -externalentitycommand (or a C handler set) supplies the entity, which a
// child tokenizer parses into the same handler sets.
//
// The resolver answers {string|channel|filename baseURL data}.  A
// "filename" answer opens exactly the file named, read-only, and is refused
// in safe interpreters.  Every failure is recorded as status 5 with its
// message, which the parse call then reports.

#include <cstring>
#include <new>
#include <string>

#include "expatcmd/internal.h"

namespace {

const char *const threeElements = DOM_BAD_ANSWER_EVENT_MSG;

void fail(ExpatParser *p, const std::string &msg)
{
    Tcl_Interp *interp = p->info.interp;
    Tcl_ResetResult(interp);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(msg.data(), static_cast<int>(msg.size())));
    expatRecordFailure(p, EXPAT_ENTITY_FAILED);
}

// Records the interpreter result as the failure.
void failWithResult(ExpatParser *p)
{
    expatRecordFailure(p, EXPAT_ENTITY_FAILED);
}

// Parses the entity named by the answer with child; returns false after
// recording a failure.
bool parseEntity(ExpatParser *p, XML_Parser child, domAnswerType type, Tcl_Obj *data,
                 const char *systemId)
{
    Tcl_Interp *interp = p->info.interp;
    domFeedResult fed = DOM_FEED_OK;
    switch (type) {
    case DOM_ANSWER_STRING:
        fed = domFeedTclString(child, data, 1, 1);
        break;
    case DOM_ANSWER_CHANNEL: {
        const char *name = Tcl_GetString(data);
        int mode = 0;
        Tcl_Channel chan = Tcl_GetChannel(interp, name, &mode);
        if (!chan) {
            fail(p, threeElements);
            return false;
        }
        if (!(mode & TCL_READABLE)) {
            std::string msg = std::string("channel \"") + name
                              + "\" returned by the externalentitycommand wasn't opened for reading";
            domCloseAnswerChannel(interp, chan, name);
            fail(p, msg);
            return false;
        }
        domFeedOptions options;
        domFeedOptionsInit(&options);
        options.noBufferMessage = EXPAT_NO_BUFFER_MSG;
        fed = domFeedAnswerChannel(interp, child, chan, name, -1, &options);
        break;
    }
    case DOM_ANSWER_FILENAME:
        fed = domFeedFile(interp, child, Tcl_GetString(data), EXPAT_NO_BUFFER_MSG);
        break;
    }
    if (fed == DOM_FEED_FAILED) {
        failWithResult(p);
        return false;
    }
    bool xmlOk = fed == DOM_FEED_OK;
    if (p->info.status != 0) {
        return false;  // a handler inside the entity stopped the parse
    }
    if (!xmlOk) {
        fail(p, std::string("Not wellformed error \"")
                    + XML_ErrorString(XML_GetErrorCode(child))
                    + "\" while parsing external entity: \n\t" + systemId + "\nat line "
                    + std::to_string(XML_GetCurrentLineNumber(child)) + " character "
                    + std::to_string(XML_GetCurrentColumnNumber(child)));
        return false;
    }
    return true;
}

int resolve(XML_Parser parser, const XML_Char *context, const XML_Char *base,
            const XML_Char *systemId, const XML_Char *publicId)
{
    ExpatParser *p = static_cast<ExpatParser *>(XML_GetUserData(parser));
    TclGenExpatInfo *info = &p->info;
    Tcl_Interp *interp = info->interp;
    if (info->status != 0) {
        return 1;
    }
    if (p->entityDepth >= DOM_ENTITY_NESTING_LIMIT) {
        return 0;  // expat's external entity error, reported by the entity above
    }
    TclExpatDispatchPCDATA(p);
    if (info->status != 0) {
        return 1;
    }

    // Ask the handler sets' scripts in order.
    TclHandlerSet *answering = nullptr;
    for (TclHandlerSet *s = info->firstTclHandlerSet; s; s = s->next) {
        if (s->status == TCL_BREAK || s->status == TCL_CONTINUE || !s->externalEntityCommand) {
            continue;
        }
        Tcl_Obj *words[3] = {expatNewObj(base), expatNewObj(systemId), expatNewObj(publicId)};
        for (Tcl_Obj *w : words) {
            Tcl_IncrRefCount(w);
        }
        int rc = expatEvalScript(interp, s->externalEntityCommand, 3, words);
        for (Tcl_Obj *w : words) {
            Tcl_DecrRefCount(w);
        }
        if (rc == TCL_CONTINUE) {
            continue;
        }
        if (rc == TCL_OK) {
            answering = s;
            break;
        }
        TclExpatHandlerResult(p, s, rc == TCL_ERROR ? EXPAT_ENTITY_FAILED : rc);
        return 0;
    }

    if (!answering) {
        for (CHandlerSet *c = info->firstCHandlerSet; c; c = c->next) {
            if (!boxOf(c)->removed && c->externalEntityRefProc
                && c->externalEntityRefProc(c->userData, context, base, systemId, publicId)) {
                return 1;
            }
        }
        return 0;
    }

    Tcl_Obj *answer = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(answer);
    XML_Parser child = XML_ExternalEntityParserCreate(parser, context, nullptr);
    struct Cleanup {
        Tcl_Obj *answer;
        XML_Parser child;
        ~Cleanup()
        {
            if (child) {
                XML_ParserFree(child);
            }
            Tcl_DecrRefCount(answer);
        }
    } cleanup{answer, child};

    // Its parts are held: the entity's callbacks may shimmer answer.
    domResolverAnswer decoded{};
    bool valid = domDecodeAnswer(answer, &decoded);
    struct AnswerHold {
        domResolverAnswer &a;
        ~AnswerHold() { domReleaseAnswer(&a); }
    } answerHold{decoded};
    domAnswerType type = decoded.type;
    if (!valid) {
        fail(p, threeElements);
        return 0;
    }
    if (!child) {
        fail(p, "unable to create expat external entity parser");
        return 0;
    }
    if (domAnswerRefused(interp, &decoded)) {
        fail(p, DOM_SAFE_FILENAME_MSG);
        return 0;
    }

    // The child becomes the parser in use until the entity is done; every
    // way out switches back.
    struct Switch {
        ExpatParser *p;
        XML_Parser outer;
        ~Switch()
        {
            p->info.parser = outer;
            expatParserResetProcs(p, outer);
        }
    } sw{p, info->parser};
    info->parser = child;
    domSetParserBase(child, decoded.baseURL);
    expatParserResetProcs(p, child);

    struct Depth {
        int &n;
        explicit Depth(int &d) : n(d) { ++n; }
        ~Depth() { --n; }
    } depth(p->entityDepth);
    bool ok = parseEntity(p, child, type, decoded.data, systemId ? systemId : "");
    if (ok) {
        TclExpatDispatchPCDATA(p);
    }
    if (!ok) {
        return 0;
    }
    TclExpatHandlerResult(p, answering, TCL_OK);
    return 1;
}

}  // namespace

int XMLCALL TclGenExpatExternalEntityRefHandler(XML_Parser parser, const XML_Char *context,
                                          const XML_Char *base, const XML_Char *systemId,
                                          const XML_Char *publicId)
{
    try {
        return resolve(parser, context, base, systemId, publicId);
    } catch (const std::bad_alloc &) {
        ExpatParser *p = static_cast<ExpatParser *>(XML_GetUserData(parser));
        Tcl_SetObjResult(p->info.interp, Tcl_NewStringObj("out of memory", -1));
        expatRecordFailure(p, TCL_ERROR);
        return 0;
    }
}
