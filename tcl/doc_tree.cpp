// Document methods that work on the whole tree: searches from the document
// element, output, normalizing and renumbering.

#include "serialize/serialize.h"
#include "tcl/objcmds.h"

// $doc getElementsByTagName pattern
// The elements whose qualified name matches, the document element included.
int docGetElementsByTagName(DocCall &call)
{
    if (call.objc != 3) return tcldomWrongArgs(call.interp, call.objv, "elementName");
    DomString pattern(call.objv[2]);
    return tcldomElementsByTagName(call.interp, pattern.c_str(), call.doc->rootNode, -1,
                                   nullptr);
}

// $doc getElementsByTagNameNS uri localPattern
int docGetElementsByTagNameNS(DocCall &call)
{
    if (call.objc != 4) return tcldomWrongArgs(call.interp, call.objv, "uri localname");
    DomString uri(call.objv[2]);
    DomString pattern(call.objv[3]);
    int nsIndex;
    if (!tcldomNamespaceSelector(call.doc, uri.c_str(), &nsIndex)) return TCL_OK;
    return tcldomElementsByTagName(call.interp, pattern.c_str(), call.doc->rootNode,
                                   nsIndex, uri.c_str());
}

// $doc asXML ?-indent <none,0..8>? ?-channel <channelId>? ?-escapeNonASCII?
//            ?-doctypeDeclaration <boolean>?
int docAsXML(DocCall &call)
{
    return tcldomWriteOut(call.interp, call.doc, serializeAsXML, call.objc, call.objv);
}

// $doc asHTML ?-channel <channelId>? ?-escapeNonASCII? ?-htmlEntities?
//             ?-doctypeDeclaration <boolean>?
int docAsHTML(DocCall &call)
{
    return tcldomWriteOut(call.interp, call.doc, serializeAsHTML, call.objc, call.objv);
}

// $doc asText
// All text of the document.
int docAsText(DocCall &call)
{
    if (call.objc != 2) return tcldomWrongArgs(call.interp, call.objv, nullptr);
    return serializeAsText(call.doc, call.interp);
}

// $doc normalize ?-forXPath?
// Each top-level element is normalized on its own (the top level holds no
// text to merge).
int docNormalize(DocCall &call)
{
    if (call.objc > 3) return tcldomWrongArgs(call.interp, call.objv, "?-forXPath?");
    int forXPath;
    if (!tcldomNormalizeOption(call.interp, call.objc, call.objv, &forXPath)) return TCL_ERROR;
    for (domNode *n = call.doc->rootNode->firstChild; n; n = n->nextSibling) {
        if (n->nodeType == ELEMENT_NODE) domNormalize(n, forXPath, tcldom_deleteNodeCB, call.interp);
    }
    return TCL_OK;
}

// $doc renumber
// Numbers the nodes in document order again after tree changes.
int docRenumber(DocCall &call)
{
    if (call.objc != 2) return tcldomWrongArgs(call.interp, call.objv, nullptr);
    if (call.doc->nodeFlags & DOC_FLAG_RENUMBER) {
        domRenumberTree(call.doc->rootNode);
        call.doc->nodeFlags &= static_cast<unsigned char>(~DOC_FLAG_RENUMBER);
    }
    return TCL_OK;
}
