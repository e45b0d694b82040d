/*
 * Writes a set of device traces one after another, then an index telling how each was made and
 * what happened in it. fleet_mix, fleet_trace_seed and fleet_trace_name settle scenario, seed and
 * file name from the fleet seed, count and index alone, and write_fleet runs each device with them
 * and collects its DeviceRun. The index comes last: an error in a trace returns before fleet.json
 * is opened and leaves the traces already committed in place.
 */
#include "castrelay-tracegen/fleet.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "castrelay-tracegen/device_trace.h"
#include "castrelay-tracegen/rng.h"
#include "castrelay-tracegen/scenarios.h"
#include "common/output_file.h"
#include "trace_file/trace_writer.h"

namespace castrelay::tracegen {

namespace {

// Each name must be one that find_scenario knows, since write_fleet dereferences its result
// directly. The "mix" text in fleet.json describes this table in words and has to change with it.
constexpr std::string_view kBlock[] = {"healthy",       "healthy",       "healthy",    "healthy",
                                       "lossy-network", "decoder-stall", "seek-storm", "buffering",
                                       "multi-session", "long-idle"};

// The fields are listed by hand, so a new one in Truth reaches fleet.json only when added here.
// ordered_json keeps them in this order.
nlohmann::ordered_json truth_json(const DeviceRun& run) {
    const Truth& t = run.truth;
    return {{"events", run.events},
            {"audio_packets_sent", t.audio_packets_sent},
            {"audio_packets_lost", t.audio_packets_lost},
            {"audio_packets_reordered", t.audio_packets_reordered},
            {"audio_packets_late", t.audio_packets_late},
            {"underruns", t.underruns},
            {"video_frames_sent", t.video_frames_sent},
            {"video_frames_lost", t.video_frames_lost},
            {"frames_dropped", t.frames_dropped},
            {"decoder_stalls", t.decoder_stalls},
            {"longest_update_ns", t.longest_update_ns},
            {"seeks", t.seeks},
            {"flushes", t.flushes},
            {"starvations", t.starvations},
            {"buffering_episodes", t.buffering_episodes},
            {"idle_periods", t.idle_periods},
            {"longest_gap_ns", run.longest_gap_ns},
            {"max_playback_delay_us", t.max_playback_delay_us}};
}

// Makes only the last level of the path; a missing parent is an error. An existing directory is
// accepted, also through a symbolic link, as stat follows it.
bool make_dir(const std::string& dir, FleetError* error) {
    if (::mkdir(dir.c_str(), 0777) == 0) return true;
    // Saved at once, because the stat below may overwrite errno. When the path exists but is no
    // directory, the message reports ENOTDIR instead of EEXIST.
    const int err = errno;
    struct stat st {};
    if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    *error = {73, "cannot create " + dir + ": " + std::strerror(err == EEXIST ? ENOTDIR : err)};
    return false;
}

bool commit(qm::tools::OutputFile& out, FleetError* error) {
    if (out.commit()) return true;
    *error = {74, out.error()};
    return false;
}

}  // namespace

std::vector<std::string_view> fleet_mix(uint64_t count, uint64_t seed) {
    std::vector<std::string_view> mix;
    for (uint64_t block = 0; mix.size() < count; ++block) {
        std::vector<std::string_view> ten(std::begin(kBlock), std::end(kBlock));
        // Each block shuffles with a stream of its own, chosen by seed and block number. A fleet
        // of 10 therefore has the same scenarios as the first ten traces of a fleet of 25 with
        // that seed.
        Rng rng = stream(seed, 0xF1EE7000 + block);
        // A Fisher-Yates shuffle from the last slot down, with nine draws for a block of ten.
        for (size_t i = ten.size() - 1; i > 0; --i) std::swap(ten[i], ten[rng.range(0, i)]);
        for (size_t i = 0; i < ten.size() && mix.size() < count; ++i) mix.push_back(ten[i]);
    }
    return mix;
}

// The index is mixed before the xor because a plain xor would let fleets with neighbouring seeds
// share many trace seeds, only at other indexes.
uint64_t fleet_trace_seed(uint64_t fleet_seed, uint64_t index) {
    // Different indexes give different seeds: mix64 is a bijection.
    return mix64(fleet_seed ^ mix64(index + 0x5EED));
}

std::string fleet_trace_name(uint64_t index, uint64_t count) {
    std::string digits = std::to_string(index);
    // For a count of 150 the largest index is 149, so the width is 3 and index 7 becomes
    // "device-007.qmtb". Equal widths make the names sort in index order.
    const size_t width = std::max<size_t>(2, std::to_string(count > 0 ? count - 1 : 0).size());
    // The min keeps the subtraction from wrapping around when an index has more digits than the
    // width; it then gets no padding.
    return "device-" + std::string(width - std::min(width, digits.size()), '0') + digits + ".qmtb";
}

bool write_fleet(const std::string& dir, uint64_t count, uint64_t seed, const std::string& generator,
                 FleetError* error) {
    if (!make_dir(dir, error)) return false;
    nlohmann::ordered_json traces = nlohmann::ordered_json::array();
    const std::vector<std::string_view> mix = fleet_mix(count, seed);
    for (uint64_t i = 0; i < count; ++i) {
        const ScenarioRecipe& scenario = *find_scenario(mix[i]);
        const uint64_t trace_seed = fleet_trace_seed(seed, i);
        const std::string name = fleet_trace_name(i, count);
        qm::tools::OutputFile out;
        if (!out.open(dir + "/" + name)) {
            *error = {73, out.error()};
            return false;
        }
        qm::trace::TraceWriter writer(out.stream());
        writer.write_header();
        TraceBuilder builder(writer);
        // No limit is passed, so the run goes to its end and the trace is not cut short of what
        // its truth counts.
        const DeviceRun run = write_device_trace(builder, scenario.knobs, trace_seed);
        if (!writer.flush()) {
            // Copied before discard, whose own calls may change errno.
            const int err = errno;
            const std::string kept = out.discard();
            *error = {74, "cannot write " + dir + "/" + name + ": " + std::strerror(err) +
                              (kept.empty() ? "" : "; " + kept)};
            return false;
        }
        if (!commit(out, error)) return false;
        // Seeds use all 64 bits, and a JSON reader that holds numbers as doubles rounds those
        // above 2^53; the string in "command" keeps every digit.
        traces.push_back({{"file", name},
                          {"scenario", scenario.name},
                          {"seed", trace_seed},
                          {"device_id", run.device_id},
                          {"command", {"--scenario", scenario.name, "--seed", std::to_string(trace_seed)}},
                          {"knobs", knobs_json(scenario.knobs)},
                          {"truth", truth_json(run)}});
    }
    nlohmann::ordered_json fleet = {
        {"format", 1},
        {"generator", generator},
        {"seed", seed},
        {"mix",
         "every ten traces: 4 healthy and one each of lossy-network, decoder-stall, seek-storm, buffering, "
         "multi-session and long-idle, in an order drawn from the seed"},
        {"traces", traces}};
    qm::tools::OutputFile out;
    if (!out.open(dir + "/fleet.json")) {
        *error = {73, out.error()};
        return false;
    }
    const std::string text = fleet.dump(2) + "\n";
    if (std::fwrite(text.data(), 1, text.size(), out.stream()) != text.size()) {
        const int err = errno;
        const std::string kept = out.discard();
        *error = {74, "cannot write " + dir + "/fleet.json: " + std::strerror(err) +
                          (kept.empty() ? "" : "; " + kept)};
        return false;
    }
    return commit(out, error);
}

}  // namespace castrelay::tracegen
