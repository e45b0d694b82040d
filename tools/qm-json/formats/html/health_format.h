// --format health: a trace's health figures (health_figures.h) as one JSON
// document, written once the trace has gone through, with the verdict of
// every --check.
#pragma once

#include <memory>

#include "qm-json/formats/format_output.h"

namespace qm::json::formats::html {

std::unique_ptr<Output> make_health_output(tools::OutputFile& file, const Settings& settings);

}  // namespace qm::json::formats::html
