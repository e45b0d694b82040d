// The tree record, the lookup walk every operation shares, lookup and release.
#include "rax.h"

#include <cstring>

#include "heap.h"
#include "rax_node.h"

using namespace qm::rax_node;

extern "C" {

// Only the address matters: callers compare results with this pointer, so a stored null remains
// distinct from a missing key.
void* const raxNotFound = const_cast<char*>("rax-not-found-pointer");

rax* raxNew(void) {
    auto* tree = static_cast<rax*>(qm::heap::calloc(1, sizeof(rax)));
    if (tree == nullptr) return nullptr;
    tree->head = raxNewNode(0, 0);
    if (tree->head == nullptr) {
        // Only the record is released here, because raxFree would walk the null head.
        qm::heap::free(tree);
        return nullptr;
    }
    tree->numele = 0;
    tree->numnodes = 1;
    return tree;
}

size_t raxLowWalk(rax* tree, unsigned char* s, size_t len, raxNode** stopnode, raxNode*** plink,
                  int* splitpos, raxStack* ts) {
    raxNode* h = tree->head;
    raxNode** parentlink = &tree->head;
    size_t i = 0;
    size_t j = 0;
    while (h->size > 0 && i < len) {
        if (h->iscompr) {
            for (j = 0; j < h->size && i < len; ++j, ++i) {
                if (h->data[j] != s[i]) break;
            }
            // Stopping inside the string keeps h on this node: with "abc" stored here, key "abx"
            // leaves i and j at 2.
            if (j != h->size) break;
        } else {
            for (j = 0; j < h->size; ++j) {
                if (h->data[j] == s[i]) break;
            }
            if (j == h->size) break;
            ++i;
        }
        // Only nodes walked through are pushed, so the stop node is not on the stack.
        if (ts != nullptr) raxStackPush(ts, h);
        parentlink = as_link(child_slot(h, h->iscompr ? 0 : j));
        h = load_link(parentlink);
        // Without this reset, a key ending exactly at a compressed child would report the previous
        // node's j as a split.
        j = 0;
    }
    if (stopnode != nullptr) *stopnode = h;
    if (plink != nullptr) *plink = parentlink;
    if (splitpos != nullptr) *splitpos = h->iscompr ? static_cast<int>(j) : 0;
    return i;
}

void* raxFind(rax* tree, unsigned char* s, size_t len) {
    raxNode* h;
    int j = 0;
    size_t i = raxLowWalk(tree, s, len, &h, nullptr, &j, nullptr);
    // With only "abc" stored, looking up "ab" consumes the whole key but stops at j = 2, inside
    // the string, so it is a miss.
    if (i != len || (h->iscompr && j != 0) || !h->iskey) return raxNotFound;
    return raxGetData(h);
}

void raxRecursiveFree(rax* tree, raxNode* n) {
    // Children go first because their links lie inside n's own block.
    for (size_t k = child_count(n); k > 0; --k) raxRecursiveFree(tree, child(n, k - 1));
    qm::heap::free(n);
    --tree->numnodes;
}

void raxFree(rax* tree) {
    raxRecursiveFree(tree, tree->head);
    qm::heap::free(tree);
}

}  // extern "C"
