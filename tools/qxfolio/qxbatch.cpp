/*
 * Runs one image transform over many files. runImageBatch gathers the inputs, maps each one to an
 * output path under --out, and checks every target before any image is loaded. It then hands load,
 * transform and save for each index to runOrdered. runOrdered spreads the indices over worker
 * threads that draw from a shared atomic counter, while the calling thread waits for each index in
 * turn and passes on its error text in input order. The deliver callback runs only on the calling
 * thread, so the progress display, the failure count and the done count need no lock.
 */
#include "tools/qxfolio/qxbatch.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "image/qxexception.h"
#include "tools/qxfolio/commands.h"
#include "tools/qxfolio/qxinputs.h"
#include "tools/qxfolio/qxprogress.h"

namespace qxcli {
namespace fs = std::filesystem;

std::vector<Option> batchOptionList() {
    return {{"--out", "", "DIR", "batch: write each result to DIR (INPUT... are files, folders, @lists)"},
            {"--jobs", "-j", "N", "batch: worker threads (default: the number of cores)"},
            {"--quiet", "", "", "batch: no progress on standard error"}};
}

int jobsOption(const Args& args) {
    // hardware_concurrency may return 0 when the core count is unknown, so the default is at least
    // 1. An explicit --jobs outside 1..1024 becomes a UsageError through Args::integer.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<int>(args.integer("--jobs", cores, 1, 1024));
}

void runOrdered(std::size_t count, int jobs, const std::function<std::string(std::size_t)>& work,
                const std::function<void(std::size_t, const std::string&)>& deliver) {
    // With one job, or with at most one item, work and deliver alternate on the calling thread and
    // no thread is started.
    if (jobs <= 1 || count <= 1) {
        for (std::size_t i = 0; i < count; ++i) deliver(i, work(i));
        return;
    }
    // Workers write errors[i] and then set finished[i] to 1, and the waiting thread reads them,
    // always while holding mutex.
    std::vector<std::string> errors(count);
    std::vector<char> finished(count, 0);
    std::mutex mutex;
    std::condition_variable ready;
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        // Each worker claims the next unclaimed index with next++, so every index runs exactly
        // once. The counter may end up to threadCount past count, and that does no harm.
        for (std::size_t i = next++; i < count; i = next++) {
            // work runs outside the lock, so items proceed in parallel and only the hand-off of
            // the result is serialised.
            std::string error = work(i);
            std::lock_guard<std::mutex> lock(mutex);
            errors[i] = std::move(error);
            finished[i] = 1;
            // notify_one is enough because only the calling thread waits on ready.
            ready.notify_one();
        }
    };
    std::vector<std::thread> threads;
    // There are never more threads than items: jobs 8 with 3 items starts 3 threads.
    const std::size_t threadCount = std::min<std::size_t>(static_cast<std::size_t>(jobs), count);
    for (std::size_t t = 0; t < threadCount; ++t) threads.emplace_back(worker);
    for (std::size_t i = 0; i < count; ++i) {
        std::unique_lock<std::mutex> lock(mutex);
        // This waits for item i itself even when later items finished first. Their results stay in
        // errors until their turn, which keeps delivery in index order.
        ready.wait(lock, [&] { return finished[i] != 0; });
        const std::string error = std::move(errors[i]);
        // The lock is released before deliver, so workers are not held up while a message is
        // printed.
        lock.unlock();
        deliver(i, error);
    }
    for (std::thread& thread : threads) thread.join();
}

namespace {

// DIR/NAME for each input, NAME with the extension of --format when given;
// two inputs writing the same file is an error before any work.
std::vector<std::string> outputPaths(const std::vector<Input>& inputs, const std::string& dir,
                                     const SaveOptions& save) {
    std::vector<std::string> outputs;
    std::map<std::string, std::string> seen;
    std::string extension = save.format;
    // --format "png" and ".png" both become the extension ".png".
    if (!extension.empty() && extension[0] != '.') extension = "." + extension;
    for (const Input& input : inputs) {
        // An empty DIR leaves outName as it is, relative to the working directory.
        fs::path out = fs::path(dir) / input.outName;
        if (!extension.empty()) out.replace_extension(extension);
        // The map keeps the input that first claimed each output string, so the error can name
        // both inputs.
        const auto [it, fresh] = seen.emplace(out.string(), input.path);
        if (!fresh) throw RunError(input.path + " and " + it->second + " would both write " + out.string());
        outputs.push_back(out.string());
    }
    return outputs;
}

}  // namespace

int runImageBatch(const std::string& verb, const std::vector<std::string>& arguments, const Args& args,
                  const SaveOptions& save, const std::function<QxImage(const QxImage&)>& transform) {
    const std::string who = "qxfolio " + verb;
    const std::string dir = args.text("--out");
    const int jobs = jobsOption(args);
    const Inputs inputs = collectInputs(arguments, who);
    const std::vector<std::string> outputs = outputPaths(inputs.files, dir, save);
    // Every target goes through checkSaveTarget before any folder is created or image saved.
    for (const std::string& out : outputs) checkSaveTarget(out, save);
    // Finding no image is a failure with status 1 and a warning, not a thrown error.
    if (inputs.files.empty()) {
        std::fprintf(stderr, "%s: warning: the inputs hold no image (a folder is searched for the extensions of "
                             "every readable format)\n", who.c_str());
        return 1;
    }
    for (const std::string& out : outputs) {
        std::error_code ec;
        // The error_code overload keeps a folder that cannot be made from throwing here.
        fs::create_directories(fs::path(out).parent_path(), ec);
    }
    Progress progress(who, inputs.files.size(), Progress::modeFor(args.has("--quiet")));
    // The count starts at inputs.missing, so those inputs count as failures alongside the files
    // that fail below.
    int failed = inputs.missing;
    std::size_t done = 0;
    runOrdered(
        inputs.files.size(), jobs,
        [&](std::size_t i) -> std::string {
            // An empty string means success. RunError text stands alone, QxException text gets the
            // path and verb in front, and any other std::exception gets the path.
            try {
                saveImage(transform(loadImage(inputs.files[i].path)), outputs[i], save);
                return "";
            } catch (const RunError& e) {
                return e.what();
            } catch (const QxException& e) {
                return inputs.files[i].path + ": " + verb + ": " + e.what();
            } catch (const std::exception& e) {
                return inputs.files[i].path + ": " + e.what();
            }
        },
        [&](std::size_t, const std::string& error) {
            if (!error.empty()) {
                progress.clear();
                std::fprintf(stderr, "%s: %s\n", who.c_str(), error.c_str());
                ++failed;
            }
            // done counts every delivered item, failures included, so progress always reaches the
            // total.
            progress.update(++done);
        });
    progress.finish();
    if (failed > 0) {
        // Missing inputs are part of the total: 10 files found, 2 missing and 3 failures give
        // failureSummary(3, 12).
        std::fprintf(stderr, "%s: %s\n", who.c_str(),
                     failureSummary(failed, inputs.files.size() + static_cast<std::size_t>(inputs.missing)).c_str());
        return 1;
    }
    return 0;
}

}  // namespace qxcli
