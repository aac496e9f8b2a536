/*
 * doctype.cpp --
 *
 *	Document type declarations and the checks on their identifiers.
 */

#include "serialize/doctype.h"
#include "serialize/serialize.h"

#include <cstring>

namespace kelp_serialize {

void putDoctype(OutSink &sink, domDocument *doc)
{
    /* Without an element at the top there is no name to declare (the
     * documentElement field then points at a comment or PI). */
    if (!doc->documentElement || doc->documentElement->nodeType != ELEMENT_NODE) return;
    sink.put("<!DOCTYPE ", 10);
    sink.put(doc->documentElement->nodeName);
    domDocInfo *info = doc->docInfo;
    if (info && info->systemId && info->systemId[0]) {
        if (info->publicId && info->publicId[0]) {
            sink.put(" PUBLIC \"", 9);
            sink.put(info->publicId);
            sink.put("\" ", 2);
        } else {
            sink.put(" SYSTEM ", 8);
        }
        /* A system literal may hold one kind of quote; the other encloses it. */
        char quote = std::strchr(info->systemId, '"') ? '\'' : '"';
        sink.put(quote);
        sink.put(info->systemId);
        sink.put(quote);
    }
    if (info && info->internalSubset) {
        sink.put(" [", 2);
        sink.put(info->internalSubset);
        sink.put(']');
    }
    sink.put(">\n", 2);
}

} // namespace kelp_serialize

namespace {

bool isPubidChar(unsigned char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    return c == ' ' || c == '\r' || c == '\n' || std::strchr("-'()+,./:=?;!*#@$_%", c) != nullptr;
}

int identifierError(Tcl_Interp *interp, const char *kind, const char *value)
{
    if (interp) {
        Tcl_Obj *msg = Tcl_NewStringObj("Invalid ", -1);
        Tcl_AppendStringsToObj(msg, kind, " identifier '", value, "'", (char *)NULL);
        Tcl_SetObjResult(interp, msg);
    }
    return TCL_ERROR;
}

} // namespace

extern "C" int tcldom_checkPublicId(Tcl_Interp *interp, const char *value)
{
    for (const unsigned char *p = (const unsigned char *)value; *p; p++) {
        if (!isPubidChar(*p)) return identifierError(interp, "public", value);
    }
    return TCL_OK;
}

extern "C" int tcldom_checkSystemId(Tcl_Interp *interp, const char *value)
{
    if (std::strchr(value, '"') && std::strchr(value, '\'')) {
        return identifierError(interp, "system", value);
    }
    return TCL_OK;
}
