// XPath from Tcl: the selectNodes method, XPath values as Tcl values, and
// XPath extension functions written in Tcl (::dom::xpathFunc::<name>).

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "tcl/objcmds.h"
#include "tcl/xpathglue.h"
#include "xpath/xpath.h"

namespace {

// The copy comes from Tcl_Alloc and gets its NUL here, since a string_view need not end in one.
// The receiver frees it with Tcl_Free, as Message in nodeSelectNodes does.
char *tclAllocCopy(std::string_view s)
{
    char *p = Tcl_Alloc(static_cast<unsigned>(s.size() + 1));
    std::memcpy(p, s.data(), s.size());
    p[s.size()] = '\0';
    return p;
}

// Hands back the error code so that a caller can set the message and leave in a single return
// statement.
int funcError(char **errMsg, std::string_view msg)
{
    *errMsg = tclAllocCopy(msg);
    return XPATH_EVAL_ERR;
}

// Prefix mappings given with -namespaces, as the NULL-terminated array of
// alternating prefixes and URIs the engine reads.
struct Mappings {
    // array points into these strings, so they must neither move nor change while the engine reads
    // it. A copied Mappings would still point at the strings of the first one.
    std::vector<std::string> strings;
    std::vector<char *> array;
    bool given = false;

    // Returns false, before anything is changed, for a value that is no list or has an odd number
    // of elements. A second call replaces the mappings of the first. {p urn:a} gives the array p,
    // urn:a, NULL; an empty list gives NULL alone and still counts as given.
    bool set(Tcl_Obj *list)
    {
        int n;
        Tcl_Obj **elems;
        if (Tcl_ListObjGetElements(nullptr, list, &n, &elems) != TCL_OK || n % 2) return false;
        strings.clear();
        for (int i = 0; i < n; i++) {
            DomString s(elems[i]);
            strings.emplace_back(s.view());
        }
        array.clear();
        // The pointers are taken only after the last emplace_back: a growing vector moves its
        // strings, and short ones carry their text inside the moved object.
        for (std::string &s : strings) array.push_back(s.data());
        array.push_back(nullptr);
        given = true;
        return true;
    }
};

// Whether every node of rs is still in use (see tcldomNodeAlive).
bool nodesAlive(const xpathResultSet *rs)
{
    if (rs->type != NodeSetResult) return true;
    for (int i = 0; i < rs->nrNodes; i++) {
        if (!tcldomNodeAlive(rs->nodes[i])) return false;
    }
    return true;
}

// The same for what a call of an extension function was given: the
// context node and the arguments.  (The context node list is not scanned
// on every call: a node of it deleted meanwhile is caught when it becomes
// the context of a later call, or in the result.)
bool nodesAlive(const domNode *ctxNode, int argc, xpathResultSet **argv)
{
    // A null context node counts as alive; the callback passes the script an empty word for it.
    if (ctxNode && !tcldomNodeAlive(ctxNode)) return false;
    for (int i = 0; i < argc; i++) {
        if (!nodesAlive(argv[i])) return false;
    }
    return true;
}

struct ResultHolder {
    xpathResultSet rs;
    ResultHolder() { xpathRSInit(&rs); }
    ~ResultHolder() { xpathRSFree(&rs); }
};

}  // namespace

