// Releasing nodes and documents: callback order, shared and kept
// documents, table upkeep, and very deep trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dom/internal.h"
#include "kelp_test.h"

namespace {

// Keeps bare node pointers in call order; clientData is the address of the Recorder itself. After
// a freeing release these pointers dangle, so the tests compare them as addresses and don't read
// through them.
struct Recorder {
    std::vector<domNode *> seen;
    static void callback(domNode *node, void *clientData)
    {
        static_cast<Recorder *>(clientData)->seen.push_back(node);
    }
};

// The order callers rely on, written recursively for small trees.
void expectedOrder(domNode *node, std::vector<domNode *> &out)
{
    // Text, comment and processing instruction records have no child list, so the walk has to stop
    // before it reads lastChild.
    if (node->nodeType != ELEMENT_NODE) return;
    // Last child first, and a node before its own descendants. The start node itself is not added,
    // which callers must allow for.
    for (domNode *c = node->lastChild; c; c = c->previousSibling) {
        out.push_back(c);
        expectedOrder(c, out);
    }
}

// The fixture owns one document through doc. A test that releases it must set doc to nullptr, or
// TearDown would release it a second time.
class Free : public ::testing::Test {
protected:
    domDocument *doc = nullptr;
    void SetUp() override
    {
        ASSERT_NE(kelpTestInterp(), nullptr);
        doc = domCreateDoc("file:///base.xml", 0);
        ASSERT_NE(doc, nullptr);
    }
    void TearDown() override
    {
        if (doc) domFreeDocument(doc, nullptr, nullptr);
    }

    domNode *element(domNode *parent, const char *name)
    {
        domNode *n = domNewElementNode(doc, name, ELEMENT_NODE);
        // A new element starts out among the document's fragments (the tests with an unlinked
        // "frag" depend on that). It has to leave that list before it gets a parent and siblings.
        domFragmentUnlink(doc, n);
        domLinkLastChild(parent, n);
        return n;
    }
    domNode *text(domNode *parent, const char *value)
    {
        // This call links the new node under the parent itself, so the fragment step of element()
        // is not needed.
        return (domNode *)domAppendNewTextNode(parent, value, (int)std::strlen(value),
                                               TEXT_NODE, 0);
    }
    domNode *pi(domNode *parent)
    {
        domNode *n = (domNode *)domNewProcessingInstructionNode(doc, "t", 1, "d", 1);
        // Same detour as in element(): off the fragment list first, then under the parent.
        domFragmentUnlink(doc, n);
        domLinkLastChild(parent, n);
        return n;
    }
    void attribute(domNode *element, const char *name, const char *value)
    {
        // Builds the record by hand instead of through domSetAttribute, so nothing looks for an
        // attribute of the same name. Fields not set here, nodeFlags among them, stay as
        // domAllocRecord delivers them; the ID test later ORs its flag into that.
        auto *a = static_cast<domAttrNode *>(domAllocRecord(sizeof(domAttrNode)));
        a->nodeType = ATTRIBUTE_NODE;
        a->nodeName = domInternAttrName(doc, name);
        a->nodeValue = domCopyString(value);
        a->valueLength = (int)std::strlen(value);
        a->parentNode = element;
        // Prepends, so firstAttr is the attribute added last.
        a->nextSibling = element->firstAttr;
        element->firstAttr = a;
    }
    void setBaseURI(domNode *node, const char *uri)
    {
        int isNew;
        // The key is the node's address, not a string. An entry that outlived its node could
        // therefore be found for a later record at the same address.
        Tcl_HashEntry *h = Tcl_CreateHashEntry(doc->baseURIs, (char *)node, &isNew);
        Tcl_SetHashValue(h, domCopyString(uri));
        // The flag on the node and the entry in the table belong together, so both are set here.
        node->nodeFlags |= NODE_FLAG_BASE_URI;
    }

