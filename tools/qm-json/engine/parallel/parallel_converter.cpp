#include "qm-json/engine/parallel/parallel_converter.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "qm-json/engine/host_logger.h"
#include "qm-json/engine/parallel/chunk_converter.h"
#include "qm-json/engine/parallel/chunk_cutter.h"
#include "qm-json/engine/parallel/recorded_sink.h"
#include "qm-json/engine/progress.h"
#include "qm-json/output/fd_writer.h"

namespace qm::json::engine {

namespace {

// The threads and the window of chunks between them: one cuts chunks ahead
// of the workers, the workers convert them, the caller's thread takes them
// in trace order. Chunk k lives in slot k % slots from its cut until it is
// consumed, so at most `slots` chunks are in flight.
class Pipeline {
  public:
    // False ends the run after that chunk.
    using Consume = std::function<bool(const ChunkPlan&, const ChunkOutput&)>;

    Pipeline(const ChunkJob& job, ChunkCutter& cutter, unsigned workers, uint64_t id_map_budget)
        : job_(job),
          cutter_(cutter),
          workers_(workers),
          slots_(2 * static_cast<size_t>(workers)),
          id_map_budget_(id_map_budget) {
        for (unsigned i = 0; i < workers; ++i)
            fields_.push_back(std::make_unique<records::FieldReader>(&shapes_));
    }

    // consume sees every chunk, in trace order, on the calling thread. False
    // when not even one worker could be started (no memory for a thread).
    bool run(const Consume& consume) {
        std::vector<std::thread> threads;
        threads.reserve(workers_ + 1);
        // The cutter and as many workers as the system gives: any number
        // gives the same output.
        try {
            threads.emplace_back([this] { cut(); });
            for (unsigned i = 0; i < workers_; ++i) threads.emplace_back([this, i] { work(*fields_[i]); });
        } catch (const std::system_error&) {
            if (threads.size() < 2) {
                stop();
                for (std::thread& t : threads) t.join();
                return false;
            }
        }
        for (uint64_t k = 0;; ++k) {
            Slot& slot = slots_[k % slots_.size()];
            {
                std::unique_lock lock(mutex_);
                done_.wait(lock, [&] { return (k < cut_ && slot.done) || (cut_all_ && k >= cut_); });
                if (k >= cut_) break;
            }
            const bool go_on = consume(slot.plan, slot.output);
            {
                std::lock_guard lock(mutex_);
                slot.done = false;
                consumed_ = k + 1;
                if (!go_on) stopped_ = cut_all_ = true;
            }
            if (!go_on) {
                room_.notify_all();
                work_.notify_all();
                maps_.notify_all();
                break;
            }
            room_.notify_one();
        }
        for (std::thread& t : threads) t.join();
        return true;
    }

  private:
    struct Slot {
        ChunkPlan plan;
        ChunkOutput output;
        bool done = false;
    };

    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = cut_all_ = true;
        }
        room_.notify_all();
        work_.notify_all();
        maps_.notify_all();
    }

    void cut() {
        for (bool more = true; more;) {
            uint64_t k = 0;
            {
                std::unique_lock lock(mutex_);
                room_.wait(lock, [&] { return stopped_ || cut_ < consumed_ + slots_.size(); });
                if (stopped_) return;
                k = cut_;
            }
            bool got = false;
            try {
                got = cutter_.cut(slots_[k % slots_.size()].plan);
            } catch (const std::bad_alloc&) {
                cutter_.abandon("out of memory");
            }
            more = got && !cutter_.finished();
            {
                std::lock_guard lock(mutex_);
                if (got) ++cut_;
                cut_all_ = !more;
            }
            if (more) {
                work_.notify_one();
            } else {
                work_.notify_all();
                done_.notify_all();
            }
        }
    }

