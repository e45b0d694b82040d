// Insertion: store a value under a key, splitting compressed nodes where the
// key leaves or ends inside them, and adding the rest of the key below.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "heap.h"
#include "rax.h"
#include "rax_node.h"

using namespace qm::rax_node;

namespace {

// Writes a fresh node's header and string; its child and value come after.
void init_string_node(raxNode* n, const unsigned char* bytes, size_t count) {
    n->iskey = 0;
    n->isnull = 0;
    n->iscompr = count > 1 ? 1 : 0;
    n->size = static_cast<uint32_t>(count);
    std::memcpy(n->data, bytes, count);
}

int fail_no_memory() {
    errno = ENOMEM;
    return 0;
}

// The key ends at h: set or replace its value.
int set_at_node(rax* tree, raxNode* h, raxNode** parentlink, void* data, void** old) {
    if (!has_value_slot(h) && data != nullptr) {
        raxNode* grown = raxReallocForData(h, data);
        if (grown == nullptr) return fail_no_memory();
        h = grown;
    }
    store_link(parentlink, h);
    if (h->iskey) {
        if (old != nullptr) *old = raxGetData(h);
        raxSetData(h, data);
        errno = 0;
        return 0;
    }
    raxSetData(h, data);
    ++tree->numele;
    return 1;
}

// h is compressed and byte j of its string differs from the key: split it so
// that a non-compressed node with that one byte stands at position j. Returns
// the new node and leaves *parentlink pointing at its link; null without
// memory, the tree unchanged.
raxNode* split_for_branch(rax* tree, raxNode* h, raxNode*** parentlink, size_t j) {
    raxNode* next = child(h, 0);
    const size_t postfixlen = h->size - j - 1;
    const bool h_value = has_value_slot(h);

    raxNode* splitnode = raxNewNode(1, j == 0 && h_value);
    raxNode* trimmed = nullptr;
    raxNode* postfix = nullptr;
    if (j > 0) trimmed = static_cast<raxNode*>(qm::heap::malloc(kHeader + j + kPtr + (h_value ? kPtr : 0)));
    if (postfixlen > 0) postfix = static_cast<raxNode*>(qm::heap::malloc(kHeader + postfixlen + kPtr));
    if (splitnode == nullptr || (j > 0 && trimmed == nullptr) || (postfixlen > 0 && postfix == nullptr)) {
        qm::heap::free(splitnode);
        qm::heap::free(trimmed);
        qm::heap::free(postfix);
        return nullptr;
    }

    splitnode->data[0] = h->data[j];

    if (j == 0) {
        if (h->iskey) raxSetData(splitnode, raxGetData(h));
        store_link(*parentlink, splitnode);
    } else {
        init_string_node(trimmed, h->data, j);
        set_child(trimmed, 0, splitnode);
        if (h->iskey) raxSetData(trimmed, raxGetData(h));
        store_link(*parentlink, trimmed);
        *parentlink = as_link(child_slot(trimmed, 0));
        ++tree->numnodes;
    }

    if (postfixlen > 0) {
        init_string_node(postfix, h->data + j + 1, postfixlen);
        set_child(postfix, 0, next);
        ++tree->numnodes;
    } else {
        postfix = next;
    }
    set_child(splitnode, 0, postfix);

    qm::heap::free(h);
    return splitnode;
}

// The key ends after byte j - 1 of the compressed h (0 < j < size): cut h in
// two, the lower half holding the new key.
int split_at_key_end(rax* tree, raxNode* h, raxNode** parentlink, size_t j, void* data) {
    raxNode* next = child(h, 0);
    const size_t postfixlen = h->size - j;
    const bool h_value = has_value_slot(h);

    auto* postfix =
        static_cast<raxNode*>(qm::heap::malloc(kHeader + postfixlen + kPtr + (data != nullptr ? kPtr : 0)));
    auto* trimmed = static_cast<raxNode*>(qm::heap::malloc(kHeader + j + kPtr + (h_value ? kPtr : 0)));
    if (postfix == nullptr || trimmed == nullptr) {
        qm::heap::free(postfix);
        qm::heap::free(trimmed);
        return fail_no_memory();
    }

    init_string_node(postfix, h->data + j, postfixlen);
    set_child(postfix, 0, next);
    raxSetData(postfix, data);
    ++tree->numnodes;

    init_string_node(trimmed, h->data, j);
    set_child(trimmed, 0, postfix);
    if (h->iskey) raxSetData(trimmed, raxGetData(h));
    store_link(parentlink, trimmed);

    ++tree->numele;
    qm::heap::free(h);
    return 1;
}

// Takes back the nodes a failed insertion hung below `grown`: the edge at
// `first_link` goes and the chain below it is released, so that no key is left
// that was not there before.
void undo_growth(rax* tree, raxNode** grown_link, raxNode** first_link) {
    raxNode* first = load_link(first_link);
    store_link(grown_link, raxRemoveChild(load_link(grown_link), first));
    raxRecursiveFree(tree, first);
}

}  // namespace

extern "C" int raxInsert(rax* tree, unsigned char* s, size_t len, void* data, void** old) {
    raxNode* h;
    raxNode** parentlink;
    int splitpos = 0;
    size_t i = raxLowWalk(tree, s, len, &h, &parentlink, &splitpos, nullptr);
    const size_t j = static_cast<size_t>(splitpos);

    if (i == len && (!h->iscompr || j == 0)) return set_at_node(tree, h, parentlink, data, old);

    if (h->iscompr && i == len) return split_at_key_end(tree, h, parentlink, j, data);

    if (h->iscompr) {
        h = split_for_branch(tree, h, &parentlink, j);
        if (h == nullptr) return fail_no_memory();
    }

    // Add the rest of the key below h. The first node grown here is the only
    // existing node that changes; remember where, to take the growth back. Its
    // new child may still move, but the link to it no longer does.
    raxNode** grown_link = parentlink;
    raxNode** first_link = nullptr;
    while (i < len) {
        raxNode* added = nullptr;
        raxNode* n;
        raxNode** childlink = nullptr;
        if (h->size == 0 && len - i > 1) {
            const size_t comprsize = std::min(len - i, kMaxSize);
            n = raxCompressNode(h, s + i, comprsize, &added);
            if (n != nullptr) {
                childlink = as_link(child_slot(n, 0));
                i += comprsize;
            }
        } else {
            n = raxAddChild(h, s[i], &added, &childlink);
            if (n != nullptr) ++i;
        }
        if (n == nullptr) {
            if (first_link != nullptr) undo_growth(tree, grown_link, first_link);
            return fail_no_memory();
        }
        store_link(parentlink, n);
        parentlink = childlink;
        ++tree->numnodes;
        if (first_link == nullptr) first_link = childlink;
        h = added;
    }

    raxNode* keyed = raxReallocForData(h, data);
    if (keyed == nullptr) {
        undo_growth(tree, grown_link, first_link);
        return fail_no_memory();
    }
    raxSetData(keyed, data);
    store_link(parentlink, keyed);
    ++tree->numele;
    return 1;
}
