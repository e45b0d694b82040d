// Reads live records' fields through their renderers' stream calls: the
// first record of each event teaches its shape, later ones follow it. A
// record whose calls leave its event's shape teaches a new one (a renderer
// may write some records differently); after kMaxShapes shapes, or
// kMaxUnfit records that fit none, the event's records are left to their
// text. Shapes are kept until the reader goes, so that fields read through
// them may be used on another thread meanwhile.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qm-json/output/fast_stream.h"
#include "qm-json/output/readonly_segments.h"
#include "qm-json/records/field_stream.h"
#include "qm-json/records/integer_map.h"
#include "qm-json/records/record_shape.h"
#include "qm-json/records/shape_library.h"
#include "quillmark/consumer_trace_event.h"

namespace qm::json::records {

class FieldReader {
  public:
    static constexpr unsigned kMaxShapes = 16;
    static constexpr unsigned kMaxUnfit = 16;

    // Formats count as constants only inside segments. With a library, the
    // shapes learnt are kept there, shared with the readers of other threads.
    explicit FieldReader(const output::ReadOnlySegments* segments = &output::ReadOnlySegments::of_plugins(),
                         ShapeLibrary* library = nullptr)
        : stream_(segments), library_(library) {}
    explicit FieldReader(ShapeLibrary* library)
        : FieldReader(&output::ReadOnlySegments::of_plugins(), library) {}

    // Runs event's renderer on record, once or, to learn a shape, twice. The
    // fields in values() and bytes() follow the shape returned; null when
    // the calls fit none. text, when not null, receives the whole JSON text
    // in either case.
    const RecordShape* read(const ConsumerTraceEvent_t& event, const void* record, output::FastStream* text);

    const std::vector<FieldValue>& values() const { return stream_.values(); }
    const std::string& bytes() const { return stream_.bytes(); }

    struct Counts {
        uint64_t followed = 0;  // records that followed a shape known before
        uint64_t learnt = 0;    // records that taught a shape
        uint64_t unfit = 0;     // records left to their text
    };
    const Counts& counts() const { return counts_; }

    // While set, record readers made on this thread use shared instead of a
    // reader of their own: a worker's, kept from chunk to chunk, so that a
    // chunk's sink does not learn every shape anew.
    static void share_on_this_thread(FieldReader* shared);
    static FieldReader* shared_on_this_thread();

  private:
    struct Known {
        const RecordShape* shape = nullptr;  // the one followed now
        unsigned shapes = 0;
        unsigned unfit = 0;
    };

    Known& known(const ConsumerTraceEvent_t* event) { return events_[event]; }
    const RecordShape* learn(Known& k, const ConsumerTraceEvent_t& event, const void* record,
                             output::FastStream* text);

    FieldStream stream_;
    ShapeLibrary* library_;
    PointerMap<Known> events_;
    std::vector<std::unique_ptr<RecordShape>> shapes_;
    Counts counts_;
};

}  // namespace qm::json::records
