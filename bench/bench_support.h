// What the benchmarks share: a generated receiver trace held in memory, the
// castrelay plug-in loaded as qm-json loads it, and the trace's occurrences
// decoded once through the plug-in.
#pragma once

#include <cstdint>
#include <vector>

#include "array_source.h"
#include "qm-json/engine/plugin_set.h"
#include "quillmark/allocator.h"
#include "quillmark/consumer_trace_event.h"

namespace qm::bench {

// The bytes of a trace file with exactly `events` occurrences (from 1,000 on
// every event of the catalogue occurs); made once per count.
const std::vector<uint8_t>& generated_trace(uint64_t events);

// The castrelay plug-in, loaded through a PluginSet like qm-json does.
const json::engine::PluginSet& plugins();

// One decoded occurrence: its descriptor and its record from the heap.
struct DecodedEvent {
    const ConsumerTraceEvent_t* event;
    void* record;
};

// Every occurrence of the trace decoded; the records stay for the process's life.
const std::vector<DecodedEvent>& decoded_events(uint64_t events);

// The trace's records as array items; names and payloads point into the
// trace's bytes. Made once per count.
const std::vector<ArrayItem>& trace_items(uint64_t events);

// Allocator_t over malloc and free.
extern const Allocator_t kHeapAllocator;

}  // namespace qm::bench
