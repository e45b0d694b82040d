/*
 * One table describes all the knobs: each row ties an option and a JSON key to a pointer to a
 * member of Knobs, and its kind says which type that pointer has. Setting, printing and the JSON
 * output all switch on the kind and take the matching alternative out of the variant, so a row
 * whose kind and member type disagree throws std::bad_variant_access when used. A new knob of a
 * known kind needs only a member and a row, while a new kind needs a case in all three switches.
 */
#include "castrelay-tracegen/knobs.h"

#include <array>
#include <charconv>

#include "common/number_option.h"

namespace castrelay::tracegen {

namespace {

// Nanoseconds, as doubles because the table's ranges are doubles. The longest duration in it, 24 *
// kH = 8.64e13, is far below 2^53, so these whole numbers are exact.
constexpr double kMs = 1e6, kS = 1e9, kMin = 60e9, kH = 3600e9;

// The order of the rows is also the order of the keys in knobs_json. The range of the jitter row
// is not read.
const KnobOption kKnobs[] = {
    {"--duration", "duration_ns", KnobKind::duration, &Knobs::duration_ns, kMs, 24 * kH,
     "How long the device is traced (instead of --events)"},
    {"--sessions", "sessions", KnobKind::count, &Knobs::sessions, 0, 64,
     "Mirroring network sessions, spread over the trace: each overlaps the next and ends as the one after "
     "it starts"},
    {"--media-items", "media_items", KnobKind::count, &Knobs::media_items, 0, 64,
     "Media items played by the media player, spread like the sessions"},
    {"--frame-rate", "frame_rate", KnobKind::decimal, &Knobs::frame_rate, 1, 240,
     "Video frames per second, mirrored and played"},
    {"--audio-packet", "audio_packet_ns", KnobKind::duration, &Knobs::audio_packet_ns, kMs, 100 * kMs,
     "Duration of one mirrored audio packet (48 kHz samples)"},
    {"--loss", "loss", KnobKind::decimal, &Knobs::loss, 0, 0.5, "Share of network packets lost"},
    {"--reorder", "reorder", KnobKind::decimal, &Knobs::reorder, 0, 0.5,
     "Share of audio packets that arrive after a later one"},
    {"--jitter", "jitter", KnobKind::jitter, &Knobs::jitter, 0, 0,
     "Distribution of the network delay beyond its 1.5 ms floor: none, uniform, exponential or pareto (a "
     "heavy tail)"},
    {"--jitter-scale", "jitter_scale_ns", KnobKind::duration, &Knobs::jitter_scale_ns, 0, kS,
     "Scale of the jitter: the mean (uniform, exponential) or the least value (pareto)"},
    {"--stall-probability", "stall_probability", KnobKind::decimal, &Knobs::stall_probability, 0, 1,
     "Chance that a video decoder update stalls"},
    {"--stall-length", "stall_length_ns", KnobKind::duration, &Knobs::stall_length_ns, kMs, 10 * kS,
     "Median length of a stalled decoder update"},
    {"--seek-rate", "seek_rate", KnobKind::decimal, &Knobs::seek_rate, 0, 600,
     "Seeks per minute in each media item, and flushes in each session"},
    {"--starvation-rate", "starvation_rate", KnobKind::decimal, &Knobs::starvation_rate, 0, 60,
     "Network outages per minute, in which nothing arrives"},
    {"--starvation-length", "starvation_length_ns", KnobKind::duration, &Knobs::starvation_length_ns, kMs,
     10 * kMin, "Median length of an outage"},
    {"--idle-rate", "idle_rate", KnobKind::decimal, &Knobs::idle_rate, 0, 60,
     "Idle periods per minute, in which the sender sends nothing and the media item is paused"},
    {"--idle-length", "idle_length_ns", KnobKind::duration, &Knobs::idle_length_ns, kS, 24 * kH,
     "Median length of an idle period"},
    {"--device-id", "device_id", KnobKind::id, &Knobs::device_id, 0, 18446744073709551615.0,
     "The device id of every session (default: drawn from the seed)"},
};

// Indexed by the value of Jitter, so the order must be that of the enum: "exponential" is at 2, as
// Jitter::exponential is. set_knob relies on the same order to turn an index back into a Jitter.
constexpr std::array<std::string_view, 4> kJitterNames = {"none", "uniform", "exponential", "pareto"};

// Cuts off any fraction and needs a value that fits 64 bits. It serves the bounds of counts too:
// 64.0 becomes 64.
uint64_t ns_of(double v) { return static_cast<uint64_t>(v); }

}  // namespace

std::span<const KnobOption> knob_options() { return kKnobs; }

// The value must be one of the enum's four, as the index is not checked.
std::string_view jitter_name(Jitter j) { return kJitterNames[static_cast<size_t>(j)]; }

std::vector<std::string> jitter_names() { return {kJitterNames.begin(), kJitterNames.end()}; }

// The knob is assigned only when the text reads; on false it keeps its earlier value.
bool set_knob(Knobs& knobs, const KnobOption& knob, std::string_view text) {
    switch (knob.kind) {
        case KnobKind::count: {
            // The bounds of the count rows end at 64, well within the uint32_t the value is
            // narrowed to.
            const auto v = qm::tools::parse_unsigned(text, ns_of(knob.min), ns_of(knob.max));
            if (v) knobs.*std::get<uint32_t Knobs::*>(knob.field) = static_cast<uint32_t>(*v);
            return v.has_value();
        }
        case KnobKind::decimal: {
            const auto v = qm::tools::parse_decimal(text, knob.min, knob.max);
            if (v) knobs.*std::get<double Knobs::*>(knob.field) = *v;
            return v.has_value();
        }
        case KnobKind::duration: {
            const auto v = qm::tools::parse_duration_ns(text, ns_of(knob.min), ns_of(knob.max));
            if (v) knobs.*std::get<uint64_t Knobs::*>(knob.field) = *v;
            return v.has_value();
        }
        // The name must match exactly, case included: "pareto" is taken and "Pareto" is not.
        case KnobKind::jitter:
            for (size_t i = 0; i < kJitterNames.size(); ++i) {
                if (kJitterNames[i] == text) {
                    knobs.*std::get<Jitter Knobs::*>(knob.field) = static_cast<Jitter>(i);
                    return true;
                }
            }
            return false;
        // The row's bounds are not used here: as a double, 18446744073709551615 rounds up to 2^64,
        // which no uint64_t can hold, so passing it through ns_of would be undefined.
        case KnobKind::id: {
            const auto v = qm::tools::parse_unsigned(text, 0, UINT64_MAX);
            if (v) knobs.*std::get<std::optional<uint64_t> Knobs::*>(knob.field) = *v;
            return v.has_value();
        }
    }
    // Reached only with a kind outside the enum, since every case above returns.
    return false;
}

std::string knob_text(const Knobs& knobs, const KnobOption& knob) {
    switch (knob.kind) {
        case KnobKind::count:
            return std::to_string(knobs.*std::get<uint32_t Knobs::*>(knob.field));
        case KnobKind::decimal: {
            // The shortest text that reads back as the same double, without exponent.
            char buf[400];
            // Fixed notation writes out all the zeros: the largest double takes 309 digits and the
            // smallest above zero, 5e-324, takes 326 characters, which is why the buffer is this
            // large.
            const auto r = std::to_chars(buf, buf + sizeof buf, knobs.*std::get<double Knobs::*>(knob.field),
                                         std::chars_format::fixed);
            // to_chars writes no terminating NUL, so the end of the text comes from r.ptr.
            return std::string(buf, r.ptr);
        }
        case KnobKind::duration:
            return qm::tools::format_duration(knobs.*std::get<uint64_t Knobs::*>(knob.field));
        case KnobKind::jitter:
            return std::string(jitter_name(knobs.*std::get<Jitter Knobs::*>(knob.field)));
        case KnobKind::id: {
            const auto& id = knobs.*std::get<std::optional<uint64_t> Knobs::*>(knob.field);
            // An id that is not set gives an empty text, which keeps it apart from id 0, written
            // "0".
            return id ? std::to_string(*id) : "";
        }
    }
    return "";
}

// Numbers go in as numbers, not as the text of knob_text: a duration of 10 s appears as
// 10000000000.
nlohmann::ordered_json knobs_json(const Knobs& knobs) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    for (const KnobOption& knob : kKnobs) {
        switch (knob.kind) {
            case KnobKind::count:
                j[knob.key] = knobs.*std::get<uint32_t Knobs::*>(knob.field);
                break;
            case KnobKind::decimal:
                j[knob.key] = knobs.*std::get<double Knobs::*>(knob.field);
                break;
            case KnobKind::duration:
                j[knob.key] = knobs.*std::get<uint64_t Knobs::*>(knob.field);
                break;
            case KnobKind::jitter:
                j[knob.key] = jitter_name(knobs.*std::get<Jitter Knobs::*>(knob.field));
                break;
            case KnobKind::id: {
                const auto& id = knobs.*std::get<std::optional<uint64_t> Knobs::*>(knob.field);
                // Both branches are wrapped because the conditional operator needs one common type
                // for the number and the null.
                j[knob.key] = id ? nlohmann::ordered_json(*id) : nlohmann::ordered_json(nullptr);
                break;
            }
        }
    }
    return j;
}

}  // namespace castrelay::tracegen
