// dom parse, and the messages of failed parses.

#include <cstring>
#include <memory>
#include <string>

#include "dom/utf8.h"
#include "dom/xmlinput.h"
#include "parsers/parsers.h"
#include "tcl/domcmd.h"

namespace {

// Turns the words of a parse call into settings, runs one of two kinds of parser and hands back
// either a document name or an error message. tcldomParse reads the options first, sends -simple
// and -html calls to parseWithoutExpat, and builds the rest with an expat parser from text or a
// channel. Settings travel in one ParseSettings value, which borrows its Tcl objects from the
// caller's words. The two functions with C linkage at the end word the failures, one from expat's
// state, the other from a message and a byte position.
const char *const parseOptions[] = {
    "-keepEmpties", "-simple", "-html", "-feedbackAfter", "-channel", "-baseurl",
    "-externalentitycommand", "-useForeignDTD", "-paramentityparsing", nullptr,
};
// Same order as parseOptions: the index Tcl finds in that table is cast to this type, so an entry
// added to one must go at the same place in the other.
enum ParseOption {
    OPT_KEEP_EMPTIES, OPT_SIMPLE, OPT_HTML, OPT_FEEDBACK, OPT_CHANNEL, OPT_BASEURL,
    OPT_EXTERNAL, OPT_FOREIGN_DTD, OPT_PARAM_ENTITY,
};

// The defaults hold for a call without options. The Tcl_Obj pointers are taken from objv without a
// reference count, so they are good only while the command's words are.
struct ParseSettings {
    int ignoreWhiteSpaces = 1;
    bool simple = false;
    bool html = false;
    int feedbackAfter = 0;
    Tcl_Channel channel = nullptr;
    Tcl_Obj *baseurl = nullptr;
    Tcl_Obj *extResolver = nullptr;
    int useForeignDTD = 0;
    int paramEntityParsing = XML_PARAM_ENTITY_PARSING_ALWAYS;
};

// Returns TCL_ERROR so that callers can set the message and leave in one statement.
int missing(Tcl_Interp *interp, const char *option, const char *what)
{
    tcldomSetResult(interp, std::string("The \"dom parse\" option \"") + option + "\" requires " +
                                what + " as argument.");
    return TCL_ERROR;
}

int usage(Tcl_Interp *interp)
{
    tcldomSetResult(interp, tcldomDomUsage());
    return TCL_ERROR;
}

// Reads the options from objv[*pos]; leaves *pos at the first other word.
int readOptions(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int *pos,
                ParseSettings &ps)
{
    int i = *pos;
    // An empty word ends the options, since its first byte is the terminating NUL. Any word
    // starting with "-" counts as an option, so it can't be the XML text.
    while (i < objc && Tcl_GetString(objv[i])[0] == '-') {
        int option;
        // Flags of 0 allow unique abbreviations: "-k" selects -keepEmpties. On failure Tcl leaves
        // the message in interp.
        if (Tcl_GetIndexFromObj(interp, objv[i], parseOptions, "option", 0, &option) != TCL_OK) {
            return TCL_ERROR;
        }
        // From here i is at the option's possible value. Plain flags use continue, which goes back
        // to the while loop and leaves that word unread; options with a value break out of the
        // switch to the increment at the bottom.
        i++;
        bool hasValue = i < objc;
        switch (static_cast<ParseOption>(option)) {
        case OPT_KEEP_EMPTIES: ps.ignoreWhiteSpaces = 0; continue;
        case OPT_SIMPLE: ps.simple = true; continue;
        // Also sets simple, because tcldomParse chooses the path without expat, and refuses
        // channels, by that flag alone.
        case OPT_HTML: ps.simple = ps.html = true; continue;
        case OPT_FEEDBACK:
            if (!hasValue) return missing(interp, "-feedbackAfter", "an integer");
            // Passing no interpreter keeps Tcl's own message out, so the one below is the only one
            // set.
            if (Tcl_GetIntFromObj(nullptr, objv[i], &ps.feedbackAfter) != TCL_OK) {
                tcldomSetResult(interp, "-feedbackAfter must have an integer argument");
                return TCL_ERROR;
            }
            break;
        case OPT_CHANNEL: {
            if (!hasValue) return missing(interp, "-channel", "a tcl channel");
            int mode = 0;
            const char *name = Tcl_GetString(objv[i]);
            ps.channel = Tcl_GetChannel(interp, name, &mode);
            if (!ps.channel) return TCL_ERROR;
            if (!(mode & TCL_READABLE)) {
                tcldomSetResult(interp, std::string("channel \"") + name +
                                            "\" wasn't opened for reading");
                return TCL_ERROR;
            }
            break;
        }
        case OPT_BASEURL:
            if (!hasValue) {
                return missing(interp, "-baseurl", "the base URL of the document to parse");
            }
            ps.baseurl = objv[i];
            break;
        case OPT_EXTERNAL:
            if (!hasValue) return missing(interp, "-externalentitycommand", "a script");
            ps.extResolver = objv[i];
            break;
        case OPT_FOREIGN_DTD:
            if (!hasValue) return usage(interp);
            if (Tcl_GetBooleanFromObj(interp, objv[i], &ps.useForeignDTD) != TCL_OK) {
                return TCL_ERROR;
            }
            break;
        case OPT_PARAM_ENTITY: {
            if (!hasValue) {
                tcldomSetResult(interp, "-paramEntityParsing requires 'always', 'never' or "
                                        "'notstandalone' as argument");
                return TCL_ERROR;
            }
            // Paired by position with codes: "notstandalone" gives v = 2 and so codes[2].
            static const char *const values[] = {"always", "never", "notstandalone", nullptr};
            static const int codes[] = {XML_PARAM_ENTITY_PARSING_ALWAYS,
                                        XML_PARAM_ENTITY_PARSING_NEVER,
                                        XML_PARAM_ENTITY_PARSING_UNLESS_STANDALONE};
            int v;
            if (Tcl_GetIndexFromObj(interp, objv[i], values, "value", 0, &v) != TCL_OK) {
                return TCL_ERROR;
            }
            ps.paramEntityParsing = codes[v];
            break;
        }
        }
        i++;
    }
    *pos = i;
    return TCL_OK;
}

// Frees the parser on every way out of tcldomParse, exceptions included.
struct ParserHolder {
    XML_Parser parser;
    ~ParserHolder() { if (parser) XML_ParserFree(parser); }
};

// A Tcl_Alloc'd copy of the resolver script for the document, or NULL.
char *resolverCopy(Tcl_Obj *script)
{
    if (!script) return nullptr;
    int len = 0;
    const char *s = Tcl_GetStringFromObj(script, &len);
    // One byte more than the length, for the NUL that memcpy brings along: a 5-byte script takes
    // 6. The attempt form returns NULL when memory runs out, where Tcl_Alloc would panic.
    char *copy = Tcl_AttemptAlloc(static_cast<unsigned>(len) + 1);
    if (!copy) throw std::bad_alloc();
    std::memcpy(copy, s, static_cast<size_t>(len) + 1);
    return copy;
}

// dom parse -simple|-html ... xml ?objVar?: the readers of parsers/, on
// the text only.
int parseWithoutExpat(Tcl_Interp *interp, const ParseSettings &ps, Tcl_Obj *xmlObj,
                      Tcl_Obj *varName)
{
    DomString xml(xmlObj);
    // Stays negative unless the parser reports a place, which decides the form of the message
    // below.
    int pos = -1;
    char *errStr = nullptr;
    domDocument *doc;
    if (ps.html) {
        doc = HTML_SimpleParseDocument(xml.c_str(), xml.length(), ps.ignoreWhiteSpaces, &pos,
                                       &errStr);
    } else {
        std::unique_ptr<DomString> baseurl;
        if (ps.baseurl) baseurl = std::make_unique<DomString>(ps.baseurl);
        char *resolver = resolverCopy(ps.extResolver);
        doc = XML_SimpleParseDocument(xml.c_str(), xml.length(), ps.ignoreWhiteSpaces,
                                      baseurl ? baseurl->c_str() : nullptr, resolver, &pos,
                                      &errStr);
    }
    // Success takes both a document and no message; a document that comes with a message is freed
    // and the call fails.
    if (doc && !errStr) return tcldom_returnDocumentObj(interp, doc, varName != nullptr, varName, 1);
    if (doc) domFreeDocument(doc, nullptr, nullptr);
    Tcl_ResetResult(interp);
    if (pos < 0) {
        tcldomSetResult(interp, errStr ? errStr : "out of memory");
    } else {
        // errStr may still be NULL here; the message then has empty quotes.
        tcldom_setPositionError(interp, errStr, pos, xml.c_str(), xml.length());
    }
    if (errStr) Tcl_Free(errStr);
    return TCL_ERROR;
}

}  // namespace

