// One instruction of a template body: result construction (literal
// result elements, xsl:element, xsl:attribute, copies, text), flow control
// (if, choose, for-each), template application and calls, variables, and
// the instructions whose text comes from their content.  Instructions with
// content push a frame; the loop in run.cpp runs it.

#include <cstring>

#include "xslt/run.h"
#include "xslt/sort_keys.h"

namespace kelp_xslt {

namespace {

using kelp_xpath::RS;

// Root nodes have the type ELEMENT_NODE here, so the type alone does not tell them from real
// elements. Accepted are the root of a document and a parentless element with an empty name, the
// root of a tree fragment.
bool isRootLike(domNode *n) {
    return n->nodeType == ELEMENT_NODE
        && (n == n->ownerDocument->rootNode || (!n->parentNode && n->nodeName[0] == '\0'));
}

// The nodes of a select that needs no evaluation (FastSelect), in
// document order.
void collectFast(int kind, domNode *n, NodeVec &out) {
    if (n->nodeType != ELEMENT_NODE) return;
    if (kind == FAST_ATTRIBUTES || kind == FAST_ATTRIBUTES_AND_CHILDREN) {
        // Namespace declarations sit in the same list as attributes but are not part of the
        // attribute axis, so they are passed over.
        for (domAttrNode *a = n->firstAttr; a; a = a->nextSibling)
            if (!(a->nodeFlags & ATTR_FLAG_NS_DECL)) out.push_back((domNode *)(void *)a);
    }
    if (kind == FAST_ATTRIBUTES) return;
    // Kinds other than the element and text ones take the children unfiltered. FAST_TEXT compares
    // with TEXT_NODE, so CDATA sections are not collected by it.
    for (domNode *k = n->firstChild; k; k = k->nextSibling) {
        if (kind == FAST_ELEMENTS && k->nodeType != ELEMENT_NODE) continue;
        if (kind == FAST_TEXT && k->nodeType != TEXT_NODE) continue;
        out.push_back(k);
    }
}

// Splits at the first colon. In "a:b:c" the local part becomes "b:c", which domIsNCNAME refuses,
// so a second colon makes the name invalid. The test for U+0000 is needed because the checks read
// C strings and would stop there.
bool splitQName(const std::string &name, std::string &prefix, std::string &local) {
    if (name.find('\0') != std::string::npos) return false;   /* U+0000 is never in a name */
    size_t colon = name.find(':');
    if (colon == std::string::npos) {
        prefix.clear();
        local = name;
        return domIsNCNAME(local.c_str()) != 0;
    }
    prefix = name.substr(0, colon);
    local = name.substr(colon + 1);
    return domIsNCNAME(prefix.c_str()) && domIsNCNAME(local.c_str());
}

// The prefix a declaration attribute declares ("" for the default).
const char *declaredPrefix(const domAttrNode *a) { return a->nodeName[5] == ':' ? a->nodeName + 6 : ""; }

// The declaration of prefix on e itself, or NULL.
domAttrNode *ownDeclaration(domNode *e, const char *prefix) {
    // Stops at the first ordinary attribute: declarations have to stand at the front of the
    // attribute list.
    for (domAttrNode *a = e->firstAttr; a && (a->nodeFlags & ATTR_FLAG_NS_DECL); a = a->nextSibling)
        if (!std::strcmp(declaredPrefix(a), prefix)) return a;
    return nullptr;
}

}  // namespace

// Finds the namespace that prefix has at e in the result tree, or NULL, by climbing through the
// ancestors. Answers are remembered per node and prefix, so the many siblings below one parent do
// not repeat the climb.
domNS *Run::resultPrefix(domNode *e, const char *prefix) {
    if (!std::strcmp(prefix, "xml")) return domLookupPrefix(e, prefix);
    unsigned long drops = fragmentDrops();
    // The memo is keyed by node addresses. Once fragments have been dropped an address may belong
    // to a new node, so older entries are discarded.
    if (drops != nsMemoDrops) {
        nsMemo.clear();
        nsMemoDrops = drops;
    }
    std::pair<domNode *, std::string> key{nullptr, prefix};
    std::vector<domNode *> walked;
    domNS *found = nullptr;
    for (domNode *n = e; n; n = n->parentNode) {
        if (n->nodeType != ELEMENT_NODE) continue;
        // Nodes without children are not remembered, because they can still receive declarations
        // that would change the answer.
        if (n->firstChild) {
            key.first = n;
            auto it = nsMemo.find(key);
            if (it != nsMemo.end()) {
                found = it->second;
                break;
            }
            walked.push_back(n);
        }
        if (domAttrNode *a = ownDeclaration(n, prefix)) {
            found = domGetNamespaceByIndex(result, domGetNamespaceIndex(result, a));
            break;
        }
    }
    // No node passed on the way declared the prefix below the place where it was found, so they
    // share one answer. With p declared on a in a/b/c, a climb from c stores the same namespace
    // for those of the three that have children. A NULL answer is stored as well.
    for (domNode *n : walked) {
        key.first = n;
        nsMemo.emplace(key, found);
    }
    return found;
}

// Copies one node other than an element to the current output position. Elements fall through to
// the default and are left to the callers.
int Run::copyLeaf(Instr *in, domNode *n) {
    switch (n->nodeType) {
    case ATTRIBUTE_NODE: {
        domAttrNode *a = coerceToAttrNode(n);
        if (n->nodeFlags & ATTR_FLAG_NS_DECL) {
            const char *prefix = declaredPrefix(a);
            // As attributes: none once the element has children.
            if (lastNode == resultRoot || lastNode->firstChild || !std::strcmp(prefix, "xml")) return 0;
            domNS *ns = domNewNamespace(result, prefix, a->nodeValue);
            if (ns) domAddNSToNode(lastNode, ns);
            return 0;
        }
        // An attribute at the root of the result is an error, while one that comes after children
        // is dropped silently.
        if (lastNode == resultRoot) return fail(in, "Cannot write an attribute when there is no open start tag");
        if (lastNode->firstChild) return 0;
        const char *uri = domNamespaceURI(n);
        domSetAttributeNS(lastNode, a->nodeName, a->nodeValue, uri && *uri ? uri : nullptr, 1);
        return 0;
    }
    case TEXT_NODE:
    case CDATA_SECTION_NODE: {
        domTextNode *t = coerceToTextNode(n);
        // The raw-text mark is carried over just when there is an instruction; with in NULL the
        // text is written as ordinary text. A CDATA section becomes plain text too.
        appendText(t->nodeValue, (size_t)t->valueLength, in && (n->nodeFlags & NODE_FLAG_RAW_TEXT));
        return 0;
    }
    case COMMENT_NODE: {
        domTextNode *t = coerceToTextNode(n);
        domTextNode *cn = domNewTextNode(result, t->nodeValue, t->valueLength, COMMENT_NODE);
        if (!cn) throw std::bad_alloc();
        domAppendChild(lastNode, (domNode *)(void *)cn);
        return 0;
    }
    case PROCESSING_INSTRUCTION_NODE: {
        domProcessingInstructionNode *p = coerceToProcessingInstructionNode(n);
        domProcessingInstructionNode *pi = domNewProcessingInstructionNode(
            result, p->targetValue, p->targetLength, p->dataValue, p->dataLength);
        if (!pi) throw std::bad_alloc();
        domAppendChild(lastNode, (domNode *)(void *)pi);
        return 0;
    }
    default:
        return 0;
    }
}

// Writes the attributes of the sets to el. The sets a set uses are expanded before its own body,
// so its own attributes replace inherited ones of the same name.
int Run::applySets(Frame &f, Instr *in, const std::vector<AttrSet *> &sets, domNode *el) {
    for (AttrSet *s : sets) {
        // The flag is up while a set is being expanded; meeting it again means a cycle, which
        // would otherwise recurse without end.
        if (s->expanding) return fail(s->elem, "xsl:attribute-set uses itself");
        s->expanding = true;
        int rc = applySets(f, in, s->uses, el);
        if (!rc && !s->body.empty()) {
            // The body is run to its end here instead of being left to the main loop: run returns
            // when the stack is back at floor. The caller can then add later attributes and
            // content in the right order.
            size_t floor = stack.size();
            pushSeq(s->body, f, el);
            rc = run(floor);
        }
        // Reset before the error check, since the sets belong to the stylesheet and outlive a
        // failed run.
        s->expanding = false;
        if (rc) return rc;
    }
    return 0;
}

// Reorders nodes by the sort keys of the instruction. Key settings are evaluated once in the frame
// of the instruction, the key expressions once per node.
int Run::sortNodes(Frame &f, Instr *in, NodeVec &nodes) {
    // With fewer than two nodes nothing is evaluated, so errors in the sort instructions do not
    // show up either.
    if (in->sorts.empty() || nodes.size() < 2) return 0;
    std::vector<xsltSortKeySpec> specs;
    std::string v, msg;
    for (Instr *s : in->sorts) {
        if (s->op == OP_ERROR) return fail(s, s->text);
        xsltSortKeySpec spec{XSLT_SORT_TEXT, 0, 0};
        // data-type, order, case-order (lang is accepted and changes nothing)
        int (*const readers[])(const char *, int *, std::string *) = {
            xsltSortParseDataType, xsltSortParseOrder, xsltSortParseCaseOrder};
        // Runs parallel to readers and to the first three entries of s->attrs; the three must keep
        // the same order. An absent attribute leaves the default in spec: text, ascending, no
        // lower-first.
        int *fields[] = {&spec.dataType, &spec.descending, &spec.lowerFirst};
        for (int k = 0; k < 3; k++) {
            Avt *a = s->attrs[(size_t)k].value;
            if (!a) continue;
            if (evalString(f, s, a, v)) return -1;
            if (readers[k](v.c_str(), fields[k], &msg)) return fail(s, msg);
        }
        specs.push_back(spec);
    }
    xsltSortKeys keys;
    xsltSortKeysInit(&keys, specs.data(), specs.size(), nodes.size());
    // Positions in the keys refer to the unsorted selection, so nodes must stay untouched until
    // the keys have been collected. localBase makes the local variables of the calling template
    // visible.
    Frame sf;  // the context of the sort keys: each node of the selection
    sf.list = &nodes;
    sf.localBase = f.localBase;
    for (size_t k = 0; k < in->sorts.size(); k++) {
        Instr *s = in->sorts[k];
        for (size_t i = 0; i < nodes.size(); i++) {
            sf.node = nodes[i];
            sf.pos = (int)i;
            RS r;
            if (eval(sf, s, s->expr, &r)) return -1;
            if (specs[k].dataType == XSLT_SORT_NUMBER) {
                xsltSortSetNumber(&keys, k, i, kelp_xpath::numberOf(&r.r));
            } else {
                std::string text = kelp_xpath::stringOf(&r.r);
                xsltSortSetText(&keys, k, i, text.data(), text.size());
            }
        }
    }
    std::vector<size_t> order;
    xsltSortKeysOrder(&keys, &order);
    NodeVec sorted;
    sorted.reserve(nodes.size());
    // order holds indexes into the old list: {2, 0, 1} puts the third node first, then the first
    // and the second.
    for (size_t i : order) sorted.push_back(nodes[i]);
    nodes.swap(sorted);
    return 0;
}

// Executes one instruction in the topmost frame and returns 0, or -1 after a failure. Where
// content remains to be run it is merely pushed, so a return of 0 does not mean that the content
// has been written.
int Run::exec(Instr *in) {
    // This reference is used again after nested runs and pushes, as in OP_LRE after applySets, so
    // the stack must not move its frames when it grows.
    Frame &f = stack.back();
    switch (in->op) {
    case OP_TEXT:
        appendText(in->text.data(), in->text.size(), in->elem && in->flag);
        return 0;

    case OP_VALUE_OF: {
        RS r;
        if (eval(f, in, in->expr, &r)) return -1;
        if (r->type == NodeSetResult) {
            // Just the first node counts. buf gives stringView a place to build the text if it
            // needs one.
            std::string buf;
            std::string_view v = kelp_xpath::stringView(r->nodes[0], buf);
            appendText(v.data(), v.size(), in->flag);
        } else if (r->type == StringResult) {
            appendText(r->string, (size_t)r->stringLen, in->flag);
        } else if (r->type != EmptyResult) {
            std::string s = kelp_xpath::stringOf(&r.r);
            appendText(s.data(), s.size(), in->flag);
        }
        return 0;
    }

    case OP_LRE: {
        // The new element is appended at once, but lastNode still names its parent until the
        // content is pushed with el as target. The declaration lookup below depends on this.
        domNode *el = domAppendNewElementNode(lastNode, in->text.c_str(),
                                              in->uri.empty() ? nullptr : in->uri.c_str());
        if (!el) return fail(in, "Cannot create the element \"" + in->text + "\"");
        for (auto &d : in->nsDecls) {
            // Most declarations are in force already: found without climbing.
            const char *p = d.first.c_str(), *u = d.second.c_str();
            if (!ownDeclaration(el, p)) {
                // A declaration is left out when the parent's scope already binds the prefix to
                // the same URI, or when it would undeclare a default namespace that is not in
                // force. If p stands for another URI further up, it is written again here.
                domNS *bound = resultPrefix(lastNode, p);
                if (bound ? !std::strcmp(bound->uri, u) : !*p && !*u) continue;
            }
            domNS *ns = domNewNamespace(result, p, u);
            if (ns) domAddNSToNode(el, ns);
        }
        std::string v;
        // Runs one step past the last attribute so that sets placed at the end are expanded too:
        // with two attributes and useSetsAt 2, i = 2 expands them and then leaves. Attributes
        // after that place replace those of the sets.
        for (size_t i = 0; i <= in->attrs.size(); i++) {
            if ((int)i == in->useSetsAt && !in->sets.empty()) {
                if (applySets(f, in, in->sets, el)) return -1;
            }
            if (i == in->attrs.size()) break;
            Instr::LAttr &a = in->attrs[i];
            if (a.value->constant) {
                v.clear();
                for (auto &p : a.value->parts) v += p.text;
            } else if (evalString(f, in, a.value, v)) {
                return -1;
            }
            domSetAttributeNS(el, a.qname.c_str(), v.c_str(), a.uri.empty() ? nullptr : a.uri.c_str(), 1);
        }
        if (!in->body.empty()) pushSeq(in->body, f, el);
        return 0;
    }

    case OP_ELEMENT: {
        std::string name, uri, prefix, local;
        if (evalString(f, in, in->name, name)) return -1;
        if (!domIsNAME(name.c_str()) || !splitQName(name, prefix, local))
            return fail(in, "xsl:element: Element name is not a valid QName.");
        // A namespace attribute decides even when it is empty, giving no namespace. Without one
        // the prefix is looked up at the instruction in the stylesheet, and a name without a
        // prefix takes the default namespace found there.
        if (in->hasNs) {
            if (evalString(f, in, in->ns, uri)) return -1;
        } else {
            domNS *ns = domLookupPrefix(in->elem, prefix.c_str());
            if (ns) uri = ns->uri;
            else if (!prefix.empty())
                return fail(in, "xsl:element: there isn't a URI associated with the prefix of the element name.");
        }
        domNode *el = domAppendNewElementNode(lastNode, name.c_str(), uri.empty() ? nullptr : uri.c_str());
        if (!el) return fail(in, "xsl:element: Element name is not a valid QName.");
        // Attribute sets go before the content, because attributes are no longer accepted once the
        // element has children.
        if (!in->sets.empty() && applySets(f, in, in->sets, el)) return -1;
        if (!in->body.empty()) pushSeq(in->body, f, el);
        return 0;
    }

    case OP_ATTRIBUTE: {
        // Too late for an attribute, or no element to hold it: ignored without an error, and the
        // name is not even evaluated.
        if (lastNode->firstChild || lastNode == resultRoot) return 0;
        std::string name, ns, prefix, local;
        if (evalString(f, in, in->name, name)) return -1;
        if (!splitQName(name, prefix, local))
            return fail(in, "xsl:attribute: Attribute name is not a valid QName.");
        if (in->hasNs && evalString(f, in, in->ns, ns)) return -1;
        std::string finalName = name, uri;
        if (prefix.empty() && local == "xmlns") return 0;
        // The prefix xmlns is reserved for declarations, so a generated one replaces it: xmlns:a
        // becomes ns3:a when the counter is at 3.
        if (prefix == "xmlns") {
            finalName = "ns" + std::to_string(nsCounter++) + ":" + local;
            uri = in->hasNs ? ns : "";
        } else if (in->hasNs && !ns.empty()) {
            uri = ns;
            // The default namespace does not apply to attributes, so one in a namespace needs a
            // prefix: a non-empty one already bound to the URI in the result, otherwise a
            // generated one.
            if (prefix.empty()) {
                domNS *bound = domLookupURI(lastNode, ns.c_str());
                std::string p = bound && bound->prefix[0] ? bound->prefix : "ns" + std::to_string(nsCounter++);
                finalName = p + ":" + local;
            }
        } else if (in->hasNs) {
            // namespace="" asks for no namespace, so the prefix is dropped as well.
            finalName = local;
        } else if (!prefix.empty()) {
            domNS *b = domLookupPrefix(in->elem, prefix.c_str());
            // A prefix unknown at the instruction drops the attribute silently, where xsl:element
            // reports an error.
            if (!b) return 0;
            uri = b->uri;
        }
        if (finalName.compare(0, 4, "xml:") == 0) uri = DOM_XML_NAMESPACE;
        // Text-only content needs no fragment.
        if (in->body.empty() || (in->body.size() == 1 && in->body[0]->op == OP_TEXT)) {
            const char *val = in->body.empty() ? "" : in->body[0]->text.c_str();
            if (!domSetAttributeNS(lastNode, finalName.c_str(), val, uri.empty() ? nullptr : uri.c_str(), 1))
                return fail(in, "xsl:attribute: Attribute name is not a valid QName.");
            return 0;
        }
        // Taken before the push, since pushFragment redirects output to the fragment. Owner, name
        // and URI wait in the frame until the content has been turned into the value.
        domNode *owner = lastNode;
        Frame &nf = pushFragment(f, in, T_ATTRIBUTE);
        nf.s1 = finalName;
        nf.s2 = uri;
        nf.attrOwner = owner;
        return 0;
    }

    case OP_COPY: {
        domNode *n = f.node;
        switch (n->nodeType) {
        case ELEMENT_NODE: {
            // A root has no element to copy; the content runs at the current output position and
            // attribute sets are not applied.
            if (isRootLike(n)) {
                if (!in->body.empty()) pushSeq(in->body, f, nullptr);
                return 0;
            }
            const char *uri = domNamespaceURI(n);
            domNode *el = domAppendNewElementNode(lastNode, n->nodeName, uri && *uri ? uri : nullptr);
            if (!el) return fail(in, "Cannot create the element \"" + std::string(n->nodeName) + "\"");
            // Namespaces come along with the element, but its attributes and children do not.
            domCopyNS(n, el);
            if (!in->sets.empty() && applySets(f, in, in->sets, el)) return -1;
            if (!in->body.empty()) pushSeq(in->body, f, el);
            return 0;
        }
        default:
            // For the other node types the body is not run.
            return copyLeaf(in, n);
        }
    }

    case OP_COPY_OF: {
        RS r;
        if (eval(f, in, in->expr, &r)) return -1;
        if (r->type != NodeSetResult) {
            if (r->type == EmptyResult) return 0;
            std::string s = kelp_xpath::stringOf(&r.r);
            appendText(s.data(), s.size(), false);
            return 0;
        }
        for (int i = 0; i < r->nrNodes; i++) {
            domNode *n = r->nodes[i];
            // These go through copyLeaf so that they follow the same rules as in xsl:copy:
            // attributes need an open element without children, and raw text keeps its mark.
            if (n->nodeType == ATTRIBUTE_NODE || n->nodeType == TEXT_NODE || n->nodeType == CDATA_SECTION_NODE) {
                if (copyLeaf(in, n)) return -1;
                continue;
            }
            // A fragment root has no name and must not appear in the result, so its children are
            // copied one by one. Text children take the way through appendText to keep the raw
            // mark. A document root is handed to domCopyTo below.
            if (isRootLike(n) && n != n->ownerDocument->rootNode) {
                for (domNode *k = n->firstChild; k; k = k->nextSibling) {
                    if (k->nodeType == TEXT_NODE) {
                        domTextNode *t = coerceToTextNode(k);
                        appendText(t->nodeValue, (size_t)t->valueLength, (k->nodeFlags & NODE_FLAG_RAW_TEXT) != 0);
                    } else if (domCopyTo(k, lastNode, 1) != OK) {
                        return fail(in, "xsl:copy-of: the copy failed");
                    }
                }
                continue;
            }
            if (domCopyTo(n, lastNode, 1) != OK) return fail(in, "xsl:copy-of: the copy failed");
        }
        return 0;
    }

    case OP_IF: {
        RS r;
        if (eval(f, in, in->expr, &r)) return -1;
        // The condition has been evaluated even for an empty body, so its errors are reported in
        // that case too.
        if (kelp_xpath::booleanOf(&r.r) && !in->body.empty()) pushSeq(in->body, f, nullptr);
        return 0;
    }

    case OP_CHOOSE:
        // Tests run in order up to the first true one. Later branches are not looked at, so a
        // broken xsl:when fails just when it is reached. A true branch with an empty body still
        // ends the choice.
        for (Instr *w : in->whens) {
            if (w->op == OP_ERROR) return fail(w, w->text);
            RS r;
            if (eval(f, w, w->expr, &r)) return -1;
            if (kelp_xpath::booleanOf(&r.r)) {
                if (!w->body.empty()) pushSeq(w->body, f, nullptr);
                return 0;
            }
        }
        if (in->otherwise && !in->otherwise->body.empty()) pushSeq(in->otherwise->body, f, nullptr);
        return 0;

    case OP_FOR_EACH: {
        auto nodes = std::make_unique<NodeVec>();
        if (in->fastSelect) {
            collectFast(in->fastSelect, f.node, *nodes);
            if (nodes->empty()) return 0;
        } else {
            RS r;
            if (eval(f, in, in->expr, &r)) return -1;
            if (r->type == EmptyResult) return 0;
            if (r->type != NodeSetResult)
                return fail(in, "The \"select\" expression of xsl:for-each elements must evaluate to a node set.");
            nodes->assign(r->nodes, r->nodes + r->nrNodes);
        }
        if (sortNodes(f, in, *nodes)) return -1;
        // Comes after sorting, so errors in the sort keys are reported even when there is no
        // content.
        if (in->body.empty()) return 0;
        Frame &nf = pushSeq(in->body, f, nullptr);
        nf.kind = F_FOREACH;
        // The raw pointer stays valid when nodes is moved into the frame below: the vector itself
        // does not move, just its ownership.
        nf.list = nodes.get();
        nf.node = (*nodes)[0];
        nf.pos = 0;
        // Without a current rule, xsl:apply-imports inside xsl:for-each is refused by the check in
        // OP_APPLY_IMPORTS.
        nf.rule = nullptr;
        nf.nodes = std::move(nodes);
        return 0;
    }

    case OP_APPLY_TEMPLATES: {
        auto nodes = std::make_unique<NodeVec>();
        if (in->fastSelect) {
            // flag tells that a select expression is present. Without one the children of the
            // context element are taken, of whatever type; other context nodes give an empty list
            // and nothing happens.
            collectFast(in->fastSelect, f.node, *nodes);
        } else if (in->flag) {
            RS r;
            if (eval(f, in, in->expr, &r)) return -1;
            if (r->type == EmptyResult) return 0;
            if (r->type != NodeSetResult)
                return fail(in, "The \"select\" expression of xsl:apply-templates elements must evaluate to a node set.");
            nodes->assign(r->nodes, r->nodes + r->nrNodes);
        } else if (f.node->nodeType == ELEMENT_NODE) {
            for (domNode *k = f.node->firstChild; k; k = k->nextSibling) nodes->push_back(k);
        }
        if (nodes->empty()) return 0;
        if (sortNodes(f, in, *nodes)) return -1;
        // Parameters have to be evaluated before templates are applied, which is the job of an
        // F_SETUP frame with an empty list to fill. Without parameters the frame starts as F_APPLY
        // directly.
        Frame &nf = pushFrame(in->params.empty() ? F_APPLY : F_SETUP, f);
        nf.nodes = std::move(nodes);
        nf.mode = in->mode;
        if (!in->params.empty()) nf.params = std::make_shared<ParamList>();
        nf.instr = in;
        return 0;
    }

    case OP_CALL_TEMPLATE: {
        // A missing template is an error when the call is executed, not before.
        if (!in->callee) return fail(in, "xsl:call-template calls a non existend template!");
        if (in->params.empty()) {
            // Node, list, position and current rule stay those of the caller, so xsl:apply-imports
            // works in the called template as well.
            return pushTemplate(in->callee, f.list, f.node, f.pos, nullptr, f.rule, f);
        }
        Frame &nf = pushFrame(F_SETUP, f);
        nf.params = std::make_shared<ParamList>();
        nf.instr = in;
        return 0;
    }

    case OP_APPLY_IMPORTS: {
        if (!f.rule) return fail(in, "xsl:apply-imports not allowed here!");
        Template *rule = nullptr;
        // The current rule is passed as the limit of the search. The rule found becomes the
        // current one in its turn, so a nested xsl:apply-imports continues from there; if none is
        // found the built-in rule applies in the same mode.
        int rc = matchRule(f.rule->mode, f.node, f.rule, &rule);
        if (rc < 0) return evalFailed(in);
        if (rule) return pushTemplate(rule, f.list, f.node, f.pos, nullptr, rule, f);
        return applyBuiltin(f, f.node, f.rule->mode, std::make_shared<ParamList>());
    }

    case OP_VARIABLE:
    case OP_PARAM: {
        // Bindings from localBase upwards belong to the running template. Those below it belong to
        // callers and may carry the same name; top-level variables are held elsewhere and can be
        // shadowed.
        for (size_t i = f.localBase; i < bindings.size(); i++) {
            Binding &b = bindings[i];
            if (*b.local == in->local && *b.uri == in->uri)
                return fail(in, "Variable '" + in->local + "' is already declared in this template");
        }
        if (in->op == OP_PARAM && f.passed) {
            for (Param &p : *f.passed) {
                if (*p.local == in->local && *p.uri == in->uri) {
                    // A passed value replaces the default, which is then not evaluated. The
                    // binding is added first because lend fills the slot inside it. It points at
                    // the name strings of the instruction, so the instruction must outlive it.
                    bindings.push_back(Binding{&in->uri, &in->local, in, Value()});
                    lend(p.value, &bindings.back().value.rs);
                    return 0;
                }
            }
        }
        if (in->flag) {
            // Evaluated into a local value first: the variable is not visible in its own
            // expression, and a failure leaves no binding behind.
            Value v;
            if (eval(f, in, in->expr, &v.rs)) return -1;
            bindings.push_back(Binding{&in->uri, &in->local, in, std::move(v)});
        } else if (!in->body.empty()) {
            // With content in place of a select, the binding is left to the end of the fragment;
            // T_BIND says what is to become of it.
            pushFragment(f, in, T_BIND);
        } else {
            Value v;
            // Neither select nor content gives an empty string.
            rsSetString(&v.rs, "");
            bindings.push_back(Binding{&in->uri, &in->local, in, std::move(v)});
        }
        return 0;
    }

    case OP_COMMENT:
        if (in->body.empty()) {
            domTextNode *cn = domNewTextNode(result, "", 0, COMMENT_NODE);
            if (!cn) throw std::bad_alloc();
            domAppendChild(lastNode, (domNode *)(void *)cn);
            return 0;
        }
        pushFragment(f, in, T_COMMENT);
        return 0;

    case OP_PI: {
        std::string name;
        if (evalString(f, in, in->name, name)) return -1;
        // Both name checks read C strings and would stop at U+0000, so it is looked for
        // separately. The NCName check also refuses a colon.
        if (name.find('\0') != std::string::npos || !domIsPINAME(name.c_str())
            || !domIsNCNAME(name.c_str()))
            return fail(in, "xsl:processing-instruction: Processing instruction name is invalid.");
        Frame &nf = pushFragment(f, in, T_PI);
        nf.s1 = name;
        return 0;
    }

    case OP_MESSAGE:
        // Pushed even for an empty body, as the message is dealt with when the fragment ends.
        pushFragment(f, in, T_MESSAGE);
        return 0;

    case OP_NUMBER:
        return number(f, in);

    case OP_FALLBACK:
        if (!in->body.empty()) pushSeq(in->body, f, nullptr);
        return 0;

    case OP_ERROR:
        // The text of a fault recorded in the instruction is reported when execution gets here, so
        // a faulty instruction in a branch that is not taken does no harm.
        return fail(in, in->text);

    default:
        return 0;
    }
}

}  // namespace kelp_xslt
