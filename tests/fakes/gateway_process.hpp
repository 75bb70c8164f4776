#pragma once
// The gateway fake's process (gateway_fake_main.cpp), started for one test: optionally as
// another user of the machine, stopped by closing its standard input.

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace qlr::testing {

class GatewayProcess {
public:
    // `config_file` (may be empty) is where the fake writes its port; `uid` runs it as
    // that user, which only root may ask for.
    GatewayProcess(const std::string& program, const std::string& config_file, std::optional<uid_t> uid = {}) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return;
        // Built before the fork: the child may only make async-signal-safe calls.
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        if (!config_file.empty()) argv.push_back(const_cast<char*>(config_file.c_str()));
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
            if (uid && (::setgroups(0, nullptr) != 0 || ::setgid(*uid) != 0 || ::setuid(*uid) != 0)) ::_exit(3);
            ::execv(program.c_str(), argv.data());
            ::_exit(4);
        }
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        // The first line is the base address; end of file means it did not start.
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') base_ += c;
        ::close(out[0]);
    }
    ~GatewayProcess() { stop(); }
    GatewayProcess(const GatewayProcess&) = delete;
    GatewayProcess& operator=(const GatewayProcess&) = delete;

    void stop() {
        if (stdin_ >= 0) ::close(stdin_);
        stdin_ = -1;
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    bool running() const { return pid_ > 0 && !base_.empty(); }
    const std::string& base() const { return base_; }
    int port() const { return base_.empty() ? 0 : std::stoi(base_.substr(base_.rfind(':') + 1)); }

    // The requests the fake has seen, as "METHOD /path".
    std::vector<std::string> calls() const {
        httplib::Client c(base_);
        auto r = c.Get("/__calls");
        std::vector<std::string> out;
        if (!r) return out;
        auto j = nlohmann::json::parse(r->body, nullptr, false);
        if (j.is_array())
            for (auto& s : j)
                if (s.is_string() && s != "GET /__calls") out.push_back(s);
        return out;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    std::string base_;
};

}  // namespace qlr::testing
