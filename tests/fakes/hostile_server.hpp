#pragma once
// A loopback server that answers like a hostile service: decompression bombs (gzip and
// brotli), a body that never ends, redirects to ftp:// or to another server, and error
// answers whose body is cut off. It writes raw bytes, so nothing between it and the client
// tidies the answer up, and records every request it gets (with its headers). Also the
// process's peak memory, for tests that bound it.

#include <arpa/inet.h>
#include <brotli/encode.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace qlr::testing {

// What the server answers to a path.
struct Hostile {
    enum class Kind { Json, GzipBomb, BrotliBomb, Endless, Redirect, CutBody };
    Kind kind = Kind::Json;
    int status = 200;
    std::string body;      // Json: the body; CutBody: the bytes sent before the cut
    std::string location;  // Redirect

    static Hostile json(std::string body, int status = 200) { return {Kind::Json, status, std::move(body), {}}; }
    static Hostile gzip_bomb() { return {Kind::GzipBomb, 200, {}, {}}; }
    static Hostile brotli_bomb() { return {Kind::BrotliBomb, 200, {}, {}}; }
    static Hostile endless() { return {Kind::Endless, 200, {}, {}}; }
    // 307 keeps the method and the body, so a keyed POST would go on as it was.
    static Hostile redirect(std::string location) { return {Kind::Redirect, 307, {}, std::move(location)}; }
    // Promises a long body, sends `start` and hangs up.
    static Hostile cut(int status, std::string start = "{\"error\":{\"mess") {
        return {Kind::CutBody, status, std::move(start), {}};
    }
};

struct HostileSeen {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// Decoded size of both bombs; far over every cap of the program.
inline constexpr std::size_t kBombBytes = std::size_t{512} << 20;

// A gzip stream of kBombBytes zeros in about half a MiB: deflate blocks of 1 MiB of zeros
// fully flushed are byte-aligned and alike, so one is repeated. (The trailer's check sum
// is wrong, which only a client that read it all would notice.)
inline const std::string& gzip_bomb_bytes() {
    static const std::string bomb = [] {
        const std::string mib(std::size_t{1} << 20, '\0');
        z_stream z{};
        deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
        auto run = [&](const std::string& in, int flush) {
            std::string out(in.size() / 100 + 4096, '\0');
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
            z.avail_in = static_cast<uInt>(in.size());
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, flush);
            out.resize(out.size() - z.avail_out);
            return out;
        };
        std::string first = run(mib, Z_FULL_FLUSH);
        std::string again = run(mib, Z_FULL_FLUSH);
        std::string out = first;
        for (std::size_t i = 1; i < kBombBytes >> 20; ++i) out += again;
        out += run(std::string(), Z_FINISH);
        deflateEnd(&z);
        return out;
    }();
    return bomb;
}

inline const std::string& brotli_bomb_bytes() {
    static const std::string bomb = [] {
        BrotliEncoderState* s = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
        BrotliEncoderSetParameter(s, BROTLI_PARAM_QUALITY, 5);
        BrotliEncoderSetParameter(s, BROTLI_PARAM_LGWIN, 24);
        const std::string mib(std::size_t{1} << 20, '\0');
        std::string out;
        std::vector<uint8_t> buf(1 << 16);
        auto pump = [&](const std::string& in, BrotliEncoderOperation op) {
            size_t avail_in = in.size();
            const uint8_t* next_in = reinterpret_cast<const uint8_t*>(in.data());
            do {
                size_t avail_out = buf.size();
                uint8_t* next_out = buf.data();
                BrotliEncoderCompressStream(s, op, &avail_in, &next_in, &avail_out, &next_out, nullptr);
                out.append(reinterpret_cast<char*>(buf.data()), buf.size() - avail_out);
            } while (avail_in > 0 || BrotliEncoderHasMoreOutput(s));
        };
        for (std::size_t i = 0; i < kBombBytes >> 20; ++i) pump(mib, BROTLI_OPERATION_PROCESS);
        pump(std::string(), BROTLI_OPERATION_FINISH);
        BrotliEncoderDestroyInstance(s);
        return out;
    }();
    return bomb;
}

class HostileServer {
public:
    HostileServer() = default;
    ~HostileServer() { stop(); }
    HostileServer(const HostileServer&) = delete;
    HostileServer& operator=(const HostileServer&) = delete;

    // Answers for one path (the target without its query); others get `otherwise`.
    HostileServer& on(const std::string& path, Hostile h) { return script(path, {std::move(h)}); }
    // Answers in turn; the last one repeats.
    HostileServer& script(const std::string& path, std::vector<Hostile> hs) {
        std::lock_guard lock(mu_);
        routes_[path] = Route{std::move(hs), 0};
        return *this;
    }
    HostileServer& otherwise(Hostile h) {
        std::lock_guard lock(mu_);
        default_ = std::move(h);
        return *this;
    }
    void reset() {
        std::lock_guard lock(mu_);
        routes_.clear();
        default_ = Hostile::json("{}", 404);
        seen_.clear();
        connections_ = 0;
    }

