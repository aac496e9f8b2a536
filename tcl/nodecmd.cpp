// The node object commands and the generic domNode command: dispatch,
// the method table, the Tcl-level fallback and the usage text.

#include <cstring>
#include <string>

#include "tcl/objcmds.h"

namespace {

struct NodeMethod {
    // Must stay the first field: Tcl_GetIndexFromObjStruct reads a string pointer at the start of
    // each row, steps by sizeof(NodeMethod) and stops at the null name.
    const char *name;
    NodeMethodProc proc;
    // The method makes its result (or message) itself in every case, as
    // tcldom_returnNodeObj does: the dispatcher need not reset it first.
    bool setsResult = false;
};

// In the order of the full method list; rows are added as methods are
// written.
const NodeMethod nodeMethods[] = {
    {"firstChild", nodeFirstChild, true},
    {"nextSibling", nodeNextSibling, true},
    {"getAttribute", nodeGetAttribute},
    {"nodeName", nodeNodeName},
    {"nodeValue", nodeNodeValue},
    {"nodeType", nodeNodeType},
    {"attributes", nodeAttributes},
    {"asList", nodeAsList},
    {"find", nodeFind},
    {"setAttribute", nodeSetAttribute},
    {"removeAttribute", nodeRemoveAttribute},
    {"parentNode", nodeParentNode, true},
    {"previousSibling", nodePreviousSibling, true},
    {"lastChild", nodeLastChild, true},
    {"appendChild", nodeAppendChild},
    {"removeChild", nodeRemoveChild},
    {"hasChildNodes", nodeHasChildNodes},
    {"localName", nodeLocalName},
    {"childNodes", nodeChildNodes},
    {"ownerDocument", nodeOwnerDocument},
    {"insertBefore", nodeInsertBefore},
    {"replaceChild", nodeReplaceChild},
    {"getLine", nodeGetLine},
    {"getColumn", nodeGetColumn},
    {"asXML", nodeAsXML},
    {"appendFromList", nodeAppendFromList},
    {"child", nodeChild},
    {"fsibling", nodeFsibling},
    {"psibling", nodePsibling},
    {"descendant", nodeDescendant},
    {"ancestor", nodeAncestor},
    {"text", nodeText},
    {"root", nodeRoot},
    {"hasAttribute", nodeHasAttribute},
    {"cloneNode", nodeCloneNode},
    {"appendXML", nodeAppendXML},
    {"target", nodeTarget},
    {"data", nodeData},
    {"selectNodes", nodeSelectNodes},
    {"namespaceURI", nodeNamespaceURI},
    {"getAttributeNS", nodeGetAttributeNS},
    {"setAttributeNS", nodeSetAttributeNS},
    {"hasAttributeNS", nodeHasAttributeNS},
    {"removeAttributeNS", nodeRemoveAttributeNS},
    {"asHTML", nodeAsHTML},
    {"prefix", nodePrefix},
    {"getBaseURI", nodeGetBaseURI},
    {"appendFromScript", nodeAppendFromScript},
    {"xslt", nodeXslt},
    {"toXPath", nodeToXPath},
    {"delete", nodeDelete},
    {"getElementById", nodeGetElementById},
    {"getElementsByTagName", nodeGetElementsByTagName},
    {"getElementsByTagNameNS", nodeGetElementsByTagNameNS},
    {"disableOutputEscaping", nodeDisableOutputEscaping},
    {"precedes", nodePrecedes},
    {"asText", nodeAsText},
    {"insertBeforeFromScript", nodeInsertBeforeFromScript},
    {"normalize", nodeNormalize},
    {"baseURI", nodeBaseURI},
    {"readlock", nodeReadlock},
    {"writelock", nodeWritelock},
    {nullptr, nullptr, false},
};

// Text for the usage message only. dispatch goes by nodeMethods, so a new method needs a row there
// and an entry here. "@<attrName>" has no row because dispatch knows it by its first character.
const char *const usageEntries[] = {
    "nodeType", "nodeName", "nodeValue ?newValue?", "hasChildNodes", "childNodes",
    "childNodesLive", "parentNode", "firstChild ?nodeObjVar?", "lastChild ?nodeObjVar?",
    "nextSibling ?nodeObjVar?", "previousSibling ?nodeObjVar?", "hasAttribute attrName",
    "getAttribute attrName ?defaultValue?", "setAttribute attrName value ?attrName value ...?",
    "removeAttribute attrName", "hasAttributeNS uri localName",
    "getAttributeNS uri localName ?defaultValue?",
    "setAttributeNS uri attrName value ?attrName value ...?", "removeAttributeNS uri attrName",
    "attributes ?attrNamePattern?", "appendChild new", "insertBefore new ref",
    "replaceChild new old", "removeChild child", "cloneNode ?-deep?", "ownerDocument",
    "getElementsByTagName name", "getElementsByTagNameNS uri localname", "getElementById id",
    "find attrName attrValue ?nodeObjVar?", "child      number|all ?type? ?attrName attrValue?",
    "descendant number|all ?type? ?attrName attrValue?",
    "ancestor   number|all ?type? ?attrName attrValue?",
    "fsibling   number|all ?type? ?attrName attrValue?",
    "psibling   number|all ?type? ?attrName attrValue?", "root ?nodeObjVar?", "target", "data",
    "text", "prefix", "namespaceURI", "getBaseURI", "baseURI ?URI?", "localName", "delete",
    "getLine", "getColumn", "@<attrName> ?defaultValue?", "asList",
    "asXML ?-indent <none,0..8>? ?-channel <channel>? ?-escapeNonASCII?",
    "asHTML ?-channel <channelId>? ?-escapeNonASCII? ?-htmlEntities?", "asText",
    "appendFromList nestedList", "appendFromScript script", "insertBeforeFromScript script ref",
    "appendXML xmlString",
    "selectNodes ?-namespaces prefixUriList? ?-cache <boolean>? xpathQuery ?typeVar?",
    "toXPath", "disableOutputEscaping ?boolean?", "precedes node", "normalize ?-forXPath?",
    "xslt ?-parameters parameterList? <xsltDocNode>", "readlock", "writelock",
};

// Returns TCL_ERROR so that callers can end with it directly, both for too few words and for a
// method that was found nowhere.
int usage(Tcl_Interp *interp)
{
    tcldomSetResult(interp, tcldomNodeUsage());
    return TCL_ERROR;
}

// An unknown method word M: ::dom::domNode::<element name>::M for an
// element, else ::dom::domNode::M, called with the node word first.
int tclLevelMethod(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    const char *word = Tcl_GetString(objv[1]);
    // A negative code means that no command has been run yet. Starting at -1 sends a node that is
    // not an element straight to the general name below.
    int code = -1;
    if (node->nodeType == ELEMENT_NODE) {
        Tcl_Obj *elementName = tcldomNewStringObj(node->nodeName, std::strlen(node->nodeName));
        // The string from Tcl_GetString belongs to this object, so the object is held until cmd
        // has its own copy.
        Tcl_IncrRefCount(elementName);
        std::string cmd = std::string("::dom::domNode::") + Tcl_GetString(elementName) + "::" + word;
        Tcl_DecrRefCount(elementName);
        code = tcldomCallTclMethod(interp, cmd, objc, objv);
    }
    // For the method "sum" on an element "item", ::dom::domNode::item::sum is tried first and
    // ::dom::domNode::sum second. An error raised by the first has code 1, not a negative one, so
    // it is returned as it is and the second is not tried.
    if (code < 0) code = tcldomCallTclMethod(interp, std::string("::dom::domNode::") + word, objc, objv);
    return code < 0 ? usage(interp) : code;
}

// Here objv[0] is the node word and objv[1] the method. The built-in table comes first, then the
// '@' shortcut, then commands written in Tcl, so a Tcl command cannot replace a built-in method of
// the same name.
int dispatch(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    if (objc < 2) return usage(interp);
    int index;
    // With flags 0 a unique abbreviation is accepted: "asX" runs asXML. An exact name wins over
    // longer ones, so "child" is not confused with "childNodes". A new row can make an
    // abbreviation ambiguous, and that word then falls through to the steps below. No interpreter
    // is passed, because a miss is not yet an error.
    if (Tcl_GetIndexFromObjStruct(nullptr, objv[1], nodeMethods, sizeof(NodeMethod), "method", 0,
                                  &index) == TCL_OK) {
        // Tested before the method is called, so that the methods in the table need not each test
        // their own node.
        if (node->nodeFlags & NODE_FLAG_DELETED) {
            tcldomSetResult(interp, "node has been deleted");
            return TCL_ERROR;
        }
        const NodeMethod &method = nodeMethods[index];
        // Methods such as nodeGetElementById return TCL_OK without setting a result and would
        // otherwise hand back the one of an earlier command. Set setsResult only for a method that
        // sets the result on every path.
        if (!method.setsResult) Tcl_ResetResult(interp);
        return method.proc(interp, node, objc, objv);
    }
    if (Tcl_GetString(objv[1])[0] == '@') return nodeAttributeShortcut(interp, node, objc, objv);
    return tclLevelMethod(interp, node, objc, objv);
}

}  // namespace

