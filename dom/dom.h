/*
 * dom.h --
 *
 *	The kelp document tree: node and document records, the node
 *	allocator, creation, mutation, attributes and namespaces, name and
 *	character checks, the expat-driven builder and XPointer-style searches.
 *
 *	The records are plain C structs with public fields; every subsystem
 *	reads and writes the fields directly.  This header compiles as C99 and
 *	as C++; all functions have C linkage.
 *
 *	Ownership: a document owns all of its nodes, interned names, namespace
 *	records and tables.  Node records come from domAlloc/domFree; documents,
 *	strings and tables from the ordinary heap (Tcl_Alloc/Tcl_Free or
 *	malloc/free as noted).  Messages handed back through "char **errMsg"
 *	are Tcl_Alloc blocks that the caller frees with Tcl_Free.
 *
 *	Value strings of nodes and attributes (text, comment, CDATA and PI
 *	values, attribute values) belong to the document: values of up to 255
 *	bytes live in the node allocator's blocks, longer ones on the C heap.
 *	Change them only through domSetNodeValue, domAppendData,
 *	domSetAttribute and their kin, never with free or realloc.
 *
 *	Everything else a document frees itself is a malloc/free block (the C
 *	heap): the document record, namespace records with their strings, nsMappings and
 *	its strings, docInfo with its strings, the heap tables (ids,
 *	unparsedEntities, baseURIs, xpathCache, cdataSectionElements) and the
 *	string values of unparsedEntities and baseURIs.  The one exception is
 *	extResolver, a Tcl_Alloc block.  domFreeDocument hands each
 *	xpathCache value to domXPathCacheFreeProc.
 */

#ifndef KELP_DOM_H
#define KELP_DOM_H

#include <stddef.h>
#include <stdint.h>
#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------ */
/* Node kinds, flags and exception codes                               */
/* ------------------------------------------------------------------ */

typedef unsigned char domNodeType;

enum {
    ELEMENT_NODE                = 1,
    ATTRIBUTE_NODE              = 2,
    TEXT_NODE                   = 3,
    CDATA_SECTION_NODE          = 4,
    ENTITY_REFERENCE_NODE       = 5,
    ENTITY_NODE                 = 6,
    PROCESSING_INSTRUCTION_NODE = 7,
    COMMENT_NODE                = 8,
    DOCUMENT_NODE               = 9,
    DOCUMENT_TYPE_NODE          = 10,
    DOCUMENT_FRAGMENT_NODE      = 11,
    NOTATION_NODE               = 12,
    ALL_NODES                   = 100
};

/* nodeFlags of element, text-like and processing-instruction nodes */
#define NODE_FLAG_LINE_COLUMN 0x01
/* set by the command layer on every node it has handed out a name for
 * (and never on attributes); it may outlive the name */
#define NODE_FLAG_TCL_COMMAND 0x02
#define NODE_FLAG_DELETED     0x04
#define NODE_FLAG_BASE_URI    0x08
#define NODE_FLAG_RAW_TEXT    0x10
/* elements: the DOM core keeps an index of the attributes (wide elements) */
#define NODE_FLAG_ATTR_INDEX  0x20

/* nodeFlags of attribute nodes */
#define ATTR_FLAG_ID      0x01
#define ATTR_FLAG_NS_DECL 0x02
#define ATTR_FLAG_DELETED 0x04  /* removed while the document was shared */

/* nodeFlags of the document */
#define DOC_FLAG_INDENT   0x01
#define DOC_FLAG_RENUMBER 0x02
#define DOC_FLAG_KEEP     0x04

typedef int domException;
enum {
    OK                          = 0,
    INDEX_SIZE_ERR              = 1,
    DOMSTRING_SIZE_ERR          = 2,
    HIERARCHY_REQUEST_ERR       = 3,
    WRONG_DOCUMENT_ERR          = 4,
    INVALID_CHARACTER_ERR       = 5,
    NO_DATA_ALLOWED_ERR         = 6,
    NO_MODIFICATION_ALLOWED_ERR = 7,
    NOT_FOUND_ERR               = 8,
    NOT_SUPPORTED_ERR           = 9,
    INUSE_ATTRIBUTE_ERR         = 10
};

