// Decoding and rendering a generated receiver trace through the castrelay
// plug-in, the way qm-json does, with the output thrown away.
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "qm-json/engine/converter.h"
#include "qm-json/formats/text_conversion.h"
#include "trace_file/byte_input.h"

namespace {

void BM_ConvertTrace(benchmark::State& state) {
    // Made before the timed loop.
    const std::vector<uint8_t>& trace = qm::bench::generated_trace(200000);
    const qm::json::engine::PluginSet& loaded = qm::bench::plugins();
    qm::json::engine::ConvertOptions options;
    const char* const formats[] = {"jsonl", "json", "chrome"};
    options.quiet = true;
    uint64_t events = 0;
    uint64_t out_bytes = 0;
    for (auto _ : state) {
        qm::trace::MemoryInput input(trace.data(), trace.size());
        qm::trace::TraceReader reader(input, "bench");
        qm::json::output::TextBuffer out = qm::json::output::TextBuffer::discard();
        const qm::json::engine::ConvertResult r =
            qm::json::formats::convert_text(loaded, reader, "bench", out, formats[state.range(0)], options);
        events += r.written;
        out_bytes += out.total();
    }
    state.SetItemsProcessed(static_cast<int64_t>(events));
    state.SetBytesProcessed(static_cast<int64_t>(trace.size() * state.iterations()));
    state.counters["json_bytes_per_event"] =
        benchmark::Counter(static_cast<double>(out_bytes) / static_cast<double>(events));
}
// 0 jsonl, 1 json, 2 chrome
BENCHMARK(BM_ConvertTrace)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
