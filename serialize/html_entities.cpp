/*
 * html_entities.cpp --
 *
 *	Entity names for the -htmlEntities output option, from the HTML
 *	entity table of the parsers.  quot, amp, lt, gt and apos are left
 *	out: the escaping routine writes those itself.
 */

#include "serialize/escape.h"

#include "parsers/html_entities.h"

namespace kelp_serialize {

const char *htmlEntityName(int codePoint)
{
    if (codePoint < 160) return nullptr;
    return kelp_parsers::htmlEntityNameOf(codePoint);
}

} // namespace kelp_serialize