    std::string start() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 64);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        accept_ = std::thread([this] { accept_loop(); });
        return base();
    }
    void stop() {
        if (stopping_.exchange(true)) return;
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
        if (accept_.joinable()) accept_.join();
        if (fd_ >= 0) ::close(fd_);
        std::vector<std::thread> conns;
        {
            std::lock_guard lock(mu_);
            conns.swap(conns_);
        }
        for (auto& t : conns) t.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }

    // Connections accepted, whether or not a request came over them.
    int connections() const { return connections_; }
    std::vector<HostileSeen> requests() const {
        std::lock_guard lock(mu_);
        return seen_;
    }

private:
    void accept_loop() {
        while (!stopping_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            ++connections_;
            std::lock_guard lock(mu_);
            conns_.emplace_back([this, c] { serve(c); });
        }
    }

    // Sends all of `data`; false once the client has gone or the server stops.
    bool send_all(int c, std::string_view data) {
        while (!data.empty()) {
            if (stopping_) return false;
            ssize_t n = ::send(c, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            data.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }

    void serve(int c) {
        timeval tv{5, 0};
        ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::string in;
        char buf[8192];
        size_t head_end = std::string::npos;
        while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) {
                ::close(c);
                return;
            }
            in.append(buf, static_cast<size_t>(n));
        }
        HostileSeen seen;
        std::istringstream head(in.substr(0, head_end));
        std::string line;
        std::getline(head, line);
        std::istringstream first(line);
        first >> seen.method >> seen.target;
        size_t content_length = 0;
        while (std::getline(head, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string name = line.substr(0, colon);
            for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            if (name == "content-length") content_length = std::stoul(value);
            seen.headers[name] = value;
        }
        // Read the body too, so the client is never cut off while it still sends.
        size_t have = in.size() - head_end - 4;
        while (have < content_length) {
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            have += static_cast<size_t>(n);
        }
        Hostile h;
        {
            std::lock_guard lock(mu_);
            seen_.push_back(seen);
            std::string path = seen.target.substr(0, seen.target.find('?'));
            auto it = routes_.find(path);
            if (it == routes_.end() || it->second.replies.empty()) {
                h = default_;
            } else {
                Route& r = it->second;
                h = r.replies[std::min(r.next++, r.replies.size() - 1)];
            }
        }
        answer(c, h);
        ::close(c);
    }

    void answer(int c, const Hostile& h) {
        auto head = [&](int status, const std::string& extra) {
            return "HTTP/1.1 " + std::to_string(status) + " X\r\nConnection: close\r\n" + extra + "\r\n";
        };
        switch (h.kind) {
            case Hostile::Kind::Json:
                send_all(c, head(h.status, "Content-Type: application/json\r\nContent-Length: " +
                                               std::to_string(h.body.size()) + "\r\n") + h.body);
                return;
            case Hostile::Kind::GzipBomb:
            case Hostile::Kind::BrotliBomb: {
                const std::string& bomb = h.kind == Hostile::Kind::GzipBomb ? gzip_bomb_bytes() : brotli_bomb_bytes();
                const char* enc = h.kind == Hostile::Kind::GzipBomb ? "gzip" : "br";
                send_all(c, head(h.status, std::string("Content-Type: application/json\r\nContent-Encoding: ") + enc +
                                               "\r\nContent-Length: " + std::to_string(bomb.size()) + "\r\n") + bomb);
                return;
            }
            case Hostile::Kind::Endless: {
                if (!send_all(c, head(h.status, "Content-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n")))
                    return;
                // Bounded all the same: 4 GiB or two minutes, whichever comes first.
                const std::string chunk = "10000\r\n" + std::string(0x10000, 'a') + "\r\n";
                const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
                for (int i = 0; i < 65536 && std::chrono::steady_clock::now() < end; ++i)
                    if (!send_all(c, chunk)) return;
                return;
            }
            case Hostile::Kind::Redirect:
                send_all(c, head(h.status, "Location: " + h.location + "\r\nContent-Length: 0\r\n"));
                return;
            case Hostile::Kind::CutBody:
                send_all(c, head(h.status, "Content-Type: application/json\r\nContent-Length: 100000\r\n") + h.body);
                return;
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread accept_;
    mutable std::mutex mu_;
    std::vector<std::thread> conns_;
    struct Route {
        std::vector<Hostile> replies;
        size_t next = 0;
    };
    std::map<std::string, Route> routes_;
    std::atomic<int> connections_{0};
    Hostile default_ = Hostile::json("{}", 404);
    std::vector<HostileSeen> seen_;
};

// The process's peak resident memory, which can be started afresh: tests that must stay
// within a bound reset it, run, and read it.
class PeakMemory {
public:
    // Starts the peak from what the process holds now; false when the system cannot.
    static bool reset() {
        std::ofstream f("/proc/self/clear_refs");
        f << "5";
        f.flush();
        return static_cast<bool>(f);
    }
    // The peak (VmHWM) and the present (VmRSS) in bytes, or nothing when they cannot be read.
    static std::optional<std::size_t> peak() { return status_bytes("VmHWM:"); }
    static std::optional<std::size_t> now() { return status_bytes("VmRSS:"); }

private:
    static std::optional<std::size_t> status_bytes(const std::string& field) {
        std::ifstream f("/proc/self/status");
        std::string line;
        while (std::getline(f, line))
            if (line.rfind(field, 0) == 0) return std::stoull(line.substr(field.size())) * 1024;
        return std::nullopt;
    }
};

}  // namespace qlr::testing
