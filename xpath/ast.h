/*
 * ast.h --
 *
 *	Compiled XPath 1.0 expressions and XSLT 1.0 patterns: the scanner's
 *	token record, the syntax tree record `ast`, the node kinds, the
 *	numbers of the core functions, the parse modes, and the functions
 *	that compile (xpathParse), release (xpathFreeAst) and inspect trees.
 *
 *	This header compiles as C99 and as C++; all functions have C linkage.
 *
 *	Shape of a tree.  A sequence of nodes linked by `next` is a chain and
 *	is evaluated left to right, each node working on the node set the
 *	previous one produced (a location path, a filter expression with its
 *	predicates and continuation, a pattern).  Where a chain of more than
 *	one node is used as one operand (operand of a two-operand node,
 *	function argument, expression of a Pred) it is wrapped in EvalSteps.
 *	Further children of a node hang on the `next` of its first child.
 *
 *	Trees are read-only once xpathParse returns: evaluation never writes
 *	into them, so a cached tree may be evaluated by several threads at
 *	once.  In particular:
 *	- the node test of an attribute-axis step is final: AxisAttribute has
 *	  as child IsAttr (name or "*"), IsNSAttr (namespace name) over IsAttr
 *	  (local name or "*"), IsNode (every attribute that is not a namespace
 *	  declaration), or IsText/IsComment/IsPI/IsSpecificPI (nothing);
 *	- a // before a step is AxisDescendant (for a child step) or an
 *	  AxisDescendantOrSelf node without child inserted before the step;
 *	  the parser never produces SlashSlash, which stays only as a number.
 *	- namespace::p tests are IsElement nodes whose strvalue is the prefix
 *	  p itself (a namespace node's name is its prefix, in no namespace;
 *	  "*" stays "*"); namespace::x:p and namespace::x:* match nothing.
 *
 *	Depth.  The parser refuses expressions nested more than
 *	XPATH_MAX_DEPTH levels deep ("expression nested too deeply"),
 *	counting parentheses, predicates, function argument lists, unary
 *	minus signs and, in patterns, every alternative of a|b|c.  A run of
 *	two-operand operators in an expression (a or b or c, 1+2-3, a|b|c)
 *	does not nest: it is a left-leaning run of any length, each operator
 *	the `child` of the next, and is walked in a loop (the evaluator takes
 *	a run at once).  Apart from such runs each level adds at most two
 *	`child` links, so code that recurses over `child` links only at the
 *	right operand of an operator, or through anything else, goes at most
 *	2 * XPATH_MAX_DEPTH + 8 calls deep; code that follows `child` links
 *	blindly must keep its own stack.  `next` chains are unbounded
 *	(a/b/c/..., a[1][2]...) and must be walked in a loop.
 *
 *	Memory: nodes come from the C heap (malloc); a node's strvalue is
 *	usually stored in the node's own block, so no code outside the
 *	parser may free or replace a strvalue.  Trees are released only with
 *	xpathFreeAst.  Messages handed back through errMsg are Tcl_Alloc
 *	blocks the caller frees with Tcl_Free.
 */

#ifndef KELP_XPATH_AST_H
#define KELP_XPATH_AST_H

#include "dom/dom.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------ */
/* Tokens                                                              */
/* ------------------------------------------------------------------ */

typedef enum {
    LPAR = 0, RPAR = 1, LBRACKET = 2, RBRACKET = 3, DOT = 4, DOTDOT = 5,
    ATTRIBUTEPREFIX = 6, ATTRIBUTE = 7, COMMA = 8, COLONCOLON = 9,
    LITERAL = 10, NSPREFIX = 11, NSWC = 12, INTNUMBER = 13,
    REALNUMBER = 14,
    /* operator tokens: SLASH ... MULTIPLY */
    SLASH = 15, SLASHSLASH = 16, PIPE = 17, PLUS = 18, MINUS = 19,
    EQUAL = 20, NOTEQ = 21, LT = 22, LTE = 23, GT = 24, GTE = 25,
    AND = 26, OR = 27, MOD = 28, DIV = 29, MULTIPLY = 30,
    FUNCTION = 31, VARIABLE = 32, FQVARIABLE = 33, WCARDNAME = 34,
    COMMENT = 35, TEXT = 36, PI = 37, NODE = 38, AXISNAME = 39, EOS = 40
} xpathTokenType;

