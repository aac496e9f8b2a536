// Child-list changes, moves between documents, cloning, copying,
// normalizing and character data.
#include "dom_tree_fixture.h"

#include <functional>

using namespace kelptest;

namespace {

// Runs the library's tree calls against one small document, rebuilt for each test, and compares
// the outcome as text: topShape and shape print the nodes, and checkLinks gives an empty string
// when it finds nothing to report. Tables of cases pair a call with the result it must give. The
// node pointers are public because those calls are stored as functions taking a Mutate reference,
// which could not reach protected members from a test body. The pointers refer to nodes of doc, so
// a test that rebuilds the fixture must reach them through the fixture again.
class Mutate : public DomTest {
public:
    // <a><b>'t'</b><c/></a> with a leading comment at the top level.
    domNode *a, *b, *c, *t, *top;
    // The base SetUp has to come first, because root() and doc are used straight after it. The
    // text t sits under b and not under a, which makes it the standard non-child of a in the cases
    // below.
    void SetUp() override
    {
        DomTest::SetUp();
        top = comment(root(), "lead");
        a = el(root(), "a");
        b = el(a, "b");
        t = text(b, "t");
        c = el(a, "c");
        // Called once a is in place. Later tests rely on documentElement being a, although the
        // comment stands before it at the top level.
        domSetDocumentElement(doc);
    }
};

// The call gets the fixture as an argument and looks up nodes when it runs, not when the table is
// built. OK is a valid expected value too: it marks calls that succeed but must leave the tree as
// it was.
struct RefusalCase {
    const char *what;
    domException expected;
    std::function<domException(Mutate &)> call;
};

// The cases share one tree without a rebuild, which works because none of them may change it. A
// call that did would fail its own comparison and could also upset the cases after it.
TEST_F(Mutate, RefusedChangesChangeNothing)
{
    domDocument *other = newDoc();
    // Gives the other document a first child. Without it the case that inserts before a foreign
    // node would pass a null reference, and that means append, not a refusal.
    domNode *otherEl = el(root(other), "o");
    (void)otherEl;
    std::vector<RefusalCase> cases = {
        {"append under a text node", HIERARCHY_REQUEST_ERR,
         [](Mutate &m) { return domAppendChild(m.t, m.c); }},
        {"append to itself", HIERARCHY_REQUEST_ERR,
         [](Mutate &m) { return domAppendChild(m.b, m.b); }},
        {"append ancestor to descendant", HIERARCHY_REQUEST_ERR,
         [](Mutate &m) { return domAppendChild(m.b, m.a); }},
        {"append own root node", HIERARCHY_REQUEST_ERR,
         [](Mutate &m) { return domAppendChild(m.c, m.doc->rootNode); }},
        {"append other root node", NOT_SUPPORTED_ERR,
         [other](Mutate &m) { return domAppendChild(m.c, other->rootNode); }},
        {"insert before a non-child", NOT_FOUND_ERR,
         [](Mutate &m) { return domInsertBefore(m.a, m.c, m.t); }},
        {"insert before a node of another document", NOT_FOUND_ERR,
         [other](Mutate &m) { return domInsertBefore(m.doc->rootNode, m.c, other->rootNode->firstChild); }},
        {"insert ancestor", HIERARCHY_REQUEST_ERR,
         [](Mutate &m) { return domInsertBefore(m.b, m.a, m.t); }},
        {"replace a non-child", NOT_FOUND_ERR,
         [](Mutate &m) { return domReplaceChild(m.a, m.c, m.t); }},
        {"replace with ancestor", HIERARCHY_REQUEST_ERR,
         [](Mutate &m) { return domReplaceChild(m.b, m.a, m.t); }},
        {"remove a non-child", NOT_FOUND_ERR,
         [](Mutate &m) { return domRemoveChild(m.a, m.t); }},
        {"remove from an attribute", NOT_FOUND_ERR,
         [](Mutate &m) { return domRemoveChild(reinterpret_cast<domNode *>(domSetAttribute(m.a, "k", "v")), m.b); }},
        {"append an attribute", HIERARCHY_REQUEST_ERR,
         [](Mutate &m) { return domAppendChild(m.c, reinterpret_cast<domNode *>(domSetAttribute(m.a, "k", "v"))); }},
        {"remove a fragment from the root", NOT_FOUND_ERR,
         [](Mutate &m) { return domRemoveChild(m.doc->rootNode, m.frag("f")); }},
        {"delete the root node", NOT_SUPPORTED_ERR,
         [](Mutate &m) { return domDeleteNode(m.doc->rootNode, nullptr, nullptr); }},
        {"insert before itself", OK,
         [](Mutate &m) { return domInsertBefore(m.a, m.c, m.c); }},
        {"replace by itself", OK,
         [](Mutate &m) { return domReplaceChild(m.a, m.b, m.b); }},
    };
    // Set before the first snapshot. Some calls set k on a again while building their arguments;
    // since the value is already v, the tree stays equal to the string taken before the call.
    domSetAttribute(a, "k", "v");  // the attribute the cases use
    for (auto &k : cases) {
        // The state is read anew in every round, so each call is measured against what it found
        // and not against the start of the test.
        std::string before = topShape(doc);
        domNode *docElement = doc->documentElement;
        domNode *frags = doc->fragments;
        unsigned char flags = doc->nodeFlags;
        EXPECT_EQ(k.call(*this), k.expected) << k.what;
        EXPECT_EQ(topShape(doc), before) << k.what;
        EXPECT_EQ(doc->documentElement, docElement) << k.what;
        EXPECT_EQ(checkLinks(doc), "") << k.what;
        // This case is left out because its argument frag("f") makes a new fragment before
        // domRemoveChild is entered, which alone changes the head of the list.
        if (k.what != std::string("remove a fragment from the root")) {
            EXPECT_EQ(doc->fragments, frags) << k.what;
        }
        // A move may set DOC_FLAG_RENUMBER in these flags, so a refused or empty change must leave
        // them untouched as well.
        EXPECT_EQ(doc->nodeFlags, flags) << k.what;
    }
    // The root node cannot be cloned, and its xmlns:xml attribute cannot be removed, whether asked
    // for by its full name or by namespace and local name. Both removals give -2, and the
    // attribute must still be the first one afterwards.
    EXPECT_EQ(domCloneNode(doc->rootNode, 1), nullptr);
    EXPECT_EQ(domRemoveAttribute(doc->rootNode, "xmlns:xml"), -2);
    EXPECT_EQ(domRemoveAttributeNS(doc->rootNode, DOM_XML_NAMESPACE, "xml"), -2);
    ASSERT_NE(doc->rootNode->firstAttr, nullptr);
    EXPECT_STREQ(doc->rootNode->firstAttr->nodeName, "xmlns:xml");
}

// Cycles are found wherever parent sits in newChild's subtree: deep
// under a narrow subtree, or shallow under a wide one.
TEST_F(Mutate, CyclesFoundAtAnyDepthAndWidth)
{
    // Builds w1 holding w2, which holds w3, followed by twenty siblings of w2. That gives one
    // target deep in a narrow branch and one at the far end of a wide level.
    domNode *w1 = el(c, "w1"), *w2 = el(w1, "w2"), *w3 = el(w2, "w3");
    for (int i = 0; i < 20; i++) el(w1, "wide");
    // The pointer is taken now, while this node is the last child of w1, so a document-order walk
    // of the subtree passes all other nodes of w1 before it gets here.
    domNode *lastWide = w1->lastChild;
    domNode *v = el(c, "v");
    struct Case { domNode *newChild, *parent; domException expected; };
    // The rows build on each other and must keep their order. After w2 goes under lastWide and w1
    // under v, the path is v, w1, lastWide, w2, w3, which is why moving v under w3 is refused. Run
    // on the starting tree, where v is empty, that same row would succeed.
    std::vector<Case> cases = {
        {a, w3, HIERARCHY_REQUEST_ERR},        // top-level ancestor, deep parent
        {c, lastWide, HIERARCHY_REQUEST_ERR},  // after a long walk of the subtree
        {w1, w3, HIERARCHY_REQUEST_ERR},
        {w2, lastWide, OK},                    // a sibling's child, not inside
        {w1, v, OK},
        {v, w3, HIERARCHY_REQUEST_ERR},        // v now holds w1 and all below
        {w3, c, OK},
    };
    for (auto &k : cases) {
        EXPECT_EQ(domAppendChild(k.parent, k.newChild), k.expected)
            << k.newChild->nodeName << " under " << k.parent->nodeName;
        EXPECT_EQ(checkLinks(doc), "");
    }
    // Checks where the nodes ended up: the refused rows left no trace, and the accepted ones
    // stayed in effect until the end.
    EXPECT_EQ(w2->parentNode, lastWide);
    EXPECT_EQ(w1->parentNode, v);
    EXPECT_EQ(c->lastChild, w3);
}

TEST_F(Mutate, SuccessfulMoves)
{
    struct Case {
        const char *what;
        std::function<domException(Mutate &)> call;
        // In this notation parentheses hold children, brackets hold attributes, quotes mark text,
        // and a name after an exclamation mark in angle brackets is a comment. Commas separate
        // siblings.
        const char *expected;
    };
    std::vector<Case> cases = {
        {"append moves to the end", [](Mutate &m) { return domAppendChild(m.a, m.b); },
         "<!lead>,a(c,b('t'))"},
        {"insert before the first child", [](Mutate &m) { return domInsertBefore(m.a, m.c, m.b); },
         "<!lead>,a(c,b('t'))"},
        {"insert without reference appends", [](Mutate &m) { return domInsertBefore(m.a, m.b, nullptr); },
         "<!lead>,a(c,b('t'))"},
        {"top-level comment under an element", [](Mutate &m) { return domAppendChild(m.c, m.top); },
         "a(b('t'),c(<!lead>))"},
        {"element to the top level", [](Mutate &m) { return domAppendChild(m.doc->rootNode, m.b); },
         "<!lead>,a(c),b('t')"},
        {"replace puts the new node in place", [](Mutate &m) { return domReplaceChild(m.a, m.c, m.b); },
         "<!lead>,a(c)"},
        {"remove", [](Mutate &m) { return domRemoveChild(m.a, m.b); }, "<!lead>,a(c)"},
        {"remove top level", [](Mutate &m) { return domRemoveChild(m.doc->rootNode, m.top); }, "a(b('t'),c)"},
        {"delete", [](Mutate &m) { return domDeleteNode(m.b, nullptr, nullptr); }, "<!lead>,a(c)"},
    };
    for (auto &k : cases) {
        // fresh fixture per case
        TearDown();
        // Empties the list so the next SetUp starts without documents of the previous case. SetUp
        // then assigns a, b, c, t and top anew, so the calls take their nodes from the fixture and
        // do not capture them.
        docs.clear();
        SetUp();
        EXPECT_EQ(k.call(*this), OK) << k.what;
        EXPECT_EQ(topShape(doc), k.expected) << k.what;
        EXPECT_EQ(checkLinks(doc), "") << k.what;
    }
}

TEST_F(Mutate, MovedNodesHaveTheRightParents)
{
    ASSERT_EQ(domAppendChild(c, top), OK);
    EXPECT_EQ(top->parentNode, c);
    EXPECT_EQ(root()->firstChild, a);
    ASSERT_EQ(domAppendChild(root(), b), OK);
    // A node at the top level is in the root's child list but has a null parentNode. A fragment
    // has a null parentNode too, so that pointer alone cannot tell the two apart.
    EXPECT_EQ(b->parentNode, nullptr);
    EXPECT_EQ(root()->lastChild, b);
    EXPECT_TRUE(doc->nodeFlags & DOC_FLAG_RENUMBER);

    // The arguments are parent, new child, old child. Here b returns from the top level to take
    // the place of c, and c is not destroyed but becomes the head of the fragment list with its
    // links to former siblings cleared.
    ASSERT_EQ(domReplaceChild(a, b, c), OK);
    EXPECT_EQ(doc->fragments, c);
    EXPECT_EQ(c->parentNode, nullptr);
    EXPECT_EQ(c->previousSibling, nullptr);
    EXPECT_EQ(b->parentNode, a);
}

TEST_F(Mutate, DocumentElementFollowsTheTopLevel)
{
    domDocument *other = newDoc();
    domNode *o = el(root(other), "o");
    // the document element leaves: the next element, never the comment
    domNode *z = el(root(), "z");
    // Adding z as a second top-level element does not displace a, which came first.
    ASSERT_EQ(doc->documentElement, a);
    ASSERT_EQ(domAppendChild(o, a), OK);
    EXPECT_EQ(doc->documentElement, z);
    ASSERT_EQ(domRemoveChild(root(), z), OK);
    EXPECT_EQ(doc->documentElement, nullptr);  // no element left: none
    // z is a fragment at this point. Putting it back at the top level makes it the document
    // element again, even though it now stands before the comment.
    ASSERT_EQ(domInsertBefore(root(), z, top), OK);
    EXPECT_EQ(doc->documentElement, z);
    ASSERT_EQ(domDeleteNode(z, nullptr, nullptr), OK);
    EXPECT_EQ(doc->documentElement, nullptr);
    // The element a went below o and not to the top level of the other document, so that document
    // keeps o.
    EXPECT_EQ(other->documentElement, o);
}

TEST_F(Mutate, MovesBetweenDocumentsRehome)
{
    domDocument *other = newDoc();
    domNode *host = el(root(other), "host");
    domNode *p = el(c, "p:e", "urn:p");
    ASSERT_NE(domSetAttributeNS(p, "q:at", "v", "urn:q", 1), nullptr);
    domNode *inner = el(p, "inner");
    ASSERT_NE(domSetAttribute(inner, "id", "i1"), nullptr);
    // register the id as the builder does
    inner->firstAttr->nodeFlags |= ATTR_FLAG_ID;
    // String keys make the entry findable by the text i1; with another key type the lookups below
    // would not match on the text. The flag on the attribute and the entry in the table belong
    // together, so the test sets both.
    doc->ids = static_cast<Tcl_HashTable *>(domHeapAlloc(sizeof(Tcl_HashTable)));
    Tcl_InitHashTable(doc->ids, TCL_STRING_KEYS);
    int isNew;
    Tcl_SetHashValue(Tcl_CreateHashEntry(doc->ids, "i1", &isNew), inner);

    ASSERT_EQ(domAppendChild(host, p), OK);
    EXPECT_EQ(p->ownerDocument, other);
    EXPECT_EQ(inner->ownerDocument, other);
    EXPECT_STREQ(domNamespaceURI(p), "urn:p");
    // Compares namespace records by address. The URI text alone would also match if the index
    // still led to an equal record of the old document.
    EXPECT_EQ(domGetNamespaceByIndex(other, domGetNamespaceIndex(other, p)),
              domLookupNamespace(other, "p", "urn:p"));
    domAttrNode *at = domGetAttributeNodeNS(p, "urn:q", "at");
    ASSERT_NE(at, nullptr);
    EXPECT_STREQ(domNamespaceURI(reinterpret_cast<domNode *>(at)), "urn:q");
    // names point into the new document's tables
    EXPECT_EQ(p->nodeName, domInternTagName(other, "p:e"));
    EXPECT_EQ(at->nodeName, domInternAttrName(other, "q:at"));
    // the id moved along
    EXPECT_EQ(Tcl_FindHashEntry(doc->ids, "i1"), nullptr);
    ASSERT_NE(other->ids, nullptr);
    Tcl_HashEntry *h = Tcl_FindHashEntry(other->ids, "i1");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Tcl_GetHashValue(h), inner);
    EXPECT_TRUE(inner->firstAttr->nodeFlags & ATTR_FLAG_ID);

