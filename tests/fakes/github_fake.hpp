/*
 * Keeps a repository as a map from "branch:path" to content and serves it over HTTP. Both routes
 * lead to answer(), which records the request, checks the token, handles the repository details,
 * then tries scripted failures before passing on to get() or write(). Tests change the same map
 * directly with put() and remove(), as if someone else had pushed, and read it back with file()
 * and files(). One mutex, mu_, is held for the whole of each answer, so requests are served one at
 * a time.
 */
#pragma once
// A loopback fake of GitHub's repository and contents endpoints: repository details,
// folder listings, files with blob ids (base64 wrapped in lines, or raw for large files),
// writes checked against the blob id, bearer token checks, and scripted failures.

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/digest.hpp"
#include "fakes/fake_server.hpp"

namespace qlr::testing {

class FakeGitHub {
public:
    // A copy of one request as it arrived, kept even when it was refused. `target` includes the
    // query, so a test can check the branch asked for in `ref`.
    struct Request {
        std::string method, path, target, body;
        httplib::Headers headers;
        std::string header(const std::string& name) const {
            // Header names compare without regard to case; a missing header reads as an empty
            // string, the same as an empty one.
            auto it = headers.find(name);
            return it == headers.end() ? std::string() : it->second;
        }
    };
    // Applies only to paths under contents/, so neither the repository details nor a wrong token
    // can trigger it. An empty path_suffix matches every path, but the method must match exactly.
    struct Failure {
        std::string method;       // "GET" or "PUT"
        std::string path_suffix;  // matched against the end of the repository path
        int status = 500;
        std::string body = R"({"message":"scripted failure"})";
        httplib::Headers headers;
    };

    // Handlers read these public settings under the mutex, but a test sets them without it, so
    // change them only while no request is under way.
    std::string owner = "me", repo = "lib";
    std::string token = "gh-token";
    // Every write answers 403, as GitHub does for a token that may only read.
    bool read_only = false;
    // Sent as it stands and not built from owner and repo, so a test that changes those must
    // change this text too.
    std::string info = R"({"full_name":"me/lib","private":true,"default_branch":"main","permissions":{"push":true}})";
    // Called with the repository path of each read before it is answered (set it before the
    // requests start): lets a test change local files while a round waits on the network.
    std::function<void(const std::string& path)> on_get;

    FakeGitHub() {
        auto handler = [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); };
        svr_.svr.Get(".*", handler);
        svr_.svr.Put(".*", handler);
    }
    std::string start() { return svr_.start(); }

