// parser.cpp -- recursive-descent parser from the token array to syntax
// trees, for XPath expressions and XSLT patterns, and xpathParse, which
// drives scanner, grammar and the post-processing pass.
//
// Every node made during one parse is also kept in Parser::made, so that a
// failed parse (a syntax error or std::bad_alloc in the middle of the
// descent) releases exactly what was made, whatever state the partial
// trees are in.  The recursion is bounded by XPATH_MAX_DEPTH.

#include "xpath/ast.h"
#include "xpath/lexer.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <tcl.h>

namespace {

const char tooDeepMsg[] = "expression nested too deeply";

struct Parser {
    const std::vector<xpathToken> &tok;
    size_t i = 0;
    std::string err;
    bool tooDeep = false;  // err is the depth message (given without listing)
    int depth = 0;
    std::vector<ast *> made;
    bool keep = false;

    explicit Parser(const std::vector<xpathToken> &t) : tok(t) {
        made.reserve(std::min(t.size() + 8, (size_t)120));
    }
    Parser(const Parser &) = delete;
    Parser &operator=(const Parser &) = delete;
    ~Parser()
    {
        if (keep) return;
        for (ast *n : made) {
            if (!n) continue;
            n->child = n->next = nullptr;
            xpathFreeAst(n);
        }
    }

    xpathTokenType cur() const { return tok[i].type; }
    xpathTokenType peek() const { return i + 1 < tok.size() ? tok[i + 1].type : EOS; }
    const xpathToken &token() const { return tok[i]; }
    void advance()
    {
        if (tok[i].type != EOS) i++;
    }

    // Records "<rule>: Expected "<what>"" unless an error is recorded.
    void expected(const char *rule, const char *what)
    {
        if (!err.empty()) return;
        err = rule;
        err += ": Expected \"";
        err += what;
        err += '"';
    }

    bool expect(xpathTokenType type, const char *rule)
    {
        if (cur() == type) {
            advance();
            return true;
        }
        expected(rule, token2str[type]);
        return false;
    }

    // One more level of nesting; false beyond the limit, where the depth
    // message is recorded unless an error came first.
    bool enter()
    {
        if (++depth <= XPATH_MAX_DEPTH) return true;
        if (err.empty()) {
            tooDeep = true;
            err = tooDeepMsg;
        }
        return false;
    }

    ast *make(astType type)
    {
        made.push_back(nullptr);
        ast *n = static_cast<ast *>(std::calloc(1, sizeof(ast)));
        if (!n) throw std::bad_alloc();
        made.back() = n;
        n->type = type;
        return n;
    }

