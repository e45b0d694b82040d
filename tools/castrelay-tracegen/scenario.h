// A synthetic receiver trace: a network session mirrors audio and video
// through reorder buffer, decoder, queue and sink while a media item plays
// through demuxer, streams and sinks, with flushes, seeks, pauses and config
// changes along the way, then everything ends and the session goes.
//
// The same events and seed give the same bytes. Exactly `events` occurrences
// are written; from 1,000 on, every event of the catalogue occurs.
#pragma once

#include <cstdint>

#include "trace_builder.h"

namespace castrelay::tracegen {

void write_scenario(TraceBuilder& builder, uint64_t events, uint64_t seed);

}  // namespace castrelay::tracegen
