/*
 * mutate.cpp --
 *
 *	Changing child lists: append, insert, replace, remove and delete.
 *	Every operation checks everything before it changes anything, so a
 *	refused call leaves links, order and tables as they were.  After any
 *	change among the root node's children the document element is
 *	recomputed.
 */

#include "dom/internal.h"

#include <unordered_set>
#include <utility>
#include <vector>

namespace {

bool isRootNode(domNode *node)
{
    return node == node->ownerDocument->rootNode;
}

} // namespace

/* True when node is one of the root node's children (a top-level node)
 * rather than in the fragment list, which can be long.  Three cursors
 * move in step: towards either end of node's own list (the ends tell
 * which list it is) and along the root's list, which is usually short;
 * the first to arrive answers.  Elements made in a row and appended in
 * the order they were made (each the fragment list's tail) or in reverse
 * (each its head) are thus found in constant time. */
bool domIsTopLevel(domNode *node)
{
    if (node->parentNode || node->nodeType == ATTRIBUTE_NODE) return false;
    domDocument *doc = node->ownerDocument;
    domNode *root = doc->rootNode;
    if (node == root) return false;
    if (root->firstChild == node || root->lastChild == node) return true;
    if (doc->fragments == node) return false;
    domNode *left = node, *right = node, *top = root->firstChild;
    for (;;) {
        if (!left->previousSibling) return left == root->firstChild;
        if (!right->nextSibling) return right == root->lastChild;
        if (!top) return false;
        if (top == node) return true;
        left = left->previousSibling;
        right = right->nextSibling;
        top = top->nextSibling;
    }
}

