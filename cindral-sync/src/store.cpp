#include "cindral/store.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "fileio.hpp"
#include "lines.hpp"

namespace cindral {

namespace fs = std::filesystem;
using nlohmann::json;

std::string io_error_text(int err) {
  return fmt::format("{} (os error {})", std::system_category().message(err), err);
}

// ---------------------------------------------------------------- UTF-8

namespace {

// Length of the valid sequence starting at s[i], or 0 with `bad` set to the
// length of the maximal invalid subpart (at least 1).
std::size_t utf8_step(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 == 0xE0) {
    len = 3, lo = 0xA0;
  } else if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) {
    len = 3;
  } else if (b0 == 0xED) {
    len = 3, hi = 0x9F;
  } else if (b0 == 0xF0) {
    len = 4, lo = 0x90;
  } else if (b0 >= 0xF1 && b0 <= 0xF3) {
    len = 4;
  } else if (b0 == 0xF4) {
    len = 4, hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) {
      bad = k;
      return 0;
    }
    const auto b = static_cast<unsigned char>(s[i + k]);
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      bad = k;
      return 0;
    }
  }
  return len;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    // Logs are almost all ASCII: skip eight bytes at a time while we can.
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    std::size_t bad = 0;
    const std::size_t step = utf8_step(s, i, bad);
    if (step == 0) return false;
    i += step;
  }
  return true;
}

std::string utf8_lossy(std::string bytes) {
  if (is_valid_utf8(bytes)) return bytes;
  std::string out;
  out.reserve(bytes.size() + 16);
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 0;
    const std::size_t step = utf8_step(bytes, i, bad);
    if (step == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(bytes, i, step);
      i += step;
    }
  }
  return out;
}

// ---------------------------------------------------------------- datasets

Result<Dataset> resolve_dataset(const fs::path& root, std::string_view id) {
  std::vector<std::string_view> segs;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = id.find('/', start);
    segs.push_back(id.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  for (auto seg : segs) {
    if (seg.empty()) return fail(fmt::format("bad dataset: {}", id));
    for (char c : seg) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
      if (!ok) return fail(fmt::format("bad dataset: {}", id));
    }
  }
  Dataset ds;
  ds.root = root;
  ds.dir = root;
  for (auto seg : segs) ds.dir /= std::string(seg);
  const std::size_t first = (segs.size() > 1 && segs[0] == "apps") ? 1 : 0;
  for (std::size_t i = first; i < segs.size(); ++i) {
    if (i > first) ds.name += '.';
    ds.name += segs[i];
  }
  return ds;
}

// ---------------------------------------------------------------- listing

