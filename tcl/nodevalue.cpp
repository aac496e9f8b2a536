// Node methods that read names, kinds, values and attributes.

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "tcl/objcmds.h"

namespace {

// Reports a usage error whose text begins with the first two command words, the node command and
// the method name, followed by text. With a null text just those two words are shown. It returns
// TCL_ERROR so that callers can return the call itself.
int wrongArgs(Tcl_Interp *interp, Tcl_Obj *const objv[], const char *text)
{
    Tcl_WrongNumArgs(interp, 2, objv, text);
    return TCL_ERROR;
}

// Shared refusal of the attribute methods for nodes of another kind. It sets the message and
// yields TCL_ERROR in one step. nodeAttributes does not use it: there a non-element is no error.
int notAnElement(Tcl_Interp *interp)
{
    tcldomSetResult(interp, "NOT_AN_ELEMENT : there are no attributes");
    return TCL_ERROR;
}

// The value of the first attribute named name exactly, or NULL.
domAttrNode *findAttribute(domNode *node, const DomString &name)
{
    // What comes back is the attribute record, not its value, so callers can tell a missing
    // attribute from one with an empty value. The walk follows the element's own attribute chain
    // in order.
    for (domAttrNode *a = node->firstAttr; a; a = a->nextSibling) {
        // Lengths are compared first, so memcmp never reads past the shorter name and a mere
        // prefix cannot match: asking for "id" skips "idx", as 2 is not 3. The comparison is by
        // bytes, hence case-sensitive, and covers the whole qualified name including its prefix.
        if (std::strlen(a->nodeName) == name.size() &&
            std::memcmp(a->nodeName, name.c_str(), name.size()) == 0) {
            return a;
        }
    }
    return nullptr;
}

// The shared part of getAttribute and the "@" shortcut.
int attributeValue(Tcl_Interp *interp, domNode *node, const DomString &name, Tcl_Obj *fallback)
{
    // The kind is checked before the fallback is considered, so a non-element is an error even
    // when the caller supplied a default.
    if (node->nodeType != ELEMENT_NODE) return notAnElement(interp);
    if (domAttrNode *a = findAttribute(node, name)) {
        Tcl_SetObjResult(interp, tcldomNewStringObj(a->nodeValue, static_cast<size_t>(a->valueLength)));
        return TCL_OK;
    }
    // The default stands in only for a missing attribute. One that exists with an empty value has
    // already returned that empty value above.
    if (fallback) {
        Tcl_SetObjResult(interp, fallback);
        return TCL_OK;
    }
    // The message is built in pieces because the name is appended with its explicit byte length,
    // while the fixed parts use -1 to be measured up to their terminator.
    Tcl_Obj *msg = Tcl_NewStringObj("Attribute \"", -1);
    tcldomAppendToObj(msg, name.c_str(), name.size());
    Tcl_AppendToObj(msg, "\" not found!", -1);
    Tcl_SetObjResult(interp, msg);
    return TCL_ERROR;
}

}  // namespace

// $node nodeName
// Qualified name of an element, target of a PI, "#text", "#cdata-section"
// or "#comment"; empty for other kinds.
int nodeNodeName(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) return wrongArgs(interp, objv, nullptr);
    switch (node->nodeType) {
    case ELEMENT_NODE:
        Tcl_SetObjResult(interp, tcldomNewStringObj(node->nodeName, std::strlen(node->nodeName)));
        break;
    case TEXT_NODE: tcldomSetResult(interp, "#text"); break;
    case CDATA_SECTION_NODE: tcldomSetResult(interp, "#cdata-section"); break;
    case COMMENT_NODE: tcldomSetResult(interp, "#comment"); break;
    case PROCESSING_INSTRUCTION_NODE: {
        // A PI keeps its target in its own struct with a separate length, so the node must be
        // viewed as that type before the target can be read.
        auto *pi = coerceToProcessingInstructionNode(node);
        Tcl_SetObjResult(interp, tcldomNewStringObj(pi->targetValue,
                                                    static_cast<size_t>(pi->targetLength)));
        break;
    }
    // Nothing is set here, so the interpreter result stays as it was on entry; the documented
    // empty string relies on it being empty at that point.
    default: break;
    }
    return TCL_OK;
}

