// Shapes shared by the readers of several threads (a conversion's workers):
// a shape learnt on one thread for an event that another has learnt already
// is dropped for the one kept, so that every record of an event follows the
// same shape and whatever reads them keeps one set of notes per shape, not
// one per thread. Two events keep shapes of their own even when their calls
// are the same: readers note what an event's rule finds in its shape. Shapes
// stay until the library goes.
#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "qm-json/records/record_shape.h"

namespace qm::json::records {

class ShapeLibrary {
  public:
    // The shape kept for event's records with shape's calls: one kept
    // before, or shape itself.
    const RecordShape* keep(const void* event, std::unique_ptr<RecordShape> shape);
    size_t size() const;

  private:
    mutable std::mutex mutex_;
    struct Kept {
        const void* event;
        std::unique_ptr<RecordShape> shape;
    };
    std::unordered_multimap<uint64_t, Kept> shapes_;  // by the event's and the steps' hash
};

}  // namespace qm::json::records
