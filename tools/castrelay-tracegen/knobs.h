// What a synthetic device's trace is made of: how long it runs, its
// sessions and media items, the media's timing and what goes wrong on the
// way. A scenario is a named set of these values; each is also an option,
// and the table here is the one place that names it, says its range and
// reads and writes it.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace castrelay::tracegen {

// How the network's delay varies from packet to packet, around its scale.
enum class Jitter : uint8_t { none, uniform, exponential, pareto };

struct Knobs {
    uint64_t duration_ns = 10'000'000'000;
    uint32_t sessions = 1;     // mirroring network sessions
    uint32_t media_items = 1;  // media items played by the media player
    double frame_rate = 30;    // video frames per second, both pipelines
    uint64_t audio_packet_ns = 20'000'000;
    double loss = 0;     // share of network packets lost
    double reorder = 0;  // share of audio packets overtaken by a later one
    Jitter jitter = Jitter::exponential;
    uint64_t jitter_scale_ns = 300'000;
    double stall_probability = 0;  // per video decoder update
    uint64_t stall_length_ns = 40'000'000;
    double seek_rate = 0;        // per minute
    double starvation_rate = 0;  // network outages per minute
    uint64_t starvation_length_ns = 2'000'000'000;
    double idle_rate = 0;  // idle periods per minute
    uint64_t idle_length_ns = 60'000'000'000;
    std::optional<uint64_t> device_id;  // drawn from the seed when not given
};

enum class KnobKind { count, decimal, duration, jitter, id };

struct KnobOption {
    const char* option;  // "--loss"
    const char* key;     // "loss", in fleet.json
    KnobKind kind;
    std::variant<uint32_t Knobs::*, uint64_t Knobs::*, double Knobs::*, Jitter Knobs::*,
                 std::optional<uint64_t> Knobs::*>
        field;
    double min, max;  // counts and decimals as they are, durations in nanoseconds
    const char* help;
};

std::span<const KnobOption> knob_options();

// Sets the knob from its option's text; false when the text does not read.
bool set_knob(Knobs& knobs, const KnobOption& knob, std::string_view text);
// The knob's value as its option would be written.
std::string knob_text(const Knobs& knobs, const KnobOption& knob);

// Every knob by key, durations in nanoseconds ("duration_ns"), the jitter
// by name, an unset device id as null.
nlohmann::ordered_json knobs_json(const Knobs& knobs);

std::string_view jitter_name(Jitter j);
std::vector<std::string> jitter_names();

}  // namespace castrelay::tracegen