// $node nodeType
int nodeNodeType(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) return wrongArgs(interp, objv, nullptr);
    const char *name = nullptr;
    switch (node->nodeType) {
    case ELEMENT_NODE: name = "ELEMENT_NODE"; break;
    case ATTRIBUTE_NODE: name = "ATTRIBUTE_NODE"; break;
    case TEXT_NODE: name = "TEXT_NODE"; break;
    case CDATA_SECTION_NODE: name = "CDATA_SECTION_NODE"; break;
    case PROCESSING_INSTRUCTION_NODE: name = "PROCESSING_INSTRUCTION_NODE"; break;
    case COMMENT_NODE: name = "COMMENT_NODE"; break;
    // A kind outside the list is an error here, whereas nodeNodeName succeeds for it without
    // setting a name.
    default:
        tcldomSetResult(interp, "unknown nodeType!");
        return TCL_ERROR;
    }
    tcldomSetResult(interp, name);
    return TCL_OK;
}

// $node nodeValue ?newValue?
// The value of a text, CDATA, comment or PI node (empty for elements);
// with newValue it is replaced, and the result stays the old value.
int nodeNodeValue(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    if (objc > 3) return wrongArgs(interp, objv, "?newValue?");
    // The old value is copied into a Tcl object before any change, since the node's own buffer may
    // not outlive domSetNodeValue.
    Tcl_Obj *old = nullptr;
    switch (node->nodeType) {
    case ELEMENT_NODE: old = Tcl_NewObj(); break;
    case PROCESSING_INSTRUCTION_NODE: {
        auto *pi = coerceToProcessingInstructionNode(node);
        old = tcldomNewStringObj(pi->dataValue, static_cast<size_t>(pi->dataLength));
        break;
    }
    // Every kind other than element and PI is read through the text node layout, which text, CDATA
    // and comment nodes share.
    default: {
        auto *t = coerceToTextNode(node);
        old = tcldomNewStringObj(t->nodeValue, static_cast<size_t>(t->valueLength));
        break;
    }
    }
    // For a plain read this is the final answer. When a new value follows, the checks or an error
    // message may still replace it.
    Tcl_SetObjResult(interp, old);
    if (objc < 3) return TCL_OK;

    // Until here the interpreter result holds the only reference to old. A check or error that
    // sets another result would free it, so a reference of its own is taken and released at the
    // single exit below.
    Tcl_IncrRefCount(old);
    DomString value(objv[2]);
    int ok = 1;
    // The thread-wide setting switches off all content checks. Otherwise the check depends on the
    // kind, because each has its own forbidden content; the check functions receive interp to
    // report a failure, and ok becomes 0.
    if (!tcldom_getThreadData()->dontCheckCharData) {
        switch (node->nodeType) {
        case CDATA_SECTION_NODE: ok = tcldom_CDATACheck(interp, value.c_str()); break;
        case COMMENT_NODE: ok = tcldom_commentCheck(interp, value.c_str()); break;
        case TEXT_NODE: ok = tcldom_textCheck(interp, value.c_str(), "text"); break;
        default: break;
        }
    }
    int code = TCL_OK;
    if (!ok) {
        code = TCL_ERROR;
    } else if (domException e = domSetNodeValue(node, value.c_str(), value.length())) {
        // Any nonzero exception code lands here, and its text replaces the old value as the
        // result.
        tcldomSetResult(interp, domException2String(e));
        code = TCL_ERROR;
    } else {
        // The old value is put back as the result, in case anything since the first assignment has
        // changed it.
        Tcl_SetObjResult(interp, old);
    }
    Tcl_DecrRefCount(old);
    return code;
}

// $node getAttribute attrName ?defaultValue?
// The value of the attribute with that qualified name.
int nodeGetAttribute(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    if (objc < 3 || objc > 4) return wrongArgs(interp, objv, "attrName ?defaultValue?");
    DomString name(objv[2]);
    // A null fallback makes a missing attribute an error; with four words, the last one is
    // returned instead.
    return attributeValue(interp, node, name, objc == 4 ? objv[3] : nullptr);
}

