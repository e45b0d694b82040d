/*
 * Takes occurrences one at a time from a plug-in's iterator and hands each to a sink, either
 * decoded or with the reason it could not be, counting them into the caller's ConvertResult.
 * convert frames a whole trace, from the sink's begin to its end, while convert_occurrences is the
 * loop alone, for callers with an iterator of their own. The iterator pulls its records through
 * the data source, so the id and payload read from the source belong to the current event only
 * until the next advance.
 */
#include "qm-json/engine/converter.h"

#include <fnmatch.h>

#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "qm-json/engine/event_arena.h"
#include "qm-json/engine/host_logger.h"
#include "qm-json/engine/iterator_session.h"
#include "qm-json/engine/progress.h"
#include "qm-json/engine/trace_data_source.h"
#include "qm-json/records/timeline_rules.h"

namespace qm::json::engine {

namespace {

// What is worked out once per name address. name.slot is assigned only for kept names, as the sink
// is not told of the others.
struct NameEntry {
    records::EventName name;
    bool kept = true;
};

// The per-trace state of one conversion: names seen so far and the counts.
class Conversion {
  public:
    Conversion(EventSink& sink, const ConvertOptions& options, TraceDataSource& source, ConvertResult& result)
        : sink_(sink), options_(options), source_(source), result_(result) {}

    // One occurrence, the iterator's current event: filtered, decoded and
    // handed to the sink.
    void occurrence(EventIterator_t& it) {
        Occurrence occ;
        // Numbered before filtering, so dropped occurrences leave gaps: of three with the second
        // dropped, the sink sees 0 and 2.
        occ.seq = result_.events++;
        // Comes before the filters too, so the sink gets the trace's true first timestamp even if
        // that occurrence is dropped.
        if (occ.seq == 0) sink_.trace_start(it.event_timestamp(it.self));
        const char* name = it.event_name(it.self);
        occ.id = source_.current_id();
        if (name != nullptr) {
            const NameEntry& entry = entry_for(occ.id, name);
            if (!entry.kept) return;
            occ.name = &entry.name;
        } else if (!options_.filters.empty()) {
            return;  // a name never announced matches no pattern
        }
        ++result_.written;
        occ.timestamp = it.event_timestamp(it.self);
        occ.raw = source_.current_payload();

        const ConsumerTraceEvent_t* event = it.event(it.self);
        // Null stands for a missing descriptor or a payload that does not decode; the reason below
        // tells them apart.
        void* record = event != nullptr ? event->get_data(it.self, arena_.allocator()) : nullptr;
        if (record == nullptr) {
            ++result_.without_data;
            sink_.undecoded(occ, occ.name == nullptr ? "id never announced"
                                 : event == nullptr  ? "no descriptor for this event name"
                                                     : "payload does not decode");
            return;
        }
        // The sink must finish with the record inside this call, since it is freed straight after.
        sink_.decoded(occ, records::RecordJson(*event, record));
        event->free_data(record, arena_.allocator());
    }

  private:
    // By id first: an id keeps its name until announced again, and the
    // name's address tells whether it was.
    const NameEntry& entry_for(uint32_t id, const char* name) {
        // If id 7 was cached with name A and is announced again as B, the addresses differ and the
        // lookup by name replaces the entry.
        if (id < by_id_.size() && by_id_[id].first == name) return *by_id_[id].second;
        const NameEntry& e = entry_by_name(name);
        if (id < kCachedIds) {
            // Slots opened up in between hold null names, which cannot equal the non-null name
            // looked up above.
            if (id >= by_id_.size()) by_id_.resize(static_cast<size_t>(id) + 1);
            by_id_[id] = {name, &e};
        }
        return e;
    }

    // by_id_ keeps pointers to these entries. They stay valid because unordered_map does not move
    // its elements when it grows.
    const NameEntry& entry_by_name(const char* name) {
        auto [it, fresh] = names_.try_emplace(name);
        NameEntry& e = it->second;
        if (fresh) {
            e.name = records::make_event_name(name);
            // The rule has to be in place before add_name, which passes the name on to the sink.
            if (options_.timeline != nullptr) e.name.rule = options_.timeline->find(name);
            e.kept = filters_match(options_.filters, name);
            if (e.kept) e.name.slot = sink_.add_name(e.name);
        }
        return e;
    }

    EventSink& sink_;
    const ConvertOptions& options_;
    TraceDataSource& source_;
    ConvertResult& result_;
    // Records come and go one at a time: a bump region, not the heap.
    EventArena arena_;
    // Keyed by the name's address: the data source keeps one copy per name.
    std::unordered_map<const char*, NameEntry> names_;
    // Ids index a vector directly, so the cap bounds its memory: 1,048,576 pairs of pointers, or
    // 16 MiB with 8-byte pointers. Higher ids still work, through the map on each occurrence.
    static constexpr uint32_t kCachedIds = 1u << 20;
    std::vector<std::pair<const char*, const NameEntry*>> by_id_;
};

}  // namespace

// A pattern with a "/" is tried against the full name, one without against the short name only.
// The copies are made because fnmatch needs terminated strings, which a string_view does not
// promise.
bool filters_match(const std::vector<std::string>& filters, std::string_view name) {
    if (filters.empty()) return true;
    const std::string full(name);
    const std::string short_name(records::short_name_of(name));
    for (const std::string& glob : filters) {
        const std::string& against = glob.find('/') == std::string::npos ? short_name : full;
        if (::fnmatch(glob.c_str(), against.c_str(), 0) == 0) return true;
    }
    return false;
}

// Each call starts with empty name tables, so a caller working piece by piece has kept names given
// to sink.add_name again in each piece. Only result carries over.
void convert_occurrences(EventIterator_t& it, TraceDataSource& source, EventSink& sink,
                         const ConvertOptions& options, ConvertResult& result, Progress& progress) {
    Conversion conversion(sink, options, source, result);
    while (it.advance(it.self)) {
        conversion.occurrence(it);
        progress.tick(source.reader().offset(), result.events);
    }
}

ConvertResult convert(const PluginSet& plugins, trace::TraceReader& reader, const std::string& source_name,
                      EventSink& sink, const ConvertOptions& options) {
    ConvertResult result;
    // Called before the header is read, so begin and end stay paired even for a trace with a bad
    // header.
    sink.begin();
    if (reader.read_header()) {
        HostLogger logger(source_name, options.quiet);
        // Done before the session exists, so messages from creating the iterator can reach the
        // sink.
        logger.forward_to(&sink);
        TraceDataSource source(reader);
        const IBufferDataSource_t ds = source.interface();
        // Declared after logger, source and ds, and so destroyed before the things it uses.
        IteratorSession session(plugins, ds, logger);
        result.no_iterator = !session.usable();

        Progress progress(options.progress, reader.size_hint());
        convert_occurrences(session.iterator(), source, sink, options, result, progress);
        // Read after the loop, when the count is final, and inside the block, where logger still
        // exists.
        result.unbound_ids = logger.unbound_ids();
    }
    sink.end();
    result.fault = reader.fault();
    result.error = reader.error();
    return result;
}

}  // namespace qm::json::engine
