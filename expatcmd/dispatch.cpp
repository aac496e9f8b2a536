// expat's event handlers of a parser object: each event goes to the script
// of every Tcl handler set that has one, in list order, then to the callback
// of every C handler set.
//
// A script's return code steers its set (break: silent for the rest of the
// parse, continue: skip the current element) or, for any other code, stops
// all dispatch and the tokenizer; the parse call reports the saved result.
// No exception leaves a handler: memory exhaustion is recorded like a
// script error.

#include <new>

#include "expatcmd/builderhooks.h"
#include "expatcmd/internal.h"

namespace {

// The handlers are registered with the address of the parser's info member as user data, so this
// cast holds only while info sits at the very start of ExpatParser.
inline ExpatParser *P(void *userData)
{
    return static_cast<ExpatParser *>(userData);
}

// A non-zero status is set by expatRecordFailure. Handlers test it on entry because expat may
// still deliver an event or two after XML_StopParser.
inline bool stopped(ExpatParser *p)
{
    return p->info.status != 0;
}

// Used for text, which opens and closes no level, so a skipping set is passed over here without
// touching its continueCount.
inline bool silent(const TclHandlerSet *s)
{
    return s->status == TCL_BREAK || s->status == TCL_CONTINUE;
}

// The message has to be in the interpreter before expatRecordFailure runs, because that function
// saves whatever the interpreter result is at that moment. If an earlier failure is already
// recorded, the saved status and result stay as they were.
void outOfMemory(ExpatParser *p)
{
    Tcl_SetObjResult(p->info.interp, Tcl_NewStringObj("out of memory", -1));
    expatRecordFailure(p, TCL_ERROR);
}

// Words of one event, released when the event is done.
struct Words {
    // Seven is the size of the largest event, the entity declaration. add does not check the
    // bound, so an event with more words needs a larger array.
    Tcl_Obj *w[7];
    int n = 0;
    void add(Tcl_Obj *o)
    {
        // A fresh Tcl object has a reference count of zero. Taking a reference here keeps it alive
        // through every script that receives it, and the destructor's matching release frees it
        // unless a script or the name cache holds it too.
        Tcl_IncrRefCount(o);
        w[n++] = o;
    }
    ~Words()
    {
        for (int i = 0; i < n; ++i) {
            Tcl_DecrRefCount(w[i]);
        }
    }
};

// A null string becomes an empty word, so a script cannot tell an absent value from an empty one.
// Callers that need the difference must substitute something else first.
inline Tcl_Obj *str(const char *s)
{
    return expatNewObj(s ? s : "", -1);
}

// Runs one set's script and applies its code.  Returns false when dispatch
// must stop for every set.
bool call(ExpatParser *p, TclHandlerSet *s, Tcl_Obj *script, const Words &w)
{
    // A script error leaves its message in the interpreter result, and TclExpatHandlerResult must
    // run straight after the script so that this message is the one saved.
    int rc = expatEvalScript(p->info.interp, script, w.n, w.w);
    TclExpatHandlerResult(p, s, rc);
    return !stopped(p);
}

// Calls fn(set) for every C handler set still installed.
template <typename F>
void eachC(ExpatParser *p, F fn)
{
    // The next link is read after fn returns, so a callback may remove its own set: during a parse
    // CHandlerSetRemove leaves that link intact and postpones the release. The removed flag keeps
    // a set unlinked during the walk from being called.
    for (CHandlerSet *c = p->info.firstCHandlerSet; c; c = c->next) {
        if (!boxOf(c)->removed) {
            fn(c);
        }
    }
}

// How an event treats a set that skips the current element (continue).
enum class Skip {
    Event,       // not delivered
    Open,        // element start, namespace scope start: one level deeper
    Close,       // element end: the skipped element's own end tag is delivered
    CloseScope,  // namespace scope end: one level up, never delivered
};

// One event: flush pending text (when asked), then the script of every Tcl
// handler set in order, then the C handler sets.  build(words) makes the
// event's words, once, only when some set has a script; callC(set) calls a
// C set's callback.
template <typename Build, typename CallC>
void dispatch(ExpatParser *p, bool flush, Skip skip, Tcl_Obj *TclHandlerSet::*slot,
              Build build, CallC callC)
{
    // Once dispatch has stopped, nothing below runs, not even the level counting of skipping sets.
    if (stopped(p)) {
        return;
    }
    try {
        // Pending text comes before this event in the document, so it is delivered while each set
        // still has its old status. Text just before the end tag of a skipped element therefore
        // stays hidden from the skipping set, although the end tag itself is delivered.
        if (flush) {
            TclExpatDispatchPCDATA(p);
        }
        Words w;
        bool built = false;
        for (TclHandlerSet *s = p->info.firstTclHandlerSet; s && !stopped(p); s = s->next) {
            // continueCount is the number of open levels until the set wakes. A start script that
            // returns continue sets it to 1; a nested child's start makes it 2 and the child's end
            // takes it back to 1, undelivered. The element's own end then finds 1, resets the
            // status and falls through to the script.
            if (s->status == TCL_CONTINUE) {
                if (skip == Skip::Open) {
                    s->continueCount++;
                    continue;
                }
                if (skip == Skip::CloseScope) {
                    // This wakes a set that began skipping in a namespace start script. The count
                    // goes from 1 to 2 at the element start, back to 1 at the element end, and
                    // reaches 0 here. The scope end itself is not delivered, but later events are.
                    if (s->continueCount-- == 1) s->status = TCL_OK;
                    continue;
                }
                if (skip != Skip::Close || s->continueCount-- != 1) {
                    continue;
                }
                s->status = TCL_OK;
            }
            // The slot is read only when the set's turn comes, so a script changed by an earlier
            // set's script during the same event takes effect at once.
            Tcl_Obj *script = s->*slot;
            if (s->status == TCL_BREAK || !script) {
                continue;
            }
            if (!built) {
                build(w);
                built = true;
            }
            call(p, s, script, w);
        }
        // C callbacks run after the Tcl scripts and take no part in break or continue: a C set
        // still sees the elements that a Tcl set is skipping. A failing script keeps the event
        // from all of them.
        if (!stopped(p)) {
            eachC(p, callC);
        }
    } catch (const std::bad_alloc &) {
        outOfMemory(p);
    }
}

inline void noWords(Words &) {}

void XMLCALL TclGenExpatElementStartHandler(void *ud, const XML_Char *name, const XML_Char **atts)
{
    dispatch(P(ud), true, Skip::Open, &TclHandlerSet::elementStartCommand,
        [&](Words &w) {
            ExpatParser *p = P(ud);
            w.add(expatNameObj(p, name));
            Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
            // expat passes attributes as alternating names and values ended by a null pointer, so
            // a="1" b="2" becomes the flat list a 1 b 2. Names go through the cache because they
            // recur; values are made afresh.
            for (const XML_Char **a = atts; a && *a; a += 2) {
                Tcl_ListObjAppendElement(nullptr, list, expatNameObj(p, a[0]));
                Tcl_ListObjAppendElement(nullptr, list, str(a[1]));
            }
            w.add(list);
        },
        [&](CHandlerSet *c) {
            if (c->elementStartProc) c->elementStartProc(c->userData, name, atts);
        });
}

void XMLCALL TclGenExpatElementEndHandler(void *ud, const XML_Char *name)
{
    dispatch(P(ud), true, Skip::Close, &TclHandlerSet::elementEndCommand,
        [&](Words &w) { w.add(expatNameObj(P(ud), name)); },
        [&](CHandlerSet *c) {
            if (c->elementEndProc) c->elementEndProc(c->userData, name);
        });
}

// expat may split one run of text over several calls, for example at line ends and entity
// references. The pieces are only gathered here, and the next event that flushes hands them on as
// a single string. The bytes are not null-terminated, so len must be used.
void XMLCALL TclGenExpatCharacterDataHandler(void *ud, const XML_Char *s, int len)
{
    ExpatParser *p = P(ud);
    if (stopped(p)) {
        return;
    }
    try {
        p->text.append(s, static_cast<size_t>(len));
    } catch (const std::bad_alloc &) {
        outOfMemory(p);
    }
}

// expat reports a scope before the start of the element that declares it. Text is not flushed here
// and waits for that element start. The scope counts as a level of its own, matched by the end
// handler below.
void XMLCALL TclGenExpatStartNamespaceDeclHandler(void *ud, const XML_Char *prefix, const XML_Char *uri)
{
    dispatch(P(ud), false, Skip::Open, &TclHandlerSet::startNsDeclCommand,
        [&](Words &w) {
            w.add(str(prefix));
            w.add(str(uri));
        },
        [&](CHandlerSet *c) {
            if (c->startNsDeclProc) c->startNsDeclProc(c->userData, prefix, uri);
        });
}

// expat calls this after the end tag of the declaring element, whose handler has already flushed
// the text, so no flush is needed.
void XMLCALL TclGenExpatEndNamespaceDeclHandler(void *ud, const XML_Char *prefix)
{
    dispatch(P(ud), false, Skip::CloseScope, &TclHandlerSet::endNsDeclCommand,
        [&](Words &w) { w.add(str(prefix)); },
        [&](CHandlerSet *c) {
            if (c->endNsDeclProc) c->endNsDeclProc(c->userData, prefix);
        });
}

void XMLCALL TclGenExpatProcessingInstructionHandler(void *ud, const XML_Char *target, const XML_Char *data)
{
    dispatch(P(ud), true, Skip::Event, &TclHandlerSet::piCommand,
        [&](Words &w) {
            w.add(str(target));
            w.add(str(data));
        },
        [&](CHandlerSet *c) {
            if (c->piProc) c->piProc(c->userData, target, data);
        });
}

void XMLCALL TclGenExpatDefaultHandler(void *ud, const XML_Char *s, int len)
{
    dispatch(P(ud), true, Skip::Event, &TclHandlerSet::defaultCommand,
        [&](Words &w) { w.add(expatNewObj(s, len)); },
        [&](CHandlerSet *c) {
            if (c->defaultProc) c->defaultProc(c->userData, s, len);
        });
}

void XMLCALL TclGenExpatNotationDeclHandler(void *ud, const XML_Char *name, const XML_Char *base,
                          const XML_Char *systemId, const XML_Char *publicId)
{
    dispatch(P(ud), true, Skip::Event, &TclHandlerSet::notationCommand,
        [&](Words &w) {
            w.add(str(name));
            w.add(str(base));
            w.add(str(systemId));
            w.add(str(publicId));
        },
        [&](CHandlerSet *c) {
            if (c->notationDeclProc)
                c->notationDeclProc(c->userData, name, base, systemId, publicId);
        });
}

void XMLCALL TclGenExpatCommentHandler(void *ud, const XML_Char *text)
{
    dispatch(P(ud), true, Skip::Event, &TclHandlerSet::commentCommand,
        [&](Words &w) { w.add(str(text)); },
        [&](CHandlerSet *c) {
            if (c->commentProc) c->commentProc(c->userData, text);
        });
}

// expat takes a zero return as a demand to fail the parse. The return values of the C callbacks
// are dropped, so a set cannot refuse the document that way; a script stops the parse through its
// return code instead.
int XMLCALL TclGenExpatNotStandaloneHandler(void *ud)
{
    dispatch(P(ud), true, Skip::Event, &TclHandlerSet::notStandaloneCommand, noWords,
        [&](CHandlerSet *c) {
            if (c->notStandaloneProc) c->notStandaloneProc(c->userData);
        });
    return 1;  // always go on
}

void XMLCALL TclGenExpatStartCdataSectionHandler(void *ud)
{
    dispatch(P(ud), true, Skip::Event, &TclHandlerSet::startCdataSectionCommand, noWords,
        [&](CHandlerSet *c) {
            if (c->startCdataSectionProc) c->startCdataSectionProc(c->userData);
        });
}

void XMLCALL TclGenExpatEndCdataSectionHandler(void *ud)
{
    dispatch(P(ud), true, Skip::Event, &TclHandlerSet::endCdataSectionCommand, noWords,
        [&](CHandlerSet *c) {
            if (c->endCdataSectionProc) c->endCdataSectionProc(c->userData);
        });
}

// Appends to list the list form of one content particle: its type,
// quantifier, name, and the list of its children's list forms.  Built with
// a heap stack, however deep the model nests.
void generateModel(Tcl_Interp *, Tcl_Obj *list, const XML_Content *model)
{
    static const char *const types[] = {"", "EMPTY", "ANY", "MIXED", "NAME", "CHOICE", "SEQ"};
    static const char *const quants[] = {"", "?", "*", "+"};
    struct Frame {
        const XML_Content *c;
        Tcl_Obj *list;      // this particle's four elements
        Tcl_Obj *children;  // its children's lists
        unsigned next;
    };
    auto open = [&](const XML_Content *c, Tcl_Obj *into) {
        Frame f{c, into, Tcl_NewListObj(0, nullptr), 0};
        unsigned t = static_cast<unsigned>(c->type);
        unsigned q = static_cast<unsigned>(c->quant);
        // The first three elements are appended on opening, but the child list only when the
        // particle is finished, which makes it the fourth. An enum value outside the tables gives
        // an empty string.
        Tcl_ListObjAppendElement(nullptr, f.list,
                                 Tcl_NewStringObj(t < 7 ? types[t] : "", -1));
        Tcl_ListObjAppendElement(nullptr, f.list,
                                 Tcl_NewStringObj(q < 4 ? quants[q] : "", -1));
        Tcl_ListObjAppendElement(nullptr, f.list, str(c->name));
        return f;
    };
    std::vector<Frame> stack;
    stack.push_back(open(model, list));
    while (!stack.empty()) {
        Frame &top = stack.back();
        if (top.next < top.c->numchildren) {
            // child points into expat's model, not into the stack. That matters because push_back
            // may move the frames and leave top dangling; the loop therefore goes round and
            // fetches top again.
            const XML_Content *child = &top.c->children[top.next++];
            stack.push_back(open(child, Tcl_NewListObj(0, nullptr)));
            continue;
        }
        Tcl_ListObjAppendElement(nullptr, top.list, top.children);
        // The list pointer is copied out before the frame is popped. For the root no frame is
        // left, and its list is the one the caller passed in.
        Tcl_Obj *finished = top.list;
        stack.pop_back();
        if (!stack.empty()) {
            Tcl_ListObjAppendElement(nullptr, stack.back().children, finished);
        }
    }
}

void XMLCALL TclGenExpatElementDeclHandler(void *ud, const XML_Char *name, XML_Content *model)
{
    ExpatParser *p = P(ud);
    try {
        // expat hands ownership of the model to this handler. It is recorded before dispatch so
        // that it is released later even when dispatch has already stopped, and so that C
        // callbacks may go on reading it until the document type declaration ends.
        p->models.push_back(model);
    } catch (const std::bad_alloc &) {
        // The model did not get into the list, so expatFreeModels would not find it and it has to
        // be released here.
        XML_FreeContentModel(p->info.parser, model);
        outOfMemory(p);
        return;
    }
    dispatch(p, true, Skip::Event, &TclHandlerSet::elementDeclCommand,
        [&](Words &w) {
            w.add(str(name));
            Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
            generateModel(p->info.interp, list, model);
            w.add(list);
        },
        [&](CHandlerSet *c) {
            if (c->elementDeclProc) c->elementDeclProc(c->userData, name, model);
        });
}

void XMLCALL TclGenExpatAttlistDeclHandler(void *ud, const XML_Char *element, const XML_Char *attribute,
                         const XML_Char *type, const XML_Char *dflt, int isRequired)
{
    dispatch(P(ud), true, Skip::Event, &TclHandlerSet::attlistDeclCommand,
        [&](Words &w) {
            w.add(str(element));
            w.add(str(attribute));
            w.add(str(type));
            w.add(str(dflt));
            w.add(Tcl_NewIntObj(isRequired));
        },
        [&](CHandlerSet *c) {
            if (c->attlistDeclProc)
                c->attlistDeclProc(c->userData, element, attribute, type, dflt, isRequired);
        });
}

void XMLCALL TclGenExpatStartDoctypeDeclHandler(void *ud, const XML_Char *name, const XML_Char *systemId,
                              const XML_Char *publicId, int hasInternalSubset)
{
    dispatch(P(ud), true, Skip::Event, &TclHandlerSet::startDoctypeDeclCommand,
        [&](Words &w) {
            w.add(str(name));
            // Unlike in other events, a missing identifier arrives as the word NULL rather than as
            // an empty string. C callbacks still get the null pointer itself.
            w.add(str(systemId ? systemId : "NULL"));
            w.add(str(publicId ? publicId : "NULL"));
            w.add(Tcl_NewIntObj(hasInternalSubset));
        },
        [&](CHandlerSet *c) {
            if (c->startDoctypeDeclProc)
                c->startDoctypeDeclProc(c->userData, name, systemId, publicId, hasInternalSubset);
        });
}

void XMLCALL TclGenExpatEndDoctypeDeclHandler(void *ud)
{
    ExpatParser *p = P(ud);
    dispatch(p, true, Skip::Event, &TclHandlerSet::endDoctypeDeclCommand, noWords,
        [&](CHandlerSet *c) {
            if (c->endDoctypeDeclProc) c->endDoctypeDeclProc(c->userData);
        });
    // The models go only after the end callbacks, which may still read them. From here on a model
    // pointer kept by a C handler set is dangling.
    expatFreeModels(p);
}

void XMLCALL TclGenExpatXmlDeclHandler(void *ud, const XML_Char *version, const XML_Char *encoding,
                     int standalone)
{
    dispatch(P(ud), false, Skip::Event, &TclHandlerSet::xmlDeclCommand,
        [&](Words &w) {
            w.add(str(version));
            w.add(str(encoding));
            // expat passes -1 when the declaration has no standalone clause, so scripts see an
            // empty word, 0 or 1.
            w.add(standalone < 0 ? Tcl_NewObj() : Tcl_NewBooleanObj(standalone));
        },
        [&](CHandlerSet *c) {
            if (c->xmlDeclProc) c->xmlDeclProc(c->userData, version, encoding, standalone);
        });
}

void XMLCALL TclGenExpatEntityDeclHandler(void *ud, const XML_Char *name, int isParameterEntity,
                        const XML_Char *value, int valueLength, const XML_Char *base,
                        const XML_Char *systemId, const XML_Char *publicId,
                        const XML_Char *notationName)
{
    dispatch(P(ud), true, Skip::Event, &TclHandlerSet::entityDeclCommand,
        [&](Words &w) {
            w.add(str(name));
            w.add(Tcl_NewIntObj(isParameterEntity));
            // expat does not null-terminate the value, so its length is passed on. An external
            // entity has no value and gives an empty word, the same as an internal entity whose
            // value is empty.
            w.add(value ? expatNewObj(value, valueLength) : Tcl_NewObj());
            w.add(str(base));
            w.add(str(systemId));
            w.add(str(publicId));
            w.add(str(notationName));
        },
        [&](CHandlerSet *c) {
            if (c->entityDeclProc)
                c->entityDeclProc(c->userData, name, isParameterEntity, value, valueLength,
                                  base, systemId, publicId, notationName);
        });
}

int XMLCALL TclGenExpatUnknownEncodingHandler(void *handlerData, const XML_Char *name, XML_Encoding *info)
{
    ExpatParser *p = P(handlerData);
    if (stopped(p)) {
        return XML_STATUS_ERROR;
    }
    try {
        TclExpatDispatchPCDATA(p);
    } catch (const std::bad_alloc &) {
        outOfMemory(p);
    }
    // A data script may have failed during the flush, or memory may have run out, so the state is
    // tested a second time.
    if (stopped(p)) {
        return XML_STATUS_ERROR;
    }
    // A single installed Tcl handler set is enough to refuse the encoding, and the C handler sets
    // are then not asked.
    if (p->info.firstTclHandlerSet) {
        Tcl_SetObjResult(p->info.interp, Tcl_NewStringObj("not implemented", -1));
        return XML_STATUS_ERROR;
    }
    // Handled only when some C handler set filled in the map.
    int handled = XML_STATUS_ERROR;
    eachC(p, [&](CHandlerSet *c) {
        // Sets are asked in list order until one returns non-zero. Later ones are not called, so
        // they cannot overwrite the map already filled in.
        if (c->unknownEncodingProc && handled == XML_STATUS_ERROR
            && c->unknownEncodingProc(c->userData, name, info)) {
            handled = XML_STATUS_OK;
        }
    });
    return handled;
}

}  // namespace

