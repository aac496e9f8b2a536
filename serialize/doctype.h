/*
 * doctype.h --
 *
 *	The document type declaration written before a document's content.
 *	Internal to serialize/.
 */

#ifndef KELP_SERIALIZE_DOCTYPE_H
#define KELP_SERIALIZE_DOCTYPE_H

#include "serialize/sink.h"

namespace kelp_serialize {

/* Writes "<!DOCTYPE name ...>\n" when the document has a document
 * element; nothing otherwise (also when only comments or processing
 * instructions are at the top). */
void putDoctype(OutSink &sink, domDocument *doc);

} // namespace kelp_serialize

#endif /* KELP_SERIALIZE_DOCTYPE_H */