// The value is written first and the type name last, once the node set branch has settled on it.
extern "C" int tcldom_xpathResultSet(Tcl_Interp *interp, xpathResultSet *rs, Tcl_Obj *typeObj,
                                     Tcl_Obj *valueObj)
{
    const char *type = "empty";
    Tcl_SetStringObj(valueObj, "", 0);
    switch (rs->type) {
    case EmptyResult: break;
    case BoolResult:
        type = "bool";
        Tcl_SetIntObj(valueObj, rs->intvalue ? 1 : 0);
        break;
    case IntResult:
        type = "number";
        Tcl_SetIntObj(valueObj, rs->intvalue);
        break;
    case RealResult:
        type = "number";
        Tcl_SetDoubleObj(valueObj, rs->realvalue);
        break;
    case NaNResult: type = "number"; Tcl_SetStringObj(valueObj, "NaN", -1); break;
    case InfResult: type = "number"; Tcl_SetStringObj(valueObj, "Infinity", -1); break;
    case NInfResult: type = "number"; Tcl_SetStringObj(valueObj, "-Infinity", -1); break;
    case StringResult: {
        type = "string";
        // The engine's text is converted in an object of its own and the bytes are then copied,
        // because valueObj belongs to the caller and cannot be swapped for the new object.
        Tcl_Obj *s = tcldomNewStringObj(rs->string, static_cast<size_t>(rs->stringLen));
        Tcl_IncrRefCount(s);
        int len;
        const char *bytes = Tcl_GetStringFromObj(s, &len);
        Tcl_SetStringObj(valueObj, bytes, len);
        Tcl_DecrRefCount(s);
        break;
    }
    case NodeSetResult: {
        type = "nodes";
        // The type is judged against the first node: all of one kind other than attribute gives
        // "nodes", all attributes give "attrnodes", and an element followed by a text node is
        // already "mixed". An empty set stays "nodes" with an empty list.
        int firstKind = rs->nrNodes ? rs->nodes[0]->nodeType : 0;
        bool mixed = false;
        // The elements are made first and become the list in one step; a
        // node's name is the object its command keeps (the list holds a
        // reference), so that calls of the names find the command without
        // a lookup.
        std::vector<Tcl_Obj *> elems;
        elems.reserve(static_cast<size_t>(rs->nrNodes));
        // Drops the references taken in the loop, also when an exception cuts it short; the
        // finished list has taken its own by then.
        struct Release {
            std::vector<Tcl_Obj *> &objs;
            ~Release() { for (Tcl_Obj *o : objs) Tcl_DecrRefCount(o); }
        } release{elems};
        const char *lastAttrName = nullptr;
        Tcl_Obj *lastAttrNameObj = nullptr;  // held by the pairs made with it
        for (int i = 0; i < rs->nrNodes; i++) {
            domNode *n = rs->nodes[i];
            if (n->nodeType != firstKind) mixed = true;
            Tcl_Obj *elem;
            if (n->nodeType == ATTRIBUTE_NODE) {
                domAttrNode *a = coerceToAttrNode(n);
                // Attribute names are interned: runs of one name (//x/@y)
                // share its object.
                if (a->nodeName != lastAttrName) {
                    lastAttrName = a->nodeName;
                    lastAttrNameObj = tcldomNewStringObj(a->nodeName, std::strlen(a->nodeName));
                }
                Tcl_Obj *pair[2] = {lastAttrNameObj,
                                    tcldomNewStringObj(a->nodeValue,
                                                       static_cast<size_t>(a->valueLength))};
                elem = Tcl_NewListObj(2, pair);
            } else {
                elem = tcldomNodeName(interp, n);
            }
            Tcl_IncrRefCount(elem);
            elems.push_back(elem);
        }
        Tcl_SetListObj(valueObj, rs->nrNodes, elems.data());
        if (mixed) type = "mixed";
        else if (firstKind == ATTRIBUTE_NODE) type = "attrnodes";
        break;
    }
    }
    Tcl_SetStringObj(typeObj, type, -1);
    return TCL_OK;
}

