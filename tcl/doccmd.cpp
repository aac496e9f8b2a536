// The document object commands and the generic domDoc command: dispatch,
// the method table, the Tcl-level fallback, the usage text, and the
// methods that manage the document's life and top-level structure.

#include <string>

#include "tcl/objcmds.h"

namespace {

// Runs the document commands. tcldom_DocObjCmd turns both "docObj method ..." and "domDoc docName
// method ..." into a DocCall with the method name in objv[1] and hands it to dispatch. dispatch
// looks the name up in docMethods and calls its handler; an unmatched name is tried as a Tcl
// command under ::dom::domDoc::, and the usage text is the last resort. Tree methods share one
// handler, tcldomForwardToRoot, which passes the call on to the root node.
int wrongArgs(DocCall &call, const char *text)
{
    return tcldomWrongArgs(call.interp, call.objv, text);
}

// $doc documentElement ?objVar?
int docDocumentElement(DocCall &call)
{
    if (call.objc > 3) return wrongArgs(call, nullptr);
    // The 2 is the position of the optional objVar in objv, as 3 is in docCreateElement.
    return tcldomReturnNode(call.interp, call.doc->documentElement, call.objc, call.objv, 2);
}

// $doc delete
// Releases this interpreter's hold on the document (its command goes);
// the last holder frees it.
int docDelete(DocCall &call)
{
    if (call.objc != 2) return wrongArgs(call, nullptr);
    // The document may be freed by this call, so call.doc must not be touched afterwards.
    tcldom_deleteDoc(call.interp, call.doc);
    return TCL_OK;
}

// $doc nodeType
int docNodeType(DocCall &call)
{
    if (call.objc != 2) return wrongArgs(call, nullptr);
    tcldomSetResult(call.interp, "DOCUMENT_NODE");
    return TCL_OK;
}

// The name must stay the first field: Tcl_GetIndexFromObjStruct steps through the table by
// sizeof(DocMethod) and reads a string pointer at the start of each entry, up to the null name
// that closes it.
struct DocMethod {
    const char *name;
    DocMethodProc proc;
};

// appendChild, removeChild, insertBefore, replaceChild, appendFromList,
// appendXML, appendFromScript, insertBeforeFromScript: the root node's
// methods.  The DOM core keeps documentElement up to date as the root's
// children change.

// In the order of the full method list.  The tree methods (firstChild,
// appendChild, ...) run on the root node.
const DocMethod docMethods[] = {
    {"documentElement", docDocumentElement},
    {"getElementsByTagName", docGetElementsByTagName},
    {"delete", docDelete},
    {"createElement", docCreateElement},
    {"createCDATASection", docCreateCDATASection},
    {"createTextNode", docCreateTextNode},
    {"createComment", docCreateComment},
    {"createProcessingInstruction", docCreateProcessingInstruction},
    {"createElementNS", docCreateElementNS},
    {"getDefaultOutputMethod", docGetDefaultOutputMethod},
    {"asXML", docAsXML},
    {"asHTML", docAsHTML},
    {"getElementsByTagNameNS", docGetElementsByTagNameNS},
    {"xslt", docXslt},
    {"publicId", docPublicId},
    {"systemId", docSystemId},
    {"internalSubset", docInternalSubset},
    {"toXSLTcmd", docToXSLTcmd},
    {"asText", docAsText},
    {"normalize", docNormalize},
    {"indent", docIndent},
    {"omit-xml-declaration", docOmitXMLDeclaration},
    {"encoding", docEncoding},
    {"standalone", docStandalone},
    {"mediaType", docMediaType},
    {"nodeType", docNodeType},
    {"cdataSectionElements", docCdataSectionElements},
    {"selectNodesNamespaces", docSelectNodesNamespaces},
    {"getElementById", tcldomForwardToRoot},
    {"firstChild", tcldomForwardToRoot},
    {"lastChild", tcldomForwardToRoot},
    {"hasChildNodes", tcldomForwardToRoot},
    {"childNodes", tcldomForwardToRoot},
    {"ownerDocument", tcldomForwardToRoot},
    {"selectNodes", tcldomForwardToRoot},
    {"baseURI", tcldomForwardToRoot},
    {"appendChild", tcldomForwardToRoot},
    {"removeChild", tcldomForwardToRoot},
    {"insertBefore", tcldomForwardToRoot},
    {"replaceChild", tcldomForwardToRoot},
    {"appendFromList", tcldomForwardToRoot},
    {"appendXML", tcldomForwardToRoot},
    {"appendFromScript", tcldomForwardToRoot},
    {"insertBeforeFromScript", tcldomForwardToRoot},
    {"readlock", docReadlock},
    {"writelock", docWritelock},
    {"renumber", docRenumber},
    {nullptr, nullptr},
};

// Help text only, kept by hand apart from docMethods: a new method needs an entry in both. There
// is no closing null, because the count is taken with sizeof.
const char *const usageEntries[] = {
    "documentElement ?objVar?", "getElementsByTagName name",
    "getElementsByTagNameNS uri localname", "createElement tagName ?objVar?",
    "createElementNS uri tagName ?objVar?", "createCDATASection data ?objVar?",
    "createTextNode text ?objVar?", "createComment text ?objVar?",
    "createProcessingInstruction target data ?objVar?",
    "asXML ?-indent <none,0..8>? ?-channel <channelId>? ?-escapeNonASCII?",
    "asHTML ?-channel <channelId>? ?-escapeNonASCII? ?-htmlEntities?", "asTexT",
    "getDefaultOutputMethod", "publicId ?publicId?", "systemId ?systemId?",
    "internalSubset ?internalSubset?", "indent ?boolean?", "omit-xml-declaration ?boolean?",
    "encoding ?value?", "standalone ?boolean?", "mediaType ?value?", "delete",
    "xslt ?-parameters parameterList? ?-ignoreUndeclaredParameters? ?-xsltmessagecmd cmd? "
    "<xsltDocNode> ?objVar?",
    "toXSLTcmd", "cdataSectionElements (?URI:?localname|*) ?boolean?", "normalize ?-forXPath?",
    "nodeType", "hasChildNodes", "childNodes", "firstChild ?nodeObjVar?",
    "lastChild ?nodeObjVar?", "appendChild new", "insertBefore new ref", "replaceChild new old",
    "removeChild child", "ownerDocument", "getElementById id", "baseURI ?URI?",
    "appendFromList nestedList", "appendFromScript script", "insertBeforeFromScript script ref",
    "appendXML xmlString", "selectNodesNamespaces ?prefixUriList?",
    "selectNodes ?-namespaces prefixUriList? ?-cache <boolean>? xpathQuery ?typeVar?",
    "readlock", "writelock", "renumber",
};

// Returns the error code itself, so callers can end with "return usage(...)".
int usage(Tcl_Interp *interp)
{
    tcldomSetResult(interp, tcldomDocUsage());
    return TCL_ERROR;
}

int dispatch(DocCall &call)
{
    if (call.objc < 2) return usage(call.interp);
    int index;
    // The null interpreter keeps Tcl from writing its own error, since a miss may still be a
    // Tcl-level method. Flag 0 allows unique abbreviations: "createT" finds createTextNode, while
    // "create" fits several entries and counts as a miss. An exact name wins over longer ones, so
    // getElementsByTagName is not ambiguous with getElementsByTagNameNS.
    if (Tcl_GetIndexFromObjStruct(nullptr, call.objv[1], docMethods, sizeof(DocMethod), "method",
                                  0, &index) != TCL_OK) {
        std::string cmd = std::string("::dom::domDoc::") + Tcl_GetString(call.objv[1]);
        int code = tcldomCallTclMethod(call.interp, cmd, call.objc, call.objv);
        // Only a negative code turns into the usage text; other codes are passed back as the
        // method returned them.
        return code < 0 ? usage(call.interp) : code;
    }
    // The limit counts the command and method words too, leaving at most eight arguments. It comes
    // after the fallback, so Tcl-level methods are not bound by it.
    if (call.objc > 10) {
        Tcl_WrongNumArgs(call.interp, 1, call.objv, tcldomDocUsage().c_str());
        return TCL_ERROR;
    }
    // Some handlers return TCL_OK without setting a result, docRenumber for one; clearing here
    // keeps an earlier result from showing up as theirs.
    Tcl_ResetResult(call.interp);
    return docMethods[index].proc(call);
}

}  // namespace

