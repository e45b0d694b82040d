#include <type_traits>

#include "public_headers.h"

static_assert(std::is_standard_layout_v<EventIterator_t>);
static_assert(std::is_trivially_copyable_v<IBufferDataSource_t>);
// What a host that loads the plug-in casts the looked-up symbol to.
static_assert(std::is_same_v<decltype(&quillmark_register_events), RegisterEventsFn_t>);

int main() {
    // The C linkage of the declarations is what makes this link.
    IdMap_t map{};
    const bool ok = qm_id_map_init(&map, 8, 1);
    qm_id_map_cleanup(&map);
    return ok && qm_get_logger() != nullptr ? 0 : 1;
}
