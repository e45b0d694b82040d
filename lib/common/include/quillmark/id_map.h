/* A table of fixed-size entries indexed directly by a 32-bit id. It grows on
 * write, at least doubling, and never shrinks until cleanup. Entries never
 * written read as zero bytes. The map owns its block; qm_id_map_cleanup
 * releases it. One thread at a time.
 *
 * idm is never null. A map without a block (zero-filled and never
 * initialised, cleaned up, or left by a failed init) holds no entries: read
 * and write give null and clear does nothing. */
#ifndef QUILLMARK_ID_MAP_H
#define QUILLMARK_ID_MAP_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "quillmark/export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct IdMap_t {
    void* buffer;
    size_t entry_size;
    uint32_t entry_count;
} IdMap_t;

/* True when the map holds initial_entry_count zeroed entries. False for a zero
 * size or count, when the block's size would not fit in size_t, or without
 * memory. */
QM_EXPORT bool qm_id_map_init(IdMap_t* idm, size_t entry_size, uint32_t initial_entry_count);

/* Releases the block and zeroes the map; a second cleanup does no harm. */
QM_EXPORT void qm_id_map_cleanup(IdMap_t* idm);

/* The entry's address, or null when id is beyond the map. Never grows. */
QM_EXPORT void* qm_id_map_read(const IdMap_t* idm, uint32_t id);

/* The entry's address, growing the map to hold id. Null when the map cannot
 * grow (no memory, a size beyond size_t, or id 4294967295); the map is then
 * unchanged. */
QM_EXPORT void* qm_id_map_write(IdMap_t* idm, uint32_t id);

/* Zeroes the entry when it exists. */
QM_EXPORT void qm_id_map_clear(IdMap_t* idm, uint32_t id);

#ifdef __cplusplus
}
#endif

#endif