    // <a><b>t1<c/><?t d?></b>t2<d><e/></d></a> plus a top-level comment.
    std::vector<domNode *> buildTree()
    {
        domNode *root = doc->rootNode;
        domNode *a = element(root, "a");
        domNode *b = element(a, "b");
        text(b, "t1");
        element(b, "c");
        pi(b);
        text(a, "t2");
        domNode *d = element(a, "d");
        element(d, "e");
        domAppendNewTextNode(root, "c", 1, COMMENT_NODE, 0);
        attribute(a, "x", "1");
        attribute(d, "y", "2");
        std::vector<domNode *> all;
        // Gives nine nodes without the root: the comment, a, d, e, "t2", b, the processing
        // instruction, c, "t1". Tests that index the result, such as all[2] for d, depend on this
        // order.
        expectedOrder(root, all);
        return all;
    }
};

TEST_F(Free, CallbackOrderAndRecordsGoBack)
{
    std::vector<domNode *> all = buildTree();
    domNode *a = doc->rootNode->firstChild;
    std::vector<domNode *> expect;
    // Holds the descendants of a but not a: domFreeNode does not call back for the node it is
    // given.
    expectedOrder(a, expect);
    Recorder rec;
    // Taken out of the tree first, so that no parent or sibling still points to the record that is
    // about to go.
    domUnlinkChild(a);
    domFreeNode(a, Recorder::callback, &rec, 0);
    EXPECT_EQ(rec.seen, expect);
    for (domNode *n : all) {
        // The record of a is freed too although no callback announced it, so it is added to the
        // set by hand. Of the nine nodes just the top-level comment stays live.
        bool inA = n == a || std::find(expect.begin(), expect.end(), n) != expect.end();
        EXPECT_EQ(domAllocIsLive(n) != 0, !inA);
    }
}

TEST_F(Free, SharedDocumentOnlyMarksAndCalls)
{
    std::vector<domNode *> all = buildTree();
    // Pretends that a second holder exists. With it domFreeNode runs the callbacks and sets the
    // deleted mark, but gives no record back.
    doc->refCount = 2;
    Recorder rec;
    domFreeNode(doc->rootNode, Recorder::callback, &rec, 0);
    EXPECT_EQ(rec.seen, all);
    for (domNode *n : all) {
        EXPECT_TRUE(domAllocIsLive(n));
        EXPECT_TRUE(n->nodeFlags & NODE_FLAG_DELETED);
    }
    // The start node gets the mark as well, though the callback did not see it.
    EXPECT_TRUE(doc->rootNode->nodeFlags & NODE_FLAG_DELETED);
    // The last holder frees the document, deleted marks or not.
    doc->refCount = 1;
}

TEST_F(Free, DontfreeNeitherMarksNorFrees)
{
    std::vector<domNode *> all = buildTree();
    Recorder rec;
    // The last argument, 1, asks for callbacks without any release. The reference count is left
    // alone here, so the missing marks come from this argument.
    domFreeNode(doc->rootNode, Recorder::callback, &rec, 1);
    EXPECT_EQ(rec.seen, all);
    for (domNode *n : all) {
        EXPECT_TRUE(domAllocIsLive(n));
        EXPECT_FALSE(n->nodeFlags & NODE_FLAG_DELETED);
    }
    // A null node is accepted and causes no callback: the recorder still has the size it had
    // before.
    domFreeNode(nullptr, Recorder::callback, &rec, 0);
    EXPECT_EQ(rec.seen.size(), all.size());
}

TEST_F(Free, KeptDocumentDetachesOnceThenFrees)
{
    std::vector<domNode *> all = buildTree();
    // Deliberately left on the fragment list, so the document release has to find it there and not
    // below the root.
    domNode *frag = domNewElementNode(doc, "frag", ELEMENT_NODE);
    domNode *fragChild = element(frag, "fc");
    doc->nodeFlags |= DOC_FLAG_KEEP;

    Recorder rec;
    domFreeDocument(doc, Recorder::callback, &rec);
    // Unlike domFreeNode, a document release also reports the root, and it does so first. The
    // fragment and its child follow after the whole main tree.
    std::vector<domNode *> expect = {doc->rootNode};
    expect.insert(expect.end(), all.begin(), all.end());
    expect.push_back(frag);
    expect.push_back(fragChild);
    EXPECT_EQ(rec.seen, expect);
    // The first release uses up the flag, and that is why the same call frees everything the
    // second time.
    EXPECT_FALSE(doc->nodeFlags & DOC_FLAG_KEEP);
    for (domNode *n : expect) EXPECT_TRUE(domAllocIsLive(n));

    Recorder second;
    domFreeDocument(doc, Recorder::callback, &second);
    // Cleared before the checks, so that TearDown leaves the freed document alone whatever they
    // find.
    doc = nullptr;
    // The same sequence again shows that the first release left the tree and the fragment list
    // intact enough to walk.
    EXPECT_EQ(second.seen, expect);
    for (domNode *n : expect) EXPECT_FALSE(domAllocIsLive(n));
}

TEST_F(Free, DocumentReleaseCoversFragmentsAndParkedNodes)
{
    buildTree();
    domNode *frag = domNewElementNode(doc, "frag", ELEMENT_NODE);
    element(frag, "inner");
    domNode *parked = domNewElementNode(doc, "parked", ELEMENT_NODE);
    // Parks the node by hand: off the fragments, onto deletedNodes, marked as deleted. Without the
    // unlink it would be reachable through two lists.
    domFragmentUnlink(doc, parked);
    domNode *parkedChild = element(parked, "pc");
    doc->deletedNodes = parked;
    parked->nodeFlags |= NODE_FLAG_DELETED;

    Recorder rec;
    domFreeDocument(doc, Recorder::callback, &rec);
    doc = nullptr;
    // Checks presence and not position; the order among tree, fragments and parked nodes is left
    // open here.
    EXPECT_NE(std::find(rec.seen.begin(), rec.seen.end(), frag), rec.seen.end());
    EXPECT_NE(std::find(rec.seen.begin(), rec.seen.end(), parked), rec.seen.end());
    EXPECT_NE(std::find(rec.seen.begin(), rec.seen.end(), parkedChild), rec.seen.end());
    EXPECT_FALSE(domAllocIsLive(parked));
    EXPECT_FALSE(domAllocIsLive(parkedChild));
}

TEST_F(Free, ParkedNodesAndAttributesAreFreedUpToTheKeptOnes)
{
    // A shared document parks what is deleted or removed; the command
    // layer frees the nodes parked after the first one it keeps, and
    // every parked attribute.
    domNode *root = doc->rootNode;
    domNode *kept = element(root, "kept");
    domNode *older = element(root, "older");
    domNode *newer = element(root, "newer");
    domNode *newerChild = element(newer, "child");
    domNode *owner = element(root, "owner");
    ASSERT_NE(domSetAttribute(owner, "a", "1"), nullptr);
    domAttrNode *attr = owner->firstAttr;
    // The count of 2 makes the deletions below park their nodes instead of freeing them.
    doc->refCount = 2;
    // Parking puts the newest node at the head, so the list reads newer, older, kept.
    for (domNode *n : {kept, older, newer}) ASSERT_EQ(domDeleteNode(n, nullptr, nullptr), OK);
    ASSERT_EQ(domRemoveAttribute(owner, "a"), 0);
    // Removal takes the attribute off its element at once, while the record stays live and flagged
    // until the parked ones are freed.
    EXPECT_EQ(owner->firstAttr, nullptr);
    EXPECT_TRUE(domAllocIsLive(attr));
    EXPECT_TRUE(attr->nodeFlags & ATTR_FLAG_DELETED);

    // Works from the head of the list up to the node given. It frees newer with its child, stops
    // at older, which becomes the head, and so leaves kept alone too. The parked attribute goes
    // regardless of that limit.
    domFreeDeletedNodes(doc, older);
    EXPECT_FALSE(domAllocIsLive(newer));
    EXPECT_FALSE(domAllocIsLive(newerChild));
    EXPECT_FALSE(domAllocIsLive(attr));
    EXPECT_EQ(doc->deletedNodes, older);
    EXPECT_TRUE(domAllocIsLive(older));
    EXPECT_TRUE(domAllocIsLive(kept));
    doc->refCount = 0;
}

TEST_F(Free, BaseURIEntriesGoWithEveryFreedNode)
{
    domNode *root = doc->rootNode;
    domNode *a = element(root, "a");
    domNode *t = text(a, "text");
    domNode *p = pi(a);
    domNode *keep = element(root, "keep");
    for (domNode *n : {a, t, p, keep}) setBaseURI(n, "file:///x");
    // Four entries from the loop and one that came with the base URI given to domCreateDoc in
    // SetUp.
    EXPECT_EQ(doc->baseURIs->numEntries, 5); // with the root's

    domUnlinkChild(a);
    domFreeNode(a, nullptr, nullptr, 0);
    // Freeing a also takes the text and the processing instruction below it: 5 - 3 = 2, which
    // leaves keep and the root.
    EXPECT_EQ(doc->baseURIs->numEntries, 2);
    EXPECT_NE(Tcl_FindHashEntry(doc->baseURIs, (char *)keep), nullptr);
    EXPECT_NE(Tcl_FindHashEntry(doc->baseURIs, (char *)root), nullptr);
}

TEST_F(Free, IdEntriesRemovedOnlyForTheirOwnElement)
{
    domNode *root = doc->rootNode;
    domNode *a = element(root, "a");
    domNode *b = element(root, "b");
    domNode *c = element(root, "c");
    attribute(a, "id", "one");
    attribute(b, "id", "one"); // a later duplicate: not registered
    attribute(c, "id", "two");
    a->firstAttr->nodeFlags |= ATTR_FLAG_ID;
    b->firstAttr->nodeFlags |= ATTR_FLAG_ID; // even if flagged by mistake
    c->firstAttr->nodeFlags |= ATTR_FLAG_ID;
    doc->ids = static_cast<Tcl_HashTable *>(domHeapAlloc(sizeof(Tcl_HashTable)));
    Tcl_InitHashTable(doc->ids, TCL_STRING_KEYS);
    int isNew;
    // The table maps a value to one element: "one" belongs to a, although b carries the same
    // value.
    Tcl_SetHashValue(Tcl_CreateHashEntry(doc->ids, "one", &isNew), a);
    Tcl_SetHashValue(Tcl_CreateHashEntry(doc->ids, "two", &isNew), c);

    domUnlinkChild(b);
    domFreeNode(b, nullptr, nullptr, 0);
    // The flagged attribute of b leads to the entry "one", but the entry's element is a. A release
    // that looked at the key alone would have dropped it.
    Tcl_HashEntry *h = Tcl_FindHashEntry(doc->ids, "one");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Tcl_GetHashValue(h), (ClientData)a);

