// qm-json's name and version, as --version prints it and outputs record it.
#pragma once

#ifndef QM_VERSION
#define QM_VERSION "0.0.0"
#endif

namespace qm::json::cli {

inline constexpr const char* kToolVersion = "qm-json " QM_VERSION;

}  // namespace qm::json::cli
