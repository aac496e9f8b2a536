// Shared pieces of the fuzz harnesses (see fuzz_support.h).
#include "fuzz_support.h"

#include <expat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dom/utf8.h"
#include "serialize/serialize.h"

// Holds the process-wide state the harnesses share and the checks they run on trees. interp()
// builds a single interpreter on first use and registers the resolver command in it. For each
// input a harness queues answers with setResolverAnswers, the parse consumes them through
// resolveCmd, and closeResolverChannels then removes channels still registered. A finished tree
// goes to checkTree for its links and to roundTrip, which chains writeXML, parse and sameTree. A
// broken link or a differing tree ends in fail(), which aborts the process, while isXML merely
// answers false.
extern "C" int Kelp_Init(Tcl_Interp *interp);
Tcl_Interp *kelpCreateRealInterp(const char *argv0);

namespace fuzz {

namespace {

// A read-only channel over a string that returns short reads.
struct MemChannel {
    std::string data;
    // Bytes already handed out; never exceeds data.size().
    size_t pos = 0;
    Rng rng;
};

int memClose(ClientData cd, Tcl_Interp *)
{
    // The channel owns its MemChannel, allocated in stringChannel, and this is where it is
    // released.
    delete static_cast<MemChannel *>(cd);
    return 0;
}

int memInput(ClientData cd, char *buf, int toRead, int *)
{
    MemChannel *m = static_cast<MemChannel *>(cd);
    size_t left = m->data.size() - m->pos;
    // The draw lies in 1 to 64, never 0, because a return of 0 means end of file to Tcl. With 10
    // bytes left and a draw of 40, n becomes 10, and the following call returns 0.
    size_t n = 1 + m->rng.below(64);
    if (n > left) n = left;
    if (n > (size_t)toRead) n = (size_t)toRead;
    std::memcpy(buf, m->data.data() + m->pos, n);
    m->pos += n;
    return (int)n;
}

void memWatch(ClientData, int) {}
// There is no operating system handle behind the memory, so the request is refused.
int memHandle(ClientData, int, ClientData *) { return TCL_ERROR; }

// Channels keep a pointer to this table, so it has static storage. The output slot can stay null
// because stringChannel opens its channels as readable only.
Tcl_ChannelType memType = {
    (char *)"fuzzmem", TCL_CHANNEL_VERSION_5, memClose, memInput, nullptr, nullptr, nullptr,
    nullptr, memWatch, memHandle, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

std::vector<std::string> answers;
// Index of the next unused entry in answers; entries are not removed, so it resets together with
// the list.
size_t nextAnswer;
std::vector<std::string> resolverChannels;  // names of the channels answered

int resolveCmd(ClientData, Tcl_Interp *ip, int objc, Tcl_Obj *const objv[])
{
    // The command name plus base, system identifier and public identifier.
    if (objc != 4) return TCL_ERROR;
    if (nextAnswer >= answers.size()) {
        Tcl_SetResult(ip, (char *)"no more entities", TCL_STATIC);
        return TCL_ERROR;
    }
    const std::string &a = answers[nextAnswer++];
    // The low three bits pick the case and the bit of value 8 picks a variant. 'd' is 100, and 100
    // % 8 = 4 with 100 & 8 = 0, a utf-8 channel; 'l' is 108, also case 4 but with 108 & 8 = 8, a
    // binary one. An empty answer acts as form 0, an empty string entity.
    uint8_t form = a.empty() ? 0 : (uint8_t)a[0];
    std::string text = a.empty() ? a : a.substr(1);
    Tcl_Obj *items[3] = {nullptr, objv[1], tclString(text)};
    switch (form % 8) {
    // No list takes over items[2] on this path; it has a reference count of zero, and decrementing
    // that frees it. items[1] belongs to the caller and is left alone.
    case 5: Tcl_SetObjResult(ip, tclString(text)); Tcl_DecrRefCount(items[2]); return TCL_ERROR;
    case 4:
        // A channel of the interpreter holding the text (binary when the
        // form's bit 8 is set, else read as utf-8).
        items[0] = word("channel");
        Tcl_DecrRefCount(items[2]);
        {
            Tcl_Channel c = stringChannel(text, form, form & 8);
            // Registration lets the name in the answer be looked up in this interpreter, and gives
            // the interpreter a reference that has to be dropped later.
            Tcl_RegisterChannel(ip, c);
            resolverChannels.push_back(Tcl_GetChannelName(c));
            items[2] = word(Tcl_GetChannelName(c));
        }
        break;
    case 6: items[0] = word("filename"); break;
    case 7:
        // Form 15 (15 % 8 = 7, bit 8 set) names an unknown channel; form 7 gives a list that lacks
        // its third element.
        if (form & 8) {
            items[0] = word("channel");
            Tcl_DecrRefCount(items[2]);
            items[2] = tclString("fuzz-" + text);  // never a real channel
        } else {
            items[0] = word("string");
            Tcl_SetObjResult(ip, Tcl_NewListObj(2, items));
            return TCL_OK;
        }
        break;
    default: items[0] = word("string"); break;
    }
    Tcl_SetObjResult(ip, Tcl_NewListObj(3, items));
    return TCL_OK;
}

}  // namespace

Tcl_Channel stringChannel(const std::string &data, uint32_t seed, bool binary)
{
    MemChannel *m = new MemChannel{data, 0, Rng(seed)};
    static int count;
    // The counter keeps names distinct across inputs (fuzzmem1, fuzzmem2 and so on), since
    // registered channels are found by name.
    std::string name = "fuzzmem" + std::to_string(++count);
    Tcl_Channel chan = Tcl_CreateChannel(&memType, name.c_str(), m, TCL_READABLE);
    // Both settings pass carriage returns through untouched, so line-end handling is left to the
    // parser. "binary" also turns off character decoding, which is why the encoding is set only in
    // the other case.
    Tcl_SetChannelOption(nullptr, chan, "-translation", binary ? "binary" : "lf");
    if (!binary) Tcl_SetChannelOption(nullptr, chan, "-encoding", "utf-8");
    return chan;
}

void closeResolverChannels()
{
    // The builder closes an answer's channel after reading it; close only
    // those still open (an answer that was never read).
    for (const std::string &name : resolverChannels) {
        // A channel that is already gone yields null and may leave an error message, which the
        // reset at the end clears. Callers therefore have to read any result they need before
        // calling this function.
        Tcl_Channel c = Tcl_GetChannel(interp(), name.c_str(), nullptr);
        if (c) Tcl_UnregisterChannel(interp(), c);
    }
    resolverChannels.clear();
    Tcl_ResetResult(interp());
}

Tcl_Obj *word(const char *s)
{
    return Tcl_NewStringObj(s, -1);
}

int call(std::vector<Tcl_Obj *> words)
{
    // References are taken on all the words before evaluation and dropped afterwards, so fresh
    // words are freed here while an object the caller also holds survives.
    for (Tcl_Obj *w : words) Tcl_IncrRefCount(w);
    int code = Tcl_EvalObjv(interp(), (int)words.size(), words.data(), TCL_EVAL_GLOBAL);
    for (Tcl_Obj *w : words) Tcl_DecrRefCount(w);
    return code;
}

void setResolverAnswers(std::vector<std::string> list)
{
    answers = std::move(list);
    // Without this, a new list would be read from where the previous input stopped.
    nextAnswer = 0;
}

Tcl_Interp *interp()
{
    static Tcl_Interp *ip = nullptr;
    if (!ip) {
        ip = kelpCreateRealInterp("kelp-fuzz");
        if (Kelp_Init(ip) != TCL_OK) {
            std::fprintf(stderr, "Kelp_Init: %s\n", Tcl_GetStringResult(ip));
            std::abort();
        }
        // Runs once, with the interpreter's creation, so the command stays available to later
        // inputs.
        Tcl_CreateObjCommand(ip, "fuzzResolve", resolveCmd, nullptr, nullptr);
    }
    return ip;
}

void fail(const char *what, const std::string &detail)
{
    std::fprintf(stderr, "FINDING: %s\n%s\n", what, detail.c_str());
    std::fflush(stderr);
    std::abort();
}

Tcl_Obj *tclString(const std::string &bytes)
{
    static Tcl_Encoding utf8 = Tcl_GetEncoding(nullptr, "utf-8");
    Tcl_DString ds;
    // Tcl's internal form stores a NUL as two bytes, so the result can be longer than the input;
    // the length is taken from ds, not from bytes.
    Tcl_ExternalToUtfDString(utf8, bytes.data(), (int)bytes.size(), &ds);
    Tcl_Obj *o = Tcl_NewStringObj(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
    Tcl_DStringFree(&ds);
    return o;
}

void checkTree(domDocument *doc)
{
    std::vector<domNode *> stack{doc->rootNode};
    while (!stack.empty()) {
        domNode *e = stack.back();
        stack.pop_back();
        // Top-level nodes carry a null parent link, although they hang in rootNode's child list.
        domNode *expected = e == doc->rootNode ? nullptr : e;
        domNode *prev = nullptr;
        for (domNode *c = e->firstChild; c; c = c->nextSibling) {
            if (c->ownerDocument != doc) fail("child of another document", "");
            if (c->parentNode != expected) fail("wrong parent link", "");
            if (c->previousSibling != prev) fail("wrong previousSibling link", "");
            if (c->nodeFlags & NODE_FLAG_DELETED) fail("deleted node in the tree", "");
            // Only elements are descended into, using a stack of nodes instead of recursion so
            // that depth costs no C stack.
            if (c->nodeType == ELEMENT_NODE) stack.push_back(c);
            prev = c;
        }
        // After the loop prev is the final child, or null for a childless node, and lastChild must
        // agree in both cases.
        if (e->lastChild != prev) fail("wrong lastChild link", "");
        if (e->nodeType == ELEMENT_NODE) {
            for (domAttrNode *a = e->firstAttr; a; a = a->nextSibling) {
                if (a->parentNode != e) fail("attribute of another element", "");
                // Only a string longer than its recorded length is an error. A value holding a
                // NUL, such as a, NUL, b with length 3, measures 1 and passes.
                if (!a->nodeValue || (int)std::strlen(a->nodeValue) > a->valueLength)
                    fail("attribute value length", a->nodeName);
            }
        }
    }
}

std::string utf8Of(Tcl_Obj *obj)
{
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    int len;
    const char *s = domGetStringFromObj(obj, &len, &ds);
    // Copied before ds is released, as s may point into it; the explicit length keeps embedded
    // NULs.
    std::string r(s, (size_t)len);
    Tcl_DStringFree(&ds);
    return r;
}

std::string writeXML(domNode *node)
{
    Tcl_Obj *out = Tcl_NewObj();
    Tcl_IncrRefCount(out);
    if (tcldom_treeAsXML(out, node, -1, 0, 0, nullptr, 0, 0, 0) != TCL_OK) fail("asXML failed", "");
    std::string r = utf8Of(out);
    Tcl_DecrRefCount(out);
    return r;
}

domDocument *parse(const std::string &xml, bool keepWhiteSpace)
{
    // An encoding named here overrides the one in the document's XML declaration, which matches
    // text that is already UTF-8.
    XML_Parser p = XML_ParserCreate_MM("UTF-8", nullptr, nullptr);
    domDocument *doc = domReadDocument(p, xml.data(), (int)xml.size(), keepWhiteSpace ? 0 : 1,
                                       nullptr, 0, 0, nullptr, nullptr, nullptr, 0,
                                       XML_PARAM_ENTITY_PARSING_NEVER, interp());
    XML_ParserFree(p);
    Tcl_ResetResult(interp());
    return doc;
}

namespace {

// One child as the round trip compares it: runs of text and CDATA nodes
// are one text item (empty ones none); PI data without the whitespace
// that separates it from the target, and line ends in comments, PIs and
// CDATA sections as a parser reads them (the XML form cannot keep either).
struct Item {
    int type;
    std::string name, value;
    // Set for elements only, so that sameTree can descend. It points into the tree, so an Item
    // must not outlive its document.
    domNode *element;
};

std::string lineEnds(std::string s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        // A CR before an LF is dropped and any other CR becomes an LF: CR CR LF turns into LF LF,
        // the first CR being converted and the second dropped.
        if (s[i] != '\r') out += s[i];
        else if (i + 1 >= s.size() || s[i + 1] != '\n') out += '\n';
    }
    return out;
}

std::vector<Item> items(domNode *parent)
{
    std::vector<Item> out;
    for (domNode *c = parent->firstChild; c; c = c->nextSibling) {
        if (c->nodeType == TEXT_NODE || c->nodeType == CDATA_SECTION_NODE) {
            domTextNode *t = coerceToTextNode(c);
            std::string value(t->nodeValue, (size_t)t->valueLength);
            // Plain text is not normalised, so a CR in a text node has to survive writing and
            // parsing unchanged.
            if (c->nodeType == CDATA_SECTION_NODE) value = lineEnds(value);
            // Text "a", CDATA "b" and text "c" in a row become one item "abc"; a comment between
            // them would start a new item.
            if (!out.empty() && out.back().type == TEXT_NODE) {
                out.back().value += value;
            } else if (!value.empty()) {
                out.push_back({TEXT_NODE, "", value, nullptr});
            }
        } else if (c->nodeType == PROCESSING_INSTRUCTION_NODE) {
            domProcessingInstructionNode *pi = coerceToProcessingInstructionNode(c);
            std::string data(pi->dataValue, (size_t)pi->dataLength);
            // Data made only of whitespace finds no other character, so its whole size is erased
            // and an empty string remains.
            data.erase(0, data.find_first_not_of(" \t\r\n") == std::string::npos
                              ? data.size() : data.find_first_not_of(" \t\r\n"));
            out.push_back({c->nodeType, std::string(pi->targetValue, (size_t)pi->targetLength),
                           lineEnds(data), nullptr});
        } else if (c->nodeType == COMMENT_NODE) {
            domTextNode *t = coerceToTextNode(c);
            out.push_back({c->nodeType, "", lineEnds(std::string(t->nodeValue, (size_t)t->valueLength)),
                           nullptr});
        } else if (c->nodeType == ELEMENT_NODE) {
            // Attributes in any order: the builder puts namespace
            // declarations first.
            std::vector<std::string> list;
            for (domAttrNode *at = c->firstAttr; at; at = at->nextSibling) {
                list.push_back(std::string(at->nodeName) + '=' + std::string(at->nodeValue, (size_t)at->valueLength));
            }
            // Sorting makes the comparison independent of order: b=2 followed by a=1 yields "a=1
            // b=2 " in either tree.
            std::sort(list.begin(), list.end());
            std::string attrs;
            for (const std::string &a : list) attrs += a + ' ';
            out.push_back({c->nodeType, c->nodeName, attrs, c});
        }
    }
    return out;
}

// Whether two trees hold the same nodes in the sense of items().
bool sameTree(domDocument *a, domDocument *b, std::string &where)
{
    std::vector<std::pair<domNode *, domNode *>> todo{{a->rootNode, b->rootNode}};
    while (!todo.empty()) {
        auto [x, y] = todo.back();
        todo.pop_back();
        std::vector<Item> ix = items(x), iy = items(y);
        // Equal counts are required before the loop, which indexes both lists with the same i.
        if (ix.size() != iy.size()) {
            where = "number of children of " + std::string(x->nodeName);
            return false;
        }
        for (size_t i = 0; i < ix.size(); i++) {
            if (ix[i].type != iy[i].type || ix[i].name != iy[i].name || ix[i].value != iy[i].value) {
                where = "child " + std::to_string(i) + " of " + x->nodeName + ": " + ix[i].name + " "
                        + ix[i].value + " / " + iy[i].name + " " + iy[i].value;
                return false;
            }
            // The types were found equal above, so if one side has an element pointer the other
            // has one too.
            if (ix[i].element) todo.push_back({ix[i].element, iy[i].element});
        }
    }
    return true;
}

}  // namespace

void roundTrip(domDocument *doc)
{
    std::string text = writeXML((domNode *)doc);
    domDocument *back = parse(text);
    if (!back) fail("written XML does not parse back", text);
    // The links of the new tree are verified before sameTree relies on them to walk it.
    checkTree(back);
    std::string where;
    bool same = sameTree(doc, back, where);
    // Freeing before the report is possible because where holds copies of the names and values.
    freeDoc(back);
    if (!same) fail("the re-parsed tree differs", where + "\n" + text);
}

bool isXML(domDocument *doc)
{
    std::vector<domNode *> stack{doc->rootNode};
    while (!stack.empty()) {
        domNode *e = stack.back();
        stack.pop_back();
        for (domNode *c = e->firstChild; c; c = c->nextSibling) {
            if (c->nodeType == ELEMENT_NODE) {
                if (!domIsNAME(c->nodeName)) return false;
                for (domAttrNode *a = c->firstAttr; a; a = a->nextSibling) {
                    // The character test takes a C string and cannot see past a NUL, so a length
                    // mismatch is what rejects values containing one.
                    if (!domIsNAME(a->nodeName) || !domIsChar(a->nodeValue)
                        || (int)std::strlen(a->nodeValue) != a->valueLength)
                        return false;
                }
                stack.push_back(c);
            } else if (c->nodeType == PROCESSING_INSTRUCTION_NODE) {
                domProcessingInstructionNode *pi = coerceToProcessingInstructionNode(c);
                std::string target(pi->targetValue, (size_t)pi->targetLength);
                std::string data(pi->dataValue, (size_t)pi->dataLength);
                // Target and data are counted strings; this comparison rejects embedded NULs
                // before the C-string tests run.
                if (target.size() != std::strlen(target.c_str()) || data.size() != std::strlen(data.c_str())
                    || !domIsPINAME(target.c_str()) || !domIsPIValue(data.c_str()))
                    return false;
            } else {
                domTextNode *t = coerceToTextNode(c);
                std::string v(t->nodeValue, (size_t)t->valueLength);
                if (v.size() != std::strlen(v.c_str())) return false;
                // Text and CDATA need only legal characters, while comments have their own test.
                if (c->nodeType == COMMENT_NODE ? !domIsComment(v.c_str()) : !domIsChar(v.c_str()))
                    return false;
            }
        }
    }
    return true;
}

void freeDoc(domDocument *doc)
{
    domFreeDocument(doc, nullptr, nullptr);
}

}  // namespace fuzz
