#pragma once
// A loopback fake of the video site: results, playlist and watch pages, and scripted answers
// of youtubei/v1/{search,browse,next} told apart by their body. It checks the headers every
// request must carry and records what it was asked, and it can refuse, answer without page
// data a number of times, or reset the connection; it can answer a kind of page late, or hold
// every request for it until told to let them go.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <brotli/encode.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "fakes/fake_server.hpp"

namespace qlr::testing {

// Accepts connections and resets each one at once, before any answer.
class ResetListener {
public:
    ResetListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 16);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                int c = ::accept(fd_, nullptr, nullptr);
                if (c < 0) return;
                char buf[1024];
                (void)::recv(c, buf, sizeof buf, 0);
                linger l{1, 0};  // close with RST
                ::setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
                ::close(c);
            }
        });
    }
    ~ResetListener() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        if (thread_.joinable()) thread_.join();
    }
    ResetListener(const ResetListener&) = delete;
    ResetListener& operator=(const ResetListener&) = delete;
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

class YoutubeFake {
public:
    static constexpr const char* kDesktopUa =
        "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/124.0.0.0 Safari/537.36";

    struct Seen {
        std::string method, path, target, body;
        std::string member;  // "continuation" or "videoId" of an API request
        std::string value;   // its value
    };

    // Pages by their one parameter ("*" for any other value); API answers by path ("search", "browse", "next") and
    // the value of the body's continuation or videoId ("*" for any other value).
    std::map<std::string, std::string> results, playlist_results, playlists, watches;
    std::map<std::string, std::map<std::string, std::string>> api;
    // A status (and a body that quotes the request) in place of the answer, by kind:
    // "results", "playlist", "watch", "search", "browse", "next".
    std::map<std::string, int> refuse;
    // Pages of a kind answered with their usual body but this status.
    std::map<std::string, int> page_status;
    // Playlist pages answer without page data this many times first.
    int playlist_no_data = 0;
    // API answers with a body that is not JSON (and quotes the request address).
    bool api_garbage = false;
    // Every answer breaks off after a few bytes of its body.
    bool drop = false;
    // Pages of a kind ("results", "playlist", "watch") answered this long after they are
    // asked for, as the real site takes its time; set before the first request.
    std::map<std::string, std::chrono::milliseconds> delay;
    // Told of every page as it is answered, with its kind and parameter; set before the first request.
    std::function<void(const std::string& kind, const std::string& param)> on_answer;

    explicit YoutubeFake(std::string key) : key_(std::move(key)) {
        auto& svr = server_.svr;
        // Held requests keep their threads: enough of them that others are still served.
        svr.new_task_queue = [] { return new httplib::ThreadPool(64); };
        svr.Get("/results", [this](const httplib::Request& req, httplib::Response& res) {
            bool pl = req.has_param("sp");
            if (pl && req.get_param_value("sp") != "EgIQAw==") problem("results: unexpected sp " + req.get_param_value("sp"));
            page(req, res, "results", pl ? playlist_results : results, req.get_param_value("search_query"));
        });
        svr.Get("/playlist", [this](const httplib::Request& req, httplib::Response& res) {
            std::string list = req.get_param_value("list");
            {
                std::lock_guard lock(mutex_);
                if (playlist_no_data > 0) {
                    --playlist_no_data;
                    record(req, {}, {});
                    check_page_headers(req);
                    res.set_content("<html><body>try again later</body></html>", "text/html");
                    return;
                }
            }
            page(req, res, "playlist", playlists, list);
        });
        svr.Get("/watch", [this](const httplib::Request& req, httplib::Response& res) {
            page(req, res, "watch", watches, req.get_param_value("v"));
        });
        svr.Post(R"(/youtubei/v1/(search|browse|next))", [this](const httplib::Request& req, httplib::Response& res) {
            api_call(req, res, req.matches[1]);
        });
        base_ = server_.start();
    }

    ~YoutubeFake() {
        release();
        server_.stop();
    }
    YoutubeFake(const YoutubeFake&) = delete;
    YoutubeFake& operator=(const YoutubeFake&) = delete;

