// ast.cpp -- what is done with a finished syntax tree outside evaluation:
// release, default priority of a pattern, whether a tree reads the context
// position, and the two printers.  Trees may be deep (long
// left-associative operator runs) and chains long (paths of many steps),
// so nothing here recurses.

#include "xpath/ast.h"
#include "xpath/lexer.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <tcl.h>

// Inspects, prints and releases finished syntax trees, which hang together by `child` and `next`
// links. Only the release changes a tree, relinking its nodes as it takes them apart; the other
// functions just read. The position check and both printers walk a chain in a loop and keep an
// explicit stack for the way down or back, so deep trees cost heap, not call stack. Both printers
// index this name table by node type, so its order must follow the numbers of astType, from Int at
// 0 to ExecIdKey at 58.
extern "C" const char *const astType2str[] = {
    "Int", "Real", "Mult", "Div", "Mod", "UnaryMinus", "IsNSElement", "IsNode",
    "IsComment", "IsText", "IsPI", "IsSpecificPI", "IsElement", "IsFQElement",
    "GetVar", "GetFQVar", "Literal", "ExecFunction", "Pred", "EvalSteps",
    "SelectRoot", "CombineSets", "Add", "Substract", "Less", "LessOrEq",
    "Greater", "GreaterOrEq", "Equal", "NotEqual", "And", "Or", "IsNSAttr",
    "IsAttr", "AxisAncestor", "AxisAncestorOrSelf", "AxisAttribute",
    "AxisChild", "AxisDescendant", "AxisDescendantOrSelf", "AxisFollowing",
    "AxisFollowingSibling", "AxisNamespace", "AxisParent", "AxisPreceding",
    "AxisPrecedingSilbing", "AxisSelf", "GetContextNode", "GetParentNode",
    "AxisDescendantOrSelfLit", "AxisDescendantLit", "SlashSlash",
    "CombinePath", "IsRoot", "ToParent", "ToAncestors", "FillNodeList",
    "FillWithCurrentNode", "ExecIdKey"};

// Release -- xpathFreeAst
//
// The tree is seen as a binary tree (child left, next right) and taken
// apart by rotation: a node with a child is rotated right until the node
// at the top has no child, which is then freed.  No stack is needed.
extern "C" void xpathFreeAst(ast *t)
{
    // Each rotation puts one more node on the `next` spine that starts at t, so there is at most
    // one rotation per node and the work stays linear. For A with children B and C: B is lifted
    // above A and freed, then C likewise, then A goes, and the loop moves on to A's own `next`.
    while (t) {
        if (t->child) {
            ast *c = t->child;
            t->child = c->next;
            c->next = t;
            t = c;
        } else {
            ast *next = t->next;
            // A string stored directly behind the node belongs to the node's block and goes with
            // it; only a separately allocated one is freed here. A null strvalue is harmless to
            // free.
            if (t->strvalue != reinterpret_cast<char *>(t + 1)) std::free(t->strvalue);
            std::free(t);
            t = next;
        }
    }
}

extern "C" int xpathUsesPosition(const ast *t)
{
    // Only children go on the stack, since siblings are followed by the inner loop. A null t skips
    // that loop and gives 0.
    std::vector<const ast *> todo{t};
    while (!todo.empty()) {
        const ast *n = todo.back();
        todo.pop_back();
        for (; n; n = n->next) {
            // Unknown and prefixed calls count as well, because such a function is handed the
            // position and size.
            if (n->type == ExecFunction
                && (n->intvalue == XPATH_FN_UNKNOWN || n->intvalue == XPATH_FN_LAST
                    || n->intvalue == XPATH_FN_POSITION || n->intvalue == XPATH_FN_PREFIXED))
                return 1;
            if (n->child) todo.push_back(n->child);
        }
    }
    return 0;
}

// Whether the value of e is known, before evaluation, to be a boolean, a
// string or a node set: such a predicate never means position() = value.
extern "C" int xpathNeverNumber(const ast *e)
{
    if (e->next) return 1;  // a path or a filtered expression
    switch (e->type) {
    case Or: case And: case Equal: case NotEqual:
    case Less: case LessOrEq: case Greater: case GreaterOrEq:
    case Literal: case CombineSets: case SelectRoot:
        return 1;
    // The wrapper is judged by its content: a chain of several nodes gives 1 at the `next` test
    // above, a single node is judged by its kind.
    case EvalSteps:
        return e->child && xpathNeverNumber(e->child);
    case ExecFunction:
        switch (e->intvalue) {
        case XPATH_FN_BOOLEAN: case XPATH_FN_CONTAINS: case XPATH_FN_FALSE:
        case XPATH_FN_LANG: case XPATH_FN_NOT: case XPATH_FN_STARTS_WITH:
        case XPATH_FN_TRUE: case XPATH_FN_CONCAT: case XPATH_FN_GENERATE_ID:
        case XPATH_FN_LOCAL_NAME: case XPATH_FN_NAME: case XPATH_FN_NAMESPACE_URI:
        case XPATH_FN_NORMALIZE_SPACE: case XPATH_FN_STRING: case XPATH_FN_SUBSTRING:
        case XPATH_FN_SUBSTRING_AFTER: case XPATH_FN_SUBSTRING_BEFORE:
        case XPATH_FN_TRANSLATE: case XPATH_FN_UNPARSED_ENTITY_URI: case XPATH_FN_ID:
            return 1;
        // Numeric functions end here, and so do unknown and prefixed ones, whose result type
        // cannot be told yet; 0 means "may be a number".
        default:
            return 0;
        }
    default:
        // Relies on the enum order: kinds 6 to 12 are node tests and 34 to 50 are steps. Variables
        // fall outside both ranges and give 0, as their type shows only at evaluation.
        return (e->type >= IsNSElement && e->type <= IsElement)
            || (e->type >= AxisAncestor && e->type <= AxisDescendantLit);
    }
}


