// The kelp command: turns an expat parser object into a document builder
// by installing the document builder's handlers as the C handler set
// "kelp".  Every parse of the object then also builds a tree, which the
// script takes with getdoc.
//
// Character data reaches the set one whole run at a time (the parser
// object collects it until the next markup event), so whitespace is
// treated exactly as dom parse treats it, whatever expat's chunking.  The
// whitespace filter is therefore the builder's own (keepEmpties), not the
// handler set's.

#include <cstring>
#include <new>

#include "dom/builder.h"
#include "dom/dom.h"
#include "dom/kelpcmd.h"
#include "expatcmd/builderhooks.h"
#include "expatcmd/expatcmd.h"
#include "parsers/encodings.h"

namespace {

const char *const kelp_usage =
    "Usage kelp <expat parser obj> <subCommand>, where subCommand can be:\n"
    "           enable             \n"
    "           getdoc             \n"
    "           setResultEncoding  \n"
    "           setStoreLineColumn \n";

const char *const kelpMethods[] = {"enable", "getdoc", "setResultEncoding",
                                   "setStoreLineColumn", "setExternalEntityResolver",
                                   "keepEmpties", "remove", nullptr};
enum { K_ENABLE, K_GETDOC, K_SETRESULTENCODING, K_SETSTORELINECOLUMN,
       K_SETEXTERNALENTITYRESOLVER, K_KEEPEMPTIES, K_REMOVE };

enum { KELP_UNTOUCHED = 0, KELP_CHANGED = 1, KELP_BUILDING = 2 };

// The set's user data: the builder state and the command's own fields.
struct KelpState {
    domReadInfo  r;            // first: the builder's handlers get &r
    int          status = KELP_UNTOUCHED;
    Tcl_Obj     *extResolverObj = nullptr;
    TclGenExpatInfo *owner = nullptr;  // the parser object the set is on
};

inline KelpState *S(void *ud)
{
    return static_cast<KelpState *>(ud);
}

void freeDocument(KelpState *s)
{
    domDocument *doc = s->r.tree.document;
    domTreeAbandon(&s->r.tree);
    if (doc) {
        domFreeDocument(doc, nullptr, nullptr);
    }
}

// Events reach the builder only while it builds: a set enabled inside a
// callback waits for the next document.
inline bool building(void *ud)
{
    return S(ud)->r.tree.document != nullptr && S(ud)->r.failure == DOM_READ_OK;
}

// A builder failure (out of memory, a full namespace table) stops the
// parse with its message.
void checkFailure(KelpState *s)
{
    if (s->r.failure == DOM_READ_OK || s->owner->status != 0) {
        return;
    }
    if (s->r.failure == DOM_READ_NO_MEMORY) {
        Tcl_SetObjResult(s->r.interp, Tcl_NewStringObj("out of memory", -1));
    }
    expatHandlerSetFailed(s->owner, TCL_ERROR);
}

// A builder handler as the set's callback: called only while building,
// its failure recorded on the parser object.  Scripts may change the
// parser's base during the parse, so the builder is told the base in
// force before every event.
template <auto Handler>
struct Guarded;
template <typename... Args, void (*Handler)(void *, Args...)>
struct Guarded<Handler> {
    static void XMLCALL call(void *ud, Args... args)
    {
        if (!building(ud)) {
            return;
        }
        domTreeSetBase(&S(ud)->r.tree, XML_GetBase(S(ud)->r.parser));
        Handler(ud, args...);
        checkFailure(S(ud));
    }
};

// A parse starts: a fresh document.
void kelp_initParseProc(Tcl_Interp *interp, void *ud)
{
    KelpState *s = S(ud);
    freeDocument(s);
    s->r.interp = interp;
    s->r.failure = DOM_READ_OK;
    s->status = KELP_BUILDING;
    domDocument *doc = domCreateDoc(XML_GetBase(s->r.parser), s->r.tree.storeLineColumn);
    if (!doc) {
        s->r.failure = DOM_READ_NO_MEMORY;
        checkFailure(s);
        return;
    }
    if (s->extResolverObj) {
        int len = 0;
        const char *script = Tcl_GetStringFromObj(s->extResolverObj, &len);
        doc->extResolver = Tcl_Alloc(static_cast<unsigned>(len) + 1);
        std::memcpy(doc->extResolver, script, static_cast<size_t>(len) + 1);
    }
    if (domReadInfoStart(&s->r, doc) != 0) {
        if (s->r.tree.document != doc) {
            domFreeDocument(doc, nullptr, nullptr);
        }
        s->r.failure = DOM_READ_NO_MEMORY;
        checkFailure(s);
    }
}

// The parser object was reset: drop a document nobody took.
void kelp_resetProc(Tcl_Interp *interp, void *ud)
{
    KelpState *s = S(ud);
    if (s->status == KELP_UNTOUCHED) {
        return;
    }
    freeDocument(s);
    s->r.feedbackAfter = 0;
    s->r.lastFeedbackPosition = 0;
    s->r.interp = interp;
    s->r.insideDTD = 0;
    s->r.failure = DOM_READ_OK;
    s->status = KELP_UNTOUCHED;
}

// The tokenizer in use changes (into an external entity or back): text
// read so far becomes a node first, with the base and position of the
// tokenizer that read it, as dom parse does at entity boundaries.
void kelp_parserResetProc(XML_Parser parser, void *ud)
{
    KelpState *s = S(ud);
    if (building(ud)) {
        DispatchPCDATA(&s->r);
        checkFailure(s);
    }
    s->r.parser = parser;
}

void kelp_freeProc(Tcl_Interp *, void *ud)
{
    KelpState *s = S(ud);
    freeDocument(s);
    domReadInfoRelease(&s->r);
    if (s->extResolverObj) {
        Tcl_DecrRefCount(s->extResolverObj);
    }
    delete s;
}

int setResult(Tcl_Interp *interp, const char *msg, int code)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj(msg, -1));
    return code;
}

