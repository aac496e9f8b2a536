/*
 * create.cpp --
 *
 *	Module initialisation, documents with their root node, and the node
 *	constructors: fragments (pushed on the document's fragment list) and
 *	the append constructors used by the result-tree builders.
 */

#include "dom/internal.h"
#include "dom/locks.h"

#include <mutex>
#include <string>

extern "C" {
// Builds documents around an unnamed root element and makes the element, text and
// processing-instruction records that fill them. domCreateDoc sets up the tables first, because
// the root's name, its xmlns:xml attribute and its number all come from them. Nodes then take one
// of two paths: the domNew functions push a finished record on the fragment list, while the
// domAppend functions link it straight under a parent and look after document order and
// documentElement. Both draw numbers from the document's single counter. Internal helpers report
// lack of memory with std::bad_alloc, which the C entry points turn into NULL.
void (*domXPathCacheFreeProc)(void *ast) = nullptr;
}

static std::once_flag moduleOnce;

static void initializeModule()
{
    domAllocInit();
    // Registered inside the once-only function, so the lock cleanup is queued a single time
    // however often the module is initialised.
    Tcl_CreateExitHandler(domLocksFinalize, nullptr);
}

extern "C" void domModuleInitialize(void)
{
    // Threads arriving during the first call wait here until it has finished, so none returns
    // before the allocator is set up.
    std::call_once(moduleOnce, initializeModule);
}

/* ------------------------------------------------------------------ */
/* Documents                                                           */
/* ------------------------------------------------------------------ */

extern "C" domAttrNode *domCreateXMLNamespaceNode(domNode *parent)
{
    // The parent must already have its ownerDocument. The attribute only points at the parent;
    // hooking it into firstAttr is left to the caller, as domCreateDoc does for the root.
    domDocument *doc = parent->ownerDocument;
    // Stays NULL until the record exists, so the handler may pass it to domFree, which ignores
    // NULL, when an earlier step fails.
    domAttrNode *attr = nullptr;
    try {
        domNS *ns = domNewNamespace(doc, "xml", DOM_XML_NAMESPACE);
        if (!ns) return nullptr;
        attr = static_cast<domAttrNode *>(domAllocRecord(sizeof(domAttrNode)));
        domStoreNamespaceIndex(doc, attr, ns->index);
        attr->nodeValue = domValueCopyString(DOM_XML_NAMESPACE);
        attr->nodeName = domInternAttrName(doc, "xmlns:xml");
        attr->nodeType = ATTRIBUTE_NODE;
        attr->nodeFlags = ATTR_FLAG_NS_DECL;
        attr->valueLength = (int)std::strlen(DOM_XML_NAMESPACE);
        attr->parentNode = parent;
        return attr;
    } catch (const std::bad_alloc &) {
        domFree(attr);
        return nullptr;
    }
}

/* Frees what a partly made document holds (creation failed). */
static void discardDocument(domDocument *doc)
{
    if (doc->rootNode) {
        // The base URI table is keyed by the node's address, so the entry has to go while the root
        // record still exists.
        domBaseURIRemove(doc, doc->rootNode);
        domFree(doc->rootNode);
    }
    domFreeNamespaces(doc);
    if (doc->baseURIs) domFreeStringTable(doc->baseURIs);
    if (doc->lock) domLocksDetach(doc);
    Tcl_DeleteHashTable(&doc->tagNames);
    Tcl_DeleteHashTable(&doc->attrNames);
    std::free(doc);
}

