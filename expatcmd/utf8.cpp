// Strings between expat's standard UTF-8 and Tcl's internal form, on top
// of the DOM core's converters (dom/utf8.h).

#include "dom/utf8.h"
#include "expatcmd/internal.h"

Tcl_Obj *expatNewObj(const char *s, int len)
{
    return domNewStringObj(s, len);
}

const char *expatToUtf8(const char *s, int len, std::string &buf, int *outLen)
{
    if (!domTclNeedsConversion(s, len)) {
        *outLen = len;
        return s;
    }
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    int n = 0;
    const char *u = domTclToUtf8(s, len, &ds, &n);
    buf.assign(u, static_cast<size_t>(n));
    Tcl_DStringFree(&ds);
    *outLen = n;
    return buf.data();
}
