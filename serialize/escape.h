/*
 * escape.h --
 *
 *	Character escaping shared by the XML and HTML writers.  Internal to
 *	serialize/.
 */

#ifndef KELP_SERIALIZE_ESCAPE_H
#define KELP_SERIALIZE_ESCAPE_H

#include "serialize/sink.h"

namespace kelp_serialize {

struct EscapeMode {
    bool forAttr = false;        /* also " TAB LF as references */
    bool escapeNonASCII = false; /* &#N; for every non-ASCII code point */
    bool htmlEntities = false;   /* HTML 4.01 entity names where known */
};

/* Writes n bytes of standard UTF-8 escaped to the sink. */
void putEscaped(OutSink &sink, const char *s, size_t n, EscapeMode mode);

/* Writes a CDATA section holding n bytes, every "]]>" split across two
 * adjacent sections so that the text reads back unchanged. */
void putCDATASection(OutSink &sink, const char *s, size_t n);

/* The entity name of a code point (without & and ;), or NULL. */
const char *htmlEntityName(int codePoint);

} // namespace kelp_serialize

#endif /* KELP_SERIALIZE_ESCAPE_H */