    void work(records::FieldReader& fields) {
        for (;;) {
            uint64_t k = 0;
            uint64_t maps = 0;
            {
                std::unique_lock lock(mutex_);
                work_.wait(lock, [&] { return taken_ < cut_ || cut_all_; });
                if (taken_ >= cut_ || stopped_) return;
                k = taken_++;
                // The iterators' id maps together within the budget, one
                // always: the lowest chunk waiting runs once the others end.
                maps = slots_[k % slots_.size()].plan.id_map_bytes;
                maps_.wait(
                    lock, [&] { return stopped_ || live_maps_ == 0 || live_maps_ + maps <= id_map_budget_; });
                if (stopped_) return;
                live_maps_ += maps;
            }
            Slot& slot = slots_[k % slots_.size()];
            try {
                convert_chunk(job_, slot.plan, slot.output, fields);
            } catch (const std::bad_alloc&) {
                slot.output.counts.out_of_memory = true;
            }
            {
                std::lock_guard lock(mutex_);
                slot.done = true;
                live_maps_ -= maps;
            }
            maps_.notify_all();
            done_.notify_all();
        }
    }

    const ChunkJob& job_;
    ChunkCutter& cutter_;
    const unsigned workers_;
    std::vector<Slot> slots_;
    // Each worker's, and the shapes the recordings point to: they outlive
    // the workers, until the last recording is replayed. One record kind has
    // one shape whichever worker read it, so that the replay's notes on it
    // are one.
    records::ShapeLibrary shapes_;
    std::vector<std::unique_ptr<records::FieldReader>> fields_;

    std::mutex mutex_;              // guards what follows and the slots' done flags
    std::condition_variable room_;  // the cutter: a slot came free
    std::condition_variable work_;  // the workers: a chunk was cut, or all are
    std::condition_variable done_;  // the consumer: a chunk was converted, or none is left
    std::condition_variable maps_;  // the workers: id map memory came free
    uint64_t cut_ = 0;              // chunks cut so far
    uint64_t taken_ = 0;            // of those, taken by a worker
    uint64_t consumed_ = 0;         // of those, consumed
    bool cut_all_ = false;
    bool stopped_ = false;  // the consumer wants no more chunks
    const uint64_t id_map_budget_;
    uint64_t live_maps_ = 0;  // the id maps of the chunks being converted
};

// Gives back the pages of a file mapping that lie wholly before `end`.
class PageDropper {
  public:
    PageDropper(std::span<const uint8_t> mapping, bool enabled)
        : mapping_(mapping), enabled_(enabled), page_(static_cast<uint64_t>(::sysconf(_SC_PAGESIZE))) {}

    void drop_before(uint64_t end) {
        if (!enabled_) return;
        const uint64_t to = end / page_ * page_;
        // Each call makes every thread's processor forget the range's
        // addresses: a few large calls cost less than many small ones.
        if (to < dropped_ + kAtLeast) return;
        ::madvise(const_cast<uint8_t*>(mapping_.data()) + dropped_, to - dropped_, MADV_DONTNEED);
        dropped_ = to;
    }

  private:
    static constexpr uint64_t kAtLeast = 4u << 20;

    std::span<const uint8_t> mapping_;
    bool enabled_;
    uint64_t page_;
    uint64_t dropped_ = 0;
};

// The body of a conversion after the header: the workers, and in order for
// each chunk consume(), its messages, the progress line and the pages.
void run_chunks(const PluginSet& plugins, const ParallelInput& input, const std::string& source_name,
                const ConvertOptions& options, const SinkShape& shape, ChunkCutter& cutter,
                ConvertResult& result, const std::function<bool(const ChunkOutput&)>& consume) {
    HostLogger logger(source_name, options.quiet);
    plugins.set_logger(logger.logger());
    {
        const ChunkJob job{plugins, input.trace, source_name, input.max_id, options, shape};
        const uint64_t chunks = input.trace.size() / std::max<size_t>(input.chunk_bytes, 1) + 1;
        const auto workers = static_cast<unsigned>(std::clamp<uint64_t>(chunks, 1, std::max(input.jobs, 1u)));
        Pipeline pipeline(job, cutter, workers, input.id_map_budget);
        Progress progress(options.progress, input.trace.size());
        PageDropper pages(input.trace, input.drop_behind);
        const bool started = pipeline.run([&](const ChunkPlan& plan, const ChunkOutput& out) {
            // What a worker left when it ran out of memory is no output.
            if (out.counts.out_of_memory) {
                result.out_of_memory = true;
                return false;
            }
            const bool go_on = consume(out);
            logger.show(out.messages);
            result.events += out.counts.events;
            result.written += out.counts.written;
            result.without_data += out.counts.without_data;
            result.no_iterator = result.no_iterator || out.counts.no_iterator;
            result.unbound_ids += out.messages.unbound_ids;
            progress.update(plan.end, result.events);
            pages.drop_before(plan.end);
            // An iterator that lost an id has made the output worthless.
            return go_on && out.messages.unbound_ids == 0 && !(input.should_stop && input.should_stop());
        });
        if (!started) result.out_of_memory = true;
    }
    plugins.set_logger(nullptr);
    logger.finish();
}

