// Text bound for a terminal (standard error): names from a trace or from the
// command line must not be able to move the cursor, set the title or clear
// the screen.
#pragma once

#include <string>
#include <string_view>

namespace qm::tools {

// text with every control byte (C0 and DEL), every C1 control (U+0080 to
// U+009F, also as a lone byte) and every byte of invalid UTF-8 written as
// \xHH, lower-case hex. Valid UTF-8 other than that passes unchanged.
std::string terminal_safe(std::string_view text);

}  // namespace qm::tools