    // A node whose strvalue (a copy of str) lives in the node's own block.
    ast *make(astType type, const char *str)
    {
        if (!str) return make(type);
        size_t len = std::strlen(str);
        made.push_back(nullptr);
        ast *n = static_cast<ast *>(std::malloc(sizeof(ast) + len + 1));
        if (!n) throw std::bad_alloc();
        made.back() = n;
        std::memset(n, 0, sizeof(ast));
        n->type = type;
        n->strvalue = reinterpret_cast<char *>(n + 1);
        std::memcpy(n->strvalue, str, len + 1);
        return n;
    }
};

// Leaves the nesting level entered in its scope.
struct Level {
    Parser &p;
    bool ok;
    explicit Level(Parser &parser) : p(parser), ok(parser.enter()) {}
    ~Level() { p.depth--; }
};

ast *lastOf(ast *n)
{
    while (n->next) n = n->next;
    return n;
}

// A chain of more than one node used as one operand goes into EvalSteps.
ast *wrap(Parser &p, ast *operand)
{
    if (!operand || !operand->next) return operand;
    ast *w = p.make(EvalSteps);
    w->child = operand;
    return w;
}

ast *makeBinary(Parser &p, astType type, ast *left, ast *right)
{
    ast *n = p.make(type);
    n->child = wrap(p, left);
    n->child->next = wrap(p, right);
    return n;
}

ast *makeUnary(Parser &p, astType type, ast *child)
{
    ast *n = p.make(type);
    n->child = wrap(p, child);
    return n;
}

void appendChild(Parser &p, ast *parent, ast *child)
{
    child = wrap(p, child);
    if (!parent->child) parent->child = child;
    else lastOf(parent->child)->next = child;
}

int functionIdOf(const char *name)
{
    static const char *const names[] = {
        "boolean", "ceiling", "concat", "contains", "count", "false", "floor",
        "generate-id", "id", "lang", "last", "local-name", "name",
        "namespace-uri", "normalize-space", "not", "number", "position",
        "round", "starts-with", "string", "string-length", "substring",
        "substring-after", "substring-before", "sum", "translate", "true",
        "unparsed-entity-uri"};
    for (size_t k = 0; k < sizeof names / sizeof names[0]; k++)
        if (names[k][0] == name[0] && std::strcmp(names[k], name) == 0)
            return XPATH_FN_BOOLEAN + (int)k;
    return XPATH_FN_UNKNOWN;
}

// The step kind of an axis name, or -1.
int axisKindOf(const char *name)
{
    static const struct { const char *name; astType kind; } axes[] = {
        {"ancestor", AxisAncestor}, {"ancestor-or-self", AxisAncestorOrSelf},
        {"attribute", AxisAttribute}, {"child", AxisChild},
        {"descendant", AxisDescendantLit},
        {"descendant-or-self", AxisDescendantOrSelfLit},
        {"following", AxisFollowing}, {"following-sibling", AxisFollowingSibling},
        {"namespace", AxisNamespace}, {"parent", AxisParent},
        {"preceding", AxisPreceding}, {"preceding-sibling", AxisPrecedingSilbing},
        {"self", AxisSelf}};
    for (const auto &a : axes)
        if (std::strcmp(a.name, name) == 0) return a.kind;
    return -1;
}

bool isPosition(const ast *n)
{
    return n && n->type == ExecFunction && n->intvalue == XPATH_FN_POSITION && !n->child;
}

// Position hint of a step whose first predicate is pred: how many nodes,
// in axis order, the predicate can select from; 0 when unknown.
int positionHint(const ast *pred)
{
    if (!pred || pred->next) return 0;
    long long n = 0;
    if (pred->type == Int) {
        n = pred->intvalue;
    } else if (pred->type >= Less && pred->type <= Equal && pred->type != NotEqual
               && pred->child && pred->child->next) {
        const ast *a = pred->child, *b = pred->child->next;
        if (isPosition(a) && b->type == Int) {
            if (pred->type == Less || pred->type == Equal) n = b->intvalue;
            else if (pred->type == LessOrEq) n = (long long)b->intvalue + 1;
        } else if (a->type == Int && isPosition(b)) {
            if (pred->type == Greater || pred->type == Equal) n = a->intvalue;
            else if (pred->type == GreaterOrEq) n = (long long)a->intvalue + 1;
        }
    }
    return (n > 0 && n <= INT_MAX) ? (int)n : 0;
}

// A pattern predicate depends on the position when it may be a number
// (then it means position() = value) or when it reads position information.
bool dependsOnPosition(const ast *pred)
{
    return !xpathNeverNumber(pred) || xpathUsesPosition(pred);
}

// On the attribute axis every name test is an attribute test.
ast *attributeTest(Parser &p, ast *test)
{
    switch (test->type) {
    case IsElement:
        test->type = IsAttr;
        break;
    case IsFQElement:
        test->type = IsNSAttr;
        if (test->child) test->child->type = IsAttr;
        break;
    case IsNSElement:
        test->type = IsNSAttr;
        test->child = p.make(IsAttr, "*");
        break;
    default:
        break;
    }
    return test;
}

// "//" before step: a child step becomes a descendant step, any other step
// gets a descendant-or-self step in front.
ast *applySlashSlash(Parser &p, ast *step)
{
    if (step->type == AxisChild) {
        step->type = AxisDescendant;
        return step;
    }
    ast *dos = p.make(AxisDescendantOrSelf);
    dos->next = step;
    return dos;
}

// Copy of a step node together with its node test (and what hangs below
// the test), without the rest of the step's chain.  Tests are at most two
// levels deep.
ast *copyStep(Parser &p, const ast *step)
{
    ast *c = p.make(step->type, step->strvalue);
    c->intvalue = step->intvalue;
    c->realvalue = step->realvalue;
    ast **slot = &c->child;
    for (const ast *k = step->child; k; k = k->next) {
        *slot = copyStep(p, k);
        slot = &(*slot)->next;
    }
    return c;
}

// The namespace name of the current token as a node of kind outer whose
// child, of kind inner, holds the local name the next token (of type
// local) carries.  NULL, with the error recorded, when that token is not
// there.
ast *QualifiedName(Parser &p, astType outer, xpathTokenType local, astType inner,
                   const char *rule)
{
    ast *n = p.make(outer, p.token().strvalue);
    p.advance();
    if (p.cur() != local) {
        p.expected(rule, token2str[local]);
        return nullptr;
    }
    n->child = p.make(inner, p.token().strvalue);
    p.advance();
    return n;
}

ast *OrExpr(Parser &p);
ast *RelativeLocationPath(Parser &p, bool afterSlashSlash);

// The two-operand operators of the expression grammar: their node kind
// and level (1 = or, the loosest, ... 6 = * div mod); level 0: none.
int operatorLevel(xpathTokenType t, astType *kind)
{
    switch (t) {
    case OR: *kind = Or; return 1;
    case AND: *kind = And; return 2;
    case EQUAL: *kind = Equal; return 3;
    case NOTEQ: *kind = NotEqual; return 3;
    case LT: *kind = Less; return 4;
    case LTE: *kind = LessOrEq; return 4;
    case GT: *kind = Greater; return 4;
    case GTE: *kind = GreaterOrEq; return 4;
    case PLUS: *kind = Add; return 5;
    case MINUS: *kind = Substract; return 5;
    case MULTIPLY: *kind = Mult; return 6;
    case DIV: *kind = Div; return 6;
    case MOD: *kind = Mod; return 6;
    default: return 0;
    }
}

ast *UnaryExpr(Parser &p);

// OrExpr down to MultiplicativeExpr by precedence climbing: the operators
// of level minLevel and above, each level left-associative.  A run of
// operators makes a left-leaning tree that the evaluator walks in a loop,
// so only the operands nest.
ast *BinaryExpr(Parser &p, int minLevel)
{
    ast *left = UnaryExpr(p);
    for (;;) {
        astType kind = Int;
        int level = operatorLevel(p.cur(), &kind);
        if (level == 0 || level < minLevel) break;
        p.advance();
        ast *right = BinaryExpr(p, level + 1);
        if (left && right) left = makeBinary(p, kind, left, right);
        else if (!left) left = right;
    }
    return left;
}

ast *OrExpr(Parser &p) { return BinaryExpr(p, 1); }

// Predicate: "[" OrExpr "]".  The expression, NULL after a failure.
ast *Predicate(Parser &p)
{
    Level level(p);
    if (!level.ok) return nullptr;
    p.expect(LBRACKET, "Predicate");
    ast *e = OrExpr(p);
    if (!e) return nullptr;
    p.expect(RBRACKET, "Predicate");
    return e;
}

// Appends the predicates at the current token to the chain whose last
// node is tail.  Returns the new tail, NULL after a failure; *first gets
// the first predicate expression.
ast *Predicates(Parser &p, ast *tail, ast **first)
{
    while (p.cur() == LBRACKET) {
        ast *e = Predicate(p);
        if (!e) return nullptr;
        if (first && !*first) *first = e;
        ast *pred = makeUnary(p, Pred, e);
        tail->next = pred;
        tail = pred;
    }
    return tail;
}

ast *NodeTest(Parser &p)
{
    ast *n = nullptr;
    const xpathToken &t = p.token();
    switch (t.type) {
    case WCARDNAME:
        n = p.make(IsElement, t.strvalue);
        p.advance();
        return n;
    case MULTIPLY:
        n = p.make(IsElement, "*");
        p.advance();
        return n;
    case NSWC:
        n = p.make(IsNSElement, t.strvalue);
        p.advance();
        return n;
    case NSPREFIX:
        return QualifiedName(p, IsFQElement, WCARDNAME, IsElement, "NodeTest");
    case NODE: case TEXT: case COMMENT: case PI: {
        astType kind = t.type == NODE ? IsNode : t.type == TEXT ? IsText
                     : t.type == COMMENT ? IsComment : IsPI;
        p.advance();
        if (!p.expect(LPAR, "NodeTest")) return nullptr;
        if (kind == IsPI && p.cur() == LITERAL) {
            n = p.make(IsSpecificPI, p.token().strvalue);
            p.advance();
        } else {
            n = p.make(kind);
        }
        if (!p.expect(RPAR, "NodeTest")) return nullptr;
        return n;
    }
    default:
        p.expected("NodeTest", "WCARDNAME");
        return nullptr;
    }
}

// @name, @*, @prefix:name, @prefix:* at the current token.
ast *AttributeStep(Parser &p)
{
    ast *step = p.make(AxisAttribute);
    if (p.cur() == ATTRIBUTEPREFIX) {
        step->child = QualifiedName(p, IsNSAttr, ATTRIBUTE, IsAttr, "Step");
        if (!step->child) return nullptr;
    } else {
        step->child = p.make(IsAttr, p.token().strvalue);
        p.advance();
    }
    return step;
}

ast *Step(Parser &p)
{
    ast *step = nullptr;
    switch (p.cur()) {
    case DOT:
        p.advance();
        return p.make(GetContextNode);
    case DOTDOT:
        p.advance();
        return p.make(GetParentNode);
    case ATTRIBUTE: case ATTRIBUTEPREFIX:
        step = AttributeStep(p);
        if (!step) return nullptr;
        break;
    case AXISNAME: {
        int kind = axisKindOf(p.token().strvalue);
        if (kind < 0) {
            p.expected("Basis", "correct axis name");
            return nullptr;
        }
        p.advance();
        if (!p.expect(COLONCOLON, "Basis")) return nullptr;
        ast *test = NodeTest(p);
        if (!test) return nullptr;
        if (kind == AxisAttribute) test = attributeTest(p, test);
        step = p.make((astType)kind);
        step->child = test;
        break;
    }
    default: {
        ast *test = NodeTest(p);
        if (!test) return nullptr;
        step = p.make(AxisChild);
        step->child = test;
        break;
    }
    }
    ast *first = nullptr;
    if (!Predicates(p, step, &first)) return nullptr;
    step->intvalue = positionHint(first);
    return step;
}

// Step (("/" | "//") Step)*; afterSlashSlash applies the // rule to the
// first step.
ast *RelativeLocationPath(Parser &p, bool afterSlashSlash)
{
    ast *head = Step(p);
    if (!head) return nullptr;
    if (afterSlashSlash) head = applySlashSlash(p, head);
    ast *tail = lastOf(head);
    while (p.cur() == SLASH || p.cur() == SLASHSLASH) {
        bool slashSlash = p.cur() == SLASHSLASH;
        p.advance();
        ast *step = Step(p);
        if (!step) return nullptr;
        if (slashSlash) step = applySlashSlash(p, step);
        tail->next = step;
        tail = lastOf(step);
    }
    return head;
}

bool startsStep(xpathTokenType t)
{
    switch (t) {
    case DOT: case DOTDOT: case ATTRIBUTEPREFIX: case ATTRIBUTE: case NSPREFIX:
    case NSWC: case WCARDNAME: case COMMENT: case TEXT: case PI: case NODE:
    case AXISNAME:
        return true;
    default:
        return false;
    }
}

// "(" arguments ")" of the function node fn.
bool Arguments(Parser &p, ast *fn)
{
    if (!p.expect(LPAR, "FilterExpr")) return false;
    if (p.cur() != RPAR) {
        Level level(p);
        if (!level.ok) return false;
        // the last child so far (a prefixed call starts with its local name)
        ast **slot = &fn->child;
        while (*slot) slot = &(*slot)->next;
        for (;;) {
            ast *arg = OrExpr(p);
            if (!arg) return false;
            *slot = wrap(p, arg);
            slot = &(*slot)->next;
            if (p.cur() != COMMA) break;
            p.advance();
        }
    }
    return p.expect(RPAR, "FilterExpr");
}

// A primary expression, or NULL when the current token starts none.
ast *Primary(Parser &p, bool *failed)
{
    const xpathToken &t = p.token();
    ast *n = nullptr;
    switch (t.type) {
    case LPAR: {
        p.advance();
        Level level(p);
        if (!level.ok) { *failed = true; return nullptr; }
        ast *e = OrExpr(p);
        if (!e) { *failed = true; return nullptr; }
        n = p.make(EvalSteps);
        n->child = e;
        p.expect(RPAR, "FilterExpr");
        return n;
    }
    case LITERAL:
        n = p.make(Literal, t.strvalue);
        break;
    case INTNUMBER:
        // Literals beyond 32 bits keep their double value.
        if (t.realvalue <= (double)INT_MAX) {
            n = p.make(Int);
            n->intvalue = t.intvalue;
        } else {
            n = p.make(Real);
        }
        n->realvalue = t.realvalue;
        break;
    case REALNUMBER:
        n = p.make(Real);
        n->realvalue = t.realvalue;
        break;
    case VARIABLE:
        n = p.make(GetVar, t.strvalue);
        break;
    case FQVARIABLE:
        n = QualifiedName(p, GetFQVar, VARIABLE, GetVar, "FilterExpr");
        if (!n) *failed = true;
        return n;
    case FUNCTION:
        n = p.make(ExecFunction, t.strvalue);
        n->intvalue = functionIdOf(t.strvalue);
        p.advance();
        if (!Arguments(p, n)) { *failed = true; return nullptr; }
        return n;
    case NSPREFIX:
        if (p.peek() != FUNCTION) return nullptr;
        n = QualifiedName(p, ExecFunction, FUNCTION, ExecFunction, "FilterExpr");
        n->intvalue = XPATH_FN_PREFIXED;
        if (!Arguments(p, n)) { *failed = true; return nullptr; }
        return n;
    default:
        return nullptr;
    }
    p.advance();
    return n;
}

ast *PathExpr(Parser &p)
{
    if (p.cur() == SLASH) {
        p.advance();
        ast *root = p.make(SelectRoot);
        if (startsStep(p.cur())) {
            root->next = RelativeLocationPath(p, false);
            if (!root->next) return nullptr;
        }
        return root;
    }
    if (p.cur() == SLASHSLASH) {
        p.advance();
        ast *root = p.make(SelectRoot);
        root->next = RelativeLocationPath(p, true);
        return root->next ? root : nullptr;
    }
    bool failed = false;
    ast *primary = Primary(p, &failed);
    if (failed) return nullptr;
    if (!primary) return RelativeLocationPath(p, false);

    ast *tail = Predicates(p, primary, nullptr);
    if (!tail) return nullptr;
    if (p.cur() == SLASH || p.cur() == SLASHSLASH) {
        bool slashSlash = p.cur() == SLASHSLASH;
        p.advance();
        ast *rest = RelativeLocationPath(p, slashSlash);
        if (!rest) return nullptr;
        tail->next = rest;
    }
    return primary;
}

// PathExpr ("|" PathExpr)*
ast *UnionExpr(Parser &p)
{
    ast *left = PathExpr(p);
    while (p.cur() == PIPE) {
        p.advance();
        ast *right = PathExpr(p);
        if (left && right) left = makeBinary(p, CombineSets, left, right);
        else if (!left) left = right;
    }
    return left;
}

// "-" UnaryExpr | UnionExpr.  A negated number literal is folded; -0 is the
// Real -0.0.
ast *UnaryExpr(Parser &p)
{
    if (p.cur() != MINUS) return UnionExpr(p);
    p.advance();
    Level level(p);
    if (!level.ok) return nullptr;
    ast *operand = UnaryExpr(p);
    if (!operand) return nullptr;
    if (!operand->next && operand->type == Int) {
        if (operand->intvalue == 0) {
            operand->type = Real;
            operand->realvalue = -0.0;
        } else {
            operand->intvalue = -operand->intvalue;
            operand->realvalue = -operand->realvalue;
        }
        return operand;
    }
    if (!operand->next && operand->type == Real) {
        operand->realvalue = -operand->realvalue;
        return operand;
    }
    ast *n = p.make(UnaryMinus);
    n->child = operand;
    return n;
}

// ---- patterns ---------------------------------------------------------

ast *StepPattern(Parser &p)
{
    ast *step = nullptr;
    switch (p.cur()) {
    case AXISNAME: {
        const char *axis = p.token().strvalue;
        bool child = std::strcmp(axis, "child") == 0;
        if (!child && std::strcmp(axis, "attribute") != 0) {
            p.expected("StepPattern", "correct axis name (child/attribute)");
            return nullptr;
        }
        p.advance();
        if (!p.expect(COLONCOLON, "StepPattern")) return nullptr;
        ast *test = NodeTest(p);
        if (!test) return nullptr;
        step = p.make(child ? AxisChild : AxisAttribute);
        step->child = child ? test : attributeTest(p, test);
        break;
    }
    case ATTRIBUTE: case ATTRIBUTEPREFIX:
        step = AttributeStep(p);
        break;
    default:
        step = NodeTest(p);
        break;
    }
    if (!step || p.cur() != LBRACKET) return step;

    std::vector<ast *> preds;
    while (p.cur() == LBRACKET) {
        ast *e = Predicate(p);
        if (!e) return nullptr;
        preds.push_back(e);
    }
    bool positional = false;
    for (const ast *e : preds)
        if (dependsOnPosition(e)) { positional = true; break; }
    ast *fill;
    if (positional) {
        fill = p.make(FillNodeList);
        fill->child = copyStep(p, step);
        fill->intvalue = positionHint(preds.front());
    } else {
        fill = p.make(FillWithCurrentNode);
    }
    step->next = fill;
    ast *tail = fill;
    for (ast *e : preds) {
        tail->next = makeUnary(p, Pred, e);
        tail = tail->next;
    }
    return step;
}

// StepPattern (("/" | "//") StepPattern)*, chained from the last step back
// to the first, the order in which a match walks up from the node.
ast *RelativePathPattern(Parser &p)
{
    ast *chain = StepPattern(p);
    if (!chain) return nullptr;
    while (p.cur() == SLASH || p.cur() == SLASHSLASH) {
        astType up = p.cur() == SLASH ? ToParent : ToAncestors;
        p.advance();
        ast *step = StepPattern(p);
        if (!step) return nullptr;
        ast *sep = p.make(up);
        lastOf(step)->next = sep;
        sep->next = chain;
        chain = step;
    }
    return chain;
}

// id('x') or key('k', 'v').
ast *IdKeyPattern(Parser &p, bool isKey)
{
    ast *n = p.make(ExecIdKey, isKey ? "key" : "id");
    n->intvalue = isKey ? 0 : XPATH_FN_ID;
    p.advance();
    if (!p.expect(LPAR, "IdKeyPattern")) return nullptr;
    for (int arg = 0; arg < (isKey ? 2 : 1); arg++) {
        if (arg == 1 && !p.expect(COMMA, "IdKeyPattern")) return nullptr;
        if (p.cur() != LITERAL) {
            p.expected("IdKeyPattern", "LITERAL");
            return nullptr;
        }
        appendChild(p, n, p.make(Literal, p.token().strvalue));
        p.advance();
    }
    if (!p.expect(RPAR, "IdKeyPattern")) return nullptr;
    return n;
}

// chain, then a ToParent or ToAncestors node, then last.
ast *endWith(Parser &p, ast *chain, astType up, ast *last)
{
    ast *sep = p.make(up);
    lastOf(chain)->next = sep;
    sep->next = last;
    return chain;
}

ast *LocationPathPattern(Parser &p)
{
    switch (p.cur()) {
    case SLASH: {
        p.advance();
        if (p.cur() == EOS || p.cur() == PIPE) return p.make(IsRoot);
        ast *chain = RelativePathPattern(p);
        return chain ? endWith(p, chain, ToParent, p.make(IsRoot)) : nullptr;
    }
    case SLASHSLASH: {
        p.advance();
        ast *chain = RelativePathPattern(p);
        return chain ? endWith(p, chain, ToAncestors, p.make(IsRoot)) : nullptr;
    }
    case FUNCTION: {
        const char *name = p.token().strvalue;
        bool isKey = std::strcmp(name, "key") == 0;
        if (!isKey && std::strcmp(name, "id") != 0) break;
        ast *idKey = IdKeyPattern(p, isKey);
        if (!idKey) return nullptr;
        if (p.cur() != SLASH && p.cur() != SLASHSLASH) return idKey;
        astType up = p.cur() == SLASH ? ToParent : ToAncestors;
        p.advance();
        ast *chain = RelativePathPattern(p);
        return chain ? endWith(p, chain, up, idKey) : nullptr;
    }
    default:
        break;
    }
    return RelativePathPattern(p);
}

ast *Pattern(Parser &p)
{
    ast *all = LocationPathPattern(p);
    if (!all) return nullptr;
    int levels = 0;
    while (p.cur() == PIPE) {
        p.advance();
        levels++;
        if (!p.enter()) break;
        ast *alt = LocationPathPattern(p);
        if (!alt) break;
        ast *combine = p.make(CombinePath);
        ast *left = p.make(EvalSteps), *right = p.make(EvalSteps);
        left->child = all;
        right->child = alt;
        left->next = right;
        combine->child = left;
        all = combine;
    }
    p.depth -= levels;
    return all;
}

// ---- post-processing ----------------------------------------------------

// Enforces the restrictions of the pattern modes.  (A name test on the
// namespace axis stays the prefix it names: a namespace node's name is its
// prefix, in no namespace.)  Records the first violation in p.err.
void postProcess(Parser &p, ast *tree, xpathExprType mode)
{
    bool pattern = mode == XPATH_PATTERN || mode == XPATH_TEMPLATE_PATTERN
                || mode == XPATH_KEY_PATTERN;
    bool keyMode = mode == XPATH_KEY_USE || mode == XPATH_KEY_PATTERN;
    std::vector<ast *> todo{tree};
    while (!todo.empty()) {
        ast *n = todo.back();
        todo.pop_back();
        for (; n; n = n->next) {
            bool unknownFn = n->type == ExecFunction && n->intvalue == XPATH_FN_UNKNOWN;
            if (pattern && unknownFn && std::strcmp(n->strvalue, "current") == 0) {
                p.err = "The 'current' function is not allowed in Pattern.";
                return;
            }
            bool var = n->type == GetVar || n->type == GetFQVar;
            if (keyMode && unknownFn && std::strcmp(n->strvalue, "key") == 0) {
                p.err = "The 'key' function is not allowed in the use and match "
                        "attribute pattern of xsl:key.";
                return;
            }
            if (keyMode && var) {
                p.err = "Variable references are not allowed in the use and match "
                        "attribute of xsl:key.";
                return;
            }
            if (mode == XPATH_TEMPLATE_PATTERN && var) {
                p.err = "Variable references are not allowed in the match attribute "
                        "of xsl:template.";
                return;
            }
            // GetFQVar's child is the local name, not a second reference.
            if (n->child && n->type != GetFQVar) todo.push_back(n->child);
        }
    }
}

char *tclCopy(const std::string &s)
{
    char *m = Tcl_AttemptAlloc((unsigned)s.size() + 1);
    if (m) std::memcpy(m, s.c_str(), s.size() + 1);
    return m;
}

} // namespace

