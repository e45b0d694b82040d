// Plain-text dumps of a tree's structure to standard output.
#include <cstdio>

#include "rax.h"
#include "rax_node.h"

using namespace qm::rax_node;

extern "C" {

void raxRecursiveShow(int level, int lpad, raxNode* n) {
    const char open = n->iscompr ? '"' : '[';
    const char close = n->iscompr ? '"' : ']';
    int numchars = std::printf("%c%.*s%c", open, static_cast<int>(n->size), n->data, close);
    if (n->iskey) numchars += std::printf("=%p", raxGetData(n));

    const size_t children = child_count(n);
    // Children of a fork start below it after the branch marker " `-(c) "
    // (7 wide); a single child follows on the same line after " -> " (4).
    if (level > 0) {
        lpad += children > 1 ? 7 : 4;
        if (children == 1) lpad += numchars;
    }
    for (size_t k = 0; k < children; ++k) {
        if (children > 1) {
            std::printf("\n");
            for (int b = 0; b < lpad; ++b) std::putchar(' ');
            std::printf(" `-(%c) ", n->data[k]);
        } else {
            std::printf(" -> ");
        }
        raxRecursiveShow(level + 1, lpad, child(n, k));
    }
}

void raxShow(rax* tree) {
    raxRecursiveShow(0, 0, tree->head);
    std::putchar('\n');
}

void raxDebugShowNode(const char* msg, raxNode* n) {
    std::printf("%s: %p [%.*s] key:%d size:%d children:", msg, static_cast<void*>(n),
                static_cast<int>(n->size), n->data, static_cast<int>(n->iskey), static_cast<int>(n->size));
    for (size_t k = 0; k < child_count(n); ++k) std::printf("%p ", static_cast<void*>(child(n, k)));
    std::printf("\n");
    std::fflush(stdout);
}

}  // extern "C"
