/*
 * html.cpp --
 *
 *	The HTML writer (asHTML): lower-case names, no end tags for the empty
 *	HTML elements, script and style content unescaped, the HTML form of
 *	processing instructions, and line breaks only around block content.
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

// Writes a node tree as HTML by walking it with an explicit stack, so deep nesting does not use up
// the call stack. HtmlWriter::write drives the walk: start writes a node's opening part and pushes
// a frame for an element whose children or end tag are still to come, and finishElement closes it
// when its children run out. writeHTML chooses between one node and a whole document, and both
// entry points go through it. Names are folded for ASCII letters only, independent of the locale.
inline char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
}

/* Case-insensitive (ASCII) comparison of name with a lower-case word. */
bool nameIs(const char *name, const char *lowerWord)
{
    for (; *name && *lowerWord; name++, lowerWord++) {
        if (asciiLower(*name) != *lowerWord) return false;
    }
    // Equal only if both words ended together: "b" against "br" stops with NUL against 'r' and
    // fails.
    return *name == *lowerWord;
}

/* HTML elements written without an end tag. */
bool isEmptyElement(const char *name)
{
    static const char *const empty[] = {
        "area", "base", "basefont", "br", "col", "frame", "hr", "img",
        "input", "isindex", "link", "meta", "param"
    };
    for (const char *e : empty) {
        if (nameIs(name, e)) return true;
    }
    return false;
}

struct HtmlWriter {
    OutSink   &sink;
    EscapeMode textMode;
    EscapeMode attrMode;

    // An open element: next is the child still to be written, NULL when none is left. endTag is
    // false for an empty HTML element that has children all the same.
    struct Frame {
        domNode *elem;
        domNode *next;
        bool     rawChildren;  /* children of script and style */
        bool     endTag;
    };
    std::vector<Frame> stack;

    HtmlWriter(OutSink &s, bool escapeNonASCII, bool htmlEntities) : sink(s)
    {
        textMode.escapeNonASCII = attrMode.escapeNonASCII = escapeNonASCII;
        textMode.htmlEntities = attrMode.htmlEntities = htmlEntities;
        attrMode.forAttr = true;
    }

    // Writes the stretches between capitals in one piece and each capital by itself, so a name
    // already in lower case takes a single put.
    void putLower(const char *name)
    {
        const char *run = name;
        for (const char *p = name; *p; p++) {
            if (*p >= 'A' && *p <= 'Z') {
                if (p > run) sink.put(run, (size_t)(p - run));
                sink.put(asciiLower(*p));
                run = p + 1;
            }
        }
        sink.put(run);
    }

    void putText(domTextNode *t, bool noEscaping)
    {
        // Raw text, by flag or by the caller's wish, goes out byte for byte, so any markup in it
        // stays markup.
        if (noEscaping || (t->nodeFlags & NODE_FLAG_RAW_TEXT)) {
            sink.put(t->nodeValue, (size_t)t->valueLength);
        } else {
            putEscaped(sink, t->nodeValue, (size_t)t->valueLength, textMode);
        }
    }

    // Non-element nodes are written completely here. noEscaping affects a text or CDATA node
    // passed directly; an element ignores it and decides for its own children by name.
    void start(domNode *node, bool noEscaping)
    {
        switch (node->nodeType) {
        case TEXT_NODE:
        case CDATA_SECTION_NODE:
            putText(coerceToTextNode(node), noEscaping);
            break;
        case COMMENT_NODE: {
            domTextNode *t = coerceToTextNode(node);
            sink.put("<!--", 4);
            sink.put(t->nodeValue, (size_t)t->valueLength);
            sink.put("-->", 3);
            break;
        }
        case PROCESSING_INSTRUCTION_NODE: {
            domProcessingInstructionNode *pi = coerceToProcessingInstructionNode(node);
            sink.put("<?", 2);
            sink.put(pi->targetValue, (size_t)pi->targetLength);
            sink.put(' ');
            sink.put(pi->dataValue, (size_t)pi->dataLength);
            /* Data ending in "?" is closed by "?>": a reader takes a "?"
             * just before the ">" for the XML form's end. */
            if (pi->dataLength > 0 && pi->dataValue[pi->dataLength - 1] == '?') sink.put('?');
            sink.put('>');
            break;
        }
        case ELEMENT_NODE:
            startElement(node);
            break;
        default:
            break;
        }
    }

    void startElement(domNode *node)
    {
        sink.put('<');
        putLower(node->nodeName);
        for (domAttrNode *a = node->firstAttr; a; a = a->nextSibling) {
            sink.put(' ');
            putLower(a->nodeName);
            sink.put("=\"", 2);
            putEscaped(sink, a->nodeValue, (size_t)a->valueLength, attrMode);
            sink.put('"');
        }
        sink.put('>');
        bool endTag = !isEmptyElement(node->nodeName);
        domNode *first = node->firstChild;
        // The line break needs at least two children with a non-text node first. Next to text it
        // would add white space that a browser may show.
        if (endTag && first && first != node->lastChild && first->nodeType != TEXT_NODE) {
            sink.put('\n');
        }
        // An empty element without children is complete here. Other childless elements still get a
        // frame, because finishElement has to write their end tag.
        if (!first && !endTag) return;
        bool raw = nameIs(node->nodeName, "script") || nameIs(node->nodeName, "style");
        stack.push_back(Frame{node, first, raw, endTag});
    }

