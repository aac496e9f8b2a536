// Operators: arithmetic (IEEE doubles, mod as fmod), unary minus, and/or,
// the comparisons between every pair of value types (node sets compare by
// existence, NaN compares unequal to everything), and union.

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_set>

#include "xpath/evalint.h"

namespace kelp_xpath {

namespace {

// The comparisons have their own enum, apart from the syntax tree types, so that flip can mirror
// an operator when its operands change sides.
enum class Op { Eq, Ne, Lt, Le, Gt, Ge };

Op opOf(int type) {
    switch (type) {
    case Equal:       return Op::Eq;
    case NotEqual:    return Op::Ne;
    case Less:        return Op::Lt;
    case LessOrEq:    return Op::Le;
    case Greater:     return Op::Gt;
    // Arithmetic, and/or and unions are dispatched before this call, which leaves GreaterOrEq for
    // the default.
    default:          return Op::Ge;
    }
}

// x op y  ==  y flip(op) x
Op flip(Op op) {
    switch (op) {
    // 3 < x becomes x > 3; equality and inequality are symmetric and stay as they are.
    case Op::Lt: return Op::Gt;
    case Op::Le: return Op::Ge;
    case Op::Gt: return Op::Lt;
    case Op::Ge: return Op::Le;
    default:     return op;
    }
}

bool isRelational(Op op) { return op != Op::Eq && op != Op::Ne; }

bool cmpNum(double a, double b, Op op) {
    // With a NaN operand only Ne holds, by the IEEE rules; callers rely on this instead of testing
    // for NaN.
    switch (op) {
    case Op::Eq: return a == b;
    case Op::Ne: return a != b;
    case Op::Lt: return a < b;
    case Op::Le: return a <= b;
    case Op::Gt: return a > b;
    default:     return a >= b;
    }
}

bool cmpBool(bool a, bool b, Op op) {
    if (op == Op::Eq) return a == b;
    if (op == Op::Ne) return a != b;
    // Ordering turns the booleans into 1 and 0, so false < true holds.
    return cmpNum(a ? 1.0 : 0.0, b ? 1.0 : 0.0, op);
}

// A result of another type counts as zero nodes, so its nrNodes is not read.
int nodeCount(const xpathResultSet *r) { return r->type == NodeSetResult ? r->nrNodes : 0; }

// A node set (N, non-empty) against a value that is not a node set.
bool setVersusValue(const xpathResultSet *N, const xpathResultSet *O, Op op) {
    // N is not empty and therefore true as a boolean; the strings of its nodes play no part.
    if (O->type == BoolResult) return cmpBool(true, O->intvalue != 0, op);
    if (O->type == StringResult && !isRelational(op)) {
        std::string_view s(O->string, (std::size_t)O->stringLen);
        std::string buf;
        for (int i = 0; i < N->nrNodes; i++) {
            bool eq = stringView(N->nodes[i], buf) == s;
            // One node is enough for either operator: a set with the strings "a" and "b" is both =
            // "a" and != "a".
            if (eq == (op == Op::Eq)) return true;
        }
        return false;
    }
    // Numbers, and strings under an ordering operator, are compared numerically; the value is
    // converted once, the nodes one by one until one holds.
    double v = numberOf(O);
    std::string buf;
    for (int i = 0; i < N->nrNodes; i++) {
        if (cmpNum(numberOfString(stringView(N->nodes[i], buf)), v, op)) return true;
    }
    return false;
}

// Both sets must be non-empty, which compareValues ensures: the Ne branch reads L->nodes[0]
// unchecked and its reasoning needs a node in R.
bool setVersusSet(const xpathResultSet *L, const xpathResultSet *R, Op op) {
    std::string buf, buf2;
    if (op == Op::Eq) {
        const xpathResultSet *small = L->nrNodes <= R->nrNodes ? L : R;
        const xpathResultSet *big = small == L ? R : L;
        if (small->nrNodes == 1) {
            // The view may point into buf2, so the loop below has to use the other buffer.
            std::string_view one = stringView(small->nodes[0], buf2);
            for (int i = 0; i < big->nrNodes; i++) {
                if (stringView(big->nodes[i], buf) == one) return true;
            }
            return false;
        }
        // Hashing the smaller side avoids comparing every pair. The strings are copied because the
        // next stringView call may overwrite buf.
        std::unordered_set<std::string> values;
        for (int i = 0; i < small->nrNodes; i++) values.insert(std::string(stringView(small->nodes[i], buf)));
        for (int i = 0; i < big->nrNodes; i++) {
            if (values.count(std::string(stringView(big->nodes[i], buf)))) return true;
        }
        return false;
    }
    if (op == Op::Ne) {
        // Some pair differs unless both sides hold one and the same value.
        std::string first(stringView(L->nodes[0], buf2));
        // If a node of L differs from first, no string in R can equal both, so some pair differs.
        // With L = {a, b} and R = {a}, the pair b, a decides.
        for (int i = 1; i < L->nrNodes; i++) if (stringView(L->nodes[i], buf) != first) return true;
        for (int i = 0; i < R->nrNodes; i++) if (stringView(R->nodes[i], buf) != first) return true;
        return false;
    }
    // Relational: compare the extreme numbers of both sides (NaN never holds).
    double lmin = std::numeric_limits<double>::infinity(), lmax = -lmin;
    // Minima start at plus infinity and maxima at minus infinity, so the first real number
    // replaces both.
    double rmin = lmin, rmax = -lmin;
    bool lany = false, rany = false;
    for (int i = 0; i < L->nrNodes; i++) {
        double d = numberOfString(stringView(L->nodes[i], buf));
        if (std::isnan(d)) continue;
        lany = true; lmin = std::min(lmin, d); lmax = std::max(lmax, d);
    }
    for (int i = 0; i < R->nrNodes; i++) {
        double d = numberOfString(stringView(R->nodes[i], buf));
        if (std::isnan(d)) continue;
        rany = true; rmin = std::min(rmin, d); rmax = std::max(rmax, d);
    }
    // A side without a number still holds its starting infinities, which must not reach the
    // comparison.
    if (!lany || !rany) return false;
    // Some pair satisfies < exactly when the smallest left number is below the largest right one:
    // {5, 9} < {3, 7} holds by 5 < 7, and > holds by 9 > 3.
    if (op == Op::Lt || op == Op::Le) return cmpNum(lmin, rmax, op);
    return cmpNum(lmax, rmin, op);
}

bool compareValues(const xpathResultSet *l, const xpathResultSet *r, Op op) {
    bool lset = isNodeSetLike(l), rset = isNodeSetLike(r);
    if (lset && rset) {
        if (nodeCount(l) == 0 || nodeCount(r) == 0) return false;
        return setVersusSet(l, r, op);
    }
    if (lset || rset) {
        const xpathResultSet *N = lset ? l : r, *O = lset ? r : l;
        // setVersusValue expects the set on the left, so 3 < set is evaluated as set > 3.
        Op o = lset ? op : flip(op);
        if (nodeCount(N) == 0) {
            // An empty set is false as a boolean, and compares with nothing else.
            if (O->type == BoolResult) return cmpBool(false, O->intvalue != 0, o);
            // This covers != too: without a node there is nothing that could differ.
            return false;
        }
        return setVersusValue(N, O, o);
    }
    if (!isRelational(op)) {
        // The order of these tests is the conversion rule: a boolean on either side makes both
        // boolean, otherwise a number makes both numeric, and strings are compared as text only
        // when neither applies.
        if (l->type == BoolResult || r->type == BoolResult) {
            return cmpBool(booleanOf(l), booleanOf(r), op);
        }
        if (isNumberValue(l) || isNumberValue(r)) return cmpNum(numberOf(l), numberOf(r), op);
        bool eq = stringOf(l) == stringOf(r);
        return op == Op::Eq ? eq : !eq;
    }
    // Ordering is numeric even between two strings: "10" < "9" is false.
    return cmpNum(numberOf(l), numberOf(r), op);
}

int evalOperand(ast *node, EvalCtx &c, domNode *ctxNode, int position,
                xpathResultSet *nodeList, xpathResultSet *result) {
    // A missing operand counts as success and leaves result as the caller set it up.
    if (!node) return 0;
    return evalNode(node, c, ctxNode, position, nodeList, result);
}

void setArith(xpathResultSet *result, int type, double a, double b) {
    double r;
    switch (type) {
    case Add:       r = a + b; break;
    case Substract: r = a - b; break;
    case Mult:      r = a * b; break;
    case Div:       r = a / b; break;
    default:        r = std::fmod(a, b); break;
    }
    // A whole remainder is stored as an int if it fits; the range is checked first because an
    // out-of-range cast is undefined. 7 mod 2 gives 1 and -7 mod 2 gives -1, while -4 mod 2 is
    // -0.0, fails both tests and stays a double that keeps its sign.
    if (type == Mod && r == std::floor(r) && !std::signbit(r)
        && r <= (double)std::numeric_limits<int>::max()) {
        rsSetInt(result, (int)r);
        return;
    }
    if (type == Mod && r == std::floor(r) && r < 0.0
        && r >= (double)std::numeric_limits<int>::min()) {
        rsSetInt(result, (int)r);
        return;
    }
    rsSetNumber(result, r);
}

bool isTwoOperand(int type) {
    switch (type) {
    case And: case Or: case Add: case Substract: case Mult: case Div: case Mod:
    case Equal: case NotEqual: case Less: case LessOrEq: case Greater: case GreaterOrEq:
    case CombineSets:
        return true;
    default:
        return false;
    }
}

// Moves the value of from into to (which is given up first).
void moveRS(xpathResultSet *to, xpathResultSet *from) {
    xpathRSFree(to);
    *to = *from;
    // After the shallow copy both structs refer to the same storage; resetting from leaves to as
    // the sole owner.
    xpathRSInit(from);
}

// acc = acc | the node set of right.
int unionWith(RS &acc, const xpathResultSet *right, EvalCtx &c) {
    if (!isNodeSetLike(&acc.r) || !isNodeSetLike(right)) {
        return setError(c, XPATH_EVAL_ERR, "| requires node sets!");
    }
    if (nodeCount(right) == 0) return 0;
    if (nodeCount(&acc.r) == 0) {
        xpathRSFree(&acc.r);
        copyRS(&acc.r, right);
        return 0;
    }
    NodeVec merged;
    merged.reserve((std::size_t)(acc->nrNodes + right->nrNodes));
    // The merge needs both inputs in document order. It puts equal nodes side by side, so the next
    // step can drop them: {a, c} and {b, c} give a, b, c, c and then a, b, c.
    std::merge(acc->nodes, acc->nodes + acc->nrNodes, right->nodes, right->nodes + right->nrNodes,
               std::back_inserter(merged), before);
    merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
    xpathRSFree(&acc.r);
    setNodes(&acc.r, merged);
    return 0;
}

// acc = acc <op> right for the operator of node (not and/or, not |).
int applyOperator(ast *node, RS &acc, const xpathResultSet *right) {
    // The outcome is built apart because acc is still an operand while it is computed.
    RS v;
    switch (node->type) {
    case Add:
    case Substract:
    case Mult:
    case Div:
    case Mod:
        setArith(&v.r, node->type, numberOf(&acc.r), numberOf(right));
        break;
    default:
        rsSetBool(&v.r, compareValues(&acc.r, right, opOf(node->type)));
        break;
    }
    moveRS(&acc.r, &v.r);
    return 0;
}

}  // namespace

// The two-operand operators.  A left-leaning run of them (a or b or c,
// 1 + 2 - 3, a | b | c: each operator the left operand of the next) is
// evaluated in one loop over the run, so a run of any length costs no
// stack; only operands nested inside others recurse.  A run of unions
// collects its nodes and puts them in order once.
int evalOperator(ast *node, EvalCtx &c, domNode *ctxNode, int position,
                 xpathResultSet *nodeList, xpathResultSet *result) {
    if (node->type == UnaryMinus) {
        RS v;
        // The parser hangs the operand's steps below this node without an EvalSteps wrapper, so
        // the whole chain is evaluated, not just its first node.
        int rc = evalChain(node->child, c, ctxNode, position, nodeList, &v);
        if (rc) return rc;
        rsSetNumber(result, -numberOf(&v.r));
        return 0;
    }
    if (!isTwoOperand(node->type)) return XPATH_EVAL_ERR;
    std::vector<ast *> run{node};  // outermost first
    // For 1 + 2 - 3 the run is the minus, then the plus, whose first child is the leftmost operand
    // 1.
    while (run.back()->child && isTwoOperand(run.back()->child->type)) {
        run.push_back(run.back()->child);
    }
    RS acc;
    int rc = evalOperand(run.back()->child, c, ctxNode, position, nodeList, &acc.r);
    if (rc) return rc;
    // k counts the operators still to be applied; run[k - 1] is the innermost of them.
    size_t k = run.size();
    // Unions bind tightest: they are the innermost part of a run.
    if (run[k - 1]->type == CombineSets) {
        if (!isNodeSetLike(&acc.r)) return setError(c, XPATH_EVAL_ERR, "| requires node sets!");
        NodeVec nodes(acc->nodes, acc->nodes + nodeCount(&acc.r));
        bool sorted = true;
        for (; k > 0 && run[k - 1]->type == CombineSets; k--) {
            ast *op = run[k - 1];
            RS r;
            rc = evalOperand(op->child ? op->child->next : nullptr, c, ctxNode, position, nodeList, &r.r);
            if (rc) return rc;
            if (!isNodeSetLike(&r.r)) return setError(c, XPATH_EVAL_ERR, "| requires node sets!");
            for (int i = 0; i < nodeCount(&r.r); i++) {
                // The test is strict, so a duplicate clears sorted just as a misplaced node does.
                // Nodes of the leftmost operand are not checked and must already be in document
                // order.
                if (sorted && !nodes.empty() && !before(nodes.back(), r->nodes[i])) sorted = false;
                nodes.push_back(r->nodes[i]);
            }
        }
        if (!sorted) sortUnique(nodes);
        xpathRSFree(&acc.r);
        setNodes(&acc.r, nodes);
    }
    for (; k > 0; k--) {
        ast *op = run[k - 1];
        ast *right = op->child ? op->child->next : nullptr;
        if (op->type == And || op->type == Or) {
            bool lv = booleanOf(&acc.r);
            // The left value settles the outcome, so the right operand is not evaluated. The loop
            // goes on, since outer operators may remain: in a and b or c, a false a skips b but c
            // still counts.
            if ((op->type == And && !lv) || (op->type == Or && lv)) {
                xpathRSFree(&acc.r);
                rsSetBool(&acc.r, lv);
                continue;
            }
            RS r;
            rc = evalOperand(right, c, ctxNode, position, nodeList, &r.r);
            if (rc) return rc;
            xpathRSFree(&acc.r);
            // Here the left value is neutral (true for and, false for or), so the right one alone
            // is the result.
            rsSetBool(&acc.r, booleanOf(&r.r));
            continue;
        }
        RS r;
        rc = evalOperand(right, c, ctxNode, position, nodeList, &r.r);
        if (rc) return rc;
        if (op->type == CombineSets) rc = unionWith(acc, &r.r, c);
        else rc = applyOperator(op, acc, &r.r);
        if (rc) return rc;
    }
    // Until here values were gathered in acc, so an earlier error return leaves result untouched.
    // It is freed before being overwritten and so must come in initialised.
    moveRS(result, &acc.r);
    return 0;
}

}  // namespace kelp_xpath
