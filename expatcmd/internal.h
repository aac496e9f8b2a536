// Private records and helpers of the event parser command.
//
// Errors: the commands are the boundary and set interpreter results
// themselves.  No exception crosses expat (a C library) or a command
// procedure: a handler that catches std::bad_alloc records "out of memory"
// like a script error, which stops the parse; the command procedures turn
// std::bad_alloc into "out of memory" and any other exception into
// "internal error".
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tcl.h>
#include <expat.h>

#include "dom/xmlinput.h"
#include "expatcmd/expatcmd.h"

// The parser record: the public TclGenExpatInfo first (its address is the
// command's client data and what GetExpatInfo hands out), then our own
// bookkeeping.  Freed through Tcl_EventuallyFree, so a callback that deletes
// the command only marks it.
struct ExpatParser {
    TclGenExpatInfo info;
    Tcl_Command     cmd = nullptr;
    bool            deleted = false;      // command gone, free when released
    bool            lastParseOK = false;  // the last parse call succeeded
    bool            stoppedByUs = false;  // XML_StopParser was called by a handler
    int             busy = 0;             // parse calls in progress
    int             entityDepth = 0;      // external entities being parsed
    CHandlerSet    *pendingFree = nullptr;  // sets removed while busy
    std::vector<XML_Content *> models;    // content models to release
    std::string     text;                 // character data since the last event
    // Element and attribute names handed to scripts, shared between events
    // (each holds a reference; the views point into the objects' bytes).
    std::unordered_map<std::string_view, Tcl_Obj *> names;
};

// The shared Tcl object for an element or attribute name.
Tcl_Obj *expatNameObj(ExpatParser *p, const char *name);
// Releases the shared name objects.
void expatForgetNames(ExpatParser *p);

// The tail CHandlerSetCreate allocates behind every C handler set.
struct CHandlerSetBox {
    CHandlerSet  set;       // first: the client sees only this
    int          removed;   // unlinked while the parser was busy
    CHandlerSet *pendingNext;
};

inline ExpatParser *parserOf(TclGenExpatInfo *info)
{
    return reinterpret_cast<ExpatParser *>(info);
}

inline CHandlerSetBox *boxOf(CHandlerSet *set)
{
    return reinterpret_cast<CHandlerSetBox *>(set);
}

// expat's handler functions and the helpers the parse loop uses.
extern "C" int TclExpatInstanceCmd(ClientData, Tcl_Interp *, int, Tcl_Obj *const[]);

void expatInstallHandlers(ExpatParser *p, XML_Parser parser);
void expatSetDefaultHandler(ExpatParser *p, XML_Parser parser);
void TclExpatDispatchPCDATA(ExpatParser *p);
void TclExpatHandlerResult(ExpatParser *p, TclHandlerSet *set, int code);
void expatRecordFailure(ExpatParser *p, int code);
void expatFreeModels(ExpatParser *p);
void expatFreeTclHandlerSet(TclHandlerSet *set);
void expatFreeCHandlerSet(Tcl_Interp *interp, CHandlerSet *set);
void expatFlushPendingFree(ExpatParser *p);
// Calls parserResetProc of every C handler set with parser.
void expatParserResetProcs(ExpatParser *p, XML_Parser parser);

// Evaluates script (a list) with words appended, at global level.
int expatEvalScript(Tcl_Interp *interp, Tcl_Obj *script, int nwords, Tcl_Obj *const words[]);

// expat's external entity reference handler (external entities); not
// exported from the package.
__attribute__((visibility("hidden")))
int XMLCALL TclGenExpatExternalEntityRefHandler(XML_Parser parser, const XML_Char *context,
                                          const XML_Char *base, const XML_Char *systemId,
                                          const XML_Char *publicId);

// Strings, channels and files reach the tokenizer through dom/xmlinput.h;
// the parser object reports a tokenizer without buffer space this way.
#define EXPAT_NO_BUFFER_MSG "Out of memory\n"

// Tcl's internal UTF-8 form and standard UTF-8.
Tcl_Obj *expatNewObj(const char *s, int len);          // len -1: strlen
inline Tcl_Obj *expatNewObj(const char *s) { return expatNewObj(s ? s : "", -1); }
// Standard UTF-8 of a Tcl string; returns s itself when nothing changes.
const char *expatToUtf8(const char *s, int len, std::string &buf, int *outLen);
