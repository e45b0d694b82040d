// castrelay_trace._native: a trace's frame columns straight from its decoded
// records, through qm-json's own engine (in one pass or on several threads)
// and the plug-in, with no JSON text and no database between. One call:
//
//   read(trace, plugin, table, jobs) -> dict
//
// trace: the file as qm-json names it in messages; plugin: the plug-in's
// path ("" for qm-json's default search); table: "events" or an event
// table's name; jobs: threads (0: qm-json's default, 1: one pass). The dict
// says "fallback" (why the database must answer instead) or holds the
// columns; see _native_frames.py for what it holds.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "column_sink.h"
#include "qm-json/engine/converter.h"
#include "qm-json/engine/parallel/job_count.h"
#include "qm-json/engine/parallel/parallel_converter.h"
#include "qm-json/engine/plugin_set.h"
#include "qm-json/formats/sqlite/schema.h"
#include "trace_file/mapped_file.h"
#include "trace_file/trace_reader.h"

namespace py = pybind11;

namespace qm::native {

namespace {

// A vector as a NumPy array that owns it: no copy.
template <class T>
py::array owned(std::vector<T>&& values, const char* dtype = nullptr) {
    // The vector moves to the heap so that its buffer outlives this call; the capsule is the
    // array's base object and deletes it when the last array using it goes. The source vector is
    // given up, so a column can be handed out only once.
    auto* kept = new std::vector<T>(std::move(values));
    py::capsule owner(kept, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    // A given dtype must have the size of T, as the stride is sizeof(T): the uint8_t flags are
    // passed as one-byte bool.
    const py::dtype type = dtype != nullptr ? py::dtype(dtype) : py::dtype::of<T>();
    return py::array(type, {static_cast<py::ssize_t>(kept->size())}, {static_cast<py::ssize_t>(sizeof(T))},
                     kept->data(), owner);
}

py::object text_or_none(const std::optional<std::string>& s) {
    if (!s) return py::none();
    return py::str(*s);
}

// An fnmatch pattern that matches name alone.
std::string exactly(std::string_view name) {
    std::string pattern;
    for (const char c : name) {
        // A backslash makes the next character literal, so a*b becomes a\*b. A closing bracket has
        // no special meaning once the opening one is escaped.
        if (c == '*' || c == '?' || c == '[' || c == '\\') pattern += '\\';
        pattern += c;
    }
    return pattern;
}

// A non-empty fallback means the columns must not be used. A non-empty fault goes with usable
// columns that end where reading stopped.
struct Outcome {
    std::string fallback;
    std::string fault;
    json::engine::ConvertResult result;
};

// Runs the whole conversion without touching Python objects, because read calls it with the GIL
// released. The sink keeps pointers to rules, so the caller's rules must stay alive and unchanged
// while the sink is in use.
Outcome convert(const std::string& trace, const std::string& plugin, const std::string& table, int jobs,
                std::unique_ptr<ColumnSink>& sink, json::records::TimelineRules& rules,
                json::engine::PluginSet& plugins) {
    Outcome out;
    // The plug-in built with the module, else qm-json's search.
    std::string named = plugin;
    std::error_code ec;
    // The error_code overload makes a failed lookup count as absent instead of throwing.
    if (named.empty() && std::filesystem::exists(QM_NATIVE_PLUGIN, ec)) named = QM_NATIVE_PLUGIN;
    if (!(named.empty() ? plugins.load_default() : plugins.load(named))) {
        out.fallback = plugins.error();
        return out;
    }
    if (!plugins.has_runtime()) {
        out.fallback = "no plug-in provides qm_buffer_iterator_create";
        return out;
    }
    for (const std::string& path : plugins.timeline_descriptions()) {
        std::string error;
        if (!rules.load(path, &error)) {
            out.fallback = "timeline description " + error;
            return out;
        }
    }
    json::engine::ConvertOptions options;
    options.quiet = true;
    // With no description the pointer stays unset, and the sink, which is given the same pointer,
    // then treats every event as undescribed.
    if (!rules.events.empty()) options.timeline = &rules;
    ReadRequest request;
    if (table != "events") {
        request.events = false;
        json::formats::sqlite::UniqueNames taken;
        // The same reservations, in the same order, as in ColumnSink::name_tables, so a table name
        // found here is the one reported later.
        for (const std::string_view own : json::formats::sqlite::schema::own_names()) taken.reserve(own);
        for (const auto& [event, name] : described_tables(rules, taken)) {
            if (name == table) {
                request.event = event;
                request.rule = rules.find(event);
            }
        }
        // Only described events can be read as tables, since the sink needs the rule's field list
        // before the first record arrives.
        if (request.rule == nullptr) {
            out.fallback = "no described event has the table " + table;
            return out;
        }
        // The name goes in as a pattern, so its wildcard characters are escaped to select this one
        // event.
        options.filters.push_back(exactly(request.event));
    }
    sink = std::make_unique<ColumnSink>(options.timeline, request);

    trace::MappedFile mapped;
    if (!mapped.open(trace)) {
        out.fallback = "cannot map " + trace + ": " + mapped.error();
        return out;
    }
    // Zero and negative counts both take the default, which may itself be one thread and so lead
    // to the single pass.
    const unsigned threads = jobs > 0 ? static_cast<unsigned>(jobs) : json::engine::default_jobs();
    if (threads >= 2) {
        json::engine::ParallelInput input;
        // The span only refers to the mapping, so mapped has to outlive the conversion.
        input.trace = std::span(mapped.data(), mapped.size());
        input.jobs = threads;
        input.drop_behind = true;
        out.result = json::engine::convert_parallel(plugins, input, trace, *sink, options, true);
        uint64_t now = 0;
        const bool shrunk = mapped.shrunk(&now);
        // Records taken from a file that shrank or faulted under the mapping cannot be relied on,
        // so the result is given up. An io fault is already recorded in the result and is passed
        // on as a fault further down.
        if (out.result.fault != trace::ReadFault::io && (shrunk || mapped.faulted())) {
            out.fallback = "the file changed while it was read";
            return out;
        }
    } else {
        trace::MappedInput bytes(mapped);
        trace::TraceReader reader(bytes, trace);
        out.result = json::engine::convert(plugins, reader, trace, *sink, options);
    }
    const json::engine::ConvertResult& r = out.result;
    // In these cases the rows may be incomplete for reasons other than the trace's content, so the
    // whole result is dropped.
    if (r.no_iterator || r.unbound_ids != 0 || r.out_of_memory) {
        out.fallback = "the conversion did not hold";
        return out;
    }
    // A read fault alone is no fallback: the rows decoded before it are kept and the message
    // travels with them.
    if (r.fault != trace::ReadFault::none) out.fault = r.error;
    if (!sink->unsupported().empty()) {
        out.fallback = sink->unsupported();
        return out;
    }
    // Only now are the decode counts final, and they decide which undescribed names get a table.
    sink->name_tables();
    return out;
}

// The conversion fills C++ containers with the GIL released; the Python objects are built from
// them afterwards, with the GIL held again.
py::dict read(const std::string& trace, const std::string& plugin, const std::string& table, int jobs) {
    std::unique_ptr<ColumnSink> sink;
    json::records::TimelineRules rules;
    json::engine::PluginSet plugins;
    Outcome out;
    {
        py::gil_scoped_release unlocked;
        // The plug-in's runtime has one logger for the process: conversions
        // of several Python threads take turns (each runs on its own threads).
        static std::mutex one_at_a_time;
        // Locked after the GIL is released and, being declared later, unlocked before the GIL is
        // taken back. No thread thus waits for one of the two while holding the other.
        std::lock_guard lock(one_at_a_time);
        out = convert(trace, plugin, table, jobs, sink, rules, plugins);
    }
    py::dict d;
    // A fallback is the only key in its dict, so callers must test it before reading others.
    if (!out.fallback.empty()) {
        d["fallback"] = out.fallback;
        return d;
    }
    d["fallback"] = py::none();
    d["fault"] = out.fault.empty() ? py::object(py::none()) : py::object(py::str(out.fault));
    d["occurrences"] = out.result.events;
    d["trace_start"] = sink->start() ? py::object(py::int_(*sink->start())) : py::object(py::none());
    py::list names;
    for (const NameRow& n : sink->names()) {
        // The UTF-8 form is passed, not the announced bytes, because py::str raises on invalid
        // UTF-8.
        names.append(py::make_tuple(py::str(n.name), py::str(n.short_name), text_or_none(n.stage),
                                    text_or_none(n.table)));
    }
    d["names"] = names;
    if (table == "events") {
        d["seq"] = owned(std::move(sink->seq));
        d["timestamp"] = owned(std::move(sink->timestamp));
        d["event"] = owned(std::move(sink->event));
        d["session_id"] = owned(std::move(sink->session));
        // True marks a row without a session, whose session_id entry is a filler 0.
        d["session_null"] = owned(std::move(sink->session_null), "bool");
        py::list undecoded;
        for (const ColumnSink::Undecoded& u : sink->undecoded_rows) {
            // The payload goes out as bytes since it can hold anything; u.row is the index into
            // the arrays above.
            undecoded.append(py::make_tuple(u.row, py::bytes(u.raw), py::str(u.reason)));
        }
        d["undecoded"] = undecoded;
        return d;
    }
    d["seq"] = owned(std::move(sink->table_seq));
    d["timestamp"] = owned(std::move(sink->table_timestamp));
    py::list columns;
    for (TableColumn& c : sink->columns) {
        // Only integer columns carry a mask. Reals mark null by NaN, and object columns by None in
        // the list.
        py::object values, mask = py::none();
        switch (c.kind) {
            case TableColumn::Kind::integer:
                values = owned(std::move(c.integers));
                mask = owned(std::move(c.nulls), "bool");
                break;
            case TableColumn::Kind::real:
                values = owned(std::move(c.reals));
                break;
            case TableColumn::Kind::text:
            case TableColumn::Kind::blob: {
                py::list objects;
                for (const std::optional<std::string>& o : c.objects) {
                    if (!o) {
                        objects.append(py::none());
                    } else if (c.kind == TableColumn::Kind::blob) {
                        objects.append(py::bytes(*o));
                    } else {
                        objects.append(py::str(*o));
                    }
                }
                values = objects;
                break;
            }
        }
        columns.append(py::make_tuple(c.name, c.type, c.unit, values, mask));
    }
    d["columns"] = columns;
    return d;
}

// Where reading the trace's records stops, as a conversion would say it
// (None when it reads to its end): the records' framing only, no decoding.
py::object check(const std::string& trace) {
    // Declared outside the block because the reader and its error text are gone when the GIL is
    // held again.
    std::string fault;
    {
        py::gil_scoped_release unlocked;
        trace::MappedFile mapped;
        // Unwinding takes the GIL back before pybind11 turns this into a Python RuntimeError.
        if (!mapped.open(trace)) throw std::runtime_error("cannot map " + trace + ": " + mapped.error());
        trace::MappedInput bytes(mapped);
        trace::TraceReader reader(bytes, trace);
        if (reader.read_header()) {
            trace::Record record;
            // The records are thrown away; the loop ends at the first status that is no record, be
            // it the end or a fault.
            while (reader.next(record) == trace::ReadStatus::record) {
            }
        }
        // The loop's end does not say why it stopped, and a header that cannot be read skips the
        // loop, so the fault is asked for here in both cases.
        if (reader.fault() != trace::ReadFault::none) fault = reader.error();
    }
    return fault.empty() ? py::object(py::none()) : py::object(py::str(fault));
}

}  // namespace

}  // namespace qm::native

PYBIND11_MODULE(_native, m) {
    m.doc() = "castrelay_trace's native reader: frame columns decoded in-process (private)";
    m.def("check", &qm::native::check, py::arg("trace"));
    // No argument has a default, so callers pass all four, by position or by name.
    m.def("read", &qm::native::read, py::arg("trace"), py::arg("plugin"), py::arg("table"), py::arg("jobs"));
}
