/*
 * counter.c --
 *
 *	A small extension that reaches kelp only through its stubs table:
 *	it installs a C handler set that counts the events of a parser
 *	object.  Built and loaded by the test suite.
 *
 *	kelpcount install parser ?-ignorewhite?   CHandlerSetInstall's code
 *	kelpcount get parser      {starts ends texts pis comments lastLine
 *	                           inits resets}
 *	kelpcount remove parser   CHandlerSetRemove's code
 *	kelpcount check name      CheckExpatParserObj
 *	kelpcount frees           how many sets were freed so far
 *	kelpcount where parser    at the last element start: {line column
 *	                          byteIndex byteCount specifiedAttributes
 *	                          idAttributeIndex base}
 *	kelpcount setbase parser url   XML_SetBase on the parser in use
 *	kelpcount create ?arg ...?     the expat command procedure
 *	kelpcount lookup doc node      {document node} found through the
 *	                          name lookups, 1 or their message each
 */

#include <string.h>

#include "expatcmd.h"

/* Counts the events of a parser object and lets a script read the totals. CountCmd turns its first
   word into a subcommand; install allocates a zeroed Counts, hangs it as userData on a handler set
   named "count", and the callbacks then update it through their ud pointer. The later subcommands
   find the same record again by looking up that name on the parser, so install has to come before
   get, where and remove. The record lives until countFree runs, whereas the tally of freed sets is
   a static that outlasts any one parser. */
typedef struct Counts {
    TclGenExpatInfo *info;
    long starts, ends, texts, pis, comments, inits, resets;
    /* Set in countEnd only, so it stays 0 until the first element has closed. */
    unsigned long lastLine;
    /* Positions at the last element start, through the table's expat
     * functions. */
    Tcl_WideInt where[6];
    /* Holds one reference of our own; NULL until the first element start, which is why its users
       test it first. */
    Tcl_Obj *base;
} Counts;

/* Shared by all parsers and interpreters in the process and never reset, so a script should
   compare two readings rather than expect an absolute value. */
static long frees = 0;

/* Takes a snapshot that each new start overwrites; the parser handle is read through info at every
   event instead of being kept in Counts. */
static void XMLCALL
countStart(void *ud, const XML_Char *name, const XML_Char **atts)
{
    Counts *c = (Counts *) ud;
    XML_Parser parser = c->info->parser;
    const XML_Char *base = XML_GetBase(parser);
    (void) name; (void) atts;
    c->starts++;
    c->where[0] = (Tcl_WideInt) XML_GetCurrentLineNumber(parser);
    c->where[1] = (Tcl_WideInt) XML_GetCurrentColumnNumber(parser);
    c->where[2] = (Tcl_WideInt) XML_GetCurrentByteIndex(parser);
    c->where[3] = XML_GetCurrentByteCount(parser);
    /* Expat counts names and values separately and leaves out defaulted attributes: <e a='1'
       b='2'> gives 4. */
    c->where[4] = XML_GetSpecifiedAttributeCount(parser);
    /* This is -1 when the element has no ID attribute, so the array must stay signed. */
    c->where[5] = XML_GetIdAttributeIndex(parser);
    /* The reference to the previous element's base is dropped before the pointer is overwritten;
       otherwise each start would leak one object. */
    if (c->base) {
        Tcl_DecrRefCount(c->base);
    }
    c->base = Tcl_NewStringObj(base ? base : "", -1);
    Tcl_IncrRefCount(c->base);
}

static void XMLCALL
countEnd(void *ud, const XML_Char *name)
{
    Counts *c = (Counts *) ud;
    (void) name;
    c->ends++;
    c->lastLine = (unsigned long) XML_GetCurrentLineNumber(c->info->parser);
}

/* Adds one per call whatever len is, so a call with ten characters counts the same as a call with
   one. */
static void XMLCALL
countText(void *ud, const XML_Char *s, int len)
{
    (void) s; (void) len;
    ((Counts *) ud)->texts++;
}

static void XMLCALL
countPI(void *ud, const XML_Char *target, const XML_Char *data)
{
    (void) target; (void) data;
    ((Counts *) ud)->pis++;
}

static void XMLCALL
countComment(void *ud, const XML_Char *data)
{
    (void) data;
    ((Counts *) ud)->comments++;
}

