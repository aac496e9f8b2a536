// Common predicate and argument shapes decided straight from the tree,
// without building node sets or string values: a path of child steps with
// name tests ("name", "address/city", "@id"), compared with a literal or
// tested for existence, and local-name() or name() compared with a
// literal.  Everything else goes through the evaluator.

#include <cstring>
#include <string_view>

#include "xpath/evalint.h"

namespace kelp_xpath {

namespace {

bool isNameStep(const ast *s, bool last) {
    if (!s || !s->child) return false;
    if (s->type == AxisChild) return s->child->type == IsElement;
    return last && s->type == AxisAttribute && s->child->type == IsAttr;
}

// Whether n passes a name test of a simple path (IsElement or IsAttr).
bool passes(domNode *n, const ast *test) {
    if (test->type == IsAttr) {
        if (n->nodeFlags & ATTR_FLAG_NS_DECL) return false;
        return (test->strvalue[0] == '*' && !test->strvalue[1])
            || std::strcmp(coerceToAttrNode(n)->nodeName, test->strvalue) == 0;
    }
    if (n->nodeType != ELEMENT_NODE) return false;
    if (test->strvalue[0] == '*' && !test->strvalue[1]) return true;
    return std::strcmp(n->nodeName, test->strvalue) == 0 && *nsURIOf(n) == '\0';
}

// Visits the nodes of the path steps[k..n) from ctx in document order
// until fn returns false; returns false when fn stopped the visit.
template <class F> bool visit(const ast *const *steps, int k, int n, domNode *ctx, F &fn) {
    if (ctx->nodeType != ELEMENT_NODE || k >= n || k >= 3) return true;
    const ast *test = steps[k]->child;
    if (steps[k]->type == AxisAttribute) {
        for (domAttrNode *a = ctx->firstAttr; a; a = a->nextSibling) {
            domNode *an = (domNode *)(void *)a;
            if (passes(an, test) && !fn(an)) return false;
        }
        return true;
    }
    for (domNode *ch = ctx->firstChild; ch; ch = ch->nextSibling) {
        if (!passes(ch, test)) continue;
        if (k + 1 == n ? !fn(ch) : !visit(steps, k + 1, n, ch, fn)) return false;
    }
    return true;
}

// Relational operators of the tree as the comparison they make.
bool compareNumbers(int type, double a, double b) {
    switch (type) {
    case Equal:        return a == b;
    case NotEqual:     return a != b;
    case Less:         return a < b;
    case LessOrEq:     return a <= b;
    case Greater:      return a > b;
    default:           return a >= b;
    }
}

// The operator seen from the other side (a op b is b mirror(op) a).
int mirrored(int type) {
    switch (type) {
    case Less:         return Greater;
    case LessOrEq:     return GreaterOrEq;
    case Greater:      return Less;
    case GreaterOrEq:  return LessOrEq;
    default:           return type;
    }
}

bool isNumberLiteral(const ast *e) { return e->type == Int || e->type == Real; }
double numberLiteral(const ast *e) { return e->type == Int ? (double)e->intvalue : e->realvalue; }

// Decides value op literal for one string value (op with the path on the left).
bool compareWith(int type, std::string_view value, const ast *lit) {
    if (lit->type == Literal && (type == Equal || type == NotEqual)) {
        bool same = value == std::string_view(lit->strvalue ? lit->strvalue : "");
        return type == Equal ? same : !same;
    }
    double k = isNumberLiteral(lit) ? numberLiteral(lit) : numberOfString(lit->strvalue ? lit->strvalue : "");
    return compareNumbers(type, numberOfString(value), k);
}

// local-name() or name() without argument, of an element context.
bool isOwnName(const ast *e) {
    return e->type == ExecFunction && !e->child
        && (e->intvalue == XPATH_FN_LOCAL_NAME || e->intvalue == XPATH_FN_NAME);
}

}  // namespace

int simplePath(const ast *e, bool chain, const ast *steps[3]) {
    if (!e) return 0;
    if (e->type == EvalSteps) { e = e->child; chain = true; }
    int n = 0;
    for (const ast *s = e; s; s = chain ? s->next : nullptr) {
        if (n == 3) return 0;
        bool last = !chain || !s->next;
        if (!isNameStep(s, last) || s->intvalue != 0) return 0;
        steps[n++] = s;
    }
    return n;
}

domNode *firstOfPath(const ast *const *steps, int n, domNode *ctx) {
    domNode *found = nullptr;
    auto take = [&](domNode *m) { found = m; return false; };
    visit(steps, 0, n, ctx, take);
    return found;
}

int quickPredicate(const ast *e, bool chain, domNode *n, bool *holds) {
    const ast *steps[3];
    int len = simplePath(e, chain, steps);
    if (len) {
        *holds = firstOfPath(steps, len, n) != nullptr;
        return 1;
    }
    if (chain && e->next) return 0;
    switch (e->type) {
    case ExecFunction:
        if ((e->intvalue == XPATH_FN_NOT || e->intvalue == XPATH_FN_BOOLEAN) && e->child && !e->child->next) {
            len = simplePath(e->child, false, steps);
            if (!len) return 0;
            bool some = firstOfPath(steps, len, n) != nullptr;
            *holds = e->intvalue == XPATH_FN_NOT ? !some : some;
            return 1;
        }
        return 0;
    case And:
    case Or: {
        bool a, b;
        if (!quickPredicate(e->child, false, n, &a)) return 0;
        if ((e->type == And && !a) || (e->type == Or && a)) { *holds = a; return 1; }
        if (!quickPredicate(e->child->next, false, n, &b)) return 0;
        *holds = b;
        return 1;
    }
    case Equal: case NotEqual: case Less: case LessOrEq: case Greater: case GreaterOrEq: {
        const ast *l = e->child, *r = l ? l->next : nullptr;
        if (!r) return 0;
        int type = e->type;
        if (l->type == Literal || isNumberLiteral(l)) { std::swap(l, r); type = mirrored(type); }
        if (r->type != Literal && !isNumberLiteral(r)) return 0;
        if (isOwnName(l)) {
            if (n->nodeType != ELEMENT_NODE || n == n->ownerDocument->rootNode || r->type != Literal) return 0;
            const char *name = l->intvalue == XPATH_FN_NAME ? n->nodeName : localNameOf(n->nodeName);
            *holds = compareWith(type, name, r);
            return 1;
        }
        len = simplePath(l, false, steps);
        if (!len) return 0;
        // A node set compared with a value: true when one of its nodes is.
        std::string buf;
        bool found = false;
        auto test = [&](domNode *m) {
            found = compareWith(type, stringView(m, buf), r);
            return !found;
        };
        visit(steps, 0, len, n, test);
        *holds = found;
        return 1;
    }
    default:
        return 0;
    }
}

}  // namespace kelp_xpath