typedef struct xpathToken {
    xpathTokenType type;
    char          *strvalue;   /* malloc'd text or namespace name, or NULL */
    int            intvalue;   /* INTNUMBER within 32 bits; else 0 */
    double         realvalue;  /* INTNUMBER and REALNUMBER */
    int            pos;        /* offset of the last byte; EOS: text length */
} xpathToken;

/* Names of the token kinds, indexed by xpathTokenType. */
extern const char *const token2str[];

/* ------------------------------------------------------------------ */
/* Syntax tree                                                         */
/* ------------------------------------------------------------------ */

typedef enum {
    Int = 0, Real = 1, Mult = 2, Div = 3, Mod = 4, UnaryMinus = 5,
    IsNSElement = 6, IsNode = 7, IsComment = 8, IsText = 9, IsPI = 10,
    IsSpecificPI = 11, IsElement = 12, IsFQElement = 13, GetVar = 14,
    GetFQVar = 15, Literal = 16, ExecFunction = 17, Pred = 18,
    EvalSteps = 19, SelectRoot = 20, CombineSets = 21, Add = 22,
    Substract = 23, Less = 24, LessOrEq = 25, Greater = 26,
    GreaterOrEq = 27, Equal = 28, NotEqual = 29, And = 30, Or = 31,
    IsNSAttr = 32, IsAttr = 33,
    /* axis steps, . and .. (AxisAncestor ... AxisDescendantLit) */
    AxisAncestor = 34, AxisAncestorOrSelf = 35, AxisAttribute = 36,
    AxisChild = 37, AxisDescendant = 38, AxisDescendantOrSelf = 39,
    AxisFollowing = 40, AxisFollowingSibling = 41, AxisNamespace = 42,
    AxisParent = 43, AxisPreceding = 44, AxisPrecedingSilbing = 45,
    AxisSelf = 46, GetContextNode = 47, GetParentNode = 48,
    AxisDescendantOrSelfLit = 49, AxisDescendantLit = 50,
    SlashSlash = 51,
    /* patterns */
    CombinePath = 52, IsRoot = 53, ToParent = 54, ToAncestors = 55,
    FillNodeList = 56, FillWithCurrentNode = 57, ExecIdKey = 58
} astType;

/* Names of the node kinds, indexed by astType. */
extern const char *const astType2str[];

/*
 * One tree node.  intvalue: Int value, ExecFunction functionId, position
 * hint of a step (> 0: at most that many nodes of the axis, in axis order,
 * can pass the first predicate; 0: unknown), FillNodeList hint, ExecIdKey
 * 10 (id) or 0 (key).  Literal integers that do not fit 32 bits become
 * Real nodes.  A negated zero literal is the Real -0.0.
 */
struct ast {
    astType     type;
    struct ast *child;
    struct ast *next;
    char       *strvalue;
    int         intvalue;
    double      realvalue;
};
typedef struct ast ast;

