// The trace writer's scenario as bytes, and what a reader finds in a trace:
// its event names and whether it reads cleanly with rising timestamps.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "castrelay-tracegen/scenario.h"
#include "castrelay-tracegen/trace_builder.h"
#include "trace_file/byte_input.h"
#include "trace_file/trace_reader.h"
#include "trace_file/trace_writer.h"

namespace castrelay::tracegen {

inline std::vector<uint8_t> scenario_bytes(uint64_t events, uint64_t seed) {
    qm::trace::TraceWriter writer;
    writer.write_header();
    TraceBuilder builder(writer);
    write_scenario(builder, events, seed);
    EXPECT_EQ(builder.events(), events);
    return writer.bytes();
}

struct Summary {
    uint64_t events = 0;
    std::set<std::string> names;
    bool rising = true;
    bool clean = true;
};

inline Summary summarise(const std::vector<uint8_t>& bytes) {
    qm::trace::MemoryInput input(bytes.data(), bytes.size());
    qm::trace::TraceReader reader(input, "gen");
    Summary s;
    s.clean = reader.read_header();
    std::map<uint32_t, std::string> names;
    uint64_t last = 0;
    qm::trace::Record r;
    qm::trace::ReadStatus status;
    while ((status = reader.next(r)) == qm::trace::ReadStatus::record) {
        if (r.kind == qm::trace::RecordKind::id) {
            // Each name is announced once, under a fresh id.
            s.clean = s.clean && names.count(r.id) == 0;
            names[r.id] = r.name;
            continue;
        }
        s.clean = s.clean && names.count(r.id) == 1;
        s.names.insert(names[r.id]);
        s.rising = s.rising && r.timestamp > last;
        last = r.timestamp;
        ++s.events;
    }
    s.clean = s.clean && status == qm::trace::ReadStatus::end;
    return s;
}

}  // namespace castrelay::tracegen
