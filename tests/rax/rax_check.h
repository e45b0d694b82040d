// Test helpers that read a tree's raw nodes: an invariant checker, a compact
// picture of the shape, and the stored keys with their values.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "rax.h"

namespace rax_check {

// Checks every node: header bits, strictly ascending edges, compressed nodes
// of 2 to the maximum bytes, childless nodes hold keys (but an empty head),
// and numele / numnodes equal what the walk counts.
::testing::AssertionResult valid(rax* tree);

// One node per term: `"abc"` for a compressed node, `[ab]` for a branching
// one, a leading `*` for a key; children follow in parentheses. Bytes outside
// printable ASCII appear as \xNN. A tree with "abc" and "abd": `"ab"([cd](*[],*[]))`.
std::string shape(rax* tree);

// Every stored key with its value, in key order.
std::map<std::string, void*> contents(rax* tree);

inline unsigned char* bytes(const std::string& key) {
    return reinterpret_cast<unsigned char*>(const_cast<char*>(key.data()));
}

inline void* value(std::uintptr_t v) { return reinterpret_cast<void*>(v); }

}  // namespace rax_check
