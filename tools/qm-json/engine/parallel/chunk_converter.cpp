#include "qm-json/engine/parallel/chunk_converter.h"

#include <memory>

#include "qm-json/engine/parallel/bindings_first_source.h"
#include "qm-json/engine/progress.h"
#include "qm-json/engine/trace_data_source.h"

namespace qm::json::engine {

void ChunkOutput::clear() {
    // A buffer that one odd chunk blew up is not kept for the next.
    constexpr size_t kKeep = 64u << 20;
    if (text.capacity() > kKeep) std::string().swap(text);
    if (recording.bytes.capacity() > kKeep) std::string().swap(recording.bytes);
    if (recording.field_bytes.capacity() > kKeep) std::string().swap(recording.field_bytes);
    if (recording.values.capacity() * sizeof(records::FieldValue) > kKeep) {
        std::vector<records::FieldValue>().swap(recording.values);
    }
    text.clear();
    recording.clear();
    messages.clear();
    counts = ConvertResult{};
}

namespace {

// The iterator's life, without the logger switch: the process-wide logger
// stays the same for all workers for the whole conversion.
class ChunkIterator {
  public:
    ChunkIterator(const PluginSet& plugins, const IBufferDataSource_t& source) {
        plugins.create_iterator(&source, &it_);
        // An iterator without state still answers every call harmlessly.
        plugins.register_all(it_.self, it_.iterator_type(it_.self));
    }
    ChunkIterator(const ChunkIterator&) = delete;
    ChunkIterator& operator=(const ChunkIterator&) = delete;
    ~ChunkIterator() { it_.free(it_.self); }

    EventIterator_t& get() { return it_; }

  private:
    EventIterator_t it_{};
};

}  // namespace

void convert_chunk(const ChunkJob& job, const ChunkPlan& plan, ChunkOutput& out,
                   records::FieldReader& fields) {
    out.clear();
    const bool direct = job.shape.framing.has_value();
    // Room for the text at once: a string that doubles its way up leaves
    // each smaller block behind in the heap, resident, for every slot.
    constexpr size_t kTextPerTraceByte = 8;
    std::string& grows = direct ? out.text : out.recording.bytes;
    grows.reserve(static_cast<size_t>(plan.end - plan.begin) * kTextPerTraceByte);
    output::TextBuffer text = output::TextBuffer::to_string(&out.text);
    std::unique_ptr<EventSink> sink;
    if (direct) {
        // The JSON array's brackets and the commas between chunks are the
        // ordered writer's: begin and end are not called here.
        records::FieldReader::share_on_this_thread(&fields);
        sink = job.shape.make_sink(text);
        records::FieldReader::share_on_this_thread(nullptr);
    } else {
        // The statistics count occurrences; the timeline, the database and
        // the page look at the records too.
        const records::RecordNeeds needs =
            job.shape.reads_records ? job.shape.needs : records::RecordNeeds{.fields = false, .text = false};
        sink = std::make_unique<RecordedSink>(out.recording, needs, fields);
    }

    trace::MemoryInput input(job.trace.data() + plan.begin, plan.end - plan.begin);
    trace::TraceReader reader(input, job.source_name, job.max_id);
    TraceDataSource records(reader);
    const IBufferDataSource_t records_interface = records.interface();
    BindingsFirstSource source(*plan.bindings, records_interface);
    const IBufferDataSource_t source_interface = source.interface();

    // Registration logs (a name that two plug-ins register) once per
    // iterator: a sequential run shows them once, so only the first chunk's
    // are kept. Every message also goes to the chunk's sink, as one pass
    // hands them to its sink.
    CapturedMessages registration;
    if (plan.index == 0) {
        HostLogger::capture_on_this_thread(&out.messages, sink.get());
    } else {
        HostLogger::capture_on_this_thread(&registration);
    }
    {
        ChunkIterator it(job.plugins, source_interface);
        HostLogger::capture_on_this_thread(&out.messages, sink.get());
        out.counts.no_iterator = it.get().self == nullptr;

        // Occurrences count on from the chunk's first; the sinks that frame
        // each one alone learn the trace's start as they would have.
        out.counts.events = plan.first_seq;
        if (direct && plan.trace_start) sink->trace_start(*plan.trace_start);
        Progress no_progress(false, 0);
        convert_occurrences(it.get(), records, *sink, job.options, out.counts, no_progress);
    }
    HostLogger::capture_on_this_thread(nullptr);
    out.counts.events -= plan.first_seq;
    text.flush();
}

}  // namespace qm::json::engine
