// The converter's output stream against a stream that hands every call to
// vsnprintf, on the calls a renderer makes. The formats are this program's
// own, outside any plug-in, so the fast stream reads each anew on every call;
// render_bench measures the plug-in's formats, which it remembers.
#include <benchmark/benchmark.h>

#include "printf_stream.h"
#include "qm-json/output/fast_stream.h"

namespace {

using qm::bench::PrintfStream;
using qm::json::output::FastStream;
using qm::json::output::TextBuffer;

// The calls of one video frame object: keys, separators and the six kinds of
// values, as the renderer makes them.
void render_frame(const OutputStream_t* out, unsigned i) {
    void* s = out->self;
    out->write(s, "{");
    out->write(s, "\"session_id\": ");
    out->write(s, "%u", 242u + (i & 3));
    out->write(s, ", ");
    out->write(s, "\"physical_address\": ");
    out->write(s, "%lu", 0x3F000000ul + i * 0x7E9000ul);
    out->write(s, ", ");
    out->write(s, "\"timestamp\": ");
    out->write(s, "%li", static_cast<long>(i) * 16667 - 500000);
    out->write(s, ", ");
    out->write(s, "\"audio_index\": ");
    out->write(s, "%i", -static_cast<int>(i & 7));
    out->write(s, ", ");
    out->write(s, "\"cursor_x\": ");
    out->write(s, "%g", static_cast<double>(static_cast<float>(i % 1920) + 0.25f));
    out->write(s, ", ");
    out->write(s, "\"byte\": ");
    out->write(s, "%hhu", i & 0xFF);
    out->write(s, "}");
}

template <typename Stream>
void BM_RenderCalls(benchmark::State& state) {
    TextBuffer out = TextBuffer::discard();
    Stream stream(out);
    unsigned i = 0;
    for (auto _ : state) {
        render_frame(stream.stream(), i++);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(out.total()));
}
BENCHMARK_TEMPLATE(BM_RenderCalls, FastStream);
BENCHMARK_TEMPLATE(BM_RenderCalls, PrintfStream);

// One conversion at a time: 0 %u, 1 %li, 2 %g, 3 %hhu, 4 a literal piece.
template <typename Stream>
void BM_OneConversion(benchmark::State& state) {
    TextBuffer out = TextBuffer::discard();
    Stream stream(out);
    const OutputStream_t* o = stream.stream();
    unsigned i = 0;
    const auto kind = state.range(0);
    for (auto _ : state) {
        ++i;
        switch (kind) {
            case 0:
                o->write(o->self, "%u", i * 2654435761u);
                break;
            case 1:
                o->write(o->self, "%li", static_cast<long>(i) * -1000003l);
                break;
            case 2:
                o->write(o->self, "%g", static_cast<double>(i) * 0.37);
                break;
            case 3:
                o->write(o->self, "%hhu", i & 0xFF);
                break;
            default:
                o->write(o->self, "\"castrelay_system_time_us\": ");
                break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_TEMPLATE(BM_OneConversion, FastStream)->DenseRange(0, 4);
BENCHMARK_TEMPLATE(BM_OneConversion, PrintfStream)->DenseRange(0, 4);

}  // namespace

BENCHMARK_MAIN();
