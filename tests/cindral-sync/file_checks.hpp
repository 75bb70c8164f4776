#pragma once
// Files that someone else put into a sync folder (links pointing out of it, FIFOs and
// sockets with a log's name), and a trace of the store's file calls. Shared by the store,
// relay and GitHub tests.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <utility>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "cindral/store.hpp"

namespace planted {

namespace fs = std::filesystem;

// A folder outside the sync folder with a file that must never change, and a snapshot of
// everything in it to compare against afterwards.
struct Outside {
  fs::path dir;
  fs::path victim;
  explicit Outside(const fs::path& at) : dir(at), victim(at / "victim.jsonl") {
    fs::create_directories(dir);
    std::ofstream(victim, std::ios::binary) << "not yours\n";
  }
  std::map<std::string, std::string> contents() const {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      if (e.is_symlink() || !e.is_regular_file()) {
        out[fs::relative(e.path(), dir).string()] = "(not a file)";
        continue;
      }
      std::ifstream in(e.path(), std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      out[fs::relative(e.path(), dir).string()] = s.str();
    }
    return out;
  }
};

inline void link(const fs::path& at, const fs::path& target) {
  fs::create_directories(at.parent_path());
  fs::create_symlink(target, at);
}

inline void fifo(const fs::path& at) {
  fs::create_directories(at.parent_path());
  ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0) << std::strerror(errno);
}

inline void socket_file(const fs::path& at) {
  fs::create_directories(at.parent_path());
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(at.native().size(), sizeof addr.sun_path) << "socket path too long";
  std::memcpy(addr.sun_path, at.c_str(), at.native().size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  ::close(fd);  // the file stays
}

// Runs `work` and answers what it answers. The limit only guards against a hang: should
// the work block on one of the FIFOs, the test fails and the FIFOs are opened and closed
// from this side until the work returns, so the test program still ends.
template <class F>
auto within_limit(F work, const std::vector<fs::path>& fifos) {
  auto task = std::async(std::launch::async, std::move(work));
  if (task.wait_for(std::chrono::seconds(60)) == std::future_status::ready) return task.get();
  ADD_FAILURE() << "blocked on a special file";
  while (task.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    for (const auto& f : fifos) {
      const int fd = ::open(f.c_str(), O_RDWR | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
  }
  return task.get();
}

// Every file call of the store while it lives, as "call path" with the path relative to
// `base`; a call listed in `failing` fails with its error number.
struct Trace {
  fs::path base;
  std::vector<std::string> calls;
  std::map<std::string, int> failing;
  explicit Trace(fs::path at) : base(std::move(at)) {
    cindral::set_file_call_hook([this](cindral::FileCall call, const fs::path& path) {
      static constexpr const char* kNames[] = {"open", "create", "write", "sync", "sync_data", "rename", "sync_folder", "remove"};
      const std::string entry = fmt::format("{} {}", kNames[static_cast<int>(call)], path.lexically_relative(base).string());
      calls.push_back(entry);
      const auto it = failing.find(entry);
      return it == failing.end() ? 0 : it->second;
    });
  }
  ~Trace() { cindral::set_file_call_hook({}); }
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;
  std::vector<std::string> take() { return std::exchange(calls, {}); }
};

}  // namespace planted