    std::string base() const { return base_; }
    std::string reset_base() const { return reset_.base(); }

    // Requests for pages of the kind ("results", "playlist", "watch") wait, unanswered,
    // until release(); counted in held() meanwhile.
    void hold(const std::string& kind) {
        std::lock_guard lock(mutex_);
        held_kinds_.insert(kind);
    }
    void release() {
        std::lock_guard lock(mutex_);
        held_kinds_.clear();
        let_go_.notify_all();
    }
    size_t held() const {
        std::lock_guard lock(mutex_);
        return waiting_;
    }
    // The number of pages of a kind answered so far.
    size_t answered(const std::string& kind) const {
        std::lock_guard lock(mutex_);
        auto it = answered_.find(kind);
        return it == answered_.end() ? 0 : it->second;
    }

    std::vector<Seen> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    std::vector<std::string> problems() const {
        std::lock_guard lock(mutex_);
        return problems_;
    }
    size_t count(const std::string& path) const {
        std::lock_guard lock(mutex_);
        size_t n = 0;
        for (const auto& s : seen_) n += s.path == path;
        return n;
    }

private:
    void problem(std::string what) {
        std::lock_guard lock(mutex_);
        problems_.push_back(std::move(what));
    }
    void record(const httplib::Request& req, std::string member, std::string value) {
        seen_.push_back({req.method, req.path, req.target, req.body, std::move(member), std::move(value)});
    }
    bool refused(const std::string& kind, const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        if (drop) {
            res.set_content_provider(1000, "text/plain", [](size_t, size_t, httplib::DataSink& sink) {
                sink.write("partial", 7);
                return false;
            });
            return true;
        }
        auto it = refuse.find(kind);
        if (it == refuse.end()) return false;
        res.status = it->second;
        res.set_content("refused: " + req.target, "text/plain");
        return true;
    }

    void check_page_headers(const httplib::Request& req) {
        std::vector<std::string> bad;
        if (req.get_header_value("User-Agent") != kDesktopUa) bad.push_back("page: user agent");
        if (req.get_header_value("Accept-Language") != "en-US,en;q=0.9") bad.push_back("page: accept-language");
        if (req.get_header_value("Cookie") != "CONSENT=YES+1") bad.push_back("page: cookie");
        if (req.get_param_value("hl") != "en") bad.push_back("page: hl");
        if (!req.target.ends_with("&hl=en")) bad.push_back("page: hl=en must end the address");
        for (auto& b : bad) problems_.push_back(std::move(b));
    }

    void page(const httplib::Request& req, httplib::Response& res, const std::string& kind,
              const std::map<std::string, std::string>& table, const std::string& param) {
        {
            std::lock_guard lock(mutex_);
            record(req, {}, param);
            check_page_headers(req);
        }
        if (refused(kind, req, res)) return;
        if (auto d = delay.find(kind); d != delay.end()) std::this_thread::sleep_for(d->second);
        std::unique_lock lock(mutex_);
        if (held_kinds_.contains(kind)) {
            ++waiting_;
            let_go_.wait(lock, [&] { return !held_kinds_.contains(kind); });
            --waiting_;
        }
        ++answered_[kind];
        auto it = table.find(param);
        if (it == table.end()) it = table.find("*");  // "*" answers every value not listed
        if (it == table.end()) {
            res.status = 404;
            res.set_content("<html>404</html>", "text/html");
            return;
        }
        serve_page(req, res, it->second);
        if (auto st = page_status.find(kind); st != page_status.end()) res.status = st->second;
        if (on_answer) on_answer(kind, param);
    }

