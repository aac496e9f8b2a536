// The dom command: document factories, settings of this thread, name and
// character predicates, attaching and detaching shared documents.  The
// parse method lives in parsecmd.cpp.

#include <cstring>
#include <string>

#if __has_include("parsers/encodings.h")
#include "parsers/encodings.h"
#define KELP_HAVE_ENCODINGS 1
#endif

#include "tcl/domcmd.h"
#include "tcl/nodecreate.h"
#include "tcl/objcmds.h"

namespace {

const char *const usageEntries[] = {
    "parse ?-keepEmpties? ?-channel <channel> ?-baseurl <baseurl>?",
    "    ?-feedbackAfter <#Bytes>?",
    "    ?-externalentitycommand <cmd>?",
    "    ?-useForeignDTD <boolean>?",
    "    ?-paramentityparsing <none|always|standalone>",
    "    ?-simple? ?-html? ?<xml>? ?<objVar>?",
    "createDocument docElemName ?objVar?",
    "createDocumentNS uri docElemName ?objVar?",
    "createDocumentNode ?objVar?",
    "attachDocument domDoc ?objVar?",
    "detachDocument domDoc",
    "createNodeCmd ?-returnNodeCmd? (element|comment|text|cdata|pi)Node cmdName",
    "setResultEncoding ?encodingName?",
    "setStoreLineColumn ?boolean?",
    "setNameCheck ?boolean?",
    "setTextCheck ?boolean?",
    "setObjectCommands ?(automatic|token|command)?",
    "isCharData string",
    "isComment string",
    "isCDATA string",
    "isPIValue string",
    "isName string",
    "isQName string",
    "isNCName string",
    "isPIName string",
};

int usageError(Tcl_Interp *interp)
{
    tcldomSetResult(interp, tcldomDomUsage());
    return TCL_ERROR;
}

// ---------------------------------------------------------------------
// Documents
// ---------------------------------------------------------------------

// dom createDocument docElemName ?objVar?
// A new document with an empty document element.
int createDocument(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 3 || objc > 4) {
        Tcl_WrongNumArgs(interp, 1, objv + 1, "docElemName ?newObjVar?");
        return TCL_ERROR;
    }
    DomString name(objv[2]);
    // A name holding U+0000 reaches the check in Tcl's form, which it refuses.
    domDocument *doc = domCreateDocument(interp, nullptr, tcldomCheckForm(name, objv[2]));
    if (!doc) return TCL_ERROR;
    return tcldom_returnDocumentObj(interp, doc, objc == 4, objc == 4 ? objv[3] : nullptr, 1);
}

// dom createDocumentNS uri docElemName ?objVar?
// The same with the document element in namespace uri.
int createDocumentNS(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 4 || objc > 5) {
        Tcl_WrongNumArgs(interp, 1, objv + 1, "uri docElemName ?newObjVar?");
        return TCL_ERROR;
    }
    DomString uri(objv[2]);
    DomString name(objv[3]);
    domDocument *doc = domCreateDocument(interp, uri.c_str(), tcldomCheckForm(name, objv[3]));
    if (!doc) return TCL_ERROR;
    return tcldom_returnDocumentObj(interp, doc, objc == 5, objc == 5 ? objv[4] : nullptr, 1);
}

// dom createDocumentNode ?objVar?
// A document without document element.
int createDocumentNode(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc > 3) {
        Tcl_WrongNumArgs(interp, 1, objv + 1, "?newObjVar?");
        return TCL_ERROR;
    }
    domDocument *doc = domCreateDoc(nullptr, 0);
    if (!doc) throw std::bad_alloc();
    return tcldom_returnDocumentObj(interp, doc, objc == 3, objc == 3 ? objv[2] : nullptr, 1);
}

// dom createNodeCmd ?-returnNodeCmd? (element|comment|text|cdata|pi)Node cmdName
int createNodeCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    tcldomThreadData *td = tcldom_getThreadData();
    return nodecmd_createNodeCmd(interp, objc - 1, objv + 1, !td->dontCheckName,
                                 !td->dontCheckCharData);
}

