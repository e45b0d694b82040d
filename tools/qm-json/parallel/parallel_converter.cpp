#include "parallel/parallel_converter.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "fd_writer.h"
#include "host_logger.h"
#include "parallel/chunk_converter.h"
#include "parallel/chunk_cutter.h"
#include "parallel/recorded_sink.h"
#include "progress.h"

namespace qm::json {

namespace {

// The threads and the window of chunks between them: one cuts chunks ahead
// of the workers, the workers convert them, the caller's thread takes them
// in trace order. Chunk k lives in slot k % slots from its cut until it is
// consumed, so at most `slots` chunks are in flight.
class Pipeline {
  public:
    // False ends the run after that chunk.
    using Consume = std::function<bool(const ChunkPlan&, const ChunkOutput&)>;

    Pipeline(const ChunkJob& job, ChunkCutter& cutter, unsigned workers)
        : job_(job), cutter_(cutter), workers_(workers), slots_(2 * static_cast<size_t>(workers)) {}

    // consume sees every chunk, in trace order, on the calling thread.
    void run(const Consume& consume) {
        std::vector<std::thread> threads;
        threads.reserve(workers_ + 1);
        threads.emplace_back([this] { cut(); });
        for (unsigned i = 0; i < workers_; ++i) threads.emplace_back([this] { work(); });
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
                break;
            }
            room_.notify_one();
        }
        for (std::thread& t : threads) t.join();
    }

  private:
    struct Slot {
        ChunkPlan plan;
        ChunkOutput output;
        bool done = false;
    };

    void cut() {
        for (bool more = true; more;) {
            uint64_t k = 0;
            {
                std::unique_lock lock(mutex_);
                room_.wait(lock, [&] { return stopped_ || cut_ < consumed_ + slots_.size(); });
                if (stopped_) return;
                k = cut_;
            }
            const bool got = cutter_.cut(slots_[k % slots_.size()].plan);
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

    void work() {
        for (;;) {
            uint64_t k = 0;
            {
                std::unique_lock lock(mutex_);
                work_.wait(lock, [&] { return taken_ < cut_ || cut_all_; });
                if (taken_ >= cut_ || stopped_) return;
                k = taken_++;
            }
            Slot& slot = slots_[k % slots_.size()];
            convert_chunk(job_, slot.plan, slot.output);
            {
                std::lock_guard lock(mutex_);
                slot.done = true;
            }
            done_.notify_all();
        }
    }

    const ChunkJob& job_;
    ChunkCutter& cutter_;
    const unsigned workers_;
    std::vector<Slot> slots_;

    std::mutex mutex_;              // guards what follows and the slots' done flags
    std::condition_variable room_;  // the cutter: a slot came free
    std::condition_variable work_;  // the workers: a chunk was cut, or all are
    std::condition_variable done_;  // the consumer: a chunk was converted, or none is left
    uint64_t cut_ = 0;              // chunks cut so far
    uint64_t taken_ = 0;            // of those, taken by a worker
    uint64_t consumed_ = 0;         // of those, consumed
    bool cut_all_ = false;
    bool stopped_ = false;  // the consumer wants no more chunks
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
                const ConvertOptions& options, ChunkCutter& cutter, ConvertResult& result,
                const std::function<bool(const ChunkOutput&)>& consume) {
    HostLogger logger(source_name, options.quiet);
    plugins.set_logger(logger.logger());
    {
        const ChunkJob job{plugins, input.trace, source_name, input.max_id, options};
        const uint64_t chunks = input.trace.size() / std::max<size_t>(input.chunk_bytes, 1) + 1;
        const auto workers = static_cast<unsigned>(std::clamp<uint64_t>(chunks, 1, std::max(input.jobs, 1u)));
        Pipeline pipeline(job, cutter, workers);
        Progress progress(options.progress, input.trace.size());
        PageDropper pages(input.trace, input.drop_behind);
        pipeline.run([&](const ChunkPlan& plan, const ChunkOutput& out) {
            const bool go_on = consume(out);
            logger.show(out.messages);
            result.events += out.counts.events;
            result.written += out.counts.written;
            result.without_data += out.counts.without_data;
            result.no_iterator = result.no_iterator || out.counts.no_iterator;
            progress.update(plan.end, result.events);
            pages.drop_before(plan.end);
            return go_on && !(input.should_stop && input.should_stop());
        });
    }
    plugins.set_logger(nullptr);
    logger.finish();
}

// Whole writes to a descriptor; after a failure nothing more is written.
// The chunks' text, written as the one-pass converter writes: a closed pipe
// ends the run quietly, as a shell pipeline expects.
class FdOutput {
  public:
    explicit FdOutput(int fd) : writer_(fd, BrokenPipe::end_quietly) {}
    void write(std::string_view s) { writer_.write_and_wait(s.data(), s.size()); }
    int error() const { return writer_.failed() ? writer_.error_number() : 0; }

  private:
    FdWriter writer_;
};

}  // namespace

ConvertResult convert_parallel(const PluginSet& plugins, const ParallelInput& input,
                               const std::string& source_name, EventSink& sink,
                               const ConvertOptions& options) {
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
        run_chunks(plugins, input, source_name, options, cutter, result, [&](const ChunkOutput& out) {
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
                                const std::string& source_name, int fd, const ConvertOptions& options) {
    ParallelResult r;
    if (!writes_chunk_text(options) || !plugins.can_set_logger()) {
        TextBuffer text = TextBuffer::to_fd(fd);
        const std::unique_ptr<EventSink> sink = make_sink(options, text);
        r.result = convert_parallel(plugins, input, source_name, *sink, options);
        if (!text.flush()) r.write_error = text.error_number();
        return r;
    }
    // The chunks' text as it stands; for the JSON array its brackets, and a
    // comma where one chunk's objects follow another's.
    const bool array = options.format == Format::json;
    FdOutput out(fd);
    bool any = false;
    if (array) out.write("[\n");
    ChunkCutter cutter(input.trace, source_name, input.max_id, input.chunk_bytes);
    if (cutter.read_header()) {
        run_chunks(plugins, input, source_name, options, cutter, r.result, [&](const ChunkOutput& chunk) {
            if (!chunk.text.empty()) {
                if (array && any) out.write(",\n");
                out.write(chunk.text);
                any = true;
            }
            // After a failed write nothing more is converted, as in one pass.
            return out.error() == 0;
        });
    }
    if (array) out.write(any ? "\n]\n" : "]\n");
    r.result.fault = cutter.fault();
    r.result.error = cutter.error();
    r.write_error = out.error();
    return r;
}

}  // namespace qm::json
