/*
 * Answers requests from a State that a test can change while the server runs. The constructor sets
 * a pre-routing handler for scripted answers, then the routes; manage() gives the token-protected
 * ones the same steps of lock, record, check and reply. Handlers run on server threads and tests
 * on their own, so both reach the state, the recorded requests and the posted keys under one
 * mutex, m_. A test adjusts the state with edit(), calls start(), points its client at base(),
 * then reads requests() or calls(). The management POST and PUT routes write into the same state,
 * so later GETs show the change.
 */
#pragma once
// A loopback local AI gateway: ping, the desktop session, the integrated key, key lists,
// profiles with their models, the model list, and an OpenAI-compatible chat that names
// its route in "x-routed-via". Management paths want the session's token; the chat wants
// the integrated key. Every request is recorded with whether it was authorised; tokens and
// keys are only ever compared, so none reaches a test's output.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/fake_server.hpp"

namespace qlr::testing {

class FakeGateway {
public:
    struct Recorded {
        std::string method;
        std::string path;
        std::string body;
        // Set for open routes too, so a ping without the token is answered normally yet recorded
        // as false.
        bool authorised = false;  // carried the management token (or, on /v1, the integrated key)
        std::string call() const { return method + " " + path; }
        // A body that is not valid JSON gives a discarded value instead of throwing; check
        // is_discarded() or the type before use.
        nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
    };

    struct State {
        bool grant_session = true;
        std::string token = "fake-management-token-5d21";
        std::string api_key = "freellmapi-fake-integrated-key-8c4e";
        int ping_status = 200;
        std::string ping_body = R"({"status":"ok"})";
        nlohmann::json keys = nlohmann::json::array();      // {id, platform, enabled, label}
        nlohmann::json profiles = nlohmann::json::array();  // {id, name}
        // Keyed by profile id. An id with no entry is answered with an empty array, not 404,
        // whether or not the profile is listed.
        std::map<std::int64_t, nlohmann::json> profile_models;
        nlohmann::json models = nlohmann::json::array();  // {id, platform, modelId}
        std::string routed_via = "groq/llama-3.3-70b-versatile";
        // "METHOD /path" answered with this status and body instead of the usual answer.
        std::map<std::string, std::pair<int, std::string>> scripted;
    };

