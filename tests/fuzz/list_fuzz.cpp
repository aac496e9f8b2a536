// The nested-list form (appendFromList): the fuzz data is the list text.
// The first byte switches the name and character checks.  The nodes are
// appended under a document element and the tree is checked.  With the
// name checks on, its list form read back into a second document must
// give the same list form (unchecked names may hold anything, a NUL or a
// "#text", that the list form cannot tell apart); with the character
// checks on too (names and text are then XML), the XML form must
// round-trip.
#include "fuzz_support.h"
#include "serialize/serialize.h"

namespace {

std::string listOf(domNode *node)
{
    Tcl_Obj *l = tcldom_treeAsTclList(fuzz::interp(), node);
    if (!l) fuzz::fail("asList failed", "");
    Tcl_IncrRefCount(l);
    std::string s = Tcl_GetString(l);
    Tcl_DecrRefCount(l);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > fuzz::maxInput) return 0;
    fuzz::Input in(data, size);
    int flags = in.byte();
    bool checks = (flags & 3) == 3;
    Tcl_Interp *ip = fuzz::interp();
    Tcl_Obj *list = fuzz::tclString(std::string(reinterpret_cast<const char *>(in.p), in.n));
    Tcl_IncrRefCount(list);
    domDocument *doc = domCreateDocument(ip, nullptr, "top");
    int code = serializeAppendFromList(ip, doc->documentElement, list, flags & 1, (flags >> 1) & 1);
    Tcl_DecrRefCount(list);
    Tcl_ResetResult(ip);
    fuzz::checkTree(doc);
    std::string first = listOf(doc->documentElement);
    if (code == TCL_OK && (flags & 1)) {
        // Read the children's list forms back into a fresh document.
        domDocument *again = domCreateDocument(ip, nullptr, "top");
        Tcl_Obj *whole = tcldom_treeAsTclList(ip, doc->documentElement);
        Tcl_IncrRefCount(whole);
        Tcl_Obj *children;
        Tcl_ListObjIndex(nullptr, whole, 2, &children);
        int n = 0;
        Tcl_Obj **items;
        Tcl_ListObjGetElements(nullptr, children, &n, &items);
        for (int i = 0; i < n; i++) {
            if (serializeAppendFromList(ip, again->documentElement, items[i], flags & 1,
                                        (flags >> 1) & 1) != TCL_OK)
                fuzz::fail("list form does not read back", std::string(Tcl_GetStringResult(ip)) + "\n" + Tcl_GetString(items[i]));
        }
        Tcl_DecrRefCount(whole);
        std::string second = listOf(again->documentElement);
        if (second != first) fuzz::fail("list form differs after reading it back", first + "\n----\n" + second);
        fuzz::checkTree(again);
        fuzz::freeDoc(again);
        if (checks) fuzz::roundTrip(doc);
    }
    fuzz::freeDoc(doc);
    return 0;
}
