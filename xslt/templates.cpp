// Template rules: filing each pattern alternative under the element name
// or node kind its last step requires, and choosing the best rule for a
// node (import precedence, then priority, then the later rule).

#include <algorithm>
#include <cstring>

#include "xslt/internal.h"

namespace kelp_xslt {

Mode *modeFor(State &st, const std::string &key) {
    auto it = st.modes.find(key);
    if (it != st.modes.end()) return it->second.get();
    auto m = std::make_unique<Mode>();
    Mode *p = m.get();
    st.modes.emplace(key, std::move(m));
    return p;
}

namespace {

void insertRanked(std::vector<Template *> &list, Template *t) {
    auto at = std::find_if(list.begin(), list.end(), [&](Template *e) { return ranksAbove(t, e); });
    list.insert(at, t);
}

}  // namespace

void fileTemplate(State &, Template *t) {
    Mode *m = t->mode;
    ast *last = t->pattern;
    // The chain starts with the last step; an explicit child axis wraps its test.
    if (last && last->type == AxisChild && last->child) last = last->child;
    auto toKinds = [&](std::initializer_list<Kind> kinds) {
        for (Kind k : kinds) insertRanked(m->byKind[k], t);
    };
    if (!last) return;
    switch (last->type) {
    case IsElement:
        if (std::strcmp(last->strvalue, "*") == 0) toKinds({K_ELEMENT});
        else insertRanked(m->byName[expandedKey("", last->strvalue)], t);
        return;
    case IsFQElement:
        insertRanked(m->byName[expandedKey(last->strvalue, last->child ? last->child->strvalue : "")], t);
        return;
    case IsNSElement:
        toKinds({K_ELEMENT});
        return;
    case AxisAttribute:
    case IsAttr:
    case IsNSAttr:
        toKinds({K_ATTRIBUTE});
        return;
    case IsText:
        toKinds({K_TEXT});
        return;
    case IsComment:
        toKinds({K_COMMENT});
        return;
    case IsPI:
    case IsSpecificPI:
        toKinds({K_PI});
        return;
    case IsNode:
        toKinds({K_ELEMENT, K_TEXT, K_COMMENT, K_PI});
        return;
    case IsRoot:
        toKinds({K_ROOT});
        return;
    default:  // id(), key(): anything
        toKinds({K_ELEMENT, K_ATTRIBUTE, K_TEXT, K_COMMENT, K_PI, K_ROOT});
        return;
    }
}

namespace {

bool isRootLike(domNode *n) {
    if (n->nodeType != ELEMENT_NODE) return false;
    return n == n->ownerDocument->rootNode || (!n->parentNode && n->nodeName[0] == '\0');
}

// Scans one list (best first) for a rule better than *best that matches.
int scan(EvalCtx &c, const std::vector<Template *> &list, domNode *node, const Template *importsOf,
         Template **best) {
    for (Template *t : list) {
        if (*best && !ranksAbove(t, *best)) return 0;
        if (importsOf && (t->prec >= importsOf->mod->prec || t->prec < importsOf->mod->lowPrec)) continue;
        c.exprContext = t->elem;
        int rc = kelp_xpath::matchPattern(t->pattern, c, node);
        if (rc < 0) return rc;
        if (rc) {
            *best = t;
            return 0;
        }
    }
    return 0;
}

}  // namespace

int findRule(State &, EvalCtx &c, Mode *mode, domNode *node, const Template *importsOf,
             Template **rule) {
    *rule = nullptr;
    if (!mode) return 0;
    Kind kind;
    switch (node->nodeType) {
    case ELEMENT_NODE: kind = isRootLike(node) ? K_ROOT : K_ELEMENT; break;
    case ATTRIBUTE_NODE: kind = K_ATTRIBUTE; break;
    case TEXT_NODE: case CDATA_SECTION_NODE: kind = K_TEXT; break;
    case COMMENT_NODE: kind = K_COMMENT; break;
    case PROCESSING_INSTRUCTION_NODE: kind = K_PI; break;
    default: return 0;
    }
    if (kind == K_ATTRIBUTE && (node->nodeFlags & ATTR_FLAG_NS_DECL)) return 0;
    int rc;
    if (kind == K_ELEMENT && !mode->byName.empty()) {
        /* The cache keys on the name and a directly held namespace index;
         * names past those are looked up each time. */
        bool cached = node->namespaceIndex != DOM_NS_INDEX_ESCAPE;
        uint64_t key = (uint64_t)(uintptr_t)node->nodeName ^ ((uint64_t)node->namespaceIndex << 56);
        auto it = cached ? mode->nameCache.find(key) : mode->nameCache.end();
        const std::vector<Template *> *list;
        if (it != mode->nameCache.end()) {
            list = it->second;
        } else {
            const char *uri = domNamespaceURI(node);
            auto f = mode->byName.find(expandedKey(uri ? uri : "", domGetLocalName(node->nodeName)));
            list = f == mode->byName.end() ? nullptr : &f->second;
            if (cached) mode->nameCache.emplace(key, list);
        }
        if (list && (rc = scan(c, *list, node, importsOf, rule)) < 0) return rc;
    }
    return scan(c, mode->byKind[kind], node, importsOf, rule);
}

}  // namespace kelp_xslt