    domUnlinkChild(a);
    domFreeNode(a, nullptr, nullptr, 0);
    // Now the entry's element is the freed one, so the entry goes, while "two" stays with c.
    EXPECT_EQ(Tcl_FindHashEntry(doc->ids, "one"), nullptr);
    EXPECT_NE(Tcl_FindHashEntry(doc->ids, "two"), nullptr);
}

// Lives outside the test because the hook receives just the cached expression and has no client
// data to count in.
int cacheFrees = 0;
void countCacheFree(void *ast)
{
    cacheFrees++;
    // The hook is responsible for the memory, so it must free the block besides counting it.
    domHeapFree(ast);
}

TEST_F(Free, DocumentTablesAndCachedExpressionsAreFreed)
{
    buildTree();
    doc->xpathCache = static_cast<Tcl_HashTable *>(domHeapAlloc(sizeof(Tcl_HashTable)));
    Tcl_InitHashTable(doc->xpathCache, TCL_STRING_KEYS);
    int isNew;
    for (const char *expr : {"//a", "count(*)"}) {
        // A plain 32-byte block takes the place of a cached expression. That is enough, since the
        // hook does not look inside.
        Tcl_SetHashValue(Tcl_CreateHashEntry(doc->xpathCache, expr, &isNew), domHeapAlloc(32));
    }
    doc->unparsedEntities = static_cast<Tcl_HashTable *>(domHeapAlloc(sizeof(Tcl_HashTable)));
    Tcl_InitHashTable(doc->unparsedEntities, TCL_STRING_KEYS);
    Tcl_SetHashValue(Tcl_CreateHashEntry(doc->unparsedEntities, "pic", &isNew),
                     domCopyString("pic.png"));
    // Prefix and URI in pairs, closed by a null pointer: one pair needs three slots.
    doc->nsMappings = static_cast<char **>(domHeapAlloc(3 * sizeof(char *)));
    doc->nsMappings[0] = domCopyString("p");
    doc->nsMappings[1] = domCopyString("urn:p");
    doc->nsMappings[2] = nullptr;
    // Zeroed, so the fields not filled in below are null. The pieces here come from different
    // allocators (calloc, domHeapAlloc, Tcl_Alloc), and each has to go back to its own.
    doc->docInfo = static_cast<domDocInfo *>(std::calloc(1, sizeof(domDocInfo)));
    doc->docInfo->systemId = domCopyString("a.dtd");
    doc->docInfo->encoding = domCopyString("UTF-8");
    doc->docInfo->cdataSectionElements =
        static_cast<Tcl_HashTable *>(domHeapAlloc(sizeof(Tcl_HashTable)));
    Tcl_InitHashTable(doc->docInfo->cdataSectionElements, TCL_STRING_KEYS);
    // The key alone carries the information; no value is set, so the release has none to free.
    Tcl_CreateHashEntry(doc->docInfo->cdataSectionElements, "script", &isNew);
    // Exactly enough for "resolve": seven characters and the terminating zero.
    doc->extResolver = Tcl_Alloc(8);
    std::strcpy(doc->extResolver, "resolve");
    domNewNamespace(doc, "p", "urn:p");

    cacheFrees = 0;
    // The hook is a global pointer. It is set just around the release and taken back afterwards,
    // so that releases in other tests don't run the counter.
    domXPathCacheFreeProc = countCacheFree;
    domFreeDocument(doc, nullptr, nullptr);
    domXPathCacheFreeProc = nullptr;
    doc = nullptr;
    // One call for each of the two expressions put into the cache.
    EXPECT_EQ(cacheFrees, 2);
    // Everything else is checked by the leak checker of the sanitizer build.
}

