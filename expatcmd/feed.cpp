// Feeding a tokenizer from a Tcl string, a channel or a file.
//
// Binary channels and files are passed on as raw bytes, so expat detects
// their encoding.  Text read with Tcl's encodings arrives in Tcl's form; it
// is converted to standard UTF-8 and the tokenizer is told the encoding,
// overriding whatever the document declares.

#include <cstring>

#include "dom/utf8.h"
#include "expatcmd/internal.h"

namespace {

// expatFeedChannel takes a raw read shorter than this as the end of input, so the size asked for
// and the size compared must stay the same.
constexpr int BLOCK = 8192;  // bytes per raw read
constexpr int CHARS = 1024;  // characters per encoded read

// Each part must end in a null byte, because the length -1 makes Tcl measure it. The interpreter
// result takes over the new object.
void setMessage(Tcl_Interp *interp, std::initializer_list<const char *> parts)
{
    Tcl_Obj *msg = Tcl_NewObj();
    for (const char *s : parts) {
        Tcl_AppendToObj(msg, s, -1);
    }
    Tcl_SetObjResult(interp, msg);
}

int readError(Tcl_Interp *interp, const char *chanName)
{
    // Tcl_PosixError reads errno, so it comes before any call that could change it.
    const char *why = Tcl_PosixError(interp);
    setMessage(interp, {"error reading from channel \"", chanName, "\": ", why});
    return TCL_ERROR;
}

}  // namespace

bool expatFeedString(XML_Parser parser, Tcl_Obj *text, bool firstChunk, bool isFinal)
{
    int len = 0;
    const char *s = Tcl_GetStringFromObj(text, &len);
    std::string buf;
    int n = 0;
    // u may point into s or into buf, so text and buf must both stay alive until XML_Parse
    // returns.
    const char *u = expatToUtf8(s, len, buf, &n);
    // expat accepts an encoding only before parsing starts, so later chunks must not set it again.
    if (firstChunk) {
        XML_SetEncoding(parser, "UTF-8");
    }
    return XML_Parse(parser, u, n, isFinal) != XML_STATUS_ERROR;
}

// Two kinds of failure are kept apart. TCL_ERROR means the channel or a buffer failed and the
// result holds a message; malformed XML returns TCL_OK with *xmlOk false, and the message is left
// to the caller.
int expatFeedChannel(Tcl_Interp *interp, XML_Parser parser, Tcl_Channel chan,
                     const char *chanName, bool firstChunk, bool *xmlOk)
{
    *xmlOk = true;
    Tcl_DString enc;
    Tcl_DStringInit(&enc);
    if (Tcl_GetChannelOption(interp, chan, "-encoding", &enc) != TCL_OK) {
        Tcl_DStringFree(&enc);
        return TCL_ERROR;
    }
    bool raw = std::strcmp(Tcl_DStringValue(&enc), "binary") == 0
               || std::strcmp(Tcl_DStringValue(&enc), "identity") == 0;
    Tcl_DStringFree(&enc);

    if (raw) {
        for (;;) {
            void *buf = XML_GetBuffer(parser, BLOCK);
            if (!buf) {
                Tcl_SetObjResult(interp, Tcl_NewStringObj("Out of memory\n", -1));
                return TCL_ERROR;
            }
            int n = Tcl_Read(chan, static_cast<char *>(buf), BLOCK);
            if (n < 0) {
                return readError(interp, chanName);
            }
            // 20000 bytes arrive as 8192, 8192 and 3616, and the third read ends the document.
            // Exactly 8192 bytes need a second read of 0, passed on as an empty last block.
            bool last = n < BLOCK;
            if (XML_ParseBuffer(parser, n, last) == XML_STATUS_ERROR) {
                *xmlOk = false;
                return TCL_OK;
            }
            if (last) {
                return TCL_OK;
            }
        }
    }

    if (firstChunk) {
        XML_SetEncoding(parser, "UTF-8");
    }
    Tcl_Obj *chunk = Tcl_NewObj();
    Tcl_IncrRefCount(chunk);
    std::string conv;
    domTclPieces pieces;
    int rc = TCL_OK;
    for (;;) {
        // The append flag 0 makes each read replace the contents of chunk. n counts characters,
        // whereas len below counts bytes.
        int n = Tcl_ReadChars(chan, chunk, CHARS, 0);
        if (n < 0) {
            rc = readError(interp, chanName);
            break;
        }
        bool last = n < CHARS;
        int len = 0;
        const char *s = Tcl_GetStringFromObj(chunk, &len);
        // pieces is declared outside the loop so that its state lasts from one read to the next.
        s = pieces.take(s, &len, last);
        int ulen = 0;
        const char *u = expatToUtf8(s, len, conv, &ulen);
        if (XML_Parse(parser, u, ulen, last) == XML_STATUS_ERROR) {
            *xmlOk = false;
            break;
        }
        if (last) {
            break;
        }
    }
    Tcl_DecrRefCount(chunk);
    return rc;
}

int expatFeedFile(Tcl_Interp *interp, XML_Parser parser, const char *fileName, bool *xmlOk)
{
    *xmlOk = true;
    Tcl_Obj *path = Tcl_NewStringObj(fileName, -1);
    Tcl_IncrRefCount(path);
    Tcl_Channel chan = Tcl_FSOpenFileChannel(nullptr, path, "r", 0);
    Tcl_DecrRefCount(path);
    if (!chan) {
        setMessage(interp, {"error opening file \"", fileName, "\""});
        return TCL_ERROR;
    }
    // Without this Tcl would translate encoding and line ends before expat sees the bytes.
    Tcl_SetChannelOption(nullptr, chan, "-translation", "binary");
    int rc = TCL_OK;
    for (;;) {
        void *buf = XML_GetBuffer(parser, BLOCK);
        if (!buf) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj("Out of memory\n", -1));
            rc = TCL_ERROR;
            break;
        }
        int n = Tcl_Read(chan, static_cast<char *>(buf), BLOCK);
        if (n < 0) {
            setMessage(interp, {"error reading from file \"", fileName, "\""});
            rc = TCL_ERROR;
            break;
        }
        // Here only an empty read ends the document: 20000 bytes are passed on as 8192, 8192, 3616
        // and 0.
        if (XML_ParseBuffer(parser, n, n == 0) == XML_STATUS_ERROR) {
            *xmlOk = false;
            break;
        }
        if (n == 0) {
            break;
        }
    }
    Tcl_Close(nullptr, chan);
    return rc;
}