// Whole writes to a descriptor; after a failure nothing more is written.
// The chunks' text, written as the one-pass converter writes: a closed pipe
// ends the run quietly, as a shell pipeline expects.
class FdOutput {
  public:
    explicit FdOutput(int fd) : writer_(fd, output::BrokenPipe::end_quietly, output::TextBuffer::kCapacity) {}
    void write(std::string_view s) { writer_.write_and_wait(s.data(), s.size()); }
    int error() const { return writer_.failed() ? writer_.error_number() : 0; }

  private:
    output::FdWriter writer_;
};

}  // namespace

ConvertResult convert_parallel(const PluginSet& plugins, const ParallelInput& input,
                               const std::string& source_name, EventSink& sink, const ConvertOptions& options,
                               bool reads_records) {
    if (!plugins.can_set_logger()) {
        // The library's own logger would print the workers' messages as they
        // come, out of order: one pass keeps them in order.
        trace::MemoryInput bytes(input.trace.data(), input.trace.size());
        trace::TraceReader reader(bytes, source_name, input.max_id);
        return convert(plugins, reader, source_name, sink, options);
    }
    ConvertResult result;
    ChunkCutter cutter(input.trace, source_name, input.max_id, input.chunk_bytes);
    sink.begin();
    if (cutter.read_header()) {
        Replay replay(sink);
        SinkShape shape;
        shape.reads_records = reads_records;
        shape.needs = sink.record_needs();
        run_chunks(plugins, input, source_name, options, shape, cutter, result, [&](const ChunkOutput& out) {
            replay.play(out.recording);
            return true;
        });
    }
    sink.end();
    result.fault = cutter.fault();
    result.error = cutter.error();
    return result;
}

ParallelResult convert_parallel(const PluginSet& plugins, const ParallelInput& input,
                                const std::string& source_name, int fd, const SinkShape& shape,
                                const ConvertOptions& options) {
    ParallelResult r;
    if (!plugins.can_set_logger()) {
        output::TextBuffer text = output::TextBuffer::to_fd(fd);
        const std::unique_ptr<EventSink> sink = shape.make_sink(text);
        r.result = convert_parallel(plugins, input, source_name, *sink, options);
        if (!text.flush()) r.write_error = text.error_number();
        return r;
    }
    // The chunks' text as it stands, between the framing's pieces.
    const Framing& framing = *shape.framing;
    FdOutput out(fd);
    bool any = false;
    out.write(framing.prefix);
    ChunkCutter cutter(input.trace, source_name, input.max_id, input.chunk_bytes);
    if (cutter.read_header()) {
        run_chunks(plugins, input, source_name, options, shape, cutter, r.result,
                   [&](const ChunkOutput& chunk) {
                       if (!chunk.text.empty()) {
                           if (any) out.write(framing.separator);
                           out.write(chunk.text);
                           any = true;
                       }
                       // After a failed write nothing more is converted, as in one pass.
                       return out.error() == 0;
                   });
    }
    out.write(any ? framing.suffix : framing.suffix_when_empty);
    r.result.fault = cutter.fault();
    r.result.error = cutter.error();
    r.write_error = out.error();
    return r;
}

}  // namespace qm::json::engine
