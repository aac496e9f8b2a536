// Holds on documents for operations that run scripts (see internal.h):
// each thread keeps its live HoldSets on a stack, newest first, so that
// nodes moved out of a held document take the hold with them.

#include <new>

#include "tcl/internal.h"

namespace {

// Per thread, zero-filled by Tcl; trivial, since Tcl runs no destructors.
struct HoldThreadData {
    HoldSet *newest;
};

Tcl_ThreadDataKey holdKey;

HoldThreadData *holdThreadData()
{
    return static_cast<HoldThreadData *>(
        Tcl_GetThreadData(&holdKey, static_cast<int>(sizeof(HoldThreadData))));
}

}  // namespace

HoldSet::HoldSet()
{
    HoldThreadData *td = holdThreadData();
    outer_ = td->newest;
    td->newest = this;
}

HoldSet::~HoldSet()
{
    // Off the stack first: letting go may free documents and delete
    // commands, which runs Tcl code.
    HoldThreadData *td = holdThreadData();
    if (td->newest == this) {
        td->newest = outer_;
    } else {
        for (HoldSet *s = td->newest; s; s = s->outer_) {
            if (s->outer_ == this) {
                s->outer_ = outer_;
                break;
            }
        }
    }
    for (int i = count_; i-- > 0;) tcldom_docIdle(docs_[i]);
    if (docs_ != inline_) delete[] docs_;
}

bool HoldSet::holds(const domDocument *doc) const
{
    for (int i = 0; i < count_; i++) {
        if (docs_[i] == doc) return true;
    }
    return false;
}

void HoldSet::adopt(domDocument *doc)
{
    if (!doc) return;
    if (holds(doc)) {
        tcldom_docIdle(doc);  // held already: the extra mark is not needed
        return;
    }
    if (count_ == capacity_) {
        domDocument **grown = new (std::nothrow) domDocument *[2 * capacity_];
        if (!grown) {
            tcldom_docIdle(doc);
            throw std::bad_alloc();
        }
        for (int i = 0; i < count_; i++) grown[i] = docs_[i];
        if (docs_ != inline_) delete[] docs_;
        docs_ = grown;
        capacity_ *= 2;
    }
    docs_[count_++] = doc;
}

void HoldSet::add(domDocument *doc)
{
    if (!doc || holds(doc)) return;
    if (tcldomHoldDocument(doc)) adopt(doc);
}

void HoldSet::add(domNode *node)
{
    if (node && node->nodeType == ATTRIBUTE_NODE)
        node = reinterpret_cast<domAttrNode *>(node)->parentNode;
    if (node) add(node->ownerDocument);
}

HoldSet *HoldSet::innermost()
{
    return holdThreadData()->newest;
}

void HoldSet::nodesMoved(domDocument *from, domDocument *to)
{
    if (from == to) return;
    for (HoldSet *s = holdThreadData()->newest; s; s = s->outer_) {
        if (s->holds(from)) s->add(to);
    }
}

bool tcldomNodeAlive(const domNode *node)
{
    // An attribute lives as long as its element, unless it was removed.
    if (node && node->nodeType == ATTRIBUTE_NODE) {
        auto *attr = reinterpret_cast<const domAttrNode *>(node);
        if (attr->nodeFlags & ATTR_FLAG_DELETED) return false;
        node = attr->parentNode;
    }
    return node && !(node->nodeFlags & NODE_FLAG_DELETED) &&
           !tcldomDocDropped(node->ownerDocument);
}

int tcldomNodeDeleted(Tcl_Interp *interp)
{
    tcldomSetResult(interp, "node has been deleted");
    return TCL_ERROR;
}
