/*
 * command.cpp --
 *
 *	Option values and results shared by the serializing methods.
 */

#include "serialize/command.h"

#include <cstring>

namespace kelp_serialize {

// Turns the option words of a serializing method into an OutputOptions record, and the state of a
// written sink into the interpreter's result. readOutputOptions looks up each word in the caller's
// table and leaves the values of -channel and -doctypeDeclaration to two readers. A reader that
// fails has already set the message, so its caller just passes TCL_ERROR on. Once the text is
// written, runWriter calls finishOutput, which picks the result or an error.
int getOutputChannel(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int i,
                     Tcl_Channel *chan)
{
    int mode = 0;
    Tcl_Channel found = nullptr;
    // A missing word leaves found null, so it gets the same message as an unknown channel name,
    // which replaces the one Tcl_GetChannel set.
    if (i + 1 < objc) found = Tcl_GetChannel(interp, Tcl_GetString(objv[i + 1]), &mode);
    if (!found) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(
            "-channel must have a channeldID as argument", -1));
        return TCL_ERROR;
    }
    if (!(mode & TCL_WRITABLE)) {
        Tcl_Obj *msg = Tcl_NewStringObj("channel \"", -1);
        Tcl_AppendStringsToObj(msg, Tcl_GetString(objv[i + 1]),
                               "\" wasn't opened for writing", (char *)NULL);
        Tcl_SetObjResult(interp, msg);
        return TCL_ERROR;
    }
    *chan = found;
    return TCL_OK;
}

int getDoctypeOption(Tcl_Interp *interp, void *nodeOrDoc, const char *method, int objc,
                     Tcl_Obj *const objv[], int i, int *doctype)
{
    // Checked before the value is looked at, so a node gets this message even when the boolean is
    // missing too.
    if (!isDocument(nodeOrDoc)) {
        Tcl_Obj *msg = Tcl_NewStringObj("-doctypeDeclaration as flag to the method '", -1);
        Tcl_AppendStringsToObj(msg, method, "' is only allowed for domDocCmds", (char *)NULL);
        Tcl_SetObjResult(interp, msg);
        return TCL_ERROR;
    }
    if (i + 1 >= objc) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(
            "-doctypeDeclaration must have a boolean value as argument", -1));
        return TCL_ERROR;
    }
    return Tcl_GetBooleanFromObj(interp, objv[i + 1], doctype);
}

int readOutputOptions(Tcl_Interp *interp, void *nodeOrDoc, const char *method,
                      const OutputOptionName *table, int objc, Tcl_Obj *const objv[],
                      OutputOptions *o)
{
    // The words before index 2 are the command and the method. Each case moves i on itself, by 1
    // for a flag and by 2 for an option with a value.
    for (int i = 2; i < objc;) {
        int index;
        if (Tcl_GetIndexFromObjStruct(interp, objv[i], table, sizeof(OutputOptionName), "option",
                                      0, &index) != TCL_OK) {
            return TCL_ERROR;
        }
        switch (table[index].kind) {
        case OPT_INDENT: {
            if (i + 1 >= objc) {
                Tcl_SetObjResult(interp, Tcl_NewStringObj(
                    "-indent must have an argument (0..8 or 'no'/'none')", -1));
                return TCL_ERROR;
            }
            const char *v = Tcl_GetString(objv[i + 1]);
            if (std::strcmp(v, "none") == 0 || std::strcmp(v, "no") == 0) {
                // The NULL interp keeps Tcl's own integer message out of the result; the one below
                // is set instead.
                o->indent = -1;
            } else if (Tcl_GetIntFromObj(NULL, objv[i + 1], &o->indent) != TCL_OK) {
                Tcl_SetObjResult(interp, Tcl_NewStringObj(
                    "indent must be an integer (0..8) or 'no'/'none'", -1));
                return TCL_ERROR;
            }
            i += 2;
            break;
        }
        case OPT_CHANNEL:
            if (getOutputChannel(interp, objc, objv, i, &o->chan) != TCL_OK) return TCL_ERROR;
            i += 2;
            break;
        case OPT_ESCAPE_NON_ASCII:
            o->escapeNonASCII = true;
            i++;
            break;
        case OPT_HTML_ENTITIES:
            o->htmlEntities = true;
            i++;
            break;
        case OPT_DOCTYPE: {
            int doctype = 0;
            if (getDoctypeOption(interp, nodeOrDoc, method, objc, objv, i, &doctype) != TCL_OK) {
                return TCL_ERROR;
            }
            o->doctype = doctype != 0;
            i += 2;
            break;
        }
        }
    }
    // Out-of-range integers are accepted and clamped: -5 becomes -1 (no indentation) and 20
    // becomes 8.
    if (o->indent < -1) o->indent = -1;
    if (o->indent > kMaxIndent) o->indent = kMaxIndent;
    return TCL_OK;
}

int finishOutput(Tcl_Interp *interp, OutSink &sink, Tcl_Obj *out)
{
    if (sink.finish() != TCL_OK) {
        // Tested before the channel error, because running out of memory leaves no write error to
        // report.
        if (sink.noMemory) return outOfMemory(interp);
        setWriteError(interp, sink.chan, sink.errorCode);
        return TCL_ERROR;
    }
    if (sink.chan) {
        // The text went to the channel, so the method's result is the empty string.
        Tcl_ResetResult(interp);
    } else {
        Tcl_SetObjResult(interp, out);
    }
    return TCL_OK;
}

int outOfMemory(Tcl_Interp *interp)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj("out of memory", -1));
    return TCL_ERROR;
}

} // namespace kelp_serialize
