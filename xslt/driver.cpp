// The transformation driver: the result document with the output
// settings, external parameters, top-level variables, whitespace stripping
// of the source (on a private copy: the caller's document is never
// changed), the first apply-templates from the root, the output method.

#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>

#include "xslt/run.h"

namespace kelp_xslt {

namespace {

// Copies the terminating NUL too, so the result reads as a plain C string. It uses malloc because
// the copies are stored in C structs and Tcl tables (docInfo fields, entity values); running out
// of memory throws, which xsltProcess turns into an error message.
char *heapCopy(const std::string &s) {
    char *p = static_cast<char *>(std::malloc(s.size() + 1));
    if (!p) throw std::bad_alloc();
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// Carries the stylesheet's output settings over to the result, creating docInfo when one of them
// needs it. The output method is not among them: chooseMethod records it afterwards and creates
// docInfo itself if there is still none.
void transferOutput(State &st, domDocument *doc) {
    bool any = st.hasEncoding || st.hasPublic || st.hasSystem || st.hasMediaType
        || st.outStandalone == 1 || !st.cdataElements.empty();
    // Indenting is a flag of the document and needs no docInfo, so it is set before the early
    // return.
    if (st.outIndent == 1) doc->nodeFlags |= DOC_FLAG_INDENT;
    if (!any) return;
    if (!doc->docInfo) {
        doc->docInfo = static_cast<domDocInfo *>(std::calloc(1, sizeof(domDocInfo)));
        if (!doc->docInfo) throw std::bad_alloc();
    }
    domDocInfo *info = doc->docInfo;
    if (st.hasSystem) info->systemId = heapCopy(st.outDoctypeSystem);
    if (st.hasPublic) info->publicId = heapCopy(st.outDoctypePublic);
    if (st.hasEncoding) info->encoding = heapCopy(st.outEncoding);
    if (st.hasMediaType) info->mediaType = heapCopy(st.outMediaType);
    if (st.outStandalone == 1) info->standalone = 1;
    if (!st.cdataElements.empty()) {
        auto *t = static_cast<Tcl_HashTable *>(std::malloc(sizeof(Tcl_HashTable)));
        if (!t) throw std::bad_alloc();
        Tcl_InitHashTable(t, TCL_STRING_KEYS);
        info->cdataSectionElements = t;
        // The table serves as a set: entries get no value, and a name listed twice ends up as one
        // entry.
        for (auto &n : st.cdataElements) {
            int isNew;
            Tcl_CreateHashEntry(t, n.c_str(), &isNew);
        }
    }
}

// Folds just A to Z, so the outcome does not depend on the locale. Both strings must end together:
// "htm" against "html" leaves the loop with 'l' unread and gives false.
bool equalsIgnoreCase(const char *a, const char *b) {
    for (; *a && *b; a++, b++) {
        char x = *a >= 'A' && *a <= 'Z' ? (char)(*a - 'A' + 'a') : *a;
        char y = *b >= 'A' && *b <= 'Z' ? (char)(*b - 'A' + 'a') : *b;
        if (x != y) return false;
    }
    return !*a && !*b;
}

// A method declared in the stylesheet wins. Otherwise the first significant top-level node of the
// result decides, so this has to run after the transformation has built the tree. Without a
// decision the method stays unset and no docInfo is created for it.
void chooseMethod(State &st, domDocument *doc) {
    std::string method;
    if (st.hasMethod) {
        method = st.outMethod;
    } else {
        for (domNode *n = doc->rootNode->firstChild; n; n = n->nextSibling) {
            if (n->nodeType == COMMENT_NODE || n->nodeType == PROCESSING_INSTRUCTION_NODE) continue;
            if (n->nodeType == TEXT_NODE) {
                domTextNode *t = coerceToTextNode(n);
                if (isWhitespace(t->nodeValue, t->valueLength)) continue;
                // Real text in front of the first element rules out html, whatever element
                // follows.
                break;
            }
            // The whole node name is compared, so "HTML" matches but a prefixed "x:html" does not;
            // an element in a namespace (XHTML, for instance) is not taken for html either.
            if (n->nodeType == ELEMENT_NODE && equalsIgnoreCase(n->nodeName, "html")) {
                const char *uri = domNamespaceURI(n);
                if (!uri || !*uri) method = "html";
            }
            break;
        }
    }
    if (method.empty()) return;
    if (!doc->docInfo) {
        doc->docInfo = static_cast<domDocInfo *>(std::calloc(1, sizeof(domDocInfo)));
        if (!doc->docInfo) throw std::bad_alloc();
    }
    doc->docInfo->method = heapCopy(method);
}

// Whether the whitespace-only text children of e are stripped.
bool stripsChildren(State &st, domNode *e) {
    const char *uri = domNamespaceURI(e);
    std::string u = uri ? uri : "";
    const SpaceRule *best = nullptr;
    double bestPrio = 0;
    // Import precedence is compared first, priority just between rules of equal precedence. With a
    // "*" rule of precedence 2 and a rule for the exact name of precedence 1, "*" wins; at equal
    // precedence the exact name wins, as -0.5 is not above 0.
    auto consider = [&](const std::string &key, double prio) {
        auto it = st.spaceRules.find(key);
        if (it == st.spaceRules.end()) return;
        if (!best || it->second.prec > best->prec || (it->second.prec == best->prec && prio > bestPrio)) {
            best = &it->second;
            bestPrio = prio;
        }
    };
    consider(expandedKey(u, domGetLocalName(e->nodeName)), 0);
    consider(expandedKey(u, "*"), -0.25);
    consider("*", -0.5);
    // Without a matching rule whitespace is kept.
    return best && best->strip;
}

// Next node in document order within the tree of root (elements only
// have children).
domNode *nextNode(domNode *n, domNode *root) {
    // Pre-order step: first child, else the next sibling of the node or of its nearest ancestor
    // that has one.
    if (n->nodeType == ELEMENT_NODE && n->firstChild) return n->firstChild;
    while (n && n != root) {
        if (n->nextSibling) return n->nextSibling;
        // Top-level nodes may have no parentNode; root stands in for it, which lets the climb end
        // at the loop condition.
        n = n->parentNode ? n->parentNode : root;
    }
    return nullptr;
}

Tcl_HashTable *newTable() {
    auto *t = static_cast<Tcl_HashTable *>(std::malloc(sizeof(Tcl_HashTable)));
    if (!t) throw std::bad_alloc();
    Tcl_InitHashTable(t, TCL_STRING_KEYS);
    return t;
}

// The ID table (for id()) and the unparsed entities of src, for its copy
// (same structure, made by domCopyTo of the top-level nodes).
void copyTables(domDocument *src, domDocument *copy) {
    // The table maps IDs to node pointers, which must be translated to the nodes of the copy.
    // Walking both trees in step pairs them up, so this must happen while the structures are still
    // equal, before whitespace is deleted from the copy.
    if (src->ids && src->ids->numEntries) {
        std::unordered_map<domNode *, domNode *> toCopy;
        for (domNode *a = src->rootNode->firstChild, *b = copy->rootNode->firstChild; a && b;
             a = nextNode(a, src->rootNode), b = nextNode(b, copy->rootNode)) {
            if (a->nodeType == ELEMENT_NODE) toCopy.emplace(a, b);
        }
        copy->ids = newTable();
        Tcl_HashSearch search;
        for (Tcl_HashEntry *h = Tcl_FirstHashEntry(src->ids, &search); h; h = Tcl_NextHashEntry(&search)) {
            auto it = toCopy.find(static_cast<domNode *>(Tcl_GetHashValue(h)));
            // An ID whose element was not met in the walk, such as one outside the tree, is left
            // out of the copy's table.
            if (it == toCopy.end()) continue;
            int isNew;
            Tcl_HashEntry *c = Tcl_CreateHashEntry(copy->ids, Tcl_GetHashKey(src->ids, h), &isNew);
            Tcl_SetHashValue(c, it->second);
        }
    }
    if (src->unparsedEntities && src->unparsedEntities->numEntries) {
        copy->unparsedEntities = newTable();
        Tcl_HashSearch search;
        for (Tcl_HashEntry *h = Tcl_FirstHashEntry(src->unparsedEntities, &search); h;
             h = Tcl_NextHashEntry(&search)) {
            int isNew;
            Tcl_HashEntry *c = Tcl_CreateHashEntry(copy->unparsedEntities,
                                                   Tcl_GetHashKey(src->unparsedEntities, h), &isNew);
            // The strings are duplicated so that the two documents do not share them.
            const char *v = static_cast<const char *>(Tcl_GetHashValue(h));
            Tcl_SetHashValue(c, v ? heapCopy(v) : nullptr);
        }
    }
}

// Takes a flat array of name, value, name, value, ended by a NULL in either place. Values are
// bound as strings and not evaluated as expressions. ignoreUndeclared skips unknown names, but an
// unbound prefix or the name of a variable still fails.
int bindParameters(Run &r, char **parameters, int ignoreUndeclared) {
    State &st = r.st;
    domNode *top = st.sheetDoc->documentElement;
    for (char **p = parameters; p && p[0] && p[1]; p += 2) {
        std::string uri, local;
        // Prefixes of parameter names are resolved with the namespaces in scope at the
        // stylesheet's document element.
        if (!resolveQName(top, p[0], uri, local)) {
            setErr(&r.err, std::string("No namespace bound to prefix (passed parameter \"") + p[0] + "\")");
            return -1;
        }
        auto it = st.globalByName.find(expandedKey(uri, local));
        if (it == st.globalByName.end()) {
            if (ignoreUndeclared) continue;
            setErr(&r.err, std::string("There isn't a parameter named \"") + p[0]
                               + "\" defined at top level in the stylesheet.");
            return -1;
        }
        Global *g = it->second;
        if (!g->isParam) {
            setErr(&r.err, std::string("\"") + p[0] + "\" is defined as variable, not as parameter.");
            return -1;
        }
        if (g->state == 2) continue;  // passed twice: the first value holds
        rsSetString(&g->value.rs, p[1]);
        g->state = 2;
    }
    return 0;
}

}  // namespace

// The stripping rules applied to a private copy of the source; NULL when
// they remove nothing (the source itself is then used).
domDocument *strippedCopy(State &st, domDocument *src) {
    // Rules that just preserve cannot remove anything, so the cost of a copy is avoided.
    bool any = false;
    for (auto &r : st.spaceRules) if (r.second.strip) any = true;
    if (!any) return nullptr;
    // The copy takes over the source's base URI, so relative references from its nodes have the
    // same base to start from.
    domDocument *copy = domCreateDoc(findBaseURI(src->rootNode), 0);
    if (!copy) throw std::bad_alloc();
    for (domNode *c = src->rootNode->firstChild; c; c = c->nextSibling) {
        if (domCopyTo(c, copy->rootNode, 1) != OK) {
            domFreeDocument(copy, nullptr, nullptr);
            throw std::bad_alloc();
        }
    }
    domSetDocumentElement(copy);
    // Must come before the deletions below: copyTables depends on both trees having the same
    // shape.
    copyTables(src, copy);
    // Pre-order walk; xml:space in scope is tracked per element on a stack.
    std::vector<std::pair<domNode *, bool>> todo;
    for (domNode *c = copy->rootNode->firstChild; c; c = c->nextSibling)
        if (c->nodeType == ELEMENT_NODE) todo.emplace_back(c, false);
    // Deletion waits until the walk is over, so the loop over siblings does not step through a
    // node that is gone.
    std::vector<domNode *> doomed;
    while (!todo.empty()) {
        // preserve starts as the parent's value and the element's own xml:space overrides it;
        // other values leave it alone. In <a xml:space="preserve"> <b xml:space="default">
        // </b></a> the blank in a stays, while the one in b is subject to the rules.
        auto [e, preserve] = todo.back();
        todo.pop_back();
        for (domAttrNode *a = e->firstAttr; a; a = a->nextSibling) {
            if (!std::strcmp(a->nodeName, "xml:space")) {
                if (!std::strcmp(a->nodeValue, "preserve")) preserve = true;
                else if (!std::strcmp(a->nodeValue, "default")) preserve = false;
            }
        }
        bool strip = !preserve && stripsChildren(st, e);
        for (domNode *c = e->firstChild; c; c = c->nextSibling) {
            if (c->nodeType == ELEMENT_NODE) todo.emplace_back(c, preserve);
            else if (strip && c->nodeType == TEXT_NODE
                     && isWhitespace(coerceToTextNode(c)->nodeValue, coerceToTextNode(c)->valueLength))
                doomed.push_back(c);
        }
    }
    for (domNode *d : doomed) domDeleteNode(d, nullptr, nullptr);
    // Node numbers are renewed after the removals, so document order in the copy rests on its
    // final shape.
    domRenumberTree(copy->rootNode);
    return copy;
}

// Runs one transformation into result, which the caller owns and frees on failure. Parameters are
// bound first, then the globals are evaluated, then the root is processed. Part of the run's state
// lives in st, so one st can serve one run at a time.
int runTransformation(State &st, domNode *sourceRoot, char **parameters, int ignoreUndeclared,
                      xsltMsgCallback msgCB, void *msgClientData, domDocument *result,
                      char **errMsg) {
    Run r(st);
    r.result = result;
    r.resultRoot = r.lastNode = result->rootNode;
    r.sourceRoot = sourceRoot;
    r.rootList.push_back(sourceRoot);
    r.msgCB = msgCB;
    r.msgClientData = msgClientData;
    r.cbs.varCB = lookupVariable;
    r.cbs.varClientData = &r;
    // key() in patterns comes here too, so it is installed without a
    // caller's callback as well.
    r.cbs.funcCB = forwardFunction;
    r.cbs.funcClientData = &r;
    r.c.cbs = &r.cbs;
    r.c.errMsg = &r.err;
    r.c.hostFunc = hostFunction;
    r.c.hostData = &r;
    r.c.unstableDoc = result;
    // Nodes of the result that a script deletes are parked, not freed.
    result->refCount = 2;
    // st may have been used before, and a run ended by an exception skips the cleanup below.
    // Caches and globals are therefore reset here, before bindParameters marks passed parameters
    // with state 2.
    for (auto &m : st.modes) m.second->nameCache.clear();
    for (auto &g : st.globals) {
        g->state = 0;
        g->value = Value();
    }
    int rc = bindParameters(r, parameters, ignoreUndeclared);
    // Globals are evaluated up front, used or not; the first failure skips the rest and the
    // transformation itself.
    for (size_t i = 0; !rc && i < st.globals.size(); i++) rc = r.evalGlobal(st.globals[i].get());
    if (!rc) {
        // The starting frame acts like xsl:apply-templates on a list holding just the root, in the
        // default mode and without parameters. run(0) works until the stack is empty again.
        Frame top;
        top.kind = F_APPLY;
        top.list = &r.rootList;
        top.node = sourceRoot;
        top.nodes = std::make_unique<NodeVec>(r.rootList);
        top.mode = modeFor(st, "");
        top.params = std::make_shared<ParamList>();
        r.stack.push() = std::move(top);
        rc = r.run(0);
    }
    // Frames, bindings and global values are released while refCount is still raised; it goes back
    // to 0 after that.
    r.stack.clear();
    r.bindings.clear();
    for (auto &g : st.globals) g->value = Value();
    result->refCount = 0;
    for (auto &m : st.modes) m.second->nameCache.clear();
    if (rc) {
        setErr(errMsg, r.err ? r.err : "transformation failed");
        return -1;
    }
    // Output settings are applied to a successful result alone. domSetDocumentElement comes last,
    // when the top-level nodes are final.
    transferOutput(st, result);
    chooseMethod(st, result);
    domSetDocumentElement(result);
    return 0;
}

}  // namespace kelp_xslt

using namespace kelp_xslt;

// Returns 0 with *resultDoc owned by the caller, or -1 with *resultDoc NULL. Without cachedState
// the stylesheet is compiled for this call and its state freed again on the way out.
extern "C" int xsltProcess(domDocument *xsltDoc, domNode *xmlNode, xsltState *cachedState,
                           char **parameters, int ignoreUndeclaredParameters,
                           const xsltHooks *hooks, xsltMsgCallback msgCallback,
                           void *msgClientData, char **errMsg, domDocument **resultDoc) {
    if (errMsg) *errMsg = nullptr;
    *resultDoc = nullptr;
    xsltState *st = cachedState;
    if (!st) {
        st = xsltCompileStylesheet(xsltDoc, hooks, 1, errMsg);
        if (!st) return -1;
    }
    // Global values and name caches sit in the state, so a second run on it, for example started
    // from a callback of the first, would overwrite them.
    if (st->busy) {
        setErr(errMsg, "the stylesheet is already running a transformation");
        if (!cachedState) xsltFreeStateWrapper(st);
        return -1;
    }
    st->busy = true;
    domDocument *result = nullptr, *copy = nullptr;
    int rc = -1;
    // Memory failures end here as an error message instead of leaving a C function as an
    // exception; the code after the block then resets busy and frees the documents on both paths.
    try {
        domDocument *src = xmlNode->nodeType == ATTRIBUTE_NODE
            ? coerceToAttrNode(xmlNode)->parentNode->ownerDocument : xmlNode->ownerDocument;
        // Renumbering that is still pending is done now, because document order relies on the node
        // numbers.
        if (src->nodeFlags & DOC_FLAG_RENUMBER) {
            domRenumberTree(src->rootNode);
            src->nodeFlags &= (unsigned char)~DOC_FLAG_RENUMBER;
        }
        if (st->hasSpaceRules) copy = strippedCopy(*st, src);
        result = domCreateDoc(nullptr, 0);
        if (!result) throw std::bad_alloc();
        // Processing starts at the root of the document, even when xmlNode is a node deep inside
        // it.
        rc = runTransformation(*st, (copy ? copy : src)->rootNode, parameters,
                               ignoreUndeclaredParameters, msgCallback, msgClientData, result, errMsg);
    } catch (const std::bad_alloc &) {
        setErr(errMsg, "out of memory");
        rc = -1;
    }
    st->busy = false;
    if (copy) domFreeDocument(copy, nullptr, nullptr);
    if (rc) {
        if (result) domFreeDocument(result, nullptr, nullptr);
    } else {
        *resultDoc = result;
    }
    if (!cachedState) xsltFreeStateWrapper(st);
    return rc;
}
