// Converts one chunk of a trace on a worker thread, with an iterator of its
// own: created, registered, told the bindings in force where the chunk
// starts, then driven through the chunk's records. The output is the text of
// the chunk's occurrences for the formats that frame each occurrence alone
// (JSON Lines, flat or not, and the JSON array without its brackets), else a
// recording of the sink calls for the thread that replays them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "qm-json/engine/converter.h"
#include "qm-json/engine/host_logger.h"
#include "qm-json/engine/parallel/chunk_cutter.h"
#include "qm-json/engine/parallel/recorded_sink.h"
#include "qm-json/engine/plugin_set.h"
#include "qm-json/engine/sink_shape.h"

namespace qm::json::engine {

// What one chunk gave. Kept between chunks so that its memory is reused.
struct ChunkOutput {
    std::string text;
    Recording recording;
    CapturedMessages messages;
    ConvertResult counts;  // events, written, without_data and no_iterator of this chunk

    void clear();
};

struct ChunkJob {
    const PluginSet& plugins;
    std::span<const uint8_t> trace;  // the whole file
    const std::string& source_name;
    uint32_t max_id;
    const ConvertOptions& options;
    const SinkShape& shape;
};

// fields: the worker's own, kept from chunk to chunk (with the shapes the
// recordings point to) until every recording is replayed.
void convert_chunk(const ChunkJob& job, const ChunkPlan& plan, ChunkOutput& out,
                   records::FieldReader& fields);

}  // namespace qm::json::engine