// dom parse ?-keepEmpties? ?-channel chan? ... ?xml? ?objVar?
// Builds a document from XML text or a channel with expat.
int tcldomParse(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    ParseSettings ps;
    int pos = 2;
    if (readOptions(interp, objc, objv, &pos, ps) != TCL_OK) return TCL_ERROR;

    Tcl_Obj *xmlObj = nullptr;
    Tcl_Obj *varName = nullptr;
    if (ps.channel) {
        if (objc - pos > 1) return usage(interp);
        // Checked after all options are read, so the order of -channel and -simple doesn't matter.
        if (ps.simple) {
            tcldomSetResult(interp, "simple and/or HTML parser(s)  don't support channel reading");
            return TCL_ERROR;
        }
        if (pos < objc) varName = objv[pos];
    } else {
        if (pos >= objc) return usage(interp);
        xmlObj = objv[pos];
        if (pos + 1 < objc) varName = objv[pos + 1];
    }
    // xmlObj can't be NULL here, because the channel branch has already turned -simple away.
    if (ps.simple) return parseWithoutExpat(interp, ps, xmlObj, varName);

    // Tcl strings reach expat as standard UTF-8, declared as such (the
    // text's own encoding declaration no longer applies); channels are
    // read by the builder, which knows how the channel is configured.
    std::unique_ptr<DomString> xml;
    if (xmlObj) xml = std::make_unique<DomString>(xmlObj);
    // Without a namespace separator expat does no namespace processing and reports names with
    // their prefixes as written.
    ParserHolder holder{XML_ParserCreate_MM(xml ? "UTF-8" : nullptr, nullptr, nullptr)};
    if (!holder.parser) throw std::bad_alloc();

    std::unique_ptr<DomString> baseurl;
    if (ps.baseurl) baseurl = std::make_unique<DomString>(ps.baseurl);
    // Copied after the parser and the base URL, so a throw while making those can't lose this raw
    // pointer.
    char *resolver = resolverCopy(ps.extResolver);
    tcldomThreadData *td = tcldom_getThreadData();
    domReadOptions options;
    domReadOptionsInit(&options);
    options.ignoreWhiteSpaces = ps.ignoreWhiteSpaces;
    options.encoding8bit = td->encoding;
    options.storeLineColumn = td->storeLineColumn;
    options.feedbackAfter = ps.feedbackAfter;
    options.channel = ps.channel;
    options.baseURI = baseurl ? baseurl->c_str() : nullptr;
    options.extResolver = resolver;
    options.useForeignDTD = ps.useForeignDTD;
    options.paramEntityParsing = ps.paramEntityParsing;
    // Empties the result so that, after a failure, its length shows whether the read left a
    // message of its own.
    Tcl_ResetResult(interp);
    domDocument *doc = domReadDocumentWithOptions(holder.parser, xml ? xml->c_str() : nullptr,
                                                  xml ? xml->length() : 0, &options, interp);
    if (!doc) {
        int len = 0;
        Tcl_GetStringFromObj(Tcl_GetObjResult(interp), &len);
        // A message already there is kept; only an empty result is filled from expat's error
        // state, which needs the parser still alive.
        if (len == 0) {
            tcldom_setExpatError(interp, holder.parser, xml ? xml->c_str() : nullptr,
                                 xml ? xml->length() : 0);
        }
        return TCL_ERROR;
    }
    return tcldom_returnDocumentObj(interp, doc, varName != nullptr, varName, 1);
}

