// Helpers shared by the source files of the Tcl command layer (tcl/).
// Not part of the public interface.
//
// Errors: this layer is the boundary.  It turns the codes and messages of
// the layers below (domException, XPATH_* with errMsg, NULL results) into
// interpreter results and TCL_ERROR; the layers below never see the
// interpreter.  Every command procedure runs its body in tcldomGuard:
// std::bad_alloc becomes "out of memory", any other exception "internal
// error".
#pragma once

#include <string>
#include <string_view>

#include "tcl/tcldom.h"

// ---------------------------------------------------------------------
// Strings across the Tcl boundary
// ---------------------------------------------------------------------

// Tcl keeps U+0000 as C0 80 and characters above U+FFFF as surrogate
// pairs; the DOM holds standard UTF-8.  These convert, with a fast path
// (no copy) when nothing needs converting.

// obj's string (or Tcl text) in standard UTF-8, converted with the DOM
// core's helpers; no copy when nothing needs converting.  Valid while the
// source string and this holder live.
struct DomString {
    explicit DomString(Tcl_Obj *obj);
    DomString(const char *tclUtf, size_t length);
    ~DomString() { Tcl_DStringFree(&buf_); }
    DomString(const DomString &) = delete;
    DomString &operator=(const DomString &) = delete;
    const char *c_str() const { return data_; }
    size_t size() const { return static_cast<size_t>(size_); }
    int length() const { return size_; }
    std::string_view view() const { return {data_, size()}; }

  private:
    Tcl_DString buf_;
    const char *data_;
    int size_ = 0;
};

// A new Tcl object (reference count 0) holding DOM text.
Tcl_Obj *tcldomNewStringObj(const char *utf8, size_t length);
inline Tcl_Obj *tcldomNewStringObj(std::string_view s)
{
    return tcldomNewStringObj(s.data(), s.size());
}
// Appends DOM text to a Tcl object.
void tcldomAppendToObj(Tcl_Obj *obj, const char *utf8, size_t length);

// Makes a message the interpreter result.
void tcldomSetResult(Tcl_Interp *interp, std::string_view msg);

// ---------------------------------------------------------------------
// Usage texts and Tcl-level method fallbacks
// ---------------------------------------------------------------------

// header, then each entry on its own line, indented by four blanks and
// padded with blanks to the width of the longest entry.
std::string tcldomUsageText(const char *header, const char *const *entries, size_t count);

// Runs the fully qualified command cmdName with the words method word,
// objv[0], objv[2...] (a method an unknown word was forwarded to).
// Returns -1 when there is no such command, else the command's code.
int tcldomCallTclMethod(Tcl_Interp *interp, const std::string &cmdName, int objc,
                        Tcl_Obj *const objv[]);

// ---------------------------------------------------------------------
// Command procedures behind the C interface
// ---------------------------------------------------------------------

// Catches what must not cross the Tcl boundary.
template <typename F>
int tcldomGuard(Tcl_Interp *interp, F &&body)
{
    try {
        return body();
    } catch (const std::bad_alloc &) {
        Tcl_ResetResult(interp);
        Tcl_SetObjResult(interp, Tcl_NewStringObj("out of memory", -1));
        return TCL_ERROR;
    } catch (...) {
        Tcl_ResetResult(interp);
        Tcl_SetObjResult(interp, Tcl_NewStringObj("internal error", -1));
        return TCL_ERROR;
    }
}

// Saves and restores the token flag around one command call.
struct CommandScope {
    CommandScope(tcldomThreadData *td, int generic)
        : td_(td), saved_(tcldom_enterCommand(td, generic)) {}
    ~CommandScope() { tcldom_leaveCommand(td_, saved_); }
    CommandScope(const CommandScope &) = delete;
    CommandScope &operator=(const CommandScope &) = delete;

  private:
    tcldomThreadData *td_;
    int saved_;
};

// The document's holds and registered nodes are looked after in
// objnames.cpp; the DOM core's release hook is tcldom_deleteNodeCB.

