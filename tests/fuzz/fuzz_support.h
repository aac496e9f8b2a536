// Shared pieces of the fuzz harnesses: the interpreter every harness runs
// in (kelp's commands registered, Tcl reached through the stubs table as
// in the loaded package), a reader of choices from the fuzz data, a
// consistency check of trees and the write / re-parse / compare round
// trip of the XML writer.
//
// A harness is one file NAME_fuzz.cpp defining LLVMFuzzerTestOneInput;
// CMake builds it as a libFuzzer binary (KELP_FUZZ=ON) or with
// replay_main.cpp as a program that feeds it every file it is given.
#pragma once

#include <tcl.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dom/dom.h"

namespace fuzz {

// Inputs above this size are skipped: the cost bounds of the triage rule
// (tests/fuzz/README) are stated for inputs up to this size.
constexpr size_t maxInput = 4096;

// The interpreter, made and initialised on first use.
Tcl_Interp *interp();

// Reports a finding and aborts (so that libFuzzer keeps the input).
[[noreturn]] void fail(const char *what, const std::string &detail);

// Reads choices from the front of the fuzz data, text from the rest.
struct Input {
    const uint8_t *p;
    size_t n;
    Input(const uint8_t *data, size_t size) : p(data), n(size) {}
    uint8_t byte()
    {
        if (!n) return 0;
        n--;
        return *p++;
    }
    // The rest, cut at the first NUL byte (the separator of the pieces
    // a harness needs); the NUL is consumed.
    std::string piece()
    {
        size_t i = 0;
        while (i < n && p[i]) i++;
        std::string s(reinterpret_cast<const char *>(p), i);
        p += i < n ? i + 1 : i;
        n -= i < n ? i + 1 : i;
        return s;
    }
    bool empty() const { return n == 0; }
};

// A small deterministic generator for cut points and the like.
struct Rng {
    uint32_t s;
    explicit Rng(uint32_t seed) : s(seed * 2654435761u + 1) {}
    uint32_t next()
    {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    size_t below(size_t n) { return n ? next() % n : 0; }
};

// Standard UTF-8 bytes as a Tcl string value; bytes that are not UTF-8
// become the characters U+0080..U+00FF, as Tcl's utf-8 decoder makes them.
Tcl_Obj *tclString(const std::string &bytes);

// Runs a command made of words (strings or objects) in interp(); returns
// the Tcl code, the result stays in the interpreter.
int call(std::vector<Tcl_Obj *> words);
Tcl_Obj *word(const char *s);

// The resolver command "fuzzResolve base systemId publicId" answers the
// queued answers in turn; each answer's first byte picks its form (a
// {string base text} list mostly, also a channel holding the text, an
// error, a filename, a list of the wrong length, an unknown channel);
// with the queue empty it fails.  closeResolverChannels closes the
// channels it opened that the builder left open.
void setResolverAnswers(std::vector<std::string> answers);
void closeResolverChannels();

// A new read-only channel over data that hands it out in short reads of
// random length; binary, or read as utf-8.  Not registered anywhere.
Tcl_Channel stringChannel(const std::string &data, uint32_t seed, bool binary);

// Checks the links of every node of doc (parents, siblings, first/last
// child, owner document, attribute owners); fails on a broken one.
void checkTree(domDocument *doc);

// The string of obj (Tcl's form) in standard UTF-8.
std::string utf8Of(Tcl_Obj *obj);

// The XML form of node (indent none) in standard UTF-8.
std::string writeXML(domNode *node);

// Parses xml (standard UTF-8) with domReadDocument, whitespace kept;
// NULL when it is not well-formed.
domDocument *parse(const std::string &xml, bool keepWhiteSpace = true);

// Writes doc, parses the text back, writes that and compares both texts;
// fails when the text does not parse or the second text differs.
void roundTrip(domDocument *doc);

// Whether every name and value of doc is XML (names, characters,
// comments, PI targets and data), so that its XML form can be read back.
bool isXML(domDocument *doc);

// Frees a document made by any harness (no Tcl names exist for it).
void freeDoc(domDocument *doc);

}  // namespace fuzz
