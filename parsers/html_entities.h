/*
 * html_entities.h --
 *
 *	The HTML 4.01 named character entities (all 252, plus "apos"): the
 *	one table both the HTML parser (names to characters) and the HTML
 *	serializer's -htmlEntities option (characters to names) read.
 *	Internal to kelp: nothing here is exported.
 */

#ifndef KELP_PARSERS_HTML_ENTITIES_H
#define KELP_PARSERS_HTML_ENTITIES_H

#include <cstddef>

namespace kelp_parsers {

/* The code point named by the len bytes at name (case matters), or -1. */
int htmlEntityCodePoint(const char *name, size_t len);

/* The name of a code point's entity (without "&" and ";"), or NULL. */
const char *htmlEntityNameOf(int codePoint);

} // namespace kelp_parsers

#endif /* KELP_PARSERS_HTML_ENTITIES_H */