// Builds one command line and evaluates it: command name, context node, position, then a type and
// a value for the node list and for each argument. The words are kept with a reference each, and
// the loop after the try block releases them after success, error or exception. Exceptions are
// turned into messages, so that none passes into the engine.
extern "C" int tcldom_xpathFuncCallBack(void *clientData, const char *functionName,
                                        domNode *ctxNode, int position,
                                        xpathResultSet *nodeList, domNode * /*exprContext*/,
                                        int argc, xpathResultSet **argv,
                                        xpathResultSet *result, char **errMsg)
{
    auto *interp = static_cast<Tcl_Interp *>(clientData);
    std::vector<Tcl_Obj *> words;
    int code = XPATH_EVAL_ERR;
    try {
        Tcl_Obj *nameObj = tcldomNewStringObj(functionName, std::strlen(functionName));
        Tcl_IncrRefCount(nameObj);
        std::string name = Tcl_GetString(nameObj);
        Tcl_DecrRefCount(nameObj);
        std::string cmdName = "::dom::xpathFunc::" + name;
        Tcl_Command cmd = Tcl_FindCommand(interp, cmdName.c_str(), nullptr, TCL_GLOBAL_ONLY);
        // This return and the next two leave before a word is held, so they need not pass the
        // release loop at the end.
        if (!cmd) return funcError(errMsg, "Unknown XPath function: \"" + name + "\"!");
        Tcl_CmdInfo info;
        if (!Tcl_GetCommandInfoFromToken(cmd, &info) || !info.objProc)
            return funcError(errMsg, "can't access Tcl level method!");
        // There are five fixed words (name, context node, position, node list type and value) and
        // two per argument: 22 arguments make 49 words and pass, 23 make 51 and are refused.
        if (2 * argc + 5 > 49) return funcError(errMsg, "too many args for Tcl level method!");

        auto hold = [&](Tcl_Obj *o) {
            Tcl_IncrRefCount(o);
            words.push_back(o);
            return o;
        };
        hold(Tcl_NewStringObj(cmdName.data(), static_cast<int>(cmdName.size())));
        if (ctxNode && ctxNode->nodeType == ATTRIBUTE_NODE) {
            // An attribute context node is passed as in node sets.
            domAttrNode *a = coerceToAttrNode(ctxNode);
            Tcl_Obj *pair[2] = {tcldomNewStringObj(a->nodeName, std::strlen(a->nodeName)),
                                tcldomNewStringObj(a->nodeValue,
                                                   static_cast<size_t>(a->valueLength))};
            hold(Tcl_NewListObj(2, pair));
        } else {
            hold(ctxNode ? tcldom_createNodeObj(interp, ctxNode) : Tcl_NewObj());
        }
        hold(Tcl_NewIntObj(position));
        bool converted = true;
        auto addValue = [&](xpathResultSet *rs) {
            // Both objects are held before they are filled; with a single reference they still
            // count as unshared, so tcldom_xpathResultSet may write into them.
            Tcl_Obj *type = hold(Tcl_NewObj());
            Tcl_Obj *value = hold(Tcl_NewObj());
            if (tcldom_xpathResultSet(interp, rs, type, value) != TCL_OK) converted = false;
        };
        addValue(nodeList);
        for (int i = 0; i < argc && converted; i++) addValue(argv[i]);
        if (!converted) {
            code = funcError(errMsg, Tcl_GetStringResult(interp));
        } else {
            // The script may delete the interpreter, whose result is still read afterwards.
            Tcl_Preserve(interp);
            int rc = Tcl_EvalObjv(interp, static_cast<int>(words.size()), words.data(), 0);
            // The two failing branches below only set the message and rely on this code.
            code = XPATH_EVAL_ERR;
            // Checked only after success, since a failing script ends in an error anyway. A script
            // that deletes its context node and returns normally ends up here.
            if (rc == TCL_OK && !nodesAlive(ctxNode, argc, argv)) {
                // A node the evaluation goes on with was deleted meanwhile.
                funcError(errMsg, "node has been deleted");
                Tcl_ResetResult(interp);
            } else if (rc != TCL_OK) {
                funcError(errMsg, "Tcl error while executing XPATH extension function '" + name +
                                      "':\n" + Tcl_GetStringResult(interp));
                Tcl_ResetResult(interp);
            } else {
                code = tcldomXPathFuncValue(interp, name, Tcl_GetObjResult(interp), result,
                                            errMsg);
                if (code == 0) Tcl_ResetResult(interp);
            }
            Tcl_Release(interp);
        }
    } catch (const std::bad_alloc &) {
        code = funcError(errMsg, "out of memory");
    } catch (...) {
        code = funcError(errMsg, "internal error");
    }
    for (Tcl_Obj *o : words) Tcl_DecrRefCount(o);
    return code;
}

