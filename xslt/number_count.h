/*
 * number_count.h --
 *
 *	The counting half of xsl:number: the numbers of the current node for
 *	level="single", "multiple" and "any", with count and from patterns
 *	given as match callbacks.
 *
 *	  single    the nearest node of ancestor-or-self that matches count
 *	            (an ancestor that matches from ends the search without a
 *	            number): 1 + its preceding siblings that match count
 *	  multiple  the same for every node of ancestor-or-self that matches
 *	            count, up to (not including) the nearest ancestor that
 *	            matches from; outermost first
 *	  any       the nodes that match count among the current node and the
 *	            nodes before it in document order (ancestors and preceding
 *	            nodes, no attributes), counting only those after the
 *	            nearest such node before the current one that matches from
 *	The root node takes part (it has no siblings).  Without a count
 *	callback, nodes of the current node's kind and expanded name count
 *	(URI and local name; PI target; text and CDATA alike).
 *
 *	A counter remembers the numbers it has worked out, per node, so that
 *	numbering every one of n nodes costs O(n) pattern tests in total, in
 *	document order or any other.  Keep one counter per xsl:number
 *	instruction (or per count/from pair) for one transformation and drop
 *	it at the end of the run: the memory stays valid only while the trees
 *	are not changed.
 *
 *	Callers: the xsl:number instruction, which compiles count and from,
 *	supplies a match callback that runs the pattern against a node, and
 *	writes the numbers with xsltFormatNumberList (number_format.h).
 *	No Tcl calls, no recursion; the counter owns its memory (plain C++
 *	containers) and frees it when destroyed.
 */

#ifndef KELP_XSLT_NUMBER_COUNT_H
#define KELP_XSLT_NUMBER_COUNT_H

#include "dom/dom.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

enum xsltNumberLevel {
    XSLT_NUMBER_SINGLE   = 0,
    XSLT_NUMBER_MULTIPLE = 1,
    XSLT_NUMBER_ANY      = 2
};

/* Does node match the pattern?  1 yes, 0 no, -1 failure with *errMsg set. */
typedef int (*xsltNumberMatchProc)(void *clientData, domNode *node, std::string *errMsg);

typedef struct xsltNumberCounter {
    xsltNumberMatchProc count;   /* NULL: the current node's kind and name */
    void               *countData;
    xsltNumberMatchProc from;    /* NULL: no from pattern */
    void               *fromData;
    /* counted node -> 1 + its preceding siblings that match */
    std::unordered_map<domNode *, uint64_t> siblingNumbers;
    /* node -> level "any" count at that node; per name key when counting
     * by the current node's name ("" with a count callback) */
    std::unordered_map<std::string, std::unordered_map<domNode *, uint64_t>> anyCounts;
} xsltNumberCounter;

/* Prepares an empty counter. */
void xsltNumberCounterInit(xsltNumberCounter *counter,
                           xsltNumberMatchProc count, void *countData,
                           xsltNumberMatchProc from, void *fromData);

/*
 * Replaces *numbers with the numbers of current for the given level
 * (none for single and multiple when no node counts; one for any, 0 when
 * none counts).  Returns 0, or -1 with *errMsg set when a callback fails.
 */
int xsltNumberCount(xsltNumberCounter *counter, domNode *current, int level,
                    std::vector<double> *numbers, std::string *errMsg);

/* Reads the level attribute: "single", "multiple", "any"; else -1 with
 * *errMsg "xsl:number: Wrong "level" attribute value!". */
int xsltNumberParseLevel(const char *value, int *level, std::string *errMsg);

#endif /* KELP_XSLT_NUMBER_COUNT_H */
