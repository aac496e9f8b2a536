// The machine that runs template bodies: frames on a heap stack (no C
// recursion per template level), their completion (loops of for-each and
// apply-templates, result tree fragments, parameters), variables and
// parameters with their lookup, and top-level values computed on demand.

#include <atomic>
#include <cstring>

#include "xslt/run.h"

namespace kelp_xslt {

namespace {
// Executes compiled instructions with an explicit stack: loop() passes the next instruction of the
// top frame to exec(), and once a body is used up finish() pops the frame, starts its next round
// or turns it into another kind. Content that must become a value is built under a scratch
// element, to which lastNode points meanwhile, and finish() converts it. A global needed in the
// middle of an expression is computed by a nested run() that stops at a given stack height. Each
// frame records the height of bindings at its start, so its locals can be removed when it ends.
std::atomic<unsigned long> drops{0};
}  // namespace

unsigned long fragmentDrops() { return drops.load(std::memory_order_relaxed); }

// Reads the owner document through the fragment, so that document must still exist when a Value
// holding a fragment is destroyed or overwritten.
void dropFragment(domNode *fragment) {
    drops.fetch_add(1, std::memory_order_relaxed);
    // The result document counts as shared while the run lasts, so that
    // nodes a script deletes are parked; the processor's own fragments go.
    domDocument *doc = fragment->ownerDocument;
    unsigned int saved = doc->refCount;
    doc->refCount = 0;
    domDeleteNode(fragment, nullptr, nullptr);
    // The count goes back at once, so that later deletions by scripts are parked again.
    doc->refCount = saved;
}

// The node array is released before the fragment its entries may point into.
Value::~Value() {
    xpathRSFree(&rs);
    if (fragment) dropFragment(fragment);
}

Value &Value::operator=(Value &&o) noexcept {
    if (this != &o) {
        xpathRSFree(&rs);
        if (fragment) dropFragment(fragment);
        rs = o.rs;
        fragment = o.fragment;
        // Emptying the source keeps its destructor from freeing what this value now owns.
        xpathRSInit(&o.rs);
        o.fragment = nullptr;
    }
    return *this;
}

// A view of v that lends its node array (strings are copied).
void lend(const Value &v, xpathResultSet *to) {
    xpathRSInit(to);
    switch (v.rs.type) {
    case NodeSetResult:
        *to = v.rs;
        // Marks the array as borrowed, so freeing the view leaves it alone; v must keep its nodes
        // for as long as the view is in use. A value that owns its array has 0 here.
        to->intvalue = 1;
        break;
    case StringResult:
        rsSetStringLen(to, v.rs.string ? v.rs.string : "", v.rs.stringLen);
        break;
    default:
        *to = v.rs;
        break;
    }
}

namespace {

// A NULL namespace counts as the empty one, so a reference without a namespace finds a name stored
// with an empty URI.
bool sameName(const std::string *u1, const std::string *l1, const char *u2, const char *l2) {
    return *l1 == l2 && *u1 == (u2 ? u2 : "");
}

}  // namespace

// The first positioned message wins: callers further out may report the same failure again while
// it unwinds, and their texts are dropped. The result is always -1, so it can be returned
// directly.
int Run::fail(domNode *at, const std::string &msg) {
    if (!positioned) {
        setErr(&err, positionedMessage(at, msg));
        positioned = true;
    }
    return -1;
}

// A positioned message comes from deeper down, such as a global computed during the expression,
// and is kept. Otherwise the raw text in err is copied first, because fail() replaces err.
int Run::evalFailed(Instr *in) {
    if (positioned) return -1;
    std::string msg = err ? err : "XPath evaluation failed";
    return fail(in, msg);
}

int Run::eval(Frame &f, Instr *in, ast *expr, xpathResultSet *out) {
    // Evaluations nest: an expression may refer to a global whose own expression comes through
    // here. Both fields are therefore restored before the result is checked, on success and
    // failure alike.
    domNode *savedCurrent = current;
    size_t savedBase = lookupBase;
    c.exprContext = in->elem;
    current = f.node;
    lookupBase = f.localBase;
    xpathResultSet view = kelp_xpath::viewOf(*f.list);
    int rc = kelp_xpath::evalChain(expr, c, f.node, f.pos, &view, out);
    current = savedCurrent;
    lookupBase = savedBase;
    if (rc) {
        xpathRSFree(out);
        return evalFailed(in);
    }
    return 0;
}

int Run::evalString(Frame &f, Instr *in, Avt *avt, std::string &out) {
    out.clear();
    // Literal parts are copied and expressions are evaluated in order: a{1+1}b gives a2b. After a
    // failure out may hold the first parts only.
    for (auto &p : avt->parts) {
        if (!p.expr) {
            out += p.text;
            continue;
        }
        kelp_xpath::RS r;
        if (eval(f, in, p.expr, &r)) return -1;
        out += kelp_xpath::stringOf(&r.r);
    }
    return 0;
}

void Run::appendText(const char *s, size_t len, bool raw) {
    if (!len) return;
    domAppendNewTextNode(lastNode, s, (int)len, TEXT_NODE, raw ? 1 : 0);
}

// ---- frames ---------------------------------------------------------------

Frame &Run::pushFrame(FrameKind kind, Frame &parent) {
    Frame &nf = stack.push();
    nf.kind = kind;
    nf.list = parent.list;
    nf.node = parent.node;
    nf.pos = parent.pos;
    // Bindings made by the new frame start here and are cut off when it finishes. localBase is the
    // parent's instead, so the body still sees the locals around it.
    nf.bindBase = bindings.size();
    nf.localBase = parent.localBase;
    nf.rule = parent.rule;
    nf.passed = parent.passed;
    return nf;
}

Frame &Run::pushSeq(const std::vector<Instr *> &body, Frame &parent, domNode *newLast) {
    Frame &nf = pushFrame(F_SEQ, parent);
    nf.body = &body;
    if (newLast) {
        nf.savedLast = lastNode;
        nf.restoreLast = true;
        lastNode = newLast;
    }
    return nf;
}

int Run::pushTemplate(Template *t, NodeVec *list, domNode *node, int pos, ParamList *passed,
                      Template *rule, const Frame &from) {
    // Checked before the push, so a refusal leaves stack and depth unchanged.
    if (depth >= kMaxTemplateDepth) return fail(t->elem, "template nesting too deep");
    (void)from;
    depth++;
    Frame &nf = stack.push();
    nf.kind = F_SEQ;
    nf.body = &t->body->body;
    nf.list = list;
    nf.node = node;
    nf.pos = pos;
    // With localBase at the top, the template cannot see its caller's variables. list and passed
    // are only borrowed: the frame that owns them has to stay below this one.
    nf.bindBase = nf.localBase = bindings.size();
    nf.rule = rule;
    nf.passed = passed;
    // Tells finish() to take this frame off depth again.
    nf.counted = true;
    return 0;
}

Frame &Run::pushFragment(Frame &parent, Instr *in, Target target) {
    domNode *frag = domNewElementNode(result, "", ELEMENT_NODE);
    if (!frag) throw std::bad_alloc();
    Frame &nf = pushSeq(in->body, parent, frag);
    // Set after pushSeq, which has already saved lastNode and pointed it at the scratch element.
    // Callers then fill in the fields their target needs, such as global or params.
    nf.kind = F_FRAGMENT;
    nf.fragment = frag;
    nf.target = target;
    nf.instr = in;
    return nf;
}

int Run::applyBuiltin(Frame &f, domNode *node, Mode *mode, std::shared_ptr<ParamList> params) {
    switch (node->nodeType) {
    case ELEMENT_NODE: {
        if (!node->firstChild) return 0;
        auto kids = std::make_unique<NodeVec>();
        for (domNode *k = node->firstChild; k; k = k->nextSibling) kids->push_back(k);
        Frame &nf = pushFrame(F_APPLY, f);
        nf.list = kids.get();
        nf.node = node;
        nf.passed = nullptr;
        // The list pointer taken above stays valid, since moving a unique_ptr does not move the
        // vector. The frame now owns the children.
        nf.nodes = std::move(kids);
        nf.mode = mode;
        nf.params = std::move(params);
        return 0;
    }
    case TEXT_NODE:
    case CDATA_SECTION_NODE:
        return copyLeaf(nullptr, node);
    case ATTRIBUTE_NODE: {
        if (node->nodeFlags & ATTR_FLAG_NS_DECL) return 0;
        domAttrNode *a = coerceToAttrNode(node);
        appendText(a->nodeValue, (size_t)a->valueLength, false);
        return 0;
    }
    default:
        return 0;
    }
}

// ---- variables ------------------------------------------------------------

int Run::evalGlobal(Global *g) {
    // state is 1 while the value is being computed and 2 once it is there. If $a needs $b and $b
    // needs $a, the second arrival at $a finds 1 and fails.
    if (g->state == 2) return 0;
    if (g->state == 1) return fail(g->decl->elem, "circular top level variabale definition detected");
    Instr *in = g->decl;
    if (in->op == OP_ERROR) return fail(in, in->text);
    g->state = 1;
    Frame top;
    top.kind = F_SEQ;
    top.list = &rootList;
    top.node = sourceRoot;
    top.pos = 0;
    top.bindBase = top.localBase = bindings.size();
    if (in->flag) {
        Value v;
        if (eval(top, in, in->expr, &v.rs)) return -1;
        g->value = std::move(v);
    } else if (!in->body.empty()) {
        // The helper frame takes place floor and the fragment frame the one above. run(floor + 1)
        // thus returns once the fragment has been stored in g->value, and the loop after it
        // removes the helper, or all frames left by a failure.
        size_t floor = stack.size();
        domNode *savedLast = lastNode;
        // A frame of its own to hang the fragment frame on.
        top.body = &in->params;  // empty
        stack.push() = std::move(top);
        Frame &nf = pushFragment(stack.back(), in, T_GLOBAL);
        nf.global = g;
        int rc = run(floor + 1);
        while (stack.size() > floor) stack.pop();
        // Frames popped after a failure do not pass through finish(), so the output position has
        // to be restored here.
        lastNode = savedLast;
        if (rc) return rc;
    } else {
        rsSetString(&g->value.rs, "");
    }
    g->state = 2;
    return 0;
}

int lookupVariable(void *cd, const char *localName, const char *uri, xpathResultSet *result,
                   char **errMsg) {
    Run &r = *static_cast<Run *>(cd);
    // Newest first, so an inner variable hides an outer one of the same name. With lookupBase 3
    // and five bindings, only indexes 4 and 3 are tried before the globals.
    for (size_t i = r.bindings.size(); i > r.lookupBase; i--) {
        Binding &b = r.bindings[i - 1];
        if (sameName(b.uri, b.local, uri, localName)) {
            lend(b.value, result);
            return 0;
        }
    }
    // The names come from the compiled expressions: their addresses
    // identify a reference for the run.
    Global *g;
    auto cached = r.globalRefs.find(std::make_pair(localName, uri));
    if (cached != r.globalRefs.end()) {
        g = cached->second;
    } else {
        auto it = r.st.globalByName.find(expandedKey(uri ? uri : "", localName));
        g = it == r.st.globalByName.end() ? nullptr : it->second;
        // A name without a global is remembered too, as NULL, and leads to the error below.
        r.globalRefs.emplace(std::make_pair(localName, uri), g);
    }
    if (!g) {
        setErr(errMsg, std::string("Variable \"") + localName + "\" has not been declared.");
        return XPATH_EVAL_ERR;
    }
    size_t savedBase = r.lookupBase;
    int rc = r.evalGlobal(g);
    r.lookupBase = savedBase;
    if (rc) {
        // The message is in r.err; the engine wants one in errMsg too.
        setErr(errMsg, r.err ? r.err : "");
        return XPATH_EVAL_ERR;
    }
    lend(g->value, result);
    return 0;
}

int Run::matchRule(Mode *mode, domNode *node, const Template *importsOf, Template **rule) {
    // Patterns see the globals only, and current() is the node matched.
    size_t savedBase = lookupBase;
    domNode *savedCurrent = current;
    // With the base at the top, the search for locals in lookupVariable makes no pass at all.
    lookupBase = bindings.size();
    current = node;
    int rc = findRule(st, c, mode, node, importsOf, rule);
    lookupBase = savedBase;
    current = savedCurrent;
    return rc;
}

// ---- the loop -------------------------------------------------------------

int Run::run(size_t floor) {
    // Only floor 0 is the outermost run; others were started from inside an instruction and use C
    // stack, hence the separate limit.
    if (floor > 0) {
        if (nestedRuns >= kMaxNestedRuns) return fail((domNode *)nullptr, "template nesting too deep");
        nestedRuns++;
    }
    int rc = loop(floor);
    if (floor > 0) nestedRuns--;
    return rc;
}

int Run::loop(size_t floor) {
    while (stack.size() > floor) {
        if (checkNodes) {
            // A script ran: the nodes the frames work on must still be there.
            checkNodes = false;
            bool deleted = false;
            // Looks at the whole stack, because lower frames go on with their nodes after the top
            // one ends.
            stack.forEach([&](Frame &fr) {
                if (fr.node && fr.node->nodeType != ATTRIBUTE_NODE && (fr.node->nodeFlags & NODE_FLAG_DELETED))
                    deleted = true;
            });
            if (deleted) return fail((domNode *)nullptr, "node has been deleted");
        }
        Frame &f = stack.back();
        if (f.body && f.pc < f.body->size()) {
            // pc moves on before exec(), which may push frames; when those are done, this frame
            // continues with the following instruction.
            Instr *in = (*f.body)[f.pc++];
            if (exec(in)) return -1;
            continue;
        }
        if (finish()) return -1;
    }
    return 0;
}

int Run::finish() {
    Frame &f = stack.back();
    switch (f.kind) {
    case F_SEQ:
        popBindings(f.bindBase);
        if (f.restoreLast) lastNode = f.savedLast;
        if (f.counted) depth--;
        stack.pop();
        return 0;
    case F_FOREACH:
        popBindings(f.bindBase);
        // The first round is over when this is first reached, so idx moves on before the test:
        // with three nodes it goes 1, 2 and then 3, which pops the frame. Positions count from 0.
        if (++f.idx < f.nodes->size()) {
            f.node = (*f.nodes)[f.idx];
            f.pos = (int)f.idx;
            f.pc = 0;
        } else {
            stack.pop();
        }
        return 0;
    case F_APPLY: {
        // Nodes whose built-in rule pushes no frame are handled in this loop. Otherwise it
        // returns, and since idx has already advanced, the next call resumes with the following
        // node.
        while (f.idx < f.nodes->size()) {
            size_t i = f.idx++;
            domNode *node = (*f.nodes)[i];
            Template *rule = nullptr;
            int rc = matchRule(f.mode, node, nullptr, &rule);
            if (rc < 0) {
                Instr fake;
                fake.elem = f.instr ? f.instr->elem : nullptr;
                return evalFailed(&fake);
            }
            if (rule) {
                // This frame stays below the template because it owns the node list and the
                // parameters lent to it.
                return pushTemplate(rule, f.nodes.get(), node, (int)i, f.params.get(), rule, f);
            }
            size_t before = stack.size();
            if (applyBuiltin(f, node, f.mode, f.params)) return -1;
            if (stack.size() != before) return 0;
        }
        stack.pop();
        return 0;
    }
    case F_SETUP: {
        // Evaluates the with-param children one by one, then becomes the call.
        Instr *in = f.instr;
        while (f.idx < in->params.size()) {
            Instr *p = in->params[f.idx++];
            if (p->op == OP_ERROR) return fail(p, p->text);
            if (p->flag) {
                Value v;
                if (eval(f, p, p->expr, &v.rs)) return -1;
                f.params->push_back(Param{&p->uri, &p->local, std::move(v)});
            } else if (!p->body.empty()) {
                // The fragment runs first and adds its value to the shared list; this frame is
                // then finished again and goes on with the next parameter.
                Frame &nf = pushFragment(f, p, T_PARAM);
                nf.params = f.params;
                nf.instr = p;
                return 0;
            } else {
                Value v;
                rsSetString(&v.rs, "");
                f.params->push_back(Param{&p->uri, &p->local, std::move(v)});
            }
        }
        if (in->op == OP_CALL_TEMPLATE) {
            // The frame stays below the body: it owns the parameters.
            f.kind = F_SEQ;
            // Without a body the frame has nothing to execute, so once the called template is done
            // the next finish() pops it.
            f.body = nullptr;
            f.pc = 0;
            return pushTemplate(in->callee, f.list, f.node, f.pos, f.params.get(), f.rule, f);
        }
        f.kind = F_APPLY;
        // idx counted parameters so far and now has to count nodes; loop() calls finish() again
        // for the new kind.
        f.idx = 0;
        f.body = nullptr;
        return 0;
    }
    case F_FRAGMENT: {
        popBindings(f.bindBase);
        lastNode = f.savedLast;
        Instr *in = f.instr;
        domNode *frag = f.fragment;
        Target target = f.target;
        // Everything needed later is copied out, because pop() resets the frame for reuse and f
        // must not be read after it.
        std::string s1 = f.s1, s2 = f.s2;
        domNode *owner = f.attrOwner;
        Global *g = f.global;
        std::shared_ptr<ParamList> params = f.params;
        stack.pop();
        if (target == T_BIND || target == T_PARAM || target == T_GLOBAL) {
            Value v;
            // The value becomes a set of one node, the scratch element, and owns both the tree and
            // the array.
            v.fragment = frag;
            v.rs.type = NodeSetResult;
            v.rs.nodes = (domNode **)Tcl_Alloc(sizeof(domNode *));
            v.rs.nodes[0] = frag;
            v.rs.nrNodes = v.rs.allocated = 1;
            v.rs.intvalue = 0;
            if (target == T_BIND) {
                // Added after the fragment's own bindings were cut and its frame popped, so the
                // variable belongs to the enclosing frame and is visible to the instructions that
                // follow.
                bindings.push_back(Binding{&in->uri, &in->local, in, std::move(v)});
            } else if (target == T_PARAM) {
                params->push_back(Param{&in->uri, &in->local, std::move(v)});
            } else {
                g->value = std::move(v);
            }
            return 0;
        }
        std::string text = kelp_xpath::stringValue(frag);
        bool onlyText = true;
        for (domNode *k = frag->firstChild; k; k = k->nextSibling)
            if (k->nodeType != TEXT_NODE && k->nodeType != CDATA_SECTION_NODE) onlyText = false;
        // The text has been taken and the children checked, so the tree can go before the checks
        // below return early.
        dropFragment(frag);
        switch (target) {
        case T_ATTRIBUTE:
            if (!domSetAttributeNS(owner, s1.c_str(), text.c_str(), s2.empty() ? nullptr : s2.c_str(), 1)) {
                return fail(in, "xsl:attribute: Attribute name is not a valid QName.");
            }
            return 0;
        case T_COMMENT: {
            if (!onlyText) return fail(in, "xsl:comment must not create nodes other than text nodes.");
            if (!domIsComment(text.c_str())) return fail(in, "Invalide comment value");
            domTextNode *cn = domNewTextNode(result, text.c_str(), (int)text.size(), COMMENT_NODE);
            if (!cn) throw std::bad_alloc();
            domAppendChild(lastNode, (domNode *)(void *)cn);
            return 0;
        }
        case T_PI: {
            if (!onlyText) return fail(in, "xsl:processing-instruction must not create nodes other than text nodes.");
            if (!domIsPIValue(text.c_str())) return fail(in, "Invalide processing instruction value");
            domProcessingInstructionNode *pi = domNewProcessingInstructionNode(
                result, s1.c_str(), (int)s1.size(), text.c_str(), (int)text.size());
            if (!pi) throw std::bad_alloc();
            domAppendChild(lastNode, (domNode *)(void *)pi);
            return 0;
        }
        case T_MESSAGE:
            if (msgCB) {
                msgCB(msgClientData, text.c_str(), (int)text.size(), in->flag ? 1 : 0);
                // The callback may have changed documents, so memos are emptied and loop() checks
                // the frames' nodes before its next step. The message is delivered even when
                // terminate then fails the run.
                scriptRan();
            }
            if (in->flag) return fail(in, "xsl:message with attribute \"terminate\"=\"yes\"");
            return 0;
        default:
            return 0;
        }
    }
    }
    return 0;
}

}  // namespace kelp_xslt
