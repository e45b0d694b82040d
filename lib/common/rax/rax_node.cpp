// Node blocks: creation, value slots, new children and compression.
#include "rax_node.h"

#include <cstring>

#include "heap.h"
#include "rax.h"

using namespace qm::rax_node;

extern "C" {

// Edge bytes, child pointers and value are left unset for the caller to fill. With `datafield`,
// iskey is still 0, so length() leaves the reserved slot out until raxSetData stores a non-null
// value.
raxNode* raxNewNode(size_t children, int datafield) {
    size_t bytes = kHeader + children + kPtr * children + (datafield ? kPtr : 0);
    auto* node = static_cast<raxNode*>(qm::heap::malloc(bytes));
    if (node == nullptr) return nullptr;
    node->iskey = 0;
    node->isnull = 0;
    node->iscompr = 0;
    node->size = static_cast<uint32_t>(children);
    return node;
}

// Call this before raxSetData and only while n has no value slot, since length(n) must not count
// one yet. On failure n stays valid; on success the block may have moved, so the parent's link
// needs storing again.
raxNode* raxReallocForData(raxNode* n, void* data) {
    if (data == nullptr) return n;
    return static_cast<raxNode*>(qm::heap::realloc(n, length(n) + kPtr));
}

void raxSetData(raxNode* n, void* data) {
    n->iskey = 1;
    if (data != nullptr) {
        n->isnull = 0;
        // The flags come first because length() counts the slot only once they are set; the value
        // fills the node's last kPtr bytes.
        std::memcpy(reinterpret_cast<unsigned char*>(n) + length(n) - kPtr, &data, kPtr);
    } else {
        n->isnull = 1;
    }
}

void* raxGetData(raxNode* n) {
    if (n->isnull) return nullptr;
    void* data;
    std::memcpy(&data, reinterpret_cast<unsigned char*>(n) + length(n) - kPtr, kPtr);
    return data;
}

raxNode* raxAddChild(raxNode* n, unsigned char c, raxNode** childptr, raxNode*** parentlink) {
    // Allocated before n is touched, so either failure leaves n as it was.
    raxNode* child = raxNewNode(0, 0);
    if (child == nullptr) return nullptr;

    const size_t count = n->size;
    const size_t old_len = length(n);
    auto* grown = static_cast<raxNode*>(qm::heap::realloc(n, old_len + 1 + kPtr));
    if (grown == nullptr) {
        qm::heap::free(child);
        return nullptr;
    }
    n = grown;

    // Edges stay in ascending byte order, which the iterator's steps rely on.
    size_t pos = 0;
    while (pos < count && n->data[pos] <= c) ++pos;

    // Offsets within data for N children: edges [0,N), pointers [N,9N), value at 9N.
    unsigned char* d = n->data;
    // Moving from the back keeps unread bytes from being overwritten. With 8-byte pointers, count
    // 2 and pos 1, the value goes from 18 to 27, pointer 1 from 10 to 19, then bytes 1 to 9 shift
    // up by one, leaving 11 to 18 for the new pointer.
    if (has_value_slot(n)) std::memmove(d + count + kPtr * count + 1 + kPtr, d + count + kPtr * count, kPtr);
    std::memmove(d + count + kPtr * pos + 1 + kPtr, d + count + kPtr * pos, kPtr * (count - pos));
    std::memmove(d + pos + 1, d + pos, (count - pos) + kPtr * pos);

    d[pos] = c;
    // Must precede set_child, which locates the slot from size.
    n->size = static_cast<uint32_t>(count + 1);
    set_child(n, pos, child);

    *childptr = child;
    *parentlink = as_link(child_slot(n, pos));
    return n;
}

raxNode* raxCompressNode(raxNode* n, unsigned char* s, size_t len, raxNode** child) {
    raxNode* fresh = raxNewNode(0, 0);
    *child = fresh;
    if (fresh == nullptr) return nullptr;

    // n must be childless. Its value is read now because the string will overwrite the old slot:
    // for 3 bytes it moves from offset 0 in data to 11.
    void* value = n->iskey ? raxGetData(n) : nullptr;
    size_t bytes = kHeader + len + kPtr + (has_value_slot(n) ? kPtr : 0);
    auto* grown = static_cast<raxNode*>(qm::heap::realloc(n, bytes));
    if (grown == nullptr) {
        qm::heap::free(fresh);
        *child = nullptr;
        return nullptr;
    }
    n = grown;

    n->iscompr = 1;
    n->size = static_cast<uint32_t>(len);
    std::memcpy(n->data, s, len);
    if (n->iskey) raxSetData(n, value);
    set_child(n, 0, fresh);
    return n;
}

}  // extern "C"
