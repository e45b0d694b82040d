// qm-json's exit statuses, after the BSD sysexits convention.
#pragma once

namespace qm::json::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitCheckFailed = 1;   // a --check did not hold
inline constexpr int kExitUsage = 64;        // bad command line
inline constexpr int kExitDataError = 65;    // malformed trace file
inline constexpr int kExitNoInput = 66;      // input cannot be opened
inline constexpr int kExitUnavailable = 69;  // a plug-in cannot be loaded
inline constexpr int kExitSoftware = 70;     // the iterator cannot be created
inline constexpr int kExitCantCreate = 73;   // output cannot be created
inline constexpr int kExitIoError = 74;      // reading or writing failed
inline constexpr int kExitConfig = 78;       // a timeline description cannot be used

}  // namespace qm::json::cli