// Default priority -- xpathGetPrio
extern "C" double xpathGetPrio(ast *t)
{
    while (t) {
        // Tested at every level on the way down, so a predicate or further step beside a wrapper
        // or beside the node test gives 0.5.
        if (t->next) return 0.5;
        if (t->type != EvalSteps && t->type != AxisChild && t->type != AxisAttribute)
            break;
        t = t->child;
    }
    // Reached with null for an empty tree or a wrapper without a child.
    if (!t) return 0.0;
    switch (t->type) {
    case IsElement:
    case IsAttr:
        return std::strcmp(t->strvalue, "*") == 0 ? -0.5 : 0.0;
    case IsFQElement:
    case IsSpecificPI:
        return 0.0;
    case IsNSElement:
        return -0.25;
    // The node itself holds the namespace; the local name or "*" sits in its IsAttr child.
    case IsNSAttr:
        return (t->child && std::strcmp(t->child->strvalue, "*") == 0) ? -0.25 : 0.0;
    case IsNode:
    case IsComment:
    case IsText:
    case IsPI:
        return -0.5;
    default:
        return 0.5;
    }
}

namespace {

bool isStep(astType t)
{
    // Narrower than the range in xpathNeverNumber: GetContextNode (47) and GetParentNode (48) lie
    // between the parts and are left out.
    return (t >= AxisAncestor && t <= AxisSelf) || t == AxisDescendantOrSelfLit
        || t == AxisDescendantLit || t == SlashSlash;
}

void appendDouble(std::string &out, double d, bool fixed6)
{
    // Large enough for the longest fixed form: a sign, 309 digits, the point and 6 decimals make
    // 317 characters.
    char buf[400];
    auto r = fixed6 ? std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, 6)
                    : std::to_chars(buf, buf + sizeof buf, d);
    if (r.ec == std::errc()) out.append(buf, (size_t)(r.ptr - buf));
    else out += "?";
}

void appendCompactValue(std::string &out, const ast *n)
{
    switch (n->type) {
    case Int:
        out += ':';
        out += std::to_string(n->intvalue);
        return;
    case Real:
        out += ':';
        appendDouble(out, n->realvalue, false);
        return;
    default:
        break;
    }
    if (n->strvalue) {
        out += '\'';
        out += n->strvalue;
        out += '\'';
    }
    if (n->type == ExecFunction) {
        out += '#';
        out += std::to_string(n->intvalue);
    } else if ((isStep(n->type) || n->type == FillNodeList) && n->intvalue != 0) {
        out += ':';
        out += std::to_string(n->intvalue);
    }
}

} // namespace

// Compact form -- xpathAstToString
extern "C" char *xpathAstToString(ast *t)
{
    // Callers may be C code, so running out of memory must become a null result and not an
    // exception.
    try {
        std::string out;
        std::vector<const ast *> resume;  // where each open "(" continues
        const ast *n = t;
        bool first = true;
        for (;;) {
            while (n) {
                if (!first) out += ' ';
                first = false;
                out += astType2str[n->type];
                appendCompactValue(out, n);
                if (n->child) {
                    out += '(';
                    // Pushed even when null, so that every "(" has an entry and gets its ")". In
                    // "Add(Int:1 Int:2)" the null after Add closes the parenthesis and then ends
                    // the walk.
                    resume.push_back(n->next);
                    n = n->child;
                    // Suppresses the blank directly after "(".
                    first = true;
                } else {
                    n = n->next;
                }
            }
            if (resume.empty()) break;
            out += ')';
            n = resume.back();
            resume.pop_back();
        }
        // Returns null on failure where Tcl_Alloc would panic; the extra byte takes the
        // terminating NUL.
        char *s = Tcl_AttemptAlloc((unsigned)out.size() + 1);
        if (s) std::memcpy(s, out.c_str(), out.size() + 1);
        return s;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

#ifndef NDEBUG
static void printTree(int depth, const ast *t);

// Debug print -- printAst
extern "C" void printAst(int depth, ast *t)
{
    try {
        printTree(depth, t);
    } catch (const std::bad_alloc &) {
        std::fputs("out of memory\n", stderr);
    }
}

static void printTree(int depth, const ast *t)
{
    std::vector<std::pair<const ast *, int>> resume;  // (next, depth) after children
    const ast *n = t;
    for (;;) {
        while (n) {
            // A negative depth counts as 0; depth 2 indents by six blanks.
            std::string line((size_t)(depth > 0 ? depth : 0) * 3, ' ');
            line += astType2str[n->type];
            line += ' ';
            switch (n->type) {
            case Int:
                line += std::to_string(n->intvalue);
                break;
            case Real:
                appendDouble(line, n->realvalue, true);
                break;
            case IsElement: case IsFQElement: case GetVar: case GetFQVar:
            case Literal: case ExecFunction: case IsNSAttr: case IsAttr:
                line += '\'';
                if (n->strvalue) line += n->strvalue;
                line += '\'';
                break;
            default:
                break;
            }
            line += '\n';
            std::fputs(line.c_str(), stderr);
            if (n->child) {
                // The depth is saved with the sibling, because the child chain may end several
                // levels further down.
                resume.emplace_back(n->next, depth);
                n = n->child;
                depth++;
            } else {
                n = n->next;
            }
        }
        if (resume.empty()) break;
        n = resume.back().first;
        depth = resume.back().second;
        resume.pop_back();
    }
}
#endif
