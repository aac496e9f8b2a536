// readlock / writelock of documents and nodes: a script run under the
// document's reader/writer lock.

#include "dom/locks.h"
#include "tcl/objcmds.h"

namespace {

int evalLockedMethod(Tcl_Interp *interp, domDocument *doc, int objc, Tcl_Obj *const objv[],
                     int how)
{
    if (objc != 3) {
        Tcl_WrongNumArgs(interp, 2, objv, "script");
        return TCL_ERROR;
    }
    return tcldom_EvalLocked(interp, objv, doc, how);
}

}  // namespace

// The document stays in memory while the script runs (it may delete the
// document: the lock record must not go back to the pool while held).
extern "C" int tcldom_EvalLocked(Tcl_Interp *interp, Tcl_Obj *const objv[], domDocument *doc,
                                 int how)
{
    HoldSet holds;
    holds.add(doc);
    domLocks *lock = static_cast<domLocks *>(doc->lock);
    switch (domLocksLock(lock, how)) {
    case DOM_LOCK_OK:
        break;
    case DOM_LOCK_NESTED:
        tcldomSetResult(interp, DOM_LOCK_NESTED_MSG);
        return TCL_ERROR;
    default:
        tcldomSetResult(interp, "out of memory");
        return TCL_ERROR;
    }
    Tcl_Obj *script = objv[2];
    Tcl_IncrRefCount(script);
    Tcl_AllowExceptions(interp);
    int code = Tcl_EvalObjEx(interp, script, 0);
    Tcl_DecrRefCount(script);
    if (code == TCL_ERROR) {
        Tcl_Obj *info = Tcl_ObjPrintf("\n    (\"%s %s\" body line %d)", Tcl_GetString(objv[0]),
                                      Tcl_GetString(objv[1]), Tcl_GetErrorLine(interp));
        Tcl_IncrRefCount(info);
        Tcl_AddErrorInfo(interp, Tcl_GetString(info));
        Tcl_DecrRefCount(info);
    }
    domLocksUnlock(lock);
    return code == TCL_BREAK ? TCL_OK : code;
}

// $node readlock script
int nodeReadlock(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    return evalLockedMethod(interp, node->ownerDocument, objc, objv, DOM_LOCK_READ);
}

// $node writelock script
int nodeWritelock(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    return evalLockedMethod(interp, node->ownerDocument, objc, objv, DOM_LOCK_WRITE);
}

// $doc readlock script
int docReadlock(DocCall &call)
{
    return evalLockedMethod(call.interp, call.doc, call.objc, call.objv, DOM_LOCK_READ);
}

// $doc writelock script
int docWritelock(DocCall &call)
{
    return evalLockedMethod(call.interp, call.doc, call.objc, call.objv, DOM_LOCK_WRITE);
}
