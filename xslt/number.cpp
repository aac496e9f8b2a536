// xsl:number: the numbers (the value expression, or the counter of the
// instruction with its count and from patterns, kept for the run), the
// format (parsed once per text) and grouping, written as one text node.

#include <cmath>

#include "xslt/run.h"

namespace kelp_xslt {

namespace {

// Runs a count or from pattern against a node for the counter; patterns
// see the globals only, with the node as current().
int matchFor(void *cd, domNode *node, std::string *errMsg) {
    auto *p = static_cast<Run::NumberPatterns *>(cd);
    Run &r = *p->run;
    domNode *savedContext = r.c.exprContext, *savedCurrent = r.current;
    size_t savedBase = r.lookupBase;
    r.c.exprContext = p->in->elem;
    r.current = node;
    r.lookupBase = r.bindings.size();
    int rc = kelp_xpath::matchPattern(p->pattern, r.c, node);
    r.c.exprContext = savedContext;
    r.current = savedCurrent;
    r.lookupBase = savedBase;
    if (rc < 0) {
        *errMsg = r.err ? r.err : "xsl:number: pattern failed";
        return -1;
    }
    return rc ? 1 : 0;
}

}  // namespace

int Run::number(Frame &f, Instr *in) {
    NumberSpec *spec = in->number;
    std::vector<double> numbers;
    std::string msg;
    if (in->flag) {
        kelp_xpath::RS v;
        if (eval(f, in, in->expr, &v)) return -1;
        numbers.push_back(kelp_xpath::numberOf(&v.r));
    } else {
        auto fresh = [&]() {
            auto nc = std::make_unique<NumberCounter>();
            nc->count = NumberPatterns{this, spec->count, in};
            nc->from = NumberPatterns{this, spec->from, in};
            xsltNumberCounterInit(&nc->counter, spec->count ? matchFor : nullptr, &nc->count,
                                  spec->from ? matchFor : nullptr, &nc->from);
            return nc;
        };
        // Nodes of result tree fragments come and go during the run (and
        // their addresses are reused): they are counted afresh each time.
        std::unique_ptr<NumberCounter> once;
        NumberCounter *nc;
        if (kelp_xpath::docOf(f.node) == result) {
            once = fresh();
            nc = once.get();
        } else {
            auto it = counters.find(in);
            if (it == counters.end()) it = counters.emplace(in, fresh()).first;
            nc = it->second.get();
        }
        if (xsltNumberCount(&nc->counter, f.node, spec->level, &numbers, &msg)) {
            if (positioned) return -1;
            return fail(in, msg);
        }
    }
    std::string text = "1";
    if (spec->format && evalString(f, in, spec->format, text)) return -1;
    auto fmt = st.numberFormats.find(text);
    if (fmt == st.numberFormats.end()) {
        xsltNumberFormat parsed;
        if (xsltParseNumberFormat(text.data(), text.size(), &parsed, &msg)) return fail(in, msg);
        fmt = st.numberFormats.emplace(text, std::move(parsed)).first;
    }
    xsltNumberGrouping grouping{std::string(), 0};
    bool grouped = spec->groupSep && spec->groupSize;
    if (grouped) {
        std::string size;
        if (evalString(f, in, spec->groupSep, grouping.separator)) return -1;
        if (evalString(f, in, spec->groupSize, size)) return -1;
        if (xsltParseGroupingSize(size.c_str(), &grouping.size, &msg)) return fail(in, msg);
    }
    std::string out;
    xsltFormatNumberList(&fmt->second, numbers.data(), numbers.size(), grouped ? &grouping : nullptr, &out);
    appendText(out.data(), out.size(), false);
    return 0;
}

}  // namespace kelp_xslt