// A list of one element is a string, so a script may simply return abc. But "hello world" is read
// as the type "hello" and refused as unknown, and an empty result fails as a wrong tuple. Running
// out of memory is thrown as std::bad_alloc, which the callback catches.
int tcldomXPathFuncValue(Tcl_Interp *interp, const std::string &name, Tcl_Obj *value,
                         xpathResultSet *result, char **errMsg)
{
    // The callback passes the interpreter's own result. An error message from the conversions
    // below would replace that result and could free the list elems points into, were it not held
    // here.
    Tcl_IncrRefCount(value);
    struct Release {
        Tcl_Obj *o;
        ~Release() { Tcl_DecrRefCount(o); }
    } release{value};
    xpathRSFree(result);
    xpathRSInit(result);
    int n;
    Tcl_Obj **elems;
    if (Tcl_ListObjGetElements(interp, value, &n, &elems) != TCL_OK)
        return funcError(errMsg, Tcl_GetStringResult(interp));
    if (n == 1) {
        DomString s(elems[0]);
        if (rsSetStringLen(result, s.c_str(), s.length()) != 0) throw std::bad_alloc();
        return 0;
    }
    if (n != 2) return funcError(errMsg, "wrong return tuple; must be {type value}!");
    std::string type = Tcl_GetString(elems[0]);
    if (type == "bool") {
        int b;
        if (Tcl_GetBooleanFromObj(interp, elems[1], &b) != TCL_OK)
            return funcError(errMsg, Tcl_GetStringResult(interp));
        rsSetBool(result, b);
    } else if (type == "number") {
        int i;
        double d;
        // The integer is tried first, without an error message, so that 3 stays an integer. 3.5
        // fails here and is read as a double, whose failure does leave the message used below.
        if (Tcl_GetIntFromObj(nullptr, elems[1], &i) == TCL_OK) {
            rsSetInt(result, i);
        } else if (Tcl_GetDoubleFromObj(interp, elems[1], &d) == TCL_OK) {
            rsSetNumber(result, d);
        } else {
            return funcError(errMsg, Tcl_GetStringResult(interp));
        }
    } else if (type == "string" || type == "attrvalues") {
        DomString s(elems[1]);
        if (rsSetStringLen(result, s.c_str(), s.length()) != 0) throw std::bad_alloc();
    } else if (type == "nodes") {
        int count;
        Tcl_Obj **names;
        if (Tcl_ListObjGetElements(nullptr, elems[1], &count, &names) != TCL_OK)
            return funcError(errMsg, "value not a node list!");
        // The evaluation keeps these nodes: their documents are held by
        // the operation running it (by this call alone when it made none).
        HoldSet *outer = HoldSet::innermost();
        HoldSet local;
        HoldSet &holds = outer ? *outer : local;
        for (int i = 0; i < count; i++) {
            const char *msg = nullptr;
            domNode *node = tcldomLookupHeldNode(interp, Tcl_GetString(names[i]), holds, &msg);
            if (!node) {
                // Nodes added before the bad name are discarded, so a failed call leaves an empty
                // result.
                xpathRSFree(result);
                xpathRSInit(result);
                return funcError(errMsg, msg ? msg : "parameter not a domNode!");
            }
            if (rsAddNodeFast(result, node) != 0) throw std::bad_alloc();
        }
        // Nodes from a script may come in any order, and twice.
        sortByDocOrder(result);
    } else if (type == "attrnodes") {
        return funcError(errMsg, "attrnodes not implemented yet!");
    } else {
        return funcError(errMsg, "Unknown type of return value \"" + type +
                                     "\" from tcl coded XPath function \"" + name + "\"!");
    }
    return 0;
}

