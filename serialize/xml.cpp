/*
 * xml.cpp --
 *
 *	The XML writer (asXML).  Element content is laid out one element per
 *	line with the chosen indentation.  Mixed content is written exactly as
 *	it stands: inside an element with a text child no line break or
 *	indentation is added anywhere below it, since either would change the
 *	text a reader of the output sees.
 */

#include "serialize/command.h"
#include "serialize/doctype.h"
#include "serialize/escape.h"
#include "serialize/serialize.h"

#include <new>
#include <string>
#include <vector>

namespace kelp_serialize {

namespace {

/* Elements and processing instructions start their own lines. */
inline bool isBlock(const domNode *n)
{
    return n->nodeType == ELEMENT_NODE || n->nodeType == PROCESSING_INSTRUCTION_NODE;
}

/* Whether the text children of elem are written as CDATA sections. */
bool hasCDATAChildren(Tcl_HashTable *cdataElements, domNode *elem)
{
    if (!cdataElements || !elem || elem->nodeType != ELEMENT_NODE) return false;
    if (elem == elem->ownerDocument->rootNode) return false;
    domDocument *doc = elem->ownerDocument;
    domNS *ns = domGetNamespaceByIndex(doc, domGetNamespaceIndex(doc, elem));
    if (!ns || !ns->uri[0]) return Tcl_FindHashEntry(cdataElements, elem->nodeName) != nullptr;
    std::string key(ns->uri);
    key += ':';
    const char *colon = std::strchr(elem->nodeName, ':');
    key += colon ? colon + 1 : elem->nodeName;
    return Tcl_FindHashEntry(cdataElements, key.c_str()) != nullptr;
}

struct XmlWriter {
    OutSink       &sink;
    int            indent;       /* -1: no line breaks */
    EscapeMode     textMode;
    EscapeMode     attrMode;
    Tcl_HashTable *cdataElements = nullptr;

    struct Frame {
        domNode *elem;
        domNode *next;       /* next child to write */
        int      level;
        bool     cdataText;  /* text children as CDATA sections */
        bool     sawBlock;   /* a child was an element or PI */
        bool     prevBlock;  /* the previous child was */
        bool     mixed;      /* this element or an ancestor has text children */
    };
    std::vector<Frame> stack;

    XmlWriter(OutSink &s, int ind, bool escapeNonASCII) : sink(s), indent(ind)
    {
        textMode.escapeNonASCII = escapeNonASCII;
        attrMode.escapeNonASCII = escapeNonASCII;
        attrMode.forAttr = true;
    }

    /* Inside mixed content no layout whitespace is added. */
    bool inMixedContent() const { return !stack.empty() && stack.back().mixed; }

    static bool hasTextChild(domNode *elem)
    {
        for (domNode *c = elem->firstChild; c; c = c->nextSibling) {
            if (c->nodeType == TEXT_NODE || c->nodeType == CDATA_SECTION_NODE) return true;
        }
        return false;
    }

    void newline() { if (indent != -1 && !inMixedContent()) sink.put('\n'); }

    void indentation(int level, bool doIndent)
    {
        if (indent > 0 && doIndent && !inMixedContent()) sink.spaces(level * indent);
    }

    /* Writes one node; an element with children is opened and pushed. */
    void start(domNode *node, int level, bool doIndent, bool cdataChild)
    {
        switch (node->nodeType) {
        case TEXT_NODE: {
            domTextNode *t = coerceToTextNode(node);
            if (cdataChild) {
                putCDATASection(sink, t->nodeValue, (size_t)t->valueLength);
            } else if (t->nodeFlags & NODE_FLAG_RAW_TEXT) {
                sink.put(t->nodeValue, (size_t)t->valueLength);
            } else {
                putEscaped(sink, t->nodeValue, (size_t)t->valueLength, textMode);
            }
            break;
        }
        case CDATA_SECTION_NODE: {
            domTextNode *t = coerceToTextNode(node);
            putCDATASection(sink, t->nodeValue, (size_t)t->valueLength);
            break;
        }
        case COMMENT_NODE: {
            domTextNode *t = coerceToTextNode(node);
            sink.put("<!--", 4);
            sink.put(t->nodeValue, (size_t)t->valueLength);
            sink.put("-->", 3);
            break;
        }
        case PROCESSING_INSTRUCTION_NODE: {
            domProcessingInstructionNode *pi = coerceToProcessingInstructionNode(node);
            indentation(level, doIndent);
            sink.put("<?", 2);
            sink.put(pi->targetValue, (size_t)pi->targetLength);
            sink.put(' ');
            sink.put(pi->dataValue, (size_t)pi->dataLength);
            sink.put("?>", 2);
            newline();
            break;
        }
        case ELEMENT_NODE:
            startElement(node, level, doIndent);
            break;
        default:
            break;
        }
    }

