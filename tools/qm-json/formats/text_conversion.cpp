/*
 * Runs one trace through a text format: finds the format's row, lets it build a sink over the
 * caller's buffer and hands that sink to the engine.
 */
#include "qm-json/formats/text_conversion.h"

#include <stdexcept>

#include "qm-json/formats/registry.h"

namespace qm::json::formats {

engine::ConvertResult convert_text(const engine::PluginSet& plugins, trace::TraceReader& reader,
                                   const std::string& source_name, output::TextBuffer& out,
                                   std::string_view format, const engine::ConvertOptions& options,
                                   bool exact_ints_as_strings) {
    const FormatRow* row = find_format(format);
    // An unknown name and a format without a text sink end alike, before the reader is touched.
    if (row == nullptr || row->text_sink == nullptr) throw std::invalid_argument("not a text format");
    Settings settings;
    settings.timeline = options.timeline;
    settings.exact_ints_as_strings = exact_ints_as_strings;
    const std::unique_ptr<engine::EventSink> sink = row->text_sink(out, settings);
    return engine::convert(plugins, reader, source_name, *sink, options);
}

}  // namespace qm::json::formats
