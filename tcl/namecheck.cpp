// Name and character checks of the creating methods.

#include "tcl/internal.h"

namespace {

int fail(Tcl_Interp *interp, std::string msg)
{
    tcldomSetResult(interp, msg);
    return 0;
}

}  // namespace

extern "C" int tcldom_nameCheck(Tcl_Interp *interp, const char *name, const char *kind,
                                int isQName)
{
    if (isQName ? domIsQNAME(name) : domIsNAME(name)) return 1;
    return fail(interp, std::string("Invalid ") + kind + " name '" + name + "'");
}

extern "C" int tcldom_PINameCheck(Tcl_Interp *interp, const char *name)
{
    if (domIsPINAME(name)) return 1;
    return fail(interp, std::string("Invalid processing instruction name '") + name + "'");
}

extern "C" int tcldom_textCheck(Tcl_Interp *interp, const char *text, const char *kind)
{
    if (domIsChar(text)) return 1;
    return fail(interp, std::string("Invalid ") + kind + " value '" + text + "'");
}

extern "C" int tcldom_commentCheck(Tcl_Interp *interp, const char *text)
{
    if (domIsComment(text)) return 1;
    return fail(interp, std::string("Invalid comment value '") + text + "'");
}

extern "C" int tcldom_CDATACheck(Tcl_Interp *interp, const char *text)
{
    if (domIsCDATA(text)) return 1;
    return fail(interp, std::string("Invalid CDATA section value '") + text + "'");
}

extern "C" int tcldom_PIValueCheck(Tcl_Interp *interp, const char *text)
{
    if (domIsPIValue(text)) return 1;
    return fail(interp, std::string("Invalid processing instruction value '") + text + "'");
}
