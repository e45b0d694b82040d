// The SQLite database as an output: one database per run, written beside
// the target.
#pragma once

#include <memory>

#include "qm-json/formats/format_output.h"

namespace qm::json::formats::sqlite {

std::unique_ptr<Output> make_output(tools::OutputFile& file, const Settings& settings);

}  // namespace qm::json::formats::sqlite
