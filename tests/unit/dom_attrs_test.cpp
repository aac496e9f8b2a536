// Attributes with and without namespaces, scope lookups, new documents
// and elements appended with namespace fix-up.
#include "dom_tree_fixture.h"

using namespace kelptest;

namespace {

class Attrs : public DomTest {
public:
    // <p:a xmlns:p="urn:p" xmlns="urn:d"><b xmlns:p="urn:p2"><c/></b><d xmlns=""/></p:a>
    domNode *a, *b, *c, *d;
    void SetUp() override
    {
        DomTest::SetUp();
        a = el(root(), "p:a", "urn:p");
        ASSERT_NE(domSetAttributeNS(a, "xmlns", "urn:d", nullptr, 0), nullptr);
        b = el(a, "b", "urn:d");
        ASSERT_NE(domSetAttributeNS(b, "xmlns:p", "urn:p2", nullptr, 0), nullptr);
        c = el(b, "c", "urn:d");
        d = el(a, "d");
    }
    const char *uriOf(domNode *n, const char *prefix)
    {
        domNS *ns = domLookupPrefix(n, prefix);
        return ns ? ns->uri : "(none)";
    }
};

TEST_F(Attrs, FixtureShape)
{
    EXPECT_EQ(shape(a), "p:a[xmlns:p=urn:p xmlns=urn:d](b[xmlns:p=urn:p2](c),d[xmlns=])");
}

TEST_F(Attrs, ScopeLookups)
{
    struct Case { domNode *Attrs::*node; const char *prefix; const char *uri; };
    std::vector<Case> cases = {
        {&Attrs::a, "p", "urn:p"}, {&Attrs::b, "p", "urn:p2"}, {&Attrs::c, "p", "urn:p2"},
        {&Attrs::d, "p", "urn:p"}, {&Attrs::c, "", "urn:d"},   {&Attrs::d, "", ""},
        {&Attrs::c, "q", "(none)"}, {&Attrs::c, "xml", DOM_XML_NAMESPACE},
    };
    for (auto &k : cases) EXPECT_STREQ(uriOf(this->*k.node, k.prefix), k.uri) << k.prefix;

    // URI lookups: a nearer default hides an outer one
    EXPECT_EQ(domLookupURI(c, "urn:d"), domLookupNamespace(doc, "", "urn:d"));
    EXPECT_EQ(domLookupURI(d, "urn:d"), nullptr);
    EXPECT_EQ(domLookupURI(c, "urn:p"), domLookupNamespace(doc, "p", "urn:p"));
    EXPECT_EQ(domLookupURI(c, "urn:none"), nullptr);

    // an attribute is asked about through its element
    domNode *at = reinterpret_cast<domNode *>(domSetAttribute(c, "k", "v"));
    EXPECT_STREQ(uriOf(at, "p"), "urn:p2");
    EXPECT_EQ(domLookupURI(at, "urn:d"), domLookupNamespace(doc, "", "urn:d"));

    char m0[] = "p", m1[] = "urn:mapped";
    char *mappings[] = {m0, m1, nullptr};
    EXPECT_STREQ(domLookupPrefixWithMappings(c, "p", mappings), "urn:mapped");
    EXPECT_STREQ(domLookupPrefixWithMappings(c, "", mappings), "urn:d");
    EXPECT_EQ(domLookupPrefixWithMappings(c, "zz", mappings), nullptr);
}

TEST_F(Attrs, SetAttributeNSCases)
{
    struct Case {
        const char *what;
        const char *qname, *value, *uri;
        int create;
        bool accepted;
        const char *shapeAfter;  // of c
    };
    std::vector<Case> cases = {
        {"uri without prefix", "x", "1", "urn:x", 1, false, "c"},
        {"xmlns prefix with uri", "xmlns:x", "1", "urn:x", 1, false, "c"},
        {"unknown prefix without uri", "q:x", "1", nullptr, 1, false, "c"},
        {"plain attribute", "x", "1", nullptr, 1, true, "c[x=1]"},
        {"plain attribute again", "x", "2", "", 1, true, "c[x=2]"},
        {"xml prefix without uri", "xml:lang", "en", nullptr, 0, true, "c[x=2 xml:lang=en]"},
        {"new prefix declared first", "q:y", "3", "urn:q", 1,  true,
         "c[xmlns:q=urn:q x=2 xml:lang=en q:y=3]"},
        {"same qname updates in place", "q:y", "4", "urn:q", 1, true,
         "c[xmlns:q=urn:q x=2 xml:lang=en q:y=4]"},
        {"found by uri and local name", "other:y", "5", "urn:q", 1, true,
         "c[xmlns:q=urn:q x=2 xml:lang=en q:y=5]"},
        {"bound prefix meaning another uri takes a fresh one", "p:z", "6", "urn:p", 0, true,
         "c[xmlns:q=urn:q xmlns:ns0=urn:p x=2 xml:lang=en q:y=5 ns0:z=6]"},
        {"default already in force", "xmlns", "urn:d", nullptr, 0, true,
         "c[xmlns:q=urn:q xmlns:ns0=urn:p x=2 xml:lang=en q:y=5 ns0:z=6]"},
        {"unused declaration can be rewritten", "xmlns:q2", "urn:q2", nullptr, 0, true,
         "c[xmlns:q=urn:q xmlns:ns0=urn:p xmlns:q2=urn:q2 x=2 xml:lang=en q:y=5 ns0:z=6]"},
        {"declaration in use keeps its uri", "xmlns:q", "urn:changed", nullptr, 0, false,
         "c[xmlns:q=urn:q xmlns:ns0=urn:p xmlns:q2=urn:q2 x=2 xml:lang=en q:y=5 ns0:z=6]"},
        {"rewrite of an unused one", "xmlns:q2", "urn:q3", nullptr, 0, true,
         "c[xmlns:q=urn:q xmlns:ns0=urn:p xmlns:q2=urn:q3 x=2 xml:lang=en q:y=5 ns0:z=6]"},
    };
    for (auto &k : cases) {
        domAttrNode *r = domSetAttributeNS(c, k.qname, k.value, k.uri, k.create);
        EXPECT_EQ(r != nullptr, k.accepted) << k.what;
        EXPECT_EQ(shape(c), k.shapeAfter) << k.what;
        EXPECT_EQ(checkLinks(doc), "") << k.what;
    }
    // the rewritten declaration designates its new namespace
    domAttrNode *q2 = domGetAttributeNodeNS(c, "urn:q3", "q2");
    ASSERT_NE(q2, nullptr);
    EXPECT_EQ(domGetNamespaceByIndex(doc, domGetNamespaceIndex(doc, q2)), domLookupNamespace(doc, "q2", "urn:q3"));
    EXPECT_STREQ(domNamespaceURI(reinterpret_cast<domNode *>(domGetAttributeNodeNS(c, DOM_XML_NAMESPACE, "lang"))),
                 DOM_XML_NAMESPACE);
}

// The namespace-blind setter finds declarations by name; it may not give
// one in use another URI either, and the root's "xml" binding never moves.
TEST_F(Attrs, PlainSetterKeepsDeclarationsInUse)
{
    ASSERT_NE(domSetAttributeNS(d, "xmlns:u", "urn:u", nullptr, 0), nullptr);
    domDocument *xmlDoc = doc;
    struct Case {
        domNode *Attrs::*node;
        const char *name, *value;
        bool accepted;
        const char *uriAfter;  // of the declaration's namespace record
    };
    std::vector<Case> cases = {
        {&Attrs::a, "xmlns:p", "urn:p", true, "urn:p"},    // the same: nothing to do
        {&Attrs::a, "xmlns:p", "urn:x", false, "urn:p"},   // p:a uses it
        {&Attrs::a, "xmlns", "urn:x", false, "urn:d"},     // b and c use it
        {&Attrs::d, "xmlns:u", "urn:v", true, "urn:v"},    // unused: rewritten
        {&Attrs::d, "xmlns", "urn:x", false, ""},          // d uses the empty default
    };
    for (auto &k : cases) {
        domNode *n = this->*k.node;
        domAttrNode *r = domSetAttribute(n, k.name, k.value);
        EXPECT_EQ(r != nullptr, k.accepted) << k.name << " " << k.value;
        domAttrNode *decl = domFindDeclaration(n, k.name[5] == ':' ? k.name + 6 : "");
        ASSERT_NE(decl, nullptr);
        EXPECT_STREQ(decl->nodeValue, k.uriAfter) << k.name;
        EXPECT_STREQ(domGetNamespaceByIndex(xmlDoc, domGetNamespaceIndex(xmlDoc, decl))->uri, k.uriAfter)
            << k.name;
    }
    EXPECT_STREQ(domNamespaceURI(a), "urn:p");
    EXPECT_STREQ(domNamespaceURI(c), "urn:d");
    // the root node's binding of xml, through either setter
    EXPECT_EQ(domSetAttribute(root(), "xmlns:xml", "urn:x"), nullptr);
    EXPECT_EQ(domSetAttributeNS(root(), "xmlns:xml", "urn:x", nullptr, 0), nullptr);
    EXPECT_STREQ(uriOf(c, "xml"), DOM_XML_NAMESPACE);
}

TEST_F(Attrs, NewElementsDeclareTheirAttributesNamespace)
{
    // a new element in a namespace nothing declares yet
    domNode *f = domNewElementNodeNS(doc, "p:f", "urn:new", ELEMENT_NODE);
    ASSERT_NE(domSetAttributeNS(f, "p:a", "1", "urn:new", 1), nullptr);
    EXPECT_EQ(shape(f), "p:f[xmlns:p=urn:new p:a=1]");
    // placed in the tree, its declaration serves its children
    ASSERT_EQ(domAppendChild(c, f), OK);
    domNode *g = domAppendNewElementNode(f, "p:g", "urn:new");
    ASSERT_NE(domSetAttributeNS(g, "p:b", "2", "urn:new", 1), nullptr);
    EXPECT_EQ(shape(f), "p:f[xmlns:p=urn:new p:a=1](p:g[p:b=2])");
}

TEST_F(Attrs, GetAndRemove)
{
    ASSERT_NE(domSetAttributeNS(c, "q:y", "1", "urn:q", 1), nullptr);
    ASSERT_NE(domSetAttribute(c, "y", "plain"), nullptr);
    EXPECT_STREQ(domGetAttributeNodeNS(c, "urn:q", "y")->nodeValue, "1");
    EXPECT_STREQ(domGetAttributeNodeNS(c, "", "y")->nodeValue, "plain");
    EXPECT_EQ(domGetAttributeNodeNS(c, "urn:other", "y"), nullptr);
    EXPECT_EQ(domRemoveAttributeNS(c, "urn:q", "y"), 0);
    EXPECT_EQ(domRemoveAttributeNS(c, "urn:q", "y"), -1);
    EXPECT_EQ(domRemoveAttributeNS(c, "", "y"), 0);
    EXPECT_EQ(domRemoveAttribute(c, "y"), -1);
    EXPECT_EQ(domRemoveAttribute(c, "xmlns:q"), 0);
    EXPECT_EQ(shape(c), "c");
    domNode *t = text(c, "x");
    EXPECT_EQ(domSetAttribute(t, "a", "b"), nullptr);
    EXPECT_EQ(domRemoveAttribute(t, "a"), -1);
}

// "xmlns:q" carries urn:q's index and has the local part "q": an
// attribute q:q is still the one found and removed by namespace.
TEST_F(Attrs, AttributeNamedLikeItsPrefixBeatsTheDeclaration)
{
    ASSERT_NE(domSetAttributeNS(c, "q:q", "1", "urn:q", 1), nullptr);
    ASSERT_EQ(shape(c), "c[xmlns:q=urn:q q:q=1]");
    EXPECT_STREQ(domGetAttributeNodeNS(c, "urn:q", "q")->nodeValue, "1");
    EXPECT_EQ(domRemoveAttributeNS(c, "urn:q", "q"), 0);
    EXPECT_EQ(shape(c), "c[xmlns:q=urn:q]");
    // with no such attribute the declaration itself still answers
    EXPECT_STREQ(domGetAttributeNodeNS(c, "urn:q", "q")->nodeValue, "urn:q");
}

TEST_F(Attrs, IdRegistrationsBelongToTheirElement)
{
    doc->ids = static_cast<Tcl_HashTable *>(domHeapAlloc(sizeof(Tcl_HashTable)));
    Tcl_InitHashTable(doc->ids, TCL_STRING_KEYS);
    auto reg = [&](domNode *e, const char *v) {
        domAttrNode *at = domSetAttribute(e, "id", v);
        at->nodeFlags |= ATTR_FLAG_ID;
        int isNew;
        Tcl_SetHashValue(Tcl_CreateHashEntry(doc->ids, v, &isNew), e);
        return at;
    };
    auto owner = [&](const char *v) -> domNode * {
        Tcl_HashEntry *h = Tcl_FindHashEntry(doc->ids, v);
        return h ? static_cast<domNode *>(Tcl_GetHashValue(h)) : nullptr;
    };
    domAttrNode *ib = reg(b, "one");
    domAttrNode *ic = reg(c, "two");
    // a new value moves the entry
    ASSERT_NE(domSetAttribute(b, "id", "uno"), nullptr);
    EXPECT_EQ(owner("one"), nullptr);
    EXPECT_EQ(owner("uno"), b);
    // taking a value held by another element leaves that entry alone
    ASSERT_NE(domSetAttribute(c, "id", "uno"), nullptr);
    EXPECT_EQ(owner("uno"), b);
    EXPECT_EQ(owner("two"), nullptr);
    EXPECT_FALSE(ic->nodeFlags & ATTR_FLAG_ID);
    // removing c's (unregistered) id does not drop b's entry
    EXPECT_EQ(domRemoveAttribute(c, "id"), 0);
    EXPECT_EQ(owner("uno"), b);
    EXPECT_TRUE(ib->nodeFlags & ATTR_FLAG_ID);
    EXPECT_EQ(domRemoveAttribute(b, "id"), 0);
    EXPECT_EQ(owner("uno"), nullptr);
}

TEST_F(Attrs, CreateDocument)
{
    Tcl_Interp *interp = kelpTestInterp();
    struct Case { const char *uri, *name, *error, *shape; };
    std::vector<Case> cases = {
        {nullptr, "1abc", "invalid root element name", nullptr},
        {nullptr, "a b", "invalid root element name", nullptr},
        {"urn:u", "1a:b", "invalid prefix name", nullptr},
        {"urn:u", "a:", "invalid local name", nullptr},
        {"urn:u", "a:b:c", "invalid local name", nullptr},
        {nullptr, "plain", nullptr, "plain"},
        {nullptr, "x:y", nullptr, "x:y"},
        {"urn:u", "a:b", nullptr, "a:b[xmlns:a=urn:u]"},
        {"urn:u", "b", nullptr, "b[xmlns=urn:u]"},
        {"urn:u", "averyveryveryveryveryveryveryveryveryveryveryveryveryveryveryveryveryverylongprefix:b",
         nullptr, "averyveryveryveryveryveryveryveryveryveryveryveryveryveryveryveryveryverylongprefix:b"
                  "[xmlns:averyveryveryveryveryveryveryveryveryveryveryveryveryveryveryveryveryverylongprefix=urn:u]"},
    };
    for (auto &k : cases) {
        Tcl_ResetResult(interp);
        domDocument *d = domCreateDocument(interp, k.uri, k.name);
        if (k.error) {
            EXPECT_EQ(d, nullptr) << k.name;
            EXPECT_STREQ(Tcl_GetStringResult(interp), k.error) << k.name;
            continue;
        }
        ASSERT_NE(d, nullptr) << k.name;
        docs.push_back(d);
        EXPECT_EQ(topShape(d), k.shape);
        EXPECT_EQ(d->documentElement, d->rootNode->firstChild);
        EXPECT_EQ(d->documentElement->parentNode, nullptr);
        if (k.uri) {
            EXPECT_STREQ(domNamespaceURI(d->documentElement), k.uri);
        }
    }
    EXPECT_EQ(domCreateDocument(nullptr, nullptr, "1x"), nullptr);
}

TEST_F(Attrs, AppendNewElementNode)
{
    struct Case { domNode *Attrs::*parent; const char *name, *uri, *shape, *nsURI; };
    std::vector<Case> cases = {
        {&Attrs::c, "n", nullptr, "n[xmlns=]", ""},          // default in force: undeclared
        {&Attrs::d, "n", nullptr, "n", ""},                   // empty default in force
        {&Attrs::c, "n", "urn:d", "n", "urn:d"},             // already in scope
        {&Attrs::c, "p:n", "urn:p2", "p:n", "urn:p2"},
        {&Attrs::c, "p:n", "urn:p", "p:n[xmlns:p=urn:p]", "urn:p"},  // rebinds for itself
        {&Attrs::c, "z:n", "urn:z", "z:n[xmlns:z=urn:z]", "urn:z"},
    };
    for (auto &k : cases) {
        domNode *n = domAppendNewElementNode(this->*k.parent, k.name, k.uri);
        ASSERT_NE(n, nullptr) << k.name;
        EXPECT_EQ(shape(n), k.shape) << k.name;
        const char *u = domNamespaceURI(n);
        EXPECT_STREQ(u ? u : "", k.nsURI) << k.name;
        EXPECT_EQ((this->*k.parent)->lastChild, n);
    }
    // children named like their parent reuse its binding; a different
    // namespace under the same prefix is declared
    domNode *pn = domAppendNewElementNode(c, "p:n", "urn:p2");
    domNode *pm = domAppendNewElementNode(pn, "p:m", "urn:p2");
    EXPECT_EQ(shape(pm), "p:m");
    EXPECT_EQ(pm->namespaceIndex, pn->namespaceIndex);
    domNode *po = domAppendNewElementNode(pm, "p:o", "urn:p3");
    EXPECT_EQ(shape(po), "p:o[xmlns:p=urn:p3]");
    domNode *plain = domAppendNewElementNode(po, "plain", nullptr);
    EXPECT_EQ(shape(plain), "plain[xmlns=]");  // the default urn:d is still in force
    domNode *plainer = domAppendNewElementNode(plain, "plainer", nullptr);
    EXPECT_EQ(shape(plainer), "plainer");
    EXPECT_EQ(plainer->namespaceIndex, plain->namespaceIndex);
    // under the root node: top level, document element unchanged
    domNode *late = domAppendNewElementNode(root(), "late", nullptr);
    EXPECT_EQ(late->parentNode, nullptr);
    EXPECT_EQ(doc->documentElement, a);
}

TEST_F(Attrs, AddNSToNodeAndCopyNS)
{
    domNS *q = domNewNamespace(doc, "q", "urn:q");
    EXPECT_EQ(domAddNSToNode(c, q), q);
    EXPECT_EQ(shape(c), "c[xmlns:q=urn:q]");
    EXPECT_EQ(domAddNSToNode(c, q), q);  // nothing twice
    // the empty default is in force at d already
    EXPECT_EQ(domAddNSToNode(d, nullptr), domLookupNamespace(doc, "", ""));
    EXPECT_EQ(shape(d), "d[xmlns=]");
    // a second declaration of one prefix on one element is refused
    domNS *q2 = domNewNamespace(doc, "q", "urn:q2");
    EXPECT_EQ(domAddNSToNode(c, q2), nullptr);
    EXPECT_EQ(shape(c), "c[xmlns:q=urn:q]");

    domDocument *other = newDoc();
    domNode *t = el(root(other), "t");
    domCopyNS(c, t);
    // everything in scope at c, nearest first, shadowed ones left out
    EXPECT_EQ(shape(t), "t[xmlns:q=urn:q xmlns:p=urn:p2 xmlns=urn:d]");
}

}  // namespace

