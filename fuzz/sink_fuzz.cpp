// Feeds arbitrary bytes as a trace file, whatever names its id records
// announce and whatever its payloads hold, to the formats that draw on the
// timeline description, through the castrelay plug-in: the chrome timeline,
// flat JSON Lines and the html report's figures (sink_fuzz), or the SQLite
// database (sqlite_fuzz, built from this file with QM_FUZZ_DATABASE), must
// come out whole (sink_checks.h).
//
// Input: byte 0 chooses the rules (even: the castrelay description, odd:
// none), the rest is the file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "qm-json/records/timeline_rules.h"
#include "sink_checks.h"

namespace {

const qm::json::records::TimelineRules& castrelay_rules() {
    static const qm::json::records::TimelineRules* rules = [] {
        auto* r = new qm::json::records::TimelineRules;
        std::string error;
        if (!r->load(QM_TIMELINE_JSON, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::abort();
        }
        return r;
    }();
    return *rules;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const qm::json::records::TimelineRules* rules = data[0] % 2 == 0 ? &castrelay_rules() : nullptr;
#if QM_FUZZ_DATABASE
    qm::fuzz::check_database(std::span(data + 1, size - 1), rules, "sqlite_fuzz");
#else
    qm::fuzz::check_sinks(std::span(data + 1, size - 1), rules, "sink_fuzz");
#endif
    return 0;
}
