/*
 * Turns dataset ids into folders, lists the JSON-lines logs in them, and writes and reads the
 * lines those logs hold. An id is checked and mapped to a path under the root, the log folder is
 * opened through that root, and listing and signature both work on the open descriptor, not on a
 * path looked up again. On the text side, header and record lines are built by hand around one
 * quoting helper, and parsing folds classified lines into a single result. The UTF-8, device id
 * and stamp checks are pure functions, and nothing mutable is kept between calls.
 */
#include "cindral/store.hpp"

#include <algorithm>
#include <array>
#include <bit>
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
  // The lead byte fixes the length and the range of the second byte; later bytes are 80-BF. C0, C1
  // and F5-FF can start nothing, so they fall through to the last branch.
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 == 0xE0) {
    // A second byte below A0 would be an overlong form of a two-byte character; F0 has the same
    // kind of floor at 90.
    len = 3, lo = 0xA0;
  } else if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) {
    len = 3;
  } else if (b0 == 0xED) {
    // ED A0 and up would encode surrogates, which UTF-8 forbids. F4 is capped at 8F to stay within
    // U+10FFFF.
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
    // Text that ends mid-sequence counts as one bad run: a trailing E2 82 gives bad = 2.
    if (i + k >= s.size()) {
      bad = k;
      return 0;
    }
    const auto b = static_cast<unsigned char>(s[i + k]);
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    // The offending byte is left out of the bad run because it may start a sequence itself: in E2
    // 41, bad is 1 and the 41 is then read as 'A'.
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
      // A set top bit in one of the eight bytes means non-ASCII. The test gives the same answer in
      // either byte order, so the load needs no swap.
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
      // U+FFFD, once per bad run. As a run is at least one byte long, the loop always advances.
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
  // An empty id, or one with a leading, trailing or doubled slash, yields an empty segment and is
  // refused below. Since dots are refused too, no segment can be ".." and climb out of the root.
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
  // The "apps" prefix stays in the path but not in the name: "apps/foo/bar" maps to
  // root/apps/foo/bar and is named "foo.bar". A lone "apps" keeps its name.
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
  // fdopendir takes over the descriptor it is given, so it gets a duplicate and the caller's
  // log_fd stays open. Both share one read position, so without the rewind below a second listing
  // through the same log_fd could start at the end and find nothing.
  const int own = ::dup(log_fd);
  if (own < 0) return fail(io_error_text(errno));
  DIR* dir = ::fdopendir(own);
  if (dir == nullptr) {
    // Saved first, as close may overwrite errno.
    const int err = errno;
    ::close(own);
    return fail(io_error_text(err));
  }
  // Closes the stream, and the duplicate with it, on every return below.
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{dir};
  ::rewinddir(dir);
  const int dfd = ::dirfd(dir);
  while (true) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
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
      // Some file systems don't report a type. Not following links keeps this in step with d_type,
      // so a symlink to a regular file is left out either way.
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
  // Directory order is unspecified; sorting keeps signatures equal while the files are unchanged.
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// "{}:{}:{};" over the listed logs of an opened log folder.
std::string signature_at(int log_fd) {
  // A listing failure gives the same empty string as a folder with no logs.
  auto names = detail::list_log_files_at(log_fd);
  if (!names) return {};
  std::string sig;
  for (const auto& name : *names) {
    std::uint64_t size = 0;
    std::int64_t ms = 0;
    struct stat st {};
    // A file that vanishes after the listing stays in the signature with size and time 0.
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
  // No folder opened, yet no error: reported as an empty list.
  if (!*dir) return std::vector<std::string>{};
  return detail::list_log_files_at((*dir)->fd);
}

Result<std::vector<std::string>> list_log_files(const fs::path& log_dir) { return list_log_files(log_dir, log_dir); }

// ---------------------------------------------------------------- signature

Result<std::string> dataset_sig(const fs::path& root, std::string_view id) {
  // Only a bad id is an error here; a log folder that can't be opened gives an empty signature.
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

namespace {

// The bytes a device id may hold: a-z, 0-9 and '-'.
constexpr auto kDeviceBytes = [] {
  std::array<bool, 256> ok{};
  for (int c = 'a'; c <= 'z'; ++c) ok[c] = true;
  for (int c = '0'; c <= '9'; ++c) ok[c] = true;
  ok['-'] = true;
  return ok;
}();

// A stamp's fixed part, 0 where a digit goes: every line's stamp is checked,
// so it is checked eight bytes at a time against masks made from this.
constexpr std::string_view kStampForm = "0000-00-00T00:00:00.000Z/0000/";
static_assert(kStampForm.size() == 30);

struct StampWord {
  std::uint64_t form = 0, digits = 0;  // the form's bytes; 0xFF where a digit goes
};

// Byte i of the form goes to bits 8*i and up, matching load_le. For at = 0, "0000-00-" gives
// digits 0x00FFFF00FFFFFFFF and form 0x2D00002D00000000.
constexpr StampWord stamp_word(std::size_t at) {
  StampWord w;
  for (std::size_t i = 0; i < 8; ++i) {
    const char c = kStampForm[at + i];
    if (c == '0') {
      w.digits |= std::uint64_t{0xFF} << (8 * i);
    } else {
      w.form |= std::uint64_t{static_cast<unsigned char>(c)} << (8 * i);
    }
  }
  return w;
}

// Bytes 0-7, 8-15, 16-23 and 22-29 (the last two overlap).
constexpr std::size_t kStampAt[] = {0, 8, 16, 22};
// Must stay in the order of kStampAt, since is_valid_stamp pairs the two by index.
constexpr StampWord kStampWords[] = {stamp_word(0), stamp_word(8), stamp_word(16), stamp_word(22)};

std::uint64_t load_le(const char* at) {
  std::uint64_t w;
  std::memcpy(&w, at, 8);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w;
}

}  // namespace

bool is_valid_device_id(std::string_view id) {
  if (id.empty() || id.size() > 40 || id[0] == '-') return false;
  bool ok = true;
  for (const char c : id) ok &= kDeviceBytes[static_cast<unsigned char>(c)];
  return ok;
}

bool is_valid_stamp(std::string_view s) {
  // Thirty fixed bytes plus at least one of device id; this also keeps the four loads in bounds.
  if (s.size() < 31) return false;
  constexpr std::uint64_t kZeros = 0x3030303030303030ULL, kHigh = 0xF0F0F0F0F0F0F0F0ULL,
                          kLow = 0x0F0F0F0F0F0F0F0FULL, kSix = 0x0606060606060606ULL, kCarry = 0x1010101010101010ULL;
  std::uint64_t bad = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const std::uint64_t w = load_le(s.data() + kStampAt[k]);
    const StampWord& f = kStampWords[k];
    // The fixed bytes as they are; a digit is 0x30-0x39: its high half 3,
    // and its low half at most 9, so adding 6 carries out of no low half.
    const std::uint64_t x = (w ^ kZeros) & f.digits;
    // For '9', 9 + 6 = 0x0F sets no carry bit; for ':' (0x3A), 0x0A + 6 = 0x10 does. Only the
    // shape is checked, not whether the date exists.
    bad |= ((w ^ f.form) & ~f.digits) | (x & kHigh) | (((x & kLow) + kSix) & kCarry);
  }
  return bad == 0 && is_valid_device_id(s.substr(30));
}

// ---------------------------------------------------------------- lines

json parse_strict(std::string_view text) {
  // The reader would skip a byte-order mark and stop at a NUL byte as if the
  // text ended there; strict JSON has neither.
  if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos)
    return json(json::value_t::discarded);
  // With exceptions off, malformed text also comes back as a discarded value, so callers have one
  // failure to test for.
  return json::parse(text.begin(), text.end(), nullptr, false);
}

std::string json_quote(std::string_view text) {
  // The replace handler puts U+FFFD in place of invalid UTF-8, where the default would throw. Line
  // breaks are escaped, so the result stays on one line.
  return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string header_line(std::string_view dataset_name, std::string_view device_id) {
  return fmt::format("{{\"cindral\":\"log\",\"v\":{},\"ds\":{},\"dev\":{}}}", kLogVersion, json_quote(dataset_name),
                     json_quote(device_id));
}

std::string record_line(const LogEntry& e) {
  // Assembled by hand to keep the order r, f, v, t, as a json object would sort its keys. An
  // absent f is left out, not written as null.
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

// A scalar is 0, [] is 1 and [[1]] is 2. For a limit of 0 or more the result stops at limit + 1,
// meaning "too deep", which also bounds the recursion.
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
          // A newer header discards the entries and bad count gathered so far, leaving just that
          // header and the flag set at the end.
          out = ParsedLog{};
          out.header = parser.header();
          newer = true;
          return false;
        }
        // The first header wins; later ones are ignored.
        if (!out.header) out.header = parser.header();
        break;
      }
      case detail::LineKind::entry:
        // The last field is the entry's zero-based position among entries, read before the push;
        // skipped and bad lines don't count.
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
