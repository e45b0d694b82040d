// Adding an event to the receiver's table takes four steps (README.md,
// "Adding an event"). This test checks each of them for every event of the
// table and, when one is missing, says which steps remain and where.
#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "castrelay_catalogue.h"
#include "record_facts.h"
#include "tool_runner.h"
#include "trace_summary.h"

namespace {

using qm::test::read_file;

const std::string kSourceDir = QM_SOURCE_DIR;

// The sample's own length and seed (examples/README.md).
constexpr uint64_t kSampleEvents = 1000;
constexpr uint64_t kSampleSeed = 1;

// Where the documents give the number of events.
struct CountInText {
    const char* file;  // below the source directory
    // The text around the number, spaces included: the search is for before, number and after
    // joined, so a rewording of the document has to be copied here.
    std::string before, after;
};

const CountInText kCountsInText[] = {
    {"README.md", "the receiver's ", " events"},
    {"examples/README.md", "every one of the ", " events"},
};

std::string joined(const std::vector<std::string>& items) {
    // Out is still empty just for the first item, so "a", "b" gives "a, b" and an empty list gives
    // an empty string, which the steps below read as done.
    std::string out;
    for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
}

// The events of the table that the names lack.
std::vector<std::string> missing_events(const std::set<std::string>& names) {
    std::vector<std::string> missing;
    for (const catalogue::Event& e : catalogue::kEvents) {
        if (names.count(e.name) == 0) missing.push_back(e.name);
    }
    return missing;
}

std::vector<std::string> records_without_facts() {
    std::vector<std::string> missing;
    for (const catalogue::Record* r : catalogue::kRecords) {
        // Facts are looked up by the record's type name, so a renamed type shows up here until its
        // facts are renamed too.
        if (facts_of(r->type_name) == nullptr) missing.push_back(r->type_name);
    }
    return missing;
}

std::vector<std::string> stale_counts() {
    std::vector<std::string> stale;
    for (const CountInText& c : kCountsInText) {
        // With 50 events in the table the first phrase would be "the receiver's 50 events". The
        // count is taken from the table, so adding an event makes the old wording stale at once.
        const std::string phrase = c.before + std::to_string(catalogue::kEventCount) + c.after;
        if (read_file(kSourceDir + "/" + c.file).find(phrase) == std::string::npos) {
            stale.push_back(std::string(c.file) + " does not say \"" + phrase + "\"");
        }
    }
    return stale;
}

struct Step {
    std::string what;     // the step, and where it is done
    std::string missing;  // empty when done
};

TEST(AddingAnEvent, EveryEventHasEveryStep) {
    // Summarises a scenario generated in memory by the current writer, while the committed summary
    // below reads the sample file. Comparing both with the table tells an event the writer lacks
    // from one that merely needs a refreshed sample.
    const castrelay::tracegen::Summary scenario =
        castrelay::tracegen::summarise(castrelay::tracegen::scenario_bytes(kSampleEvents, kSampleSeed));
    const std::string sample = read_file(kSourceDir + "/examples/castrelay-sample.qmtb");
    const castrelay::tracegen::Summary committed =
        castrelay::tracegen::summarise(std::vector<uint8_t>(sample.begin(), sample.end()));

    // The fourth step gathers two kinds of fault, events absent from the sample and outdated
    // counts in the documents, so that one line of the report covers the whole refresh.
    std::vector<std::string> sample_faults;
    const std::vector<std::string> not_in_sample = missing_events(committed.names);
    if (!not_in_sample.empty())
        sample_faults.push_back("examples/castrelay-sample.qmtb lacks " + joined(not_in_sample));
    for (const std::string& fault : stale_counts()) sample_faults.push_back(fault);

    const std::vector<std::string> not_written = missing_events(scenario.names);
    const std::vector<std::string> no_facts = records_without_facts();
    // The order is that of the work, since the report numbers the steps by their index. The
    // table's step has no check of its own: the other checks walk the table, so an event they ask
    // about is already in it.
    const Step steps[] = {
        {"the table: tracepoints/castrelay.table", ""},
        {"hand-written facts of each record type: tests/tracepoints/record_facts.h",
         no_facts.empty() ? "" : "none for " + joined(no_facts)},
        {"the writer's scenario, where every event occurs within 1,000 events: "
         "tools/castrelay-tracegen/scenario.cpp or scenario_episodes.cpp",
         not_written.empty() ? "" : "it never writes " + joined(not_written)},
        {"the sample and the golden files, refreshed with QM_UPDATE_GOLDEN=1 ctest -R Golden, "
         "and the number of events in README.md and examples/README.md",
         joined(sample_faults)},
    };

    std::ostringstream report;
    bool complete = true;
    for (size_t i = 0; i < std::size(steps); ++i) {
        report << "\n  " << i + 1 << ". " << steps[i].what << "\n     "
               << (steps[i].missing.empty() ? "done" : "to do: " + steps[i].missing);
        // Keeps going after an unfinished step, so that the report lists all four with their
        // state.
        complete = complete && steps[i].missing.empty();
    }
    // The failure is raised once, after the loop, to give the whole list in one message.
    // ADD_FAILURE records it without needing a condition to print.
    if (!complete) {
        ADD_FAILURE() << "the table holds " << catalogue::kEventCount
                      << " events; adding an event takes these steps:" << report.str();
    }
}

}  // namespace