    FakeGateway() {
        auto& s = server.svr;
        // Scripted answers come before the routes (and before the body is read).
        s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            // The lookup uses the path without its query, so "GET /api/keys" also catches
            // "/api/keys?x=1". An entry stays in force until edit() removes it.
            std::lock_guard l(m_);
            auto it = state_.scripted.find(req.method + " " + req.path);
            if (it == state_.scripted.end()) return httplib::Server::HandlerResponse::Unhandled;
            // Recorded here because Handled skips the route that would otherwise do it; an
            // unscripted request is left to its route, so neither is recorded twice. The body is
            // still unread at this point, so a scripted POST is recorded with an empty one.
            record(req);
            res.status = it->second.first;
            res.set_content(it->second.second, "application/json");
            return httplib::Server::HandlerResponse::Handled;
        });
        s.Get("/api/ping", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard l(m_);
            record(req);
            res.status = state_.ping_status;
            res.set_content(state_.ping_body, "application/json");
        });
        s.Post("/api/auth/desktop-session", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard l(m_);
            record(req);
            if (state_.grant_session)
                json(res, 200, {{"token", state_.token}});
            else
                json(res, 403, {{"error", {{"message", "desktop sessions are for the app on this machine"}}}});
        });
        manage("GET", "/api/settings/api-key", [this](const httplib::Request&) {
            return Answer{200, {{"apiKey", state_.api_key}}};
        });
        manage("GET", "/api/keys", [this](const httplib::Request&) { return Answer{200, state_.keys}; });
        manage("POST", "/api/keys", [this](const httplib::Request& req) {
            auto b = nlohmann::json::parse(req.body, nullptr, false);
            if (!b.is_object() || !b.contains("platform")) return Answer{400, {{"error", {{"message", "platform?"}}}}};
            // The key itself is left out of the entry, so GET /api/keys cannot return it; it goes
            // only to held_.
            nlohmann::json entry = {{"id", next_key_id_++}, {"platform", b["platform"]}, {"enabled", true}};
            if (b.contains("label")) entry["label"] = b["label"];
            // Filed under the platform's JSON text, quotes included, which lets any JSON type
            // serve as the map key. A second key for the same platform replaces the first here,
            // while the key list gains another entry.
            if (b.contains("key") && b["key"].is_string()) held_[b["platform"].dump()] = b["key"].get<std::string>();
            state_.keys.push_back(entry);
            return Answer{200, {{"id", entry["id"]}}};
        });
        manage("GET", "/api/profiles", [this](const httplib::Request&) { return Answer{200, state_.profiles}; });
        manage("POST", "/api/profiles", [this](const httplib::Request& req) {
            auto b = nlohmann::json::parse(req.body, nullptr, false);
            nlohmann::json p = {{"id", next_profile_id_++}, {"name", b.value("name", "")}};
            state_.profiles.push_back(p);
            return Answer{200, p};
        });
        manage("GET", R"(/api/profiles/(\d+)/models)", [this](const httplib::Request& req) {
            // The pattern admits digits only, so "/api/profiles/100/models" gives 100 and text
            // that is no number never gets to stoll.
            auto it = state_.profile_models.find(std::stoll(req.matches[1]));
            return Answer{200, it == state_.profile_models.end() ? nlohmann::json::array() : it->second};
        });
        manage("PUT", R"(/api/profiles/(\d+)/reorder)", [this](const httplib::Request& req) {
            // The body is stored whole as the profile's new list, not merged with the old one, and
            // the models route then returns it unchanged.
            state_.profile_models[std::stoll(req.matches[1])] = nlohmann::json::parse(req.body, nullptr, false);
            return Answer{200, {{"ok", true}}};
        });
        manage("GET", "/api/models", [this](const httplib::Request&) { return Answer{200, state_.models}; });
        s.Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard l(m_);
            record(req);
            // Checked here rather than through manage(), since chat wants the integrated key and
            // the management token must be refused.
            if (req.get_header_value("Authorization") != "Bearer " + state_.api_key)
                return json(res, 401, {{"error", {{"message", "integrated key wanted"}}}});
            res.set_header("x-routed-via", state_.routed_via);
            nlohmann::json msg = {{"role", "assistant"}, {"content", "게이트웨이의 답"}};
            json(res, 200, {{"choices", {{{"index", 0}, {"message", msg}}}}});
        });
        s.Get("/v1/models", [this](const httplib::Request& req, httplib::Response& res) {
            {
                // The lock covers only the recording, as the answer below is fixed and reads no
                // state. This route replies whatever key was sent.
                std::lock_guard l(m_);
                record(req);
            }
            json(res, 200, {{"data", {{{"id", "auto"}}, {{"id", "auto:cindral-translate"}}}}});
        });
    }
    // Stops and joins the server before any member is destroyed. The mutex and state are declared
    // after `server`, so they would go first, while a handler could still be using them.
    ~FakeGateway() { server.stop(); }

    std::string start() { return server.start(); }
    std::string base() const { return server.base(); }
    int port() const { return server.port(); }

    // Writes the gateway's config file naming its port, as the real one does.
    void write_config(const std::filesystem::path& file) const { write_port_config(file, server.port()); }
    // Static, so a test can also write a config naming a port where no fake listens. The temporary
    // stream closes at the end of its statement, so the file is complete on return. Through
    // write_config(), call start() first: until then the port is 0.
    static void write_port_config(const std::filesystem::path& file, int port) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << nlohmann::json{{"port", port}, {"theme", "system"}}.dump();
    }

    // Runs `f` with the lock held, so a request sees all of its changes or none. `f` must not call
    // the other locking methods, such as state() or is_token(): the mutex is not recursive and the
    // thread would block on itself.
    void edit(const std::function<void(State&)>& f) {
        std::lock_guard l(m_);
        f(state_);
    }
    // Returns a copy, so the caller can read it without the lock; changing the copy does not
    // affect the fake.
    State state() const {
        std::lock_guard l(m_);
        return state_;
    }
    std::vector<Recorded> requests() const {
        std::lock_guard l(m_);
        return recorded_;
    }
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        // requests() takes the lock and copies, so this method must not hold the lock as well.
        for (const auto& r : requests()) out.push_back(r.call());
        return out;
    }
    void clear_requests() {
        std::lock_guard l(m_);
        recorded_.clear();
    }
    // True when a key posted for the platform equals `key` (compared, never shown).
    bool holds_key(std::string_view platform, std::string_view key) const {
        std::lock_guard l(m_);
        // Dumps the name to match how the POST route files keys: groq is looked up as "groq" with
        // its quotes.
        auto it = held_.find(nlohmann::json(platform).dump());
        return it != held_.end() && it->second == key;
    }
    bool is_token(std::string_view t) const {
        std::lock_guard l(m_);
        return t == state_.token;
    }
    bool is_api_key(std::string_view k) const {
        std::lock_guard l(m_);
        return k == state_.api_key;
    }

    // Public so that a test can add its own routes before start(). Its down_for() would replace
    // the handler for scripted answers, because httplib keeps a single pre-routing handler.
    FakeServer server;

private:
    // What a management handler returns; manage() turns it into the HTTP response.
    struct Answer {
        int status;
        nlohmann::json body;
    };

    static void json(httplib::Response& res, int status, const nlohmann::json& body) {
        res.status = status;
        res.set_content(body.dump(), "application/json");
    }

    // Called with the lock held.
    void record(const httplib::Request& req) { recorded_.push_back({req.method, req.path, req.body, authorised(req)}); }

    // Reads state_ without locking, so the caller must hold m_. The path picks the secret:
    // "/v1/models" is compared with the integrated key, "/api/keys" with the token.
    bool authorised(const httplib::Request& req) const {
        auto auth = req.get_header_value("Authorization");
        std::string want = req.path.starts_with("/v1/") ? state_.api_key : state_.token;
        return auth == "Bearer " + want;
    }

    // A management route: answered only with the session's token.
    void manage(const std::string& method, const std::string& pattern,
                std::function<Answer(const httplib::Request&)> handle) {
        // Captures `handle` by value because the route outlives this call. The handler runs under
        // the lock, which is why those in the constructor use state_ directly and take no lock of
        // their own.
        auto h = [this, handle](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard l(m_);
            // Recorded before the token check, so refused calls show up in requests() too.
            record(req);
            if (!authorised(req)) return json(res, 401, {{"error", {{"message", "bad token"}}}});
            auto a = handle(req);
            json(res, a.status, a.body);
        };
        // Any other method name registers nothing, so a new verb needs its own line here.
        if (method == "GET") server.svr.Get(pattern, h);
        if (method == "POST") server.svr.Post(pattern, h);
        if (method == "PUT") server.svr.Put(pattern, h);
    }

    // Mutable so that const readers such as state() can lock it.
    mutable std::mutex m_;
    State state_;
    std::vector<Recorded> recorded_;
    std::map<std::string, std::string> held_;
    std::int64_t next_key_id_ = 1;
    // Counts apart from key ids: the first posted profile gets 100, the next 101, while posted
    // keys start at 1.
    std::int64_t next_profile_id_ = 100;
};

}  // namespace qlr::testing
