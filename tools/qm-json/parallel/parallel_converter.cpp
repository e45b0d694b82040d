#include "parallel/parallel_converter.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "host_logger.h"
#include "parallel/chunk_converter.h"
#include "parallel/chunk_cutter.h"
#include "parallel/recorded_sink.h"
#include "progress.h"

namespace qm::json {

namespace {

// The workers and the window of chunks between the serial pass and the
// ordered writer. Chunk k lives in slot k % slots from its cut until it is
// written.
class Pipeline {
  public:
    using Consume = std::function<void(const ChunkPlan&, const ChunkOutput&)>;

    Pipeline(const ChunkJob& job, ChunkCutter& cutter, unsigned workers)
        : job_(job), cutter_(cutter), workers_(workers), slots_(2 * static_cast<size_t>(workers)) {}

    // consume sees every chunk, in trace order, on the calling thread.
    void run(const Consume& consume) {
        std::vector<std::thread> threads;
        threads.reserve(workers_);
        for (unsigned i = 0; i < workers_; ++i) threads.emplace_back([this] { work(); });
        for (uint64_t k = 0;; ++k) {
            Slot& slot = slots_[k % slots_.size()];
            {
                std::unique_lock lock(mutex_);
                chunk_done_.wait(lock, [&] { return (k < cut_ && slot.done) || (cut_all_ && k >= cut_); });
                if (!(k < cut_ && slot.done)) break;
            }
            consume(slot.plan, slot.output);
            {
                std::lock_guard lock(mutex_);
                slot.done = false;
                written_ = k + 1;
            }
            slot_free_.notify_all();
        }
        for (std::thread& t : threads) t.join();
    }

  private:
    struct Slot {
        ChunkPlan plan;
        ChunkOutput output;
        bool done = false;
    };

    void work() {
        for (;;) {
            Slot* slot = nullptr;
            {
                // One cutter at a time; it waits for room in the window first.
                std::lock_guard cutting(cut_mutex_);
                uint64_t k = 0;
                {
                    std::unique_lock lock(mutex_);
                    slot_free_.wait(lock, [&] { return cut_all_ || cut_ < written_ + slots_.size(); });
                    if (cut_all_) return;
                    k = cut_;
                }
                slot = &slots_[k % slots_.size()];
                const bool got = cutter_.cut(slot->plan);
                {
                    std::lock_guard lock(mutex_);
                    if (got) ++cut_;
                    if (cutter_.finished()) cut_all_ = true;
                }
                if (cutter_.finished()) {
                    chunk_done_.notify_all();
                    slot_free_.notify_all();
                }
                if (!got) return;
            }
            convert_chunk(job_, slot->plan, slot->output);
            {
                std::lock_guard lock(mutex_);
                slot->done = true;
            }
            chunk_done_.notify_all();
        }
    }

    const ChunkJob& job_;
    ChunkCutter& cutter_;
    const unsigned workers_;
    std::vector<Slot> slots_;

    std::mutex cut_mutex_;
    std::mutex mutex_;  // guards what follows and the slots' done flags
    std::condition_variable chunk_done_;
    std::condition_variable slot_free_;
    uint64_t cut_ = 0;      // chunks cut so far
    uint64_t written_ = 0;  // chunks consumed so far
    bool cut_all_ = false;
};

// Gives back the pages of a file mapping that lie wholly before `end`.
class PageDropper {
  public:
    PageDropper(std::span<const uint8_t> mapping, bool enabled)
        : mapping_(mapping), enabled_(enabled), page_(static_cast<uint64_t>(::sysconf(_SC_PAGESIZE))) {}

    void drop_before(uint64_t end) {
        if (!enabled_) return;
        const uint64_t to = end / page_ * page_;
        if (to <= dropped_) return;
        ::madvise(const_cast<uint8_t*>(mapping_.data()) + dropped_, to - dropped_, MADV_DONTNEED);
        dropped_ = to;
    }

  private:
    std::span<const uint8_t> mapping_;
    bool enabled_;
    uint64_t page_;
    uint64_t dropped_ = 0;
};

// The body of a conversion after the header: the workers, and in order for
// each chunk consume(), its messages, the progress line and the pages.
void run_chunks(const PluginSet& plugins, const ParallelInput& input, const std::string& source_name,
                const ConvertOptions& options, ChunkCutter& cutter, ConvertResult& result,
                const std::function<void(const ChunkOutput&)>& consume) {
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
            consume(out);
            logger.show(out.messages);
            result.events += out.counts.events;
            result.written += out.counts.written;
            result.without_data += out.counts.without_data;
            result.no_iterator = result.no_iterator || out.counts.no_iterator;
            progress.update(plan.end, result.events);
            pages.drop_before(plan.end);
        });
    }
    plugins.set_logger(nullptr);
    logger.finish();
}

// Whole writes to a descriptor; after a failure nothing more is written.
class FdOutput {
  public:
    explicit FdOutput(int fd) : fd_(fd) {}
    void write(std::string_view s) {
        while (!s.empty() && error_ == 0) {
            const ssize_t n = ::write(fd_, s.data(), s.size());
            if (n < 0) {
                if (errno != EINTR) error_ = errno;
                continue;
            }
            s.remove_prefix(static_cast<size_t>(n));
        }
    }
    int error() const { return error_; }

  private:
    int fd_;
    int error_ = 0;
};

}  // namespace

ConvertResult convert_parallel(const PluginSet& plugins, const ParallelInput& input,
                               const std::string& source_name, EventSink& sink,
                               const ConvertOptions& options) {
    ConvertResult result;
    ChunkCutter cutter(input.trace, source_name, input.max_id, input.chunk_bytes);
    sink.begin();
    if (cutter.read_header()) {
        Replay replay(sink);
        run_chunks(plugins, input, source_name, options, cutter, result,
                   [&](const ChunkOutput& out) { replay.play(out.recording); });
    }
    sink.end();
    result.fault = cutter.fault();
    result.error = cutter.error();
    return result;
}

ParallelResult convert_parallel(const PluginSet& plugins, const ParallelInput& input,
                                const std::string& source_name, int fd, const ConvertOptions& options) {
    ParallelResult r;
    if (!writes_chunk_text(options)) {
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
            if (chunk.text.empty()) return;
            if (array && any) out.write(",\n");
            out.write(chunk.text);
            any = true;
        });
    }
    if (array) out.write(any ? "\n]\n" : "]\n");
    r.result.fault = cutter.fault();
    r.result.error = cutter.error();
    r.write_error = out.error();
    return r;
}

}  // namespace qm::json
