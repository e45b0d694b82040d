/* A compressed radix tree from byte-string keys to untyped pointer values.
 *
 * Keys are any bytes with an explicit length (NUL bytes and the empty key
 * included); each key holds one value, which may be null: raxFind tells a key
 * stored with a null value (result null) from a missing key (raxNotFound).
 *
 * Ownership: the tree record and every node are heap blocks owned by the tree
 * and released by raxFree. The values are the caller's: the tree only keeps the
 * pointers and never reads or releases them. Node addresses do not survive an
 * insertion or a removal. A tree is used by one thread at a time.
 *
 * Errors: functions returning int report failure with 0 and errno; ENOMEM when
 * memory ran out. Internal to the library: nothing here is exported. */
#ifndef QUILLMARK_RAX_H
#define QUILLMARK_RAX_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One heap block per node: a 32-bit header, then `data`, unaligned:
 *  - non-compressed, size N: N ascending edge bytes, N child pointers, then the
 *    value pointer when iskey && !isnull;
 *  - compressed, size N: N string bytes, one child pointer, then the value
 *    pointer on the same condition.
 * Pointers inside `data` are not aligned and are accessed with memcpy only. */
typedef struct raxNode {
    uint32_t iskey : 1;   /* the node holds a key */
    uint32_t isnull : 1;  /* with iskey: the value is null and has no slot */
    uint32_t iscompr : 1; /* the node is compressed */
    uint32_t size : 29;   /* children, or string bytes when compressed */
    unsigned char data[];
} raxNode;

typedef struct rax {
    raxNode* head;     /* owned; a live tree always has one */
    uint64_t numele;   /* keys */
    uint64_t numnodes; /* nodes, the head included */
} rax;

#define RAX_STACK_STATIC_ITEMS 32

/* A stack of pointers with inline room; heap storage only past 32 entries. */
typedef struct raxStack {
    void** stack; /* static_items, or a heap array the stack owns */
    size_t items;
    size_t maxitems;
    void* static_items[RAX_STACK_STATIC_ITEMS];
    int oom; /* a push failed for lack of memory; cleared by init and raxSeek */
} raxStack;

/* The value raxFind returns for a missing key; never null, never changes. */
extern void* const raxNotFound;

/* Tree operations. */
rax* raxNew(void);
int raxInsert(rax* rax, unsigned char* s, size_t len, void* data, void** old);
void* raxFind(rax* rax, unsigned char* s, size_t len);
void raxFree(rax* rax);

/* Node operations. Each returns null without memory and then leaves its input
 * node valid and unchanged; a node that is returned may have moved. */
raxNode* raxNewNode(size_t children, int datafield);
raxNode* raxReallocForData(raxNode* n, void* data);
void raxSetData(raxNode* n, void* data);
void* raxGetData(raxNode* n);
raxNode* raxAddChild(raxNode* n, unsigned char c, raxNode** childptr, raxNode*** parentlink);
raxNode* raxCompressNode(raxNode* n, unsigned char* s, size_t len, raxNode** child);
/* Walks along the key; `*plink` is the address of the link to the stop node,
 * which may be unaligned (inside a node): read and write it with memcpy. */
size_t raxLowWalk(rax* rax, unsigned char* s, size_t len, raxNode** stopnode, raxNode*** plink, int* splitpos,
                  raxStack* ts);
void raxRecursiveFree(rax* rax, raxNode* n);
raxNode* raxRemoveChild(raxNode* parent, raxNode* child);
raxNode** raxFindParentLink(raxNode* parent, raxNode* child);

/* Removal: 1 when the key was there and is gone (*old, when given, receives
 * its value), 0 when it was not there (nothing changes). */
int raxRemove(rax* rax, unsigned char* s, size_t len, void** old);

/* Stack operations. */
void raxStackInit(raxStack* ts);
int raxStackPush(raxStack* ts, void* ptr);
void* raxStackPop(raxStack* ts);
void* raxStackPeek(raxStack* ts);
void raxStackFree(raxStack* ts);

/* An iterator over the keys in order (bytes compared unsigned, a prefix before
 * its extensions). It keeps pointers into the tree: the tree must not change
 * while the iterator is positioned; seek again after changing it. `key` points
 * to key_static_string until a longer key needs a heap block, which raxStop
 * releases. A failed operation leaves the iterator ended until the next seek. */
#define RAX_ITER_STATIC_LEN 128
#define RAX_ITER_FLAG_SEEKED 1 /* just sought: the next step returns the element */
#define RAX_ITER_FLAG_EOF 2    /* the iteration has ended */

typedef struct raxIterator {
    int32_t flags;
    rax* rt;            /* borrowed */
    unsigned char* key; /* current key, key_len bytes, not NUL-terminated */
    void* data;         /* value of the current key */
    size_t key_len;
    size_t key_max; /* capacity of the block `key` points to */
    unsigned char key_static_string[RAX_ITER_STATIC_LEN];
    raxNode* node;  /* the node the iterator stands on */
    raxStack stack; /* parents of node, the head at the bottom */
} raxIterator;

void raxStart(raxIterator* it, rax* rt);
/* op: "^" first, "$" last, "=" exact, ">", ">=", "<", "<=". 1 when positioned
 * or ended (no such key); 0 for an unknown op (errno 0) or without memory
 * (errno ENOMEM). Each seek starts with an empty stack and clears its oom
 * mark, so a seek after a failed one can succeed. */
int raxSeek(raxIterator* it, const char* op, unsigned char* ele, size_t len);
/* 1 with the next (previous) element current; 0 at the end (errno 0) or
 * without memory (errno ENOMEM). */
int raxNext(raxIterator* it);
int raxPrev(raxIterator* it);
void raxStop(raxIterator* it);
int raxEOF(raxIterator* it);
uint64_t raxSize(rax* rax);

int raxIteratorAddChars(raxIterator* it, unsigned char* s, size_t len);
void raxIteratorDelChars(raxIterator* it, size_t count);
int raxIteratorNextStep(raxIterator* it, int noup);
int raxIteratorPrevStep(raxIterator* it, int noup);
int raxSeekGreatest(raxIterator* it);

/* Moves the iterator to a key reached by a random walk of `steps` keys (a
 * number of its own choosing for 0), using rand(). 0 for a tree without keys
 * (the iterator is ended) or without memory (errno ENOMEM). */
int raxRandomWalk(raxIterator* it, size_t steps);
/* Whether the iterator's key stands in the relation op (">", ">=", "<", "<=",
 * "==") to the given key; 0 also for any other op. */
int raxCompare(raxIterator* iter, const char* op, unsigned char* key, size_t key_len);

/* Dumps to standard output. */
void raxShow(rax* rax);
void raxRecursiveShow(int level, int lpad, raxNode* n);
void raxDebugShowNode(const char* msg, raxNode* n);

#ifdef __cplusplus
}
#endif

#endif /* QUILLMARK_RAX_H */
