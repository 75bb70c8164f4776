/*
 * Lets a test call a command as if it were a plain function, and gives it throwaway files to work
 * on. invoke hands the dispatcher a Capture and blocks on it; the command may answer on the
 * calling thread or on one started through TestApp::spawn, and the Capture's mutex and condition
 * variable bring the answer back. Events take a separate path: emit appends them to a list that
 * wait_events watches. TestApp joins its threads when destroyed, so whatever its tasks use must
 * outlive it.
 */
#pragma once
// Helpers of the sync, relay and GitHub tests: temporary folders, files, and running a
// command through the dispatcher to its answer.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/dispatch.hpp"

namespace qlr::test {

// Owns one uniquely named folder and deletes it at the end of its scope. Copying is disabled
// because two owners would delete the same folder.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qlr-sync-XXXXXX").string();
        // mkdtemp overwrites the X characters in place, so the path is valid only after this call.
        // Stopping here keeps later writes out of a folder that was never made.
        if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload is used so that a failed removal does not throw from a
        // destructor.
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    // `rel` must be relative: an absolute path would replace the folder instead of extending it.
    std::filesystem::path operator/(std::string_view rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

// Creates missing parent folders and replaces earlier content. The stream closes on return, so the
// bytes can be read back right after the call.
inline void put_file(const std::filesystem::path& p, std::string_view bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A missing file yields "", just like an empty one; use exists where the difference matters.
inline std::string get_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Every file under a folder (relative path -> bytes), for "nothing changed" checks.
inline std::vector<std::pair<std::string, std::string>> tree(const std::filesystem::path& dir) {
    std::vector<std::pair<std::string, std::string>> out;
    std::error_code ec;
    // A folder that is not there gives an empty list, so a snapshot can be taken before a root
    // exists.
    if (!std::filesystem::exists(dir, ec)) return out;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec); it != std::filesystem::recursive_directory_iterator();
         ++it) {
        // Only regular files are listed, so a folder with no files in it leaves no trace in the
        // result.
        if (it->is_regular_file()) out.emplace_back(std::filesystem::relative(it->path(), dir).string(), get_file(it->path()));
    }
    // Directory iteration has no fixed order; two snapshots compare equal only once sorted.
    std::sort(out.begin(), out.end());
    return out;
}

// A test's application: tasks run on threads of their own, events are recorded.
class TestApp : public App {
public:
    // Joining has to come first, because running tasks may still call emit and use the members,
    // and destroying a joinable std::thread ends the process.
    ~TestApp() override { join(); }
    void spawn(std::function<void()> task) override {
        std::lock_guard g(m_);
        threads_.emplace_back(std::move(task));
    }
    void emit(std::string_view event, std::string payload) override {
        std::lock_guard g(m_);
        events_.emplace_back(std::string(event), std::move(payload));
        cv_.notify_all();
    }
    void send_to_channel(std::uint64_t, std::string) override {}

    // Returns a copy, so the caller can inspect it without the lock while tasks go on emitting.
    std::vector<std::pair<std::string, std::string>> events() {
        std::lock_guard g(m_);
        return events_;
    }
    // Waits until `pred` holds over the events seen so far, at most `limit`.
    bool wait_events(const std::function<bool(const std::vector<std::pair<std::string, std::string>>&)>& pred,
                     std::chrono::milliseconds limit) {
        std::unique_lock l(m_);
        // The predicate is tested before any waiting, so events that came earlier count. It runs
        // with m_ held and must not call events() or emit().
        return cv_.wait_for(l, limit, [&] { return pred(events_); });
    }
    void join() {
        std::vector<std::thread> ts;
        {
            std::lock_guard g(m_);
            // The threads are moved out under the lock and joined without it. A task that still
            // needs m_ for emit or spawn could otherwise never finish.
            ts.swap(threads_);
        }
        for (auto& t : ts) t.join();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::thread> threads_;
    std::vector<std::pair<std::string, std::string>> events_;
};

struct Capture : Responder {
    std::mutex m;
    std::condition_variable cv;
    std::optional<Answer> ok;
    std::optional<std::string> err;
    void resolve(Answer a) override {
        std::lock_guard l(m);
        ok = std::move(a);
        cv.notify_all();
    }
    void reject(std::string t) override {
        std::lock_guard l(m);
        err = std::move(t);
        cv.notify_all();
    }
};

// The answer as JSON, or {"error": text}. Async commands are waited for.
inline nlohmann::json invoke(App& app, std::string name, const nlohmann::json& args) {
    // Shared ownership keeps the Capture alive if the command answers only after invoke has
    // stopped waiting.
    auto cap = std::make_shared<Capture>();
    if (!dispatch_command(app, Invocation{std::move(name), args.dump(), false, cap}))
        return nlohmann::json{{"error", "<unknown command>"}};
    // Locked only after dispatching, since a command that answers on this thread takes the same
    // mutex. In that case the predicate already holds and there is no wait.
    std::unique_lock l(cap->m);
    cap->cv.wait_for(l, std::chrono::seconds(60), [&] { return cap->ok || cap->err; });
    if (cap->err) return nlohmann::json{{"error", *cap->err}};
    if (!cap->ok) return nlohmann::json{{"error", "<no answer>"}};
    return nlohmann::json::parse(cap->ok->json);
}

// Builds the same shape invoke returns for a rejection, so the two compare directly.
inline nlohmann::json err(std::string text) { return nlohmann::json{{"error", std::move(text)}}; }

// Sets a file's modification time to a fixed instant, in ms since the epoch.
inline void set_mtime_ms(const std::filesystem::path& p, std::int64_t ms) {
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = ms / 1000;
    // Access and modification time get the same value. For ms = 1500 the seconds are 1 and the
    // nanoseconds 500,000,000.
    ts[0].tv_nsec = ts[1].tv_nsec = (ms % 1000) * 1000000;
    ::utimensat(AT_FDCWD, p.c_str(), ts, 0);
}

}  // namespace qlr::test
