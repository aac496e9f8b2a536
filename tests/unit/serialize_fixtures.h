// Helpers of the serializer unit tests: trees from XML text or built by
// hand, and calling the method entries the way the object commands do.
#pragma once

#include <gtest/gtest.h>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <expat.h>

#include "dom/dom.h"
#include "dom/utf8.h"
#include "kelp_test.h"
#include "serialize/serialize.h"

namespace serialize_test {

// The Tcl form of a Tcl object's string as standard UTF-8.
inline std::string utf8Of(Tcl_Obj *obj)
{
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    int len;
    const char *s = domGetStringFromObj(obj, &len, &ds);
    std::string out(s, (size_t)len);
    Tcl_DStringFree(&ds);
    return out;
}

inline std::string resultOf(Tcl_Interp *interp) { return utf8Of(Tcl_GetObjResult(interp)); }

// A document owned by the test; freed with the holder.
struct Doc {
    domDocument *doc = nullptr;
    Doc() = default;
    explicit Doc(domDocument *d) : doc(d) {}
    Doc(const Doc &) = delete;
    Doc &operator=(const Doc &) = delete;
    Doc(Doc &&o) noexcept : doc(o.doc) { o.doc = nullptr; }
    ~Doc() { if (doc) domFreeDocument(doc, nullptr, nullptr); }
    domNode *root() const { return doc->documentElement; }
};

// Parses xml (standard UTF-8) with expat; fails the test on a parse error.
inline Doc parseXML(std::string_view xml)
{
    XML_Parser parser = XML_ParserCreate_MM(NULL, NULL, NULL);
    domDocument *doc = domReadDocument(parser, xml.data(), (int)xml.size(), 0, nullptr, 0, 0,
                                       nullptr, nullptr, nullptr, 0,
                                       XML_PARAM_ENTITY_PARSING_NEVER, kelpTestInterp());
    if (!doc) {
        ADD_FAILURE() << "parse failed: " << XML_ErrorString(XML_GetErrorCode(parser))
                      << " in " << xml;
    }
    XML_ParserFree(parser);
    return Doc(doc);
}

// A new document whose document element is named name.
inline Doc newDoc(const char *name)
{
    domDocument *doc = domCreateDoc(nullptr, 0);
    domNode *e = domNewElementNode(doc, name, ELEMENT_NODE);
    domAppendChild(doc->rootNode, e);
    domSetDocumentElement(doc);
    return Doc(doc);
}

inline domNode *addElement(domNode *parent, const char *name)
{
    domNode *e = domNewElementNode(parent->ownerDocument, name, ELEMENT_NODE);
    EXPECT_EQ(domAppendChild(parent, e), OK);
    return e;
}

inline domNode *addText(domNode *parent, std::string_view value, domNodeType type = TEXT_NODE)
{
    domTextNode *t = domNewTextNode(parent->ownerDocument, value.data(), (int)value.size(), type);
    EXPECT_EQ(domAppendChild(parent, reinterpret_cast<domNode *>(t)), OK);
    return reinterpret_cast<domNode *>(t);
}

// A document whose content is a chain of depth elements named name, the
// innermost holding leafText (if given).  Built from the inside out, so
// that no append has to look at a long ancestor chain.
inline Doc deepChain(const char *name, int depth, const char *leafText = nullptr)
{
    domDocument *doc = domCreateDoc(nullptr, 0);
    domNode *inner = domNewElementNode(doc, name, ELEMENT_NODE);
    if (leafText) {
        domTextNode *t = domNewTextNode(doc, leafText, (int)std::strlen(leafText), TEXT_NODE);
        domAppendChild(inner, reinterpret_cast<domNode *>(t));
    }
    for (int i = 1; i < depth; i++) {
        domNode *outer = domNewElementNode(doc, name, ELEMENT_NODE);
        domAppendChild(outer, inner);
        inner = outer;
    }
    domAppendChild(doc->rootNode, inner);
    domSetDocumentElement(doc);
    return Doc(doc);
}

// Calls a method entry (serializeAsXML, serializeAsHTML) with objv
// {"obj", method, words...}; returns the code, the result in *result.
using MethodEntry = int (*)(void *, Tcl_Interp *, int, Tcl_Obj *const[]);

inline int callMethod(MethodEntry entry, void *nodeOrDoc, const char *method,
                      const std::vector<const char *> &words, std::string *result)
{
    Tcl_Interp *interp = kelpTestInterp();
    std::vector<Tcl_Obj *> objv;
    objv.push_back(Tcl_NewStringObj("obj", -1));
    objv.push_back(Tcl_NewStringObj(method, -1));
    for (const char *w : words) objv.push_back(Tcl_NewStringObj(w, -1));
    for (Tcl_Obj *o : objv) Tcl_IncrRefCount(o);
    Tcl_ResetResult(interp);
    int code = entry(nodeOrDoc, interp, (int)objv.size(), objv.data());
    if (result) *result = resultOf(interp);
    for (Tcl_Obj *o : objv) Tcl_DecrRefCount(o);
    return code;
}

inline int callMethod(MethodEntry entry, void *nodeOrDoc, const char *method,
                      std::initializer_list<const char *> words, std::string *result)
{
    return callMethod(entry, nodeOrDoc, method, std::vector<const char *>(words), result);
}

inline std::string asXML(void *nodeOrDoc, std::initializer_list<const char *> words = {})
{
    std::string out;
    EXPECT_EQ(callMethod(serializeAsXML, nodeOrDoc, "asXML", words, &out), TCL_OK) << out;
    return out;
}

inline std::string asHTML(void *nodeOrDoc, std::initializer_list<const char *> words = {})
{
    std::string out;
    EXPECT_EQ(callMethod(serializeAsHTML, nodeOrDoc, "asHTML", words, &out), TCL_OK) << out;
    return out;
}

// Evaluates a script in the test interpreter; returns its result.
inline std::string eval(const char *script, int expectCode = TCL_OK)
{
    Tcl_Interp *interp = kelpTestInterp();
    int code = Tcl_Eval(interp, script);
    EXPECT_EQ(code, expectCode) << script << ": " << Tcl_GetStringResult(interp);
    return Tcl_GetStringResult(interp);
}

} // namespace serialize_test
