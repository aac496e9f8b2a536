// Loading a document by URI through a resolver script (the entry the
// stylesheet loader uses), and the parse error message with its excerpt.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "dom/internal.h"
#include "dom/xmlinput.h"
#include "kelp_test.h"

namespace {

// Loads documents through small Tcl resolver procs and compares the outcome with plain strings.
// load() makes one domLoadDocument call and copies its result into a Loaded, so neither the tree
// nor the message has to outlive it. The procs and the checks run in one interpreter and share Tcl
// globals that record how the resolver was called and which channel it opened.
Tcl_Interp *interp() { return kelpTestInterp(); }

std::string eval(const std::string &script)
{
    EXPECT_EQ(Tcl_Eval(interp(), script.c_str()), TCL_OK) << Tcl_GetStringResult(interp());
    return Tcl_GetStringResult(interp());
}

std::string tempFile(const char *name, const std::string &content)
{
    std::string path = ::testing::TempDir() + name;
    FILE *f = std::fopen(path.c_str(), "wb");
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    return path;
}

struct Loaded {
    std::string top;     // name of the document element, or "" on failure
    std::string base;    // the document's base URI
    std::string error;
};

Loaded load(const char *script, const char *uri, const char *base)
{
    char *err = nullptr;
    domDocument *doc = domLoadDocument(interp(), script, uri, base, nullptr, &err);
    Loaded r;
    if (doc) {
        // "?" marks a document without a document element, so it can't be mistaken for the "" of a
        // failed load.
        r.top = doc->documentElement ? doc->documentElement->nodeName : "?";
        // A child element in the name shows that content arrived: "m/inner" means &e; was fetched
        // through the resolver and expanded.
        if (doc->documentElement && doc->documentElement->firstChild
            && doc->documentElement->firstChild->nodeType == ELEMENT_NODE) {
            r.top += std::string("/") + doc->documentElement->firstChild->nodeName;
        }
        // The base is copied into r before the document is freed.
        const char *b = findBaseURI(reinterpret_cast<domNode *>(doc));
        r.base = b ? b : "";
        domFreeDocument(doc, nullptr, nullptr);
    }
    if (err) {
        r.error = err;
        Tcl_Free(err);
    }
    // A load that yields no document must give a message.
    EXPECT_TRUE(doc || !r.error.empty());
    return r;
}

TEST(LoadDocument, AnswersOfEveryKind)
{
    std::string path = tempFile("loaded.xml", "<fromfile/>");
    eval("set ::loadPath {" + path + "}");
    // The script prefix fills kind; the loader appends base, uri and pub. The entity kind is asked
    // twice, for doc.xml and then for e.xml.
    eval("proc ::loader {kind base uri pub} {"
         "  lappend ::loadCalls [list $base $uri $pub];"
         "  switch $kind {"
         "    string   {return [list string http://x/$uri {<s><t/></s>}]}"
         "    channel  {set ::loadChan [open $::loadPath rb]; return [list channel http://c/ $::loadChan]}"
         "    writeonly {set ::loadChan [open $::loadPath.out w]; return [list channel http://c/ $::loadChan]}"
         "    filename {return [list filename http://f/ $::loadPath]}"
         "    missing  {return [list filename http://f/ /nonexistent/kelp.xml]}"
         "    two      {return {string x}}"
         "    fails    {error {no such document}}"
         "    bad      {return {string http://b/ {<a>\u00e9</b>}}}"
         "    entity   {if {$uri eq {e.xml}} {return {string http://e/ {<inner/>}}};"
         "              return {string http://m/ {<!DOCTYPE m [<!ENTITY e SYSTEM 'e.xml'>]><m>&e;</m>}}}"
         "  }"
         "}");
    struct Case { const char *kind, *top, *base, *error; } cases[] = {
        {"string", "s/t", "http://x/doc.xml", ""},
        {"channel", "fromfile", "http://c/", ""},
        {"filename", "fromfile", "http://f/", ""},
        {"entity", "m/inner", "http://m/", ""},
        {"missing", "", "", "error opening file \"/nonexistent/kelp.xml\""},
        {"two", "", "", DOM_BAD_ANSWER_MSG},
        {"fails", "", "", "no such document"},
        {"writeonly", "", "",
         "returned by the externalentitycommand wasn't opened for reading"},
        {"bad", "", "",
         "error \"mismatched tag\" at line 1 character 6\n\"<a>\xC3\xA9</b <--Error-- >\""},
    };
    for (const Case &c : cases) {
        // Without this reset, lindex 0 below would still show the first row's call.
        eval("set ::loadCalls {}; set ::loadChan {}");
        std::string script = std::string("::loader ") + c.kind;
        Loaded r = load(script.c_str(), "doc.xml", "http://base/style.xsl");
        EXPECT_EQ(r.top, c.top) << c.kind;
        EXPECT_EQ(r.base, c.base) << c.kind;
        // An empty text is found in any string, so success rows need the exact comparison below.
        // In the bad row the position counts characters from zero: 6 is the b of the end tag,
        // which is at byte 7.
        EXPECT_NE(r.error.find(c.error), std::string::npos) << c.kind << ": " << r.error;
        if (c.error[0] == '\0') {
            EXPECT_EQ(r.error, "") << c.kind;
        }
        EXPECT_EQ(eval("lindex $::loadCalls 0"), "http://base/style.xsl doc.xml {}") << c.kind;
        // An answered channel is closed whatever became of the parse.
        EXPECT_EQ(eval("expr {$::loadChan ne {} && $::loadChan in [file channels]}"), "0") << c.kind;
    }
}

TEST(LoadDocument, NoBaseAndTheInterpreterResultIsReset)
{
    eval("proc ::plain {base uri pub} { set ::gotBase $base; list string {} <p/> }");
    // Planted after the eval and inspected before the next one, because each Tcl_Eval replaces the
    // result.
    Tcl_SetObjResult(interp(), Tcl_NewStringObj("stale", -1));
    Loaded r = load("::plain", "p.xml", nullptr);
    EXPECT_STREQ(Tcl_GetStringResult(interp()), "");
    EXPECT_EQ(r.top, "p");
    EXPECT_EQ(r.base, "");
    // A null base reaches the script as an empty string.
    EXPECT_EQ(eval("set ::gotBase"), "");
}

}  // namespace