// A cached object carries the cache's own reference, while an uncached one is returned with none.
// Callers must therefore take a reference or put the object in a list, and must not release it
// without having done so.
Tcl_Obj *expatNameObj(ExpatParser *p, const char *name)
{
    // Bounded, so that documents with endless distinct names cost no more
    // than fresh objects.
    constexpr size_t maxNames = 4096;
    auto it = p->names.find(std::string_view(name));
    if (it != p->names.end()) {
        return it->second;
    }
    Tcl_Obj *obj = expatNewObj(name, -1);
    if (p->names.size() < maxNames) {
        int len = 0;
        const char *bytes = Tcl_GetStringFromObj(obj, &len);
        // The key is a view of the object's own bytes, so the cache's reference also keeps the key
        // valid. If expatNewObj changed the bytes, a later lookup by the raw name would miss, so
        // such a name is not cached.
        if (std::string_view(bytes, static_cast<size_t>(len)) == name) {
            Tcl_IncrRefCount(obj);
            p->names.emplace(std::string_view(bytes, static_cast<size_t>(len)), obj);
        }
    }
    return obj;
}

void expatForgetNames(ExpatParser *p)
{
    // Releasing an object may free the bytes its key points at, so no lookup may come between this
    // loop and the clear.
    for (auto &entry : p->names) {
        Tcl_DecrRefCount(entry.second);
    }
    p->names.clear();
}

