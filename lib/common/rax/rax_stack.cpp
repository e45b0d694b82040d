// The pointer stack that removal and the iterator keep the path of parents in.
#include <cerrno>
#include <cstring>

#include "heap.h"
#include "rax.h"

extern "C" {

// Until the first growth the stack pointer points into the struct itself, so a raxStack in use
// must not be moved or copied byte by byte.
void raxStackInit(raxStack* ts) {
    ts->stack = ts->static_items;
    ts->items = 0;
    ts->maxitems = RAX_STACK_STATIC_ITEMS;
    ts->oom = 0;
}

// Returns 0 only when growth fails; the stack and its items are then as before, and oom stays set
// until the next init.
int raxStackPush(raxStack* ts, void* ptr) {
    if (ts->items == ts->maxitems) {
        const size_t bytes = sizeof(void*) * ts->maxitems * 2;
        void** grown;
        if (ts->stack == ts->static_items) {
            grown = static_cast<void**>(qm::heap::malloc(bytes));
            // The embedded array is no heap block, so the first growth allocates and copies;
            // realloc serves the later ones.
            if (grown != nullptr) std::memcpy(grown, ts->static_items, sizeof(void*) * ts->maxitems);
        } else {
            grown = static_cast<void**>(qm::heap::realloc(ts->stack, bytes));
        }
        if (grown == nullptr) {
            ts->oom = 1;
            errno = ENOMEM;
            return 0;
        }
        ts->stack = grown;
        ts->maxitems *= 2;
    }
    ts->stack[ts->items] = ptr;
    ++ts->items;
    return 1;
}

void* raxStackPop(raxStack* ts) {
    if (ts->items == 0) return nullptr;
    --ts->items;
    return ts->stack[ts->items];
}

void* raxStackPeek(raxStack* ts) {
    if (ts->items == 0) return nullptr;
    return ts->stack[ts->items - 1];
}

void raxStackFree(raxStack* ts) {
    // The pointers held are not freed, and the struct needs a new init before reuse.
    if (ts->stack != ts->static_items) qm::heap::free(ts->stack);
}

}  // extern "C"