namespace {

// Wide elements find their attributes through an index: it must follow
// every change, whichever way the list changes.
TEST_F(Attrs, WideElementsKeepTheirAttributesStraight)
{
    auto names = [](domNode *e) {
        std::string out;
        for (domAttrNode *x = e->firstAttr; x; x = x->nextSibling) {
            out += x->nodeName;
            out += '=';
            out += x->nodeValue;
            out += ' ';
        }
        return out;
    };
    auto setMany = [](domNode *e, int from, int to, const char *value) {
        for (int i = from; i < to; i++) {
            ASSERT_NE(domSetAttribute(e, ("a" + std::to_string(i)).c_str(), value), nullptr);
        }
    };
    setMany(d, 0, 100, "1");
    EXPECT_TRUE(d->nodeFlags & NODE_FLAG_ATTR_INDEX);
    setMany(d, 50, 150, "2");  // half of them found again
    std::string want = "xmlns= ";
    for (int i = 0; i < 150; i++) want += "a" + std::to_string(i) + (i < 50 ? "=1 " : "=2 ");
    EXPECT_EQ(names(d), want);

    // a removal drops the index; the next search builds it again
    ASSERT_EQ(domRemoveAttribute(d, "a149"), 0);
    EXPECT_FALSE(d->nodeFlags & NODE_FLAG_ATTR_INDEX);
    setMany(d, 148, 151, "3");
    EXPECT_TRUE(d->nodeFlags & NODE_FLAG_ATTR_INDEX);
    EXPECT_EQ(names(d).substr(names(d).size() - 21), "a148=3 a149=3 a150=3 ");

    // declarations go in front, namespaced attributes at the end, and the
    // plain setter finds both by name
    ASSERT_NE(domSetAttributeNS(d, "q:n", "4", "urn:q", 1), nullptr);
    ASSERT_NE(domSetAttribute(d, "q:n", "5"), nullptr);
    ASSERT_NE(domSetAttribute(d, "xmlns:q", "urn:q"), nullptr);
    ASSERT_NE(domSetAttribute(d, "last", "6"), nullptr);
    std::string all = names(d);
    EXPECT_EQ(all.substr(0, 21), "xmlns= xmlns:q=urn:q ");
    EXPECT_EQ(all.substr(all.size() - 13), "q:n=5 last=6 ");
    EXPECT_EQ(all.find("q:n=4"), std::string::npos);

    // moved into another document: names interned there, index dropped
    domDocument *other = newDoc();
    domNode *t = el(root(other), "t");
    ASSERT_EQ(domAppendChild(t, d), OK);
    EXPECT_FALSE(d->nodeFlags & NODE_FLAG_ATTR_INDEX);
    setMany(d, 0, 151, "7");
    ASSERT_NE(domSetAttribute(d, "q:n", "8"), nullptr);
    all = names(d);
    EXPECT_EQ(all.find("=3"), std::string::npos);
    EXPECT_EQ(all.substr(all.size() - 13), "q:n=8 last=6 ");
    int count = 0;
    for (domAttrNode *x = d->firstAttr; x; x = x->nextSibling) count++;
    EXPECT_EQ(count, 1 + 1 + 151 + 2);

    // namespaced attributes are found by namespace and local name, also
    // under another prefix
    for (int i = 0; i < 60; i++) {
        std::string q = "q:n" + std::to_string(i);
        ASSERT_NE(domSetAttributeNS(d, q.c_str(), "9", "urn:q", 1), nullptr);
    }
    ASSERT_NE(domSetAttributeNS(d, "other:n59", "10", "urn:q", 1), nullptr);
    all = names(d);
    EXPECT_EQ(all.find("other:"), std::string::npos);
    EXPECT_EQ(all.substr(all.size() - 9), "q:n59=10 ");
    count = 0;
    for (domAttrNode *x = d->firstAttr; x; x = x->nextSibling) count++;
    EXPECT_EQ(count, 2 + 151 + 2 + 60);

    // a wide clone copies every attribute in order
    domNode *copy = domCloneNode(d, 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(names(copy), all);
    EXPECT_EQ(checkLinks(other), "");
}

}  // namespace