/*
 * Namespace indexes.  An element or attribute names its namespace record
 * by a 1-based index into its document's table (0: no namespace).  The
 * 8-bit namespaceIndex field holds indexes 1..DOM_NS_INDEX_DIRECT_MAX
 * itself; a node naming a later record holds DOM_NS_INDEX_ESCAPE there,
 * and its index is kept in a side table of the document.  Read the index
 * with domGetNamespaceIndex and write it with domSetNamespaceIndex, never
 * the field itself: the field still tells "no namespace" (0) from "some
 * namespace" (non-zero), nothing more.
 */
#define DOM_NS_INDEX_DIRECT_MAX 254
#define DOM_NS_INDEX_ESCAPE     255
/* The most namespace records a document can hold. */
#define DOM_MAX_NAMESPACES 0x3FFFFFFF

/* The XML namespace name and the message for a full namespace table. */
#define DOM_XML_NAMESPACE "http://www.w3.org/XML/1998/namespace"
#define DOM_NS_TABLE_FULL_MSG \
    "domNewNamespace: maximum number of namespaces exceeded!"

/* ------------------------------------------------------------------ */
/* Records                                                             */
/* ------------------------------------------------------------------ */

struct domDocument;
struct domNode;
struct domAttrNode;

typedef struct domLineColumn {
    int line;
    int column;
} domLineColumn;

/* The four 8-bit fields every node record starts with. */
#define DOM_NODE_HEADER \
    domNodeType   nodeType;       \
    unsigned char nodeFlags;      \
    unsigned char namespaceIndex; \
    unsigned char info

typedef struct domNode {
    DOM_NODE_HEADER;
    unsigned int            nodeNumber;
    struct domDocument     *ownerDocument;
    struct domNode         *parentNode;
    struct domNode         *previousSibling;
    struct domNode         *nextSibling;
    const char             *nodeName;    /* key of a tagNames entry */
    struct domNode         *firstChild;
    struct domNode         *lastChild;
    struct domAttrNode     *firstAttr;
} domNode;

/* Text, comment and CDATA nodes. */
typedef struct domTextNode {
    DOM_NODE_HEADER;
    unsigned int            nodeNumber;
    struct domDocument     *ownerDocument;
    struct domNode         *parentNode;
    struct domNode         *previousSibling;
    struct domNode         *nextSibling;
    char                   *nodeValue;   /* valueLength bytes, no NUL */
    int                     valueLength;
} domTextNode;

typedef struct domProcessingInstructionNode {
    DOM_NODE_HEADER;
    unsigned int            nodeNumber;
    struct domDocument     *ownerDocument;
    struct domNode         *parentNode;
    struct domNode         *previousSibling;
    struct domNode         *nextSibling;
    char                   *targetValue; /* targetLength bytes, no NUL */
    int                     targetLength;
    char                   *dataValue;   /* dataLength bytes, no NUL */
    int                     dataLength;
} domProcessingInstructionNode;

typedef struct domAttrNode {
    DOM_NODE_HEADER;
    const char             *nodeName;    /* key of an attrNames entry */
    char                   *nodeValue;   /* NUL-terminated */
    int                     valueLength;
    struct domNode         *parentNode;
    struct domAttrNode     *nextSibling;
} domAttrNode;

/*
 * Records that carry a position: the record followed by the trailer.  The
 * allocator is asked for sizeof() of these when NODE_FLAG_LINE_COLUMN is
 * set and for sizeof() of the plain record otherwise.  Never read the
 * trailer of a record without that flag; use domGetLineColumn.
 */
typedef struct domNodeLC { domNode node; domLineColumn lineColumn; } domNodeLC;
typedef struct domTextNodeLC { domTextNode node; domLineColumn lineColumn; } domTextNodeLC;
typedef struct domProcessingInstructionNodeLC {
    domProcessingInstructionNode node; domLineColumn lineColumn;
} domProcessingInstructionNodeLC;

typedef struct domNS {
    char *uri;      /* heap copy, may be "" */
    char *prefix;   /* heap copy, "" for the default namespace */
    int   index;    /* 1-based slot in the document's table */
} domNS;

