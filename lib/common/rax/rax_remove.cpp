// Removal: drop a key, release the nodes that then lead to no key, and merge
// the chain of single-child nodes left behind into one compressed node.
#include <cstring>

#include "heap.h"
#include "rax.h"
#include "rax_node.h"

using namespace qm::rax_node;

namespace {

// The path from the head to the removed key's node. The walk's stack holds it
// whole unless a push ran out of memory; then a parent is found by walking the
// key again from the head, which needs no memory.
struct Path {
    rax* tree;
    unsigned char* key;
    raxStack stack;

    bool complete() const { return !stack.oom; }

    raxNode* parent_by_walk(raxNode* n) const {
        raxNode* parent = nullptr;
        raxNode* cur = tree->head;
        std::size_t i = 0;
        while (cur != n) {
            std::size_t k = 0;
            if (cur->iscompr) {
                i += cur->size;
            } else {
                while (cur->data[k] != key[i]) ++k;
                ++i;
            }
            parent = cur;
            cur = child(cur, k);
        }
        return parent;
    }

    // The parent of n, which is the node last taken from the path.
    raxNode* pop(raxNode* n) {
        return complete() ? static_cast<raxNode*>(raxStackPop(&stack)) : parent_by_walk(n);
    }

    // The link that refers to n, n being the node last taken from the path.
    raxNode** link_to(raxNode* n) {
        raxNode* parent = complete() ? static_cast<raxNode*>(raxStackPeek(&stack)) : parent_by_walk(n);
        return parent != nullptr ? raxFindParentLink(parent, n) : &tree->head;
    }
};

bool has_single_child(const raxNode* n) { return n->iscompr || n->size == 1; }

// h is a non-key node with a single child, the last node taken from the
// path. Merges the longest chain of such nodes around it into one compressed
// node. A merge that finds no memory leaves the chain as it is: valid, only
// less compact.
void recompress(rax* tree, Path& path, raxNode* h) {
    raxNode* parent = nullptr;
    for (;;) {
        auto* up = static_cast<raxNode*>(raxStackPop(&path.stack));
        if (up == nullptr) break;
        if (up->iskey || !has_single_child(up)) {
            parent = up;
            break;
        }
        h = up;
    }
    raxNode* start = h;

    std::size_t comprsize = start->size;
    std::size_t nodes = 1;
    for (raxNode* cur = start; cur->size > 0;) {
        raxNode* next = last_child(cur);
        if (next->iskey || !has_single_child(next) || comprsize + next->size > kMaxSize) break;
        ++nodes;
        comprsize += next->size;
        cur = next;
    }
    if (nodes == 1) return;

    auto* merged = static_cast<raxNode*>(qm::heap::malloc(kHeader + comprsize + kPtr));
    if (merged == nullptr) return;
    merged->iskey = 0;
    merged->isnull = 0;
    merged->iscompr = 1;
    merged->size = static_cast<uint32_t>(comprsize);
    ++tree->numnodes;

    raxNode** start_link = parent != nullptr ? raxFindParentLink(parent, start) : &tree->head;
    unsigned char* out = merged->data;
    raxNode* cur = start;
    for (std::size_t k = 0; k < nodes; ++k) {
        std::memcpy(out, cur->data, cur->size);
        out += cur->size;
        raxNode* next = child(cur, 0);
        qm::heap::free(cur);
        --tree->numnodes;
        cur = next;
    }
    set_child(merged, 0, cur);
    store_link(start_link, merged);
}

}  // namespace

extern "C" int raxRemove(rax* tree, unsigned char* s, size_t len, void** old) {
    Path path{tree, s, {}};
    raxStackInit(&path.stack);
    raxNode* h;
    int splitpos = 0;
    size_t i = raxLowWalk(tree, s, len, &h, nullptr, &splitpos, &path.stack);
    if (i != len || (h->iscompr && splitpos != 0) || !h->iskey) {
        raxStackFree(&path.stack);
        return 0;
    }
    if (old != nullptr) *old = raxGetData(h);
    h->iskey = 0;
    --tree->numele;

    bool try_compress = false;
    if (h->size == 0 && h != tree->head) {
        // Climb past the nodes that led only to this key; they go with it.
        raxNode* child;
        do {
            child = h;
            h = path.pop(h);
        } while (!h->iskey && has_single_child(h) && h != tree->head);
        raxNode** link = path.link_to(h);
        h = raxRemoveChild(h, child);
        store_link(link, h);
        raxRecursiveFree(tree, child);
        try_compress = h->size == 1 && !h->iskey;
    } else if (h->size == 1) {
        try_compress = true;
    }
    if (try_compress && path.complete()) recompress(tree, path, h);

    raxStackFree(&path.stack);
    return 1;
}
