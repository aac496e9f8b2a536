/*
 * text.cpp --
 *
 *	The text content of a node (asText): one pass over the subtree into
 *	the result, without per-level copies.
 */

#include "serialize/command.h"
#include "serialize/serialize.h"

#include <new>

using namespace kelp_serialize;

namespace {

/* Appends the text and CDATA descendants of elem in document order. */
void putDescendantText(OutSink &sink, domNode *elem)
{
    for (domNode *n = elem; n; n = domWalkNext(n, elem)) {
        if (n->nodeType == TEXT_NODE || n->nodeType == CDATA_SECTION_NODE) {
            domTextNode *t = coerceToTextNode(n);
            sink.put(t->nodeValue, (size_t)t->valueLength);
        }
    }
}

void putTextContent(OutSink &sink, void *nodeOrDoc)
{
    if (isDocument(nodeOrDoc)) {
        putDescendantText(sink, static_cast<domDocument *>(nodeOrDoc)->rootNode);
        return;
    }
    domNode *node = static_cast<domNode *>(nodeOrDoc);
    switch (node->nodeType) {
    case ELEMENT_NODE:
        putDescendantText(sink, node);
        break;
    case ATTRIBUTE_NODE: {
        domAttrNode *a = coerceToAttrNode(node);
        sink.put(a->nodeValue, (size_t)a->valueLength);
        break;
    }
    case TEXT_NODE:
    case CDATA_SECTION_NODE:
    case COMMENT_NODE: {
        domTextNode *t = coerceToTextNode(node);
        sink.put(t->nodeValue, (size_t)t->valueLength);
        break;
    }
    case PROCESSING_INSTRUCTION_NODE: {
        domProcessingInstructionNode *pi = coerceToProcessingInstructionNode(node);
        sink.put(pi->dataValue, (size_t)pi->dataLength);
        break;
    }
    default:
        break;
    }
}

} // namespace

/*
 * $node asText
 *
 * The text content of the node; for a document, of its root node.
 */
extern "C" int serializeAsText(void *nodeOrDoc, Tcl_Interp *interp)
{
    Tcl_Obj *out = Tcl_NewObj();
    Tcl_IncrRefCount(out);
    int code = TCL_OK;
    try {
        OutSink sink(out, nullptr);
        putTextContent(sink, nodeOrDoc);
        if (sink.finish() == TCL_OK) {
            Tcl_SetObjResult(interp, out);
        } else {
            code = outOfMemory(interp);
        }
    } catch (const std::bad_alloc &) {
        code = outOfMemory(interp);
    }
    Tcl_DecrRefCount(out);
    return code;
}
