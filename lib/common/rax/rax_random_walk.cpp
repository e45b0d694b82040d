// A random walk from the iterator's position to a pseudo-randomly chosen key.
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "rax.h"
#include "rax_node.h"

using namespace qm::rax_node;

extern "C" int raxRandomWalk(raxIterator* it, size_t steps) {
    rax* tree = it->rt;
    if (tree->numele == 0) {
        it->flags |= RAX_ITER_FLAG_EOF;
        return 0;
    }
    if (steps == 0) {
        // About twice the log of the number of keys; at least one key, also
        // for trees of one or two keys, where the log rounds down to 0.
        const size_t span = 2 * static_cast<size_t>(std::log(static_cast<double>(tree->numele)));
        steps = 1 + (span > 0 ? static_cast<size_t>(std::rand()) % span : 0);
    }
    // Only a position a seek or a step left standing on an element is known
    // to agree with its stack and key; anything else starts at the head.
    if (it->node == nullptr || (it->flags & RAX_ITER_FLAG_EOF)) {
        it->node = tree->head;
        it->stack.items = 0;
        it->key_len = 0;
    }

    raxNode* n = it->node;
    // A head without children holds the only key: there is nowhere to go.
    if (n == tree->head && child_count(n) == 0) steps = 0;
    while (steps > 0) {
        const size_t children = child_count(n);
        const size_t choices = children + (n == tree->head ? 0 : 1);
        const size_t pick = static_cast<size_t>(std::rand()) % choices;
        if (pick == children) {
            n = static_cast<raxNode*>(raxStackPop(&it->stack));
            raxIteratorDelChars(it, n->iscompr ? n->size : 1);
        } else {
            unsigned char* edge = n->iscompr ? n->data : n->data + pick;
            if (!raxIteratorAddChars(it, edge, n->iscompr ? n->size : 1) || !raxStackPush(&it->stack, n)) {
                it->node = n;
                it->flags |= RAX_ITER_FLAG_EOF;
                errno = ENOMEM;
                return 0;
            }
            n = child(n, pick);
        }
        if (n->iskey) --steps;
    }
    it->node = n;
    it->data = raxGetData(n);
    return 1;
}
