// The classic scenario, the writer's first story: a network session mirrors
// audio and video through reorder buffer, decoder, queue and sink while a
// media item plays through demuxer, streams and sinks, with flushes, seeks,
// pauses and config changes along the way, then everything ends and the
// session goes. Occurrences follow each other a few microseconds apart;
// the other scenarios (device_trace.h) follow the media's timing.
//
// The same events and seed give the same bytes. Exactly `events` occurrences
// are written; from 1,000 on, every event of the catalogue occurs.
#pragma once

#include <cstdint>

#include "castrelay-tracegen/trace_builder.h"

namespace castrelay::tracegen {

void write_scenario(TraceBuilder& builder, uint64_t events, uint64_t seed);

}  // namespace castrelay::tracegen
