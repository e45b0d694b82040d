// Turns the converter's JSON Lines back into a trace, so that converting the
// result again gives the same lines. Objects written without data (their
// "raw" payload in hex) are written back byte for byte, those of ids never
// announced under the same id.
#pragma once

#include <string>
#include <string_view>

#include "castrelay-tracegen/trace_builder.h"

namespace castrelay::tracegen {

// False with *error "line N: ..." at the first line that cannot be encoded.
bool encode_jsonl(std::string_view text, TraceBuilder& builder, std::string* error);

}  // namespace castrelay::tracegen