/* functionId of ExecFunction nodes. */
typedef enum {
    XPATH_FN_KEY_PATTERN = 0,   /* local-name child of a prefixed call */
    XPATH_FN_UNKNOWN = 1,       /* not a core function (extension, XSLT) */
    XPATH_FN_BOOLEAN = 2, XPATH_FN_CEILING = 3, XPATH_FN_CONCAT = 4,
    XPATH_FN_CONTAINS = 5, XPATH_FN_COUNT = 6, XPATH_FN_FALSE = 7,
    XPATH_FN_FLOOR = 8, XPATH_FN_GENERATE_ID = 9, XPATH_FN_ID = 10,
    XPATH_FN_LANG = 11, XPATH_FN_LAST = 12, XPATH_FN_LOCAL_NAME = 13,
    XPATH_FN_NAME = 14, XPATH_FN_NAMESPACE_URI = 15,
    XPATH_FN_NORMALIZE_SPACE = 16, XPATH_FN_NOT = 17, XPATH_FN_NUMBER = 18,
    XPATH_FN_POSITION = 19, XPATH_FN_ROUND = 20, XPATH_FN_STARTS_WITH = 21,
    XPATH_FN_STRING = 22, XPATH_FN_STRING_LENGTH = 23,
    XPATH_FN_SUBSTRING = 24, XPATH_FN_SUBSTRING_AFTER = 25,
    XPATH_FN_SUBSTRING_BEFORE = 26, XPATH_FN_SUM = 27,
    XPATH_FN_TRANSLATE = 28, XPATH_FN_TRUE = 29,
    XPATH_FN_UNPARSED_ENTITY_URI = 30,
    /* strvalue: namespace name; first child: ExecFunction with the local
     * name (functionId 0); further children: the arguments */
    XPATH_FN_PREFIXED = 31,
    /* Ids from here up are given by a host (the XSLT processor) to
     * ExecFunction nodes of its own functions after parsing; the engine
     * hands such calls to the host hook of its evaluation context. */
    XPATH_FN_HOST = 64
} xpathFunctionId;

/* Parse modes of xpathParse. */
typedef enum {
    XPATH_EXPRESSION       = 0,  /* select, test, selectNodes */
    XPATH_PATTERN          = 1,  /* count and from of xsl:number */
    XPATH_TEMPLATE_PATTERN = 2,  /* match of xsl:template */
    XPATH_KEY_USE          = 3,  /* use of xsl:key */
    XPATH_KEY_PATTERN      = 4   /* match of xsl:key */
} xpathExprType;

/* Deepest tree the parser builds (see "Depth" above). */
#define XPATH_MAX_DEPTH 1000

/*
 * Compiles expr (NUL-terminated UTF-8, only read) in the given mode.
 * Prefixes are resolved with prefixMappings (NULL-terminated prefix/URI
 * pairs, may be NULL) and then at exprContext (may be NULL).
 * Returns 0 with the new tree in *t, which the caller owns; -1 (scan
 * error) or -2 (parse error, message followed by " for '", the text, "' "
 * and the token listing) with a Tcl_Alloc message in *errMsg and *t NULL.
 * Out of memory is a -2 with the message "out of memory".
 */
int     xpathParse(const char *expr, domNode *exprContext, xpathExprType type,
                   char **prefixMappings, ast **t, char **errMsg);

/* Releases a tree: its nodes, strings, children and `next` chain, without
 * recursion.  NULL does nothing. */
void    xpathFreeAst(ast *t);

/* Whether t, its chain or anything below it asks for the context position
 * or size, or calls a function outside the core library (which is handed
 * both): 1 or 0. */
int     xpathUsesPosition(const ast *t);
/* Whether the value of e is known before evaluation to be a boolean, a
 * string or a node set, so that as a predicate it never means
 * position() = value: 1 or 0. */
int     xpathNeverNumber(const ast *e);

/* Default priority of one pattern alternative (a CombinePath is split by
 * the caller first). */
double  xpathGetPrio(ast *t);

/* Compact one-line form of a tree, in every build, for tests and error
 * reports: a chain is its nodes separated by " " (the children of a node
 * are such a chain), a node is its kind name, its value and, when it has
 * children, "(" the children ")"; e.g. "SelectRoot
 * AxisDescendant:1(IsElement'a') Pred(Int:1)" or "Add(Int:1 Int:2)".
 * Values: Int ":%d", Real ":" shortest form, strings in single quotes,
 * steps and FillNodeList ":" hint when non-zero, ExecFunction "#id" after
 * the name.  Tcl_Alloc'd string (Tcl_Free), or NULL when out of memory. */
char   *xpathAstToString(ast *t);

#ifndef NDEBUG
/* Debug print of a tree to stderr, three spaces of indent per depth. */
void    printAst(int depth, ast *t);
#endif

#ifdef __cplusplus
}
#endif

#endif /* KELP_XPATH_AST_H */
