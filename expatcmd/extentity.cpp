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

// External entities nest through this handler on the C stack, and expat
// cannot see a chain of distinct entities (each answer declaring and
// referencing a new one) as recursion: past this depth an entity is refused,
// so that the parse fails instead of exhausting the stack.
constexpr int maxEntityDepth = 256;

const char *const threeElements =
    "The -externalentitycommand script has to return a Tcl list with 3 elements.\n"
    "Synatx: {string|channel|filename <baseurl> <data>}\n";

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

enum AnswerType { ANSWER_STRING, ANSWER_CHANNEL, ANSWER_FILENAME };

// Parses the entity named by the answer with child; returns false after
// recording a failure.
bool parseEntity(ExpatParser *p, XML_Parser child, AnswerType type, Tcl_Obj *data,
                 const char *systemId)
{
    Tcl_Interp *interp = p->info.interp;
    bool xmlOk = true;
    switch (type) {
    case ANSWER_STRING:
        xmlOk = expatFeedString(child, data, true, true);
        break;
    case ANSWER_CHANNEL: {
        const char *name = Tcl_GetString(data);
        int mode = 0;
        Tcl_Channel chan = Tcl_GetChannel(interp, name, &mode);
        if (!chan) {
            fail(p, threeElements);
            return false;
        }
        if (!(mode & TCL_READABLE)) {
            Tcl_UnregisterChannel(interp, chan);
            fail(p, std::string("channel \"") + name
                        + "\" returned by the externalentitycommand wasn't opened for reading");
            return false;
        }
        // Held while it is read: the entity's callbacks may close it.
        std::string chanName(name);
        Tcl_RegisterChannel(nullptr, chan);
        int rc = expatFeedChannel(interp, child, chan, chanName.c_str(), true, &xmlOk);
        Tcl_Obj *msg = Tcl_GetObjResult(interp);
        Tcl_IncrRefCount(msg);
        if (Tcl_GetChannel(interp, chanName.c_str(), nullptr) == chan) {
            Tcl_UnregisterChannel(interp, chan);
        }
        Tcl_UnregisterChannel(nullptr, chan);
        Tcl_SetObjResult(interp, msg);
        Tcl_DecrRefCount(msg);
        if (rc != TCL_OK) {
            failWithResult(p);
            return false;
        }
        break;
    }
    case ANSWER_FILENAME:
        if (expatFeedFile(interp, child, Tcl_GetString(data), &xmlOk) != TCL_OK) {
            failWithResult(p);
            return false;
        }
        break;
    }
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
    if (p->entityDepth >= maxEntityDepth) {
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
        Tcl_Obj *data = nullptr;  // held: the entity's callbacks may shimmer answer
        ~Cleanup()
        {
            if (child) {
                XML_ParserFree(child);
            }
            if (data) {
                Tcl_DecrRefCount(data);
            }
            Tcl_DecrRefCount(answer);
        }
    } cleanup{answer, child};

    int n = 0;
    Tcl_Obj **elems = nullptr;
    AnswerType type = ANSWER_STRING;
    bool valid = Tcl_ListObjGetElements(nullptr, answer, &n, &elems) == TCL_OK && n == 3;
    if (valid) {
        const char *t = Tcl_GetString(elems[0]);
        if (std::strcmp(t, "string") == 0) {
            type = ANSWER_STRING;
        } else if (std::strcmp(t, "channel") == 0) {
            type = ANSWER_CHANNEL;
        } else if (std::strcmp(t, "filename") == 0) {
            type = ANSWER_FILENAME;
        } else {
            valid = false;
        }
    }
    if (!valid) {
        fail(p, threeElements);
        return 0;
    }
    if (!child) {
        fail(p, "unable to create expat external entity parser");
        return 0;
    }
    if (type == ANSWER_FILENAME && Tcl_IsSafe(interp)) {
        fail(p, "filename answers not allowed in a safe interpreter");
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
    {
        int len = 0;
        int ulen = 0;
        std::string buf;
        const char *b = Tcl_GetStringFromObj(elems[1], &len);
        const char *u = expatToUtf8(b, len, buf, &ulen);
        XML_SetBase(child, std::string(u, static_cast<size_t>(ulen)).c_str());
    }
    expatParserResetProcs(p, child);

    cleanup.data = elems[2];
    Tcl_IncrRefCount(cleanup.data);
    struct Depth {
        int &n;
        explicit Depth(int &d) : n(d) { ++n; }
        ~Depth() { --n; }
    } depth(p->entityDepth);
    bool ok = parseEntity(p, child, type, cleanup.data, systemId ? systemId : "");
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
