// A text format's whole conversion of one trace into a buffer, in one pass:
// for tests, benchmarks and fuzzing, which look at the text.
#pragma once

#include <string>
#include <string_view>

#include "qm-json/engine/converter.h"
#include "qm-json/output/text_buffer.h"

namespace qm::json::formats {

// format names a text format's row; the timeline is options.timeline. The
// buffer is not flushed.
engine::ConvertResult convert_text(const engine::PluginSet& plugins, trace::TraceReader& reader,
                                   const std::string& source_name, output::TextBuffer& out,
                                   std::string_view format, const engine::ConvertOptions& options,
                                   bool exact_ints_as_strings = false);

}  // namespace qm::json::formats
