/*
 * list.cpp --
 *
 *	The nested-list form of a tree and building nodes from it:
 *	  element                {name {attr value ...} {child ...}}
 *	  text, CDATA section    {#text value}   ({#cdata value} read too)
 *	  comment                {#comment value}
 *	  processing instr.      {#pi target data}
 *	Both directions walk with a heap stack, so depth costs no C stack.
 */

#include "serialize/command.h"
#include "serialize/serialize.h"
#include "dom/utf8.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

using namespace kelp_serialize;

namespace {

/* ------------------------------------------------------------------ */
/* Tree to list                                                        */
/* ------------------------------------------------------------------ */

Tcl_Obj *pairList(const char *tag, Tcl_Obj *a, Tcl_Obj *b = nullptr)
{
    Tcl_Obj *items[3] = {Tcl_NewStringObj(tag, -1), a, b};
    return Tcl_NewListObj(b ? 3 : 2, items);
}

Tcl_Obj *textList(const char *tag, const char *value, int length)
{
    return pairList(tag, newTclString(value, (size_t)length));
}

/* The list of a node that is not an element, or NULL for other kinds. */
Tcl_Obj *leafList(domNode *node)
{
    switch (node->nodeType) {
    case TEXT_NODE:
    case CDATA_SECTION_NODE: {
        domTextNode *t = coerceToTextNode(node);
        return textList("#text", t->nodeValue, t->valueLength);
    }
    case COMMENT_NODE: {
        domTextNode *t = coerceToTextNode(node);
        return textList("#comment", t->nodeValue, t->valueLength);
    }
    case PROCESSING_INSTRUCTION_NODE: {
        domProcessingInstructionNode *pi = coerceToProcessingInstructionNode(node);
        return pairList("#pi", newTclString(pi->targetValue, (size_t)pi->targetLength),
                        newTclString(pi->dataValue, (size_t)pi->dataLength));
    }
    default:
        return nullptr;
    }
}

Tcl_Obj *attributeList(domNode *elem)
{
    Tcl_Obj *attrs = Tcl_NewListObj(0, NULL);
    for (domAttrNode *a = elem->firstAttr; a; a = a->nextSibling) {
        Tcl_ListObjAppendElement(NULL, attrs, newTclString(a->nodeName, std::strlen(a->nodeName)));
        Tcl_ListObjAppendElement(NULL, attrs, newTclString(a->nodeValue, (size_t)a->valueLength));
    }
    return attrs;
}

struct ListFrame {
    domNode *elem;
    domNode *next;
    Tcl_Obj *children;  /* one reference held */
};

Tcl_Obj *elementList(const ListFrame &f)
{
    Tcl_Obj *items[3] = {
        newTclString(f.elem->nodeName, std::strlen(f.elem->nodeName)),
        attributeList(f.elem), f.children
    };
    return Tcl_NewListObj(3, items);
}

Tcl_Obj *treeAsList(domNode *node)
{
    if (node->nodeType != ELEMENT_NODE) {
        Tcl_Obj *leaf = leafList(node);
        return leaf ? leaf : Tcl_NewObj();
    }
    std::vector<ListFrame> stack;
    struct Release {  /* drops the held child lists if anything throws */
        std::vector<ListFrame> &s;
        ~Release() { for (ListFrame &f : s) Tcl_DecrRefCount(f.children); }
    } release{stack};

    auto open = [&stack](domNode *elem) {
        Tcl_Obj *children = Tcl_NewListObj(0, NULL);
        Tcl_IncrRefCount(children);
        stack.push_back(ListFrame{elem, elem->firstChild, children});
    };
    open(node);
    for (;;) {
        ListFrame &f = stack.back();
        domNode *child = f.next;
        if (child) {
            f.next = child->nextSibling;
            if (child->nodeType == ELEMENT_NODE) {
                open(child);
            } else if (Tcl_Obj *leaf = leafList(child)) {
                Tcl_ListObjAppendElement(NULL, f.children, leaf);
            }
            continue;
        }
        ListFrame done = f;
        stack.pop_back();
        Tcl_Obj *list = elementList(done);
        Tcl_DecrRefCount(done.children);  /* now held by list */
        if (stack.empty()) return list;
        Tcl_ListObjAppendElement(NULL, stack.back().children, list);
    }
}

/* ------------------------------------------------------------------ */
/* List to tree                                                        */
/* ------------------------------------------------------------------ */

int fail(Tcl_Interp *interp, const char *msg)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj(msg, -1));
    return TCL_ERROR;
}

/* "Invalid <what> '<value>'" as the result; returns TCL_ERROR. */
int invalid(Tcl_Interp *interp, const char *what, Tcl_Obj *value)
{
    Tcl_Obj *msg = Tcl_NewStringObj("Invalid ", -1);
    Tcl_AppendStringsToObj(msg, what, " '", Tcl_GetString(value), "'", (char *)NULL);
    Tcl_SetObjResult(interp, msg);
    return TCL_ERROR;
}

