// Document methods that read and set the output settings kept with the
// document (its docInfo record) and the default XPath prefix mappings.
// Everything stored here is C heap memory, which the document frees.

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "serialize/serialize.h"
#include "tcl/objcmds.h"

namespace {

// Reads and changes the settings a document carries: strings and flags in its docInfo record, the
// indent bit in its nodeFlags, a table of element names and an array of prefix mappings. The
// string and flag handlers go through stringSetting or booleanSetting, which check the new value,
// store it and answer with the one held before. Queries leave the document unchanged; the first
// docInfo value stored creates the record through docInfoOf. Strings are stored as malloc copies
// from heapCopy, so replacing one must use free. A failed allocation is thrown as std::bad_alloc,
// while a rejected value returns TCL_ERROR.
char *heapCopy(const char *s, size_t n)
{
    // The extra byte holds the terminator, so s need not end in one: "xml" with n = 3 takes 4
    // bytes. Even n = 0 yields a real one-byte string, which stays distinct from a null field.
    char *p = static_cast<char *>(std::malloc(n + 1));
    if (!p) throw std::bad_alloc();
    std::memcpy(p, s, n);
    p[n] = '\0';
    return p;
}

// Creates the record on first use. calloc leaves its pointer fields null, which the code here
// reads as "not set".
domDocInfo *docInfoOf(domDocument *doc)
{
    if (!doc->docInfo) {
        doc->docInfo = static_cast<domDocInfo *>(std::calloc(1, sizeof(domDocInfo)));
        if (!doc->docInfo) throw std::bad_alloc();
    }
    return doc->docInfo;
}

// Indexed by StringField, so both lists must keep the same order: ENCODING is 3 and picks the
// fourth entry, encoding.
char *domDocInfo::*const stringFields[] = {
    &domDocInfo::publicId, &domDocInfo::systemId, &domDocInfo::internalSubset,
    &domDocInfo::encoding, &domDocInfo::mediaType,
};
enum StringField { PUBLIC_ID, SYSTEM_ID, INTERNAL_SUBSET, ENCODING, MEDIA_TYPE };

// The result is the old value; with a value given it replaces the old one.
int stringSetting(DocCall &call, StringField which, const char *usage)
{
    if (call.objc > 3) return tcldomWrongArgs(call.interp, call.objv, usage);
    char *domDocInfo::*field = stringFields[which];
    const char *old = call.doc->docInfo ? call.doc->docInfo->*field : nullptr;
    // Built before the field changes, because the free further down releases the old string. The
    // reference taken here lets the one Tcl_DecrRefCount at the end serve both success and
    // failure.
    Tcl_Obj *result = old ? tcldomNewStringObj(old, std::strlen(old)) : Tcl_NewObj();
    Tcl_IncrRefCount(result);
    int code = TCL_OK;
    if (call.objc == 3) {
        DomString value(call.objv[2]);
        // Identifiers are checked here so that the DOCTYPE written later
        // parses back to the same values.
        if (which == PUBLIC_ID) code = tcldom_checkPublicId(call.interp, value.c_str());
        if (which == SYSTEM_ID) code = tcldom_checkSystemId(call.interp, value.c_str());
        // For the other three fields code is still TCL_OK, so their values are stored as given.
        if (code == TCL_OK) {
            // Both allocations come before the free, so if either throws the field still holds its
            // old value.
            char *copy = heapCopy(value.c_str(), value.size());
            domDocInfo *info = docInfoOf(call.doc);
            // On the first set the field is null, which free accepts.
            std::free(info->*field);
            info->*field = copy;
        }
    }
    // Skipped after a failed check, so that the old value does not replace what the check left in
    // the interpreter.
    if (code == TCL_OK) Tcl_SetObjResult(call.interp, result);
    Tcl_DecrRefCount(result);
    return code;
}

// The result is the stored flag (or the default); a value given replaces it.
int booleanSetting(DocCall &call, int domDocInfo::*field, int dflt)
{
    if (call.objc > 3) return tcldomWrongArgs(call.interp, call.objv, "?boolean?");
    int old = call.doc->docInfo ? call.doc->docInfo->*field : dflt;
    if (call.objc == 3) {
        int value;
        // Parsed before docInfoOf is called, so a malformed boolean neither creates the record nor
        // changes the flag.
        if (Tcl_GetBooleanFromObj(call.interp, call.objv[2], &value) != TCL_OK) return TCL_ERROR;
        docInfoOf(call.doc)->*field = value;
    }
    // Answers with the flag from before the call: on a document without a record "standalone 1"
    // returns 0, and the next "standalone" returns 1.
    Tcl_SetObjResult(call.interp, Tcl_NewBooleanObj(old));
    return TCL_OK;
}

}  // namespace