// dom attachDocument domDoc ?objVar?
// Gives this interpreter its own hold (and command) on a document handed
// out elsewhere, possibly in another thread.
int attachDocument(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 3) return usageError(interp);
    BusyMark mark;
    domDocument *doc = tcldomLookupDocument(interp, objv[2], &mark.doc, true);
    if (!doc) return TCL_ERROR;
    if (Tcl_IsSafe(interp) && mark.doc) {
        tcldomSetResult(interp, "document not available in this safe interpreter");
        return TCL_ERROR;
    }
    return tcldom_returnDocumentObj(interp, doc, objc == 4, objc == 4 ? objv[3] : nullptr, 1);
}

// dom detachDocument domDoc
// Releases this interpreter's hold: its command and node commands go; the
// last holder frees the document.
int detachDocument(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 3) return usageError(interp);
    BusyMark mark;
    domDocument *doc = tcldomLookupDocument(interp, objv[2], &mark.doc);
    if (!doc) return TCL_ERROR;
    tcldom_deleteDoc(interp, doc);
    Tcl_ResetResult(interp);
    return TCL_OK;
}

// ---------------------------------------------------------------------
// Settings of this thread
// ---------------------------------------------------------------------

// dom setResultEncoding ?encodingName?
// Records an 8-bit encoding for later parses; nothing converts with it.
int setResultEncoding(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc > 3) {
        Tcl_WrongNumArgs(interp, 1, objv + 1, "?encodingName?");
        return TCL_ERROR;
    }
    tcldomThreadData *td = tcldom_getThreadData();
    if (objc == 2) {
#ifdef KELP_HAVE_ENCODINGS
        tcldomSetResult(interp, td->encoding ? td->encoding->name : "UTF-8");
#else
        tcldomSetResult(interp, "UTF-8");
#endif
        return TCL_OK;
    }
    const char *name = Tcl_GetString(objv[2]);
    static const char *const utf8Names[] = {"UTF-8", "UTF8", "utf-8", "utf8"};
    for (const char *n : utf8Names) {
        if (std::strcmp(name, n) == 0) {
            td->encoding = nullptr;
            Tcl_ResetResult(interp);
            return TCL_OK;
        }
    }
#ifdef KELP_HAVE_ENCODINGS
    if (domEncoding8Bit *enc = kelp_GetEncoding(name)) {
        td->encoding = enc;
        Tcl_ResetResult(interp);
        return TCL_OK;
    }
#endif
    tcldomSetResult(interp, "encoding not found");
    return TCL_ERROR;
}

// The shape of the boolean settings: with one argument the field is set
// (negated for the "dont..." fields); the result is the current setting.
int booleanSetting(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int *field, bool negated)
{
    if (objc == 3) {
        int value;
        if (Tcl_GetBooleanFromObj(interp, objv[2], &value) != TCL_OK) return TCL_ERROR;
        *field = negated ? !value : value;
    }
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(negated ? !*field : *field));
    return TCL_OK;
}

// dom setStoreLineColumn ?boolean?
// Whether later parses record line and column of each node.
int setStoreLineColumn(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return booleanSetting(interp, objc, objv, &tcldom_getThreadData()->storeLineColumn, false);
}

// dom setNameCheck ?boolean?
// Whether creating methods check element, attribute and PI names.
int setNameCheck(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return booleanSetting(interp, objc, objv, &tcldom_getThreadData()->dontCheckName, true);
}

// dom setTextCheck ?boolean?
// Whether creating methods check text, comment, CDATA and PI data.
int setTextCheck(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return booleanSetting(interp, objc, objv, &tcldom_getThreadData()->dontCheckCharData, true);
}