// ---------------------------------------------------------------------
// Holds: documents kept while scripts run
// ---------------------------------------------------------------------
//
// Every operation that runs a script in the middle of its work (XPath
// extension functions, creation bodies of appendFromScript, resolvers,
// channel handlers reached by asXML/asHTML -channel, XSLT messages and
// extension functions, ...) keeps pointers into documents across that
// script, and the script may delete or move anything.  Such an operation
// declares one HoldSet for its whole duration and adds to it every
// document whose nodes it keeps:
//
//     HoldSet holds;
//     holds.add(node);                 // node's document
//     ... run the script ...
//     if (!tcldomNodeAlive(node)) return tcldomNodeDeleted(interp);
//
// While a document is held by any set:
//   - deleting it ($doc delete, the last interpreter letting go) removes
//     its command and its names at once; its memory goes when the last
//     hold ends (the last set, or lookup mark, lets go);
//   - deleted nodes are unlinked and parked, never freed; when the last
//     hold ends they are freed, unless a command of another interpreter
//     still names one of them (then they stay until the document goes,
//     and that command answers "node has been deleted"); attributes
//     removed from its elements are parked too, and freed then;
//   - moving nodes out of it into another document (appendChild and the
//     like) makes every set of this thread that holds it hold the other
//     document too, so a node the operation keeps never ends up in a
//     document it does not hold.
// Parked memory stays valid, so an operation may go on walking what it
// keeps; but when the script returns it checks the nodes it is about to
// use or hand out with tcldomNodeAlive: a node deleted meanwhile, or one
// of a document deleted meanwhile, gives "node has been deleted".
//
// Nodes that a script hands back (an extension function's node list)
// are resolved with tcldomLookupHeldNode, which adds their document to the
// set in the same step.  Sets nest; HoldSet::innermost() is the newest
// one of this thread (the callback of an XPath extension function adds
// to it, so run the evaluation inside a set).  One thread only: a set is
// made, used and ended by the thread whose stack it lives on.
class HoldSet {
  public:
    HoldSet();
    ~HoldSet();
    HoldSet(const HoldSet &) = delete;
    HoldSet &operator=(const HoldSet &) = delete;

    // Holds doc (once; NULL is ignored).  Only a document handed out to
    // scripts (or held already) is held: scripts cannot reach any other,
    // and a hold on it would free it when the hold ends.
    void add(domDocument *doc);
    void add(domNode *node);         // its document (an attribute's element's)
    // Takes over a busy mark the caller took on doc (tcldom_docBusy).
    void adopt(domDocument *doc);
    bool holds(const domDocument *doc) const;

    // This thread's newest set, or NULL.
    static HoldSet *innermost();
    // After nodes moved from one document to another: every set of this
    // thread that holds from holds to as well.
    static void nodesMoved(domDocument *from, domDocument *to);

  private:
    domDocument *inline_[4];
    domDocument **docs_ = inline_;
    int count_ = 0, capacity_ = 4;
    HoldSet *outer_;
};

// A busy mark on doc if it was handed out or is held already (HoldSet).
bool tcldomHoldDocument(domDocument *doc);

// Whether node may still be used: not deleted, and its document not
// deleted meanwhile (parked memory is valid, but no longer the tree).
bool tcldomNodeAlive(const domNode *node);
// doc's cache of compiled XPath expressions (made when first asked for;
// it goes with the document).  Throws std::bad_alloc.
struct xpathCache *tcldomDocCache(domDocument *doc);

// Whether doc was deleted by its last holder while a hold kept it.
bool tcldomDocDropped(const domDocument *doc);
// Sets "node has been deleted"; TCL_ERROR.
int tcldomNodeDeleted(Tcl_Interp *interp);

// ---------------------------------------------------------------------
// Lookups that keep the record alive
// ---------------------------------------------------------------------

// Like tcldom_getDocumentFromObj / tcldom_getNodeFromObj, but when the
// interpreter holds no reference to the document, a busy mark is taken in
// the same critical section as the lookup (another thread could free the
// document otherwise); *marked is then the document, to be handed to
// tcldom_docIdle when the call is done (a BusyMark does it).  These marks
// are holds like those of a HoldSet, for one method call.  In a safe
// interpreter names resolve only for documents it holds (anyInterp: any
// document, for dom attachDocument's own check).
domDocument *tcldomLookupDocument(Tcl_Interp *interp, Tcl_Obj *name, domDocument **marked,
                                  bool anyInterp = false);
domNode *tcldomLookupNode(Tcl_Interp *interp, Tcl_Obj *name, domDocument **marked);

// The same for the node of a node object command's client data.
domNode *tcldomNodeOfCommand(Tcl_Interp *interp, ClientData cd, domDocument **marked);

// A node name handed back by a script, for an operation that keeps the
// node: the live node (never a parked one: "node has been deleted"),
// with its document added to holds in the same critical section.  NULL
// with the lookup's message in *errMsg (static text).
domNode *tcldomLookupHeldNode(Tcl_Interp *interp, const char *name, HoldSet &holds,
                              const char **errMsg);

// Releases a mark taken by the lookups above, at the end of a scope.
struct BusyMark {
    domDocument *doc = nullptr;
    BusyMark() = default;
    ~BusyMark() { if (doc) tcldom_docIdle(doc); }
    BusyMark(const BusyMark &) = delete;
    BusyMark &operator=(const BusyMark &) = delete;
};

// The node's name as tcldom_createNodeObj gives it, but possibly an object
// the registry keeps (shared: never modify it; hold a reference or hand
// it straight to the result or a list).
Tcl_Obj *tcldomNodeName(Tcl_Interp *interp, domNode *node);