typedef struct domDocInfo {
    char          *publicId;
    char          *systemId;
    char          *internalSubset;
    char          *encoding;
    int            omitXMLDeclaration;
    int            standalone;
    Tcl_HashTable *cdataSectionElements;
    char          *method;
    char          *mediaType;
} domDocInfo;

typedef struct domDocument {
    domNodeType     nodeType;        /* DOCUMENT_NODE */
    unsigned char   nodeFlags;
    uintptr_t       documentNumber;  /* the record's own address */
    struct domNode *documentElement;
    struct domNode *fragments;
    struct domNode *deletedNodes;
    domNS         **namespaces;
    int             nsLast;
    int             nsCapacity;
    char          **nsMappings;
    unsigned int    nodeCounter;
    struct domNode *rootNode;
    Tcl_HashTable  *ids;              /* string keys -> domNode* */
    Tcl_HashTable  *unparsedEntities; /* string keys -> heap char* */
    Tcl_HashTable  *baseURIs;         /* one-word keys -> heap char* */
    Tcl_HashTable  *xpathCache;       /* expression text -> ast */
    char           *extResolver;
    domDocInfo     *docInfo;
    Tcl_HashTable   tagNames;
    Tcl_HashTable   attrNames;
    unsigned int    refCount;
    void           *lock;
    /* Owned by the Tcl command layer: its per-document bookkeeping
     * (handed-out node names, busy count).  NULL from the core's side. */
    void           *commandData;
    /* Attributes removed while the document was shared (refCount above
     * 1), linked through nextSibling: kept, like deletedNodes, for holders
     * that may still point at them. */
    struct domAttrNode *deletedAttrs;
} domDocument;

/* Called for a node just before it (and its subtree) is released or
 * detached; the command layer deletes the node's Tcl commands here. */
typedef void (*domFreeCallback)(domNode *node, void *clientData);

/* Release hook for the expression cache entries, set by the XPath engine
 * when it first caches a tree in a document (the core has no XPath). */
extern void (*domXPathCacheFreeProc)(void *ast);

/* ------------------------------------------------------------------ */
/* Node allocator                                                      */
/* ------------------------------------------------------------------ */

/* Once per process (domModuleInitialize calls it). */
void  domAllocInit(void);
/* A record of size bytes (1..255), uninitialised; NULL for other sizes. */
void *domAlloc(int size);
/* Returns a record; NULL and pointers not from domAlloc are ignored,
 * and so is a second release of the same record.  Records are not tied
 * to a document: one process-wide pool serves them all, so a record
 * made with domAlloc and linked into a document's tree (as a node of
 * that document) is released with the document like the nodes the
 * document made itself. */
void  domFree(void *mem);

/* ------------------------------------------------------------------ */
/* Creation and release                                                */
/* ------------------------------------------------------------------ */

/* Once per process before any other call (later calls do nothing): sets
 * up the allocator and the locks. */
void            domModuleInitialize(void);
/* A new document holding only its root node, with base URI baseURI (may
 * be NULL) and positions when storeLineColumn; NULL when out of memory. */
domDocument    *domCreateDoc(const char *baseURI, int storeLineColumn);
/* A new, unlinked xmlns:xml declaration for parent; NULL when out of memory. */
domAttrNode    *domCreateXMLNamespaceNode(domNode *parent);

/* Splits name at its first colon.  The prefix is copied whole into the
 * caller's buffer, which must hold at least strlen(name) + 1 bytes;
 * localName points into name.  Returns 1 if there was a colon. */
int             domSplitQName(const char *name, char *prefix, const char **localName);
/* The part of name after its first colon; name itself without one. */
const char     *domGetLocalName(const char *name);

/* Finds or adds (prefix, uri).  NULL when the table is full
 * (DOM_MAX_NAMESPACES records; DOM_NS_TABLE_FULL_MSG describes it) or
 * memory runs out; nothing is changed then. */
