// castrelay-tracegen's options: each defined once here, with its range, and
// the modes it applies in; an option given where it does not apply is a
// usage error that names both options.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "castrelay-tracegen/damage.h"
#include "castrelay-tracegen/knobs.h"

namespace castrelay::tracegen {

enum class Mode { classic, knobs, fleet, from_jsonl };

struct CommandLine {
    Mode mode = Mode::classic;
    std::string output;
    std::string from_jsonl;
    std::string scenario;
    uint64_t events = 1000;
    bool events_given = false;
    uint64_t seed = 1;
    uint64_t fleet = 0;
    Knobs knobs;
    std::optional<DamageKind> damage;
    double damage_rate = 0.01;
    std::optional<uint64_t> damage_offset;
};

// -1 when the command is to run; otherwise the exit status, after help or
// version on standard output or a usage error on standard error.
int parse_command_line(int argc, char** argv, const std::string& version, CommandLine* cl);

}  // namespace castrelay::tracegen