extern "C" int xpathParse(const char *expr, domNode *exprContext, xpathExprType type,
                          char **prefixMappings, ast **t, char **errMsg)
{
    *t = nullptr;
    if (errMsg) *errMsg = nullptr;
    std::string msg;
    int code = 0;
    try {
        std::string_view text(expr ? expr : "");
        xpathTokenList tokens;
        if (xpathLexer(text, exprContext, prefixMappings, tokens, msg) != 0) {
            code = -1;
        } else {
            Parser p(tokens.tokens);
            bool pattern = type == XPATH_PATTERN || type == XPATH_TEMPLATE_PATTERN
                        || type == XPATH_KEY_PATTERN;
            ast *tree = pattern ? Pattern(p) : OrExpr(p);
            if (p.err.empty() && p.cur() != EOS) p.err = "Unexpected tokens (beyond end)!";
            if (p.err.empty() && !tree) p.err = "syntax error";
            if (p.err.empty() && type != XPATH_EXPRESSION) postProcess(p, tree, type);
            if (p.err.empty()) {
                p.keep = true;
                *t = tree;
                return 0;
            }
            msg = std::move(p.err);
            if (!p.tooDeep) {
                msg += " for '";
                msg += text;
                msg += "' ";
                xpathAppendTokenListing(msg, tokens, p.i);
            }
            code = -2;
        }
    } catch (const std::bad_alloc &) {
        msg = "out of memory";
        code = -2;
    } catch (const std::length_error &) {
        msg = "out of memory";
        code = -2;
    }
    if (errMsg) *errMsg = tclCopy(msg);
    return code;
}
