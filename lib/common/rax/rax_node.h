// Node layout helpers shared by the tree's sources. Child and value pointers sit
// unaligned inside `data`, so every access goes through memcpy.
#pragma once

#include <cstddef>
#include <cstring>

#include "rax.h"

// The longest string one compressed node holds: what the 29-bit size field
// allows. A test build lowers it to drive the chaining of long keys.
#ifndef QM_RAX_NODE_MAX_SIZE
#define QM_RAX_NODE_MAX_SIZE ((1u << 29) - 1)
#endif

namespace qm::rax_node {

inline constexpr std::size_t kMaxSize = QM_RAX_NODE_MAX_SIZE;
inline constexpr std::size_t kPtr = sizeof(void*);
inline constexpr std::size_t kHeader = sizeof(raxNode);

static_assert(sizeof(raxNode) == 4, "the node header is 32 bits");
static_assert(kMaxSize >= 2 && kMaxSize <= (1u << 29) - 1, "a compressed node needs 2 to 2^29-1 bytes");

inline bool has_value_slot(const raxNode* n) { return n->iskey && !n->isnull; }

inline std::size_t child_count(const raxNode* n) { return n->iscompr ? 1 : n->size; }

// Bytes the node occupies; its block may be larger.
inline std::size_t length(const raxNode* n) {
    return kHeader + n->size + kPtr * child_count(n) + (has_value_slot(n) ? kPtr : 0);
}

// Address of child pointer i (0 for a compressed node's only child).
inline unsigned char* child_slot(raxNode* n, std::size_t i) { return n->data + n->size + kPtr * i; }

inline raxNode** as_link(unsigned char* slot) { return reinterpret_cast<raxNode**>(slot); }

inline raxNode* load_link(raxNode** link) {
    raxNode* n;
    std::memcpy(&n, static_cast<void*>(link), sizeof n);
    return n;
}

inline void store_link(raxNode** link, raxNode* n) { std::memcpy(static_cast<void*>(link), &n, sizeof n); }

inline raxNode* child(raxNode* n, std::size_t i) { return load_link(as_link(child_slot(n, i))); }

inline void set_child(raxNode* n, std::size_t i, raxNode* c) { store_link(as_link(child_slot(n, i)), c); }

inline raxNode* last_child(raxNode* n) { return child(n, child_count(n) - 1); }

}  // namespace qm::rax_node