/* A word of the list in standard UTF-8 (held in an own buffer). */
struct Utf8Word {
    Tcl_DString buf;
    const char *bytes;
    int         length;
    explicit Utf8Word(Tcl_Obj *obj) {
        Tcl_DStringInit(&buf);
        bytes = domGetStringFromObj(obj, &length, &buf);
    }
    ~Utf8Word() { Tcl_DStringFree(&buf); }
    Utf8Word(const Utf8Word &) = delete;
    Utf8Word &operator=(const Utf8Word &) = delete;
    /* No NUL inside and accepted by check. */
    bool passes(int (*check)(const char *)) const {
        return std::strlen(bytes) == (size_t)length && check(bytes);
    }
    /* A name: accepted by check when names are checked, and whole in any
     * case (a name holding U+0000 can never be written as XML). */
    bool nameOk(bool checkNames, int (*check)(const char *)) const {
        return checkNames ? passes(check) : std::strlen(bytes) == (size_t)length;
    }
};

/*
 * Builds in post-order: an element is filled while it is still detached
 * and appended to its parent once its subtree is complete, so no append
 * has to look up a long chain of ancestors.  When building stops early,
 * the open elements are attached as they are, which leaves the same tree
 * as appending each element at once would have.
 */
struct Builder {
    Tcl_Interp *interp;
    bool        checkNames;
    bool        checkCharData;
    domReadScope *scope;  /* namespaces in force at the element being filled */

    struct Frame {
        domNode  *elem;     /* being filled, detached */
        domNode  *attachTo; /* its parent */
        Tcl_Obj  *list;     /* the children list, one reference held */
        Tcl_Obj **items;
        int       count;
        int       index;
    };
    std::vector<Frame> stack;

    ~Builder()
    {
        for (Frame &f : stack) Tcl_DecrRefCount(f.list);
        domReadScopeFree(scope);
    }

    int appendNode(domNode *parent, domNode *child)
    {
        domException e = domReadAppend(parent, child);
        if (e != OK) return fail(interp, domException2String(e));
        return TCL_OK;
    }

    int textLike(domNode *parent, const char *kind, Tcl_Obj *value)
    {
        Utf8Word v(value);
        domNodeType type;
        if (std::strcmp(kind, "#text") == 0) {
            type = TEXT_NODE;
            if (checkCharData && !v.passes(domIsChar)) return invalid(interp, "text value", value);
        } else if (std::strcmp(kind, "#comment") == 0) {
            type = COMMENT_NODE;
            if (checkCharData && !v.passes(domIsComment)) {
                return invalid(interp, "comment value", value);
            }
        } else {
            type = CDATA_SECTION_NODE;
            if (checkCharData && !v.passes(domIsCDATA)) {
                return invalid(interp, "CDATA section value", value);
            }
        }
        domTextNode *t = domNewTextNode(parent->ownerDocument, v.bytes, v.length, type);
        if (!t) throw std::bad_alloc();
        return appendNode(parent, reinterpret_cast<domNode *>(t));
    }

    int pi(domNode *parent, Tcl_Obj *target, Tcl_Obj *data)
    {
        Utf8Word t(target), d(data);
        if (!t.nameOk(checkNames, domIsPINAME)) {
            return invalid(interp, "processing instruction name", target);
        }
        if (checkCharData && !d.passes(domIsPIValue)) {
            return invalid(interp, "processing instruction value", data);
        }
        domProcessingInstructionNode *node = domNewProcessingInstructionNode(
            parent->ownerDocument, t.bytes, t.length, d.bytes, d.length);
        if (!node) throw std::bad_alloc();
        return appendNode(parent, reinterpret_cast<domNode *>(node));
    }

    /* Checks the pairs of list and gives them to elem as a parser reads
     * them (entering elem into the scope); the pairs before a failure are
     * set, and elem is then not entered. */
    int setAttributes(domNode *elem, Tcl_Obj *list)
    {
        int n;
        Tcl_Obj **attrs;
        if (Tcl_ListObjGetElements(interp, list, &n, &attrs) != TCL_OK) return TCL_ERROR;
        if (n % 2) return fail(interp, "invalid attributes list format!");
        std::vector<std::string> words;
        words.reserve((size_t)n);
        int code = TCL_OK;
        for (int i = 0; i < n && code == TCL_OK; i += 2) {
            Utf8Word an(attrs[i]), av(attrs[i + 1]);
            if (!an.nameOk(checkNames, domIsNAME)) {
                code = invalid(interp, "attribute name", attrs[i]);
            } else if (checkCharData && !av.passes(domIsChar)) {
                code = invalid(interp, "attribute value", attrs[i + 1]);
            } else {
                words.emplace_back(an.bytes);
                words.emplace_back(av.bytes);
            }
        }
        int pairs = (int)words.size() / 2;
        std::vector<const char *> names((size_t)pairs), values((size_t)pairs);
        for (int i = 0; i < pairs; i++) {
            names[(size_t)i] = words[2 * (size_t)i].c_str();
            values[(size_t)i] = words[2 * (size_t)i + 1].c_str();
        }
        int failed;
        if (domReadElement(scope, elem, pairs, names.data(), values.data(), &failed) != 0) {
            if (failed < 0) {
                if (elem->ownerDocument->nsLast + 1 >= DOM_MAX_NAMESPACES)
                    return fail(interp, DOM_NS_TABLE_FULL_MSG);
                throw std::bad_alloc();
            }
            return fail(interp, domException2String(NOT_SUPPORTED_ERR));
        }
        if (code != TCL_OK) domReadScopeLeave(scope);
        return code;
    }