    // back again while the value is taken in the old document
    domNode *taker = el(a, "taker");
    // The move out removed i1 from this table, so this creates a new entry, held by taker. When
    // inner returns, the present holder keeps the id: inner loses its id flag, and its entry in
    // the other document is dropped all the same.
    Tcl_SetHashValue(Tcl_CreateHashEntry(doc->ids, "i1", &isNew), taker);
    ASSERT_EQ(domAppendChild(a, inner), OK);
    EXPECT_FALSE(inner->firstAttr->nodeFlags & ATTR_FLAG_ID);
    EXPECT_EQ(Tcl_GetHashValue(Tcl_FindHashEntry(doc->ids, "i1")), taker);
    EXPECT_EQ(Tcl_FindHashEntry(other->ids, "i1"), nullptr);
}

TEST_F(Mutate, MovedElementsDeclareWhatTheyNeed)
{
    // a fragment in a namespace without declaration gets one when placed
    domNode *f = domNewElementNodeNS(doc, "p:f", "urn:p", ELEMENT_NODE);
    // Placing the fragment under c adds the declaration, since no ancestor binds p to urn:p.
    ASSERT_EQ(domAppendChild(c, f), OK);
    EXPECT_EQ(shape(f), "p:f[xmlns:p=urn:p]");
    // an element without namespace moved under a default namespace
    domNode *d = el(a, "d", "urn:d");
    EXPECT_EQ(shape(d), "d[xmlns=urn:d]");
    // b has no namespace and no prefix, so under d it would fall into urn:d. The empty default
    // declaration added to it prevents that.
    ASSERT_EQ(domAppendChild(d, b), OK);
    EXPECT_EQ(shape(b), "b[xmlns=]('t')");
    // No namespace may be reported as null or as an empty string, and both are accepted here.
    EXPECT_STREQ(domNamespaceURI(b) ? domNamespaceURI(b) : "", "");
    // a prefix that means another namespace at the new place is not rebound:
    // the attribute takes a fresh prefix
    domNode *g = el(a, "p:g", "urn:other");
    domNode *h = el(c, "h");
    ASSERT_NE(domSetAttributeNS(h, "p:x", "1", "urn:p", 1), nullptr);
    // h carries its own declaration of p, which hides the one on g. The attribute can therefore
    // keep the name p:x.
    ASSERT_EQ(domAppendChild(g, h), OK);
    EXPECT_EQ(shape(h), "h[xmlns:p=urn:p p:x=1]");
    domAttrNode *x = domGetAttributeNodeNS(h, "urn:p", "x");
    ASSERT_NE(x, nullptr);
    domNode *k = el(root(), "k");
    ASSERT_NE(domSetAttributeNS(k, "p:y", "2", "urn:p", 1), nullptr);
    domNode *kk = el(k, "kk");
    (void)kk;
    // move only the attribute's element under g, whose p is urn:other:
    // the attribute keeps urn:p through a fresh prefix
    domNode *m = el(k, "m");
    // Unlike h, m gets no declaration of its own, as the final argument is 0 and p is already
    // bound on k. The move takes m out of the reach of k, so the binding has to be supplied anew.
    ASSERT_NE(domSetAttributeNS(m, "p:z", "3", "urn:p", 0), nullptr);
    ASSERT_EQ(domAppendChild(g, m), OK);
    domAttrNode *z = domGetAttributeNodeNS(m, "urn:p", "z");
    ASSERT_NE(z, nullptr);
    // p already means urn:other at g, so the attribute is renamed with the made-up prefix ns0. An
    // element in the same position behaves differently: in the next test it keeps its prefix and
    // declares it again on itself.
    EXPECT_STREQ(z->nodeName, "ns0:z");
    EXPECT_EQ(shape(m), "m[xmlns:ns0=urn:p ns0:z=3]");
    EXPECT_STREQ(domNamespaceURI(g), "urn:other");
}

