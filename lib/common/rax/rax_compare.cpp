// Comparing the iterator's current key with a given key under an operator.
#include <algorithm>
#include <cstring>

#include "rax.h"

extern "C" int raxCompare(raxIterator* iter, const char* op, unsigned char* key, size_t key_len) {
    if (op[0] == '\0') return 0;
    const bool eq = op[0] == '=' || op[1] == '=';
    const bool gt = op[0] == '>';
    const bool lt = op[0] == '<';
    // Without a direction only "==" is an operator: "=" alone, and "!=" or any
    // other "x=", are malformed rather than read as equality.
    if (!gt && !lt && !(op[0] == '=' && op[1] == '=')) return 0;

    const size_t common = std::min(iter->key_len, key_len);
    const int cmp = common > 0 ? std::memcmp(iter->key, key, common) : 0;
    if (!gt && !lt) return cmp == 0 && iter->key_len == key_len;
    if (cmp == 0) {
        if (eq && iter->key_len == key_len) return 1;
        return gt ? iter->key_len > key_len : iter->key_len < key_len;
    }
    return cmp > 0 ? gt : lt;
}
