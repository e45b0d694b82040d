// The steps that every run takes, with one trace or many: the plug-ins and
// the timeline loaded, an output opened (never over an input), the format's
// settings, and how a conversion into a file ends.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/output_file.h"
#include "qm-json/cli/command_line.h"
#include "qm-json/cli/trace_inputs.h"
#include "qm-json/engine/converter.h"
#include "qm-json/engine/plugin_set.h"
#include "qm-json/formats/format_output.h"
#include "qm-json/records/timeline_rules.h"

namespace qm::json::cli {

// The named plug-ins, or the castrelay library when none is named.
// Both note the files they load in cl.read_files.
std::optional<int> load_plugins(CommandLine& cl, engine::PluginSet& plugins);
// The timeline descriptions named, or those shipped beside the plug-ins, for
// a format that draws on them.
std::optional<int> load_timeline(CommandLine& cl, const engine::PluginSet& plugins,
                                 records::TimelineRules& rules);

// How a conversion into a file ends: the messages to say, in order, and the
// exit status.
struct Outcome {
    int status = 0;
    std::vector<std::string> messages;
};
// target opened as out, refused when it is one of the inputs: writing over
// an input would destroy it before it is read. A format that writes a file
// of its own needs a regular file to build it beside. What went wrong, if
// anything, for say().
std::optional<Outcome> open_output(const CommandLine& cl, const std::string& target,
                                   const std::vector<std::unique_ptr<Input>>& inputs, tools::OutputFile& out);

formats::Settings settings_for(const CommandLine& cl, size_t traces);

// Whether the conversion itself held: an iterator for every piece, every id
// bound, memory for every thread.
bool converted(const engine::ConvertResult& r);

// The output takes the target's name only when it is complete, or when it
// holds every event before a fault in the trace; else an existing target is
// left as it was. A write failure (write_error, a message) outranks the
// trace's own fault, which is still said.
Outcome settle(const engine::ConvertResult& result, tools::OutputFile& out, const std::string& write_error);
// Says the messages; the status.
int say(const Outcome& outcome);

}  // namespace qm::json::cli