domNS          *domNewNamespace(domDocument *doc, const char *prefix, const char *uri);
/* The record of (prefix, uri) in doc's table (uri NULL: ""), or NULL. */
domNS          *domLookupNamespace(domDocument *doc, const char *prefix, const char *uri);
/* The record at 1-based index, or NULL outside the table. */
domNS          *domGetNamespaceByIndex(domDocument *doc, int index);
/* The namespace index of record, an element (domNode *) or attribute
 * (domAttrNode *) of doc: its namespaceIndex, or for DOM_NS_INDEX_ESCAPE
 * the index in doc's side table.  0 for none (and for a NULL record). */
int             domGetNamespaceIndex(domDocument *doc, const void *record);
/* Gives record (element or attribute of doc) namespace index index (0:
 * none).  0 on success; -1 when out of memory (nothing changed). */
int             domSetNamespaceIndex(domDocument *doc, void *record, int index);
/* The namespace URI of an element or attribute (NULL for none and for
 * declarations). */
const char     *domNamespaceURI(domNode *node);
/* The prefix of the namespace record of an element or attribute, or NULL. */
const char     *domNamespacePrefix(domNode *node);
/* Sets documentElement to the first top-level element (or NULL) and returns it. */
domNode        *domSetDocumentElement(domDocument *doc);

/* A new element named tagName (no namespace) in doc's fragment list; NULL
 * when type is not ELEMENT_NODE or memory runs out. */
domNode        *domNewElementNode(domDocument *doc, const char *tagName, domNodeType type);
/* As domNewElementNode, in namespace uri (tagName's prefix with uri is
 * added to the table); NULL also when the table is full. */
domNode        *domNewElementNodeNS(domDocument *doc, const char *tagName,
                                    const char *uri, domNodeType type);
/* A new text, CDATA or comment node (type) holding a copy of length bytes
 * of value, in doc's fragment list; NULL for other types or out of memory. */
domTextNode    *domNewTextNode(domDocument *doc, const char *value, int length,
                               domNodeType type);
/* A new processing instruction with copies of target and data, in doc's
 * fragment list; NULL when out of memory. */
domProcessingInstructionNode *
                domNewProcessingInstructionNode(domDocument *doc, const char *target,
                                                int targetLength, const char *data,
                                                int dataLength);
/* Appends length (> 0) bytes of text-like content to element parent: text
 * joins a last text child, else a new node; the node, or NULL (nothing
 * changed) for bad arguments or out of memory. */
domTextNode    *domAppendNewTextNode(domNode *parent, const char *value, int length,
                                     domNodeType type, int disableOutputEscaping);
/* Appends a new element named as element literal (name only) to element
 * parent; the new element, or NULL. */
domNode        *domAppendLiteralNode(domNode *parent, domNode *literal);

/* Frees node (not an attribute) and its subtree, calling freeCB for each
 * node first (a shared document's nodes are marked deleted and parked);
 * with dontfree only freeCB runs. */
void            domFreeNode(domNode *node, domFreeCallback freeCB, void *clientData,
                            int dontfree);
/* Frees doc with every node, table and string it owns (freeCB as for
 * domFreeNode); NULL is ignored.  Nodes that moved in from another
 * document are its own by now and go with it.  Without freeCB the tree
 * is walked in document order rather than in freeCB's order; either way
 * the records go back to the allocator in batches. */
void            domFreeDocument(domDocument *doc, domFreeCallback freeCB, void *clientData);
/* As domFreeDocument, for a freeCB that has work only for nodes flagged
 * NODE_FLAG_TCL_COMMAND (the command layer's "may have a name"): it runs
 * for those alone, in no set order, each just before its record goes,
 * when its subtree and earlier siblings may be gone already (so it must
 * look at no node but its own, and run no script).  Otherwise the walk
 * costs what it costs without a callback. */
void            domFreeDocumentFlagged(domDocument *doc, domFreeCallback freeCB,
                                       void *clientData);
/* Frees the parked (deleted) nodes of doc that were parked after stop,
 * the first of them to keep: the deletedNodes list from its head up to
 * stop (NULL: all of it), which becomes the head; and every parked
 * attribute.  For the command layer, once nothing can reach them. */
void            domFreeDeletedNodes(domDocument *doc, domNode *stop);
/* The name of an exception code ("HIERARCHY_REQUEST_ERR"), "" for unknown codes. */
const char     *domException2String(domException exception);

