// What it costs a sink to look into a decoded record: its fields from the
// renderer's stream calls (with and without its JSON text written in the
// same run), against rendering the text and parsing it back, and against
// rendering the text alone.
#include <benchmark/benchmark.h>

#include <set>
#include <string>

#include "bench_support.h"
#include "qm-json/output/fast_stream.h"
#include "qm-json/records/parsed_record.h"
#include "qm-json/records/record_reader.h"

namespace {

using qm::bench::DecodedEvent;
namespace records = qm::json::records;
namespace output = qm::json::output;

const std::vector<DecodedEvent>& one_of_each_event() {
    static const std::vector<DecodedEvent> events = [] {
        std::vector<DecodedEvent> out;
        std::set<const ConsumerTraceEvent_t*> seen;
        for (const DecodedEvent& e : qm::bench::decoded_events(1000)) {
            if (seen.insert(e.event).second) out.push_back(e);
        }
        return out;
    }();
    return events;
}

const std::vector<DecodedEvent>& events_of(const benchmark::State& state) {
    return state.range(0) == 0 ? one_of_each_event() : qm::bench::decoded_events(1000);
}

// range(0): 0 one occurrence of each event, 1 a generated trace of 1,000.
void BM_TextOnly(benchmark::State& state) {
    const std::vector<DecodedEvent>& events = events_of(state);
    qm::bench::plugins();
    std::string text;
    output::TextBuffer buffer = output::TextBuffer::to_string(&text);
    output::FastStream stream(buffer);
    for (auto _ : state) {
        for (const DecodedEvent& e : events) {
            text.clear();
            e.event->to_json(e.record, stream.stream());
            buffer.flush();
            benchmark::DoNotOptimize(text.data());
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * events.size()));
}
BENCHMARK(BM_TextOnly)->DenseRange(0, 1);

void BM_TextParsed(benchmark::State& state) {
    const std::vector<DecodedEvent>& events = events_of(state);
    qm::bench::plugins();
    std::string text;
    output::TextBuffer buffer = output::TextBuffer::to_string(&text);
    output::FastStream stream(buffer);
    records::ParsedRecord parsed;
    for (auto _ : state) {
        for (const DecodedEvent& e : events) {
            text.clear();
            e.event->to_json(e.record, stream.stream());
            buffer.flush();
            benchmark::DoNotOptimize(parsed.parse(text).size());
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * events.size()));
}
BENCHMARK(BM_TextParsed)->DenseRange(0, 1);

// range(1): 0 the fields alone, 1 the fields and the text.
void BM_FieldsFromCalls(benchmark::State& state) {
    const std::vector<DecodedEvent>& events = events_of(state);
    qm::bench::plugins();
    const bool text = state.range(1) != 0;
    records::RecordReader reader;
    for (auto _ : state) {
        for (const DecodedEvent& e : events) {
            const records::RecordView& v = reader.read(records::RecordJson(*e.event, e.record), true, text);
            benchmark::DoNotOptimize(v.size());
        }
    }
    if (reader.counts().parsed != 0) state.SkipWithError("records were parsed: the shapes did not fit");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * events.size()));
}
BENCHMARK(BM_FieldsFromCalls)->ArgsProduct({{0, 1}, {0, 1}});

}  // namespace

BENCHMARK_MAIN();
