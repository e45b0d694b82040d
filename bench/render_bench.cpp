// Rendering decoded records into three streams: one that only counts the
// calls (what the renderers cost by themselves), the converter's fast stream,
// and a stream that hands every call to vsnprintf.
#include <benchmark/benchmark.h>

#include <set>

#include "bench_support.h"
#include "printf_stream.h"
#include "qm-json/output/fast_stream.h"

namespace {

using qm::bench::DecodedEvent;
using qm::json::output::TextBuffer;

class CountingStream {
  public:
    explicit CountingStream(TextBuffer&) {}
    const OutputStream_t* stream() const { return &stream_; }

  private:
    static void write(void* self, const char*, ...) { ++static_cast<CountingStream*>(self)->calls_; }
    static const char* error(void*) { return ""; }
    static void free_stream(void*) {}

    uint64_t calls_ = 0;
    OutputStream_t stream_{this, &write, &error, &free_stream};
};

// The fast stream without its format cache: every format read on every call.
class UncachedFastStream : public qm::json::output::FastStream {
  public:
    explicit UncachedFastStream(TextBuffer& out)
        : FastStream(out, qm::json::output::NonFinite::json_string, nullptr) {}
};

// The first occurrence of each event: every record type, each once.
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

// range(0): 0 one occurrence of each event, 1 the occurrences of a generated
// trace of 1,000 events in their order.
template <typename Stream>
void BM_RenderRecords(benchmark::State& state) {
    const std::vector<DecodedEvent>& events =
        state.range(0) == 0 ? one_of_each_event() : qm::bench::decoded_events(1000);
    qm::bench::plugins();
    TextBuffer out = TextBuffer::discard();
    Stream stream(out);
    const OutputStream_t* s = stream.stream();
    for (auto _ : state) {
        for (const DecodedEvent& e : events) e.event->to_json(e.record, s);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * events.size()));
    state.SetBytesProcessed(static_cast<int64_t>(out.total()));
}
BENCHMARK_TEMPLATE(BM_RenderRecords, CountingStream)->DenseRange(0, 1);
BENCHMARK_TEMPLATE(BM_RenderRecords, qm::json::output::FastStream)->DenseRange(0, 1);
BENCHMARK_TEMPLATE(BM_RenderRecords, UncachedFastStream)->DenseRange(0, 1);
BENCHMARK_TEMPLATE(BM_RenderRecords, qm::bench::PrintfStream)->DenseRange(0, 1);

}  // namespace

BENCHMARK_MAIN();