// Moves within one document: a node keeps its names unless the bindings
// at the new place differ, wherever the declarations sit relative to the
// common ancestor of the old and new parent.
TEST_F(Mutate, MovesWithinADocumentDeclareWhereScopesDiffer)
{
    // r[p=u1]( s( s1(p:e), s2[p=u2]( x(p:f) ) ), t( t1 ) )
    domNode *r = el(c, "r");
    ASSERT_NE(domSetAttributeNS(r, "xmlns:p", "urn:1", nullptr, 0), nullptr);
    domNode *s = el(r, "s"), *s1 = el(s, "s1"), *s2 = el(s, "s2");
    ASSERT_NE(domSetAttributeNS(s2, "xmlns:p", "urn:2", nullptr, 0), nullptr);
    domNode *x = el(s2, "x");
    domNode *t = el(r, "t"), *t1 = el(t, "t1");
    domNode *e = el(s1, "p:e", "urn:1"), *f = el(x, "p:f", "urn:2");
    // The declarations were put on r and s2 before e and f were made, so neither node needed one
    // of its own. The moves below depend on this start.
    ASSERT_EQ(shape(e), "p:e");
    ASSERT_EQ(shape(f), "p:f");
    struct Move { domNode *node, *to; const char *shape; };
    // The rows are cumulative. f is tried inside the scope of s2 first and then goes to t1, where
    // p comes from r and means urn:1, so it must declare urn:2 itself. e gains a declaration under
    // s2 and keeps it back in s1, although the binding there would again be enough.
    std::vector<Move> moves = {
        {e, t1, "p:e"},                // same bindings: nothing to declare
        {f, s2, "p:f"},                // up to the declaring ancestor
        {f, x, "p:f"},                 // and back down
        {f, t1, "p:f[xmlns:p=urn:2]"}, // leaves the declaration's scope
        {e, s2, "p:e[xmlns:p=urn:1]"}, // into a rebinding
        {e, s1, "p:e[xmlns:p=urn:1]"}, // its own declaration goes along
    };
    for (auto &m : moves) {
        ASSERT_EQ(domAppendChild(m.to, m.node), OK);
        EXPECT_EQ(shape(m.node), m.shape) << m.to->nodeName;
        // Whatever happens to the declarations, the namespace of a moved node must stay the same.
        EXPECT_STREQ(domNamespaceURI(m.node), m.node == e ? "urn:1" : "urn:2");
    }
}