namespace {

bool isTopLevel(domNode *node)
{
    return domIsTopLevel(node);
}

/* True when child is in parent's child list (the root's list for the
 * top level). */
bool isChildOf(domNode *child, domNode *parent)
{
    if (child->nodeType == ATTRIBUTE_NODE) return false;
    if (child->parentNode == parent) return parent != nullptr;
    return isRootNode(parent) && child->ownerDocument == parent->ownerDocument
           && isTopLevel(child);
}

/* True when node lies in top's subtree (top excluded).  Climbing from
 * node and walking top's subtree take turns, so the cost follows the
 * smaller of node's distance below top and top's subtree: small subtrees
 * moved deep down and big ones moved near the top are both cheap. */
bool containsNode(domNode *top, domNode *node)
{
    domNode *up = node->parentNode, *walk = top;
    for (;;) {
        if (!up) return false;
        if (up == top) return true;
        up = up->parentNode;
        walk = domWalkNext(walk, top);
        if (!walk) return false;
        if (walk == node) return true;
    }
}

/* The checks shared by append, insert and replace; -1 means "done,
 * nothing to change". */
domException checkInsertion(domNode *parent, domNode *newChild, domNode *refChild,
                            bool hasRef)
{
    if (!parent || parent->nodeType != ELEMENT_NODE || !newChild
        || newChild->nodeType == ATTRIBUTE_NODE || newChild->nodeType == DOCUMENT_NODE)
        return HIERARCHY_REQUEST_ERR;
    /* Parked (deleted) nodes stay where they are until their document goes. */
    if ((parent->nodeFlags | newChild->nodeFlags) & NODE_FLAG_DELETED) return NOT_SUPPORTED_ERR;
    if (hasRef && (!refChild || !isChildOf(refChild, parent))) return NOT_FOUND_ERR;
    if (hasRef && newChild == refChild) return -1;
    /* Only a node with children can be a proper ancestor of parent. */
    if (newChild == parent) return HIERARCHY_REQUEST_ERR;
    if (newChild->nodeType == ELEMENT_NODE && newChild->firstChild
        && containsNode(newChild, parent))
        return HIERARCHY_REQUEST_ERR;
    if (isRootNode(newChild))
        return newChild == parent->ownerDocument->rootNode ? HIERARCHY_REQUEST_ERR
                                                           : NOT_SUPPORTED_ERR;
    return OK;
}

/* What a move needs to know about where the node came from. */
struct Origin {
    domDocument *doc;
    domNode *scope;     /* the old parent element, root node for top level */
    bool scopeKnown;    /* false for fragments: their scope says nothing */
    bool wasTopLevel;
};

Origin originOf(domNode *node)
{
    Origin o;
    o.doc = node->ownerDocument;
    o.wasTopLevel = isTopLevel(node);
    o.scope = node->parentNode ? node->parentNode : o.doc->rootNode;
    o.scopeKnown = node->parentNode || o.wasTopLevel;
    return o;
}

/* Collects the bindings in force at element (prefix -> namespace index),
 * nearest first. "xml" is left out: it means the same everywhere. */
void collectScope(domNode *element, std::vector<std::pair<const char *, int>> &out)
{
    for (domNode *e = element; e; e = e->parentNode) {
        for (domAttrNode *a = e->firstAttr; a && (a->nodeFlags & ATTR_FLAG_NS_DECL);
             a = a->nextSibling) {
            const char *prefix = a->nodeName[5] == ':' ? a->nodeName + 6 : "";
            if (std::strcmp(prefix, "xml") == 0) continue;
            bool seen = false;
            for (auto &b : out)
                if (std::strcmp(b.first, prefix) == 0) { seen = true; break; }
            if (!seen) out.emplace_back(prefix, domGetNamespaceIndex(e->ownerDocument, a));
        }
    }
}

/* The element above node in scope terms: top-level nodes sit under the
 * root node. */
domNode *scopeParent(domNode *node)
{
    if (node->parentNode) return node->parentNode;
    domNode *root = node->ownerDocument->rootNode;
    return node == root ? nullptr : root;
}

bool declares(domNode *e)
{
    return e->firstAttr && (e->firstAttr->nodeFlags & ATTR_FLAG_NS_DECL);
}

/* True when no element of path before the node stop declares anything. */
bool quietBelow(const std::vector<domNode *> &path, domNode *stop)
{
    for (domNode *e : path) {
        if (e == stop) return true;
        if (declares(e)) return false;
    }
    return true;
}

/* Whether a and b certainly have the same bindings in force: no element
 * below their lowest common ancestor declares anything, on either side.
 * Both sides climb in turn, so the cost follows the distance between a
 * and b, not their depth (moves between neighbouring parents of a deep
 * tree stay cheap).  False means "unknown". */
bool sameScopeNearby(domNode *a, domNode *b)
{
    domNode *pa = scopeParent(a);
    if (pa && pa == scopeParent(b)) return !declares(a) && !declares(b);
    std::vector<domNode *> pathA{a}, pathB{b};
    std::unordered_set<domNode *> seenA{a}, seenB{b};
    domNode *x = a, *y = b;
    while (x || y) {
        if (x && (x = scopeParent(x))) {
            if (seenB.count(x)) return quietBelow(pathA, x) && quietBelow(pathB, x);
            pathA.push_back(x);
            seenA.insert(x);
        }
        if (y && (y = scopeParent(y))) {
            if (seenA.count(y)) return quietBelow(pathA, y) && quietBelow(pathB, y);
            pathB.push_back(y);
            seenB.insert(y);
        }
    }
    return false;
}

bool sameScope(domNode *a, domNode *b)
{
    if (a == b) return true;
    if (sameScopeNearby(a, b)) return true;
    std::vector<std::pair<const char *, int>> sa, sb;
    collectScope(a, sa);
    collectScope(b, sb);
    if (sa.size() != sb.size()) return false;
    for (auto &x : sa) {
        bool match = false;
        for (auto &y : sb)
            if (x.second == y.second && std::strcmp(x.first, y.first) == 0) { match = true; break; }
        if (!match) return false;
    }
    return true;
}

bool hasBaseURIEntries(domNode *node)
{
    domDocument *doc = node->ownerDocument;
    if (!doc->baseURIs || doc->baseURIs->numEntries == 0) return false;
    /* The root node's entry (the document's own base) never moves. */
    if (doc->baseURIs->numEntries == 1 && (doc->rootNode->nodeFlags & NODE_FLAG_BASE_URI))
        return false;
    for (domNode *n = node; n; n = domWalkNext(n, node))
        if (n->nodeFlags & NODE_FLAG_BASE_URI) return true;
    return false;
}

/* Whether the moved node needs the re-homing walk.  Within one document
 * it is skipped when nothing it fixes can have changed: no namespaces and
 * no base URIs at all, or the same scope at both places and no base-URI
 * entries in the subtree. */
bool needsRehome(domNode *node, const Origin &from, domNode *newParent)
{
    domDocument *doc = newParent->ownerDocument;
    if (from.doc != doc) return true;
    bool anyBase = doc->baseURIs && doc->baseURIs->numEntries > 0;
    if (doc->nsLast == 0 && !anyBase) return false;
    if (node->nodeType != ELEMENT_NODE) return (node->nodeFlags & NODE_FLAG_BASE_URI) != 0;
    if (hasBaseURIEntries(node)) return true;
    /* Without namespaces only base URIs need fixing. */
    if (doc->nsLast == 0) return false;
    return !from.scopeKnown || !sameScope(from.scope, newParent);
}

/* Finishes a move: the old place is left, the node is linked at its new
 * place.  Re-homes, flags the new order and refreshes document elements. */
void finishMove(domNode *node, const Origin &from, domNode *newParent, bool rehome)
{
    domDocument *doc = newParent->ownerDocument;
    if (rehome) domRehomeSubtree(node, from.doc, doc);
    domMarkOrderStale(doc);
    if (from.wasTopLevel) domSetDocumentElement(from.doc);
    if (newParent == doc->rootNode) domSetDocumentElement(doc);
}

/* Links child (unlinked) into parent's list before ref (NULL: at the end). */
void linkBefore(domNode *parent, domNode *child, domNode *ref)
{
    if (!ref) {
        domLinkLastChild(parent, child);
        return;
    }
    child->previousSibling = ref->previousSibling;
    child->nextSibling = ref;
    if (ref->previousSibling) ref->previousSibling->nextSibling = child;
    else parent->firstChild = child;
    ref->previousSibling = child;
    child->parentNode = isRootNode(parent) ? nullptr : parent;
}

/* Moves newChild before refChild (NULL: to the end) of parent; with
 * replace, refChild then leaves for the fragment list. */
domException moveInto(domNode *parent, domNode *newChild, domNode *refChild, bool hasRef,
                      bool replace)
{
    domException rc = checkInsertion(parent, newChild, refChild, hasRef);
    if (rc == -1) return OK;
    if (rc != OK) return rc;
    Origin from = originOf(newChild);
    bool rehome = needsRehome(newChild, from, parent);
    if (rehome && !domRehomeFits(newChild, from.doc, parent->ownerDocument))
        return NOT_SUPPORTED_ERR;
    domUnlinkAnywhere(newChild);
    linkBefore(parent, newChild, refChild);
    if (replace) {
        domUnlinkAnywhere(refChild);
        domFragmentPush(refChild->ownerDocument, refChild);
    }
    finishMove(newChild, from, parent, rehome);
    return OK;
}

domException guardedMove(domNode *parent, domNode *newChild, domNode *refChild, bool hasRef,
                         bool replace)
{
    try {
        return moveInto(parent, newChild, refChild, hasRef, replace);
    } catch (const std::bad_alloc &) {
        return NOT_SUPPORTED_ERR;
    }
}

} // namespace

