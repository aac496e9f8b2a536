/*
 * number_count.cpp --
 *
 *	xsl:number counting with remembered numbers (see number_count.h).
 */

#include "xslt/number_count.h"

#include <cstring>
#include <utility>

namespace {

inline bool isAttr(const domNode *n) { return n->nodeType == ATTRIBUTE_NODE; }
inline domAttrNode *asAttr(domNode *n) { return reinterpret_cast<domAttrNode *>(n); }

// An attribute is a different struct behind the same pointer type, so its kind is tested before a
// domNode field such as ownerDocument is read.
inline bool isRoot(domNode *n) { return !isAttr(n) && n == n->ownerDocument->rootNode; }

/* The parent in the XPath sense: the owner element of an attribute, the
 * root node of a top-level node, NULL for the root and fragment roots. */
domNode *parentOf(domNode *n)
{
    if (isAttr(n)) return asAttr(n)->parentNode;
    if (n->parentNode) return n->parentNode;
    domNode *root = n->ownerDocument->rootNode;
    if (n == root) return nullptr;
    // A top-level node has no parentNode, just like the root of a fragment. Being among the root's
    // children is what tells the two apart.
    for (domNode *c = root->firstChild; c; c = c->nextSibling) {
        if (c == n) return root;
    }
    return nullptr;
}

/* The node before n in document order, attributes skipped. */
domNode *previousInOrder(domNode *n)
{
    if (isAttr(n)) return asAttr(n)->parentNode;
    // Goes to the last, deepest descendant of the previous sibling, or to the parent when there is
    // no such sibling. In a(b, c(d), e) the steps from e are d, c, b, a.
    domNode *p = n->previousSibling;
    if (!p) return parentOf(n);
    while (p->nodeType == ELEMENT_NODE && p->lastChild) p = p->lastChild;
    return p;
}

int kindOf(domNode *n)
{
    if (isRoot(n)) return 0;
    // CDATA sections take the kind of text, so both are counted together when there is no count
    // pattern.
    return n->nodeType == CDATA_SECTION_NODE ? (int)TEXT_NODE : (int)n->nodeType;
}

const char *uriOf(domNode *n)
{
    const char *uri = domNamespaceURI(n);
    return uri ? uri : "";
}

/* The name key of n's kind and expanded name, for counting by name. */
std::string nameKey(domNode *n)
{
    std::string key(1, (char)('0' + kindOf(n)));
    if (isRoot(n)) return key;
    if (n->nodeType == ELEMENT_NODE) {
        key.append(uriOf(n)).push_back('}');
        key.append(domGetLocalName(n->nodeName));
    } else if (isAttr(n)) {
        key.append(uriOf(n)).push_back('}');
        key.append(domGetLocalName(asAttr(n)->nodeName));
    } else if (n->nodeType == PROCESSING_INSTRUCTION_NODE) {
        auto *pi = reinterpret_cast<domProcessingInstructionNode *>(n);
        key.append(pi->targetValue, (std::size_t)pi->targetLength);
    }
    return key;
}

bool sameKindAndName(domNode *a, domNode *b)
{
    if (kindOf(a) != kindOf(b)) return false;
    if (isRoot(a)) return true;
    if (a->nodeType == ELEMENT_NODE || isAttr(a)) {
        const char *na = isAttr(a) ? asAttr(a)->nodeName : a->nodeName;
        const char *nb = isAttr(b) ? asAttr(b)->nodeName : b->nodeName;
        return std::strcmp(domGetLocalName(na), domGetLocalName(nb)) == 0
            && std::strcmp(uriOf(a), uriOf(b)) == 0;
    }
    if (a->nodeType == PROCESSING_INSTRUCTION_NODE) {
        auto *pa = reinterpret_cast<domProcessingInstructionNode *>(a);
        auto *pb = reinterpret_cast<domProcessingInstructionNode *>(b);
        return pa->targetLength == pb->targetLength
            && std::memcmp(pa->targetValue, pb->targetValue, (std::size_t)pa->targetLength) == 0;
    }
    // Text and comments have no name, so equal kinds are enough.
    return true;
}

// The state of one counting call. What is remembered lives in the counter behind the reference and
// outlasts it. The methods return -1 when a callback fails.
struct Run {
    xsltNumberCounter &c;
    domNode *current;
    std::string *errMsg;

    /* 1, 0 or -1 */
    int counts(domNode *n) const
    {
        if (!c.count) return sameKindAndName(n, current) ? 1 : 0;
        int r = c.count(c.countData, n, errMsg);
        return r < 0 ? -1 : r > 0;
    }
    int ends(domNode *n) const
    {
        if (!c.from) return 0;
        int r = c.from(c.fromData, n, errMsg);
        return r < 0 ? -1 : r > 0;
    }

