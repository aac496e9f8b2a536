// Internal records of the XSLT processor: the compiled stylesheet
// (modules, instruction trees, template rules by mode, globals, output
// settings) and the state of a running transformation (frames on a heap
// stack, variable bindings, the one XPath evaluation context).
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "xpath/ast.h"
#include "xpath/evalint.h"
#include "xslt/decimal_format.h"
#include "xslt/number_format.h"
#include "xslt/xslt.h"

namespace kelp_xslt {

using kelp_xpath::EvalCtx;
using kelp_xpath::NodeVec;

extern const char *const kXsltNS;

// Functions of the processor, as ids of rewritten ExecFunction nodes.
enum HostFn {
    FN_CURRENT = XPATH_FN_HOST, FN_KEY, FN_DOCUMENT, FN_FORMAT_NUMBER,
    FN_SYSTEM_PROPERTY, FN_ELEMENT_AVAILABLE, FN_FUNCTION_AVAILABLE
};

// A stylesheet module (the principal one, an import or an include).
struct Module {
    domDocument *doc = nullptr;
    bool owned = false;              // loaded here: freed with the state
    std::string baseURI;
    std::vector<std::string> excluded;   // namespace names not copied to the result
    std::vector<std::string> extension;  // extension element namespaces
    bool forwards = false;           // version above 1.0
    int prec = 0;                    // import precedence (a unit shares it)
    int lowPrec = 0;                 // lowest precedence imported into the unit
};

// An attribute value template: literal text and expressions.
struct Avt {
    struct Part {
        std::string text;
        ast *expr = nullptr;
    };
    std::vector<Part> parts;
    bool constant = true;
    std::string error;  // a part that does not compile
};

enum Op {
    OP_TEXT, OP_LRE, OP_APPLY_TEMPLATES, OP_APPLY_IMPORTS, OP_CALL_TEMPLATE, OP_ATTRIBUTE,
    OP_CHOOSE, OP_COMMENT, OP_COPY, OP_COPY_OF, OP_ELEMENT, OP_FOR_EACH, OP_IF, OP_MESSAGE,
    OP_NUMBER, OP_PARAM, OP_VARIABLE, OP_PI, OP_VALUE_OF, OP_FALLBACK, OP_ERROR, OP_NOOP,
    OP_WHEN, OP_OTHERWISE, OP_WITH_PARAM, OP_SORT
};

struct Mode;
struct Template;
struct AttrSet;

// The attributes of an xsl:number (its value expression is the
// instruction's expr, flag set when there is one).
struct NumberSpec {
    int level = 0;                 // xsltNumberLevel
    ast *count = nullptr, *from = nullptr;  // patterns (owned by the state)
    Avt *format = nullptr;         // NULL: "1"
    Avt *groupSep = nullptr, *groupSize = nullptr;  // grouping needs both
};

// A document loaded by document(): under the reference it was asked for
// (base URI and href) and the URI the resolver gave it.
struct LoadedDoc {
    std::string key, uri;
    domDocument *doc = nullptr;
    bool owned = true;   // false: the same document under another reference
};

struct Instr {
    Op op = OP_NOOP;
    domNode *elem = nullptr;       // the stylesheet node (errors, namespace context)
    Module *mod = nullptr;
    std::vector<Instr *> body;     // content
    ast *expr = nullptr;           // select or test
    Avt *name = nullptr, *ns = nullptr;
    std::string text;              // literal text, element name, message
    std::string uri, local;        // namespace; variable or parameter name
    bool flag = false;             // disable-output-escaping, terminate, has select
    bool hasNs = false;            // xsl:element/xsl:attribute with a namespace attribute
    struct LAttr {
        std::string qname, uri;
        Avt *value;
    };
    std::vector<LAttr> attrs;                                 // literal attributes
    std::vector<std::pair<std::string, std::string>> nsDecls;  // prefix, uri
    std::vector<std::pair<std::string, std::string>> useSets;  // attribute sets (uri, local)
    std::vector<AttrSet *> sets;   // resolved useSets
    int useSetsAt = 0;             // attrs index before which the sets apply
    Mode *mode = nullptr;
    std::string calleeKey;         // call-template: expanded name
    Template *callee = nullptr;
    std::vector<Instr *> params;   // xsl:with-param
    std::vector<Instr *> sorts;    // xsl:sort
    std::vector<Instr *> whens;    // xsl:choose: when clauses (expr, body)
    Instr *otherwise = nullptr;
    NumberSpec *number = nullptr;  // xsl:number: its own attributes
    // A select of apply-templates or for-each that needs no evaluation:
    // FAST_* below.
    int fastSelect = 0;
};

enum FastSelect { FAST_NONE, FAST_CHILDREN, FAST_ATTRIBUTES, FAST_ATTRIBUTES_AND_CHILDREN,
                  FAST_ELEMENTS, FAST_TEXT };

// One alternative of a template's match pattern, or a named template.
struct Template {
    Instr *body = nullptr;         // the template's content
    domNode *elem = nullptr;
    Module *mod = nullptr;
    ast *pattern = nullptr;        // the alternative (owned by the state)
    double priority = 0.0;
    int prec = 0;
    int seq = 0;                   // compile order: later wins a tie
    Mode *mode = nullptr;
};

inline bool ranksAbove(const Template *a, const Template *b) {
    if (a->prec != b->prec) return a->prec > b->prec;
    if (a->priority != b->priority) return a->priority > b->priority;
    return a->seq > b->seq;
}

enum Kind { K_ELEMENT, K_ATTRIBUTE, K_TEXT, K_COMMENT, K_PI, K_ROOT, K_COUNT };

// The template rules of one mode, pre-selected by what a pattern's last
// step requires; every list is ordered best first.
struct Mode {
    std::unordered_map<std::string, std::vector<Template *>> byName;  // "{uri}local"
    std::vector<Template *> byKind[K_COUNT];
    // For one run: element name (interned pointer and namespace index) to
    // its byName list (NULL: none).
    std::unordered_map<uint64_t, const std::vector<Template *> *> nameCache;
};

struct AttrSet {
    std::string uri, local;
    domNode *elem = nullptr;
    Module *mod = nullptr;
    std::vector<Instr *> body;     // xsl:attribute children
    std::vector<std::pair<std::string, std::string>> useSets;
    std::vector<AttrSet *> uses;
    bool expanding = false;
};

// A value of a variable or parameter: a result record and, for a result
// tree fragment, the fragment it owns.
struct Value {
    xpathResultSet rs;
    domNode *fragment = nullptr;
    Value() { xpathRSInit(&rs); }
    ~Value();
    Value(Value &&o) noexcept : rs(o.rs), fragment(o.fragment) {
        xpathRSInit(&o.rs);
        o.fragment = nullptr;
    }
    Value &operator=(Value &&o) noexcept;
    Value(const Value &) = delete;
    Value &operator=(const Value &) = delete;
};

struct Global {
    std::string uri, local;
    Instr *decl = nullptr;
    bool isParam = false;
    int prec = 0;
    int state = 0;  // 0 not evaluated, 1 in progress, 2 done
    Value value;
};

struct Param {
    const std::string *uri, *local;
    Value value;
};
using ParamList = std::vector<Param>;

struct Binding {
    const std::string *uri, *local;
    Instr *decl;
    Value value;
};

enum FrameKind { F_SEQ, F_FOREACH, F_APPLY, F_FRAGMENT, F_SETUP };
enum Target { T_BIND, T_PARAM, T_GLOBAL, T_ATTRIBUTE, T_COMMENT, T_PI, T_MESSAGE };

struct Frame {
    FrameKind kind = F_SEQ;
    const std::vector<Instr *> *body = nullptr;
    size_t pc = 0;
    NodeVec *list = nullptr;       // context node list
    domNode *node = nullptr;
    int pos = 0;
    size_t bindBase = 0;           // bindings above are popped with the frame
    size_t localBase = 0;          // first binding of the running template
    domNode *savedLast = nullptr;
    bool restoreLast = false;
    bool counted = false;          // a template level
    Template *rule = nullptr;      // current template rule
    ParamList *passed = nullptr;   // parameters passed to the running template
    // F_FOREACH, F_APPLY, F_SETUP
    std::unique_ptr<NodeVec> nodes;
    size_t idx = 0;
    Mode *mode = nullptr;
    std::shared_ptr<ParamList> params;
    Instr *instr = nullptr;
    // F_FRAGMENT
    Target target = T_BIND;
    domNode *fragment = nullptr;
    Global *global = nullptr;
    std::string s1, s2;            // attribute or PI name, namespace
    domNode *attrOwner = nullptr;

