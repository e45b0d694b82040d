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

#include "converter.h"
#include "event_sink.h"
#include "plugin_set.h"
#include "trace_format.h"

namespace qm::json {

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
};

// Every sink call of convert(), in its order: for any sink (the database,
// the html page).
ConvertResult convert_parallel(const PluginSet& plugins, const ParallelInput& input,
                               const std::string& source_name, EventSink& sink,
                               const ConvertOptions& options);

struct ParallelResult {
    ConvertResult result;
    int write_error = 0;  // errno of the first write into fd that failed
};

// The format that options name (or the statistics) written to fd.
ParallelResult convert_parallel(const PluginSet& plugins, const ParallelInput& input,
                                const std::string& source_name, int fd, const ConvertOptions& options);

}  // namespace qm::json