// $doc getDefaultOutputMethod
int docGetDefaultOutputMethod(DocCall &call)
{
    if (call.objc != 2) return tcldomWrongArgs(call.interp, call.objv, nullptr);
    const char *method = call.doc->docInfo ? call.doc->docInfo->method : nullptr;
    // Reached both without a record and with one whose method is null.
    if (!method) method = "xml";
    Tcl_SetObjResult(call.interp, tcldomNewStringObj(method, std::strlen(method)));
    return TCL_OK;
}

// $doc publicId ?value?
int docPublicId(DocCall &call) { return stringSetting(call, PUBLIC_ID, "?publicID?"); }

// $doc systemId ?value?
int docSystemId(DocCall &call) { return stringSetting(call, SYSTEM_ID, "?systemID?"); }

// $doc internalSubset ?value?
int docInternalSubset(DocCall &call)
{
    return stringSetting(call, INTERNAL_SUBSET, "?internalSubset?");
}

// $doc encoding ?value?
int docEncoding(DocCall &call) { return stringSetting(call, ENCODING, "?value?"); }

// $doc mediaType ?value?
int docMediaType(DocCall &call) { return stringSetting(call, MEDIA_TYPE, "?value?"); }

// $doc omit-xml-declaration ?boolean?
int docOmitXMLDeclaration(DocCall &call)
{
    return booleanSetting(call, &domDocInfo::omitXMLDeclaration, 1);
}

// $doc standalone ?boolean?
int docStandalone(DocCall &call) { return booleanSetting(call, &domDocInfo::standalone, 0); }

// $doc indent ?boolean?
int docIndent(DocCall &call)
{
    if (call.objc > 3) return tcldomWrongArgs(call.interp, call.objv, "?boolean?");
    // This setting is a bit in nodeFlags rather than a docInfo field, so booleanSetting cannot
    // serve it. The comparison reduces the bit to 0 or 1.
    int old = (call.doc->nodeFlags & DOC_FLAG_INDENT) != 0;
    if (call.objc == 3) {
        int value;
        if (Tcl_GetBooleanFromObj(call.interp, call.objv[2], &value) != TCL_OK) return TCL_ERROR;
        // Only this bit may change, since the same byte holds other document flags such as
        // DOC_FLAG_RENUMBER.
        if (value) call.doc->nodeFlags |= DOC_FLAG_INDENT;
        else call.doc->nodeFlags &= static_cast<unsigned char>(~DOC_FLAG_INDENT);
    }
    Tcl_SetObjResult(call.interp, Tcl_NewBooleanObj(old));
    return TCL_OK;
}