/* 0 with node's line and column, or -1 (and -1/-1) when it carries none. */
int             domGetLineColumn(domNode *node, int *line, int *column);

/* Interns name in one of the document's name tables; the result lives as
 * long as the document. */
const char     *domInternTagName(domDocument *doc, const char *name);
const char     *domInternAttrName(domDocument *doc, const char *name);

#define coerceToAttrNode(n)                  ((domAttrNode *)(void *)(n))
#define coerceToTextNode(n)                  ((domTextNode *)(void *)(n))
#define coerceToProcessingInstructionNode(n) ((domProcessingInstructionNode *)(void *)(n))

/* ------------------------------------------------------------------ */
/* Tree mutation and ordering                                          */
/* ------------------------------------------------------------------ */

/* Moves newChild (from wherever it is, any document) to the end of
 * element parent's children; OK or the reason nothing changed. */
domException    domAppendChild(domNode *parent, domNode *newChild);
/* As domAppendChild, before parent's child refChild (NULL: at the end). */
domException    domInsertBefore(domNode *parent, domNode *newChild, domNode *refChild);
/* Puts newChild in oldChild's place; oldChild goes to the fragment list. */
domException    domReplaceChild(domNode *parent, domNode *newChild, domNode *oldChild);
/* Moves parent's child to the fragment list; NOT_FOUND_ERR when it is none. */
domException    domRemoveChild(domNode *parent, domNode *child);
/* Unlinks node and frees its subtree (parks it while the document is
 * shared); NOT_SUPPORTED_ERR for the root node and deleted nodes. */
domException    domDeleteNode(domNode *node, domFreeCallback freeCB, void *clientData);
/* Re-homes the subtree at node, already linked at its new place, into doc. */
void            domSetDocument(domNode *node, domDocument *doc);
/* A copy of node (deep: with its subtree) in its document's fragment list;
 * NULL for the root node or out of memory. */
domNode        *domCloneNode(domNode *node, int deep);
/* Appends a deep copy of node to parent (any document, even inside node);
 * copyNS declares on it every namespace in scope at node. */
domException    domCopyTo(domNode *node, domNode *parent, int copyNS);
/* Merges adjacent text nodes below element node and deletes empty ones;
 * forXPath also folds CDATA sections into text. */
void            domNormalize(domNode *node, int forXPath, domFreeCallback freeCB,
                             void *clientData);
/* Replaces the value of a text, CDATA or comment node with a copy;
 * NO_MODIFICATION_ALLOWED_ERR for other nodes or out of memory. */
domException    domSetNodeValue(domNode *node, const char *value, int length);
/* Appends length bytes to a text node, keeping raw (output-escaping-
 * disabled) and escaped text apart; always 0 (out of memory: unchanged). */
int             domAppendData(domTextNode *node, const char *value, int length,
                              int disableOutputEscaping);
/* Initialises out and, when value holds &, < or >, fills it with value so
 * escaped; out stays empty when nothing needs escaping. */
void            domEscapeCData(const char *value, int length, Tcl_DString *out);
/* Renumbers node and its following siblings with their subtrees (the root
 * node: the whole document, fragments included). */
void            domRenumberTree(domNode *node);
/* 1 when node comes before other in document order, else 0. */
int             domPrecedes(domNode *node, domNode *other);
/* node's previous sibling; for an attribute the previous attribute. */
domNode        *domPreviousSibling(domNode *node);

/* ------------------------------------------------------------------ */
/* Attributes and namespaces                                           */
/* ------------------------------------------------------------------ */

/* A new document with an element documentElementTagName (in namespace uri
 * when given); NULL with a message in interp (if any) for a bad name. */
domDocument    *domCreateDocument(Tcl_Interp *interp, const char *uri,
                                  const char *documentElementTagName);
/* Appends a new element tagName in namespace uri (NULL: none) to parent,
 * declaring it where the scope differs; NULL (nothing changed) on failure. */
domNode        *domAppendNewElementNode(domNode *parent, const char *tagName,
                                        const char *uri);
