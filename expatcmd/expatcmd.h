/*
 * expatcmd.h --
 *
 *	The public C interface of kelp's event parser command for other
 *	compiled extensions: the parser record of an `expat` / `xml::parser`
 *	object, its Tcl and C handler sets, and the stubs table `kelpStubs`
 *	through which an extension reaches them without linking kelp.
 *
 *	This header compiles as C99 and as C++.
 *
 *	Using the stubs table from an extension:
 *
 *	    #define USE_TCL_STUBS
 *	    #define USE_KELP_STUBS
 *	    #include <expatcmd.h>
 *	    ...
 *	    if (Tcl_InitStubs(interp, "8.6", 0) == NULL) return TCL_ERROR;
 *	    if (Kelp_InitStubs(interp, "0.8.1", 0) == NULL) return TCL_ERROR;
 *
 *	and link libkelpstub.a (plus Tcl's stub library).  With USE_KELP_STUBS
 *	every function below, and the expat query functions of slots 9 to 16,
 *	is called through the table handed out by `package require kelp`.
 *
 *	Ownership: a CHandlerSet must come from CHandlerSetCreate.  After a
 *	successful CHandlerSetInstall the parser owns the set and frees it
 *	(and its name) when the set is removed or the parser is deleted; the
 *	client owns userData and releases it in its freeProc.  While a parse
 *	is dispatching events, removing a set or deleting the parser only
 *	unlinks it: the record, and the freeProc call, wait until the parse
 *	call returns.
 */

#ifndef KELP_EXPATCMD_H
#define KELP_EXPATCMD_H

#include <tcl.h>
#include <expat.h>