    int element(domNode *parent, Tcl_Obj *const items[])
    {
        Utf8Word name(items[0]);
        if (!name.nameOk(checkNames, domIsNAME)) return invalid(interp, "tag name", items[0]);
        domNode *elem = domNewElementNode(parent->ownerDocument, name.bytes, ELEMENT_NODE);
        if (!elem) throw std::bad_alloc();
        Frame f{elem, parent, items[2], nullptr, 0, 0};
        int code = setAttributes(elem, items[1]);
        if (code == TCL_OK) {
            code = Tcl_ListObjGetElements(interp, items[2], &f.count, &f.items);
            if (code != TCL_OK) domReadScopeLeave(scope);
        }
        if (code != TCL_OK) {
            /* inside an open element: attached, and freed with it; the
             * outermost element: never attached */
            if (stack.empty()) domDeleteNode(elem, nullptr, nullptr);
            else appendNode(parent, elem);
            return TCL_ERROR;
        }
        Tcl_IncrRefCount(f.list);
        stack.push_back(f);
        return TCL_OK;
    }

    /* Builds the node of one list under parent (elements push a frame). */
    int node(domNode *parent, Tcl_Obj *list)
    {
        int n;
        Tcl_Obj **items;
        if (Tcl_ListObjGetElements(interp, list, &n, &items) != TCL_OK) return TCL_ERROR;
        if (n < 2 || n > 3) return fail(interp, "invalid node list format!");
        const char *kind = Tcl_GetString(items[0]);
        if (std::strcmp(kind, "#text") == 0 || std::strcmp(kind, "#comment") == 0 ||
            std::strcmp(kind, "#cdata") == 0) {
            if (n != 2) return fail(interp, "invalid text or comment node list format!");
            return textLike(parent, kind, items[1]);
        }
        if (std::strcmp(kind, "#pi") == 0) {
            if (n != 3) return fail(interp, "invalid PI node list format!");
            return pi(parent, items[1], items[2]);
        }
        if (n != 3) return fail(interp, "invalid element node list format!");
        return element(parent, items);
    }

    /* Attaches the innermost open element; TCL_ERROR if that fails. */
    int close()
    {
        Frame f = stack.back();
        stack.pop_back();
        Tcl_DecrRefCount(f.list);
        domReadScopeLeave(scope);
        return appendNode(f.attachTo, f.elem);
    }

    /* After a failure: nothing of the list stays.  Open elements are
     * closed into their (detached) parents, and the outermost one, never
     * attached to the target, is freed with everything built under it.
     * The message of the failure stays the result. */
    void discard()
    {
        Tcl_Obj *msg = Tcl_GetObjResult(interp);
        Tcl_IncrRefCount(msg);
        while (stack.size() > 1) close();
        if (!stack.empty()) {
            Frame f = stack.back();
            stack.pop_back();
            Tcl_DecrRefCount(f.list);
            domReadScopeLeave(scope);
            domDeleteNode(f.elem, nullptr, nullptr);
        }
        Tcl_SetObjResult(interp, msg);
        Tcl_DecrRefCount(msg);
    }

    int build(domNode *parent, Tcl_Obj *list)
    {
        Tcl_IncrRefCount(list);
        int code = node(parent, list);
        while (code == TCL_OK && !stack.empty()) {
            Frame &f = stack.back();
            if (f.index == f.count) {
                code = close();
                continue;
            }
            Tcl_Obj *child = f.items[f.index++];
            code = node(f.elem, child); /* may grow stack */
        }
        if (code != TCL_OK) discard();
        Tcl_DecrRefCount(list);
        return code;
    }
};

} // namespace

/*
 * $node asList
 *
 * The nested-list form of the node and its subtree (a document: its root
 * node), as a new object.
 */
extern "C" Tcl_Obj *tcldom_treeAsTclList(Tcl_Interp *interp, domNode *node)
{
    try {
        if (isDocument(node)) node = reinterpret_cast<domDocument *>(node)->rootNode;
        return treeAsList(node);
    } catch (const std::bad_alloc &) {
        if (interp) outOfMemory(interp);
        return nullptr;
    }
}

/*
 * $node appendFromList nestedList
 *
 * Builds the nodes the list describes as the last child of parent; the
 * command layer passes its check settings and then returns the parent.
 */
extern "C" int serializeAppendFromList(Tcl_Interp *interp, domNode *parent, Tcl_Obj *list,
                                       int checkNames, int checkCharData)
{
    try {
        domReadScope *scope = domReadScopeNew(parent);
        if (!scope) throw std::bad_alloc();
        Builder b{interp, checkNames != 0, checkCharData != 0, scope, {}};
        return b.build(parent, list);
    } catch (const std::bad_alloc &) {
        return outOfMemory(interp);
    }
}
