// The running transformation: the frame stack, bindings and the one XPath
// evaluation context, shared by the instruction, variable and function
// code (run.cpp, exec.cpp, functions.cpp).
#pragma once

#include <map>
#include <string>

#include "xslt/internal.h"
#include "xslt/number_count.h"

namespace kelp_xslt {

// Deepest nesting of template bodies (applied, called, imported).
constexpr int kMaxTemplateDepth = 50000;
// Deepest nesting of runs started on the C stack (attribute sets, globals
// computed on demand).
constexpr int kMaxNestedRuns = 200;

// The frames of a run: references stay valid while a frame is on the
// stack, and popped frames are kept for reuse (a frame is not small, and
// one is pushed for every template body and instruction with content).
class FrameStack {
  public:
    FrameStack() = default;
    FrameStack(const FrameStack &) = delete;
    FrameStack &operator=(const FrameStack &) = delete;
    ~FrameStack() {
        clear();
        for (Frame *f : spare_) delete f;
    }
    size_t size() const { return live_.size(); }
    bool empty() const { return live_.empty(); }
    Frame &back() { return *live_.back(); }
    Frame &push() {
        Frame *f;
        if (spare_.empty()) {
            f = new Frame();
        } else {
            f = spare_.back();
            spare_.pop_back();
        }
        live_.push_back(f);
        return *f;
    }
    void pop() {
        Frame *f = live_.back();
        live_.pop_back();
        f->reset();
        spare_.push_back(f);
    }
    void clear() {
        while (!live_.empty()) pop();
    }
    template <class F> void forEach(F fn) {
        for (Frame *f : live_) fn(*f);
    }

  private:
    std::vector<Frame *> live_, spare_;
};

struct Run {
    State &st;
    xpathCBs cbs{};
    EvalCtx c;
    char *err = nullptr;        // message of the failure (Tcl_Alloc)
    bool positioned = false;    // err already names its stylesheet element
    FrameStack stack;
    std::vector<Binding> bindings;
    size_t lookupBase = 0;      // locals visible to the running evaluation
    struct PtrPairHash {
        size_t operator()(const std::pair<const char *, const char *> &p) const {
            return std::hash<const void *>()(p.first) ^ (std::hash<const void *>()(p.second) << 1);
        }
    };
    // Variable references (name and namespace as the engine hands them)
    // to the global they name, NULL for none.
    std::unordered_map<std::pair<const char *, const char *>, Global *, PtrPairHash> globalRefs;
    domDocument *result = nullptr;
    domNode *resultRoot = nullptr;
    domNode *lastNode = nullptr;
    domNode *current = nullptr;  // current() of the running evaluation
    domNode *sourceRoot = nullptr;
    NodeVec rootList;
    xsltMsgCallback msgCB = nullptr;
    void *msgClientData = nullptr;
    int depth = 0;
    int nestedRuns = 0;         // runs started inside an instruction (C stack)
    int nsCounter = 0;

    // Key indexes, built on first use: document and key (its first
    // definition) to the nodes under each value, in document order.
    std::map<std::pair<domDocument *, const void *>, std::unordered_map<std::string, NodeVec>> keyIndexes;
    // The definitions of each key name used without a prefix.
    std::unordered_map<std::string, std::vector<const State::KeyDef *>> keyDefs;
    // Counters of the xsl:number instructions (count and from patterns).
    struct NumberPatterns {
        Run *run;
        ast *pattern;
        Instr *in;
    };
    struct NumberCounter {
        NumberPatterns count, from;
        xsltNumberCounter counter;
    };
    std::unordered_map<const Instr *, std::unique_ptr<NumberCounter>> counters;
    // Documents document() loaded from node sets or with a base node: for
    // this run only.
    std::vector<LoadedDoc> runDocs;

    explicit Run(State &s) : st(s), c{nullptr, nullptr, nullptr, 1} {}
    ~Run() {
        if (err) Tcl_Free(err);
        for (LoadedDoc &d : runDocs)
            if (d.owned) domFreeDocument(d.doc, nullptr, nullptr);
    }
    Run(const Run &) = delete;
    Run &operator=(const Run &) = delete;