extern "C" domDocument *domCreateDoc(const char *baseURI, int storeLineColumn)
{
    domDocument *doc = static_cast<domDocument *>(std::calloc(1, sizeof(domDocument)));
    if (!doc) return nullptr;
    // Both name tables are initialised before the try block because discardDocument deletes them
    // unconditionally, whichever step failed.
    Tcl_InitHashTable(&doc->tagNames, TCL_STRING_KEYS);
    Tcl_InitHashTable(&doc->attrNames, TCL_STRING_KEYS);
    doc->nodeType = DOCUMENT_NODE;
    doc->documentNumber = (uintptr_t)doc;
    // Marks the namespace table as empty. The zero left by calloc would not do, as nsLast is a
    // position in the table.
    doc->nsLast = -1;
    try {
        doc->namespaces = static_cast<domNS **>(domHeapAlloc(sizeof(domNS *) * 4));
        doc->nsCapacity = 4;
        // Nothing can throw between this allocation and the initialisation after it, so
        // discardDocument sees either NULL or a usable table.
        doc->baseURIs = static_cast<Tcl_HashTable *>(domHeapAlloc(sizeof(Tcl_HashTable)));
        Tcl_InitHashTable(doc->baseURIs, TCL_ONE_WORD_KEYS);
        if (domLocksAttach(doc) != 0) throw std::bad_alloc();

        // Room for the position trailer is decided here, once. NODE_FLAG_LINE_COLUMN may be set
        // further down only because the same storeLineColumn chose this size.
        size_t size = domRecordSize(ELEMENT_NODE, storeLineColumn);
        domNode *root = static_cast<domNode *>(domAllocRecord(size));
        root->nodeType = ELEMENT_NODE;
        root->ownerDocument = doc;
        // Recorded as soon as the record exists, so that a failure in any later step finds the
        // root through doc and frees it.
        doc->rootNode = root;
        if (baseURI) {
            char *copy = domCopyString(baseURI);
            int isNew;
            Tcl_HashEntry *h = Tcl_CreateHashEntry(doc->baseURIs, (char *)root, &isNew);
            Tcl_SetHashValue(h, copy);
            // The flag goes with the table entry: it marks a node that has a base URI stored under
            // its address.
            root->nodeFlags |= NODE_FLAG_BASE_URI;
        }
        root->nodeName = domInternTagName(doc, "");
        root->firstAttr = domCreateXMLNamespaceNode(root);
        // The call reports failure with NULL; throwing here sends it through the same cleanup as
        // the other steps.
        if (!root->firstAttr) throw std::bad_alloc();
        if (storeLineColumn) {
            root->nodeFlags |= NODE_FLAG_LINE_COLUMN;
            domLineColumn *lc = domLineColumnOf(root);
            lc->line = 0;
            lc->column = 0;
        }
        root->nodeNumber = domNextNodeNumber(doc);
    } catch (const std::bad_alloc &) {
        // discardDocument frees only the root record itself, so its attribute must be released
        // first, while the document's tables are still there.
        if (doc->rootNode && doc->rootNode->firstAttr) {
            domFreeAttribute(doc, doc->rootNode->firstAttr);
        }
        discardDocument(doc);
        return nullptr;
    }
    return doc;
}

/* The first element among the top-level nodes, or NULL: the document
 * element is never a comment or processing instruction, whatever moved. */
extern "C" domNode *domSetDocumentElement(domDocument *doc)
{
    domNode *root = doc->rootNode;
    // Cleared before the scan, so a document with no top-level element ends up with NULL instead
    // of a stale pointer. With a comment, an element and another element at the top, the scan
    // stops at the second node.
    doc->documentElement = nullptr;
    for (domNode *n = root->firstChild; n; n = n->nextSibling) {
        if (n->nodeType == ELEMENT_NODE) {
            doc->documentElement = n;
            break;
        }
    }
    return doc->documentElement;
}

extern "C" const char *domInternTagName(domDocument *doc, const char *name)
{
    // Element and attribute names live in separate tables. The same spelling therefore has a
    // different key in each, and a pointer from one must not be compared with a pointer from the
    // other.
    return domInternName(&doc->tagNames, name);
}

extern "C" const char *domInternAttrName(domDocument *doc, const char *name)
{
    return domInternName(&doc->attrNames, name);
}

extern "C" int domGetLineColumn(domNode *node, int *line, int *column)
{
    *line = -1;
    *column = -1;
    if (!node || !(node->nodeFlags & NODE_FLAG_LINE_COLUMN)) return -1;
    // The flag alone is not enough: bit 0x01 means ATTR_FLAG_ID on an attribute, and attribute
    // records have no trailer. The kind is checked before the trailer is read.
    switch (node->nodeType) {
    case ELEMENT_NODE:
    case TEXT_NODE:
    case CDATA_SECTION_NODE:
    case COMMENT_NODE:
    case PROCESSING_INSTRUCTION_NODE:
        break;
    default:
        return -1;
    }
    const domLineColumn *lc = domLineColumnOf(node);
    *line = lc->line;
    *column = lc->column;
    return 0;
}

extern "C" const char *domException2String(domException exception)
{
    // Indexed directly by the exception code, so the order must follow the enum in dom.h: entry 3
    // is HIERARCHY_REQUEST_ERR and entry 10 the last. Codes such as -1 or 11 fall outside and give
    // an empty string.
    static const char *const texts[] = {
        "OK - no expection",
        "INDEX_SIZE_ERR",
        "DOMSTRING_SIZE_ERR",
        "HIERARCHY_REQUEST_ERR",
        "WRONG_DOCUMENT_ERR",
        "INVALID_CHARACTER_ERR",
        "NO_DATA_ALLOWED_ERR",
        "NO_MODIFICATION_ALLOWED_ERR",
        "NOT_FOUND_ERR",
        "NOT_SUPPORTED_ERR",
        "INUSE_ATTRIBUTE_ERR",
    };
    if (exception < 0 || exception >= (int)(sizeof texts / sizeof texts[0])) return "";
    return texts[exception];
}