Result<std::vector<std::string>> detail::list_log_files_at(int log_fd) {
  std::vector<std::string> names;
  const int own = ::dup(log_fd);
  if (own < 0) return fail(io_error_text(errno));
  DIR* dir = ::fdopendir(own);
  if (dir == nullptr) {
    const int err = errno;
    ::close(own);
    return fail(io_error_text(err));
  }
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{dir};
  ::rewinddir(dir);
  const int dfd = ::dirfd(dir);
  while (true) {
    errno = 0;
    const dirent* ent = ::readdir(dir);
    if (ent == nullptr) {
      if (errno != 0) return fail(io_error_text(errno));
      break;
    }
    const std::string_view name(ent->d_name);
    bool regular = false;
#ifdef DT_UNKNOWN
    if (ent->d_type != DT_UNKNOWN) {
      regular = ent->d_type == DT_REG;
    } else
#endif
    {
      struct stat st {};
      if (::fstatat(dfd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(io_error_text(errno));
      regular = S_ISREG(st.st_mode);
    }
    if (!regular) continue;
    if (name.size() <= 5 || !name.ends_with(".jsonl")) continue;
    if (name.front() == '_' || name.front() == '.') continue;
    if (!is_valid_utf8(name)) continue;
    names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// "{}:{}:{};" over the listed logs of an opened log folder.
std::string signature_at(int log_fd) {
  auto names = detail::list_log_files_at(log_fd);
  if (!names) return {};
  std::string sig;
  for (const auto& name : *names) {
    std::uint64_t size = 0;
    std::int64_t ms = 0;
    struct stat st {};
    if (::fstatat(log_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      size = static_cast<std::uint64_t>(st.st_size);
      ms = detail::mtime_ms(st);
    }
    sig += fmt::format("{}:{}:{};", name, size, ms);
  }
  return sig;
}

}  // namespace

Result<std::vector<std::string>> list_log_files(const fs::path& root, const fs::path& log_dir) {
  auto dir = detail::open_folder(root, log_dir, false);
  if (!dir) return fail(std::move(dir.error()));
  if (!*dir) return std::vector<std::string>{};
  return detail::list_log_files_at((*dir)->fd);
}

Result<std::vector<std::string>> list_log_files(const fs::path& log_dir) { return list_log_files(log_dir, log_dir); }

// ---------------------------------------------------------------- signature

Result<std::string> dataset_sig(const fs::path& root, std::string_view id) {
  auto ds = resolve_dataset(root, id);
  if (!ds) return fail(std::move(ds.error()));
  return dataset_signature(ds->root, ds->dir);
}

std::string dataset_signature(const fs::path& root, const fs::path& dataset_dir) {
  auto dir = detail::open_folder(root, dataset_dir / "log", false);
  if (!dir || !*dir) return {};
  return signature_at((*dir)->fd);
}

std::string dataset_signature(const fs::path& dataset_dir) { return dataset_signature(dataset_dir, dataset_dir); }

// ---------------------------------------------------------------- ids, stamps

bool is_valid_device_id(std::string_view id) {
  if (id.empty() || id.size() > 40) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (i > 0 && c == '-');
    if (!ok) return false;
  }
  return true;
}

bool is_valid_stamp(std::string_view s) {
  if (s.size() < 31) return false;
  static constexpr int kDigits[] = {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18, 20, 21, 22, 25, 26, 27, 28};
  for (int i : kDigits) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  if (s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':' || s[19] != '.' ||
      s[23] != 'Z' || s[24] != '/' || s[29] != '/')
    return false;
  return is_valid_device_id(s.substr(30));
}

// ---------------------------------------------------------------- lines

json parse_strict(std::string_view text) {
  // The reader would skip a byte-order mark and stop at a NUL byte as if the
  // text ended there; strict JSON has neither.
  if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos)
    return json(json::value_t::discarded);
  return json::parse(text.begin(), text.end(), nullptr, false);
}

std::string json_quote(std::string_view text) {
  return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string header_line(std::string_view dataset_name, std::string_view device_id) {
  return fmt::format("{{\"cindral\":\"log\",\"v\":{},\"ds\":{},\"dev\":{}}}", kLogVersion, json_quote(dataset_name),
                     json_quote(device_id));
}

std::string record_line(const LogEntry& e) {
  std::string out = "{\"r\":";
  out += json_quote(e.r);
  if (e.f) {
    out += ",\"f\":";
    out += json_quote(*e.f);
  }
  out += ",\"v\":";
  out += e.v.dump(-1, ' ', false, json::error_handler_t::replace);
  out += ",\"t\":";
  out += json_quote(e.t);
  out += '}';
  return out;
}

int json_depth(const json& value, int limit) {
  if (!value.is_structured()) return 0;
  int deepest = 0;
  if (limit > 0) {
    for (const auto& child : value) {
      deepest = std::max(deepest, json_depth(child, limit - 1));
      if (deepest >= limit) break;
    }
  }
  return deepest + 1;
}

ParsedLog parse_log(std::string_view text) {
  ParsedLog out;
  detail::LineParser parser;
  detail::LineFields fields;
  bool newer = false;
  detail::for_each_line(text, 0, [&](std::string_view piece, std::size_t readable) {
    switch (parser.read(piece, readable, fields)) {
      case detail::LineKind::skip: break;
      case detail::LineKind::bad: ++out.bad; break;
      case detail::LineKind::header: {
        if (parser.header_newer()) {
          out = ParsedLog{};
          out.header = parser.header();
          newer = true;
          return false;
        }
        if (!out.header) out.header = parser.header();
        break;
      }
      case detail::LineKind::entry:
        out.entries.push_back(LogEntry{std::move(fields.r), std::string(fields.t.view()), std::move(fields.f),
                                       std::move(fields.v), out.entries.size()});
        break;
    }
    return true;
  });
  out.newer = newer;
  return out;
}

}  // namespace cindral