// Delivers the gathered text as one event, first to the Tcl sets and then to the C sets. Empty
// text produces no call at all.
void TclExpatDispatchPCDATA(ExpatParser *p)
{
    if (p->text.empty() || stopped(p)) {
        return;
    }
    // Whitespace-only is decided once, when a set asks for it.
    int ws = -1;
    auto whiteOnly = [&]() {
        if (ws < 0) {
            ws = 1;
            for (char c : p->text) {
                if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
                    ws = 0;
                    break;
                }
            }
        }
        return ws == 1;
    };
    Words w;
    bool built = false;
    for (TclHandlerSet *s = p->info.firstTclHandlerSet; s; s = s->next) {
        // The order of the tests matters: whiteOnly scans the text only for a set that listens and
        // ignores whitespace, and its answer is then reused for all later sets, C sets included.
        if (silent(s) || !s->dataCommand || (s->ignoreWhiteCDATAs && whiteOnly())) {
            continue;
        }
        if (!built) {
            // Scripts get a copy of the text, so what they do with the word leaves the buffer
            // untouched.
            w.add(expatNewObj(p->text.data(), static_cast<int>(p->text.size())));
            built = true;
        }
        if (!call(p, s, s->dataCommand, w)) {
            break;
        }
    }
    if (!stopped(p)) {
        // C callbacks cannot start a parse of this parser, so the buffer
        // stays put while they read it.
        const char *data = p->text.data();
        int len = static_cast<int>(p->text.size());
        eachC(p, [&](CHandlerSet *c) {
            if (c->characterDataProc && !(c->ignoreWhiteCDATAs && whiteOnly()))
                c->characterDataProc(c->userData, data, len);
        });
    }
    // The buffer is emptied only now because the C callbacks read it in place. This also happens
    // after a failing script, so the text is not delivered twice.
    p->text.clear();
}

