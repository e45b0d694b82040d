// Taking one edge out of a node, and finding the link to a child.
#include <cstring>

#include "heap.h"
#include "rax.h"
#include "rax_node.h"

using namespace qm::rax_node;

extern "C" {

raxNode** raxFindParentLink(raxNode* parent, raxNode* child) {
    size_t k = 0;
    while (qm::rax_node::child(parent, k) != child) ++k;
    return as_link(child_slot(parent, k));
}

raxNode* raxRemoveChild(raxNode* parent, raxNode* child) {
    if (parent->iscompr) {
        // The only child goes: what is left is a childless node, keeping its key.
        void* value = parent->iskey ? raxGetData(parent) : nullptr;
        parent->isnull = 0;
        parent->iscompr = 0;
        parent->size = 0;
        if (parent->iskey) raxSetData(parent, value);
        return parent;
    }

    const size_t count = parent->size;
    size_t k = 0;
    while (qm::rax_node::child(parent, k) != child) ++k;

    unsigned char* d = parent->data;
    std::memmove(d + k, d + k + 1, count - k - 1);
    std::memmove(d + count - 1, d + count, kPtr * k);
    const size_t tail = kPtr * (count - k - 1) + (has_value_slot(parent) ? kPtr : 0);
    std::memmove(d + count - 1 + kPtr * k, d + count + kPtr * (k + 1), tail);
    parent->size = static_cast<uint32_t>(count - 1);

    auto* shrunk = static_cast<raxNode*>(qm::heap::realloc(parent, length(parent)));
    return shrunk != nullptr ? shrunk : parent;
}

}  // extern "C"
