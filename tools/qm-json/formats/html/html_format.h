// The html report as an output: the page is written once every trace (one,
// or two side by side) has gone through.
#pragma once

#include <memory>

#include "qm-json/formats/format_output.h"

namespace qm::json::formats::html {

std::unique_ptr<Output> make_output(tools::OutputFile& file, const Settings& settings);

}  // namespace qm::json::formats::html
