// Node methods that search the tree: by attribute value, XPointer-style
// by position and kind, by tag name, by ID, and document order tests.

#include <cstring>
#include <memory>
#include <string>

#include "tcl/objcmds.h"

namespace {

// An element with an attribute attrName of exactly that value.
bool hasAttributeValue(domNode *n, const char *name, const char *value, size_t length)
{
    for (domAttrNode *a = n->firstAttr; a; a = a->nextSibling) {
        // The lengths are compared before the bytes, so memcmp stays within both buffers and a
        // value that is only a prefix of the other does not match.
        if (std::strcmp(a->nodeName, name) == 0 && static_cast<size_t>(a->valueLength) == length &&
            std::memcmp(a->nodeValue, value, length) == 0)
            return true;
    }
    return false;
}

// What addToList gets through its untyped client data pointer. The list is borrowed:
// xpointerSearch holds the reference to it.
struct ListCollector {
    Tcl_Interp *interp;
    Tcl_Obj *list;
};

// Called by the domXPointer functions with a matching node. It answers 0 when the node was
// appended and 1 when not, the same convention by which xpointerSearch reads rc.
extern "C" int addToList(domNode *node, void *cd)
{
    auto *c = static_cast<ListCollector *>(cd);
    return Tcl_ListObjAppendElement(c->interp, c->list, tcldom_createNodeObj(c->interp, node)) ==
                   TCL_OK
               ? 0
               : 1;
}

enum class Axis { CHILD, DESCENDANT, ANCESTOR, FSIBLING, PSIBLING };

// child|descendant|ancestor|fsibling|psibling instance ?type? ?attrName ?attrValue??
int xpointerSearch(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[],
                   Axis axis)
{
    // The count includes the node and method words: 3 is the instance alone, 6 adds type,
    // attribute name and value.
    if (objc < 3 || objc > 6)
        return tcldomWrongArgs(interp, objv, "instance|all ?type? ?attr value?");
    int all = 0, instance = 0;
    if (std::strcmp(Tcl_GetString(objv[2]), "all") == 0) {
        // instance stays 0 here; the search functions get both values.
        all = 1;
    } else if (Tcl_GetIntFromObj(nullptr, objv[2], &instance) != TCL_OK) {
        tcldomSetResult(interp, "instance must be integer or 'all'");
        return TCL_ERROR;
    }
    // Without a type word, or with a plain element name, the search is for elements.
    domNodeType type = ELEMENT_NODE;
    // Declared out here because el, an and av below point into these strings, which must outlive
    // the search. A null pointer stands for a word that was not given.
    std::unique_ptr<DomString> element, attrName, attrValue;
    if (objc > 3) {
        const char *t = Tcl_GetString(objv[3]);
        // A leading '#' marks a node kind; another word is taken as an element name and leaves
        // type at ELEMENT_NODE.
        if (t[0] == '#') {
            if (std::strcmp(t, "#text") == 0) type = TEXT_NODE;
            else if (std::strcmp(t, "#cdata") == 0) type = CDATA_SECTION_NODE;
            else if (std::strcmp(t, "#all") == 0) type = ALL_NODES;
            else if (std::strcmp(t, "#element") == 0) type = ELEMENT_NODE;
            else {
                tcldomSetResult(interp, "wrong node type");
                return TCL_ERROR;
            }
        } else {
            element = std::make_unique<DomString>(objv[3]);
        }
    }
    if (objc > 4) {
        // Only elements have attributes, so "#text" or "#cdata" followed by an attribute name is
        // an error. "#all" is let through, as it includes elements.
        if (type != ELEMENT_NODE && type != ALL_NODES) {
            tcldomSetResult(interp, "Attribute search only for element nodes");
            return TCL_ERROR;
        }
        attrName = std::make_unique<DomString>(objv[4]);
        // A missing value is passed on as "*" with length 1, so "child all item id" and "child all
        // item id *" make the same search.
        attrValue = objc > 5 ? std::make_unique<DomString>(objv[5])
                             : std::make_unique<DomString>("*", 1);
    }
    Tcl_ResetResult(interp);
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    // This reference keeps the list alive during the search. On success the interpreter takes its
    // own before ours is dropped; on failure the drop below frees the list with what was
    // collected.
    Tcl_IncrRefCount(list);
    ListCollector c{interp, list};
    const char *el = element ? element->c_str() : nullptr;
    const char *an = attrName ? attrName->c_str() : nullptr;
    const char *av = attrValue ? attrValue->c_str() : nullptr;
    int al = attrValue ? attrValue->length() : 0;
    // The descendant and ancestor searches get the address of counter, so it has to start at 0 for
    // each call.
    int counter = 0, rc = 0;
    switch (axis) {
    case Axis::CHILD:
        rc = domXPointerChild(node, all, instance, type, el, an, av, al, addToList, &c);
        break;
    case Axis::DESCENDANT:
        rc = domXPointerDescendant(node, all, instance, &counter, type, el, an, av, al, addToList,
                                   &c);
        break;
    case Axis::ANCESTOR:
        rc = domXPointerAncestor(node, all, instance, &counter, type, el, an, av, al, addToList,
                                 &c);
        break;
    case Axis::FSIBLING:
    // Both sibling directions share one function; its second argument is true for following
    // siblings and false for preceding ones.
    case Axis::PSIBLING:
        rc = domXPointerXSibling(node, axis == Axis::FSIBLING, all, instance, type, el, an, av,
                                 al, addToList, &c);
        break;
    }
    if (rc == 0) Tcl_SetObjResult(interp, list);
    Tcl_DecrRefCount(list);
    return rc == 0 ? TCL_OK : TCL_ERROR;
}

// Whether a node without parent is part of its document's tree.
bool inTree(domNode *n)
{
    domDocument *doc = n->ownerDocument;
    return n->parentNode || n == doc->documentElement || n == doc->rootNode;
}

}  // namespace