// A node without parent is either at the top level or a fragment; the
// answer must not depend on where in either list it sits.
TEST_F(Mutate, TopLevelNodesAndFragmentsAreTold)
{
    domNode *mid = comment(root(), "mid");
    domNode *last = comment(root(), "last");
    ASSERT_EQ(domInsertBefore(root(), mid, a), OK);  // top: lead, mid, a, last
    std::vector<domNode *> frags;
    for (int i = 0; i < 5; i++) frags.push_back(frag("f"));  // list: f4 ... f0
    struct Row { domNode *node; bool topLevel; };
    // Covers the first, inner and last place of the top level, a nested element and the root node
    // itself, which does not count as top level. The fragments are added next.
    std::vector<Row> rows = {{top, true}, {mid, true}, {a, true}, {last, true},
                             {b, false}, {root(), false}};
    for (domNode *f : frags) rows.push_back({f, false});
    for (auto &k : rows) EXPECT_EQ(domIsTopLevel(k.node), k.topLevel) << shape(k.node);
    // fragments taken from the tail, the middle and the head of their list
    for (int i : {0, 2, 4, 1, 3}) ASSERT_EQ(domAppendChild(c, frags[(size_t)i]), OK);
    // The fragments share one name, so this string cannot show their order. The pointer checks
    // below do: the first one moved is the first child, and the last one moved, number 3, is the
    // last.
    EXPECT_EQ(shape(c), "c(f,f,f,f,f)");
    EXPECT_EQ(doc->fragments, nullptr);
    EXPECT_EQ(c->firstChild, frags[0]);
    EXPECT_EQ(c->lastChild, frags[3]);
}

