/*
 * Serves the Allocator_t callbacks from one aligned region, with malloc as the fallback. A block
 * carries no header: its address alone tells deallocate where it came from. Allocation advances
 * used_ and live_ together, and the release that brings live_ to zero rewinds used_.
 */
#include "qm-json/engine/event_arena.h"

#include <cstdint>
#include <cstdlib>
#include <new>

namespace qm::json::engine {

EventArena::EventArena()
    : region_(static_cast<char*>(::operator new(kRegionSize, std::align_val_t(kAlignment)))),
      allocator_{this, &allocate, &deallocate, &cleanup} {}

EventArena::~EventArena() { ::operator delete(region_, std::align_val_t(kAlignment)); }

void EventArena::reset() {
    used_ = 0;
    live_ = 0;
}

bool EventArena::owns(const void* p) const {
    const auto a = reinterpret_cast<uintptr_t>(p);
    const auto begin = reinterpret_cast<uintptr_t>(region_);
    return a >= begin && a < begin + kRegionSize;
}

void* EventArena::allocate(void* self, size_t size) {
    auto& a = *static_cast<EventArena*>(self);
    const size_t rounded = (size + kAlignment - 1) & ~(kAlignment - 1);
    // A zero-size block still gets an address of its own, inside the region.
    const size_t taken = rounded == 0 ? kAlignment : rounded;
    // Testing size itself also catches a huge request whose rounding wrapped to 0. With an
    // alignment of 16, a size of 20 takes 32 bytes.
    if (size <= kLargest && kRegionSize - a.used_ >= taken) {
        char* p = a.region_ + a.used_;
        a.used_ += taken;
        ++a.live_;
        return p;
    }
    return std::malloc(size == 0 ? 1 : size);
}

void EventArena::deallocate(void* self, void* p) {
    auto& a = *static_cast<EventArena*>(self);
    if (!a.owns(p)) {
        std::free(p);
        return;
    }
    // After reset() live_ is already 0, and a late release must not wrap it.
    if (a.live_ > 0 && --a.live_ == 0) a.used_ = 0;
}

void EventArena::cleanup(void*) {}

}  // namespace qm::json::engine
