// Name and character checks of the creating methods.

#include "tcl/objcmds.h"

namespace {

// Returns 0, not TCL_ERROR: the checks here answer 1 for valid and 0 for refused, and a caller
// turns the 0 into its own TCL_ERROR.
int fail(Tcl_Interp *interp, std::string msg)
{
    tcldomSetResult(interp, msg);
    return 0;
}

int invalidName(Tcl_Interp *interp, const char *kind, const char *shown)
{
    return fail(interp, std::string("Invalid ") + kind + " name '" + shown + "'");
}

// False when the name holds a NUL byte: strlen stops there, so three bytes with a NUL in the
// middle give 2 against a size of 3.
bool whole(const DomString &name) { return std::strlen(name.c_str()) == name.size(); }

}  // namespace

extern "C" int tcldom_nameCheck(Tcl_Interp *interp, const char *name, const char *kind,
                                int isQName)
{
    // The caller picks the rule: nodeSetAttribute passes isQName 0, nodeSetAttributeNS passes 1.
    if (isQName ? domIsQNAME(name) : domIsNAME(name)) return 1;
    return invalidName(interp, kind, name);
}

extern "C" int tcldom_PINameCheck(Tcl_Interp *interp, const char *name)
{
    if (domIsPINAME(name)) return 1;
    return invalidName(interp, "processing instruction", name);
}

bool tcldomNameOk(Tcl_Interp *interp, const DomString &name, Tcl_Obj *word, const char *kind,
                  int isQName, bool check)
{
    if (check) return tcldom_nameCheck(interp, tcldomCheckForm(name, word), kind, isQName);
    // Even with checking off, a name with a NUL inside is refused, since callers such as
    // nodeSetAttribute go on with c_str() and would store it cut short. The message shows the
    // caller's word, and the 0 from invalidName makes the whole expression false.
    return whole(name) || invalidName(interp, kind, Tcl_GetString(word));
}

bool tcldomPINameOk(Tcl_Interp *interp, const DomString &target, Tcl_Obj *word, bool check)
{
    if (check) return tcldom_PINameCheck(interp, tcldomCheckForm(target, word));
    return whole(target) || invalidName(interp, "processing instruction", Tcl_GetString(word));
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