TEST_F(Mutate, MovedNodesLeaveTheirBaseURIs)
{
    domDocument *based = domCreateDoc("file:///doc.xml", 0);
    docs.push_back(based);
    domNode *r = el(root(based), "r", "urn:r");
    domNode *x = el(r, "x", "urn:r");
    domNode *y = el(r, "y", "urn:r");
    int isNew;
    // The table is keyed by the node's address, and a flag on the node says that it has an entry.
    // The two are set together here and must be cleared together by the move.
    Tcl_HashEntry *h = Tcl_CreateHashEntry(based->baseURIs, (const char *)x, &isNew);
    Tcl_SetHashValue(h, domCopyString("file:///entity.xml"));
    x->nodeFlags |= NODE_FLAG_BASE_URI;
    ASSERT_EQ(domAppendChild(y, x), OK);
    EXPECT_FALSE(x->nodeFlags & NODE_FLAG_BASE_URI);
    EXPECT_EQ(Tcl_FindHashEntry(based->baseURIs, (const char *)x), nullptr);
    // The document's own URI is stored in the same table under the root node and must survive the
    // clean-up for x.
    EXPECT_NE(Tcl_FindHashEntry(based->baseURIs, (const char *)based->rootNode), nullptr);
    // re-appending children where nothing changes keeps everything as it was
    for (int i = 0; i < 3; i++) {
        // y is by now the only child of r, so each round puts it back where it was. A move that
        // declared namespaces without need would show up as extra declarations in the shape below.
        ASSERT_EQ(domAppendChild(r, r->firstChild), OK);
    }
    EXPECT_EQ(shape(r), "r[xmlns=urn:r](y(x))");
    EXPECT_STREQ(domNamespaceURI(x), "urn:r");

    // without namespaces: entries deep in a moved fragment or subtree go,
    // the document's own stays
    domDocument *plain = domCreateDoc("file:///plain.xml", 0);
    docs.push_back(plain);
    domNode *p = el(root(plain), "p");
    domNode *f = frag("f", plain);
    domNode *g = el(el(f, "f1"), "g");
    domNode *q = el(el(p, "q"), "q1");
    for (domNode *n : {g, q}) {
        Tcl_SetHashValue(Tcl_CreateHashEntry(plain->baseURIs, (const char *)n, &isNew),
                         domCopyString("file:///e.xml"));
        n->nodeFlags |= NODE_FLAG_BASE_URI;
    }
    // Neither g nor q is the node being moved; each lies below it. The first move takes f under p
    // and the second takes the old first child of p under f, so both entries go only if the whole
    // moved subtree is searched.
    ASSERT_EQ(domAppendChild(p, f), OK);
    ASSERT_EQ(domAppendChild(f, p->firstChild), OK);
    for (domNode *n : {g, q}) {
        EXPECT_FALSE(n->nodeFlags & NODE_FLAG_BASE_URI);
        EXPECT_EQ(Tcl_FindHashEntry(plain->baseURIs, (const char *)n), nullptr);
    }
    // The one entry left is that of the root node.
    EXPECT_EQ(plain->baseURIs->numEntries, 1);
    EXPECT_EQ(shape(p), "p(f(f1(g),q(q1)))");
}

// The namespace URI of an element or attribute, "-" for none.
std::string uriOf(void *node)
{
    // Attributes are read through a domNode pointer as well; taking a void pointer here saves the
    // callers the cast.
    const char *u = domNamespaceURI(static_cast<domNode *>(node));
    return u ? u : "-";
}

// Whether every element below top (and each first attribute) is in the
// namespace its name says: pN:e in urn:N, attribute pN:a in urn:aN.
std::string wrongNamespaces(domNode *top)
{
    // Collects the names that are wrong, so a failed comparison lists them and an empty string
    // means success. It looks at direct children of top, which suits the flat host built by the
    // test below.
    std::string bad;
    for (domNode *e = top->firstChild; e; e = e->nextSibling) {
        // For p12:e the first character is dropped and the rest cut at the colon, leaving 12. The
        // element must then be in urn:12 and its first attribute that is not a declaration in
        // urn:a12. An element without such an attribute counts as wrong.
        std::string n = std::string(e->nodeName).substr(1);
        n = n.substr(0, n.find(':'));
        domAttrNode *a = e->firstAttr;
        while (a && (a->nodeFlags & ATTR_FLAG_NS_DECL)) a = a->nextSibling;
        if (uriOf(e) != "urn:" + n || !a || uriOf(a) != "urn:a" + n) bad += std::string(e->nodeName) + " ";
    }
    return bad;
}

