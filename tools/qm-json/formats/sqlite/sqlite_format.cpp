#include "qm-json/formats/sqlite/sqlite_format.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "qm-json/formats/sqlite/database_builder.h"
#include "qm-json/formats/sqlite/trace_loader.h"

namespace qm::json::formats::sqlite {

namespace {

// The database is built in the output's temporary, from part files beside
// it (removed with it). Traces may be converted at once; each one's parts
// join the database in the order the traces were given, as soon as the
// traces before it are in.
class SqliteOutput final : public Output {
  public:
    SqliteOutput(tools::OutputFile& file, const Settings& settings)
        : file_(file), settings_(settings), builder_(file.path(), settings.traces == 1, settings) {}

    engine::EventSink& start_trace(const TraceFile& trace) override {
        std::lock_guard lock(mutex_);
        TraceLoader::Setup setup;
        setup.trace = static_cast<int64_t>(trace.index + 1);
        for (size_t p = 0; p < Parts::kCount; ++p) {
            // A single trace's occurrences are the database itself.
            const bool in_place = settings_.traces == 1 && p == Parts::kOccurrences;
            setup.parts.push_back(in_place ? file_.path() : file_.companion(++companions_));
        }
        setup.rules = settings_.timeline;
        setup.with_json = settings_.sqlite_json;
        setup.failed = &failed_;
        Loading& l = loading_[trace.index];
        l.file = trace;
        l.loader = std::make_unique<TraceLoader>(std::move(setup));
        return *l.loader;
    }

    void end_trace(const TraceFile& trace, const std::string& fault) override {
        std::unique_ptr<TraceLoader> loader;
        {
            std::lock_guard lock(mutex_);
            loader = std::move(loading_[trace.index].loader);
        }
        auto summary = std::make_unique<TraceSummary>();
        summary->file = trace;
        const bool written = loader->close(fault, *summary);
        const std::string error = loader->error();
        loader.reset();
        {
            std::lock_guard lock(mutex_);
            if (!written) note(error);
            loading_[trace.index].summary = std::move(summary);
        }
        // A thread already joining takes this trace too when it is next; the
        // converting threads never wait for a join.
        std::unique_lock joining(join_mutex_, std::try_to_lock);
        if (joining) join_ready();
    }

    bool takes_traces_at_once() const override { return true; }

    bool finish() override {
        std::lock_guard joining(join_mutex_);
        join_ready();
        std::lock_guard lock(mutex_);
        if (error_.empty() && !builder_.finish()) note(builder_.error());
        return error_.empty();
    }
    std::string error() const override {
        std::lock_guard lock(mutex_);
        return error_;
    }
    bool failed() const override { return failed_.load(std::memory_order_relaxed); }

  private:
    struct Loading {
        TraceFile file;
        std::unique_ptr<TraceLoader> loader;
        std::unique_ptr<TraceSummary> summary;
    };

    void note(const std::string& error) {
        if (error_.empty()) error_ = error;
        failed_.store(true, std::memory_order_relaxed);
    }

    // The traces through, in order, up to the first still converting; with
    // join_mutex_ held.
    void join_ready() {
        for (;;) {
            std::unique_ptr<TraceSummary> next;
            bool go_on = false;
            {
                std::lock_guard lock(mutex_);
                const auto it = loading_.find(joined_);
                if (it == loading_.end() || it->second.summary == nullptr) return;
                next = std::move(it->second.summary);
                loading_.erase(it);
                go_on = error_.empty();
            }
            const bool added = go_on && builder_.add(*next);
            for (const std::string& path : next->parts) {
                if (path != file_.path()) std::remove(path.c_str());
            }
            std::lock_guard lock(mutex_);
            if (go_on && !added) note(builder_.error());
            ++joined_;
        }
    }

    tools::OutputFile& file_;
    const Settings& settings_;
    mutable std::mutex mutex_;  // what follows but the builder
    std::mutex join_mutex_;     // the builder, and joined_'s growth
    std::atomic<bool> failed_{false};
    DatabaseBuilder builder_;
    std::map<size_t, Loading> loading_;  // by trace index
    size_t joined_ = 0;                  // traces in the database
    size_t companions_ = 0;
    std::string error_;
};

}  // namespace

std::unique_ptr<Output> make_output(tools::OutputFile& file, const Settings& settings) {
    return std::make_unique<SqliteOutput>(file, settings);
}

}  // namespace qm::json::formats::sqlite
