// Work handed from the thread that makes it to a thread of the pipe's own,
// in batches: the maker fills a batch and goes on while the pipe's thread
// applies the batches before it, in order. The queue is bounded, so memory
// stays within a few batches whatever the trace's length, and a batch is
// reused once applied.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qm::json::formats::sqlite {

// A value of a row, its text or bytes in the batch's bytes.
struct Cell {
    enum class Kind : uint8_t { null, integer, real, text, blob };
    Kind kind = Kind::null;
    int64_t i = 0;
    double d = 0;
    size_t at = 0;
    size_t size = 0;
};

template <class Command>
struct Batch {
    std::vector<Command> commands;
    std::vector<Cell> cells;
    std::string bytes;

    // Where text is kept, for a command or cell to name.
    size_t keep(std::string_view text) {
        const size_t at = bytes.size();
        bytes.append(text);
        return at;
    }
    std::string_view bytes_at(size_t at, size_t size) const {
        return std::string_view(bytes).substr(at, size);
    }
    void clear() {
        commands.clear();
        cells.clear();
        bytes.clear();
    }
};

template <class Command>
class BatchPipe {
  public:
    // Commands per batch, and batches waiting at most: a few megabytes.
    static constexpr size_t kBatchCommands = 2048;
    static constexpr size_t kQueuedBatches = 4;

    using Apply = std::function<void(const Batch<Command>&)>;

    explicit BatchPipe(Apply apply) : apply_(std::move(apply)), current_(std::make_unique<Batch<Command>>()) {
        thread_ = std::thread([this] { run(); });
    }
    BatchPipe(const BatchPipe&) = delete;
    BatchPipe& operator=(const BatchPipe&) = delete;
    // What is still queued is dropped.
    ~BatchPipe() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            queue_.clear();
        }
        changed_.notify_all();
        thread_.join();
    }

    // The batch being filled; push() a command once its cells and bytes are in.
    Batch<Command>& current() { return *current_; }
    void push(Command command) {
        current_->commands.push_back(std::move(command));
        if (current_->commands.size() >= kBatchCommands) hand_over(false);
    }
    // Everything pushed is applied when this returns.
    void drain() { hand_over(true); }

  private:
    void hand_over(bool wait_for_empty) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return queue_.size() < kQueuedBatches || stopping_; });
        if (!current_->commands.empty()) {
            queue_.push_back(std::move(current_));
            if (!spare_.empty()) {
                current_ = std::move(spare_.back());
                spare_.pop_back();
            } else {
                current_ = std::make_unique<Batch<Command>>();
            }
            changed_.notify_all();
        }
        if (wait_for_empty) changed_.wait(lock, [&] { return (queue_.empty() && !busy_) || stopping_; });
    }

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return !queue_.empty() || stopping_; });
            if (stopping_) return;
            std::unique_ptr<Batch<Command>> batch = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
            lock.unlock();
            changed_.notify_all();
            apply_(*batch);
            batch->clear();
            lock.lock();
            spare_.push_back(std::move(batch));
            busy_ = false;
            changed_.notify_all();
        }
    }

    Apply apply_;
    std::unique_ptr<Batch<Command>> current_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<Batch<Command>>> queue_;
    std::vector<std::unique_ptr<Batch<Command>>> spare_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;  // last: it starts once everything above is made
};

}  // namespace qm::json::formats::sqlite
