// Converts one mapped trace on several threads with the output of one:
// every format gives the bytes that convert() gives, and standard error the
// same library messages, in the same order and under the same cap, and the
// same fault at the same offset.
//
// A serial pass, taken in turn by the workers, cuts the trace into chunks at
// record boundaries (ChunkCutter); each worker converts the chunks it cut
// with an iterator of its own (convert_chunk); this thread takes the chunks
// in trace order and writes their text or replays their recorded sink calls,
// and shows their messages. At most a window of chunks is cut ahead of the
// one being written, so memory depends on the number of workers and the
// chunk size, not on the trace; pages of a mapped file behind the last
// written chunk are given back to the system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "qm-json/engine/converter.h"
#include "qm-json/engine/event_sink.h"
#include "qm-json/engine/plugin_set.h"
#include "qm-json/engine/sink_shape.h"
#include "trace_file/trace_format.h"

namespace qm::json::engine {

struct ParallelInput {
    static constexpr size_t kDefaultChunkBytes = 256 * 1024;

    std::span<const uint8_t> trace;  // the whole file, header included
    uint32_t max_id = trace::kDefaultMaxId;
    unsigned jobs = 2;  // worker threads
    size_t chunk_bytes = kDefaultChunkBytes;
    // The trace is a private read-only file mapping: pages that every worker
    // is done with may be dropped (they would be read from the file again).
    bool drop_behind = false;
    // Asked after each chunk: true ends the conversion there (once the
    // output cannot be written, converting further is wasted).
    std::function<bool()> should_stop;
    // The id maps of the iterators alive at once stay within this many
    // bytes (as ChunkPlan::id_map_bytes counts them): a worker whose chunk
    // would pass it waits until others are done. One iterator always runs,
    // as in one pass.
    uint64_t id_map_budget = UINT64_MAX;
};

// Every sink call of convert(), in its order: for any sink (the database,
// the html page). reads_records: whether the sink looks into the records.
ConvertResult convert_parallel(const PluginSet& plugins, const ParallelInput& input,
                               const std::string& source_name, EventSink& sink, const ConvertOptions& options,
                               bool reads_records = true);

struct ParallelResult {
    ConvertResult result;
    int write_error = 0;  // errno of the first write into fd that failed
};

// A format framed one occurrence at a time (shape.framing set) written to
// fd: each chunk's text as it stands, in order, between the framing's pieces.
ParallelResult convert_parallel(const PluginSet& plugins, const ParallelInput& input,
                                const std::string& source_name, int fd, const SinkShape& shape,
                                const ConvertOptions& options);

}  // namespace qm::json::engine
