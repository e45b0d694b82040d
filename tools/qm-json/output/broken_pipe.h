// How a write into a pipe whose reader has gone is taken, for every writer
// of output text.
#pragma once

namespace qm::json::output {

// What a write into a pipe whose reader has gone does. end_quietly ends the
// process the way SIGPIPE does when no one ignores it, so that a pipeline
// such as `qm-json big | head -1` stops at once, silently, with the status a
// shell shows as 141, whatever SIGPIPE's inherited disposition; report keeps
// EPIPE as a write error like any other.
enum class BrokenPipe { end_quietly, report };

}  // namespace qm::json::output