    // Back to the state of a new frame (cheaper than assigning one).
    void reset() {
        kind = F_SEQ;
        body = nullptr;
        pc = 0;
        list = nullptr;
        node = nullptr;
        pos = 0;
        bindBase = localBase = 0;
        savedLast = nullptr;
        restoreLast = counted = false;
        rule = nullptr;
        passed = nullptr;
        if (nodes) nodes.reset();
        idx = 0;
        mode = nullptr;
        if (params) params.reset();
        instr = nullptr;
        target = T_BIND;
        fragment = nullptr;
        global = nullptr;
        s1.clear();
        s2.clear();
        attrOwner = nullptr;
    }
};

// Whitespace rules for source documents.
struct SpaceRule {
    bool strip;
    int prec;
};

struct xsltStateData;
}  // namespace kelp_xslt

struct xsltState {
    // ---- compiled ----
    xsltHooks hooks{};
    domDocument *sheetDoc = nullptr;
    bool ownsSheet = false;
    std::vector<std::unique_ptr<kelp_xslt::Module>> modules;
    std::vector<std::unique_ptr<kelp_xslt::Instr>> instrs;
    std::vector<std::unique_ptr<kelp_xslt::Avt>> avts;
    std::vector<std::unique_ptr<kelp_xslt::Template>> templates;
    std::vector<ast *> trees;
    std::unordered_map<std::string, std::unique_ptr<kelp_xslt::Mode>> modes;  // "" default
    std::unordered_map<std::string, kelp_xslt::Template *> named;
    std::vector<std::unique_ptr<kelp_xslt::AttrSet>> attrSets;
    std::vector<std::unique_ptr<kelp_xslt::Global>> globals;
    std::unordered_map<std::string, kelp_xslt::Global *> globalByName;
    std::vector<std::unique_ptr<kelp_xslt::Global>> replacedGlobals;  // by higher precedence
    std::vector<std::pair<std::string, std::string>> aliases;  // from uri, to uri
    std::vector<int> aliasPrec;
    // Whitespace stripping of source documents.
    std::unordered_map<std::string, kelp_xslt::SpaceRule> spaceRules;  // "{uri}local", "{uri}*", "*"
    bool hasSpaceRules = false;
    // xsl:key definitions (compiled here, used by key()) and the
    // xsl:decimal-format elements, for the function library.
    struct KeyDef {
        std::string uri, local;
        domNode *elem;
        ast *match, *use;
    };
    std::vector<KeyDef> keys;
    std::vector<xsltDecimalFormat> decimalFormats{xsltDecimalFormat()};  // the default first
    std::vector<std::unique_ptr<kelp_xslt::NumberSpec>> numbers;
    std::unordered_map<std::string, xsltNumberFormat> numberFormats;  // by format text
    // Documents document() loaded from a string argument: kept across runs.
    std::vector<kelp_xslt::LoadedDoc> fixedDocs;
    // xsl:output
    std::string outMethod, outEncoding, outDoctypePublic, outDoctypeSystem, outMediaType;
    bool hasMethod = false, hasEncoding = false, hasPublic = false, hasSystem = false,
         hasMediaType = false;
    int outOmitDecl = -1, outStandalone = -1, outIndent = -1;
    std::vector<std::string> cdataElements;
    int seq = 0;
    int precCounter = 0;
    int compileDepth = 0;   // elements nested in the body being compiled
    bool busy = false;
};

