// The ordered iterator: its key buffer, and single steps forwards and
// backwards through the tree.
#include <cerrno>
#include <cstring>

#include "heap.h"
#include "rax.h"
#include "rax_node.h"

using namespace qm::rax_node;

namespace {

// Removes the edge that leads out of n (towards the child the key goes on to).
void drop_edge(raxIterator* it, raxNode* n) { raxIteratorDelChars(it, n->iscompr ? n->size : 1); }

// An end was reached: stay on the last element.
int end_at(raxIterator* it, size_t key_len, size_t depth, raxNode* node) {
    it->key_len = key_len;
    it->stack.items = depth;
    it->node = node;
    it->flags |= RAX_ITER_FLAG_EOF;
    return 1;
}

// Moves down from it->node to the first key below it.
int descend_to_first(raxIterator* it) {
    while (child_count(it->node) > 0) {
        raxNode* n = it->node;
        if (!raxStackPush(&it->stack, n)) return 0;
        if (!raxIteratorAddChars(it, n->data, n->iscompr ? n->size : 1)) return 0;
        it->node = child(n, 0);
        if (it->node->iskey) {
            it->data = raxGetData(it->node);
            return 1;
        }
    }
    return 1;
}

// One step for raxNext or raxPrev: 0 with errno 0 at the end, 0 with ENOMEM
// when the step ran out of memory, which leaves the iterator ended until the
// next seek, since its position is half moved.
int move_one(raxIterator* it, int (*step)(raxIterator*, int)) {
    if (!step(it, 0)) {
        it->flags |= RAX_ITER_FLAG_EOF;
        errno = ENOMEM;
        return 0;
    }
    if (it->flags & RAX_ITER_FLAG_EOF) {
        errno = 0;
        return 0;
    }
    return 1;
}

}  // namespace

extern "C" {

void raxStart(raxIterator* it, rax* rt) {
    it->flags = RAX_ITER_FLAG_EOF;
    it->rt = rt;
    it->key = it->key_static_string;
    it->key_len = 0;
    it->key_max = RAX_ITER_STATIC_LEN;
    it->data = nullptr;
    it->node = nullptr;
    raxStackInit(&it->stack);
}

int raxIteratorAddChars(raxIterator* it, unsigned char* s, size_t len) {
    if (it->key_len + len > it->key_max) {
        const size_t capacity = (it->key_len + len) * 2;
        unsigned char* grown;
        if (it->key == it->key_static_string) {
            grown = static_cast<unsigned char*>(qm::heap::malloc(capacity));
            if (grown != nullptr) std::memcpy(grown, it->key, it->key_len);
        } else {
            grown = static_cast<unsigned char*>(qm::heap::realloc(it->key, capacity));
        }
        if (grown == nullptr) {
            errno = ENOMEM;
            return 0;
        }
        it->key = grown;
        it->key_max = capacity;
    }
    // The bytes may come from the key buffer itself (a seek relative to the
    // current key); the buffer did not move then, as it already held them.
    if (len > 0) std::memmove(it->key + it->key_len, s, len);
    it->key_len += len;
    return 1;
}

void raxIteratorDelChars(raxIterator* it, size_t count) { it->key_len -= count; }

int raxSeekGreatest(raxIterator* it) {
    while (it->node->size > 0) {
        raxNode* n = it->node;
        unsigned char* edge = n->iscompr ? n->data : n->data + n->size - 1;
        if (!raxIteratorAddChars(it, edge, n->iscompr ? n->size : 1)) return 0;
        if (!raxStackPush(&it->stack, n)) return 0;
        it->node = last_child(n);
    }
    return 1;
}

int raxIteratorNextStep(raxIterator* it, int noup) {
    if (it->flags & RAX_ITER_FLAG_EOF) return 1;
    if (it->flags & RAX_ITER_FLAG_SEEKED) {
        it->flags &= ~RAX_ITER_FLAG_SEEKED;
        return 1;
    }
    const size_t key_len = it->key_len;
    const size_t depth = it->stack.items;
    raxNode* const start = it->node;

    if (!noup && child_count(it->node) > 0) return descend_to_first(it);

    for (;;) {
        const bool first_pass_noup = noup != 0;
        if (!noup && it->node == it->rt->head) return end_at(it, key_len, depth, start);
        const unsigned char prevchild = it->key[it->key_len - 1];
        if (!noup) {
            it->node = static_cast<raxNode*>(raxStackPop(&it->stack));
        } else {
            noup = 0;
        }
        raxNode* n = it->node;
        drop_edge(it, n);
        if (!n->iscompr && n->size > (first_pass_noup ? 0u : 1u)) {
            size_t k = 0;
            while (k < n->size && n->data[k] <= prevchild) ++k;
            if (k < n->size) {
                if (!raxIteratorAddChars(it, n->data + k, 1)) return 0;
                if (!raxStackPush(&it->stack, n)) return 0;
                it->node = child(n, k);
                if (it->node->iskey) {
                    it->data = raxGetData(it->node);
                    return 1;
                }
                return descend_to_first(it);
            }
        }
    }
}

int raxIteratorPrevStep(raxIterator* it, int noup) {
    if (it->flags & RAX_ITER_FLAG_EOF) return 1;
    if (it->flags & RAX_ITER_FLAG_SEEKED) {
        it->flags &= ~RAX_ITER_FLAG_SEEKED;
        return 1;
    }
    const size_t key_len = it->key_len;
    const size_t depth = it->stack.items;
    raxNode* const start = it->node;

    for (;;) {
        const bool first_pass_noup = noup != 0;
        if (!noup && it->node == it->rt->head) return end_at(it, key_len, depth, start);
        const unsigned char prevchild = it->key[it->key_len - 1];
        if (!noup) {
            it->node = static_cast<raxNode*>(raxStackPop(&it->stack));
        } else {
            noup = 0;
        }
        raxNode* n = it->node;
        drop_edge(it, n);
        if (!n->iscompr && n->size > (first_pass_noup ? 0u : 1u)) {
            size_t k = n->size;
            while (k > 0 && n->data[k - 1] >= prevchild) --k;
            if (k > 0) {
                if (!raxIteratorAddChars(it, n->data + k - 1, 1)) return 0;
                if (!raxStackPush(&it->stack, n)) return 0;
                it->node = child(n, k - 1);
                if (!raxSeekGreatest(it)) return 0;
                it->data = raxGetData(it->node);
                return 1;
            }
        }
        if (n->iskey) {
            it->data = raxGetData(n);
            return 1;
        }
    }
}

int raxNext(raxIterator* it) { return move_one(it, raxIteratorNextStep); }

int raxPrev(raxIterator* it) { return move_one(it, raxIteratorPrevStep); }

void raxStop(raxIterator* it) {
    if (it->key != it->key_static_string) qm::heap::free(it->key);
    raxStackFree(&it->stack);
}

int raxEOF(raxIterator* it) { return it->flags & RAX_ITER_FLAG_EOF; }

uint64_t raxSize(rax* rt) { return rt->numele; }

}  // extern "C"