/* ------------------------------------------------------------------ */
/* Fragment constructors                                               */
/* ------------------------------------------------------------------ */

static bool isTextLike(domNodeType type)
{
    // These three kinds share the domTextNode record; a processing instruction has its own layout
    // and must not pass.
    return type == TEXT_NODE || type == CDATA_SECTION_NODE || type == COMMENT_NODE;
}

/* A numbered element record named tagName, not linked anywhere. */
static domNode *makeElement(domDocument *doc, const char *tagName, domNodeType type)
{
    // The plain record size, without a position trailer, so NODE_FLAG_LINE_COLUMN must never be
    // set on a node made here.
    domNode *node = static_cast<domNode *>(domAllocRecord(sizeof(domNode)));
    node->nodeType = type;
    node->ownerDocument = doc;
    node->nodeName = domInternTagName(doc, tagName);
    node->nodeNumber = domNextNodeNumber(doc);
    return node;
}

/* A numbered text-like record holding a copy of value, not linked. */
static domTextNode *makeText(domDocument *doc, const char *value, int length,
                             domNodeType type)
{
    if (length < 0) length = 0;
    // Copied before the record is allocated; until the record takes the copy over, a failure has
    // to free it by hand.
    char *copy = domValueCopyBytes(value, length);
    domTextNode *node;
    try {
        node = static_cast<domTextNode *>(domAllocRecord(sizeof(domTextNode)));
    } catch (const std::bad_alloc &) {
        domValueFree(copy);
        throw;
    }
    node->nodeType = type;
    node->ownerDocument = doc;
    node->nodeValue = copy;
    node->valueLength = length;
    node->nodeNumber = domNextNodeNumber(doc);
    return node;
}