TEST_F(Mutate, NamespacesPastTheDirectIndexesCloneMoveAndRelease)
{
    const int n = 600;  // 1 200 pairs: most indexes live in the side table
    domNode *host = el(c, "host");
    for (int i = 0; i < n; i++) {
        std::string k = std::to_string(i);
        domNode *e = el(host, ("p" + k + ":e").c_str(), ("urn:" + k).c_str());
        ASSERT_NE(domSetAttributeNS(e, ("q" + k + ":a").c_str(), "v", ("urn:a" + k).c_str(), 0),
                  nullptr);
    }
    ASSERT_GT(doc->nsLast + 1, 2 * n);
    ASSERT_EQ(wrongNamespaces(host), "");
    domNode *last = host->lastChild;
    // The field in the node holds a marker here and not the index itself. The real index has to be
    // fetched with domGetNamespaceIndex, since using the field directly would give the wrong
    // namespace.
    EXPECT_EQ(last->namespaceIndex, DOM_NS_INDEX_ESCAPE);
    EXPECT_STREQ(domGetNamespaceByIndex(doc, domGetNamespaceIndex(doc, last))->uri, "urn:599");
    EXPECT_EQ(domGetNamespaceIndex(doc, host), 0);
    // Kept as the baseline: the counts below must rise from it and return to it exactly, so that
    // no entry outlives its node.
    const size_t entries = domNamespaceIndexEntries(doc);
    EXPECT_GT(entries, (size_t)n);  // escaped elements, their attributes and declarations

    // A direct index replaces an escaped one and drops its entry.
    domNode *f = frag("f");
    ASSERT_EQ(domSetNamespaceIndex(doc, f, 1000), 0);
    EXPECT_EQ(domNamespaceIndexEntries(doc), entries + 1);
    EXPECT_EQ(domGetNamespaceIndex(doc, f), 1000);
    ASSERT_EQ(domSetNamespaceIndex(doc, f, 3), 0);
    EXPECT_EQ(f->namespaceIndex, 3);
    EXPECT_EQ(domNamespaceIndexEntries(doc), entries);

    // A clone carries the indexes; releasing it gives its entries back.
    domNode *clone = domCloneNode(host, 1);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(wrongNamespaces(clone), "");
    // The clone lives in the same document and needs an entry of its own for each entry of the
    // source, which doubles the number.
    EXPECT_EQ(domNamespaceIndexEntries(doc), 2 * entries);
    ASSERT_EQ(domDeleteNode(clone, nullptr, nullptr), OK);
    EXPECT_EQ(domNamespaceIndexEntries(doc), entries);

    // A move to another document takes the entries along.
    domDocument *other = newDoc();
    domNode *there = el(root(other), "there");
    ASSERT_EQ(domAppendChild(there, host), OK);
    EXPECT_EQ(host->ownerDocument, other);
    EXPECT_EQ(wrongNamespaces(host), "");
    EXPECT_EQ(domNamespaceIndexEntries(doc), 0u);
    EXPECT_GT(domNamespaceIndexEntries(other), (size_t)n);
    // ... and a deep copy back keeps every name in its namespace.
    ASSERT_EQ(domCopyTo(host, b, 0), OK);
    // b already holds the text t, and the copy is appended after it, so it is found as the last
    // child.
    EXPECT_EQ(wrongNamespaces(b->lastChild), "");
    EXPECT_GT(domNamespaceIndexEntries(doc), (size_t)n);
    ASSERT_EQ(domDeleteNode(b->lastChild, nullptr, nullptr), OK);
    // host has left this document and the copy is now deleted, so nothing here may still hold an
    // entry.
    EXPECT_EQ(domNamespaceIndexEntries(doc), 0u);
    ASSERT_EQ(domDeleteNode(host, nullptr, nullptr), OK);
    EXPECT_EQ(domNamespaceIndexEntries(other), 0u);
}

TEST_F(Mutate, DeletedNodesAreLeftAlone)
{
    // A count of 2 makes the document shared, so a deleted node is parked and not released. That
    // is why b can still be passed to calls and read after its deletion.
    doc->refCount = 2;
    ASSERT_EQ(domDeleteNode(b, nullptr, nullptr), OK);
    EXPECT_EQ(domDeleteNode(b, nullptr, nullptr), NOT_SUPPORTED_ERR);
    EXPECT_EQ(domAppendChild(c, b), NOT_SUPPORTED_ERR);
    EXPECT_EQ(domAppendChild(b, c), NOT_SUPPORTED_ERR);
    EXPECT_EQ(domRemoveChild(b, t), NOT_SUPPORTED_ERR);
    EXPECT_EQ(doc->deletedNodes, b);
    // The parked node must no longer point to its former sibling c.
    EXPECT_EQ(b->nextSibling, nullptr);
    EXPECT_EQ(topShape(doc), "<!lead>,a(c)");
    // The count was set by hand, so it is put back before TearDown runs.
    doc->refCount = 0;
}

TEST_F(Mutate, SharedDocumentsParkDeletedNodes)
{
    doc->refCount = 2;
    std::vector<domNode *> seen;
    // The lambda captures nothing so that it converts to a plain function pointer; the vector
    // reaches it through the client data argument.
    auto cb = [](domNode *n, void *cd) { static_cast<std::vector<domNode *> *>(cd)->push_back(n); };
    ASSERT_EQ(domDeleteNode(b, cb, &seen), OK);
    // The callback sees a node before its descendants. The flag is set on t as well, not just on
    // the node that was deleted.
    EXPECT_EQ(seen, (std::vector<domNode *>{b, t}));
    EXPECT_EQ(doc->deletedNodes, b);
    EXPECT_TRUE(b->nodeFlags & NODE_FLAG_DELETED);
    EXPECT_TRUE(t->nodeFlags & NODE_FLAG_DELETED);
    EXPECT_EQ(topShape(doc), "<!lead>,a(c)");
    doc->refCount = 0;
}