static void
countInit(Tcl_Interp *interp, void *ud)
{
    (void) interp;
    ((Counts *) ud)->inits++;
}

static void
countReset(Tcl_Interp *interp, void *ud)
{
    (void) interp;
    ((Counts *) ud)->resets++;
}

/* Releases the user data only, base reference first because the pointer to it lies in the record;
   the handler set and its name are not touched here. */
static void
countFree(Tcl_Interp *interp, void *ud)
{
    (void) interp;
    frees++;
    if (((Counts *) ud)->base) {
        Tcl_DecrRefCount(((Counts *) ud)->base);
    }
    ckfree((char *) ud);
}

static int
CountCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    /* The order matters: the idx tests and case labels below are positions in this table, so a new
       word belongs at the end, before NULL. */
    static const char *const subs[] = {"install", "get", "remove", "check", "frees",
                                       "where", "setbase", "create", "lookup", NULL};
    int idx;
    (void) cd;

    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "subcommand ?arg ...?");
        return TCL_ERROR;
    }
    /* Flags of 0 let Tcl accept unique abbreviations: "ch" selects check, while "c" fails because
       create matches too. */
    if (Tcl_GetIndexFromObj(interp, objv[1], subs, "subcommand", 0, &idx) != TCL_OK) {
        return TCL_ERROR;
    }
    /* Answered before the objc < 3 test, since this subcommand takes no parser argument. */
    if (idx == 4) {
        Tcl_SetObjResult(interp, Tcl_NewLongObj(frees));
        return TCL_OK;
    }
    /* Passing objv + 1 makes the word "create" itself the command name that the procedure sees as
       its objv[0]. */
    if (idx == 7) {
        /* The words after "create" go to the command as they are. */
        return TclExpatObjCmd(NULL, interp, objc - 1, objv + 1);
    }
    if (idx == 8) {
        char *msg = NULL;
        Tcl_Obj *r;
        if (objc != 4) {
            Tcl_WrongNumArgs(interp, 2, objv, "doc node");
            return TCL_ERROR;
        }
        r = Tcl_NewListObj(0, NULL);
        Tcl_ListObjAppendElement(NULL, r,
            tcldom_getDocumentFromName(interp, Tcl_GetString(objv[2]), &msg)
                ? Tcl_NewIntObj(1) : Tcl_NewStringObj(msg ? msg : "", -1));
        /* Cleared so that a message from the document lookup cannot show up as the node lookup's. */
        msg = NULL;
        Tcl_ListObjAppendElement(NULL, r,
            tcldom_getNodeFromName(interp, Tcl_GetString(objv[3]), &msg)
                ? Tcl_NewIntObj(1) : Tcl_NewStringObj(msg ? msg : "", -1));
        Tcl_SetObjResult(interp, r);
        return TCL_OK;
    }
    if (objc < 3) {
        Tcl_WrongNumArgs(interp, 2, objv, "parser");
        return TCL_ERROR;
    }
    switch (idx) {
    case 0: {
        CHandlerSet *set;
        Counts *c;
        int rc;
        /* Checked before anything is allocated, so this error return has nothing to clean up. */
        if (!CheckExpatParserObj(interp, objv[2])) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj("not a parser", -1));
            return TCL_ERROR;
        }
        set = CHandlerSetCreate("count");
        c = (Counts *) ckalloc(sizeof(Counts));
        /* Zeroing starts the counters at 0 and also makes base NULL, which countStart and
           countFree rely on. */
        memset(c, 0, sizeof(*c));
        c->info = GetExpatInfo(interp, objv[2]);
        set->userData = c;
        /* Only the exact word in the fourth position turns this on; any other word there leaves it
           0 without an error. */
        set->ignoreWhiteCDATAs = objc > 3 && strcmp(Tcl_GetString(objv[3]), "-ignorewhite") == 0;
        set->elementStartProc = countStart;
        set->elementEndProc = countEnd;
        set->characterDataProc = countText;
        set->piProc = countPI;
        set->commentProc = countComment;
        set->initParseProc = countInit;
        set->resetProc = countReset;
        set->freeProc = countFree;
        rc = CHandlerSetInstall(interp, objv[2], set);
        /* No event has reached this record yet, so base is still NULL and needs no release.
           countFree is not used on this path, so the frees tally does not rise. */
        if (rc != 0) {
            /* Never installed: ours to free. */
            ckfree((char *) c);
            ckfree(set->name);
            ckfree((char *) set);
        }
        /* A refused install is still TCL_OK: the script reads the code from the result and does
           not have to catch an error. */
        Tcl_SetObjResult(interp, Tcl_NewIntObj(rc));
        return TCL_OK;
    }
    case 1: {
        Counts *c = (Counts *) CHandlerSetGetUserData(interp, objv[2], "count");
        Tcl_Obj *r;
        /* The NULL test comes first, so the set is only dereferenced when user data was found; the
           comparison then checks that both lookups by name lead to the same record. */
        if (!c || CHandlerSetGet(interp, objv[2], "count")->userData != c) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj("no counter", -1));
            return TCL_ERROR;
        }
        r = Tcl_NewListObj(0, NULL);
        Tcl_ListObjAppendElement(NULL, r, Tcl_NewLongObj(c->starts));
        Tcl_ListObjAppendElement(NULL, r, Tcl_NewLongObj(c->ends));
        Tcl_ListObjAppendElement(NULL, r, Tcl_NewLongObj(c->texts));
        Tcl_ListObjAppendElement(NULL, r, Tcl_NewLongObj(c->pis));
        Tcl_ListObjAppendElement(NULL, r, Tcl_NewLongObj(c->comments));
        Tcl_ListObjAppendElement(NULL, r, Tcl_NewLongObj((long) c->lastLine));
        Tcl_ListObjAppendElement(NULL, r, Tcl_NewLongObj(c->inits));
        Tcl_ListObjAppendElement(NULL, r, Tcl_NewLongObj(c->resets));
        Tcl_SetObjResult(interp, r);
        return TCL_OK;
    }
    case 2:
        Tcl_SetObjResult(interp, Tcl_NewIntObj(CHandlerSetRemove(interp, objv[2], "count")));
        return TCL_OK;
    case 5: {
        Counts *c = (Counts *) CHandlerSetGetUserData(interp, objv[2], "count");
        Tcl_Obj *r;
        int i;
        if (!c) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj("no counter", -1));
            return TCL_ERROR;
        }
        r = Tcl_NewListObj(0, NULL);
        for (i = 0; i < 6; i++) {
            Tcl_ListObjAppendElement(NULL, r, Tcl_NewWideIntObj(c->where[i]));
        }
        /* Before the first element start the list ends in an empty object, so it has seven
           elements in either case. */
        Tcl_ListObjAppendElement(NULL, r, c->base ? c->base : Tcl_NewObj());
        Tcl_SetObjResult(interp, r);
        return TCL_OK;
    }
    case 6: {
        TclGenExpatInfo *info = GetExpatInfo(interp, objv[2]);
        if (!info || objc != 4) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj("usage: setbase parser url", -1));
            return TCL_ERROR;
        }
        /* Gives 1 on success and 0 otherwise; expat copies the string, so the argument object need
           not outlive the call. */
        Tcl_SetObjResult(interp, Tcl_NewIntObj(
            XML_SetBase(info->parser, Tcl_GetString(objv[3])) == XML_STATUS_OK));
        return TCL_OK;
    }
    /* Only check gets here, as frees, create and lookup returned earlier; a word that is not a
       parser yields a result, not an error. */
    default:
        Tcl_SetObjResult(interp, Tcl_NewIntObj(CheckExpatParserObj(interp, objv[2])));
        return TCL_OK;
    }
}

/* Tcl's stubs come first because the later Tcl calls depend on them, then kelp's table, and the
   command is created only when both are in place. The 0 asks Tcl for 8.6 or a later compatible
   version, not exactly that one. */
int
Kelpstubclient_Init(Tcl_Interp *interp)
{
    if (Tcl_InitStubs(interp, "8.6", 0) == NULL) {
        return TCL_ERROR;
    }
    if (Kelp_InitStubs(interp, "0.8.1", 0) == NULL) {
        return TCL_ERROR;
    }
    Tcl_CreateObjCommand(interp, "kelpcount", CountCmd, NULL, NULL);
    return Tcl_PkgProvide(interp, "kelpstubclient", "1.0");
}
