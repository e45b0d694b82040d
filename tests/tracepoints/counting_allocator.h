// An Allocator_t for tests that records every call. It hands out exactly the
// bytes asked for, filled with 0xA5 so that a record left unfilled shows, and
// can be told to fail one allocation or to answer allocate(0) with null.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "quillmark/allocator.h"

class CountingAllocator {
  public:
    CountingAllocator() = default;
    CountingAllocator(const CountingAllocator&) = delete;
    CountingAllocator& operator=(const CountingAllocator&) = delete;
    ~CountingAllocator() {
        for (size_t i = 0; i < blocks_.size(); ++i) {
            if (is_live(i)) std::free(blocks_[i]);
        }
    }

    const Allocator_t* get() const { return &allocator_; }

    // The n-th allocate call (1-based) returns null; 0 fails none.
    void fail_call(size_t n) { fail_call_ = n; }
    void null_for_empty(bool on) { null_for_empty_ = on; }

    // The size of every allocate call, in order.
    const std::vector<size_t>& sizes() const { return sizes_; }
    // What the i-th allocate call (0-based) returned.
    void* block(size_t i) const { return blocks_.at(i); }
    // The allocate calls whose blocks were deallocated, in deallocation order.
    const std::vector<size_t>& freed() const { return freed_; }
    size_t live() const {
        size_t n = 0;
        for (size_t i = 0; i < blocks_.size(); ++i) n += is_live(i) ? 1 : 0;
        return n;
    }
    bool untouched() const { return sizes_.empty() && freed_.empty(); }

  private:
    bool is_live(size_t i) const {
        return blocks_[i] != nullptr && std::find(freed_.begin(), freed_.end(), i) == freed_.end();
    }

    static void* allocate(void* self, size_t size) {
        CountingAllocator* a = static_cast<CountingAllocator*>(self);
        a->sizes_.push_back(size);
        void* block = nullptr;
        if (a->sizes_.size() != a->fail_call_ && !(size == 0 && a->null_for_empty_)) {
            block = std::malloc(size);
            if (block == nullptr && size == 0) block = std::malloc(1);
            if (size != 0) std::memset(block, 0xA5, size);
        }
        a->blocks_.push_back(block);
        return block;
    }

    static void deallocate(void* self, void* ptr) {
        CountingAllocator* a = static_cast<CountingAllocator*>(self);
        for (size_t i = 0; i < a->blocks_.size(); ++i) {
            if (a->blocks_[i] == ptr && a->is_live(i)) {
                a->freed_.push_back(i);
                std::free(ptr);
                return;
            }
        }
        ADD_FAILURE() << "deallocate of a block that is not live: " << ptr;
    }

    static void cleanup(void*) { ADD_FAILURE() << "the library called cleanup_allocator"; }

    Allocator_t allocator_{this, &CountingAllocator::allocate, &CountingAllocator::deallocate,
                           &CountingAllocator::cleanup};
    std::vector<size_t> sizes_;
    std::vector<void*> blocks_;
    std::vector<size_t> freed_;
    size_t fail_call_ = 0;
    bool null_for_empty_ = false;
};
