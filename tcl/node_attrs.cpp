// Node methods that set and remove attributes.  Each name and value is
// checked before it is stored, so a failure in the middle of a list keeps
// the pairs before it and changes nothing after it.

#include <cstring>
#include <string>

#include "tcl/objcmds.h"

namespace {

int fail(Tcl_Interp *interp, std::string_view msg)
{
    tcldomSetResult(interp, msg);
    return TCL_ERROR;
}

int notAnElement(Tcl_Interp *interp)
{
    return fail(interp, "NOT_AN_ELEMENT : there are no attributes");
}

// The removal results of the DOM core: -2 is the root's xml declaration.
int removalFailed(Tcl_Interp *interp, int rc, std::string msg)
{
    if (rc == -2) return fail(interp, domException2String(NOT_SUPPORTED_ERR));
    return fail(interp, msg);
}

}  // namespace

// $node setAttribute attrName value ?attrName value ...?
int nodeSetAttribute(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    if (node->nodeType != ELEMENT_NODE) return notAnElement(interp);
    if (objc < 4 || objc % 2) return fail(interp, "attrName value pairs expected");
    tcldomThreadData *td = tcldom_getThreadData();
    for (int i = 2; i < objc; i += 2) {
        DomString name(objv[i]);
        DomString value(objv[i + 1]);
        if (!tcldomNameOk(interp, name, objv[i], "attribute", 0, !td->dontCheckName))
            return TCL_ERROR;
        if (!td->dontCheckCharData &&
            !tcldom_textCheck(interp, tcldomCheckForm(value, objv[i + 1]), "attribute"))
            return TCL_ERROR;
        if (!domSetAttribute(node, name.c_str(), value.c_str()))
            return fail(interp, domException2String(NOT_SUPPORTED_ERR));
    }
    return tcldom_returnNodeObj(interp, node, 0, nullptr);
}

// $node removeAttribute attrName
int nodeRemoveAttribute(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    if (objc != 3) return tcldomWrongArgs(interp, objv, "attrName");
    if (node->nodeType != ELEMENT_NODE) return notAnElement(interp);
    DomString name(objv[2]);
    int rc = domRemoveAttribute(node, name.c_str());
    if (rc < 0) return removalFailed(interp, rc, "can't remove attribute '" + std::string(name.view()) + "'");
    return tcldom_returnNodeObj(interp, node, 0, nullptr);
}

// $node setAttributeNS uri qname value ?uri qname value ...?
int nodeSetAttributeNS(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    if (node->nodeType != ELEMENT_NODE) return notAnElement(interp);
    if (objc < 5 || (objc - 2) % 3) return fail(interp, "uri attrName value triples expected");
    tcldomThreadData *td = tcldom_getThreadData();
    for (int i = 2; i < objc; i += 3) {
        DomString uri(objv[i]);
        DomString qname(objv[i + 1]);
        DomString value(objv[i + 2]);
        if (!tcldomNameOk(interp, qname, objv[i + 1], "full qualified attribute", 1,
                          !td->dontCheckName))
            return TCL_ERROR;
        if (!td->dontCheckCharData &&
            !tcldom_textCheck(interp, tcldomCheckForm(value, objv[i + 2]), "attribute"))
            return TCL_ERROR;
        if (!domSetAttributeNS(node, qname.c_str(), value.c_str(), uri.c_str(), 1)) {
            // Refused: the namespace table is full, a name without prefix
            // was given a namespace, or a prefixed name none.
            const char *colon = std::strchr(qname.c_str(), ':');
            std::string_view prefix(qname.c_str(), colon ? (size_t)(colon - qname.c_str()) : 0);
            bool prefixOk = uri.size() ? (colon && prefix != "xmlns")
                                       : (!colon || prefix == "xml");
            bool declaration = !uri.size() && (prefix == "xmlns" || qname.view() == "xmlns");
            if ((prefixOk || declaration) &&
                node->ownerDocument->nsLast + 1 >= DOM_MAX_NAMESPACES) {
                return fail(interp, DOM_NS_TABLE_FULL_MSG);
            }
            // A declaration the core refused: one names in its scope use,
            // or one Namespaces in XML forbids.
            if (declaration) return fail(interp, domException2String(NOT_SUPPORTED_ERR));
            return fail(interp, uri.size() ? "An attribute in a namespace must have a prefix"
                                           : "For all prefixed attributes with prefixes other "
                                             "than 'xml' or 'xmlns' you have to provide a "
                                             "namespace URI");
        }
    }
    return tcldom_returnNodeObj(interp, node, 0, nullptr);
}

// $node removeAttributeNS uri localName
int nodeRemoveAttributeNS(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    if (objc != 4) return tcldomWrongArgs(interp, objv, "uri attrName");
    if (node->nodeType != ELEMENT_NODE) return notAnElement(interp);
    DomString uri(objv[2]);
    DomString local(objv[3]);
    int rc = domRemoveAttributeNS(node, uri.c_str(), local.c_str());
    if (rc < 0)
        return removalFailed(interp, rc, "can't remove attribute with localName '" +
                                             std::string(local.view()) + "'");
    return tcldom_returnNodeObj(interp, node, 0, nullptr);
}
