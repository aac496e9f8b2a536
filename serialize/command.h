/*
 * command.h --
 *
 *	Pieces shared by the asXML/asHTML/asText entries: option values and
 *	handing the written text to the interpreter.  Internal to serialize/.
 *
 *	Errors: the writers put text into an OutSink and throw std::bad_alloc
 *	when the heap is exhausted; a channel's write error waits in the sink.
 *	Only the method entries touch the interpreter, through runWriter and
 *	the option readers: "out of memory" for std::bad_alloc, "internal
 *	error" for any other exception, the channel's error otherwise.
 */

#ifndef KELP_SERIALIZE_COMMAND_H
#define KELP_SERIALIZE_COMMAND_H

#include "serialize/sink.h"

#include <new>

namespace kelp_serialize {

/* True when p (a domNode* or domDocument*) is a document. */
inline bool isDocument(const void *p)
{
    return *static_cast<const domNodeType *>(p) == DOCUMENT_NODE;
}

/*
 * Reads the channel named by objv[i + 1] for -channel.  Returns TCL_OK
 * with *chan set, or TCL_ERROR with "-channel must have a channeldID as
 * argument" or "channel "<name>" wasn't opened for writing".
 */
int getOutputChannel(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int i,
                     Tcl_Channel *chan);

/*
 * Reads the boolean of -doctypeDeclaration at objv[i + 1] into *doctype.
 * Errors: a node instead of a document ("-doctypeDeclaration as flag to
 * the method '<method>' is only allowed for domDocCmds"), a missing value,
 * and Tcl's message for a value that is no boolean.
 */
int getDoctypeOption(Tcl_Interp *interp, void *nodeOrDoc, const char *method, int objc,
                     Tcl_Obj *const objv[], int i, int *doctype);

/*
 * Runs write on a sink for chan (NULL: a new string object) and sets the
 * result of the method: the text, "" for a channel, the write error, or
 * "out of memory".  Returns the Tcl code.
 */
template <typename Write>
int runWriter(Tcl_Interp *interp, Tcl_Channel chan, Write write);

/* The widest indentation step of asXML. */
constexpr int kMaxIndent = 8;

/* The options of asXML and asHTML, and their defaults. */
enum OutputOptionKind { OPT_INDENT, OPT_CHANNEL, OPT_ESCAPE_NON_ASCII, OPT_HTML_ENTITIES,
                        OPT_DOCTYPE };
struct OutputOptionName {
    const char      *name;  /* NULL ends a table */
    OutputOptionKind kind;
};
struct OutputOptions {
    int         indent = 4;  /* -1: none; clamped to -1..8 */
    bool        escapeNonASCII = false;
    bool        htmlEntities = false;
    bool        doctype = false;
    Tcl_Channel chan = nullptr;
};

/*
 * Reads the options at objv[2..] that the table names (in the order of
 * the method's usage, which Tcl's "bad option" message lists) into *o.
 * method names the method in messages.  Returns the Tcl code, with the
 * message of the first bad option.
 */
int readOutputOptions(Tcl_Interp *interp, void *nodeOrDoc, const char *method,
                      const OutputOptionName *table, int objc, Tcl_Obj *const objv[],
                      OutputOptions *o);

/* Sets the result after everything was written (used by runWriter). */
int finishOutput(Tcl_Interp *interp, OutSink &sink, Tcl_Obj *out);

/* The result for a caught std::bad_alloc. */
int outOfMemory(Tcl_Interp *interp);

template <typename Write>
int runWriter(Tcl_Interp *interp, Tcl_Channel chan, Write write)
{
    Tcl_Obj *out = Tcl_NewObj();
    Tcl_IncrRefCount(out);
    int code;
    try {
        OutSink sink(out, chan);
        write(sink);
        code = finishOutput(interp, sink, out);
    } catch (const std::bad_alloc &) {
        code = outOfMemory(interp);
    } catch (...) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("internal error", -1));
        code = TCL_ERROR;
    }
    Tcl_DecrRefCount(out);
    return code;
}

} // namespace kelp_serialize

#endif /* KELP_SERIALIZE_COMMAND_H */