// $doc cdataSectionElements (?URI:?localname|*) ?boolean?
// The element names whose text the XML writer puts in CDATA sections.
int docCdataSectionElements(DocCall &call)
{
    if (call.objc < 3 || call.objc > 4) {
        // With a count of 0 Tcl puts no words from objv into the message, which is why the text
        // spells out the command itself.
        Tcl_WrongNumArgs(call.interp, 0, call.objv,
                         "<domDoc> cdataSectionElements ?URI:?localname ?boolean?");
        return TCL_ERROR;
    }
    DomString name(call.objv[2]);
    domDocInfo *info = call.doc->docInfo;
    // Null when no name is marked: either none was ever added, or the last one was removed and the
    // table freed.
    Tcl_HashTable *table = info ? info->cdataSectionElements : nullptr;
    if (call.objc == 3) {
        // The star is special only in this query form; followed by a boolean it is handled like
        // any other name.
        if (name.view() == "*") {
            Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
            Tcl_IncrRefCount(list);
            if (table) {
                Tcl_HashSearch search;
                // Names come out in hash order, not in the order they were added.
                for (Tcl_HashEntry *e = Tcl_FirstHashEntry(table, &search); e;
                     e = Tcl_NextHashEntry(&search)) {
                    const char *key = static_cast<const char *>(Tcl_GetHashKey(table, e));
                    Tcl_ListObjAppendElement(nullptr, list,
                                             tcldomNewStringObj(key, std::strlen(key)));
                }
            }
            Tcl_SetObjResult(call.interp, list);
            Tcl_DecrRefCount(list);
        } else {
            bool found = table && Tcl_FindHashEntry(table, name.c_str());
            Tcl_SetObjResult(call.interp, Tcl_NewBooleanObj(found));
        }
        return TCL_OK;
    }
    int value;
    if (Tcl_GetBooleanFromObj(call.interp, call.objv[3], &value) != TCL_OK) return TCL_ERROR;
    if (value) {
        info = docInfoOf(call.doc);
        if (!info->cdataSectionElements) {
            // The record holds only a pointer, so the table structure is allocated separately and
            // must be freed separately too.
            auto *t = static_cast<Tcl_HashTable *>(std::malloc(sizeof(Tcl_HashTable)));
            if (!t) throw std::bad_alloc();
            Tcl_InitHashTable(t, TCL_STRING_KEYS);
            info->cdataSectionElements = t;
        }
        int isNew;
        // The name must match the key hasCDATAChildren builds: an element a:b in namespace urn:x
        // is looked up as "urn:x:b", one without a namespace by its node name. String keys are
        // copied into the entry, so name may go out of scope. Adding a name twice keeps the one
        // entry.
        Tcl_CreateHashEntry(info->cdataSectionElements, name.c_str(), &isNew);
    } else if (table) {
        if (Tcl_HashEntry *e = Tcl_FindHashEntry(table, name.c_str())) Tcl_DeleteHashEntry(e);
        // An emptied table is dropped so that null again means no names. Tcl_DeleteHashTable
        // releases the entries but not the structure, hence the free.
        if (table->numEntries == 0) {
            Tcl_DeleteHashTable(table);
            std::free(table);
            info->cdataSectionElements = nullptr;
        }
    }
    // Answers with the new value, unlike the other boolean settings, which return the old one.
    Tcl_SetObjResult(call.interp, Tcl_NewBooleanObj(value));
    return TCL_OK;
}

// $doc selectNodesNamespaces ?prefixUriList?
// The prefix mappings selectNodes uses when it is given none.
int docSelectNodesNamespaces(DocCall &call)
{
    if (call.objc > 3) return tcldomWrongArgs(call.interp, call.objv, "?prefixUriList?");
    if (call.objc == 2) {
        Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
        Tcl_IncrRefCount(list);
        // The array is flat, prefix and URI alternating, and ends with a null pointer; without
        // mappings nsMappings itself is null.
        for (char **m = call.doc->nsMappings; m && *m; m++)
            Tcl_ListObjAppendElement(nullptr, list, tcldomNewStringObj(*m, std::strlen(*m)));
        Tcl_SetObjResult(call.interp, list);
        Tcl_DecrRefCount(list);
        return TCL_OK;
    }
    int len;
    Tcl_Obj **elems;
    // A malformed list and an odd number of elements get the same message, so Tcl is given no
    // interpreter to report to. An empty list passes and clears the mappings.
    if (Tcl_ListObjGetElements(nullptr, call.objv[2], &len, &elems) != TCL_OK || len % 2) {
        tcldomSetResult(call.interp, "The optional argument to the selectNodesNamespaces method "
                                     "must be a 'prefix namespace' pairs list");
        return TCL_ERROR;
    }
    // Build the new array completely before the old one goes.
    std::vector<char *> copies;
    try {
        for (int i = 0; i < len; i++) {
            DomString s(elems[i]);
            copies.push_back(heapCopy(s.c_str(), s.size()));
        }
        // The terminator counts as a slot: {a urn:a} makes three entries, "a", "urn:a" and null.
        copies.push_back(nullptr);
    } catch (...) {
        for (char *c : copies) std::free(c);
        throw;
    }
    auto *array = static_cast<char **>(std::malloc(copies.size() * sizeof(char *)));
    if (!array) {
        for (char *c : copies) std::free(c);
        throw std::bad_alloc();
    }
    // The strings now belong to array. The vector holds plain pointers, so its destructor does not
    // free them.
    std::memcpy(array, copies.data(), copies.size() * sizeof(char *));
    if (char **old = call.doc->nsMappings) {
        for (char **m = old; *m; m++) std::free(*m);
        std::free(old);
    }
    // For an empty list the new array holds just the terminator, so it is freed and null is stored
    // instead.
    call.doc->nsMappings = len ? array : nullptr;
    if (!len) std::free(array);
    Tcl_SetObjResult(call.interp, call.objv[2]);
    return TCL_OK;
}
