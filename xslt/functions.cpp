// The processor's own XPath functions (current, key, document,
// format-number, system-property, element-available, function-available),
// and the hand-over of every other function to the caller's callback,
// looked up by name when called.

#include <cstring>

#include "xslt/run.h"

namespace kelp_xslt {

namespace {

using kelp_xpath::RS;

// Evaluates one argument expression and converts the result to a string with stringOf, whatever
// type the expression gave. A nonzero code from evalNode is passed straight up, and out is then
// left untouched.
int argString(EvalCtx &c, ast *arg, domNode *ctx, int pos, xpathResultSet *list, std::string &out) {
    RS v;
    int rc = kelp_xpath::evalNode(arg, c, ctx, pos, list, &v);
    if (rc) return rc;
    out = kelp_xpath::stringOf(&v.r);
    return 0;
}

// Evaluates the arguments of call into args (as many as it has).
int evalArgs(EvalCtx &c, ast *call, domNode *ctx, int pos, xpathResultSet *list, RS *args) {
    // There is no bound on i here: args must have room for as many entries as call has children.
    // Each caller therefore checks argc before it calls, and sizes its array for the largest count
    // it accepts.
    int i = 0;
    for (ast *a = call->child; a; a = a->next, i++) {
        int rc = kelp_xpath::evalNode(a, c, ctx, pos, list, &args[i].r);
        // Stops at the first argument that fails, so later entries of args are not filled in.
        if (rc) return rc;
    }
    return 0;
}

bool qnameAt(domNode *ctx, const std::string &qn, std::string &uri, std::string &local) {
    return resolveQName(ctx, qn.c_str(), uri, local);
}

// Names for which element-available() answers true in the XSLT namespace. Others, such as
// "template", give false. The closing nullptr is what ends the loop in inList, so it must stay
// last.
const char *const kInstructions[] = {
    "apply-imports", "apply-templates", "attribute", "call-template", "choose", "comment",
    "copy", "copy-of", "element", "fallback", "for-each", "if", "message", "number", "processing-instruction",
    "text", "value-of", "variable", nullptr};

// Names that function-available() confirms without asking the hook. The list only feeds that
// answer: hostFunction picks its code by intvalue, so a function added there must be added here
// too, or the question goes to funcExists.
const char *const kFunctions[] = {
    "boolean", "ceiling", "concat", "contains", "count", "false", "floor", "generate-id", "id",
    "lang", "last", "local-name", "name", "namespace-uri", "normalize-space", "not", "number",
    "position", "round", "starts-with", "string", "string-length", "substring",
    "substring-after", "substring-before", "sum", "translate", "true", "unparsed-entity-uri",
    "current", "system-property", "element-available", "function-available", "key", "document",
    "format-number", nullptr};

bool inList(const char *const *list, const std::string &name) {
    for (; *list; list++) if (name == *list) return true;
    return false;
}

}  // namespace

// Runs the functions that the switch on call->intvalue knows. Arguments arrive as unevaluated
// expressions, so each case checks their number first and evaluates them only then.
int hostFunction(void *cd, ast *call, EvalCtx &c, domNode *ctxNode, int position,
                 xpathResultSet *nodeList, xpathResultSet *result) {
    Run &r = *static_cast<Run *>(cd);
    int argc = 0;
    for (ast *a = call->child; a; a = a->next) argc++;
    auto error = [&](const std::string &msg) { return kelp_xpath::setError(c, XPATH_EVAL_ERR, msg); };
    switch (call->intvalue) {
    case FN_CURRENT: {
        if (argc) return error("current() must not have any arguments");
        // Falls back to the XPath context node when the run has no current node.
        domNode *n = r.current ? r.current : ctxNode;
        NodeVec one{n};
        kelp_xpath::setNodes(result, one);
        return 0;
    }
    case FN_SYSTEM_PROPERTY: {
        if (argc != 1) return error("wrong number of parameters!");
        std::string name, uri, local;
        int rc = argString(c, call->child, ctxNode, position, nodeList, name);
        if (rc) return rc;
        // The prefix is resolved from c.exprContext and not from ctxNode, so the node being
        // processed has no influence on what the prefix means.
        if (!qnameAt(c.exprContext, name, uri, local)) return error("There isn't a namespace bound to the prefix.");
        if (uri == kXsltNS && local == "version") { rsSetNumber(result, 1.0); return 0; }
        if (uri == kXsltNS && local == "vendor") { rsSetString(result, "kelp"); return 0; }
        // An unknown property, in whatever namespace, gives an empty string and is no error.
        rsSetString(result, "");
        return 0;
    }
    case FN_ELEMENT_AVAILABLE:
    case FN_FUNCTION_AVAILABLE: {
        if (argc != 1) return error("wrong number of parameters!");
        std::string name, uri, local;
        int rc = argString(c, call->child, ctxNode, position, nodeList, name);
        if (rc) return rc;
        if (!qnameAt(c.exprContext, name, uri, local)) return error("There isn't a namespace bound to the prefix.");
        bool yes;
        if (call->intvalue == FN_ELEMENT_AVAILABLE) {
            yes = uri == kXsltNS && inList(kInstructions, local);
        } else if (uri.empty() && inList(kFunctions, local)) {
            yes = true;
        } else {
            // The hook gets a namespaced name as one string: uri "urn:x" and local "f" become
            // "urn:x::f". Without a namespace it gets just "f". If no funcExists hook is set, the
            // answer is false.
            std::string fn = uri.empty() ? local : uri + "::" + local;
            yes = r.st.hooks.funcExists && r.st.hooks.funcExists(r.st.hooks.funcClientData, fn.c_str());
            r.scriptRan();
        }
        rsSetBool(result, yes);
        return 0;
    }
    case FN_KEY: {
        if (argc != 2) return error("key() needs two arguments!");
        RS args[2];
        if (int rc = evalArgs(c, call, ctxNode, position, nodeList, args)) return rc;
        return keyFunction(r, kelp_xpath::stringOf(&args[0].r), &args[1].r, ctxNode, result);
    }
    case FN_DOCUMENT: {
        if (argc < 1 || argc > 2) return error("wrong # of args in document() call!");
        RS args[2];
        if (int rc = evalArgs(c, call, ctxNode, position, nodeList, args)) return rc;
        // Both pointers are filled in even for a one-argument call; argc tells documentFunction
        // how many count.
        xpathResultSet *argv[2] = {&args[0].r, &args[1].r};
        return documentFunction(r, argc, argv, result);
    }
    case FN_FORMAT_NUMBER: {
        if (argc != 2 && argc != 3)
            return error("format-number: wrong # parameters: format-number(number, string, ?string?)!");
        RS args[3];
        if (int rc = evalArgs(c, call, ctxNode, position, nodeList, args)) return rc;
        // Entry 0 is the format used when no name is given, so decimalFormats must not be empty
        // here.
        const xsltDecimalFormat *df = &r.st.decimalFormats[0];
        if (argc == 3) {
            std::string uri, local;
            if (!qnameAt(c.exprContext, kelp_xpath::stringOf(&args[2].r), uri, local))
                return error("There isn't a namespace bound to the prefix.");
            df = nullptr;
            // Starts at 1, so entry 0 can't be picked by name. The loop ends at the first entry
            // whose local name and URI both match.
            for (size_t i = 1; i < r.st.decimalFormats.size() && !df; i++) {
                const xsltDecimalFormat &d = r.st.decimalFormats[i];
                if (d.name == local && d.uri == uri) df = &d;
            }
            if (!df) return error("There isn't a decimal format with this name.");
        }
        std::string pattern = kelp_xpath::stringOf(&args[1].r), out, msg;
        // A nonzero return means failure, with the reason in msg.
        if (xsltFormatNumber(kelp_xpath::numberOf(&args[0].r), pattern.data(), pattern.size(), df, &out, &msg))
            return error(msg);
        rsSetStringLen(result, out.data(), (int)out.size());
        return 0;
    }
    default:
        // strvalue may be null, and a std::string must not be built from a null pointer.
        return error("Unknown function '" + std::string(call->strvalue ? call->strvalue : "") + "'!");
    }
}

// Takes arguments that are already evaluated, unlike hostFunction. key() is answered here before
// the hook is considered; every other name goes to funcCB, whose return code is handed back
// unchanged.
int forwardFunction(void *cd, const char *name, domNode *ctxNode, int position,
                    xpathResultSet *nodeList, domNode *exprContext, int argc,
                    xpathResultSet **argv, xpathResultSet *result, char **errMsg) {
    Run &r = *static_cast<Run *>(cd);
    if (!std::strcmp(name, "key")) {  // key() in a pattern
        if (argc != 2) {
            setErr(errMsg, "key() needs two arguments!");
            return XPATH_EVAL_ERR;
        }
        return keyFunction(r, kelp_xpath::stringOf(argv[0]), argv[1], ctxNode, result);
    }
    if (!r.st.hooks.funcCB) {
        const char *sep = std::strstr(name, "::");
        // A name with "::" is reported bare, as in Unknown function urn:x::f, while a plain one is
        // quoted, as in Unknown function 'f'!
        setErr(errMsg, sep ? std::string("Unknown function ") + name
                           : std::string("Unknown function '") + name + "'!");
        return XPATH_EVAL_ERR;
    }
    int rc = r.st.hooks.funcCB(r.st.hooks.funcClientData, name, ctxNode, position, nodeList,
                               exprContext, argc, argv, result, errMsg);
    // Called whether or not the callback succeeded, before its code is returned.
    r.scriptRan();
    return rc;
}

}  // namespace kelp_xslt