// nsIndex says how to match. With -1 the pattern is held against the qualified name and namespaces
// are ignored. Otherwise it is held against the local name, and the namespace must fit: -3 takes
// any, -4 takes none, -2 compares the URI text, and another number is the index of one namespace.
// uri is read for -2 alone, so it may be null with the others.
int tcldomElementsByTagName(Tcl_Interp *interp, const char *pattern, domNode *top,
                            int nsIndex, const char *uri)
{
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(list);
    domDocument *doc = top->ownerDocument;
    // Starting from the node after top leaves top itself out of the result, unlike nodeFind, which
    // begins with its own node.
    for (domNode *n = domWalkNext(top, top); n; n = domWalkNext(n, top)) {
        if (n->nodeType == ELEMENT_NODE) {
            bool nsFits = true;
            const char *name = n->nodeName;
            if (nsIndex != -1) {
                // For an element p:item the pattern sees "p:item" with -1 and "item" here.
                name = domGetLocalName(n->nodeName);
                // A namespaceIndex of 0 means no namespace, so ns is then null and the cases below
                // must allow for that.
                domNS *ns = n->namespaceIndex ? domGetNamespaceByIndex(doc, domGetNamespaceIndex(doc, n))
                                              : nullptr;
                switch (nsIndex) {
                case -3: break;
                // An empty URI counts as no namespace too, as with xmlns="".
                case -4: nsFits = !ns || !ns->uri[0]; break;
                case -2: nsFits = ns && std::strcmp(ns->uri, uri) == 0; break;
                default: nsFits = domGetNamespaceIndex(doc, n) == nsIndex; break;
                }
            }
            // Tcl_StringMatch takes glob patterns, so "it*" finds "item". The append needs an
            // unshared list, which holds while ours is its one reference.
            if (nsFits && Tcl_StringMatch(name, pattern))
                Tcl_ListObjAppendElement(nullptr, list, tcldom_createNodeObj(interp, n));
        }
    }
    Tcl_SetObjResult(interp, list);
    Tcl_DecrRefCount(list);
    return TCL_OK;
}

// Turns a URI into the nsIndex that tcldomElementsByTagName expects. On false the URI is in no
// entry of the document's table and *nsIndex is left unset, so the caller must not use it.
bool tcldomNamespaceSelector(domDocument *doc, const char *uri, int *nsIndex)
{
    if (std::strcmp(uri, "*") == 0) {
        *nsIndex = -3;
        return true;
    }
    if (!uri[0]) {
        *nsIndex = -4;
        return true;
    }
    // One URI can have several entries, for instance one for each prefix. If it stands at index 2
    // and again at 5, the first match stores 2, and found ends at 2, which turns the answer into
    // -2: comparing with index 2 alone would miss the elements bound through 5.
    int found = 0;
    for (int i = 0; i <= doc->nsLast; i++) {
        domNS *ns = doc->namespaces[i];
        if (ns && std::strcmp(ns->uri, uri) == 0) {
            if (++found == 1) *nsIndex = ns->index;
        }
    }
    if (found > 1) *nsIndex = -2;
    return found > 0;
}

