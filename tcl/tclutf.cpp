// Strings across the Tcl boundary, messages, usage texts and the calls of
// Tcl-level methods.

#include <algorithm>
#include <cstring>
#include <vector>

#include "dom/utf8.h"
#include "tcl/internal.h"

DomString::DomString(Tcl_Obj *obj)
{
    Tcl_DStringInit(&buf_);
    data_ = domGetStringFromObj(obj, &size_, &buf_);
}

DomString::DomString(const char *tclUtf, size_t length)
{
    Tcl_DStringInit(&buf_);
    data_ = domTclToUtf8(tclUtf, static_cast<int>(length), &buf_, &size_);
}

Tcl_Obj *tcldomNewStringObj(const char *utf8, size_t length)
{
    return domNewStringObj(utf8, static_cast<int>(length));
}

// Converts into a temporary buffer and appends n bytes, the length after conversion. It can differ
// from length, as Tcl stores U+0000 as two bytes. obj must be unshared, or Tcl panics.
void tcldomAppendToObj(Tcl_Obj *obj, const char *utf8, size_t length)
{
    Tcl_DString buf;
    Tcl_DStringInit(&buf);
    int n = 0;
    const char *s = domUtf8ToTcl(utf8, static_cast<int>(length), &buf, &n);
    Tcl_AppendToObj(obj, s, n);
    Tcl_DStringFree(&buf);
}

// msg must not view the interpreter's current result: the reset comes before the text is copied.
void tcldomSetResult(Tcl_Interp *interp, std::string_view msg)
{
    Tcl_ResetResult(interp);
    Tcl_SetObjResult(interp, tcldomNewStringObj(msg));
}

// Pads each entry with blanks to the width of the longest: "ab" and "abcd" both take four columns
// after the indent. With count 0 the text is the header alone.
std::string tcldomUsageText(const char *header, const char *const *entries, size_t count)
{
    size_t width = 0;
    for (size_t i = 0; i < count; i++) width = std::max(width, std::strlen(entries[i]));
    std::string text = header;
    for (size_t i = 0; i < count; i++) {
        text += "\n    ";
        text += entries[i];
        text.append(width - std::strlen(entries[i]), ' ');
    }
    return text;
}

// A Tcl-level method is called with fewer words than this.
constexpr int kMaxMethodWords = 50;

// Returns -1, with the interpreter's result untouched, if there is no such global command;
// TCL_ERROR from the checks below comes with a message.
int tcldomCallTclMethod(Tcl_Interp *interp, const std::string &cmdName, int objc,
                        Tcl_Obj *const objv[])
{
    Tcl_Command cmd = Tcl_FindCommand(interp, cmdName.c_str(), nullptr, TCL_GLOBAL_ONLY);
    if (!cmd) return -1;
    Tcl_CmdInfo info;
    if (!Tcl_GetCommandInfoFromToken(cmd, &info) || !info.objProc) {
        tcldomSetResult(interp, "can't access Tcl level method!");
        return TCL_ERROR;
    }
    if (objc >= kMaxMethodWords) {
        tcldomSetResult(interp, "too many args to call Tcl level method!");
        return TCL_ERROR;
    }
    // The words: the command itself (fully qualified, so no relative
    // resolution happens), the object word, then the caller's arguments.
    std::vector<Tcl_Obj *> words;
    words.reserve(static_cast<size_t>(objc));
    words.push_back(Tcl_NewStringObj(cmdName.data(), static_cast<int>(cmdName.size())));
    words.push_back(objv[0]);
    // objv[1], the method's name, is dropped: for "$n foo a b" the words are cmdName, $n, a and b.
    for (int i = 2; i < objc; i++) words.push_back(objv[i]);
    // The new name object starts without a reference, and the script may drop the caller's words,
    // so each word is held across the call.
    for (Tcl_Obj *w : words) Tcl_IncrRefCount(w);
    Tcl_ResetResult(interp);
    int code = Tcl_EvalObjv(interp, static_cast<int>(words.size()), words.data(), 0);
    for (Tcl_Obj *w : words) Tcl_DecrRefCount(w);
    return code;
}