// $node selectNodes ?-namespaces prefixUriList? ?-cache <boolean>? xpathQuery ?typeVar?
int nodeSelectNodes(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    // Tcl_GetIndexFromObj also accepts unique abbreviations of these, so -n and -c work.
    static const char *const options[] = {"-namespaces", "-cache", nullptr};
    if (objc < 3) {
        tcldomSetResult(interp, "Wrong # of arguments.");
        return TCL_ERROR;
    }
    Mappings mappings;
    int useCache = 0;
    int pos = 2;
    // An option needs a word after it; a word that is no option is the query.
    while (objc - pos >= 2 && Tcl_GetString(objv[pos])[0] == '-') {
        int which;
        // No message is asked for, as a failed match is no error: in "selectNodes -1 t" the first
        // word is the query. As the last word even -cache is taken as one.
        if (Tcl_GetIndexFromObj(nullptr, objv[pos], options, "option", 0, &which) != TCL_OK)
            break;
        if (which == 0) {
            if (!mappings.set(objv[pos + 1])) {
                tcldomSetResult(interp, "The \"-namespaces\" option requires a 'prefix "
                                        "namespace' pairs list as argument");
                return TCL_ERROR;
            }
        } else if (Tcl_GetBooleanFromObj(interp, objv[pos + 1], &useCache) != TCL_OK) {
            return TCL_ERROR;
        }
        pos += 2;
    }
    if (objc - pos < 1 || objc - pos > 2) {
        tcldomSetResult(interp, "Wrong # of arguments.");
        return TCL_ERROR;
    }
    domDocument *doc = node->ownerDocument;
    // Mappings given with the call replace the document's own instead of adding to them; with an
    // empty list the engine gets an empty array even if doc->nsMappings has entries.
    char **prefixes = mappings.given ? mappings.array.data() : doc->nsMappings;
    xpathCache *cache = useCache ? tcldomDocCache(doc) : nullptr;
    DomString query(objv[pos]);
    // interp comes back to tcldom_xpathFuncCallBack as its clientData, so both places must agree
    // on the type.
    xpathCBs cbs{nullptr, nullptr, tcldom_xpathFuncCallBack, interp};
    ResultHolder result;
    // Extension functions may delete or move what the evaluation keeps:
    // the documents stay until the result is made.
    HoldSet holds;
    holds.add(doc);
    // Owns the message the evaluation may set and frees it at the return, after its text was
    // copied into the interpreter's result.
    struct Message {
        char *text = nullptr;
        ~Message() { if (text) Tcl_Free(text); }
    } message;
    char *&errMsg = message.text;
    int rc = xpathEval(node, node, query.c_str(), prefixes, &cbs, cache, &errMsg, &result.rs);
    int code = TCL_OK;
    if (rc != XPATH_OK) {
        tcldomSetResult(interp, errMsg ? errMsg : "XPath evaluation failed");
        code = TCL_ERROR;
    } else {
        Tcl_Obj *type = Tcl_NewObj();
        Tcl_Obj *value = Tcl_NewObj();
        Tcl_IncrRefCount(type);
        Tcl_IncrRefCount(value);
        // Extension functions may have run scripts in this interpreter; what they left must not
        // mix with the answer.
        Tcl_ResetResult(interp);
        // Nodes deleted meanwhile (or whose document was) are not handed out.
        code = nodesAlive(&result.rs) ? tcldom_xpathResultSet(interp, &result.rs, type, value)
                                      : tcldomNodeDeleted(interp);
        if (code == TCL_OK) {
            // The result takes its own reference to value. It is set before the variable so that a
            // failed write, through a trace for example, leaves its error message in place of the
            // nodes.
            Tcl_SetObjResult(interp, value);
            if (objc - pos == 2 &&
                !Tcl_ObjSetVar2(interp, objv[pos + 1], nullptr, type, TCL_LEAVE_ERR_MSG))
                code = TCL_ERROR;
        }
        Tcl_DecrRefCount(type);
        Tcl_DecrRefCount(value);
    }
    return code;
}