void TclExpatHandlerResult(ExpatParser *p, TclHandlerSet *set, int code)
{
    switch (code) {
    case TCL_OK:
        set->status = TCL_OK;
        break;
    case TCL_CONTINUE:
        set->status = TCL_CONTINUE;
        // The level counted here is the innermost open element. After an element start script that
        // is the element just begun; after a comment or text script it is the enclosing one, whose
        // remaining content is skipped up to its end tag.
        set->continueCount = 1;
        break;
    case TCL_BREAK:
        set->status = TCL_BREAK;
        break;
    // Besides errors, this takes in TCL_RETURN and custom codes, which stop the parse for every
    // set, not just this one.
    default:
        expatRecordFailure(p, code);
        break;
    }
}

// The first failure wins. code must not be zero, since a status of zero means that dispatch goes
// on.
void expatRecordFailure(ExpatParser *p, int code)
{
    TclGenExpatInfo *info = &p->info;
    if (info->status != 0) {
        return;
    }
    info->status = code;
    if (info->result) {
        Tcl_DecrRefCount(info->result);
    }
    info->result = Tcl_GetObjResult(info->interp);
    // Holding a reference keeps the saved result intact when later commands replace the
    // interpreter's result.
    Tcl_IncrRefCount(info->result);
    // No further events are wanted: stop the tokenizer now.
    XML_StopParser(info->parser, XML_FALSE);
}