std::string tcldomNodeUsage()
{
    return tcldomUsageText("Usage nodeObj <method> <args>, where method can be:", usageEntries,
                           sizeof usageEntries / sizeof usageEntries[0]);
}

int tcldomReturnNode(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[],
                     int varIndex)
{
    // varIndex is the place of the optional variable word. nodeFind passes 4: with five words
    // objv[4] names the variable, with four there is none and a null pointer is passed.
    bool setVar = objc > varIndex;
    return tcldom_returnNodeObj(interp, node, setVar, setVar ? objv[varIndex] : nullptr);
}

int tcldomNodeCommand(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[],
                      bool generic)
{
    // The scope is built outside the guarded call, so it lasts until tcldomGuard has returned. The
    // guard is needed because methods may throw, as nodeToXPath does with std::bad_alloc, and no
    // exception may pass into Tcl's C code.
    CommandScope scope(tcldom_getThreadData(), generic);
    return tcldomGuard(interp, [&] { return dispatch(interp, node, objc, objv); });
}

// nodeObj method ?arg ...?   /   domNode nodeName method ?arg ...?
extern "C" int tcldom_NodeObjCmd(ClientData cd, Tcl_Interp *interp, int objc,
                                 Tcl_Obj *const objv[])
{
    // A command made for one node carries that node as client data. Null client data means the
    // generic command, which has to look its node up by the first argument.
    if (cd) return tcldomNodeCommand(interp, static_cast<domNode *>(cd), objc, objv, false);
    CommandScope scope(tcldom_getThreadData(), true);
    return tcldomGuard(interp, [&] {
        // The generic form needs at least three words: the command, the node and the method.
        if (objc <= 2) return usage(interp);
        BusyMark mark;
        domNode *node = tcldomLookupNode(interp, objv[1], &mark.doc);
        if (!node) return TCL_ERROR;
        // Dropping the first word puts the node at objv[0] and the method at objv[1], so the
        // methods see the same positions in both forms: the five words of "domNode $n find id x"
        // arrive as four.
        return dispatch(interp, node, objc - 1, objv + 1);
    });
}