TEST_F(Free, MillionDeepChainWithoutRecursion)
{
    const int depth = 1000000;
    domNode *parent = doc->rootNode;
    domNode *first = nullptr;
    for (int i = 0; i < depth; i++) {
        // Each round goes one level deeper. A release that called itself for every level would
        // need about a million stack frames here.
        parent = element(parent, "n");
        // Some levels get a text node beside the next element, so the walk has to handle siblings
        // on its way and not just a single line of children.
        if (i % 1000 == 0) text(parent, "x");
        if (!first) first = parent;
    }
    // Counts instead of collecting, which spares a list of a million pointers.
    struct Counter {
        long calls = 0;
        domNode *last = nullptr;
        static void cb(domNode *n, void *cd)
        {
            auto *c = static_cast<Counter *>(cd);
            c->calls++;
            c->last = n;
        }
    } counter;
    domFreeDocument(doc, Counter::cb, &counter);
    doc = nullptr;
    // The root, 1,000,000 elements and the texts at i = 0, 1000, ... 999000, which are 1000:
    // 1,001,001 calls in all.
    EXPECT_EQ(counter.calls, 1 + depth + depth / 1000);
    EXPECT_FALSE(domAllocIsLive(first));
}

TEST_F(Free, WideTreeOfMixedRecords)
{
    domNode *root = doc->rootNode;
    domNode *top = element(root, "top");
    for (int i = 0; i < 50000; i++) {
        domNode *e = element(top, "item");
        attribute(e, "k", "v");
        text(e, "value");
        // Goes under top, not under the item, so records of different kinds alternate among the
        // siblings.
        if (i % 7 == 0) pi(top);
    }
    domFreeDocument(doc, nullptr, nullptr);
    doc = nullptr;
    // The statistics are asked for by record size and not by document, so this needs every other
    // document with such records to be gone as well.
    EXPECT_EQ(domAllocGetStats(sizeof(domNode)).nrBlocks, 0);
    EXPECT_EQ(domAllocGetStats(sizeof(domTextNode)).nrBlocks, 0);
    EXPECT_EQ(domAllocGetStats(sizeof(domAttrNode)).nrBlocks, 0);
}