    void finishElement(const Frame &f)
    {
        if (!f.endTag) return;
        domNode *first = f.elem->firstChild;
        // Mirrors the test in startElement but looks at the last child, so an element may have a
        // break at one end and not at the other.
        if (first && first != f.elem->lastChild && f.elem->lastChild->nodeType != TEXT_NODE) {
            sink.put('\n');
        }
        sink.put("</", 2);
        putLower(f.elem->nodeName);
        sink.put('>');
    }

    void write(domNode *node, bool noEscaping)
    {
        // The loop stops when the stack is back at this height, that is, when the frame pushed for
        // node, if any, is gone. A text node pushes none and the loop is skipped.
        size_t base = stack.size();
        start(node, noEscaping);
        while (stack.size() > base) {
            Frame &f = stack.back();
            domNode *child = f.next;
            if (!child) {
                finishElement(f);
                stack.pop_back();
                continue;
            }
            // Must come before start: a push there can move the frames and leave f dangling. For
            // the same reason f is not used after the call.
            f.next = child->nextSibling;
            start(child, f.rawChildren); /* may grow stack */
        }
    }
};

} // namespace

} // namespace kelp_serialize

using namespace kelp_serialize;

namespace {

void writeHTML(OutSink &sink, domNode *node, bool escapeNonASCII, bool htmlEntities,
               bool doctypeDeclaration, bool noEscaping)
{
    HtmlWriter w(sink, escapeNonASCII, htmlEntities);
    domDocument *doc = isDocument(node) ? reinterpret_cast<domDocument *>(node) : nullptr;
    if (doc && doctypeDeclaration) putDoctype(sink, doc);
    // The root node stands for the whole document, but is recognised after the doctype step, so no
    // declaration is written for it.
    if (!doc && node == node->ownerDocument->rootNode) doc = node->ownerDocument;
    if (doc) {
        // The top-level nodes, such as comments around the document element, are written in order
        // with nothing added between them.
        for (domNode *n = doc->rootNode->firstChild; n; n = n->nextSibling) w.write(n, false);
    } else {
        w.write(node, noEscaping);
    }
}

} // namespace

extern "C" int tcldom_treeAsHTML(Tcl_Obj *out, domNode *node, Tcl_Channel chan,
                                 int escapeNonASCII, int htmlEntities,
                                 int doctypeDeclaration, int noEscaping)
{
    // The bad_alloc is caught here, so it does not pass into C callers; they see TCL_ERROR and no
    // message.
    try {
        OutSink sink(out, chan);
        writeHTML(sink, node, escapeNonASCII != 0, htmlEntities != 0,
                  doctypeDeclaration != 0, noEscaping != 0);
        return sink.finish();
    } catch (const std::bad_alloc &) {
        return TCL_ERROR;
    }
}

extern "C" int tcldom_tolower(const char *in, char *out, int size)
{
    int i = 0;
    for (; i < size - 1 && in[i]; i++) out[i] = asciiLower(in[i]);
    if (size > 0) out[i] = '\0';
    // Returns the first byte not copied, so 0 means the whole name fitted. With size 4, "Body"
    // gives "bod" and returns 'y'.
    return (unsigned char)in[i];
}

/*
 * $node asHTML ?-channel <channelId>? ?-escapeNonASCII? ?-htmlEntities?
 *              ?-doctypeDeclaration <boolean>?
 *
 * Writes the node (or the document) as HTML into the result or to the
 * channel.
 */
extern "C" int serializeAsHTML(void *nodeOrDoc, Tcl_Interp *interp, int objc,
                               Tcl_Obj *const objv[])
{
    static const OutputOptionName options[] = {
        {"-channel", OPT_CHANNEL}, {"-escapeNonASCII", OPT_ESCAPE_NON_ASCII},
        {"-htmlEntities", OPT_HTML_ENTITIES}, {"-doctypeDeclaration", OPT_DOCTYPE},
        {nullptr, OPT_CHANNEL}
    };

    // The command and method plus two flags and two options with values make 8 words, so a longer
    // call gets the usage message.
    if (objc > 8) {
        Tcl_WrongNumArgs(interp, 2, objv, "?-channel <channelId>? ?-escapeNonASCII? "
                         "?-htmlEntities? ?-doctypeDeclaration <boolean>?");
        return TCL_ERROR;
    }
    OutputOptions o;
    if (readOutputOptions(interp, nodeOrDoc, "asHTML", options, objc, objv, &o) != TCL_OK) {
        return TCL_ERROR;
    }

    // The options are all read before the sink exists, so a bad option leaves the channel
    // untouched.
    return runWriter(interp, o.chan, [&](OutSink &sink) {
        writeHTML(sink, static_cast<domNode *>(nodeOrDoc), o.escapeNonASCII, o.htmlEntities,
                  o.doctype, false);
    });
}
