// The method tables of the document and node object commands.
//
// Each method is one function; a method group (navigation, attributes,
// mutation, output, ...) lives in its own source file and its functions
// are listed here.  To add a method, write its function in the file of its
// group, declare it below and add a row to docMethods (doccmd.cpp) or
// nodeMethods (nodecmd.cpp).  The dispatchers have already resolved the
// object, run the deleted-node test and reset the result (unless the
// method makes every result itself, setsResult); objv[0] is the
// object word and objv[1] the method word, for both the object command and
// the generic domDoc/domNode form.
#pragma once

#include <cstring>

#include "tcl/internal.h"

// A call of a document method.
struct DocCall {
    Tcl_Interp *interp;
    domDocument *doc;
    bool generic;           // reached through the generic domDoc command
    int objc;
    Tcl_Obj *const *objv;
};
using DocMethodProc = int (*)(DocCall &call);

// A call of a node method.
using NodeMethodProc = int (*)(Tcl_Interp *interp, domNode *node, int objc,
                               Tcl_Obj *const objv[]);

// The usage texts ("Usage nodeObj <method> <args>, ...", "Usage domDoc ...").
std::string tcldomNodeUsage();
std::string tcldomDocUsage();

// Runs a node method on the document's root node with the document's
// words (tree methods of the document command).
int tcldomForwardToRoot(DocCall &call);

// Runs the node method objv[1] on node (objv[0] is the object word), with
// the result conventions of the generic form when generic is set.
int tcldomNodeCommand(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[],
                      bool generic);

// Stores value in objv[varIndex] when that word is given ("?objVar?").
int tcldomReturnNode(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[],
                     int varIndex);

// Tcl's wrong-number-of-arguments message for a method (object word and
// method word, then text); always TCL_ERROR.
inline int tcldomWrongArgs(Tcl_Interp *interp, Tcl_Obj *const objv[], const char *text)
{
    Tcl_WrongNumArgs(interp, 2, objv, text);
    return TCL_ERROR;
}

// The form of a word that the name and character checks see: its DOM
// text, or, when that holds U+0000 (which the C-string checks would
// stop at), Tcl's own form of it, which no check accepts.
inline const char *tcldomCheckForm(const DomString &s, Tcl_Obj *word)
{
    return std::strlen(s.c_str()) == s.size() ? s.c_str() : Tcl_GetString(word);
}

// The name check of every creating method, for the name word (its DOM
// text in name): with check set, an XML name (a qualified name when
// isQName) or a processing instruction target; with check off still a
// whole name, since one holding U+0000 can never be written as XML.  A
// refusal leaves "Invalid <kind> name '<word>'" and answers false.
bool tcldomNameOk(Tcl_Interp *interp, const DomString &name, Tcl_Obj *word, const char *kind,
                  int isQName, bool check);
bool tcldomPINameOk(Tcl_Interp *interp, const DomString &target, Tcl_Obj *word, bool check);

// A method answering that its subsystem is not part of this build yet.

// The names of the descendant elements of top (document order, top
// itself left out) that match pattern (Tcl glob):
// nsIndex -1 matches qualified names; otherwise local names, and -3 any
// namespace, -4 none or the empty URI, -2 the URI uri, >0 that table
// index.  Becomes the interpreter result.
int tcldomElementsByTagName(Tcl_Interp *interp, const char *pattern, domNode *top,
                            int nsIndex, const char *uri);
// The namespace selector of getElementsByTagNameNS for uri; returns false
// when no element can match (no namespace record has that URI).
bool tcldomNamespaceSelector(domDocument *doc, const char *uri, int *nsIndex);

