// Feeds arbitrary text to castrelay-tracegen's JSON Lines reader. Whatever it
// accepts becomes a trace, which the converter (with the castrelay plug-in)
// turns into JSON Lines; those must be read back without complaint, and the
// trace they give must convert to the very same JSON Lines:
// text -> trace -> JSON -> trace -> JSON, the two JSON texts equal.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "castrelay-tracegen/jsonl_encoder.h"
#include "castrelay-tracegen/trace_builder.h"
#include "qm-json/engine/converter.h"
#include "qm-json/engine/plugin_set.h"
#include "qm-json/formats/text_conversion.h"
#include "qm-json/output/text_buffer.h"
#include "trace_file/byte_input.h"
#include "trace_file/trace_reader.h"
#include "trace_file/trace_writer.h"

namespace {

[[noreturn]] void fuzz_fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "jsonl_fuzz: %s\n%s\n", what, detail.c_str());
    std::abort();
}

const qm::json::engine::PluginSet& plugins() {
    static qm::json::engine::PluginSet* set = [] {
        auto* s = new qm::json::engine::PluginSet;
        if (!s->load(QM_TEST_PLUGIN)) fuzz_fail("cannot load the plug-in", s->error());
        return s;
    }();
    return *set;
}

// False with *error when the text is refused.
bool encode(std::string_view jsonl, std::vector<uint8_t>* trace, std::string* error) {
    qm::trace::TraceWriter writer;
    writer.write_header();
    castrelay::tracegen::TraceBuilder builder(writer);
    if (!castrelay::tracegen::encode_jsonl(jsonl, builder, error)) return false;
    *trace = writer.bytes();
    return true;
}

std::string convert(const std::vector<uint8_t>& trace) {
    qm::trace::MemoryInput input(trace.data(), trace.size());
    qm::trace::TraceReader reader(input, "fuzz.qmtb");
    std::string text;
    qm::json::output::TextBuffer out = qm::json::output::TextBuffer::to_string(&text);
    qm::json::engine::ConvertOptions options;
    options.quiet = true;
    const qm::json::engine::ConvertResult r =
        qm::json::formats::convert_text(plugins(), reader, "fuzz.qmtb", out, "jsonl", options);
    out.flush();
    if (r.fault != qm::trace::ReadFault::none) fuzz_fail("the encoder wrote a malformed trace", r.error);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<uint8_t> first_trace;
    std::string error;
    if (!encode(text, &first_trace, &error)) return 0;
    const std::string first_json = convert(first_trace);

    std::vector<uint8_t> second_trace;
    if (!encode(first_json, &second_trace, &error))
        fuzz_fail("the converter's own output was refused", error);
    const std::string second_json = convert(second_trace);
    if (second_json != first_json)
        fuzz_fail("the round trip changed the JSON", first_json + "---\n" + second_json);
    return 0;
}
