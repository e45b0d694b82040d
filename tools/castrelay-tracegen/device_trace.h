// A synthetic device's trace from knob values: its sessions and media items
// laid out over the duration, outages and idle periods drawn from the seed,
// all of it run in time order and written as it settles.
#pragma once

#include <cstdint>

#include "castrelay-tracegen/device_model.h"
#include "castrelay-tracegen/knobs.h"
#include "castrelay-tracegen/trace_builder.h"

namespace castrelay::tracegen {

struct DeviceRun {
    uint64_t device_id = 0;
    uint64_t events = 0;
    Truth truth;  // of the whole run, also where the trace was cut
    uint64_t longest_gap_ns = 0;
};

// The device id a seed gives when the knobs name none: different seeds give
// different ids.
uint64_t device_id_of(const Knobs& knobs, uint64_t seed);

// Writes the device's trace; with a limit, the trace ends after that many
// occurrences, as a capture that filled its buffer: what was still under
// way stays open.
DeviceRun write_device_trace(TraceBuilder& builder, const Knobs& knobs, uint64_t seed,
                             uint64_t limit = UINT64_MAX);

// The duration from which the knobs give at least `events` occurrences
// (the knobs' own if it is enough), found by runs that write nothing; 0
// when not even a year is enough.
uint64_t duration_for_events(Knobs knobs, uint64_t seed, uint64_t events);

}  // namespace castrelay::tracegen