// $node @attrName ?defaultValue?
int nodeAttributeShortcut(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    if (objc < 2 || objc > 3) {
        // Only the first command word is echoed, because the usage text itself shows the form of
        // the second word, which here carries the attribute name.
        Tcl_WrongNumArgs(interp, 1, objv, "@<attributeName> ?defaultvalue?");
        return TCL_ERROR;
    }
    Tcl_ResetResult(interp);
    int len = 0;
    const char *word = Tcl_GetStringFromObj(objv[1], &len);
    // Drops the leading "@" and keeps the rest as the qualified name: "@id" has length 3 and gives
    // the 2 bytes "id". The word must hold at least that one leading byte, or the length would
    // wrap around.
    DomString name(word + 1, static_cast<size_t>(len - 1));
    // The default sits one position earlier than in getAttribute, since method and attribute name
    // share a word.
    return attributeValue(interp, node, name, objc == 3 ? objv[2] : nullptr);
}

namespace {

// Measures s with strlen, so it suits terminated strings such as names, prefixes and URIs. It must
// not be given NULL; callers with optional strings test them first. Node and attribute values
// carry a stored length and go to tcldomNewStringObj directly.
Tcl_Obj *domStringObj(const char *s) { return tcldomNewStringObj(s, std::strlen(s)); }

// The namespace record of an attribute or element, or NULL.
domNS *namespaceOf(domDocument *doc, const void *record)
{
    // Index 0 means that the record has no namespace, so it is turned into NULL rather than looked
    // up. Callers must test for that before reading prefix or uri.
    int index = domGetNamespaceIndex(doc, record);
    return index ? domGetNamespaceByIndex(doc, index) : nullptr;
}

}  // namespace

// $node hasAttribute attrName
int nodeHasAttribute(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    if (objc != 3) return wrongArgs(interp, objv, "attrName");
    if (node->nodeType != ELEMENT_NODE) return notAnElement(interp);
    DomString name(objv[2]);
    // Uses the same exact, qualified-name match as getAttribute, but a missing attribute gives a
    // false result instead of an error.
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(findAttribute(node, name) != nullptr));
    return TCL_OK;
}

// $node getAttributeNS uri localName
// (The usage text shows a default value; the method takes none.)
int nodeGetAttributeNS(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    if (objc != 4) return wrongArgs(interp, objv, "uri localName");
    if (node->nodeType != ELEMENT_NODE) return notAnElement(interp);
    DomString uri(objv[2]);
    DomString local(objv[3]);
    // The lookup goes by namespace URI and local name, so the prefix used in the document does not
    // matter.
    if (domAttrNode *a = domGetAttributeNodeNS(node, uri.c_str(), local.c_str())) {
        Tcl_SetObjResult(interp, tcldomNewStringObj(a->nodeValue, static_cast<size_t>(a->valueLength)));
        return TCL_OK;
    }
    // The name is shown right-aligned in a field of that many characters,
    // cut after as many.
    constexpr int nameField = 80;
    // Padding and cutting count characters, not bytes, so Tcl_UtfNext steps over whole characters
    // and a multibyte one is never split. A local name "id" counts 2 and gets 78 spaces in front;
    // a name of 100 characters keeps its first 80 and gets none.
    std::string shown;
    int chars = 0;
    for (const char *p = local.c_str(); *p && chars < nameField; chars++) {
        const char *next = Tcl_UtfNext(p);
        shown.append(p, static_cast<size_t>(next - p));
        p = next;
    }
    if (chars < nameField) shown.insert(0, static_cast<size_t>(nameField - chars), ' ');
    tcldomSetResult(interp, "attribute with localName " + shown + " not found!");
    return TCL_ERROR;
}

// $node hasAttributeNS uri localName
int nodeHasAttributeNS(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    if (objc != 4) return wrongArgs(interp, objv, "uri localName");
    if (node->nodeType != ELEMENT_NODE) return notAnElement(interp);
    DomString uri(objv[2]);
    DomString local(objv[3]);
    bool found = false;
    // The loop stops at the first match through the found test. An attribute without a namespace
    // record cannot match, whatever uri is given, and the null test also guards the read of
    // ns->uri.
    for (domAttrNode *a = node->firstAttr; a && !found; a = a->nextSibling) {
        domNS *ns = namespaceOf(node->ownerDocument, a);
        found = ns && std::strcmp(ns->uri, uri.c_str()) == 0 &&
                std::strcmp(domGetLocalName(a->nodeName), local.c_str()) == 0;
    }
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(found));
    return TCL_OK;
}