std::string tcldomDocUsage()
{
    return tcldomUsageText("Usage domDoc <method> <args>, where method can be:", usageEntries,
                           sizeof usageEntries / sizeof usageEntries[0]);
}

// The arguments can go on unchanged because the method name is already in objv[1], with the
// document's name in objv[0].
int tcldomForwardToRoot(DocCall &call)
{
    // Through the generic form the results stay tokens (in automatic
    // mode), as for the document's own methods.
    return tcldomNodeCommand(call.interp, call.doc->rootNode, call.objc, call.objv, call.generic);
}

// docObj method ?arg ...?   /   domDoc docName method ?arg ...?
extern "C" int tcldom_DocObjCmd(ClientData cd, Tcl_Interp *interp, int objc,
                                Tcl_Obj *const objv[])
{
    tcldomThreadData *td = tcldom_getThreadData();
    // A null cd marks the generic domDoc command. The scope is declared outside the guarded
    // lambda, so it lasts until the guard has returned.
    CommandScope scope(td, cd == nullptr);
    return tcldomGuard(interp, [&] {
        if (cd) {
            DocCall call{interp, static_cast<docCmdInfo *>(cd)->document, false, objc, objv};
            return dispatch(call);
        }
        // The generic form needs at least three words: domDoc, the document's name and a method.
        if (objc <= 2) return usage(interp);
        // Declared before the lookup, which receives a pointer to its doc member, and in this
        // block so that it outlives the dispatch below.
        BusyMark mark;
        domDocument *doc = tcldomLookupDocument(interp, objv[1], &mark.doc);
        if (!doc) return TCL_ERROR;
        // Dropping the first word lines the arguments up with the object form: "domDoc d asText"
        // becomes two words, "d asText", so handlers use the same positions for both.
        DocCall call{interp, doc, true, objc - 1, objv + 1};
        return dispatch(call);
    });
}
