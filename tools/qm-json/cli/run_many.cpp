/*
 * Converts several traces in one run, either into one output per trace in a folder or into a
 * single shared database. run_many opens the inputs, pins one logger for the threads and hands
 * over to ManyTraces. There a runner thread starts workers that claim jobs by index, while the
 * calling thread waits for the jobs in input order, prints their captured messages and gathers the
 * exit status. A job's result passes between the two sides through its done flag, guarded by the
 * mutex.
 */
#include "qm-json/cli/run_many.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "common/output_file.h"
#include "qm-json/cli/exit_codes.h"
#include "qm-json/cli/messages.h"
#include "qm-json/cli/run_steps.h"
#include "qm-json/cli/trace_inputs.h"
#include "qm-json/engine/converter.h"
#include "qm-json/engine/host_logger.h"
#include "qm-json/engine/parallel/job_count.h"
#include "trace_file/trace_reader.h"

namespace qm::json::cli {

namespace {

// The more serious of two statuses: a failed write or read over a missing
// iterator over an output not made over a fault in a trace.
int graver(int a, int b) {
    // The exit codes' own numbers do not follow severity: 73 (output not created) ranks below 70
    // (no iterator). So graver(65, 74) compares ranks 1 and 4 and gives 74. On equal ranks the
    // first argument stays.
    const auto rank = [](int status) {
        switch (status) {
            case kExitOk:
                return 0;
            case kExitDataError:
                return 1;
            case kExitCantCreate:
                return 2;
            case kExitSoftware:
                return 3;
            default:
                return 4;
        }
    };
    return rank(b) > rank(a) ? b : a;
}

// An empty path, which stands for standard output, is not a folder, and neither is a path that
// stat cannot read.
bool is_folder(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string base_name(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "DIR/<trace's name without .qmtb>.<extension>"
std::string target_in(const std::string& folder, const std::string& trace, std::string_view extension) {
    // For folder "out", trace "a/b.qmtb" and extension "json" this gives "out/b.json". A trace
    // named just ".qmtb" keeps its name, since cutting it would leave an empty stem. The folder
    // must not be empty, because its last character is read.
    std::string stem = base_name(trace);
    if (stem.size() > 5 && stem.compare(stem.size() - 5, 5, ".qmtb") == 0) stem.resize(stem.size() - 5);
    return folder + (folder.back() == '/' ? "" : "/") + stem + "." + std::string(extension);
}

// One trace's work and what came of it. The worker that claimed the job fills it in without the
// lock, so other threads must not read the results until done is seen under the mutex.
struct Job {
    Input* in = nullptr;
    std::string target;  // its own output, in -o DIR
    engine::ConvertResult result;
    engine::CapturedMessages messages;
    Outcome outcome;  // of its own output
    bool started = false;
    bool done = false;
};

// Holds references to the command line, plug-ins and inputs, which must outlive it. jobs_ gets its
// full size in the constructor and never grows, so references to a Job stay valid across threads.
class ManyTraces {
  public:
    ManyTraces(CommandLine& cl, engine::PluginSet& plugins, std::vector<std::unique_ptr<Input>>& inputs)
        : cl_(cl), plugins_(plugins), inputs_(inputs), jobs_(inputs.size()) {
        for (size_t i = 0; i < inputs.size(); ++i) jobs_[i].in = inputs[i].get();
    }

    int into_folder();
    int into_database();

  private:
    void run_jobs(unsigned threads, formats::Output* shared);
    void convert(Job& job, formats::Output* shared);
    engine::ConvertResult convert_into(Job& job, formats::Output& output, bool alone);
    void say_in_order(const std::function<void(Job&)>& after_each);

    CommandLine& cl_;
    engine::PluginSet& plugins_;
    std::vector<std::unique_ptr<Input>>& inputs_;
    std::vector<Job> jobs_;
    std::mutex mutex_;  // the jobs' state, and the output files' signal slots
    std::condition_variable done_;
    // The next job to claim. The atomic increment gives each index to one worker only.
    std::atomic<size_t> next_{0};
    std::atomic<bool> stop_{false};
};

// Runs one trace through the iterator into the given output, on the calling worker's thread. It
// serves both modes: alone is true when the output belongs to this trace, false when the traces
// share it.
engine::ConvertResult ManyTraces::convert_into(Job& job, formats::Output& output, bool alone) {
    Input& in = *job.in;
    // A trace in an output of its own is that output's first.
    formats::TraceFile file = in.file;
    if (alone) file.index = 0;
    engine::EventSink& sink = output.start_trace(file);
    // The run's logger stays put; this thread's messages are kept for their
    // turn on standard error, and reach the sink as they come.
    engine::HostLogger::capture_on_this_thread(&job.messages, &sink);
    engine::ConvertOptions options = cl_.options;
    options.progress = false;
    trace::TraceReader reader(*in.bytes, in.name, cl_.max_id);
    // Once the output has failed, the reader is told to stop, as further converting would be
    // wasted work.
    reader.stop_when([&] { return output.failed() || stop_.load(std::memory_order_relaxed); });
    engine::ConvertResult result = engine::convert(plugins_, reader, in.name, sink, options);
    // Ends the capture before the worker goes on to its next job, since it points at this job's
    // messages and sink.
    engine::HostLogger::capture_on_this_thread(nullptr);
    output.end_trace(file, result.fault == trace::ReadFault::none ? std::string() : result.error);
    return result;
}

// With a shared output, only the result is filled in and the caller settles the file at the end.
// Without one, the job opens, finishes and settles its own file. If the shared output has already
// failed, the trace is skipped and its result keeps the default values, but run_jobs still marks
// it done so that the printing thread does not wait for ever.
void ManyTraces::convert(Job& job, formats::Output* shared) {
    if (shared != nullptr) {
        if (!shared->failed()) job.result = convert_into(job, *shared, false);
        return;
    }
    // An output of its own, written beside its target like any other.
    tools::OutputFile out;
    std::optional<Outcome> not_opened;
    {
        // Only opening and settling the file take the lock. The conversion between them runs
        // without it, or the workers would run one at a time.
        std::lock_guard lock(mutex_);
        not_opened = open_output(cl_, job.target, inputs_, out);
    }
    if (not_opened) {
        job.outcome = *not_opened;
        return;
    }
    // This output holds one trace, however many the run has.
    const formats::Settings settings = settings_for(cl_, 1);
    std::unique_ptr<formats::Output> output = cl_.format->make_output(out, settings);
    job.result = convert_into(job, *output, true);
    std::string write_error;
    if (!output->finish()) write_error = output->error();
    // The format's output was made over the file, so it is destroyed before settle decides what
    // becomes of that file.
    output.reset();
    std::lock_guard lock(mutex_);
    job.outcome = settle(job.result, out, write_error);
}

// Returns once every job is through. With three jobs and two threads, the workers claim indexes 0,
// 1 and 2 between them, then draw 3 and 4, which are past the end, and stop.
void ManyTraces::run_jobs(unsigned threads, formats::Output* shared) {
    const auto work = [this, shared] {
        for (size_t i = next_++; i < jobs_.size(); i = next_++) {
            {
                std::lock_guard lock(mutex_);
                jobs_[i].started = true;
            }
            convert(jobs_[i], shared);
            // Setting done under the mutex also makes the results that convert wrote visible to
            // the thread waiting in say_in_order.
            std::lock_guard lock(mutex_);
            jobs_[i].done = true;
            done_.notify_all();
        }
    };
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) workers.emplace_back(work);
    for (std::thread& w : workers) w.join();
}

// Each trace's messages once it and every trace before it are through, as
// one trace after the other would give them.
void ManyTraces::say_in_order(const std::function<void(Job&)>& after_each) {
    for (Job& job : jobs_) {
        {
            std::unique_lock lock(mutex_);
            // The lock is dropped after the wait, so printing does not hold up the workers. The
            // job can then be read freely, since its worker no longer changes it.
            done_.wait(lock, [&] { return job.done; });
        }
        engine::HostLogger shown(job.in->name, cl_.options.quiet);
        shown.show(job.messages);
        shown.finish();
        // Runs on the thread that called say_in_order, so the callbacks may change their caller's
        // local variables without a lock.
        after_each(job);
    }
}

// Works out all targets before a thread starts, so a clash ends the run with nothing converted.
// Traces a/x.qmtb and b/x.qmtb would clash, since both lose their folder and become x in the
// output folder.
int ManyTraces::into_folder() {
    std::map<std::string, const Input*> targets;
    for (Job& job : jobs_) {
        job.target = target_in(cl_.output, job.in->name, cl_.format->extension);
        const auto [it, fresh] = targets.emplace(job.target, job.in);
        if (!fresh) {
            return fail(kExitUsage, "two traces would both write " + job.target + ": " + it->second->name +
                                        " and " + job.in->name);
        }
    }
    const unsigned jobs = cl_.jobs != 0 ? cl_.jobs : engine::default_jobs();
    // Never more threads than traces: -j 8 with three traces starts three. Plug-ins that cannot be
    // given a logger are run on one thread.
    const unsigned threads = plugins_.can_set_logger() ? std::min<size_t>(jobs, jobs_.size()) : 1;
    // run_jobs blocks until its workers end, so it gets a thread of its own and this one is free
    // to print each trace's messages as its turn comes.
    std::thread runner([&] { run_jobs(threads, nullptr); });
    int status = kExitOk;
    std::vector<std::string> faulted;
    say_in_order([&](Job& job) {
        status = graver(status, say(job.outcome));
        if (job.result.fault != trace::ReadFault::none) faulted.push_back(job.in->name);
    });
    runner.join();
    if (!faulted.empty()) {
        std::string names;
        for (const std::string& n : faulted) names += (names.empty() ? "" : ", ") + n;
        // The summary is only printed: the code 0 is dropped, as the status already comes from the
        // jobs' outcomes.
        fail(0, std::to_string(faulted.size()) + " of " + std::to_string(jobs_.size()) +
                    " traces ended in a fault: " + names);
    }
    return status;
}

// All traces go into one output, which is finished and kept or discarded once, after the last of
// them. A fault in a trace does not discard the database, but a failed write or a missing iterator
// does.
int ManyTraces::into_database() {
    tools::OutputFile out;
    if (const auto failed = open_output(cl_, cl_.output, inputs_, out)) return say(*failed);
    const formats::Settings settings = settings_for(cl_, jobs_.size());
    const std::unique_ptr<formats::Output> output = cl_.format->make_output(out, settings);
    const unsigned jobs = cl_.jobs != 0 ? cl_.jobs : engine::default_jobs();
    // Both sides must allow it: the plug-ins must accept a logger, and the output must take
    // several traces at the same time.
    const bool at_once = plugins_.can_set_logger() && output->takes_traces_at_once();
    const unsigned threads = at_once ? std::min<size_t>(jobs, jobs_.size()) : 1;
    std::thread runner([&] { run_jobs(threads, output.get()); });
    std::vector<std::string> faulted;
    engine::ConvertResult combined;
    say_in_order([&](Job& job) {
        const engine::ConvertResult& r = job.result;
        if (r.fault != trace::ReadFault::none) {
            faulted.push_back(job.in->name);
            if (!output->failed()) fail(0, r.error);
            // A read error outweighs a format fault and is not overwritten: format, io, format in
            // turn leaves io, and so kExitIoError at the end.
            if (combined.fault != trace::ReadFault::io) combined.fault = r.fault;
        }
        combined.no_iterator = combined.no_iterator || r.no_iterator;
    });
    runner.join();
    std::string write_error;
    // Only after the join, when no worker can still be writing into the output.
    if (!output->finish()) write_error = output->error();
    // The database is kept with every trace in it, those that ended in a
    // fault as far as they go (each says so in traces and meta).
    Outcome end;
    // The order of the cases matters: the file is committed only when neither a write error nor a
    // missing iterator was found, and a trace's fault sets the status only once the commit has
    // succeeded.
    if (!write_error.empty()) {
        end = {kExitIoError, {"cannot write " + out.name() + ": " + write_error + "; " + out.discard()}};
    } else if (combined.no_iterator) {
        end = {kExitSoftware, {"the plug-in could not create an iterator (out of memory); " + out.discard()}};
    } else if (!out.commit()) {
        end = {kExitIoError, {out.error()}};
    } else if (combined.fault == trace::ReadFault::io) {
        end.status = kExitIoError;
    } else if (combined.fault == trace::ReadFault::format) {
        end.status = kExitDataError;
    }
    if (!faulted.empty() && write_error.empty()) {
        std::string names;
        for (const std::string& n : faulted) names += (names.empty() ? "" : ", ") + n;
        end.messages.push_back(std::to_string(faulted.size()) + " of " + std::to_string(jobs_.size()) +
                               " traces ended in a fault and are incomplete in " + out.name() + ": " + names);
    }
    return say(end);
}

}  // namespace

// Standard input is refused before anything is opened. The inputs are held by pointer, so the
// jobs' plain pointers to them stay valid while the vector grows and until the run ends.
int run_many(CommandLine& cl, engine::PluginSet& plugins, const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        if (path.empty() || path == "-") {
            return fail(kExitUsage, "standard input holds one trace: it cannot be one of several");
        }
    }
    std::vector<std::unique_ptr<Input>> inputs;
    for (const std::string& path : paths) {
        inputs.push_back(std::make_unique<Input>());
        if (const auto failed = open_input(path, inputs.size() - 1, *inputs.back())) return *failed;
    }
    const bool folder = is_folder(cl.output);
    // Without a folder, only the sqlite format can go on, as it puts all the traces into one file.
    if (!folder && cl.format->name != "sqlite") {
        return fail(kExitUsage, "several traces need -o DIR, a folder for one output each" +
                                    std::string(cl.output.empty() ? "" : ": " + cl.output + " is none"));
    }
    // One logger for every thread: each keeps its own messages.
    engine::HostLogger logger("qm-json", cl.options.quiet);
    // Pinned before any worker starts and unpinned after they have all been joined, while the
    // logger still exists.
    plugins.pin_logger(logger.logger());
    ManyTraces many(cl, plugins, inputs);
    const int status = folder ? many.into_folder() : many.into_database();
    plugins.unpin_logger();
    return status;
}

}  // namespace qm::json::cli
