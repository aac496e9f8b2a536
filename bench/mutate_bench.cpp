// Tree changes against libxml2 on the shapes that turn quadratic when done
// naively: many moves followed by a document-order sort, re-appending many
// children in a namespaced document with a base URI, moves between
// neighbouring parents deep in a namespaced tree, appending many elements
// made beforehand, and deep copies and clones.
// Prints milliseconds per shape (best of three rounds).
//
//   cmake --build build --target bench && build/bench/mutate_bench [n [kelp]]
//   ("kelp" skips the libxml2 runs, for profiling)
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "dom/internal.h"

// Times eight shapes of tree work, each first on this library's DOM and then on libxml2, and
// prints one row per shape. The fixture builders make matching trees for both sides. main hands
// bestOf a setup, a run and a teardown that share main's document pointers and node lists: setup
// fills them, run changes the tree, and teardown frees the documents and clears their pointers.
// The Tcl interpreter and domModuleInitialize come before the first document, and the interpreter
// is deleted after the last one is freed.
Tcl_Interp *kelpCreateRealInterp(const char *argv0);
void kelpDeleteRealInterp(Tcl_Interp *interp);

namespace {

// Only run lies between the two clock readings. Setup and teardown are repeated in each round
// because run changes the documents, so a second run on the same ones would measure different
// work. Rounds of 12.0, 10.5 and 11.1 ms return 10.5.
double bestOf(const std::function<void()> &setup, const std::function<void()> &run,
              const std::function<void()> &teardown)
{
    double best = 1e300;
    for (int round = 0; round < 3; round++) {
        setup();
        auto t0 = std::chrono::steady_clock::now();
        run();
        auto t1 = std::chrono::steady_clock::now();
        teardown();
        best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    return best;
}

// libxml2 strings are made of unsigned char, so plain literals need this cast; nothing is copied.
const xmlChar *X(const char *s) { return reinterpret_cast<const xmlChar *>(s); }

// ---- kelp fixtures ----------------------------------------------------

domDocument *kelpFlat(int n, bool namespaced)
{
    // Only the namespaced variant gets a base URI; xmlFlat matches it by setting the document's
    // URL.
    domDocument *doc = domCreateDoc(namespaced ? "file:///bench.xml" : nullptr, 0);
    domNode *top = domAppendNewElementNode(doc->rootNode, namespaced ? "p:top" : "top",
                                           namespaced ? "urn:p" : nullptr);
    if (namespaced) {
        // The prefix q is declared once on top, where the q:a attribute of each item finds it. The
        // default namespace urn:d is in scope for the items but not used by them, since their
        // names carry the prefix p.
        domSetAttributeNS(top, "xmlns:q", "urn:q", nullptr, 0);
        domSetAttributeNS(top, "xmlns", "urn:d", nullptr, 0);
    }
    for (int i = 0; i < n; i++) {
        domNode *e = domAppendNewElementNode(top, namespaced ? "p:item" : "item",
                                             namespaced ? "urn:p" : nullptr);
        if (namespaced) domSetAttributeNS(e, "q:a", "v", "urn:q", 0);
        else domSetAttribute(e, "a", "v");
    }
    return doc;
}

// A tree of about n elements, ten children each, with attributes.
domDocument *kelpTree(int n)
{
    domDocument *doc = domCreateDoc(nullptr, 0);
    domNode *top = domAppendNewElementNode(doc->rootNode, "p:top", "urn:p");
    std::vector<domNode *> level = {top};
    int made = 1;
    // Fills the tree level by level, with top counted as the first element. For n = 25, top gets
    // ten children (made is 11), the first of those gets ten (21) and the second gets four (25);
    // the other eight stay without children.
    while (made < n) {
        std::vector<domNode *> next;
        for (domNode *parent : level) {
            for (int k = 0; k < 10 && made < n; k++, made++) {
                domNode *e = domAppendNewElementNode(parent, "p:e", "urn:p");
                domSetAttribute(e, "a", "value");
                domAppendNewTextNode(e, "text", 4, TEXT_NODE, 0);
                next.push_back(e);
            }
        }
        // The elements just made become the parents of the next level.
        level.swap(next);
    }
    return doc;
}

// ---- libxml2 fixtures -------------------------------------------------

xmlDocPtr xmlFlat(int n, bool namespaced)
{
    xmlDocPtr doc = xmlNewDoc(X("1.0"));
    // xmlFreeDoc frees the URL, so it has to be a heap copy from libxml2 and not the literal
    // itself.
    if (namespaced) doc->URL = xmlStrdup(X("file:///bench.xml"));
    xmlNodePtr top = xmlNewDocNode(doc, nullptr, X("top"), nullptr);
    xmlDocSetRootElement(doc, top);
    xmlNsPtr p = nullptr, q = nullptr;
    if (namespaced) {
        // The returned pointers are what elements and attributes refer to; the declarations
        // themselves belong to top and are freed with it.
        p = xmlNewNs(top, X("urn:p"), X("p"));
        q = xmlNewNs(top, X("urn:q"), X("q"));
        xmlNewNs(top, X("urn:d"), nullptr);
        // Declaring p on top does not put top itself into that namespace; this call does.
        xmlSetNs(top, p);
    }
    for (int i = 0; i < n; i++) {
        // In the plain variant p is null, and xmlNewChild then takes over the parent's namespace.
        // As top has none, the items get none either.
        xmlNodePtr e = xmlNewChild(top, p, X("item"), nullptr);
        if (namespaced) xmlNewNsProp(e, q, X("a"), X("v"));
        else xmlNewProp(e, X("a"), X("v"));
    }
    return doc;
}

// Follows the same fill order and count as kelpTree, so both sides copy and move equally many
// elements. The content given to xmlNewChild becomes the text child that kelpTree appends in a
// separate call.
xmlDocPtr xmlTree(int n)
{
    xmlDocPtr doc = xmlNewDoc(X("1.0"));
    xmlNodePtr top = xmlNewDocNode(doc, nullptr, X("top"), nullptr);
    xmlDocSetRootElement(doc, top);
    xmlNsPtr p = xmlNewNs(top, X("urn:p"), X("p"));
    xmlSetNs(top, p);
    std::vector<xmlNodePtr> level = {top};
    int made = 1;
    while (made < n) {
        std::vector<xmlNodePtr> next;
        for (xmlNodePtr parent : level) {
            for (int k = 0; k < 10 && made < n; k++, made++) {
                xmlNodePtr e = xmlNewChild(parent, p, X("e"), X("text"));
                xmlNewProp(e, X("a"), X("value"));
                next.push_back(e);
            }
        }
        level.swap(next);
    }
    return doc;
}

// n children under the first of two sibling parents at the bottom of a
// chain depth levels deep, every level redeclaring a prefix.
domDocument *kelpDeep(int depth, int n, domNode **from, domNode **to)
{
    // With depth 2 and n 3 this makes eight elements: top, two nested p:l, the siblings p:a and
    // p:b, and three items in p:a. The pointers stored in from and to point into the document and
    // are good only until it is freed.
    domDocument *doc = domCreateDoc(nullptr, 0);
    domNode *e = domAppendNewElementNode(doc->rootNode, "p:top", "urn:p");
    for (int i = 0; i < depth; i++) {
        e = domAppendNewElementNode(e, "p:l", "urn:p");
        // Each level repeats the same declaration, so a search climbing from an item to top would
        // pass depth of them.
        domSetAttributeNS(e, "xmlns:q", "urn:q", nullptr, 0);
    }
    *from = domAppendNewElementNode(e, "p:a", "urn:p");
    *to = domAppendNewElementNode(e, "p:b", "urn:p");
    for (int i = 0; i < n; i++) domAppendNewElementNode(*from, "p:item", "urn:p");
    return doc;
}

xmlDocPtr xmlDeep(int depth, int n, xmlNodePtr *from, xmlNodePtr *to)
{
    xmlDocPtr doc = xmlNewDoc(X("1.0"));
    xmlNodePtr e = xmlNewDocNode(doc, nullptr, X("top"), nullptr);
    xmlDocSetRootElement(doc, e);
    xmlNsPtr p = xmlNewNs(e, X("urn:p"), X("p"));
    xmlSetNs(e, p);
    for (int i = 0; i < depth; i++) {
        e = xmlNewChild(e, p, X("l"), nullptr);
        // The new declaration is not used by any element; it only adds to what a namespace search
        // has to pass, as in kelpDeep.
        xmlNewNs(e, X("urn:q"), X("q"));
    }
    *from = xmlNewChild(e, p, X("a"), nullptr);
    *to = xmlNewChild(e, p, X("b"), nullptr);
    for (int i = 0; i < n; i++) xmlNewChild(*from, p, X("item"), nullptr);
    return doc;
}

domNode *kelpTop(domDocument *d) { return d->documentElement; }

}  // namespace

int main(int argc, char **argv)
{
    int n = argc > 1 ? std::atoi(argv[1]) : 10000;
    // The word is only looked for as the second argument, so n must be given before it. Without
    // the peer, the libxml2 column shows 0.00.
    bool peer = !(argc > 2 && std::string(argv[2]) == "kelp");
    // atoi turns text that is not a number into 0, so such input, like a negative count, ends up
    // as 10.
    if (n < 10) n = 10;
    Tcl_Interp *interp = kelpCreateRealInterp(argv[0]);
    // Returns null when no suitable Tcl is found. Calls made through the stub table depend on this
    // having succeeded, so it comes before the module is initialised.
    if (!Tcl_InitStubs(interp, "8", 0)) return 1;
    domModuleInitialize();

    // Shared by all shapes through the by-reference lambdas: a setup assigns them and the teardown
    // of the same round sets them back to null.
    domDocument *kd = nullptr, *kd2 = nullptr;
    xmlDocPtr xd = nullptr, xd2 = nullptr;
    std::vector<domNode *> kn;
    xmlNodeSetPtr set = nullptr;
    // The second document exists only in the copy and move shapes, hence the null checks. Clearing
    // both pointers keeps a later round from freeing one again.
    auto kfree = [&] {
        if (kd) domFreeDocument(kd, nullptr, nullptr);
        if (kd2) domFreeDocument(kd2, nullptr, nullptr);
        kd = kd2 = nullptr;
    };
    // The node set goes first, because xmlXPathFreeNodeSet looks at the type of each node it holds
    // and those nodes must still be alive.
    auto xfree = [&] {
        if (set) xmlXPathFreeNodeSet(set);
        if (xd) xmlFreeDoc(xd);
        if (xd2) xmlFreeDoc(xd2);
        set = nullptr;
        xd = xd2 = nullptr;
    };

    std::printf("n = %d\n%-44s %10s %10s\n", n, "shape", "kelp ms", "libxml2 ms");

    // 1. reverse n children by moves, then sort them in document order
    double k1 = bestOf([&] { kd = kelpFlat(n, false); },
                       [&] {
                           domNode *top = kelpTop(kd);
                           // The vector outlives the round, so it still holds pointers into the
                           // document freed last time.
                           kn.clear();
                           // The children are collected before anything moves, since the moves
                           // rewrite the sibling links this walk follows.
                           for (domNode *c = top->firstChild; c; c = c->nextSibling) kn.push_back(c);
                           // Moving each child to the front in turn reverses them: a b c becomes b
                           // a c, then c b a.
                           for (domNode *c : kn) domInsertBefore(top, c, top->firstChild);
                           // The vector still has the old order, now exactly the reverse of the
                           // tree's, so the sort has to reorder all of it by asking for document
                           // positions.
                           std::sort(kn.begin(), kn.end(),
                                     [](domNode *a, domNode *b) { return domPrecedes(a, b) == 1; });
                       },
                       kfree);
    double x1 = !peer ? 0.0 : bestOf([&] { xd = xmlFlat(n, false); },
                       [&] {
                           xmlNodePtr top = xmlDocGetRootElement(xd);
                           std::vector<xmlNodePtr> xn;
                           for (xmlNodePtr c = top->children; c; c = c->next) xn.push_back(c);
                           for (xmlNodePtr c : xn) {
                               // The first child already stands at the front, so there is nothing
                               // to move.
                               if (c == top->children) continue;
                               xmlUnlinkNode(c);
                               xmlAddPrevSibling(top->children, c);
                           }
                           set = xmlXPathNodeSetCreate(nullptr);
                           // xmlXPathNodeSetAdd searches the set for a duplicate before adding,
                           // and that search counts in the measured time.
                           for (xmlNodePtr c : xn) xmlXPathNodeSetAdd(set, c);
                           xmlXPathNodeSetSort(set);
                       },
                       xfree);
    std::printf("%-44s %10.2f %10.2f\n", "reverse children by moves, then sort", k1, x1);

    // 2. the same moves in a namespaced document with a base URI
    double k2 = bestOf([&] { kd = kelpFlat(n, true); },
                       [&] {
                           domNode *top = kelpTop(kd);
                           // After n moves the children are back in their first order: a b c, b c
                           // a, c a b, a b c.
                           for (int i = 0; i < n; i++) domAppendChild(top, top->firstChild);
                       },
                       kfree);
    double x2 = !peer ? 0.0 : bestOf([&] { xd = xmlFlat(n, true); },
                       [&] {
                           xmlNodePtr top = xmlDocGetRootElement(xd);
                           for (int i = 0; i < n; i++) {
                               // Kept in a variable because unlinking makes top->children point to
                               // the next sibling.
                               xmlNodePtr f = top->children;
                               xmlUnlinkNode(f);
                               xmlAddChild(top, f);
                           }
                       },
                       xfree);
    std::printf("%-44s %10.2f %10.2f\n", "re-append children, namespaces + base URI", k2, x2);

    // 3. deep copy of a tree into another document
    double k3 = bestOf([&] { kd = kelpTree(n); kd2 = domCreateDoc(nullptr, 0); },
                       [&] { domCopyTo(kelpTop(kd), kd2->rootNode, 1); }, kfree);
    double x3 = !peer ? 0.0 : bestOf([&] { xd = xmlTree(n); xd2 = xmlNewDoc(X("1.0")); },
                       [&] {
                           // The copy is made for xd2 but not yet linked into it. Setting it as
                           // the root puts it in the tree, so that xfree releases it with the
                           // document.
                           xmlNodePtr c = xmlDocCopyNode(xmlDocGetRootElement(xd), xd2, 1);
                           xmlDocSetRootElement(xd2, c);
                       },
                       xfree);
    std::printf("%-44s %10.2f %10.2f\n", "deep copy into another document", k3, x3);

    // 4. deep clone within the document
    double k4 = bestOf([&] { kd = kelpTree(n); }, [&] { domCloneNode(kelpTop(kd), 1); }, kfree);
    double x4 = !peer ? 0.0 : bestOf([&] { xd = xmlTree(n); },
                       [&] {
                           // This copy is never linked into the document, so xmlFreeDoc would not
                           // reach it.
                           xmlNodePtr c = xmlCopyNode(xmlDocGetRootElement(xd), 1);
                           xmlFreeNode(c);  // included: kelp frees its clone with the document
                       },
                       xfree);
    std::printf("%-44s %10.2f %10.2f\n", "deep clone", k4, x4);

    // 5. move a tree between documents
    double k5 = bestOf([&] { kd = kelpTree(n); kd2 = domCreateDoc(nullptr, 0); },
                       [&] { domAppendChild(kd2->rootNode, kelpTop(kd)); }, kfree);
    double x5 = !peer ? 0.0 : bestOf([&] { xd = xmlTree(n); xd2 = xmlNewDoc(X("1.0")); },
                       [&] {
                           // After the move xd has no root element left, yet it is still a
                           // document of its own, and xfree releases both.
                           xmlNodePtr r = xmlDocGetRootElement(xd);
                           xmlUnlinkNode(r);
                           xmlDocSetRootElement(xd2, r);
                       },
                       xfree);
    std::printf("%-44s %10.2f %10.2f\n", "move a tree to another document", k5, x5);

    // 6. move n children to a neighbouring parent n/2 levels deep
    domNode *kfrom = nullptr, *kto = nullptr;
    // Each setup assigns these anew; between rounds they point into a document that has been
    // freed.
    xmlNodePtr xfrom = nullptr, xto = nullptr;
    double k6 = bestOf([&] { kd = kelpDeep(n / 2, n, &kfrom, &kto); },
                       [&] {
                           while (kfrom->firstChild) domAppendChild(kto, kfrom->firstChild);
                       },
                       kfree);
    double x6 = !peer ? 0.0 : bestOf([&] { xd = xmlDeep(n / 2, n, &xfrom, &xto); },
                       [&] {
                           while (xfrom->children) {
                               // Taking the first child each time keeps the order of the items,
                               // and the loop ends once the old parent is empty.
                               xmlNodePtr c = xfrom->children;
                               xmlUnlinkNode(c);
                               xmlAddChild(xto, c);
                           }
                       },
                       xfree);
    std::printf("%-44s %10.2f %10.2f\n", "move children to a neighbour, deep", k6, x6);

    // 7. the same with subtrees (each item holds a child): the cycle check
    double k8 = bestOf([&] {
                           // The extra child per item is added in the setup, so only the moves are
                           // timed. Note the numbering: k8 and x8 hold shape 7, while k7 and x7
                           // hold shape 8.
                           kd = kelpDeep(n / 2, n, &kfrom, &kto);
                           for (domNode *c = kfrom->firstChild; c; c = c->nextSibling)
                               domAppendNewElementNode(c, "p:sub", "urn:p");
                       },
                       [&] {
                           while (kfrom->firstChild) domAppendChild(kto, kfrom->firstChild);
                       },
                       kfree);
    double x8 = !peer ? 0.0 : bestOf([&] {
                           xd = xmlDeep(n / 2, n, &xfrom, &xto);
                           // The namespace is taken from the item, since xmlDeep does not hand out
                           // its pointer.
                           for (xmlNodePtr c = xfrom->children; c; c = c->next)
                               xmlNewChild(c, c->ns, X("sub"), nullptr);
                       },
                       [&] {
                           while (xfrom->children) {
                               xmlNodePtr c = xfrom->children;
                               xmlUnlinkNode(c);
                               xmlAddChild(xto, c);
                           }
                       },
                       xfree);
    std::printf("%-44s %10.2f %10.2f\n", "move subtrees to a neighbour, deep", k8, x8);

    // 8. make n elements, then append them in the order they were made
    double k7 = bestOf([&] {
                           // The document starts with one item under top, and the n elements are
                           // made unattached, so the timed part is the linking alone.
                           kd = kelpFlat(1, false);
                           kn.clear();
                           for (int i = 0; i < n; i++)
                               kn.push_back(domNewElementNode(kd, "item", ELEMENT_NODE));
                       },
                       [&] {
                           for (domNode *e : kn) domAppendChild(kelpTop(kd), e);
                       },
                       kfree);
    std::vector<xmlNodePtr> made;
    double x7 = !peer ? 0.0 : bestOf([&] {
                           xd = xmlFlat(1, false);
                           made.clear();
                           // xmlFreeDoc frees only what is linked into the tree, so the run has to
                           // append each of these for xfree to release them.
                           for (int i = 0; i < n; i++)
                               made.push_back(xmlNewDocNode(xd, nullptr, X("item"), nullptr));
                       },
                       [&] {
                           // The root is fetched again for each element, as kelpTop is on the
                           // other side, so both loops do the same work.
                           for (xmlNodePtr e : made) xmlAddChild(xmlDocGetRootElement(xd), e);
                       },
                       xfree);
    std::printf("%-44s %10.2f %10.2f\n", "append made elements, oldest first", k7, x7);

    // No document is left here, as each bestOf call ends with a teardown.
    kelpDeleteRealInterp(interp);
    return 0;
}
