// Decimal text for the renderers' six conversions, byte for byte what
// vsnprintf gives for "%u", "%i", "%lu", "%li", "%hhu" and "%g" (C locale).
// Each writes at p and returns the end of the text, no terminating NUL; the
// bytes written may run past that end, never past p + kMaxNumberText.
#pragma once

#include <cstdint>

namespace qm::json::output {

// At most 20 characters.
char* format_unsigned(char* p, uint64_t v);
// At most 20 characters.
char* format_signed(char* p, int64_t v);

// "%g" of a finite value, at most 13 characters ("-1.23457e-308").
char* format_general(char* p, double v);

inline constexpr unsigned kMaxNumberText = 24;

}  // namespace qm::json::output