extern "C" domNode *domNewElementNode(domDocument *doc, const char *tagName, domNodeType type)
{
    /* The record is an element's; another kind would be released as one
     * it is not. */
    if (type != ELEMENT_NODE) return nullptr;
    try {
        domNode *node = makeElement(doc, tagName, type);
        // Until it is linked into the tree, the fragment list is what ties the node to its
        // document.
        domFragmentPush(doc, node);
        return node;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

extern "C" domNode *domNewElementNodeNS(domDocument *doc, const char *tagName,
                                        const char *uri, domNodeType type)
{
    if (type != ELEMENT_NODE) return nullptr;
    try {
        const char *colon = std::strchr(tagName, ':');
        // The prefix is what stands before the first colon: "a:b" gives "a", and "b" gives the
        // empty prefix. The node still keeps the whole tagName as its name.
        std::string prefix(tagName, colon ? (size_t)(colon - tagName) : 0);
        // Done before the element is made, so a full table leaves no node to undo. Only the table
        // gains a record; no xmlns attribute is put on the element.
        domNS *ns = domNewNamespace(doc, prefix.c_str(), uri);
        if (!ns) return nullptr; /* table full (or out of memory) */
        domNode *node = makeElement(doc, tagName, type);
        try {
            domStoreNamespaceIndex(doc, node, ns->index);
        } catch (const std::bad_alloc &) {
            // The node is not on the fragment list yet, so nothing else would free it. Rethrowing
            // lets the outer handler return NULL.
            domFree(node);
            throw;
        }
        domFragmentPush(doc, node);
        return node;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

extern "C" domTextNode *domNewTextNode(domDocument *doc, const char *value, int length,
                                       domNodeType type)
{
    if (!isTextLike(type)) return nullptr;
    try {
        domTextNode *node = makeText(doc, value, length, type);
        domFragmentPush(doc, reinterpret_cast<domNode *>(node));
        return node;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

extern "C" domProcessingInstructionNode *
domNewProcessingInstructionNode(domDocument *doc, const char *target, int targetLength,
                                const char *data, int dataLength)
{
    if (targetLength < 0) targetLength = 0;
    if (dataLength < 0) dataLength = 0;
    // Both start as NULL so the handler can tell a copy that was made from one that was not,
    // whichever allocation failed.
    char *targetCopy = nullptr, *dataCopy = nullptr;
    try {
        targetCopy = domValueCopyBytes(target, targetLength);
        dataCopy = domValueCopyBytes(data, dataLength);
        auto *node = static_cast<domProcessingInstructionNode *>(
            domAllocRecord(sizeof(domProcessingInstructionNode)));
        node->nodeType = PROCESSING_INSTRUCTION_NODE;
        node->ownerDocument = doc;
        node->targetValue = targetCopy;
        node->targetLength = targetLength;
        node->dataValue = dataCopy;
        node->dataLength = dataLength;
        node->nodeNumber = domNextNodeNumber(doc);
        domFragmentPush(doc, reinterpret_cast<domNode *>(node));
        return node;
    } catch (const std::bad_alloc &) {
        domValueFree(targetCopy);
        domValueFree(dataCopy);
        return nullptr;
    }
}

/* ------------------------------------------------------------------ */
/* Append constructors                                                 */
/* ------------------------------------------------------------------ */

/* The walk up is cut off at this depth: a parent deeper than that counts
 * as off the path.  Setting the renumber flag is always safe (order is
 * then computed afresh), and the cut keeps appending to a very deep
 * element from costing its depth every time. */
static const int kRightmostPathMaxDepth = 128;

bool domIsOnRightmostPath(domNode *parent)
{
    // Climbs from parent and requires every node on the way to be the last child of its owner. A
    // node without a parentNode is measured against the root's last child, which accepts the last
    // top-level node and rejects fragments. If b is the last child of a, and a is the last
    // top-level node, b passes; once b gets a following sibling, it fails.
    domNode *root = parent->ownerDocument->rootNode;
    int depth = 0;
    for (domNode *n = parent; n != root; n = n->parentNode) {
        domNode *owner = n->parentNode ? n->parentNode : root;
        if (owner->lastChild != n) return false; /* also fragments */
        if (!n->parentNode) return true;
        // Up to 128 steps through parentNode are followed; the 129th gives up with false.
        if (++depth > kRightmostPathMaxDepth) return false;
    }
    return true;
}

/* Keeps documentElement right after node was appended under the root
 * node; constant time unless the first element has just arrived. */
static void noteTopLevelAppend(domDocument *doc, domNode *node)
{
    domNode *current = doc->documentElement;
    // An append goes behind the existing nodes, so it cannot displace an element that is already
    // first. With documentElement still NULL, even a comment leads to the scan below.
    if (current && (current->nodeType == ELEMENT_NODE || node->nodeType != ELEMENT_NODE)) return;
    domSetDocumentElement(doc);
}

/* Links node as the last child of parent, with the bookkeeping of the
 * append constructors: the renumber flag and documentElement. */
static void appendMade(domNode *parent, domNode *node)
{
    // The node carries the newest number, which fits document order only if nothing follows
    // parent's subtree. With a as 1 and its sibling b as 2, a new child of a would be number 3 yet
    // stand before b. The node must not be on the fragment list, since nothing here unlinks it.
    domNoteFreshAppend(parent);
    domLinkLastChild(parent, node);
    domDocument *doc = parent->ownerDocument;
    if (parent == doc->rootNode) noteTopLevelAppend(doc, node);
}

extern "C" domTextNode *domAppendNewTextNode(domNode *parent, const char *value, int length,
                                             domNodeType type, int disableOutputEscaping)
{
    // Zero length is refused too, so no empty text node is created this way.
    if (!parent || parent->nodeType != ELEMENT_NODE || length <= 0 || !isTextLike(type))
        return nullptr;
    domNode *last = parent->lastChild;
    // Only plain text joins plain text; CDATA sections and comments get a node of their own even
    // after one of their kind. On a join the caller receives the existing node, with its old
    // number and its earlier content in front.
    if (type == TEXT_NODE && last && last->nodeType == TEXT_NODE) {
        domTextNode *text = coerceToTextNode(last);
        if (domAppendData(text, value, length, disableOutputEscaping) != 0) return nullptr;
        return text;
    }
    try {
        domTextNode *node = makeText(parent->ownerDocument, value, length, type);
        if (disableOutputEscaping) node->nodeFlags |= NODE_FLAG_RAW_TEXT;
        appendMade(parent, reinterpret_cast<domNode *>(node));
        return node;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

extern "C" domNode *domAppendLiteralNode(domNode *parent, domNode *literal)
{
    /* Only elements have child lists and names. */
    if (!parent || !literal || parent->nodeType != ELEMENT_NODE ||
        literal->nodeType != ELEMENT_NODE)
        return nullptr;
    try {
        // Only the name is taken over; attributes, children and namespace index are not. As the
        // name is interned anew in parent's document, literal may belong to a different one.
        domNode *node = makeElement(parent->ownerDocument, literal->nodeName, ELEMENT_NODE);
        appendMade(parent, node);
        return node;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}
