/*
 * Runs one trace through the converter's output formats and aborts the process with a message when
 * an output is not whole. check_sinks keeps the timeline, the flat lines and the report's figures
 * in memory and puts each through a JSON parser; check_database writes a real file and reads it
 * back with SQLite. Both decode with the one plug-in set that castrelay_plugins loads on first
 * use. The database path is shared by the whole process, so calls to check_database must not
 * overlap. A trace that ends in a read fault is no failure in itself: whatever was written up to
 * there must still hold.
 */
#include "sink_checks.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "common/output_file.h"
#include "qm-json/engine/converter.h"
#include "qm-json/formats/html/report_json.h"
#include "qm-json/formats/html/report_sink.h"
#include "qm-json/formats/registry.h"
#include "qm-json/formats/text_conversion.h"
#include "qm-json/output/text_buffer.h"
#include "trace_file/byte_input.h"
#include "trace_file/trace_reader.h"

namespace qm::fuzz {

namespace {

using json::engine::ConvertOptions;
using json::engine::ConvertResult;

// Prints at most 4000 bytes of the detail, and stops earlier at a NUL in it. As abort skips the
// atexit handlers, the scratch folder and a database in it stay behind after a failure.
[[noreturn]] void fail(const char* target, const char* what, const std::string& detail) {
    std::fprintf(stderr, "%s: %s\n%.4000s\n", target, what, detail.c_str());
    std::abort();
}

ConvertOptions options_with(const json::records::TimelineRules* rules) {
    ConvertOptions options;
    options.quiet = true;
    options.timeline = rules;
    return options;
}

// The occurrences one pass writes, whichever sink hears them.
ConvertResult convert_into(std::span<const uint8_t> trace, const json::records::TimelineRules* rules,
                           json::engine::EventSink& sink) {
    trace::MemoryInput input(trace.data(), trace.size());
    trace::TraceReader reader(input, "fuzz.qmtb");
    return json::engine::convert(castrelay_plugins(), reader, "fuzz.qmtb", sink, options_with(rules));
}

// The conversion's result is dropped, so callers get the text written so far even when the trace
// is malformed.
std::string convert_text(std::span<const uint8_t> trace, const json::records::TimelineRules* rules,
                         const char* format) {
    trace::MemoryInput input(trace.data(), trace.size());
    trace::TraceReader reader(input, "fuzz.qmtb");
    std::string text;
    json::output::TextBuffer out = json::output::TextBuffer::to_string(&text);
    json::formats::convert_text(castrelay_plugins(), reader, "fuzz.qmtb", out, format, options_with(rules));
    out.flush();
    return text;
}

// A folder of this process's own for the database and its second file,
// removed at exit (the name outlives the other statics).
const std::string& database_path() {
    static const std::string* path = [] {
        // mkdtemp overwrites the six X in place, so the string must be writable.
        std::string dir = "/tmp/qm_sink_fuzz.XXXXXX";
        if (::mkdtemp(dir.data()) == nullptr) fail("sink_checks", "no scratch folder", dir);
        auto* p = new std::string(dir + "/fuzz.db");
        // The handler runs after this initializer has finished, so its call to database_path gets
        // the stored name and does not start over.
        std::atexit([] {
            const std::string& db = database_path();
            // The file goes first, as rmdir removes only an empty folder.
            std::remove(db.c_str());
            ::rmdir(db.substr(0, db.rfind('/')).c_str());
        });
        return p;
    }();
    return *path;
}

// Gives -1 when the query yields no row, which matches no real count.
int64_t count_rows(sqlite3* db, const char* sql, const char* target) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) fail(target, "cannot query", sql);
    const int64_t n = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    return n;
}

}  // namespace

void check_database(std::span<const uint8_t> trace, const json::records::TimelineRules* rules,
                    const char* target) {
    const std::string& path = database_path();
    // A database left by the previous input must not pass for this one's. On the first call there
    // is nothing to remove, and the result is ignored.
    std::remove(path.c_str());
    ConvertResult result;
    bool written = false;
    std::string why;
    {
        // As the command line writes it: the format's output into a
        // temporary beside the target, renamed over it once written.
        tools::OutputFile out;
        if (!out.open(path)) fail(target, "cannot create the database", out.error());
        json::formats::Settings settings;
        settings.timeline = rules;
        const std::unique_ptr<json::formats::Output> output =
            json::formats::find_format("sqlite")->make_output(out, settings);
        json::formats::TraceFile file;
        file.name = file.path = "fuzz.qmtb";
        result = convert_into(trace, rules, output->start_trace(file));
        output->end_trace(file, "");
        written = output->finish();
        why = written ? "" : output->error();
        // Only a finished output is renamed into place; after a failure of either step the
        // temporary is discarded.
        written = written && out.commit();
        if (!written) out.discard();
    }
    // Whatever the names and values, the database is written, and whole.
    if (!written) fail(target, "the database was not written", why);
    sqlite3* db = nullptr;
    // Without the create flag a missing file is an error here, not a new empty database.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        fail(target, "the database does not open", path);
    }
    sqlite3_stmt* check = nullptr;
    std::string verdict;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr) == SQLITE_OK &&
        sqlite3_step(check) == SQLITE_ROW) {
        // Copied, because SQLite's text is gone once the statement is finalized.
        verdict = reinterpret_cast<const char*>(sqlite3_column_text(check, 0));
    }
    sqlite3_finalize(check);
    if (verdict != "ok") fail(target, "the database is damaged", verdict);
    const int64_t events = count_rows(db, "SELECT count(*) FROM events", target);
    sqlite3_close(db);
    // With 3 occurrences written and 2 rows found, the detail reads "2 rows for 3 occurrences".
    if (events != static_cast<int64_t>(result.written)) {
        fail(target, "the database lacks occurrences",
             std::to_string(events) + " rows for " + std::to_string(result.written) + " occurrences");
    }
}

const json::engine::PluginSet& castrelay_plugins() {
    static const json::engine::PluginSet* set = [] {
        // Never deleted, so the reference handed out stays valid until the process ends.
        auto* s = new json::engine::PluginSet;
        if (!s->load(QM_TEST_PLUGIN)) fail("sink_checks", "cannot load the plug-in", s->error());
        return s;
    }();
    return *set;
}

void check_sinks(std::span<const uint8_t> trace, const json::records::TimelineRules* rules,
                 const char* target) {
    const std::string chrome = convert_text(trace, rules, "chrome");
    if (!nlohmann::json::accept(chrome)) fail(target, "the chrome timeline is no JSON", chrome);

    // Each line must be a JSON text by itself, so a blank line fails, while wholly empty output
    // passes.
    std::istringstream flat(convert_text(trace, rules, "flat"));
    for (std::string line; std::getline(flat, line);) {
        if (!nlohmann::json::accept(line)) fail(target, "a flat line is no JSON", line);
    }

    // The byte 0xff never occurs in UTF-8 and the parser refuses it inside a string, so the
    // figures pass only if the name is not copied through raw.
    json::formats::html::ReportSink report(rules, "fuzz \xff.qmtb");
    const ConvertResult result = convert_into(trace, rules, report);
    const json::formats::html::TraceReport gathered =
        report.take(result.fault == trace::ReadFault::none ? "" : result.error);
    // The same report is listed twice, so that the figures cover more than one trace.
    const std::string figures = json::formats::html::report_json({&gathered, &gathered}, "fuzz");
    if (!nlohmann::json::accept(figures)) fail(target, "the report's figures are no JSON", figures);
}

}  // namespace qm::fuzz