// kelp parserObj enable
int enable(Tcl_Interp *interp, Tcl_Obj *parserObj)
{
    TclGenExpatInfo *info = GetExpatInfo(interp, parserObj);
    if (CHandlerSetGet(interp, parserObj, "kelp")) {
        return TCL_OK;  // already enabled: the installed set stays in use
    }
    KelpState *s = new KelpState();
    std::memset(&s->r, 0, sizeof(s->r));
    if (domReadInfoInit(&s->r, info->parser, interp) != 0) {
        delete s;
        return setResult(interp, "out of memory", TCL_ERROR);
    }
    s->owner = info;
    CHandlerSet *set = CHandlerSetCreate("kelp");
    if (!set) {
        kelp_freeProc(interp, s);
        return setResult(interp, "out of memory", TCL_ERROR);
    }
    set->userData = s;
    set->resetProc = kelp_resetProc;
    set->freeProc = kelp_freeProc;
    set->parserResetProc = kelp_parserResetProc;
    set->initParseProc = kelp_initParseProc;
    set->elementStartProc = Guarded<startElement>::call;
    set->elementEndProc = Guarded<endElement>::call;
    // Text arrives one whole run per call (see the top of this file).
    set->characterDataProc = Guarded<characterDataHandler>::call;
    set->commentProc = Guarded<commentHandler>::call;
    set->piProc = Guarded<processingInstructionHandler>::call;
    set->entityDeclProc = Guarded<entityDeclHandler>::call;
    set->startDoctypeDeclProc = Guarded<startDoctypeDeclHandler>::call;
    set->endDoctypeDeclProc = Guarded<endDoctypeDeclHandler>::call;
    if (CHandlerSetInstall(interp, parserObj, set) != 0) {
        // Refused: nothing of the new set survives.
        kelp_freeProc(interp, s);
        CHandlerSetFree(set);
    }
    return TCL_OK;
}

// kelp parserObj getdoc
int getdoc(Tcl_Interp *interp, KelpState *s, const KelpCmdHooks *hooks)
{
    TclGenExpatInfo *info = s->owner;
    if (s->status != KELP_BUILDING || !s->r.tree.document || !info->finished
        || !expatLastParseOK(info)) {
        return setResult(interp, "No DOM tree avaliable.", TCL_ERROR);
    }
    domDocument *doc = s->r.tree.document;
    if (domTreeFinish(&s->r.tree) != DOM_TREE_OK) {
        domFreeDocument(doc, nullptr, nullptr);
        return setResult(interp, "No DOM tree avaliable.", TCL_ERROR);
    }
    return hooks->returnDocument(interp, doc);
}

