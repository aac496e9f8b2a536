/*
 * encodings.h --
 *
 *	The built-in Unicode to 8-bit output encodings, selectable by name
 *	(the setResultEncoding options).  Choosing one records it; nothing in
 *	kelp converts text with it.  kelp_Utf8to8Bit is offered to other
 *	compiled extensions through the stubs table.
 */

#ifndef KELP_PARSERS_ENCODINGS_H
#define KELP_PARSERS_ENCODINGS_H

#ifdef __cplusplus
extern "C" {
#endif

/* One run of code points: kind 0 ends the list, 1 writes the low 8 bits
 * of the code point, 2 looks the byte up in table[c - start]. */
typedef struct domEncodingRange {
    int                  kind;
    int                  start;
    int                  length;
    const unsigned char *table;
} domEncodingRange;

typedef struct domEncoding8Bit {
    const char             *name;
    int                     fallbackChar;  /* written for characters not covered */
    const domEncodingRange *ranges;
} domEncoding8Bit;

/* The encodings, ended by a record with a NULL name. */
extern domEncoding8Bit KELP_UnicodeTo8bitEncodings[];

/* The first encoding whose name equals name ignoring ASCII case, or NULL
 * ("utf-8" is not in the table: UTF-8 is the absence of an encoding). */
domEncoding8Bit *kelp_GetEncoding(const char *name);

/* The name of exactly this record (pointer identity), or NULL. */
const char *kelp_GetEncodingName(domEncoding8Bit *encoding);

/*
 * Converts *length bytes of UTF-8 in place into the encoding and stores
 * the new length; a NUL follows the output when it got shorter.  A NULL
 * encoding leaves the bytes as they are.  Characters the encoding lacks
 * and four-byte sequences become the fallback character; a byte that
 * starts no complete sequence stands for the code point of its value.
 */
void kelp_Utf8to8Bit(domEncoding8Bit *encoding, char *bytes, int *length);

#ifdef __cplusplus
}
#endif

#endif /* KELP_PARSERS_ENCODINGS_H */