// $node find attrName attrValue ?objVar?
// The first element, in document order from the node itself, with that
// attribute value.
int nodeFind(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    if (objc < 4 || objc > 5)
        return tcldomWrongArgs(interp, objv, "attrName attrVal ?nodeObjVar?");
    DomString name(objv[2]);
    DomString value(objv[3]);
    domNode *hit = nullptr;
    // The walk starts with the node itself and stays below it, and !hit ends it at the first
    // match.
    for (domNode *n = node; n && !hit; n = domWalkNext(n, node)) {
        if (n->nodeType == ELEMENT_NODE &&
            hasAttributeValue(n, name.c_str(), value.c_str(), value.size()))
            hit = n;
    }
    // Word 4 is the optional variable name. A search without a match takes the same path, with a
    // null node.
    return tcldomReturnNode(interp, hit, objc, objv, 4);
}

// $node child number|all ?type? ?attrName attrValue?
int nodeChild(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    return xpointerSearch(interp, node, objc, objv, Axis::CHILD);
}

// $node descendant number|all ?type? ?attrName attrValue?
int nodeDescendant(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    return xpointerSearch(interp, node, objc, objv, Axis::DESCENDANT);
}

// $node ancestor number|all ?type? ?attrName attrValue?
int nodeAncestor(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    return xpointerSearch(interp, node, objc, objv, Axis::ANCESTOR);
}

// $node fsibling number|all ?type? ?attrName attrValue?
int nodeFsibling(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    return xpointerSearch(interp, node, objc, objv, Axis::FSIBLING);
}

// $node psibling number|all ?type? ?attrName attrValue?
int nodePsibling(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    return xpointerSearch(interp, node, objc, objv, Axis::PSIBLING);
}

// $node getElementById id
// The element registered under id, or the empty string.
int nodeGetElementById(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    if (objc != 3) return tcldomWrongArgs(interp, objv, "id");
    DomString id(objv[2]);
    // A document may have no ID table, in which case the lookup is skipped.
    Tcl_HashTable *ids = node->ownerDocument->ids;
    Tcl_HashEntry *e = ids ? Tcl_FindHashEntry(ids, id.c_str()) : nullptr;
    // Nothing is set here: the empty result comes from the reset in dispatch, so this method's
    // table row must not claim setsResult.
    if (!e) return TCL_OK;
    return tcldom_returnNodeObj(interp, static_cast<domNode *>(Tcl_GetHashValue(e)), 0, nullptr);
}

// $node getElementsByTagName pattern
// The descendant elements (not the node itself) whose qualified name matches.
int nodeGetElementsByTagName(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    if (objc != 3) return tcldomWrongArgs(interp, objv, "elementName");
    if (node->nodeType != ELEMENT_NODE) {
        tcldomSetResult(interp, "Node must be an element node.");
        return TCL_ERROR;
    }
    DomString pattern(objv[2]);
    return tcldomElementsByTagName(interp, pattern.c_str(), node, -1, nullptr);
}

// $node getElementsByTagNameNS uri localPattern
int nodeGetElementsByTagNameNS(Tcl_Interp *interp, domNode *node, int objc,
                               Tcl_Obj *const objv[])
{
    if (objc != 4) return tcldomWrongArgs(interp, objv, "uri localname");
    if (node->nodeType != ELEMENT_NODE) {
        tcldomSetResult(interp, "Node must be an element node.");
        return TCL_ERROR;
    }
    DomString uri(objv[2]);
    DomString pattern(objv[3]);
    int nsIndex;
    // A URI without an entry ends the search at once. The empty result again relies on the reset
    // in dispatch.
    if (!tcldomNamespaceSelector(node->ownerDocument, uri.c_str(), &nsIndex)) return TCL_OK;
    return tcldomElementsByTagName(interp, pattern.c_str(), node, nsIndex,
                                   uri.c_str());
}

// $node precedes otherNode
// Whether the node comes before otherNode in document order.
int nodePrecedes(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    if (objc != 3) return tcldomWrongArgs(interp, objv, "node");
    BusyMark mark;
    domNode *other = tcldomLookupNode(interp, objv[2], &mark.doc);
    if (!other) return TCL_ERROR;
    // The order test comes last, since it has meaning only for two nodes of the same document that
    // are both in its tree.
    if (other->ownerDocument != node->ownerDocument) {
        tcldomSetResult(interp, "Cannot compare the relative order of nodes out of different "
                                "documents.");
        return TCL_ERROR;
    }
    if (!inTree(node) || !inTree(other)) {
        tcldomSetResult(interp, "Cannot compare the relative order of a node with a node out of "
                                "the fragment list.");
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(domPrecedes(node, other)));
    return TCL_OK;
}