TEST_F(Mutate, CloneMakesFragments)
{
    ASSERT_NE(domSetAttribute(b, "k", "v"), nullptr);
    b->firstAttr->nodeFlags |= ATTR_FLAG_ID;
    domNode *shallow = domCloneNode(b, 0);
    ASSERT_NE(shallow, nullptr);
    EXPECT_EQ(shape(shallow), "b[k=v]");
    // The copy keeps the attribute and its value but not the id flag; otherwise two elements of
    // one document would claim the same id.
    EXPECT_FALSE(shallow->firstAttr->nodeFlags & ATTR_FLAG_ID);
    domNode *deep = domCloneNode(a, 1);
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(shape(deep), "a(b[k=v]('t'),c)");
    // Clones are parentless and go to the head of the fragment list, so the newer deep clone
    // stands before the shallow one.
    EXPECT_EQ(doc->fragments, deep);
    EXPECT_EQ(deep->nextSibling, shallow);
    EXPECT_EQ(deep->firstChild->parentNode, deep);
    domNode *tc = domCloneNode(t, 1);
    EXPECT_EQ(shape(tc), "'t'");
    domNode *ns = el(c, "p:n", "urn:p");
    domNode *nsClone = domCloneNode(ns, 1);
    // Source and clone share a document, so the index can be taken over unchanged.
    EXPECT_EQ(nsClone->namespaceIndex, ns->namespaceIndex);
    EXPECT_EQ(shape(nsClone), "p:n[xmlns:p=urn:p]");
    EXPECT_TRUE(nsClone->firstAttr->nodeFlags & ATTR_FLAG_NS_DECL);
}

TEST_F(Mutate, CopyToKeepsNamespaces)
{
    // source: <s:x xmlns:s="urn:s" xmlns:u="urn:u"><s:y u:at="1"/>'v'</s:x>
    domNode *x = el(c, "s:x", "urn:s");
    // u is declared on x but used on y. Copying y by itself must therefore bring along a
    // declaration that y does not carry.
    ASSERT_NE(domSetAttributeNS(x, "xmlns:u", "urn:u", nullptr, 0), nullptr);
    domNode *y = el(x, "s:y", "urn:s");
    ASSERT_NE(domSetAttributeNS(y, "u:at", "1", "urn:u", 0), nullptr);
    text(x, "v");
    struct Case {
        const char *what;
        domNode *source;
        int copyNS;
        const char *expected;
    };
    // Both copyNS settings give the same result for y because it uses both prefixes that x
    // declares, s in its own name and u in its attribute.
    std::vector<Case> cases = {
        {"whole element, copyNS", x, 1, "s:x[xmlns:s=urn:s xmlns:u=urn:u](s:y[u:at=1],'v')"},
        {"whole element", x, 0, "s:x[xmlns:s=urn:s xmlns:u=urn:u](s:y[u:at=1],'v')"},
        {"inner element, copyNS", y, 1, "s:y[xmlns:s=urn:s xmlns:u=urn:u u:at=1]"},
        {"inner element declares what it uses", y, 0, "s:y[xmlns:s=urn:s xmlns:u=urn:u u:at=1]"},
        {"text", t, 0, "'t'"},
    };
    for (auto &k : cases) {
        // Each case gets an empty target, so no declaration from an earlier copy is in scope and
        // the copy is the first child of host.
        domDocument *target = newDoc();
        domNode *host = el(root(target), "host");
        ASSERT_EQ(domCopyTo(k.source, host, k.copyNS), OK) << k.what;
        EXPECT_EQ(shape(host->firstChild), k.expected) << k.what;
        domNode *copy = host->firstChild;
        if (copy->nodeType == ELEMENT_NODE) {
            EXPECT_STREQ(domNamespaceURI(copy), "urn:s") << k.what;
            // Compares addresses: the name must come from the target's own name table, not from
            // that of the source.
            EXPECT_EQ(copy->nodeName, domInternTagName(target, copy->nodeName)) << k.what;
        }
        EXPECT_EQ(checkLinks(target), "") << k.what;
    }
    // the source is untouched
    EXPECT_EQ(shape(x), "s:x[xmlns:s=urn:s xmlns:u=urn:u](s:y[u:at=1],'v')");
}

TEST_F(Mutate, CopyIntoOwnSubtreeTerminates)
{
    // The copy becomes part of the subtree being copied. It has to reflect a as it was at the
    // start, so the c inside the copy is empty; following the new children as well would never
    // end.
    ASSERT_EQ(domCopyTo(a, c, 0), OK);
    EXPECT_EQ(shape(a), "a(b('t'),c(a(b('t'),c)))");
    // Copying the root node copies its children, here the comment and a, and adds no node for the
    // root itself.
    ASSERT_EQ(domCopyTo(root(), b, 0), OK);
    EXPECT_EQ(shape(b), "b('t',<!lead>,a(b('t'),c(a(b('t'),c))))");
    EXPECT_EQ(domCopyTo(a, t, 0), HIERARCHY_REQUEST_ERR);
}

TEST_F(Mutate, NormalizeMergesText)
{
    // a, empty text, CDATA b, text c
    for (int forXPath = 0; forXPath <= 1; forXPath++) {
        domNode *p = el(c, "p");
        text(p, "a");
        text(p, "");
        text(p, "b", CDATA_SECTION_NODE);
        text(p, "c");
        domNode *q = el(p, "q");
        text(q, "x");
        text(q, "y");
        domNormalize(p, forXPath, nullptr, nullptr);
        // Without forXPath the CDATA section stays a border, so a and c are not joined, while the
        // empty text disappears. With it, CDATA counts as text and all of them become abc. Either
        // way the walk goes down into q.
        EXPECT_EQ(shape(p), forXPath ? "p('abc',q('xy'))" : "p('a',<[b]>,'c',q('xy'))");
        EXPECT_EQ(checkLinks(doc), "");
    }
}

