// Ordering of selected nodes by their xsl:sort keys: a stable sort, the
// first key deciding and later keys breaking its ties.  Text keys compare
// ignoring case first, then by case (upper or lower first); number keys
// put NaN first in ascending order.

#include <algorithm>
#include <cmath>
#include <numeric>

#include "xslt/run.h"

namespace kelp_xslt {

namespace {

char lowerAscii(char ch) { return ch >= 'A' && ch <= 'Z' ? (char)(ch - 'A' + 'a') : ch; }

int compareText(const std::string &a, const std::string &b, bool upperFirst) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; i++) {
        char x = lowerAscii(a[i]), y = lowerAscii(b[i]);
        if (x != y) return (unsigned char)x < (unsigned char)y ? -1 : 1;
    }
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (size_t i = 0; i < n; i++) {
        if (a[i] != b[i]) {
            bool aUpper = a[i] >= 'A' && a[i] <= 'Z';
            return (aUpper == upperFirst) ? -1 : 1;
        }
    }
    return 0;
}

int compareNumber(double a, double b) {
    bool na = std::isnan(a), nb = std::isnan(b);
    if (na || nb) return na == nb ? 0 : (na ? -1 : 1);
    return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

void orderByKeys(NodeVec &nodes, const std::vector<SortKey> &keys) {
    std::vector<size_t> order(nodes.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
        for (const SortKey &k : keys) {
            int c = k.text ? compareText(k.strings[x], k.strings[y], k.upperFirst)
                           : compareNumber(k.numbers[x], k.numbers[y]);
            if (!k.ascending) c = -c;
            if (c) return c < 0;
        }
        return false;
    });
    NodeVec sorted;
    sorted.reserve(nodes.size());
    for (size_t i : order) sorted.push_back(nodes[i]);
    nodes.swap(sorted);
}

}  // namespace kelp_xslt