// Every record of a tree, attributes included, preorder.
void collectRecords(domNode *node, std::vector<void *> &out)
{
    out.push_back(node);
    // Stops before firstAttr and firstChild, which are meaningful for elements only.
    if (node->nodeType != ELEMENT_NODE) return;
    for (domAttrNode *a = node->firstAttr; a; a = a->nextSibling) out.push_back(a);
    // Recursion is good enough for the chains of 3000 levels collected here, but not for the
    // million-deep tree above.
    for (domNode *c = node->firstChild; c; c = c->nextSibling) collectRecords(c, out);
}

// A whole document without a callback is walked first child first and
// its records go back in batches: every record goes, whatever the kind of
// value it holds (short ones in the node allocator, long ones and values
// other code put there on the C heap), also for nodes that moved in from
// another document, whose own nodes stay.
TEST_F(Free, WholeDocumentReleaseWithoutCallbackFreesEveryRecord)
{
    buildTree();
    domNode *a = doc->rootNode->firstChild;
    std::string longValue(5000, 'x');
    text(a, longValue.c_str());
    domSetAttribute(a, "long", longValue.c_str());
    domNode *parent = a;
    for (int i = 0; i < 3000; i++) { /* more than one batch, deep */
        parent = element(parent, "n");
        // Long values at even i and short ones at odd i, so both ways of storing a value alternate
        // along the walk.
        text(parent, i % 2 ? "short" : longValue.c_str());
    }

    domDocument *other = domCreateDoc(nullptr, 0);
    ASSERT_NE(other, nullptr);
    // Written out because element() makes its nodes in the fixture's document, and these must
    // belong to the other one.
    domNode *otherTop = domNewElementNode(other, "o", ELEMENT_NODE);
    domFragmentUnlink(other, otherTop);
    domLinkLastChild(other->rootNode, otherTop);
    domNode *mover = domNewElementNode(other, "m", ELEMENT_NODE);
    domFragmentUnlink(other, mover);
    domLinkLastChild(otherTop, mover);
    domSetAttribute(mover, "k", "v");
    domAppendNewTextNode(mover, "moved text", 10, TEXT_NODE, 0);
    domNode *stays = domNewElementNode(other, "s", ELEMENT_NODE);
    domFragmentUnlink(other, stays);
    domLinkLastChild(otherTop, stays);
    // Moves mover with its attribute and text out of the other document. From here on the release
    // of doc has to cover them.
    ASSERT_EQ(domAppendChild(a, mover), OK);
    ASSERT_EQ(mover->ownerDocument, doc);

    std::vector<void *> records;
    // Collected after the move and before the release, while the links can still be followed.
    collectRecords(doc->rootNode, records);
    domFreeDocument(doc, nullptr, nullptr);
    doc = nullptr;
    for (void *r : records) EXPECT_FALSE(domAllocIsLive(r));
    EXPECT_TRUE(domAllocIsLive(otherTop));
    EXPECT_TRUE(domAllocIsLive(stays));
    // With mover gone, stays is the first child, and the release of doc must not disturb that
    // link.
    EXPECT_EQ(otherTop->firstChild, stays);
    domFreeDocument(other, nullptr, nullptr);
    EXPECT_FALSE(domAllocIsLive(stays));
}