int expatEvalScript(Tcl_Interp *interp, Tcl_Obj *script, int nwords, Tcl_Obj *const words[])
{
    int len = 0;
    Tcl_Obj **elems = nullptr;
    // The script is taken as a list whose elements become the first words of the command, followed
    // by the event's words. It is not parsed as program text, so the event's words undergo no
    // substitution. A malformed list counts as a script error.
    if (Tcl_ListObjGetElements(interp, script, &len, &elems) != TCL_OK) {
        return TCL_ERROR;
    }
    if (len == 0) {
        // An empty script does nothing (the event's words are never run as
        // a command).
        return TCL_OK;
    }
    Tcl_Obj *small[16];
    std::vector<Tcl_Obj *> big;
    Tcl_Obj **objv = small;
    int objc = len + nwords;
    if (objc > 16) {
        // This can throw, and it comes before the first reference is taken, so nothing is left
        // held if memory runs out. With a script of 2 elements and 7 event words the command has 9
        // words and the fixed array is enough.
        big.resize(static_cast<size_t>(objc));
        objv = big.data();
    }
    // The script and its words are held so that a callback replacing the
    // script (configure) or shimmering it frees nothing in use.
    Tcl_IncrRefCount(script);
    for (int i = 0; i < len; ++i) {
        objv[i] = elems[i];
        Tcl_IncrRefCount(objv[i]);
    }
    for (int i = 0; i < nwords; ++i) {
        // No reference is taken for these, as the caller's Words object holds them until the event
        // is over.
        objv[len + i] = words[i];
    }
    // The script may delete the interpreter; this keeps its memory valid until the call has
    // returned.
    Tcl_Preserve(interp);
    int rc = Tcl_EvalObjv(interp, objc, objv, TCL_EVAL_GLOBAL);
    Tcl_Release(interp);
    for (int i = 0; i < len; ++i) {
        Tcl_DecrRefCount(objv[i]);
    }
    Tcl_DecrRefCount(script);
    return rc;
}