    // branch:path -> content
    void put(const std::string& path, const std::string& content, const std::string& branch = "main") {
        std::lock_guard g(mu_);
        // Overwrites without any blob id check. The id follows the content, so a client that still
        // holds the old id gets 409 on its next write.
        files_[branch + ":" + path] = content;
    }
    std::optional<std::string> file(const std::string& path, const std::string& branch = "main") const {
        std::lock_guard g(mu_);
        auto it = files_.find(branch + ":" + path);
        // An absent file gives nullopt, while an empty file gives an empty string.
        if (it == files_.end()) return std::nullopt;
        return it->second;
    }
    void remove(const std::string& path, const std::string& branch = "main") {
        std::lock_guard g(mu_);
        files_.erase(branch + ":" + path);
    }
    std::map<std::string, std::string> files(const std::string& prefix, const std::string& branch = "main") const {
        std::lock_guard g(mu_);
        std::map<std::string, std::string> out;
        // The prefix is compared as plain text, not by folder: "notes" also takes in
        // "notes2/a.txt", so end it with a slash for one folder. Keys in the result lose the
        // branch, "main:" being the first five characters.
        for (const auto& [k, v] : files_)
            if (k.starts_with(branch + ":" + prefix)) out[k.substr(branch.size() + 1)] = v;
        return out;
    }
    // Not Git's real id, which is a SHA-1 over a header with the length; this only has its form of
    // 40 hex digits and changes with the content. Tests should take expected ids from here.
    static std::string blob(const std::string& content) { return to_hex(sha256("blob " + content)).substr(0, 40); }
    // The next matching request answers this instead (each failure is used once).
    void fail_next(Failure f) {
        std::lock_guard g(mu_);
        failures_.push_back(std::move(f));
    }
    // Files of these paths are listed and read without their content, as GitHub does large ones.
    void raw_only(const std::string& path) {
        std::lock_guard g(mu_);
        raw_only_.push_back(path);
    }
    std::vector<Request> requests() const {
        std::lock_guard g(mu_);
        return seen_;
    }
    void clear_requests() {
        std::lock_guard g(mu_);
        seen_.clear();
    }
    // Back to an empty repository with no scripted failures.
    void reset() {
        // owner, repo and info keep their values, so a test that changed them must restore them
        // itself.
        std::lock_guard g(mu_);
        files_.clear();
        failures_.clear();
        raw_only_.clear();
        seen_.clear();
        on_get = nullptr;
        read_only = false;
        token = "gh-token";
    }

private:
    static void reply(httplib::Response& res, int status, const nlohmann::json& body) {
        res.status = status;
        res.set_content(body.dump(), "application/json; charset=utf-8");
    }
    static std::string wrapped_base64(const std::string& content) {
        std::string b = base64_encode(content), out;
        // Each piece, the last included, ends in a newline: 90 bytes encode to 120 characters and
        // so give two lines of 60. A client has to drop the newlines before decoding.
        for (size_t i = 0; i < b.size(); i += 60) out += b.substr(i, 60) + "\n";
        return out;
    }

    void answer(const httplib::Request& req, httplib::Response& res) {
        std::lock_guard g(mu_);
        // Comes before every check, so requests() also shows those answered 401 or 404.
        seen_.push_back(Request{req.method, req.path, req.target, req.body, req.headers});
        if (req.get_header_value("Authorization") != "Bearer " + token) return reply(res, 401, {{"message", "Bad credentials"}});
        const std::string repo_base = "/repos/" + owner + "/" + repo;
        if (req.path == repo_base && req.method == "GET") {
            res.set_content(info, "application/json");
            return;
        }
        const std::string contents = repo_base + "/contents/";
        if (!req.path.starts_with(contents)) return reply(res, 404, {{"message", "Not Found"}});
        // The path has no leading slash: "/repos/me/lib/contents/notes/a.txt" gives "notes/a.txt",
        // the form that put() and file() use.
        const std::string path = req.path.substr(contents.size());
        // The oldest matching failure wins and the others stay queued, so two for one path fail
        // two requests in turn. This precedes the read_only check, so a scripted answer also
        // replaces that 403.
        for (auto it = failures_.begin(); it != failures_.end(); ++it) {
            if (it->method == req.method && path.ends_with(it->path_suffix)) {
                res.status = it->status;
                for (const auto& [name, value] : it->headers) res.set_header(name, value);
                res.set_content(it->body, "application/json");
                // Erased last, since the reply above is read through `it`, and followed by a
                // return because the iterator is then invalid.
                failures_.erase(it);
                return;
            }
        }
        if (req.method == "GET") {
            // Runs with the lock held, so the callback must not call put(), file() or the other
            // locking methods, or it would block forever. Reads that met a scripted failure never
            // get here.
            if (on_get) on_get(path);
            return get(req, res, path);
        }
        if (read_only) {
            // GitHub tells the pace left on every answer, a refusal too.
            res.set_header("x-ratelimit-remaining", "4999");
            return reply(res, 403, {{"message", "Resource not accessible by personal access token"}});
        }
        return write(req, res, path);
    }