// domFreeDocumentFlagged: the hook runs once for each flagged node (deep
// ones, fragments, parked ones, one that moved in from another document),
// for no other, while the node's record is still live; every record goes.
// With DOC_FLAG_KEEP it runs for the same nodes but the parked ones (they
// stay parked) and nothing is freed.
TEST_F(Free, FlaggedReleaseCallsTheHookForFlaggedNodesOnly)
{
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "kept" : "freed");
        // The first round frees the document, so the second one needs a new one.
        if (!doc) doc = domCreateDoc("file:///base.xml", 0);
        std::vector<domNode *> all = buildTree();
        domNode *deep = doc->rootNode->firstChild;
        for (int i = 0; i < 3000; i++) deep = element(deep, "n");
        domNode *frag = domNewElementNode(doc, "frag", ELEMENT_NODE);
        domNode *fragChild = element(frag, "fc");
        domNode *parked = domNewElementNode(doc, "parked", ELEMENT_NODE);
        domFragmentUnlink(doc, parked);
        domNode *parkedChild = element(parked, "pc");
        doc->deletedNodes = parked;
        parked->nodeFlags |= NODE_FLAG_DELETED;
        domDocument *other = domCreateDoc(nullptr, 0);
        ASSERT_NE(other, nullptr);
        domNode *mover = domNewElementNode(other, "m", ELEMENT_NODE);
        domNode *moverChild = (domNode *)domAppendNewTextNode(mover, "t", 1, TEXT_NODE, 0);
        // No unlink is needed before this call: domAppendChild takes mover from the other
        // document's fragments itself.
        ASSERT_EQ(domAppendChild(doc->rootNode->firstChild, mover), OK);

        // all[2] is the element d. The choice mixes cases: neighbours on the deep chain, and
        // flagged children whose parents, parked and mover, are not flagged.
        std::vector<domNode *> flagged = {all[2], deep, deep->parentNode, frag, fragChild,
                                          parkedChild, moverChild, doc->rootNode};
        for (domNode *n : flagged) n->nodeFlags |= NODE_FLAG_TCL_COMMAND;
        std::vector<void *> records;
        // Three separate trees; the node that moved in is reached through the root.
        for (domNode *top : {doc->rootNode, frag, parked}) collectRecords(top, records);

        struct Seen {
            std::vector<domNode *> nodes;
            bool allLive = true;
            static void hook(domNode *node, void *cd)
            {
                auto *s = static_cast<Seen *>(cd);
                s->nodes.push_back(node);
                // Looks at the record during the call, since afterwards nobody could tell whether
                // the hook ran before or after the node was given up.
                if (!domAllocIsLive(node) || !(node->nodeFlags & NODE_FLAG_TCL_COMMAND))
                    s->allLive = false;
            }
        } seen;
        if (keep) doc->nodeFlags |= DOC_FLAG_KEEP;
        domFreeDocumentFlagged(doc, Seen::hook, &seen);
        // Of the flagged nodes just this one hangs below a parked node, and a kept document leaves
        // those out.
        if (keep) flagged.erase(std::find(flagged.begin(), flagged.end(), parkedChild));
        // Both lists are sorted by address, so the call order does not matter, while a second call
        // for the same node would still show up as an extra entry.
        std::sort(seen.nodes.begin(), seen.nodes.end());
        std::sort(flagged.begin(), flagged.end());
        EXPECT_EQ(seen.nodes, flagged);
        EXPECT_TRUE(seen.allLive);
        // A kept document must have all of its records live, the parked ones included; otherwise
        // all must be gone.
        for (void *r : records) EXPECT_EQ(domAllocIsLive(r) != 0, keep);
        if (!keep) doc = nullptr;
        domFreeDocument(other, nullptr, nullptr);
    }
}

} // namespace
