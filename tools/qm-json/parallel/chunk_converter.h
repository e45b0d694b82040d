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

#include "converter.h"
#include "host_logger.h"
#include "parallel/chunk_cutter.h"
#include "parallel/recorded_sink.h"
#include "plugin_set.h"

namespace qm::json {

// Whether the chunks' text can be written as it comes (else the sink calls
// are recorded and replayed).
bool writes_chunk_text(const ConvertOptions& options);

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
};

void convert_chunk(const ChunkJob& job, const ChunkPlan& plan, ChunkOutput& out);

}  // namespace qm::json