    /* 1 + the preceding siblings of node (which counts) that count. */
    int siblingNumber(domNode *node, uint64_t *number)
    {
        // One map serves all names, because a node counted by name only ever has a number among
        // siblings of its own name.
        auto &memo = c.siblingNumbers;
        if (isAttr(node) || isRoot(node)) {
            *number = 1;
            return 0;
        }
        auto hit = memo.find(node);
        if (hit != memo.end()) {
            *number = hit->second;
            return 0;
        }
        std::vector<domNode *> walked{node};
        uint64_t base = 0;
        for (domNode *s = node->previousSibling; s; s = s->previousSibling) {
            /* With a count callback every remembered node counts; by name
             * a node remembered for another name must be tested first. */
            if (!c.count) {
                if (!sameKindAndName(s, current)) continue;
            }
            hit = memo.find(s);
            // Looked up before the count pattern runs, which spares a match. If a, b and c all
            // count and b is remembered as 2, the walk from c stops at b and c gets 3.
            if (hit != memo.end()) {
                base = hit->second;
                break;
            }
            if (c.count) {
                int r = counts(s);
                if (r < 0) return -1;
                if (!r) continue;
            }
            walked.push_back(s);
        }
        // The walk went backwards, so numbers are given from its far end, and node, stored first,
        // gets the last one. A failed match returns before this point and leaves the map
        // unchanged.
        for (std::size_t i = walked.size(); i-- > 0;) memo[walked[i]] = ++base;
        *number = base;
        return 0;
    }

    int single(std::vector<double> *numbers)
    {
        for (domNode *n = current; n; n = parentOf(n)) {
            if (n != current) {
                // The from test comes before the count test and skips the current node. An
                // ancestor matching both patterns thus ends the search, and numbers stays empty.
                int r = ends(n);
                if (r < 0) return -1;
                if (r) return 0;
            }
            int r = counts(n);
            if (r < 0) return -1;
            if (r) {
                uint64_t number;
                if (siblingNumber(n, &number) < 0) return -1;
                numbers->push_back((double)number);
                return 0;
            }
        }
        return 0;
    }

    int multiple(std::vector<double> *numbers)
    {
        std::vector<domNode *> counted;
        for (domNode *n = current; n; n = parentOf(n)) {
            if (n != current) {
                int r = ends(n);
                if (r < 0) return -1;
                if (r) break;
            }
            int r = counts(n);
            if (r < 0) return -1;
            if (r) counted.push_back(n);
        }
        // Collected from the inside out, but the list must start with the outermost number, as in
        // 2.1.3.
        for (std::size_t i = counted.size(); i-- > 0;) {
            uint64_t number;
            if (siblingNumber(counted[i], &number) < 0) return -1;
            numbers->push_back((double)number);
        }
        return 0;
    }

    int any(std::vector<double> *numbers)
    {
        auto &memo = c.anyCounts[c.count ? std::string() : nameKey(current)];
        auto hit = memo.find(current);
        if (hit == memo.end()) {
            /* Walk back to a remembered node, a from node or the start;
             * then remember the count at every node walked. */
            std::vector<std::pair<domNode *, bool>> walked;
            uint64_t base = 0;
            domNode *n = current;
            for (;;) {
                int r = counts(n);
                if (r < 0) return -1;
                // Nodes that do not count are kept too, so that a later walk can stop at them.
                walked.emplace_back(n, r > 0);
                n = previousInOrder(n);
                if (!n) break;
                // Must precede the lookup: a from node may be remembered from a call in which it
                // was the current node, and that number belongs to the stretch before it.
                r = ends(n);
                if (r < 0) return -1;
                if (r) break;
                hit = memo.find(n);
                if (hit != memo.end()) {
                    base = hit->second;
                    break;
                }
            }
            // From the earliest node on, each takes the running total. With base 4 and a walk of
            // counting, not counting, counting, the totals are 5, 5 and 6.
            for (std::size_t i = walked.size(); i-- > 0;) {
                base += walked[i].second;
                memo[walked[i].first] = base;
            }
            hit = memo.find(current);
        }
        numbers->push_back((double)hit->second);
        return 0;
    }
};

} // namespace

// Drops remembered numbers, since they hold only for the patterns they were made with. The data
// pointers are kept as given, so they must stay valid as long as the counter is used.
void xsltNumberCounterInit(xsltNumberCounter *counter,
                           xsltNumberMatchProc count, void *countData,
                           xsltNumberMatchProc from, void *fromData)
{
    counter->count = count;
    counter->countData = countData;
    counter->from = from;
    counter->fromData = fromData;
    counter->siblingNumbers.clear();
    counter->anyCounts.clear();
}

// Numbers remembered by earlier calls are reused unchecked, so the tree must not change between
// calls on one counter.
int xsltNumberCount(xsltNumberCounter *counter, domNode *current, int level,
                    std::vector<double> *numbers, std::string *errMsg)
{
    numbers->clear();
    Run run{*counter, current, errMsg};
    switch (level) {
    case XSLT_NUMBER_SINGLE: return run.single(numbers);
    case XSLT_NUMBER_MULTIPLE: return run.multiple(numbers);
    default: return run.any(numbers);
    }
}

int xsltNumberParseLevel(const char *value, int *level, std::string *errMsg)
{
    static const char *const kLevels[] = {"single", "multiple", "any"};
    // The index becomes the level, so the table's order has to match the XSLT_NUMBER_ constants.
    // On an unknown word, level is left untouched.
    for (int i = 0; i < 3; i++) {
        if (std::strcmp(value, kLevels[i]) == 0) {
            *level = i;
            return 0;
        }
    }
    *errMsg = "xsl:number: Wrong \"level\" attribute value!";
    return -1;
}