    void startElement(domNode *node, int level, bool doIndent)
    {
        indentation(level, doIndent);
        sink.put('<');
        sink.put(node->nodeName);
        for (domAttrNode *a = node->firstAttr; a; a = a->nextSibling) {
            sink.put(' ');
            sink.put(a->nodeName);
            sink.put("=\"", 2);
            putEscaped(sink, a->nodeValue, (size_t)a->valueLength, attrMode);
            sink.put('"');
        }
        if (!node->firstChild) {
            sink.put("/>", 2);
            newline();
            return;
        }
        sink.put('>');
        bool mixed = inMixedContent() || hasTextChild(node);
        if (!mixed && indent != -1 && isBlock(node->firstChild)) sink.put('\n');
        stack.push_back(Frame{node, node->firstChild, level,
                              hasCDATAChildren(cdataElements, node), false, true, mixed});
    }

    /* Writes node and its whole subtree. */
    void write(domNode *node, int level, bool doIndent, bool cdataChild)
    {
        size_t base = stack.size();
        start(node, level, doIndent, cdataChild);
        while (stack.size() > base) {
            Frame &f = stack.back();
            domNode *child = f.next;
            if (!child) {
                if (indent != -1 && f.sawBlock && !f.mixed) sink.spaces(f.level * indent);
                sink.put("</", 2);
                sink.put(f.elem->nodeName);
                sink.put('>');
                stack.pop_back();
                newline();
                continue;
            }
            f.next = child->nextSibling;
            bool childIndent = f.prevBlock;
            f.prevBlock = isBlock(child);
            f.sawBlock |= f.prevBlock;
            start(child, f.level + 1, childIndent, f.cdataText); /* may grow stack */
        }
    }

    /* The children of the root node, as a document's content. */
    void writeTopLevel(domDocument *doc, int level, bool doIndent)
    {
        for (domNode *n = doc->rootNode->firstChild; n; n = n->nextSibling) {
            write(n, level, doIndent, false);
        }
    }
};

} // namespace

} // namespace kelp_serialize

using namespace kelp_serialize;

namespace {

/* Everything below one entry point, shared by the C function and the
 * method. */
void writeXML(OutSink &sink, domNode *node, int indent, int level, bool doIndent,
              bool escapeNonASCII, bool doctypeDeclaration, bool cdataChild)
{
    XmlWriter w(sink, indent, escapeNonASCII);
    if (isDocument(node)) {
        domDocument *doc = reinterpret_cast<domDocument *>(node);
        if (doc->docInfo) w.cdataElements = doc->docInfo->cdataSectionElements;
        if (doctypeDeclaration) putDoctype(sink, doc);
        w.writeTopLevel(doc, level, doIndent);
        return;
    }
    domDocument *doc = node->ownerDocument;
    if (doc->docInfo) w.cdataElements = doc->docInfo->cdataSectionElements;
    if (node == doc->rootNode) {
        w.writeTopLevel(doc, level, doIndent);
    } else {
        w.write(node, level, doIndent, cdataChild);
    }
}

} // namespace

extern "C" int tcldom_treeAsXML(Tcl_Obj *out, domNode *node, int indent, int level,
                                int doIndent, Tcl_Channel chan, int escapeNonASCII,
                                int doctypeDeclaration, int cdataChild)
{
    try {
        OutSink sink(out, chan);
        writeXML(sink, node, indent, level, doIndent != 0, escapeNonASCII != 0,
                 doctypeDeclaration != 0, cdataChild != 0);
        return sink.finish();
    } catch (const std::bad_alloc &) {
        return TCL_ERROR;
    }
}

/*
 * $node asXML ?-indent <0..8>|none|no? ?-channel <channelID>?
 *             ?-escapeNonASCII? ?-doctypeDeclaration <boolean>?
 *
 * Writes the node (or the document) as XML into the result or to the
 * channel.  Indentation defaults to 4 and is clamped to -1..8.
 */
extern "C" int serializeAsXML(void *nodeOrDoc, Tcl_Interp *interp, int objc,
                              Tcl_Obj *const objv[])
{
    static const OutputOptionName options[] = {
        {"-indent", OPT_INDENT}, {"-channel", OPT_CHANNEL},
        {"-escapeNonASCII", OPT_ESCAPE_NON_ASCII}, {"-doctypeDeclaration", OPT_DOCTYPE},
        {nullptr, OPT_INDENT}
    };

    if (objc > 9) {
        Tcl_WrongNumArgs(interp, 2, objv, "?-indent <0..8>? ?-channel <channelID>? "
                         "?-escapeNonASCII? -?doctypeDeclaration <boolean>?");
        return TCL_ERROR;
    }
    OutputOptions o;
    if (readOutputOptions(interp, nodeOrDoc, "asXML", options, objc, objv, &o) != TCL_OK) {
        return TCL_ERROR;
    }

    domNode *node = static_cast<domNode *>(nodeOrDoc);
    bool cdataChild = false;
    if (!isDocument(nodeOrDoc) && node->nodeType == TEXT_NODE && node->parentNode &&
        node->ownerDocument->docInfo) {
        cdataChild = hasCDATAChildren(node->ownerDocument->docInfo->cdataSectionElements,
                                      node->parentNode);
    }
    return runWriter(interp, o.chan, [&](OutSink &sink) {
        writeXML(sink, node, o.indent, 0, true, o.escapeNonASCII, o.doctype, cdataChild);
    });
}