    void get(const httplib::Request& req, httplib::Response& res, const std::string& path) {
        const std::string branch = req.has_param("ref") ? req.get_param_value("ref") : "main";
        const std::string key = branch + ":" + path;
        // An exact file match comes first; only a path that names no file is tried as a folder.
        if (auto it = files_.find(key); it != files_.end()) {
            const bool raw = std::find(raw_only_.begin(), raw_only_.end(), path) != raw_only_.end();
            // The raw form is sent only when Accept is exactly this text, and it works for
            // raw_only files too: that is how a client gets their content.
            if (req.get_header_value("Accept") == "application/vnd.github.raw") {
                res.set_content(it->second, "application/vnd.github.raw; charset=utf-8");
                return;
            }
            // For a name without a slash, rfind gives npos, and adding 1 wraps to 0, so the whole
            // path is the name. A raw_only file keeps its true size and id and only its content is
            // empty.
            nlohmann::json f{{"type", "file"}, {"name", path.substr(path.rfind('/') + 1)}, {"path", path},
                             {"sha", blob(it->second)}, {"size", it->second.size()}, {"encoding", "base64"},
                             {"content", raw ? std::string() : wrapped_base64(it->second)}};
            return reply(res, 200, f);
        }
        nlohmann::json list = nlohmann::json::array();
        std::map<std::string, bool> dirs;
        const std::string prefix = key + "/";
        for (const auto& [k, v] : files_) {
            if (!k.starts_with(prefix)) continue;
            const std::string rest = k.substr(prefix.size());
            // Only direct children are listed as files; deeper ones add their first folder once.
            // With "notes/a.txt", "notes/x/b.txt" and "notes/x/c.txt", listing "notes" gives the
            // file a.txt and one folder x.
            if (auto slash = rest.find('/'); slash != std::string::npos) {
                dirs[rest.substr(0, slash)] = true;
                continue;
            }
            list.push_back({{"type", "file"}, {"name", rest}, {"path", path + "/" + rest}, {"sha", blob(v)}});
        }
        for (const auto& [d, _] : dirs) list.push_back({{"type", "dir"}, {"name", d}, {"path", path + "/" + d}, {"sha", "d"}});
        // Folders are not stored, so one exists only while some file lies under it; removing the
        // last file turns its listing into a 404.
        if (list.empty()) return reply(res, 404, {{"message", "Not Found"}});
        reply(res, 200, list);
    }

    void write(const httplib::Request& req, httplib::Response& res, const std::string& path) {
        auto body = nlohmann::json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("content") || !body.contains("message"))
            return reply(res, 422, {{"message", "Invalid request"}});
        const std::string branch = body.value("branch", "main");
        const std::string key = branch + ":" + path;
        const std::string sha = body.contains("sha") ? body["sha"].get<std::string>() : "";
        auto it = files_.find(key);
        // A write without an id is read as an empty one, which never equals a blob id, so an
        // existing file cannot be overwritten unless the client names the content it saw.
        if (it != files_.end() && sha != blob(it->second))
            return reply(res, 409, {{"message", path + " does not match " + sha}});
        if (it == files_.end() && !sha.empty()) return reply(res, 422, {{"message", "sha wasn't expected"}});
        auto content = base64_decode(body["content"].get<std::string>());
        if (!content) return reply(res, 422, {{"message", "content is not valid Base64"}});
        // Stored only once every check has passed, so a refused write leaves the file as it was.
        files_[key] = *content;
        // `it` was found before the store and still tells new from old: inserting into a std::map
        // leaves its iterators valid, end() included. A new file answers 201, a replaced one 200.
        reply(res, it == files_.end() ? 201 : 200, {{"content", {{"path", path}, {"sha", blob(*content)}}}, {"commit", {{"sha", "c"}}}});
    }

    FakeServer svr_;
    mutable std::mutex mu_;
    std::map<std::string, std::string> files_;
    std::deque<Failure> failures_;
    std::vector<std::string> raw_only_;
    std::vector<Request> seen_;
};

}  // namespace qlr::testing
