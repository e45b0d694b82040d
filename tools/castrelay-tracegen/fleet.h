// A fleet: N traces of different devices in a known mix of scenarios, and
// fleet.json, the ground truth an analysis of them should find again.
//
// The mix: every block of ten traces holds four healthy devices and one of
// each other scenario but classic, in an order drawn from the seed (the
// last block takes the first of its shuffled ten). Trace i has its own seed
// and so its own device id; `castrelay-tracegen --scenario S --seed SEED`
// with the scenario and seed that fleet.json lists writes it again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace castrelay::tracegen {

inline constexpr uint64_t kMaxFleet = 10'000;

std::vector<std::string_view> fleet_mix(uint64_t count, uint64_t seed);
uint64_t fleet_trace_seed(uint64_t fleet_seed, uint64_t index);
// "device-07.qmtb": two digits at least, as many as the largest index needs.
std::string fleet_trace_name(uint64_t index, uint64_t count);

struct FleetError {
    int exit_code;  // 73 cannot create, 74 cannot write
    std::string message;
};

// Writes the traces and fleet.json into dir, which is made when missing.
// generator names the program in fleet.json. False with *error.
bool write_fleet(const std::string& dir, uint64_t count, uint64_t seed, const std::string& generator,
                 FleetError* error);

}  // namespace castrelay::tracegen