void domUnlinkAnywhere(domNode *node)
{
    domDocument *doc = node->ownerDocument;
    domNode *root = doc->rootNode;
    domNode *parent = node->parentNode;
    domNode *prev = node->previousSibling, *next = node->nextSibling;
    if (prev) prev->nextSibling = next;
    else if (parent) parent->firstChild = next;
    else if (doc->fragments == node) doc->fragments = next;
    else if (root->firstChild == node) root->firstChild = next;
    if (next) next->previousSibling = prev;
    else if (parent) parent->lastChild = prev;
    else if (root->lastChild == node) root->lastChild = prev;
    node->parentNode = node->previousSibling = node->nextSibling = nullptr;
}

extern "C" domException domAppendChild(domNode *parent, domNode *newChild)
{
    return guardedMove(parent, newChild, nullptr, false, false);
}

extern "C" domException domInsertBefore(domNode *parent, domNode *newChild, domNode *refChild)
{
    return guardedMove(parent, newChild, refChild, refChild != nullptr, false);
}

extern "C" domException domReplaceChild(domNode *parent, domNode *newChild, domNode *oldChild)
{
    return guardedMove(parent, newChild, oldChild, true, true);
}

extern "C" domException domRemoveChild(domNode *parent, domNode *child)
{
    if (!parent || !child || parent->nodeType != ELEMENT_NODE || !isChildOf(child, parent))
        return NOT_FOUND_ERR;
    if ((parent->nodeFlags | child->nodeFlags) & NODE_FLAG_DELETED) return NOT_SUPPORTED_ERR;
    domDocument *doc = child->ownerDocument;
    bool topLevel = !child->parentNode;
    domUnlinkAnywhere(child);
    domFragmentPush(doc, child);
    /* The removed node now orders with the fragments, after the tree. */
    domMarkOrderStale(doc);
    if (topLevel) domSetDocumentElement(doc);
    return OK;
}

/*
 * Unlinks node from wherever it is and frees it with its subtree; in a
 * shared document (refCount above 1) the nodes are only marked deleted
 * and parked until the document is freed.  The root node and nodes
 * already deleted are refused with NOT_SUPPORTED_ERR.
 */
extern "C" domException domDeleteNode(domNode *node, domFreeCallback freeCB, void *clientData)
{
    if (!node || node->nodeType == ATTRIBUTE_NODE) return NOT_SUPPORTED_ERR;
    domDocument *doc = node->ownerDocument;
    if (node == doc->rootNode || (node->nodeFlags & NODE_FLAG_DELETED)) return NOT_SUPPORTED_ERR;
    bool shared = domIsShared(doc);
    bool topLevel = isTopLevel(node);
    domUnlinkAnywhere(node);
    if (topLevel) domSetDocumentElement(doc);
    if (freeCB) freeCB(node, clientData);
    if (shared) {
        node->nodeFlags |= NODE_FLAG_DELETED;
        node->nextSibling = doc->deletedNodes;
        doc->deletedNodes = node;
    }
    domFreeNode(node, freeCB, clientData, 0);
    return OK;
}