// --- document methods ----------------------------------------------------
// creation (doc_create.cpp)
int docCreateElement(DocCall &);
int docCreateElementNS(DocCall &);
int docCreateCDATASection(DocCall &);
int docCreateTextNode(DocCall &);
int docCreateComment(DocCall &);
int docCreateProcessingInstruction(DocCall &);
// output settings (doc_settings.cpp)
int docGetDefaultOutputMethod(DocCall &);
int docPublicId(DocCall &);
int docSystemId(DocCall &);
int docInternalSubset(DocCall &);
int docEncoding(DocCall &);
int docMediaType(DocCall &);
int docOmitXMLDeclaration(DocCall &);
int docStandalone(DocCall &);
int docIndent(DocCall &);
int docCdataSectionElements(DocCall &);
int docSelectNodesNamespaces(DocCall &);
// whole-tree methods (doc_tree.cpp)
int docGetElementsByTagName(DocCall &);
int docGetElementsByTagNameNS(DocCall &);
int docAsXML(DocCall &);
int docAsHTML(DocCall &);
int docAsText(DocCall &);
int docNormalize(DocCall &);
int docRenumber(DocCall &);

// --- node navigation and queries (nodenav.cpp) ---------------------------
int nodeFirstChild(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodeLastChild(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodeNextSibling(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodePreviousSibling(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodeParentNode(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodeHasChildNodes(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodeChildNodes(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodeOwnerDocument(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodeRoot(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);

// --- node searches (node_search.cpp) --------------------------------------
int nodeFind(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodeChild(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodeDescendant(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodeAncestor(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodeFsibling(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodePsibling(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodeGetElementById(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodeGetElementsByTagName(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodeGetElementsByTagNameNS(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodePrecedes(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);

// --- node values and attributes (nodevalue.cpp) --------------------------
int nodeNodeName(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodeNodeType(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodeNodeValue(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodeGetAttribute(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodeHasAttribute(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodeGetAttributeNS(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodeHasAttributeNS(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodeAttributes(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodeLocalName(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodePrefix(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodeNamespaceURI(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodeText(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodeTarget(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodeData(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodeGetLine(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodeGetColumn(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodeGetBaseURI(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodeBaseURI(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
// The "@attrName ?default?" shortcut.
int nodeAttributeShortcut(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);

// --- node mutation (nodemutate.cpp) ---------------------------------------
int nodeDelete(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodeAppendChild(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodeRemoveChild(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodeInsertBefore(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodeReplaceChild(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodeCloneNode(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodeNormalize(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodeDisableOutputEscaping(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodeAppendFromList(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodeAppendXML(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodeAppendFromScript(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodeInsertBeforeFromScript(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);

// A node word that may be empty (no node): false with the lookup message
// when a non-empty word names no node.
bool tcldomLookupOptionalNode(Tcl_Interp *interp, Tcl_Obj *name, BusyMark &mark, domNode **node);

// The "?-forXPath?" word of the normalize methods (objv[2] if given).
bool tcldomNormalizeOption(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int *forXPath);

// Parses xmlText as a document of its own and appends its top-level
// nodes to node, in order (each is handed to appended, unless NULL); a
// parse error changes nothing.  The document's resolver runs meanwhile: a
// node it deleted gives "node has been deleted".
int tcldomAppendXML(Tcl_Interp *interp, domNode *node, Tcl_Obj *xmlText,
                    void (*appended)(domNode *));

// --- node attribute changes (node_attrs.cpp) -------------------------------
int nodeSetAttribute(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodeRemoveAttribute(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodeSetAttributeNS(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodeRemoveAttributeNS(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);

// --- node output (node_output.cpp) ------------------------------------------
// Runs an asXML/asHTML serializer on a node or document, which is held
// while channel handlers may run; "node has been deleted" when one of
// them deleted it.
using Serializer = int (*)(void *nodeOrDoc, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int tcldomWriteOut(Tcl_Interp *interp, void *nodeOrDoc, Serializer serializer, int objc,
                   Tcl_Obj *const objv[]);
int nodeAsXML(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodeAsHTML(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodeAsText(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodeAsList(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodeToXPath(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);

// --- XPath (xpathglue.cpp) ----------------------------------------------------
int nodeSelectNodes(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);

// --- document locks (doclock.cpp) ---------------------------------------------
int nodeReadlock(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int nodeWritelock(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int docReadlock(DocCall &);
int docWritelock(DocCall &);

// --- XSLT (xsltglue.cpp) -------------------------------------------------------
int nodeXslt(Tcl_Interp *, domNode *, int, Tcl_Obj *const[]);
int docXslt(DocCall &call);
int docToXSLTcmd(DocCall &call);