    // Failures: the message positioned at the instruction's element.
    int fail(domNode *at, const std::string &msg);
    int fail(Instr *in, const std::string &msg) { return fail(in ? in->elem : nullptr, msg); }
    // After a failed evaluation: its message, positioned unless it is.
    int evalFailed(Instr *in);

    int eval(Frame &f, Instr *in, ast *expr, xpathResultSet *out);
    int evalString(Frame &f, Instr *in, Avt *avt, std::string &out);
    int evalGlobal(Global *g);
    int run(size_t floor);
    int loop(size_t floor);
    int exec(Instr *in);
    int finish();
    void popBindings(size_t to) {
        while (bindings.size() > to) bindings.pop_back();
    }
    bool checkNodes = false;
    void scriptRan() {
        c.memo.reset();
        nsMemo.clear();
        checkNodes = true;
    }

    // frames
    Frame &pushFrame(FrameKind kind, Frame &parent);
    Frame &pushSeq(const std::vector<Instr *> &body, Frame &parent, domNode *newLast);
    int pushTemplate(Template *t, NodeVec *list, domNode *node, int pos, ParamList *passed,
                     Template *rule, const Frame &from);
    Frame &pushFragment(Frame &parent, Instr *in, Target target);
    // findRule with the context patterns need.
    int matchRule(Mode *mode, domNode *node, const Template *importsOf, Template **rule);
    int applyBuiltin(Frame &f, domNode *node, Mode *mode, std::shared_ptr<ParamList> params);
    int applySets(Frame &f, Instr *in, const std::vector<AttrSet *> &sets, domNode *el);
    int sortNodes(Frame &f, Instr *in, NodeVec &nodes);
    int number(Frame &f, Instr *in);  // xsl:number (number.cpp)
    void appendText(const char *s, size_t len, bool raw);
    // The namespace prefix is bound to at result element e (NULL: none),
    // remembered for open elements so that deep results are built without
    // climbing to the top for every new element (exec.cpp).
    domNS *resultPrefix(domNode *e, const char *prefix);
    // (element, prefix) answers; only elements with children, whose
    // declarations no longer change, are kept.  Freed fragments void them.
    struct NodePrefixHash {
        size_t operator()(const std::pair<domNode *, std::string> &k) const {
            return std::hash<const void *>()(k.first) ^ (std::hash<std::string>()(k.second) << 1);
        }
    };
    std::unordered_map<std::pair<domNode *, std::string>, domNS *, NodePrefixHash> nsMemo;
    unsigned long nsMemoDrops = 0;  // fragmentDrops when nsMemo was filled
    // Copies an attribute, namespace, text, comment or processing
    // instruction node to the result (exec.cpp).
    int copyLeaf(Instr *in, domNode *n);
};

// Frees a result tree fragment of the running transformation.
void dropFragment(domNode *fragment);
// Fragments freed so far (their nodes' addresses may come back).
unsigned long fragmentDrops();

// Lends v's node array to `to` (strings and other values are copied).
void lend(const Value &v, xpathResultSet *to);

// The processor's own functions (functions.cpp), called by the engine.
int hostFunction(void *run, ast *call, EvalCtx &c, domNode *ctxNode, int position,
                 xpathResultSet *nodeList, xpathResultSet *result);
int forwardFunction(void *run, const char *name, domNode *ctxNode, int position,
                    xpathResultSet *nodeList, domNode *exprContext, int argc,
                    xpathResultSet **argv, xpathResultSet *result, char **errMsg);
// key() (keys.cpp): the nodes of the document of ctxNode that the key
// named by name (a QName resolved at the running expression's element)
// gives for value; an XPath code with the message set on failure.
int keyFunction(Run &r, const std::string &name, const xpathResultSet *value, domNode *ctxNode,
                xpathResultSet *result);
// document() (documents.cpp) with its evaluated arguments.
int documentFunction(Run &r, int argc, xpathResultSet **argv, xpathResultSet *result);
// The source document's whitespace stripping applied to a private copy;
// NULL when the rules remove nothing (driver.cpp).
domDocument *strippedCopy(State &st, domDocument *src);

int lookupVariable(void *run, const char *localName, const char *uri, xpathResultSet *result,
                   char **errMsg);

}  // namespace kelp_xslt