/* The namespace prefix (NULL: "") is bound to at node, or NULL. */
domNS          *domLookupPrefix(domNode *node, const char *prefix);
/* The URI of prefix from mappings (prefix, URI pairs, NULL-terminated),
 * else as bound at node; NULL when unbound. */
const char     *domLookupPrefixWithMappings(domNode *node, const char *prefix,
                                            char **mappings);
/* A namespace declared in scope at node with URI uri, nearest first, or NULL. */
domNS          *domLookupURI(domNode *node, const char *uri);
/* Declares nsToAdd (NULL: the empty default) on element node unless it is
 * in scope already; the record in force, or NULL when refused or on failure. */
domNS          *domAddNSToNode(domNode *node, domNS *nsToAdd);
/* Declares on element to every namespace in scope at from that to lacks. */
void            domCopyNS(domNode *from, domNode *to);
/* Sets attribute attributeName of element node to a copy of the value,
 * adding it at the end; the attribute, or NULL when refused or on failure. */
domAttrNode    *domSetAttribute(domNode *node, const char *attributeName,
                                const char *attributeValue);
/* Sets an attribute by qualified name and namespace URI, declaring or
 * renaming its prefix as the scope needs; the attribute, or NULL. */
domAttrNode    *domSetAttributeNS(domNode *node, const char *attributeName,
                                  const char *attributeValue, const char *uri,
                                  int createNSIfNeeded);
/* The attribute of element node with that namespace URI (empty or NULL:
 * none) and local name, or NULL. */
domAttrNode    *domGetAttributeNodeNS(domNode *node, const char *uri,
                                      const char *localName);
/* Removes an attribute by name: 0, -1 when there is none, -2 for the root
 * node's xmlns:xml. */
int             domRemoveAttribute(domNode *node, const char *attributeName);
/* As domRemoveAttribute, by namespace URI and local name. */
int             domRemoveAttributeNS(domNode *node, const char *uri,
                                     const char *localName);

/*
 * Elements read from a tree form (the nested-list form) are filled while
 * still detached, so the namespaces in force are kept in a scope object:
 * made for the parent the elements go under, entered by domReadElement
 * for each element and left (domReadScopeLeave) when its content is done.
 * Elements are appended with domReadAppend once their content is done.
 * domReadElement gives the fresh element the attributes names[i] =
 * values[i] as a parser reads them: "xmlns" and "xmlns:p" declare
 * namespaces, and the element's and the other attributes' prefixes
 * resolve against them and the scope (a prefix bound nowhere leaves the
 * name without namespace).  A name given twice keeps the last value.
 * Returns 0, or -1 when pair *failed is a declaration Namespaces in XML
 * forbids; the pairs before it are set then and the scope is not entered.
 * NULL / -1 on memory exhaustion or a full namespace table (*failed < 0).
 */
typedef struct domReadScope domReadScope;
domReadScope   *domReadScopeNew(domNode *parent);
void            domReadScopeFree(domReadScope *scope);
int             domReadElement(domReadScope *scope, domNode *element, int n,
                               const char *const *names, const char *const *values,
                               int *failed);
void            domReadScopeLeave(domReadScope *scope);
/* Appends child, a node made for this read (a fragment of parent's
 * document, its names read through the scope), as last child of parent.
 * Nothing is re-homed: the names already hold at their place. */
domException    domReadAppend(domNode *parent, domNode *child);

/* ------------------------------------------------------------------ */
/* Name and character checks (1 = accepted)                            */
/* ------------------------------------------------------------------ */

/* An XML Name. */
int domIsNAME(const char *name);
/* A qualified name: NCName or NCName:NCName. */
int domIsQNAME(const char *name);
/* A Name without colons. */
int domIsNCNAME(const char *name);
/* A Name other than "xml" in any case: a processing instruction target. */
int domIsPINAME(const char *name);
/* Only XML characters, in well-formed UTF-8. */
int domIsChar(const char *str);
/* Comment text: characters, no "--", no '-' at the end. */
int domIsComment(const char *str);
/* CDATA section text: characters without "]]>". */
int domIsCDATA(const char *str);
/* Processing instruction data: characters without "?>". */
int domIsPIValue(const char *str);