// $node attributes ?pattern?
// One entry per attribute matching the glob pattern: its name, or
// {localName prefix namespaceURI} for an attribute in a namespace.
int nodeAttributes(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    if (objc > 3) return wrongArgs(interp, objv, "?nameFilter?");
    // Succeeds without touching the result, unlike the other attribute methods, which raise an
    // error for a non-element.
    if (node->nodeType != ELEMENT_NODE) return TCL_OK;
    // Stays null when no filter was given, which the loop takes as "match everything".
    std::unique_ptr<DomString> pattern;
    if (objc == 3) pattern = std::make_unique<DomString>(objv[2]);
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    // A new object has no references, so one is held while the list is filled. Tcl_SetObjResult
    // adds its own, after which this one is dropped and the result owns the list.
    Tcl_IncrRefCount(list);
    for (domAttrNode *a = node->firstAttr; a; a = a->nextSibling) {
        // The pattern is tested against the qualified name as written, prefix included, even
        // though a namespaced entry is reported by its local name: "xl:*" selects "xl:href", which
        // then appears as {href xl uri}.
        if (pattern && !Tcl_StringMatch(a->nodeName, pattern->c_str())) continue;
        domNS *ns = namespaceOf(node->ownerDocument, a);
        // Namespace declarations are excluded from the triple form even when they have a namespace
        // record, so they are listed under their plain name. Script code must therefore expect
        // both shapes in one list.
        if (ns && !(a->nodeFlags & ATTR_FLAG_NS_DECL)) {
            Tcl_Obj *triple[3] = {domStringObj(domGetLocalName(a->nodeName)),
                                  domStringObj(ns->prefix), domStringObj(ns->uri)};
            // The inner list takes references to the three new strings and the outer list to the
            // inner one, so nothing needs releasing here.
            Tcl_ListObjAppendElement(nullptr, list, Tcl_NewListObj(3, triple));
        } else {
            Tcl_ListObjAppendElement(nullptr, list, domStringObj(a->nodeName));
        }
    }
    Tcl_SetObjResult(interp, list);
    Tcl_DecrRefCount(list);
    return TCL_OK;
}

// $node localName
int nodeLocalName(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) return wrongArgs(interp, objv, nullptr);
    // An element outside any namespace, and any other kind of node, leaves the result as it was
    // and still succeeds; no fallback to nodeName takes place.
    if (node->nodeType == ELEMENT_NODE && node->namespaceIndex)
        Tcl_SetObjResult(interp, domStringObj(domGetLocalName(node->nodeName)));
    return TCL_OK;
}

// $node prefix
int nodePrefix(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) return wrongArgs(interp, objv, nullptr);
    // A NULL prefix is not an error: the method succeeds without setting a result.
    if (const char *p = domNamespacePrefix(node)) Tcl_SetObjResult(interp, domStringObj(p));
    return TCL_OK;
}

// $node namespaceURI
int nodeNamespaceURI(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) return wrongArgs(interp, objv, nullptr);
    if (const char *u = domNamespaceURI(node)) Tcl_SetObjResult(interp, domStringObj(u));
    return TCL_OK;
}

// $node text
// The text and CDATA children of an element, concatenated.
int nodeText(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) return wrongArgs(interp, objv, nullptr);
    if (node->nodeType != ELEMENT_NODE) {
        tcldomSetResult(interp, "NOT_AN_ELEMENT");
        return TCL_ERROR;
    }
    std::string text;
    // Only direct children count, not text deeper down: for <a>x<b>y</b>z</a> the result of a is
    // "xz". An element without such children gives an empty string.
    for (domNode *c = node->firstChild; c; c = c->nextSibling) {
        if (c->nodeType == TEXT_NODE || c->nodeType == CDATA_SECTION_NODE) {
            auto *t = coerceToTextNode(c);
            text.append(t->nodeValue, static_cast<size_t>(t->valueLength));
        }
    }
    Tcl_SetObjResult(interp, tcldomNewStringObj(text));
    return TCL_OK;
}

// $node target
int nodeTarget(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) return wrongArgs(interp, objv, nullptr);
    if (node->nodeType != PROCESSING_INSTRUCTION_NODE) {
        tcldomSetResult(interp, "not a PROCESSING_INSTRUCTION_NODE!");
        return TCL_ERROR;
    }
    auto *pi = coerceToProcessingInstructionNode(node);
    Tcl_SetObjResult(interp, tcldomNewStringObj(pi->targetValue, static_cast<size_t>(pi->targetLength)));
    return TCL_OK;
}

