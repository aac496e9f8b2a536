/*
 * command.h --
 *
 *	Pieces shared by the asXML/asHTML/asText entries: option values and
 *	handing the written text to the interpreter.  Internal to serialize/.
 */

#ifndef KELP_SERIALIZE_COMMAND_H
#define KELP_SERIALIZE_COMMAND_H

#include "serialize/sink.h"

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

/* Sets the result of an asXML/asHTML call after everything was written:
 * the text (or "" for a channel), or the write error. */
int finishOutput(Tcl_Interp *interp, OutSink &sink, Tcl_Obj *out);

/* The result for a caught std::bad_alloc. */
int outOfMemory(Tcl_Interp *interp);

} // namespace kelp_serialize

#endif /* KELP_SERIALIZE_COMMAND_H */