namespace kelp_xslt {

using State = xsltState;

// ---- errors (compile.cpp) --------------------------------------------------
// "In entity <base> at line L, column C:\n" + msg, as far as known.
std::string positionedMessage(domNode *node, const std::string &msg);
void setErr(char **errMsg, const std::string &msg);

// ---- compilation (compile.cpp, instructions compiled in compile_body.cpp) --
int compileStylesheet(State &st, char **errMsg);
Instr *newInstr(State &st, Op op, domNode *elem, Module *mod);
void compileBody(State &st, domNode *parent, Module *mod, bool preserve,
                 std::vector<Instr *> &out);
Instr *compileVariable(State &st, domNode *elem, Module *mod, Op op);
// Gives the calls of the processor's own functions in a tree their ids.
void bindHostFunctions(ast *t);
const char *attrValue(domNode *elem, const char *name);
// Local name of an element in the XSLT namespace, or NULL.
const char *xsltName(domNode *n);
bool isWhitespace(const char *s, int len);
// Expanded name of a QName attribute value resolved at elem; false when
// the prefix is not bound.
bool resolveQName(domNode *elem, const char *qname, std::string &uri, std::string &local);
std::string expandedKey(const std::string &uri, const std::string &local);

// ---- templates (templates.cpp) ---------------------------------------------
Mode *modeFor(State &st, const std::string &key);
void fileTemplate(State &st, Template *t);
// The best rule of mode for node (NULL when none); importsOf limits the
// candidates to the rules imported into a module (apply-imports).
int findRule(State &st, EvalCtx &c, Mode *mode, domNode *node, const Template *importsOf,
             Template **rule);

// ---- running (run.cpp) -----------------------------------------------------
int runTransformation(State &st, domNode *sourceRoot, char **parameters, int ignoreUndeclared,
                      xsltMsgCallback msgCB, void *msgClientData, domDocument *result,
                      char **errMsg);

}  // namespace kelp_xslt
