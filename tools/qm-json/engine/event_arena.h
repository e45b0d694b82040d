// An Allocator_t for the records of one occurrence at a time. Decoding takes
// a few small blocks that all go back before the next occurrence, so blocks
// come from one fixed region by moving a pointer, and the region starts over
// as soon as every block from it has been released (or at reset). Requests
// larger than kLargest, or that no longer fit, come from malloc and go back
// to free.
#pragma once

#include <cstddef>

#include "quillmark/allocator.h"

namespace qm::json::engine {

class EventArena {
  public:
    static constexpr size_t kRegionSize = 64 * 1024;
    static constexpr size_t kLargest = 4096;
    static constexpr size_t kAlignment = alignof(std::max_align_t);

    EventArena();
    EventArena(const EventArena&) = delete;
    EventArena& operator=(const EventArena&) = delete;
    ~EventArena();

    // Valid while the arena lives; deallocate must see every block once.
    const Allocator_t* allocator() const { return &allocator_; }

    // Starts the region over. Blocks from it must no longer be in use; heap
    // blocks are not affected.
    void reset();

    // Whether p came from the region (rather than from the heap).
    bool owns(const void* p) const;
    // Region bytes handed out since the region last started over.
    size_t region_used() const { return used_; }

  private:
    static void* allocate(void* self, size_t size);
    static void deallocate(void* self, void* p);
    static void cleanup(void* self);

    char* region_;
    size_t used_ = 0;
    size_t live_ = 0;  // region blocks not yet released
    Allocator_t allocator_;
};

}  // namespace qm::json::engine