extern "C" void tcldom_setExpatError(Tcl_Interp *interp, XML_Parser parser, const char *xml,
                                     int length)
{
    Tcl_ResetResult(interp);
    domAppendParseError(interp, parser, xml, length);
}

extern "C" void tcldom_setPositionError(Tcl_Interp *interp, const char *errStr, int pos,
                                        const char *xml, int length)
{
    Tcl_DString msg;
    Tcl_DStringInit(&msg);
    Tcl_DStringAppend(&msg, "error \"", -1);
    if (errStr) {
        // The reference is held while the string is read; the append copies the bytes, so dropping
        // it afterwards is fine.
        Tcl_Obj *e = tcldomNewStringObj(errStr, std::strlen(errStr));
        Tcl_IncrRefCount(e);
        Tcl_DStringAppend(&msg, Tcl_GetString(e), -1);
        Tcl_DecrRefCount(e);
    }
    // Begins with the quote that closes the message: position 12 gives "error "..." at position
    // 12".
    std::string tail = "\" at position " + std::to_string(pos);
    Tcl_DStringAppend(&msg, tail.data(), static_cast<int>(tail.size()));
    if (pos >= 0 && xml) {
        domAppendQuotedExcerpt(&msg, xml, length, pos, DOM_POSITION_EXCERPT_BEFORE,
                               DOM_POSITION_EXCERPT_AFTER);
    }
    // Hands the string over to the result and leaves msg empty, so no Tcl_DStringFree is needed.
    Tcl_DStringResult(interp, &msg);
    domSetOffsetErrorCode(interp, pos);
}