#ifdef __cplusplus
extern "C" {
#endif

struct domNode;
struct domDocument;
struct TclHandlerSet;
struct CHandlerSet;

/* ------------------------------------------------------------------ */
/* The parser record (client data of a parser object command)          */
/* ------------------------------------------------------------------ */

/* parsingState values */
#define EXPAT_NOT_PARSING      0   /* no parse begun since the last reset */
#define EXPAT_BETWEEN_CHUNKS   1
#define EXPAT_INSIDE_TOKENIZER 2   /* a callback of this parser is running */

/* status value of a failed external entity */
#define EXPAT_ENTITY_FAILED    5

typedef struct TclGenExpatInfo {
    XML_Parser              parser;      /* the tokenizer in use (an external
                                          * entity's while one is parsed) */
    Tcl_Interp             *interp;
    Tcl_Obj                *name;        /* the command name */
    int                     final;       /* next string parse is the last chunk */
    int                     needWSCheck; /* some set skips whitespace-only text */
    int                     status;      /* Tcl code that stopped dispatch, 0 none */
    Tcl_Obj                *result;      /* result saved with status */
    int                     reserved;    /* always 0 */
    Tcl_Obj                *cdata;       /* unused, NULL: text is collected
                                          * privately until the next event */
    void                   *eContents;   /* private: content models to release */
    int                     nsMode;      /* created with -namespace */
    Tcl_Obj                *baseURI;     /* base deferred to the next reset */
    int                     finished;    /* last parse was final or failed */
    int                     parsingState;
    char                    nsSeparator; /* ':' */
    int                     paramEntityParsing;
    int                     noExpand;
    int                     useForeignDTD;
    struct TclHandlerSet   *firstTclHandlerSet;
    struct CHandlerSet     *firstCHandlerSet;
} TclGenExpatInfo;

/* ------------------------------------------------------------------ */
/* Tcl handler sets                                                    */
/* ------------------------------------------------------------------ */

typedef struct TclHandlerSet {
    struct TclHandlerSet *next;
    char                 *name;
    int                   status;        /* TCL_OK, TCL_BREAK or TCL_CONTINUE */
    int                   continueCount;
    int                   ignoreWhiteCDATAs;

    /* The *ObjProc / *ClientData fields are kept for layout only; scripts
     * are always called by name, so they stay NULL. */
    Tcl_Obj              *elementStartCommand;
    Tcl_ObjCmdProc       *elementStartObjProc;
    ClientData            elementStartClientData;
    Tcl_Obj              *elementEndCommand;
    Tcl_ObjCmdProc       *elementEndObjProc;
    ClientData            elementEndClientData;
    Tcl_Obj              *dataCommand;
    Tcl_ObjCmdProc       *dataObjProc;
    ClientData            dataClientData;

    Tcl_Obj              *startNsDeclCommand;
    Tcl_Obj              *endNsDeclCommand;
    Tcl_Obj              *piCommand;
    Tcl_Obj              *defaultCommand;
    Tcl_Obj              *notationCommand;
    Tcl_Obj              *externalEntityCommand;
    Tcl_Obj              *unknownEncodingCommand;
    Tcl_Obj              *commentCommand;
    Tcl_Obj              *notStandaloneCommand;
    Tcl_Obj              *startCdataSectionCommand;
    Tcl_Obj              *endCdataSectionCommand;
    Tcl_Obj              *elementDeclCommand;
    Tcl_Obj              *attlistDeclCommand;
    Tcl_Obj              *startDoctypeDeclCommand;
    Tcl_Obj              *endDoctypeDeclCommand;
    Tcl_Obj              *xmlDeclCommand;
    Tcl_Obj              *entityDeclCommand;
} TclHandlerSet;

/* ------------------------------------------------------------------ */
/* C handler sets                                                      */
/* ------------------------------------------------------------------ */

typedef void (CHandlerSet_ResetProc)(Tcl_Interp *interp, void *userData);
typedef void (CHandlerSet_FreeProc)(Tcl_Interp *interp, void *userData);
typedef void (CHandlerSet_ParserResetProc)(XML_Parser parser, void *userData);
typedef void (CHandlerSet_InitParseProc)(Tcl_Interp *interp, void *userData);
/* Unlike expat's handler, this one gets userData instead of the parser;
 * non-zero means the entity was handled. */
typedef int (CHandlerSet_ExternalEntityRefProc)(void *userData,
                                                const XML_Char *context,
                                                const XML_Char *base,
                                                const XML_Char *systemId,
                                                const XML_Char *publicId);

/* Every event callback gets userData in place of expat's user data and
 * otherwise exactly expat's arguments (strings in UTF-8).  Any slot may be
 * NULL. */
typedef struct CHandlerSet {
    struct CHandlerSet               *next;
    char                             *name;
    int                               ignoreWhiteCDATAs;
    void                             *userData;

    CHandlerSet_ResetProc            *resetProc;
    CHandlerSet_FreeProc             *freeProc;
    CHandlerSet_ParserResetProc      *parserResetProc;
    CHandlerSet_InitParseProc        *initParseProc;

    XML_StartElementHandler           elementStartProc;
    XML_EndElementHandler             elementEndProc;
    XML_CharacterDataHandler          characterDataProc;
    XML_StartNamespaceDeclHandler     startNsDeclProc;
    XML_EndNamespaceDeclHandler       endNsDeclProc;
    XML_ProcessingInstructionHandler  piProc;
    XML_DefaultHandler                defaultProc;
    XML_NotationDeclHandler           notationDeclProc;
    CHandlerSet_ExternalEntityRefProc *externalEntityRefProc;
    XML_UnknownEncodingHandler        unknownEncodingProc;
    XML_CommentHandler                commentProc;
    XML_NotStandaloneHandler          notStandaloneProc;
    XML_StartCdataSectionHandler      startCdataSectionProc;
    XML_EndCdataSectionHandler        endCdataSectionProc;
    XML_ElementDeclHandler            elementDeclProc;  /* model owned by the parser */
    XML_AttlistDeclHandler            attlistDeclProc;
    XML_StartDoctypeDeclHandler       startDoctypeDeclProc;
    XML_EndDoctypeDeclHandler         endDoctypeDeclProc;
    XML_XmlDeclHandler                xmlDeclProc;
    XML_EntityDeclHandler             entityDeclProc;
} CHandlerSet;

/* ------------------------------------------------------------------ */
/* Functions (slots 1 to 8 of the stubs table)                         */
/* ------------------------------------------------------------------ */

#ifndef USE_KELP_STUBS

/* The `expat` / `xml::parser` command procedure. */
int          TclExpatObjCmd(ClientData dummy, Tcl_Interp *interp, int objc,
                            Tcl_Obj *const objv[]);
/* 1 if name is a parser object command, else 0. */
int          CheckExpatParserObj(Tcl_Interp *interp, Tcl_Obj *name);
/* 0 installed (at the end of the list); 1 no such parser; 2 a set of this
 * name is installed already (nothing changes, the caller keeps the set). */
int          CHandlerSetInstall(Tcl_Interp *interp, Tcl_Obj *parserName,
                                CHandlerSet *handlerSet);
/* 0 removed (freeProc called, set freed); 1 no such parser; 2 no such set. */
int          CHandlerSetRemove(Tcl_Interp *interp, Tcl_Obj *parserName,
                               const char *handlerSetName);
/* A new set: a copy of the name, every other field zero; NULL when out of
 * memory.  A set that is never installed is released with CHandlerSetFree. */
CHandlerSet *CHandlerSetCreate(const char *handlerSetName);
CHandlerSet *CHandlerSetGet(Tcl_Interp *interp, Tcl_Obj *parserName,
                            const char *handlerSetName);
void        *CHandlerSetGetUserData(Tcl_Interp *interp, Tcl_Obj *parserName,
                                    const char *handlerSetName);
TclGenExpatInfo *GetExpatInfo(Tcl_Interp *interp, Tcl_Obj *parserName);

/* Not in the stubs table: frees a set that was never installed (its name
 * and the record; userData is the caller's). */
void         CHandlerSetFree(CHandlerSet *handlerSet);

#endif /* USE_KELP_STUBS */

/* ------------------------------------------------------------------ */
/* The stubs table                                                     */
/* ------------------------------------------------------------------ */

typedef struct KelpStubs {
    int   magic;   /* TCL_STUB_MAGIC */
    void *hooks;   /* NULL */

    int          (*tclExpatObjCmd)(ClientData, Tcl_Interp *, int, Tcl_Obj *const[]);
    int          (*checkExpatParserObj)(Tcl_Interp *, Tcl_Obj *);
    int          (*cHandlerSetInstall)(Tcl_Interp *, Tcl_Obj *, CHandlerSet *);
    int          (*cHandlerSetRemove)(Tcl_Interp *, Tcl_Obj *, const char *);
    CHandlerSet *(*cHandlerSetCreate)(const char *);
    CHandlerSet *(*cHandlerSetGet)(Tcl_Interp *, Tcl_Obj *, const char *);
    void        *(*cHandlerSetGetUserData)(Tcl_Interp *, Tcl_Obj *, const char *);
    TclGenExpatInfo *(*getExpatInfo)(Tcl_Interp *, Tcl_Obj *);

    XML_Size     (XMLCALL *xML_GetCurrentLineNumber)(XML_Parser);
    XML_Size     (XMLCALL *xML_GetCurrentColumnNumber)(XML_Parser);
    XML_Index    (XMLCALL *xML_GetCurrentByteIndex)(XML_Parser);
    int          (XMLCALL *xML_GetCurrentByteCount)(XML_Parser);
    enum XML_Status (XMLCALL *xML_SetBase)(XML_Parser, const XML_Char *);
    const XML_Char *(XMLCALL *xML_GetBase)(XML_Parser);
    int          (XMLCALL *xML_GetSpecifiedAttributeCount)(XML_Parser);
    int          (XMLCALL *xML_GetIdAttributeIndex)(XML_Parser);

    struct domNode     *(*tcldom_getNodeFromName)(Tcl_Interp *, char *, char **);
    struct domDocument *(*tcldom_getDocumentFromName)(Tcl_Interp *, char *, char **);
} KelpStubs;

/* Binds an extension to the table of the kelp package that
 * `package require kelp <version>` loads; returns the actual version, or
 * NULL with a message in the interpreter.  Defined in libkelpstub.a. */
const char *Kelp_InitStubs(Tcl_Interp *interp, const char *version, int exact);

#ifdef USE_KELP_STUBS

extern const KelpStubs *kelpStubsPtr;

#define TclExpatObjCmd          (kelpStubsPtr->tclExpatObjCmd)
#define CheckExpatParserObj     (kelpStubsPtr->checkExpatParserObj)
#define CHandlerSetInstall      (kelpStubsPtr->cHandlerSetInstall)
#define CHandlerSetRemove       (kelpStubsPtr->cHandlerSetRemove)
#define CHandlerSetCreate       (kelpStubsPtr->cHandlerSetCreate)
#define CHandlerSetGet          (kelpStubsPtr->cHandlerSetGet)
#define CHandlerSetGetUserData  (kelpStubsPtr->cHandlerSetGetUserData)
#define GetExpatInfo            (kelpStubsPtr->getExpatInfo)
#define XML_GetCurrentLineNumber       (kelpStubsPtr->xML_GetCurrentLineNumber)
#define XML_GetCurrentColumnNumber     (kelpStubsPtr->xML_GetCurrentColumnNumber)
#define XML_GetCurrentByteIndex        (kelpStubsPtr->xML_GetCurrentByteIndex)
#define XML_GetCurrentByteCount        (kelpStubsPtr->xML_GetCurrentByteCount)
#define XML_SetBase                    (kelpStubsPtr->xML_SetBase)
#define XML_GetBase                    (kelpStubsPtr->xML_GetBase)
#define XML_GetSpecifiedAttributeCount (kelpStubsPtr->xML_GetSpecifiedAttributeCount)
#define XML_GetIdAttributeIndex        (kelpStubsPtr->xML_GetIdAttributeIndex)
#define tcldom_getNodeFromName         (kelpStubsPtr->tcldom_getNodeFromName)
#define tcldom_getDocumentFromName     (kelpStubsPtr->tcldom_getDocumentFromName)

#endif /* USE_KELP_STUBS */

#ifdef __cplusplus
}
#endif

#endif /* KELP_EXPATCMD_H */