// dom setObjectCommands ?(automatic|token|command)?
// Whether returned nodes and documents get object commands.
int setObjectCommands(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    static const char *const modes[] = {"automatic", "command", "token", nullptr};
    tcldomThreadData *td = tcldom_getThreadData();
    if (objc == 3) {
        int mode;
        if (Tcl_GetIndexFromObj(interp, objv[2], modes, "mode value", 0, &mode) != TCL_OK) {
            return TCL_ERROR;
        }
        td->objCmdMode = mode;
        td->dontCreateObjCommands = mode == TCLDOM_MODE_TOKEN;
    }
    tcldomSetResult(interp, modes[td->objCmdMode]);
    return TCL_OK;
}

// ---------------------------------------------------------------------
// Name and character predicates
// ---------------------------------------------------------------------

template <int (*Test)(const char *)>
int predicate(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 3) {
        Tcl_WrongNumArgs(interp, 2, objv, "string");
        return TCL_ERROR;
    }
    DomString s(objv[2]);
    // Text with a NUL byte is never a name nor character data.
    bool ok = std::strlen(s.c_str()) == s.size() && Test(s.c_str());
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(ok));
    return TCL_OK;
}

struct DomMethod {
    const char *name;
    int (*proc)(Tcl_Interp *, int, Tcl_Obj *const[]);
};

// dom isCharData / isName / isPIName / isQName / isComment / isCDATA /
// isPIValue / isNCName string -- boolean: whether string is one.
const DomMethod domMethods[] = {
    {"createDocument", createDocument},
    {"createDocumentNS", createDocumentNS},
    {"createNodeCmd", createNodeCmd},
    {"parse", tcldomParse},
    {"setResultEncoding", setResultEncoding},
    {"setStoreLineColumn", setStoreLineColumn},
    {"isCharData", predicate<domIsChar>},
    {"isName", predicate<domIsNAME>},
    {"isPIName", predicate<domIsPINAME>},
    {"isQName", predicate<domIsQNAME>},
    {"isComment", predicate<domIsComment>},
    {"isCDATA", predicate<domIsCDATA>},
    {"isPIValue", predicate<domIsPIValue>},
    {"isNCName", predicate<domIsNCNAME>},
    {"createDocumentNode", createDocumentNode},
    {"setNameCheck", setNameCheck},
    {"setTextCheck", setTextCheck},
    {"setObjectCommands", setObjectCommands},
    {"attachDocument", attachDocument},
    {"detachDocument", detachDocument},
    {nullptr, nullptr},
};

// An unknown method word: ::dom::DOMImplementation::<word> dom ?arg ...?
int tclLevelMethod(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    int len = 0;
    const char *word = Tcl_GetStringFromObj(objv[1], &len);
    if (len == 0 || len > 270) {
        tcldomSetResult(interp, "method name to long!");
        return TCL_ERROR;
    }
    std::string cmd = std::string("::dom::DOMImplementation::") + word;
    int code = tcldomCallTclMethod(interp, cmd, objc, objv);
    if (code < 0) return usageError(interp);
    return code;
}

int dispatch(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 2) return usageError(interp);
    int index;
    if (Tcl_GetIndexFromObjStruct(nullptr, objv[1], domMethods, sizeof(DomMethod), "method", 0,
                                  &index) != TCL_OK) {
        return tclLevelMethod(interp, objc, objv);
    }
    if (objc > 12) {
        Tcl_WrongNumArgs(interp, 1, objv, tcldomDomUsage().c_str());
        return TCL_ERROR;
    }
    return domMethods[index].proc(interp, objc, objv);
}

}  // namespace

std::string tcldomDomUsage()
{
    return tcldomUsageText("Usage dom <subCommand> <args>, where subCommand can be:",
                           usageEntries, sizeof usageEntries / sizeof usageEntries[0]);
}

// dom subCommand ?arg ...?
extern "C" int tcldom_DomObjCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    tcldomThreadData *td = tcldom_getThreadData();
    CommandScope scope(td, 0);
    return tcldomGuard(interp, [&] { return dispatch(interp, objc, objv); });
}