    // The server would compress a page again on every request, with brotli at its slowest
    // level: seconds for a large page, and more than the client's time-out on a loaded machine.
    // Each page is compressed once, at a quick level, for the encoding the client takes, and the
    // stored bytes are served. A sized content provider is sent as it is, never compressed again.
    void serve_page(const httplib::Request& req, httplib::Response& res, const std::string& body) {
        constexpr const char* kType = "text/html; charset=utf-8";
        httplib::Response probe;
        probe.set_header("Content-Type", kType);
        auto type = httplib::detail::encoding_type(req, probe);
        auto& slot = compressed_[type][body];
        if (!slot) {
            auto out = std::make_shared<std::string>();
            if (type == httplib::detail::EncodingType::Brotli) {
                size_t n = BrotliEncoderMaxCompressedSize(body.size());
                out->resize(n);
                if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, body.size(),
                                           reinterpret_cast<const uint8_t*>(body.data()), &n,
                                           reinterpret_cast<uint8_t*>(out->data())))
                    throw std::runtime_error("brotli could not compress a page");
                out->resize(n);
            } else {
                std::unique_ptr<httplib::detail::compressor> c;
                if (type == httplib::detail::EncodingType::Gzip) c = std::make_unique<httplib::detail::gzip_compressor>();
                else c = std::make_unique<httplib::detail::nocompressor>();
                c->compress(body.data(), body.size(), true, [&](const char* d, size_t n) {
                    out->append(d, n);
                    return true;
                });
            }
            slot = std::move(out);
        }
        if (type == httplib::detail::EncodingType::Gzip) res.set_header("Content-Encoding", "gzip");
        else if (type == httplib::detail::EncodingType::Brotli) res.set_header("Content-Encoding", "br");
        std::shared_ptr<const std::string> bytes = slot;
        res.set_content_provider(bytes->size(), kType, [bytes](size_t offset, size_t length, httplib::DataSink& sink) {
            return sink.write(bytes->data() + offset, length);
        });
    }

    void api_call(const httplib::Request& req, httplib::Response& res, const std::string& path) {
        std::string member, value;
        {
            std::lock_guard lock(mutex_);
            if (req.get_header_value("User-Agent") != kDesktopUa) problems_.push_back("api: user agent");
            if (req.get_header_value("Content-Type") != "application/json") problems_.push_back("api: content type");
            if (req.has_header("Accept-Language")) problems_.push_back("api: accept-language sent");
            if (req.has_header("Cookie")) problems_.push_back("api: cookie sent");
            if (req.get_param_value("key") != key_) problems_.push_back("api: wrong key");
            auto body = nlohmann::json::parse(req.body, nullptr, false);
            nlohmann::json context = {{"client", {{"clientName", "WEB"}, {"clientVersion", "2.20240814.00.00"}, {"hl", "en"}}}};
            if (!body.is_object() || body.size() != 2 || body.value("context", nlohmann::json()) != context) {
                problems_.push_back("api: body " + req.body);
            } else {
                for (const char* m : {"continuation", "videoId"}) {
                    if (body.contains(m) && body[m].is_string()) {
                        member = m;
                        value = body[m].get<std::string>();
                    }
                }
                if (member.empty()) problems_.push_back("api: body " + req.body);
                if (!req.body.starts_with("{\"context\":{\"client\":{\"clientName\""))
                    problems_.push_back("api: members out of order " + req.body);
            }
            record(req, member, value);
        }
        if (refused(path, req, res)) return;
        std::lock_guard lock(mutex_);
        if (api_garbage) {
            res.set_content("<html>" + req.target + "</html>", "text/html");
            return;
        }
        auto& answers = api[path];
        auto it = answers.find(value);
        if (it == answers.end()) it = answers.find("*");  // "*" answers every value not listed
        if (it == answers.end()) {
            res.status = 404;
            res.set_content("{\"error\":{\"code\":404}}", "application/json");
            return;
        }
        // With a charset the fake's server leaves the body uncompressed, which keeps large answers quick.
        res.set_content(it->second, "application/json; charset=utf-8");
    }

    std::string key_;
    FakeServer server_;
    ResetListener reset_;
    std::string base_;
    mutable std::mutex mutex_;
    std::condition_variable let_go_;
    std::set<std::string> held_kinds_;
    size_t waiting_ = 0;
    std::map<std::string, size_t> answered_;
    std::vector<Seen> seen_;
    std::vector<std::string> problems_;
    std::map<httplib::detail::EncodingType, std::unordered_map<std::string, std::shared_ptr<const std::string>>> compressed_;
};

}  // namespace qlr::testing