void expatFreeModels(ExpatParser *p)
{
    for (XML_Content *m : p->models) {
        XML_FreeContentModel(p->info.parser, m);
    }
    p->models.clear();
}

// Both expat calls set the same handler and differ in whether internal entities are expanded, so
// the last call decides. The unwanted form must be cleared first; in reverse order the null would
// remove the handler just installed.
void expatSetDefaultHandler(ExpatParser *p, XML_Parser parser)
{
    if (p->info.noExpand) {
        XML_SetDefaultHandlerExpand(parser, nullptr);
        XML_SetDefaultHandler(parser, TclGenExpatDefaultHandler);
    } else {
        XML_SetDefaultHandler(parser, nullptr);
        XML_SetDefaultHandlerExpand(parser, TclGenExpatDefaultHandler);
    }
}

// All handlers are registered whether or not a set wants the event. Slots are looked up as each
// event arrives, so sets and scripts can change without registering again.
void expatInstallHandlers(ExpatParser *p, XML_Parser parser)
{
    XML_SetElementHandler(parser, TclGenExpatElementStartHandler, TclGenExpatElementEndHandler);
    XML_SetNamespaceDeclHandler(parser, TclGenExpatStartNamespaceDeclHandler, TclGenExpatEndNamespaceDeclHandler);
    XML_SetCharacterDataHandler(parser, TclGenExpatCharacterDataHandler);
    XML_SetProcessingInstructionHandler(parser, TclGenExpatProcessingInstructionHandler);
    XML_SetNotationDeclHandler(parser, TclGenExpatNotationDeclHandler);
    XML_SetExternalEntityRefHandler(parser, TclGenExpatExternalEntityRefHandler);
    // expat does not pass the general user data to this handler, so it is given the same pointer
    // separately.
    XML_SetUnknownEncodingHandler(parser, TclGenExpatUnknownEncodingHandler, &p->info);
    XML_SetCommentHandler(parser, TclGenExpatCommentHandler);
    XML_SetNotStandaloneHandler(parser, TclGenExpatNotStandaloneHandler);
    XML_SetCdataSectionHandler(parser, TclGenExpatStartCdataSectionHandler, TclGenExpatEndCdataSectionHandler);
    XML_SetElementDeclHandler(parser, TclGenExpatElementDeclHandler);
    XML_SetAttlistDeclHandler(parser, TclGenExpatAttlistDeclHandler);
    XML_SetDoctypeDeclHandler(parser, TclGenExpatStartDoctypeDeclHandler, TclGenExpatEndDoctypeDeclHandler);
    XML_SetXmlDeclHandler(parser, TclGenExpatXmlDeclHandler);
    XML_SetEntityDeclHandler(parser, TclGenExpatEntityDeclHandler);
    expatSetDefaultHandler(p, parser);
    XML_SetUserData(parser, &p->info);
}

bool expatLastParseOK(TclGenExpatInfo *info)
{
    return parserOf(info)->lastParseOK;
}

void expatHandlerSetFailed(TclGenExpatInfo *info, int code)
{
    expatRecordFailure(parserOf(info), code);
}