int kelpCmd(const KelpCmdHooks *hooks, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 3 || objc > 4) {
        Tcl_WrongNumArgs(interp, 1, objv, kelp_usage);
        return TCL_ERROR;
    }
    Tcl_Obj *parserObj = objv[1];
    if (!CheckExpatParserObj(interp, parserObj)) {
        return setResult(interp, "First argument has to be a expat parser object", TCL_ERROR);
    }
    int method = 0;
    if (Tcl_GetIndexFromObj(interp, objv[2], kelpMethods, "method", 0, &method) != TCL_OK) {
        return setResult(interp, kelp_usage, TCL_ERROR);
    }
    if (method == K_ENABLE) {
        return enable(interp, parserObj);
    }
    KelpState *s = static_cast<KelpState *>(CHandlerSetGetUserData(interp, parserObj, "kelp"));
    if (method == K_REMOVE) {
        // kelp parserObj remove
        if (CHandlerSetRemove(interp, parserObj, "kelp") == 2) {
            return setResult(interp, "expat parser obj hasn't a C handler set named \"kelp\"",
                             TCL_ERROR);
        }
        Tcl_ResetResult(interp);
        return TCL_OK;
    }
    if (!s) {
        return setResult(interp, "parser object isn't kelp enabled.", TCL_ERROR);
    }
    switch (method) {
    case K_GETDOC:
        return getdoc(interp, s, hooks);
    case K_SETRESULTENCODING: {
        // kelp parserObj setResultEncoding ?name?
        const char *old = s->r.encoding8bit
                              ? kelp_GetEncodingName(s->r.encoding8bit) : "UTF-8";
        Tcl_Obj *previous = Tcl_NewStringObj(old ? old : "UTF-8", -1);
        if (objc == 4) {
            const char *name = Tcl_GetString(objv[3]);
            if (std::strcmp(name, "UTF-8") == 0 || std::strcmp(name, "UTF8") == 0
                || std::strcmp(name, "utf-8") == 0 || std::strcmp(name, "utf8") == 0) {
                s->r.encoding8bit = nullptr;
            } else {
                domEncoding8Bit *enc = kelp_GetEncoding(name);
                if (!enc) {
                    Tcl_DecrRefCount(previous);
                    return setResult(interp, "encoding not found", TCL_ERROR);
                }
                s->r.encoding8bit = enc;
            }
        }
        s->status = s->status == KELP_BUILDING ? KELP_BUILDING : KELP_CHANGED;
        Tcl_SetObjResult(interp, previous);
        return TCL_OK;
    }
    case K_SETSTORELINECOLUMN: {
        // kelp parserObj setStoreLineColumn ?boolean?
        int current = s->r.tree.storeLineColumn;
        if (objc == 4) {
            int flag = 0;
            if (Tcl_GetBooleanFromObj(interp, objv[3], &flag) != TCL_OK) {
                return TCL_ERROR;
            }
            s->r.tree.storeLineColumn = flag;
        }
        s->status = s->status == KELP_BUILDING ? KELP_BUILDING : KELP_CHANGED;
        Tcl_SetObjResult(interp, Tcl_NewIntObj(current));
        return TCL_OK;
    }
    case K_SETEXTERNALENTITYRESOLVER: {
        // kelp parserObj setExternalEntityResolver script
        if (objc != 4) {
            return setResult(interp,
                             "You must name a tcl command as external entity resolver for "
                             "setExternalEntityResolver.",
                             TCL_ERROR);
        }
        if (s->extResolverObj) {
            Tcl_DecrRefCount(s->extResolverObj);
            s->extResolverObj = nullptr;
        }
        if (Tcl_GetString(objv[3])[0] != '\0') {
            s->extResolverObj = objv[3];
            Tcl_IncrRefCount(s->extResolverObj);
        }
        s->status = s->status == KELP_BUILDING ? KELP_BUILDING : KELP_CHANGED;
        Tcl_ResetResult(interp);
        return TCL_OK;
    }
    case K_KEEPEMPTIES: {
        // kelp parserObj keepEmpties boolean
        if (objc != 4) {
            return setResult(interp, "wrong # of args for method keepEmpties.", TCL_ERROR);
        }
        int flag = 0;
        if (Tcl_GetBooleanFromObj(interp, objv[3], &flag) != TCL_OK) {
            return TCL_ERROR;
        }
        int current = s->r.tree.ignoreWhiteSpaces;
        s->r.tree.ignoreWhiteSpaces = !flag;
        s->status = s->status == KELP_BUILDING ? KELP_BUILDING : KELP_CHANGED;
        Tcl_SetObjResult(interp, Tcl_NewIntObj(current));
        return TCL_OK;
    }
    }
    return TCL_OK;
}

}  // namespace

// kelp parserObj method ?arg?
extern "C" int TclKelpObjCmd(ClientData hooks, Tcl_Interp *interp, int objc,
                             Tcl_Obj *const objv[])
{
    try {
        return kelpCmd(static_cast<const KelpCmdHooks *>(hooks), interp, objc, objv);
    } catch (const std::bad_alloc &) {
        return setResult(interp, "out of memory", TCL_ERROR);
    } catch (...) {
        return setResult(interp, "internal error", TCL_ERROR);
    }
}
