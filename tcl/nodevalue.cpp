// Node methods that read names, kinds, values and attributes.

#include <cstring>
#include <string>

#include "tcl/objcmds.h"

namespace {

int wrongArgs(Tcl_Interp *interp, Tcl_Obj *const objv[], const char *text)
{
    Tcl_WrongNumArgs(interp, 2, objv, text);
    return TCL_ERROR;
}

int notAnElement(Tcl_Interp *interp)
{
    tcldomSetResult(interp, "NOT_AN_ELEMENT : there are no attributes");
    return TCL_ERROR;
}

// The value of the first attribute named name exactly, or NULL.
domAttrNode *findAttribute(domNode *node, const DomString &name)
{
    for (domAttrNode *a = node->firstAttr; a; a = a->nextSibling) {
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
    if (node->nodeType != ELEMENT_NODE) return notAnElement(interp);
    if (domAttrNode *a = findAttribute(node, name)) {
        Tcl_SetObjResult(interp, tcldomNewStringObj(a->nodeValue, static_cast<size_t>(a->valueLength)));
        return TCL_OK;
    }
    if (fallback) {
        Tcl_SetObjResult(interp, fallback);
        return TCL_OK;
    }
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
        auto *pi = coerceToProcessingInstructionNode(node);
        Tcl_SetObjResult(interp, tcldomNewStringObj(pi->targetValue,
                                                    static_cast<size_t>(pi->targetLength)));
        break;
    }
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
    Tcl_Obj *old = nullptr;
    switch (node->nodeType) {
    case ELEMENT_NODE: old = Tcl_NewObj(); break;
    case PROCESSING_INSTRUCTION_NODE: {
        auto *pi = coerceToProcessingInstructionNode(node);
        old = tcldomNewStringObj(pi->dataValue, static_cast<size_t>(pi->dataLength));
        break;
    }
    default: {
        auto *t = coerceToTextNode(node);
        old = tcldomNewStringObj(t->nodeValue, static_cast<size_t>(t->valueLength));
        break;
    }
    }
    Tcl_SetObjResult(interp, old);
    if (objc < 3) return TCL_OK;

    Tcl_IncrRefCount(old);
    DomString value(objv[2]);
    int ok = 1;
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
        tcldomSetResult(interp, domException2String(e));
        code = TCL_ERROR;
    } else {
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
    return attributeValue(interp, node, name, objc == 4 ? objv[3] : nullptr);
}

// $node @attrName ?defaultValue?
int nodeAttributeShortcut(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    if (objc < 2 || objc > 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "@<attributeName> ?defaultvalue?");
        return TCL_ERROR;
    }
    Tcl_ResetResult(interp);
    int len = 0;
    const char *word = Tcl_GetStringFromObj(objv[1], &len);
    DomString name(word + 1, static_cast<size_t>(len - 1));
    return attributeValue(interp, node, name, objc == 3 ? objv[2] : nullptr);
}
