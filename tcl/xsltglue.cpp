// XSLT from Tcl: the xslt methods of nodes and documents, toXSLTcmd and
// the compiled-stylesheet commands it makes, xsl:message delivery to a
// script, and the loading of imported and included modules through the
// stylesheet's -externalentitycommand script.

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "tcl/objcmds.h"
#include "dom/xmlinput.h"
#include "tcl/xpathglue.h"
#include "xslt/xslt.h"

extern "C" int tcldom_XSLTObjCmd(ClientData cd, Tcl_Interp *interp, int objc,
                                 Tcl_Obj *const objv[]);

namespace {

char *tclCopy(const std::string &s)
{
    char *p = Tcl_Alloc(static_cast<unsigned>(s.size() + 1));
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// ---- module loading ---------------------------------------------------------

struct ParserHolder {
    XML_Parser parser;
    // Frees the parser on every way out. The holder has to outlive a failed parse, because the
    // error text reads the position from the parser.
    ~ParserHolder() { if (parser) XML_ParserFree(parser); }
};

// Runs the resolver script of `from` for href and parses what it answers
// (positions recorded when `from` records them).  A "filename" answer is
// refused for stylesheet modules.
domDocument *loadWithResolver(void *cd, domDocument *from, const char *baseURI, const char *href,
                              char **resolved, char **errMsg)
{
    auto *interp = static_cast<Tcl_Interp *>(cd);
    if (!from || !from->extResolver) {
        *errMsg = tclCopy("need resolver Script to include Stylesheet! (use \"-externalentitycommand\")");
        return nullptr;
    }
    Tcl_Preserve(interp);
    domDocument *doc = nullptr;
    domResolverAnswer answer;
    if (domCallResolver(interp, from->extResolver, baseURI, href, nullptr) != TCL_OK
        || !domDecodeAnswer(Tcl_GetObjResult(interp), &answer)) {
        *errMsg = tclCopy(Tcl_GetStringResult(interp));
    } else {
        Tcl_Channel chan = nullptr;
        const char *chanName = Tcl_GetString(answer.data);
        if (answer.type == DOM_ANSWER_FILENAME) {
            *errMsg = tclCopy("-externalentitycommand result type \"filename\" not yet implemented");
        } else if (answer.type == DOM_ANSWER_CHANNEL) {
            int mode = 0;
            chan = Tcl_GetChannel(interp, chanName, &mode);
            // A channel open only for writing is closed here and then treated as missing, so both
            // cases end in the same message and skip the parse.
            if (chan && !(mode & TCL_READABLE)) {
                domCloseAnswerChannel(interp, chan, chanName);
                chan = nullptr;
            }
            if (!chan) *errMsg = tclCopy("-externalentitycommand returned a channel that wasn't opened for reading");
        }
        if (answer.type == DOM_ANSWER_STRING || chan) {
            DomString base(answer.baseURL);
            DomString text(answer.data);
            domReadOptions options;
            domReadOptionsInit(&options);
            options.ignoreWhiteSpaces = 0;
            int line, col;
            // This is a probe: only the return code counts, and line and col are not read. Without
            // a document element the option stays off.
            options.storeLineColumn = from->documentElement
                && domGetLineColumn(from->documentElement, &line, &col) == 0;
            options.channel = chan;
            options.baseURI = base.c_str();
            options.extResolver = tclCopy(from->extResolver);
            // A string answer is already UTF-8, and naming the encoding overrides what its XML
            // declaration says. For a channel none is named, so expat goes by the document's own
            // mark or declaration. Without a separator expat does no namespace processing.
            ParserHolder holder{XML_ParserCreate_MM(chan ? nullptr : "UTF-8", nullptr, nullptr)};
            if (!holder.parser) throw std::bad_alloc();
            // Cleared so that text found in the result after a failed parse cannot be left over
            // from the resolver script.
            Tcl_ResetResult(interp);
            doc = domReadDocumentWithOptions(holder.parser, chan ? nullptr : text.c_str(),
                                             chan ? 0 : text.length(), &options, interp);
            if (chan) domCloseAnswerChannel(interp, chan, chanName);
            if (!doc) {
                std::string msg = std::string("Error while processing external entity \"") + href + "\":\n";
                // A message left in the interpreter wins; with an empty result, expat's own
                // position and reason are used.
                const char *ir = Tcl_GetStringResult(interp);
                if (*ir) {
                    msg += ir;
                } else {
                    msg += "At line " + std::to_string(XML_GetCurrentLineNumber(holder.parser))
                        + " character " + std::to_string(XML_GetCurrentColumnNumber(holder.parser))
                        + ": " + XML_ErrorString(XML_GetErrorCode(holder.parser));
                }
                *errMsg = tclCopy(msg);
            } else {
                *resolved = tclCopy(base.c_str());
            }
        }
        domReleaseAnswer(&answer);
    }
    Tcl_ResetResult(interp);
    Tcl_Release(interp);
    return doc;
}

// Builds its command name with the same prefix as tcldom_xpathFuncCallBack but only looks it up,
// so asking whether a function exists does not run it.
int functionExists(void *cd, const char *name)
{
    auto *interp = static_cast<Tcl_Interp *>(cd);
    std::string cmd = std::string("::dom::xpathFunc::") + name;
    return Tcl_FindCommand(interp, cmd.c_str(), nullptr, TCL_GLOBAL_ONLY) != nullptr;
}

// Members not set here stay zero. Both client data fields carry the interpreter, which the
// callbacks cast back from void *, so changing one side needs the other.
xsltHooks hooksFor(Tcl_Interp *interp)
{
    xsltHooks h{};
    h.funcCB = tcldom_xpathFuncCallBack;
    h.funcClientData = interp;
    h.funcExists = functionExists;
    h.load = loadWithResolver;
    h.loadClientData = interp;
    return h;
}

// ---- messages ---------------------------------------------------------------

struct MsgInfo {
    Tcl_Interp *interp;
    // Null without -xsltmessagecmd, in which case messages are dropped.
    Tcl_Obj *script;
};

void messageCallback(void *cd, const char *message, int length, int terminate)
{
    auto *mi = static_cast<MsgInfo *>(cd);
    if (!mi->script) return;
    // Each message extends a fresh copy, as appending needs an unshared list and must not lengthen
    // the caller's script. With the script {log x} and the message hi the command is "log x hi 0",
    // with 1 at the end if the message terminates. As a list element the message text is not
    // substituted.
    Tcl_Obj *cmd = Tcl_DuplicateObj(mi->script);
    Tcl_IncrRefCount(cmd);
    Tcl_ListObjAppendElement(nullptr, cmd, tcldomNewStringObj(message, static_cast<size_t>(length)));
    Tcl_ListObjAppendElement(nullptr, cmd, Tcl_NewBooleanObj(terminate));
    Tcl_Preserve(mi->interp);
    // The return code is not looked at: an error in the script is not passed on, and its text is
    // cleared next. The script sees global variables, not those of the calling procedure.
    Tcl_EvalObjEx(mi->interp, cmd, TCL_EVAL_GLOBAL | TCL_EVAL_DIRECT);
    Tcl_ResetResult(mi->interp);
    Tcl_Release(mi->interp);
    Tcl_DecrRefCount(cmd);
}

// ---- xslt -------------------------------------------------------------------

const char *const xsltOptions[] = {"-parameters", "-ignoreUndeclaredParameters",
                                   "-xsltmessagecmd", nullptr};

// The callers pass either source or compiled, and this decides the role of the document named in
// the arguments: with a source it is the stylesheet, without one it is the data for the compiled
// stylesheet. objv starts after the command and method words.
int applyXSLT(domNode *source, Tcl_Interp *interp, xsltState *compiled, int objc,
              Tcl_Obj *const objv[])
{
    const char *usage = source
        ? "wrong # args: should be \"nodeObj xslt ?-parameters parameterList? "
          "?-ignoreUndeclaredParameters? ?-xsltmessagecmd cmd? xsltDocNode ?varname?\""
        : "wrong # args: should be \"?-parameters parameterList? ?-ignoreUndeclaredParameters? "
          "?-xsltmessagecmd cmd? <xmlDocObj> ?objVar?\"";
    std::vector<std::string> params;
    bool haveParams = false, ignore = false;
    Tcl_Obj *script = nullptr;
    int i = 0;
    // The last word is not read as an option, since a document must follow. An unknown word with a
    // leading dash is an error here, unlike in nodeSelectNodes.
    while (objc - i > 1 && Tcl_GetString(objv[i])[0] == '-') {
        int opt;
        if (Tcl_GetIndexFromObj(interp, objv[i], xsltOptions, "option", 0, &opt) != TCL_OK)
            return TCL_ERROR;
        if (opt == 1) {
            ignore = true;
            i++;
            continue;
        }
        // Two words left would be the option and its value, with no document after them.
        if (objc - i == 2) {
            tcldomSetResult(interp, usage);
            return TCL_ERROR;
        }
        if (opt == 0) {
            if (haveParams) {
                tcldomSetResult(interp, "only one -parameters option allowed");
                return TCL_ERROR;
            }
            int n;
            Tcl_Obj **elems;
            if (Tcl_ListObjGetElements(nullptr, objv[i + 1], &n, &elems) != TCL_OK) {
                tcldomSetResult(interp, "ill-formed parameters list: the -parameters option needs a "
                                        "list of parameter name and parameter value pairs");
                return TCL_ERROR;
            }
            if (n % 2) {
                tcldomSetResult(interp, "parameter value missing: the -parameters option needs a "
                                        "list of parameter name and parameter value pairs");
                return TCL_ERROR;
            }
            for (int k = 0; k < n; k++) {
                DomString s(elems[k]);
                /* Parameters travel as C strings: a U+0000 would cut one
                 * short, and no XPath string can hold the character. */
                if (s.view().find('\0') != std::string_view::npos) {
                    tcldomSetResult(interp, "parameter names and values cannot hold the character U+0000");
                    return TCL_ERROR;
                }
                params.emplace_back(s.view());
            }
            haveParams = true;
        } else {
            script = objv[i + 1];
        }
        i += 2;
    }
    if (objc - i < 1 || objc - i > 2) {
        tcldomSetResult(interp, usage);
        return TCL_ERROR;
    }
    BusyMark docMark;
    domDocument *named = tcldomLookupDocument(interp, objv[i], &docMark.doc);
    if (!named) return TCL_ERROR;
    Tcl_Obj *varName = objc - i == 2 ? objv[i + 1] : nullptr;
    // Filled once params has its final size, since growth would move the strings these pointers
    // lead into. The NULL marks the end.
    std::vector<char *> array;
    for (std::string &s : params) array.push_back(s.data());
    array.push_back(nullptr);

    domDocument *sourceDoc = source ? source->ownerDocument : named;
    domDocument *sheetDoc = source ? named : nullptr;
    if (source && source->nodeType == ATTRIBUTE_NODE)
        sourceDoc = coerceToAttrNode(source)->parentNode->ownerDocument;
    // Scripts run during the transformation: the documents stay alive.
    HoldSet holds;
    holds.add(sourceDoc);
    holds.add(sheetDoc);
    MsgInfo mi{interp, script};
    if (script) Tcl_IncrRefCount(script);
    xsltHooks hooks = hooksFor(interp);
    char *err = nullptr;
    domDocument *result = nullptr;
    // The transformation gets the root of the source document, whichever of its nodes the method
    // was called on. An empty -parameters list passes an array holding just NULL; without the
    // option a null pointer is passed.
    int rc = xsltProcess(sheetDoc, sourceDoc->rootNode, compiled, haveParams ? array.data() : nullptr,
                         ignore, &hooks, messageCallback, &mi, &err, &result);
    if (script) Tcl_DecrRefCount(script);
    if (rc < 0) {
        Tcl_ResetResult(interp);
        tcldomSetResult(interp, err ? err : "transformation failed");
        if (err) Tcl_Free(err);
        return TCL_ERROR;
    }
    return tcldom_returnDocumentObj(interp, result, varName != nullptr, varName, 1);
}

void freeStateLater(char *state) { xsltFreeStateWrapper(state); }

// Runs when the command is deleted, which a script may do in the middle of a transformation.
// Tcl_EventuallyFree then waits for the Tcl_Release in tcldom_XSLTObjCmd, so the state in use
// survives until there.
extern "C" void deleteXSLTCmd(ClientData cd)
{
    Tcl_EventuallyFree(cd, freeStateLater);
}

}  // namespace

// $node xslt ?options? xsltDoc ?varName?
int nodeXslt(Tcl_Interp *interp, domNode *node, int objc, Tcl_Obj *const objv[])
{
    if (objc < 3) {
        Tcl_WrongNumArgs(interp, 2, objv,
                         "?-parameters parameterList? ?-ignoreUndeclaredParameters? "
                         "?-xsltmessagecmd cmd? <xsltDocNode> ?objVar?");
        return TCL_ERROR;
    }
    return applyXSLT(node, interp, nullptr, objc - 2, objv + 2);
}

// $doc xslt ?options? xsltDoc ?varName?
int docXslt(DocCall &call)
{
    // The longest call without a repeated option has the command and method, -parameters with its
    // list, the flag, -xsltmessagecmd with its script, and the document and variable: 2 + 2 + 1 +
    // 2 + 2 = 9.
    if (call.objc < 3 || call.objc > 9) {
        return tcldomWrongArgs(call.interp, call.objv,
                               "?-parameters parameterList? ?-ignoreUndeclaredParameters? "
                               "?-xsltmessagecmd cmd? <xsltDocNode> ?objVar?");
    }
    return applyXSLT(call.doc->rootNode, call.interp, nullptr, call.objc - 2, call.objv + 2);
}

// $doc toXSLTcmd ?objVar?
int docToXSLTcmd(DocCall &call)
{
    Tcl_Interp *interp = call.interp;
    if (call.objc > 3) return tcldomWrongArgs(interp, call.objv, "?objVar?");
    Tcl_Obj *varName = call.objc == 3 ? call.objv[2] : nullptr;
    domDocument *doc = call.doc;
    // On failure a given variable is set to an empty string, so that it does not go on naming an
    // earlier object. The message is set last, since traces on the variable may change the result.
    auto failWith = [&](const std::string &msg) {
        if (varName) {
            Tcl_UnsetVar(interp, Tcl_GetString(varName), 0);
            Tcl_SetVar(interp, Tcl_GetString(varName), "", 0);
        }
        tcldomSetResult(interp, msg);
        return TCL_ERROR;
    };
    // The compiled state takes the document over, so a second reference to it, or a missing
    // command in this interpreter, is refused before anything is changed.
    if (doc->refCount > 1 || !tcldom_getDocCmdInfo(interp, doc))
        return failWith("toXSLTcmd not allowed for a document held by another interpreter or thread");
    // Two hex digits per byte and room for the end make 19 bytes for an 8-byte integer. Document
    // number 26 gives the command XSLTcmd0x1a.
    char hex[2 * sizeof(uintptr_t) + 3];
    std::snprintf(hex, sizeof hex, "%jx", static_cast<uintmax_t>(doc->documentNumber));
    std::string name = std::string("XSLTcmd0x") + hex;
    Tcl_CmdInfo info;
    if (Tcl_GetCommandInfo(interp, name.c_str(), &info))
        return failWith("command \"" + name + "\" already exists");
    xsltHooks hooks = hooksFor(interp);
    char *err = nullptr;
    // Compiling may run resolver scripts through loadWithResolver, so the document is marked for
    // just that time.
    tcldom_docBusy(doc);
    xsltState *state = xsltCompileStylesheet(doc, &hooks, 0, &err);
    tcldom_docIdle(doc);
    if (!state) {
        std::string msg = err ? err : "compilation failed";
        if (err) Tcl_Free(err);
        return failWith(msg);
    }
    // The state owns the document now; its command and names go.
    doc->nodeFlags |= DOC_FLAG_KEEP;
    // Comes only after a successful compile: a failure above leaves the document and its command
    // with the script.
    tcldom_deleteDoc(interp, doc);
    // From here on the command owns the state, and deleteXSLTCmd is what gets it freed.
    Tcl_CreateObjCommand(interp, name.c_str(), tcldom_XSLTObjCmd, state, deleteXSLTCmd);
    Tcl_Obj *nameObj = Tcl_NewStringObj(name.c_str(), -1);
    if (varName) {
        Tcl_UnsetVar(interp, Tcl_GetString(varName), 0);
        Tcl_ObjSetVar2(interp, varName, nullptr, nameObj, 0);
    }
    Tcl_SetObjResult(interp, nameObj);
    return TCL_OK;
}

extern "C" int tcldom_XSLTObjCmd(ClientData cd, Tcl_Interp *interp, int objc,
                                 Tcl_Obj *const objv[])
{
    auto *state = static_cast<xsltState *>(cd);
    CommandScope scope(tcldom_getThreadData(), 0);
    return tcldomGuard(interp, [&] {
        if (objc < 2 || objc > 9) {
            Tcl_WrongNumArgs(interp, 1, objv, "option ?arg ...?");
            return TCL_ERROR;
        }
        char *msg = nullptr;
        const char *first = Tcl_GetString(objv[1]);
        int rc;
        // Keeps the state through the call, as a script or the word delete may remove the command
        // that owns it. The release below has to be the last use.
        Tcl_Preserve(state);
        // An option or the name of a document as first word goes straight to the transformation
        // and wins over the words transform and delete.
        if (first[0] == '-' || tcldom_getDocumentFromName(interp, const_cast<char *>(first), &msg)) {
            rc = applyXSLT(nullptr, interp, state, objc - 1, objv + 1);
        } else {
            static const char *const words[] = {"transform", "delete", nullptr};
            int index;
            if (Tcl_GetIndexFromObj(interp, objv[1], words, "option", 0, &index) != TCL_OK) {
                rc = TCL_ERROR;
            } else if (index == 0) {
                // The word transform alone leaves no arguments, which applyXSLT answers with its
                // usage text.
                rc = applyXSLT(nullptr, interp, state, objc - 2, objv + 2);
            } else if (objc != 2) {
                Tcl_WrongNumArgs(interp, 2, objv, "");
                rc = TCL_ERROR;
            } else {
                // Deletes by the word the command was called with, so a renamed command works too.
                Tcl_DeleteCommand(interp, Tcl_GetString(objv[0]));
                rc = TCL_OK;
            }
        }
        Tcl_Release(state);
        return rc;
    });
}
