// The text dumps, compared whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "rax.h"
#include "rax_check.h"
#include "rax_node.h"

using rax_check::bytes;
using rax_check::value;

namespace {

rax* build(const std::vector<std::pair<std::string, std::uintptr_t>>& keys) {
    rax* tree = raxNew();
    for (const auto& [key, v] : keys) raxInsert(tree, bytes(key), key.size(), value(v), nullptr);
    return tree;
}

// raxShow prints to standard output, so the capture has to begin before the call. googletest
// allows one capture at a time, and reading the text ends it.
std::string show(rax* tree) {
    ::testing::internal::CaptureStdout();
    raxShow(tree);
    return ::testing::internal::GetCapturedStdout();
}

TEST(RaxShowTest, EmptyTree) {
    rax* tree = raxNew();
    EXPECT_EQ(show(tree), "[]\n");
    raxFree(tree);
}

TEST(RaxShowTest, ChainStaysOnOneLine) {
    // A value is printed on the node where its key ends, which is not the node that spells the
    // key: 0x10 of the empty key stands beside "foo", and 0x20 of "foo" beside "bar".
    rax* tree = build({{"", 0x10}, {"foo", 0x20}, {"foobar", 0x30}});
    EXPECT_EQ(show(tree), "\"foo\"=0x10 -> \"bar\"=0x20 -> []=0x30\n");
    raxFree(tree);
}

// A fork puts each child on a line of its own, indented to where the fork's
// chain has reached; a grandchild below a single child follows its arrow.
TEST(RaxShowTest, ForksBranchAndChainsFollowArrows) {
    rax* tree = build({{"abc", 0x1}, {"abd", 0x2}, {"x", 0x3}});
    // Pins the structure first, so a mismatch in the text below is the dump's doing and not the
    // insertion's.
    ASSERT_EQ(rax_check::shape(tree), "[ax]([b]([cd](*[],*[])),*[])");
    EXPECT_EQ(show(tree),
              "[ax]\n"
              " `-(a) [b] -> [cd]\n"
              "               `-(c) []=0x1\n"
              "               `-(d) []=0x2\n"
              " `-(x) []=0x3\n");
    raxFree(tree);
}

TEST(RaxShowTest, DebugShowNodeListsChildAddresses) {
    rax* tree = build({{"abc", 0x1}, {"abd", 0x2}, {"x", 0x3}});
    raxNode* head = tree->head;
    char expected[256];
    // Addresses change from run to run, so the expected line is built from the live nodes, one
    // pointer per edge in edge order.
    std::snprintf(expected, sizeof expected, "head: %p [ax] key:0 size:2 children:%p %p \n",
                  static_cast<void*>(head), static_cast<void*>(qm::rax_node::child(head, 0)),
                  static_cast<void*>(qm::rax_node::child(head, 1)));
    ::testing::internal::CaptureStdout();
    raxDebugShowNode("head", head);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), expected);
    raxFree(tree);
}

}  // namespace
