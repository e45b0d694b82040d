// Seeking: position an iterator by an operator and a key.
#include <cerrno>

#include "rax.h"
#include "rax_node.h"

using namespace qm::rax_node;

namespace {

struct SeekOp {
    bool eq = false;
    bool lt = false;
    bool gt = false;
    bool first = false;
    bool last = false;
};

bool parse(const char* op, SeekOp& out) {
    switch (op[0]) {
        case '>':
            out.gt = true;
            break;
        case '<':
            out.lt = true;
            break;
        case '=':
            out.eq = true;
            break;
        case '^':
            out.first = true;
            break;
        case '$':
            out.last = true;
            break;
        default:
            return false;
    }
    if ((out.gt || out.lt) && op[1] == '=') out.eq = true;
    return true;
}

// A failed seek leaves the iterator ended, so that no step runs from a
// half-built position.
int fail(raxIterator* it) {
    it->flags = (it->flags & ~RAX_ITER_FLAG_SEEKED) | RAX_ITER_FLAG_EOF;
    return 0;
}

// Rebuilds the key of it->node from the path on the stack.
int rebuild_key(raxIterator* it) {
    if (!raxStackPush(&it->stack, it->node)) return 0;
    for (size_t d = 1; d < it->stack.items; ++d) {
        auto* parent = static_cast<raxNode*>(it->stack.stack[d - 1]);
        auto* below = static_cast<raxNode*>(it->stack.stack[d]);
        if (parent->iscompr) {
            if (!raxIteratorAddChars(it, parent->data, parent->size)) return 0;
        } else {
            size_t k = 0;
            while (child(parent, k) != below) ++k;
            if (!raxIteratorAddChars(it, parent->data + k, 1)) return 0;
        }
    }
    raxStackPop(&it->stack);
    return 1;
}

// The element nearest to ele on the operator's side, from the node where the
// walk along ele stopped; ele's first i bytes led there.
int step_from_stop(raxIterator* it, const SeekOp& op, unsigned char* ele, size_t len, size_t i,
                   size_t splitpos) {
    raxNode* stop = it->node;
    if (i < len && !stop->iscompr) {
        // No child for ele[i]: look among the children on ele's side of it.
        if (!raxIteratorAddChars(it, ele + i, 1)) return 0;
        return op.lt ? raxIteratorPrevStep(it, 1) : raxIteratorNextStep(it, 1);
    }
    if (i < len) {
        // The node's string and ele part at splitpos.
        const bool node_greater = stop->data[splitpos] > ele[i];
        if (op.gt) {
            if (node_greater) return raxIteratorNextStep(it, 0);
            if (!raxIteratorAddChars(it, stop->data, stop->size)) return 0;
            return raxIteratorNextStep(it, 1);
        }
        if (!node_greater) {
            if (!raxSeekGreatest(it)) return 0;
            it->data = raxGetData(it->node);
            return 1;
        }
        if (!raxIteratorAddChars(it, stop->data, stop->size)) return 0;
        return raxIteratorPrevStep(it, 1);
    }
    // ele ran out at the node or inside its string.
    if (op.gt) return raxIteratorNextStep(it, 0);
    if (stop->iscompr && splitpos > 0 && stop->iskey) {
        // ele ends inside this node's string, so the node's own key is a
        // proper prefix of ele: the greatest key below ele.
        it->data = raxGetData(stop);
        return 1;
    }
    return raxIteratorPrevStep(it, 0);
}

}  // namespace

extern "C" int raxSeek(raxIterator* it, const char* op, unsigned char* ele, size_t len) {
    // A push that failed before belongs to the position it was building; a
    // new seek starts from an empty stack with no failure on record.
    it->stack.items = 0;
    it->stack.oom = 0;
    it->key_len = 0;
    it->node = nullptr;
    it->flags |= RAX_ITER_FLAG_SEEKED;
    it->flags &= ~RAX_ITER_FLAG_EOF;

    SeekOp how;
    if (!parse(op, how)) {
        errno = 0;
        return fail(it);
    }
    if (it->rt->numele == 0) {
        it->flags |= RAX_ITER_FLAG_EOF;
        return 1;
    }
    static unsigned char empty_key[1];
    if (how.first) {
        how = SeekOp{};
        how.gt = how.eq = true;
        ele = empty_key;
        len = 0;
    }
    if (how.last) {
        it->node = it->rt->head;
        if (!raxSeekGreatest(it)) return fail(it);
        it->data = raxGetData(it->node);
        return 1;
    }

    int splitpos = 0;
    const size_t i = raxLowWalk(it->rt, ele, len, &it->node, nullptr, &splitpos, &it->stack);
    if (it->stack.oom) {
        errno = ENOMEM;
        return fail(it);
    }

    raxNode* stop = it->node;
    if (how.eq && i == len && (!stop->iscompr || splitpos == 0) && stop->iskey) {
        if (!raxIteratorAddChars(it, ele, len)) return fail(it);
        it->data = raxGetData(stop);
        return 1;
    }
    if (how.eq && !how.lt && !how.gt) {
        it->flags |= RAX_ITER_FLAG_EOF;
        return 1;
    }

    if (!rebuild_key(it)) return fail(it);
    it->flags &= ~RAX_ITER_FLAG_SEEKED;
    if (!step_from_stop(it, how, ele, len, i, static_cast<size_t>(splitpos))) return fail(it);
    it->flags |= RAX_ITER_FLAG_SEEKED;
    return 1;
}