/* ------------------------------------------------------------------ */
/* Document builder (expat)                                            */
/* ------------------------------------------------------------------ */

struct domEncoding8Bit;
struct XML_ParserStruct;   /* expat's XML_Parser points to one */

/* How domReadDocumentWithOptions builds a document. */
typedef struct domReadOptions {
    int ignoreWhiteSpaces;        /* drop whitespace-only text (default 1) */
    struct domEncoding8Bit *encoding8bit;  /* recorded only (default NULL) */
    int storeLineColumn;          /* give nodes positions (default 0) */
    int feedbackAfter;            /* bytes between ::dom::domParseFeedback calls; 0 none */
    Tcl_Channel channel;          /* read this instead of the text (default NULL) */
    const char *baseURI;          /* the document's base (default NULL) */
    char *extResolver;            /* resolver script, Tcl_Alloc'd; the document
                                   * takes it over (default NULL: none) */
    int useForeignDTD;            /* default 0 */
    int paramEntityParsing;       /* expat's XML_PARAM_ENTITY_PARSING_* value
                                   * (default DOM_PARAM_ENTITY_PARSING_ALWAYS) */
} domReadOptions;

/* expat's XML_PARAM_ENTITY_PARSING_ALWAYS. */
#define DOM_PARAM_ENTITY_PARSING_ALWAYS 2

/* Fills options with the defaults noted above. */
void domReadOptionsInit(domReadOptions *options);

/*
 * Parses xml/length (standard UTF-8; or, with options->channel, the
 * channel's content) into a new document with the expat parser, which
 * the caller creates and frees.  Returns NULL when the parse failed; the
 * caller then reads the error from the parser (or finds a message in the
 * interpreter result).  The document takes ownership of extResolver, also
 * on failure.
 */
domDocument *domReadDocumentWithOptions(struct XML_ParserStruct *parser, const char *xml,
                                        int length, const domReadOptions *options,
                                        Tcl_Interp *interp);

/* The same with every option as an argument. */
domDocument *domReadDocument(struct XML_ParserStruct *parser, const char *xml, int length,
                             int ignoreWhiteSpaces,
                             struct domEncoding8Bit *encoding8bit,
                             int storeLineColumn, int feedbackAfter,
                             Tcl_Channel channel, const char *baseURI,
                             char *extResolver, int useForeignDTD,
                             int paramEntityParsing, Tcl_Interp *interp);

/* The base URI in force at node, or NULL. */
const char *findBaseURI(domNode *node);

/* ------------------------------------------------------------------ */
/* XPointer-style searches                                             */
/* ------------------------------------------------------------------ */

typedef int (*domAddCallback)(domNode *node, void *clientData);

/* The searches report matching nodes to addCallback (which stops a search
 * with a non-zero answer, returned): instance n (1 first, -1 last) or all,
 * filtered by node type, element name and attribute name and value ("*":
 * any).  domXPointerChild searches node's children. */
int domXPointerChild(domNode *node, int all, int instance, domNodeType type,
                     const char *element, const char *attrName,
                     const char *attrValue, int attrLen,
                     domAddCallback addCallback, void *clientData);
/* node's following (forward) or preceding siblings; none for fragments. */
int domXPointerXSibling(domNode *node, int forward, int all, int instance,
                        domNodeType type, const char *element,
                        const char *attrName, const char *attrValue, int attrLen,
                        domAddCallback addCallback, void *clientData);
/* node's descendants in document order, not inside a reported match;
 * *counter (0 at first) counts the matches. */
int domXPointerDescendant(domNode *node, int all, int instance, int *counter,
                          domNodeType type, const char *element,
                          const char *attrName, const char *attrValue,
                          int attrLen, domAddCallback addCallback,
                          void *clientData);
/* node's ancestors, nearest first (an attribute's first is its element). */
int domXPointerAncestor(domNode *node, int all, int instance, int *counter,
                        domNodeType type, const char *element,
                        const char *attrName, const char *attrValue,
                        int attrLen, domAddCallback addCallback,
                        void *clientData);

#ifdef __cplusplus
}
#endif

#include "dom/walk.h"

#endif /* KELP_DOM_H */
