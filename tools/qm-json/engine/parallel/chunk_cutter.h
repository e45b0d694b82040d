// The serial pass of a parallel conversion: walks a mapped trace record by
// record, reading only what frames the records (the payloads are left to the
// workers), and cuts it into chunks at record boundaries. Each chunk carries
// what a worker needs to convert it as if it had read everything before:
// the id -> name bindings in force where it starts, the number of the first
// occurrence in it and the trace's first timestamp.
//
// The reader's checks are the sequential converter's, so the trace's fault
// and its message are found exactly where one pass finds them: the chunks
// end at the last good record before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "trace_file/byte_input.h"
#include "trace_file/trace_reader.h"

namespace qm::json::engine {

// id -> name, in id order, as the last id record for each id said.
using Bindings = std::vector<std::pair<uint32_t, std::string>>;

struct ChunkPlan {
    uint64_t index = 0;
    uint64_t begin = 0;  // byte range in the trace, whole records only
    uint64_t end = 0;
    uint64_t first_seq = 0;                    // the number of its first occurrence
    std::optional<uint64_t> trace_start;       // when an occurrence came before the chunk
    std::shared_ptr<const Bindings> bindings;  // never null
    // What the id maps of the chunk's iterator come to, at most, once it has
    // bound every id announced up to the chunk's end.
    uint64_t id_map_bytes = 0;
};

// The iterator keeps two id maps of one pointer per id up to the highest id
// announced, grown by doubling: fewer than 2 * (highest + 1) entries each.
uint64_t id_map_bytes(std::optional<uint32_t> highest_id);

class ChunkCutter {
  public:
    // trace: the whole file, header included.
    ChunkCutter(std::span<const uint8_t> trace, std::string source_name, uint32_t max_id, size_t chunk_bytes);

    // Checks the file header; false with the fault set.
    bool read_header();

    // The next chunk: false once the trace is cut to its end or to its fault.
    // The first call always gives a chunk, if only an empty one, so that
    // there is one conversion even of a trace without records.
    bool cut(ChunkPlan& out);
    // No chunk is left to cut.
    bool finished() const { return finished_; }
    // Ends the cutting with a read error (no memory to go on).
    void abandon(const char* why) noexcept {
        reader_.abandon(why);
        finished_ = true;
    }

    trace::ReadFault fault() const { return reader_.fault(); }
    const std::string& error() const { return reader_.error(); }

  private:
    std::shared_ptr<const Bindings> snapshot();
    std::optional<uint32_t> highest_id() const {
        return bindings_.empty() ? std::nullopt : std::optional<uint32_t>(bindings_.rbegin()->first);
    }

    trace::MemoryInput input_;
    trace::TraceReader reader_;
    size_t chunk_bytes_;
    uint64_t next_index_ = 0;
    uint64_t seq_ = 0;
    std::optional<uint64_t> trace_start_;
    bool finished_ = false;

    std::map<uint32_t, std::string> bindings_;  // its last key is the highest id announced
    size_t binding_bytes_ = 0;                  // what replaying them costs, roughly
    bool bindings_changed_ = true;
    std::shared_ptr<const Bindings> snapshot_;
};

}  // namespace qm::json::engine