// $node data
// The data of a processing instruction, the value of a text-like node.
int nodeData(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) return wrongArgs(interp, objv, nullptr);
    switch (node->nodeType) {
    case PROCESSING_INSTRUCTION_NODE: {
        auto *pi = coerceToProcessingInstructionNode(node);
        Tcl_SetObjResult(interp, tcldomNewStringObj(pi->dataValue, static_cast<size_t>(pi->dataLength)));
        return TCL_OK;
    }
    // These three kinds share the text node layout, so one branch reads them all.
    case TEXT_NODE:
    case CDATA_SECTION_NODE:
    case COMMENT_NODE: {
        auto *t = coerceToTextNode(node);
        Tcl_SetObjResult(interp, tcldomNewStringObj(t->nodeValue, static_cast<size_t>(t->valueLength)));
        return TCL_OK;
    }
    // Elements end here with an error, whereas nodeValue answers them with an empty string.
    default:
        tcldomSetResult(interp, "not a TEXT_NODE / CDATA_SECTION_NODE / COMMENT_NODE / "
                                "PROCESSING_INSTRUCTION_NODE !");
        return TCL_ERROR;
    }
}

namespace {

// Common body of getLine and getColumn; line selects which of the two numbers is returned.
int lineOrColumn(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[], bool line)
{
    if (objc != 2) return wrongArgs(interp, objv, nullptr);
    int l, c;
    // Both numbers are fetched in one call. A negative return means there is no position for the
    // node, and l and c must not be read then.
    if (domGetLineColumn(node, &l, &c) < 0) {
        tcldomSetResult(interp, "no line/column information available!");
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(line ? l : c));
    return TCL_OK;
}

}  // namespace

// $node getLine
int nodeGetLine(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    return lineOrColumn(interp, node, objc, objv, true);
}

// $node getColumn
int nodeGetColumn(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    return lineOrColumn(interp, node, objc, objv, false);
}

// $node getBaseURI
int nodeGetBaseURI(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) return wrongArgs(interp, objv, nullptr);
    // When no base URI is found, the call still succeeds and the result is left alone.
    if (const char *uri = findBaseURI(node)) Tcl_SetObjResult(interp, domStringObj(uri));
    return TCL_OK;
}

// $node baseURI ?URI?
// With URI, the node's own base URI is set.
int nodeBaseURI(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    if (objc > 3) return wrongArgs(interp, objv, "?URI?");
    // Reading is handed over to nodeGetBaseURI, whose own count check accepts exactly these two
    // words.
    if (objc == 2) return nodeGetBaseURI(interp, node, objc, objv);
    DomString uri(objv[2]);
    // The table keeps the string beyond this call, so it needs a copy of its own. It comes from
    // malloc because a replaced entry is released with std::free; the extra byte holds the
    // terminator.
    char *copy = static_cast<char *>(std::malloc(uri.size() + 1));
    if (!copy) throw std::bad_alloc();
    std::memcpy(copy, uri.c_str(), uri.size() + 1);
    domDocument *doc = node->ownerDocument;
    // The table is created when the first base URI is set, so documents that never set one carry
    // only a null pointer.
    if (!doc->baseURIs) {
        doc->baseURIs = static_cast<Tcl_HashTable *>(std::malloc(sizeof(Tcl_HashTable)));
        if (!doc->baseURIs) {
            // The copy is not in the table yet, so nobody else would release it once the exception
            // leaves.
            std::free(copy);
            throw std::bad_alloc();
        }
        // Keys are one machine word, compared as such: the node's address itself is the key, not a
        // string it points to.
        Tcl_InitHashTable(doc->baseURIs, TCL_ONE_WORD_KEYS);
    }
    int isNew;
    Tcl_HashEntry *e = Tcl_CreateHashEntry(doc->baseURIs, reinterpret_cast<char *>(node), &isNew);
    // A repeated call finds the earlier entry; its string is released before the pointer is
    // overwritten, or it would leak.
    if (!isNew) std::free(Tcl_GetHashValue(e));
    Tcl_SetHashValue(e, copy);
    // Marks the node as having an entry in the table, so flag and entry have to be kept in step.
    node->nodeFlags |= NODE_FLAG_BASE_URI;
    Tcl_SetObjResult(interp, objv[2]);
    return TCL_OK;
}
