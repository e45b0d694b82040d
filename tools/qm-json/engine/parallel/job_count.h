// How many threads convert a trace when the command line does not say.
#pragma once

namespace qm::json::engine {

// Beyond this many workers a conversion gains little: the pass that cuts the
// chunks and the writer that takes them in order are one thread each.
inline constexpr unsigned kDefaultJobsAtMost = 8;
// What -j accepts; more threads than this only cost memory (each one keeps
// two chunks' output in flight).
inline constexpr unsigned kJobsAtMost = 64;

// The processors this process may run on, at most kDefaultJobsAtMost.
unsigned default_jobs();

}  // namespace qm::json::engine
