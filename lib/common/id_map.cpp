#include "quillmark/id_map.h"

#include <cstring>
#include <limits>

#include "heap.h"

namespace {

// count × entry_size in bytes, or false when the product does not fit.
bool block_size(uint64_t count, size_t entry_size, size_t* bytes) {
    if (count > std::numeric_limits<size_t>::max() / entry_size) return false;
    *bytes = static_cast<size_t>(count) * entry_size;
    return true;
}

// A zero-filled map, one after cleanup and one whose initial block could not
// be obtained have no block or no entry size: nothing can be read from them,
// and growing them would divide by a zero size or keep a lost block's count.
bool usable(const IdMap_t* idm) { return idm->buffer != nullptr && idm->entry_size != 0; }

uint8_t* entry_at(const IdMap_t* idm, uint32_t id) {
    return static_cast<uint8_t*>(idm->buffer) + static_cast<size_t>(id) * idm->entry_size;
}

}  // namespace

extern "C" {

bool qm_id_map_init(IdMap_t* idm, size_t entry_size, uint32_t initial_entry_count) {
    if (entry_size == 0 || initial_entry_count == 0) return false;
    size_t bytes = 0;
    if (!block_size(initial_entry_count, entry_size, &bytes)) {
        idm->buffer = nullptr;
        return false;
    }
    idm->buffer = qm::heap::calloc(initial_entry_count, entry_size);
    if (idm->buffer == nullptr) return false;
    idm->entry_size = entry_size;
    idm->entry_count = initial_entry_count;
    return true;
}

void qm_id_map_cleanup(IdMap_t* idm) {
    qm::heap::free(idm->buffer);
    idm->buffer = nullptr;
    idm->entry_size = 0;
    idm->entry_count = 0;
}

void* qm_id_map_read(const IdMap_t* idm, uint32_t id) {
    if (!usable(idm) || id >= idm->entry_count) return nullptr;
    return entry_at(idm, id);
}

void* qm_id_map_write(IdMap_t* idm, uint32_t id) {
    if (!usable(idm)) return nullptr;
    if (id < idm->entry_count) return entry_at(idm, id);

    // The count of the largest id does not fit in 32 bits.
    if (id == std::numeric_limits<uint32_t>::max()) return nullptr;
    const uint64_t doubled = uint64_t{idm->entry_count} * 2;
    const uint64_t new_count =
        (doubled > std::numeric_limits<uint32_t>::max() || id >= doubled) ? uint64_t{id} + 1 : doubled;

    size_t old_bytes = 0;
    size_t new_bytes = 0;
    if (!block_size(idm->entry_count, idm->entry_size, &old_bytes) ||
        !block_size(new_count, idm->entry_size, &new_bytes)) {
        return nullptr;
    }
    void* grown = qm::heap::realloc(idm->buffer, new_bytes);
    if (grown == nullptr) return nullptr;
    std::memset(static_cast<uint8_t*>(grown) + old_bytes, 0, new_bytes - old_bytes);
    idm->buffer = grown;
    idm->entry_count = static_cast<uint32_t>(new_count);
    return entry_at(idm, id);
}

void qm_id_map_clear(IdMap_t* idm, uint32_t id) {
    if (!usable(idm) || id >= idm->entry_count) return;
    std::memset(entry_at(idm, id), 0, idm->entry_size);
}

}  // extern "C"
