/*
 * Reads a tree's raw nodes in three recursive walks that all start at the head: one tests each
 * node and counts keys and nodes for comparison with the tree's own totals, one draws the shape as
 * text, and one gathers keys with their values. The checking and gathering walks share a single
 * key string, which grows by a node's edge bytes before each child and is cut back afterwards.
 */
#include "rax_check.h"

#include <cstdio>
#include <cstring>
#include <sstream>

#include "rax_node.h"

using namespace qm::rax_node;

namespace rax_check {
namespace {

struct Counts {
    std::uint64_t keys = 0;
    std::uint64_t nodes = 0;
};

// Quotes and backslashes are escaped too, since they would be confused with the marks around a
// compressed node or with an escape: a quote byte comes out as \x22.
std::string printable(const unsigned char* p, std::size_t n) {
    std::string out;
    for (std::size_t k = 0; k < n; ++k) {
        if (p[k] >= 0x20 && p[k] < 0x7f && p[k] != '\\' && p[k] != '"') {
            out += static_cast<char>(p[k]);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", p[k]);
            out += hex;
        }
    }
    return out;
}

// Returns an empty string when the subtree is sound, else the first problem.
// `key` is the node's key; it is restored before returning.
std::string check_node(raxNode* n, bool is_head, std::string& key, Counts& counts) {
    // Captures the key by reference, so the message names the node being visited at the moment of
    // the failure.
    auto problem = [&](const char* what) {
        return "node at key \"" + printable(bytes(key), key.size()) + "\": " + what;
    };
    ++counts.nodes;
    if (n->iskey) ++counts.keys;
    if (n->iscompr) {
        if (n->size < 2) return problem("compressed with fewer than 2 bytes");
        if (n->size > kMaxSize) return problem("compressed beyond the size limit");
    } else {
        for (std::size_t k = 1; k < n->size; ++k) {
            // Using >= rejects a repeated edge as well as a misplaced one. Nodes with 0 or 1 edges
            // skip the loop.
            if (n->data[k - 1] >= n->data[k]) return problem("edges not strictly ascending");
        }
    }
    // Only the head may be childless without a key, which is how an empty tree looks.
    if (child_count(n) == 0 && !n->iskey && !is_head) return problem("childless and not a key");
    const std::size_t len = key.size();
    for (std::size_t k = 0; k < child_count(n); ++k) {
        raxNode* c = child(n, k);
        if (c == nullptr) return problem("null child pointer");
        if (n->iscompr) {
            key.append(reinterpret_cast<const char*>(n->data), n->size);
        } else {
            key += static_cast<char>(n->data[k]);
        }
        std::string below = check_node(c, false, key, counts);
        // Cut back before the result is tested, so the key is restored on the failing path too.
        key.resize(len);
        if (!below.empty()) return below;
    }
    return {};
}

void draw(raxNode* n, std::string& out) {
    if (n->iskey) out += '*';
    out += n->iscompr ? '"' : '[';
    out += printable(n->data, n->size);
    out += n->iscompr ? '"' : ']';
    // Leaves get no parentheses: a tree holding only "ab" is drawn as "ab"(*[]).
    if (child_count(n) == 0) return;
    out += '(';
    for (std::size_t k = 0; k < child_count(n); ++k) {
        if (k > 0) out += ',';
        draw(child(n, k), out);
    }
    out += ')';
}

void collect(raxNode* n, std::string& key, std::map<std::string, void*>& out) {
    // A key stored with a null value still gets an entry, so it differs from an absent key.
    if (n->iskey) out[key] = raxGetData(n);
    for (std::size_t k = 0; k < child_count(n); ++k) {
        const std::size_t before = key.size();
        if (n->iscompr) {
            key.append(reinterpret_cast<const char*>(n->data), n->size);
        } else {
            key += static_cast<char>(n->data[k]);
        }
        collect(child(n, k), key, out);
        key.resize(before);
    }
}

}  // namespace

::testing::AssertionResult valid(rax* tree) {
    raxNode* head = tree->head;
    if (head == nullptr) return ::testing::AssertionFailure() << "no head";
    Counts counts;
    std::string key;
    std::string problem = check_node(head, true, key, counts);
    if (!problem.empty()) return ::testing::AssertionFailure() << problem;
    if (child_count(head) == 0 && !head->iskey && tree->numele != 0) {
        return ::testing::AssertionFailure() << "empty head but numele " << tree->numele;
    }
    if (counts.keys != tree->numele) {
        return ::testing::AssertionFailure() << "numele " << tree->numele << ", counted " << counts.keys;
    }
    if (counts.nodes != tree->numnodes) {
        return ::testing::AssertionFailure() << "numnodes " << tree->numnodes << ", counted " << counts.nodes;
    }
    return ::testing::AssertionSuccess();
}

std::string shape(rax* tree) {
    std::string out;
    draw(tree->head, out);
    return out;
}

std::map<std::string, void*> contents(rax* tree) {
    std::map<std::string, void*> out;
    std::string key;
    collect(tree->head, key, out);
    return out;
}

}  // namespace rax_check
