// The text of one conversion's value as the output stream writes it: shared
// by the fast stream and by the stream that also keeps the record's fields,
// so that both write the same bytes.
#pragma once

#include <cmath>
#include <cstdint>

#include "qm-json/output/number_format.h"
#include "qm-json/output/text_buffer.h"

namespace qm::json::output {

// How "%g" writes NaN and infinities. printf's own text (nan, -inf) is not
// JSON, so the converter writes them as the strings "NaN", "Infinity" and
// "-Infinity".
enum class NonFinite { printf_text, json_string };

inline void put_unsigned(TextBuffer& out, uint64_t v) {
    char* p = out.reserve(kMaxNumberText);
    out.commit(static_cast<size_t>(format_unsigned(p, v) - p));
}

inline void put_signed(TextBuffer& out, int64_t v) {
    char* p = out.reserve(kMaxNumberText);
    out.commit(static_cast<size_t>(format_signed(p, v) - p));
}

// The text of a non-finite value.
inline const char* non_finite_text(NonFinite mode, double v) {
    const bool negative = std::signbit(v);
    if (mode == NonFinite::json_string) {
        // A NaN's sign carries no meaning worth a second spelling.
        return std::isnan(v) ? "\"NaN\"" : negative ? "\"-Infinity\"" : "\"Infinity\"";
    }
    if (std::isnan(v)) return negative ? "-nan" : "nan";
    return negative ? "-inf" : "inf";
}

inline void put_double(TextBuffer& out, NonFinite mode, double v) {
    if (std::isfinite(v)) {
        char* p = out.reserve(kMaxNumberText);
        out.commit(static_cast<size_t>(format_general(p, v) - p));
        return;
    }
    out.append(non_finite_text(mode, v));
}

}  // namespace qm::json::output