// Normalizing from the root node walks the top level too, which has no
// parentNode, and stops at its end.
TEST_F(Mutate, NormalizeFromTheRootNode)
{
    text(c, "x");
    text(c, "");
    text(c, "y");
    comment(root(), "tail");
    domNormalize(root(), 0, nullptr, nullptr);
    EXPECT_EQ(topShape(doc), "<!lead>,a(b('t'),c('xy')),<!tail>");
}

TEST_F(Mutate, SetNodeValueAndAppendData)
{
    EXPECT_EQ(domSetNodeValue(a, "x", 1), NO_MODIFICATION_ALLOWED_ERR);
    // The nine bytes include a NUL after the third. The value is taken by length, so the check
    // also builds its strings with an explicit length.
    EXPECT_EQ(domSetNodeValue(t, "new\0bytes", 9), OK);
    EXPECT_EQ(std::string(coerceToTextNode(t)->nodeValue, 9), std::string("new\0bytes", 9));

    struct Case {
        const char *initial;
        bool initialRaw;
        const char *added;
        bool addedRaw;
        const char *expected;
        bool expectedRaw;
    };
    // A node is either raw or not as a whole, so mixing forces a conversion. In the first row the
    // ampersand already present is escaped before raw text is added, and the node becomes raw. In
    // the third the node is raw already, so the added ampersand is escaped. Two parts of the same
    // kind are simply joined.
    std::vector<Case> cases = {
        {"a&", false, "<b", true, "a&amp;<b", true},
        {"a&", false, "<b", false, "a&<b", false},
        {"a<", true, "&b", false, "a<&amp;b", true},
        {"a<", true, "b", false, "a<b", true},
        {"a<", true, "&b", true, "a<&b", true},
        {"plain", false, "<raw>", true, "plain<raw>", true},
    };
    for (auto &k : cases) {
        domTextNode *n = domNewTextNode(doc, k.initial, (int)std::strlen(k.initial), TEXT_NODE);
        if (k.initialRaw) n->nodeFlags |= NODE_FLAG_RAW_TEXT;
        EXPECT_EQ(domAppendData(n, k.added, (int)std::strlen(k.added), k.addedRaw), 0);
        EXPECT_EQ(std::string(n->nodeValue, (size_t)n->valueLength), k.expected) << k.initial << k.added;
        EXPECT_EQ((n->nodeFlags & NODE_FLAG_RAW_TEXT) != 0, k.expectedRaw) << k.initial << k.added;
    }
    // The string is not initialised here; domEscapeCData does that, even when it writes nothing.
    // An empty result for non-empty input means that there was nothing to escape.
    Tcl_DString out;
    domEscapeCData("no escapes", 10, &out);
    EXPECT_EQ(Tcl_DStringLength(&out), 0);
    Tcl_DStringFree(&out);
    domEscapeCData("a<b>&c", 6, &out);
    EXPECT_STREQ(Tcl_DStringValue(&out), "a&lt;b&gt;&amp;c");
    Tcl_DStringFree(&out);
}

TEST_F(Mutate, MillionNestedElements)
{
    // At this depth a function that called itself once per level would be likely to exhaust the
    // stack, so each operation below also tests that it copes with deep trees.
    const int depth = 1000000;
    domNode *chainTop = el(c, "n");
    domNode *n = chainTop;
    // Starts at 1 because chainTop is the first of the million elements.
    for (int i = 1; i < depth; i++) {
        // half made in place, half moved in from the fragment list
        domNode *next = (i % 2) ? el(n, "n") : frag("n");
        if (!(i % 2)) {
            ASSERT_EQ(domAppendChild(n, next), OK);
        }
        n = next;
    }
    // a cycle is still found at the bottom of the chain
    EXPECT_EQ(domAppendChild(n, chainTop), HIERARCHY_REQUEST_ERR);
    domNode *deepest = n;
    text(deepest, "leaf");

    domNode *clone = domCloneNode(chainTop, 1);
    ASSERT_NE(clone, nullptr);
    domDocument *other = newDoc();
    domNode *host = el(root(other), "host");
    ASSERT_EQ(domCopyTo(chainTop, host, 1), OK);
    // The clone is a fragment of doc, so this append changes its owner. host then holds two
    // chains, the copy and the clone, each with its own leaf text.
    ASSERT_EQ(domAppendChild(host, clone), OK);  // re-home a million nodes
    EXPECT_EQ(clone->ownerDocument, other);
    domRenumberTree(root(other));
    domNormalize(host, 1, nullptr, nullptr);
    int count = 0;
    // Counts the nodes reported to it through the client data. One call is expected for the
    // arguments given, although there are two text leaves below host.
    auto add = [](domNode *, void *cd) { ++*static_cast<int *>(cd); return 0; };
    int counter = 0;
    domXPointerDescendant(host, 0, -1, &counter, TEXT_NODE, nullptr, nullptr, nullptr, 0,
                          add, &count);
    EXPECT_EQ(count, 1);
    // Both nodes are in doc, while the renumbering above was done for the other document. The
    // order must be right without the test asking for new numbers here.
    EXPECT_TRUE(domPrecedes(chainTop, deepest));
    EXPECT_FALSE(domPrecedes(deepest, chainTop));
    ASSERT_EQ(domDeleteNode(chainTop, nullptr, nullptr), OK);
}

}  // namespace
