// C handler sets: named records of C callbacks that other extensions attach
// to a parser object (also reached through the stubs table).
//
// Sets live in one Tcl_Alloc block with a private tail.  A set removed
// while its parser is dispatching is only unlinked and marked; its freeProc
// runs and the block is released when the parse call returns.

#include <cstring>

#include "expatcmd/internal.h"

namespace {

// The parser record behind a command name, or NULL.
ExpatParser *lookup(Tcl_Interp *interp, Tcl_Obj *name)
{
    Tcl_CmdInfo ci;
    if (!interp || !name || !Tcl_GetCommandInfo(interp, Tcl_GetString(name), &ci)) {
        return nullptr;
    }
    if (ci.objProc != TclExpatInstanceCmd || !ci.objClientData) {
        return nullptr;
    }
    return static_cast<ExpatParser *>(ci.objClientData);
}

CHandlerSet *findSet(ExpatParser *p, const char *name)
{
    for (CHandlerSet *c = p->info.firstCHandlerSet; c; c = c->next) {
        if (std::strcmp(c->name, name) == 0) {
            return c;
        }
    }
    return nullptr;
}

}  // namespace

extern "C" {

CHandlerSet *CHandlerSetCreate(const char *name)
{
    if (!name) {
        return nullptr;
    }
    auto *box = reinterpret_cast<CHandlerSetBox *>(Tcl_AttemptAlloc(sizeof(CHandlerSetBox)));
    size_t len = std::strlen(name);
    char *copy = Tcl_AttemptAlloc(static_cast<unsigned>(len + 1));
    if (!box || !copy) {
        Tcl_Free(reinterpret_cast<char *>(box));
        Tcl_Free(copy);
        return nullptr;
    }
    std::memset(box, 0, sizeof(*box));
    std::memcpy(copy, name, len + 1);
    box->set.name = copy;
    return &box->set;
}

void CHandlerSetFree(CHandlerSet *set)
{
    if (set) {
        Tcl_Free(set->name);
        Tcl_Free(reinterpret_cast<char *>(set));
    }
}

int CHandlerSetInstall(Tcl_Interp *interp, Tcl_Obj *parserName, CHandlerSet *set)
{
    ExpatParser *p = lookup(interp, parserName);
    if (!p || !set || !set->name) {
        return 1;
    }
    if (findSet(p, set->name)) {
        return 2;
    }
    set->next = nullptr;
    boxOf(set)->removed = 0;
    CHandlerSet **tail = &p->info.firstCHandlerSet;
    while (*tail) {
        tail = &(*tail)->next;
    }
    *tail = set;
    if (set->ignoreWhiteCDATAs) {
        p->info.needWSCheck = 1;
    }
    return 0;
}

int CHandlerSetRemove(Tcl_Interp *interp, Tcl_Obj *parserName, const char *name)
{
    ExpatParser *p = lookup(interp, parserName);
    if (!p) {
        return 1;
    }
    CHandlerSet **link = &p->info.firstCHandlerSet;
    while (*link && std::strcmp((*link)->name, name ? name : "") != 0) {
        link = &(*link)->next;
    }
    CHandlerSet *set = *link;
    if (!set) {
        return 2;
    }
    *link = set->next;
    if (p->busy > 0) {
        // The dispatch loop may stand on this set: keep its next link and
        // free it after the parse call.
        CHandlerSetBox *box = boxOf(set);
        box->removed = 1;
        box->pendingNext = p->pendingFree;
        p->pendingFree = set;
        return 0;
    }
    expatFreeCHandlerSet(interp, set);
    return 0;
}

CHandlerSet *CHandlerSetGet(Tcl_Interp *interp, Tcl_Obj *parserName, const char *name)
{
    ExpatParser *p = lookup(interp, parserName);
    return p && name ? findSet(p, name) : nullptr;
}

void *CHandlerSetGetUserData(Tcl_Interp *interp, Tcl_Obj *parserName, const char *name)
{
    CHandlerSet *set = CHandlerSetGet(interp, parserName, name);
    return set ? set->userData : nullptr;
}

TclGenExpatInfo *GetExpatInfo(Tcl_Interp *interp, Tcl_Obj *parserName)
{
    ExpatParser *p = lookup(interp, parserName);
    return p ? &p->info : nullptr;
}

int CheckExpatParserObj(Tcl_Interp *interp, Tcl_Obj *name)
{
    return lookup(interp, name) != nullptr;
}

}  // extern "C"

void expatFreeCHandlerSet(Tcl_Interp *interp, CHandlerSet *set)
{
    if (set->freeProc) {
        set->freeProc(interp, set->userData);
    }
    CHandlerSetFree(set);
}

void expatFlushPendingFree(ExpatParser *p)
{
    while (CHandlerSet *set = p->pendingFree) {
        p->pendingFree = boxOf(set)->pendingNext;
        expatFreeCHandlerSet(p->info.interp, set);
    }
}

void expatParserResetProcs(ExpatParser *p, XML_Parser parser)
{
    for (CHandlerSet *c = p->info.firstCHandlerSet; c; c = c->next) {
        if (!boxOf(c)->removed && c->parserResetProc) {
            c->parserResetProc(parser, c->userData);
        }
    }
}
