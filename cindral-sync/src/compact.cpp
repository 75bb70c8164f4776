#include "cindral/compact.hpp"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "cindral/merge.hpp"
#include "fileio.hpp"
#include "lines.hpp"

namespace cindral {

namespace fs = std::filesystem;

namespace {

struct KeyView {
  std::string_view r;
  const std::string* f;  // null for a whole-record op
};

struct KeyHash {
  std::size_t operator()(const KeyView& k) const noexcept {
    const std::size_t h = std::hash<std::string_view>{}(k.r);
    if (k.f == nullptr) return h;
    return h ^ (std::hash<std::string_view>{}(*k.f) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};

struct KeyEq {
  bool operator()(const KeyView& a, const KeyView& b) const noexcept {
    if (a.r != b.r || (a.f == nullptr) != (b.f == nullptr)) return false;
    return a.f == nullptr || *a.f == *b.f;
  }
};

// For every key, the index of its winner among `entries`.
std::vector<std::size_t> winners(const std::vector<LogEntry>& entries) {
  std::unordered_map<KeyView, std::size_t, KeyHash, KeyEq> best;
  best.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const LogEntry& e = entries[i];
    const auto [it, fresh] = best.try_emplace(KeyView{e.r, e.f ? &*e.f : nullptr}, i);
    if (fresh) continue;
    const LogEntry& w = entries[it->second];
    const bool replaces = e.f ? lww_wins(e.t, e.v, w.t, w.v) : e.t > w.t;
    if (replaces) it->second = i;
  }
  std::vector<std::size_t> out;
  out.reserve(best.size());
  for (const auto& kv : best) out.push_back(kv.second);
  return out;
}

void sort_entries(std::vector<LogEntry>& list) {
  std::stable_sort(list.begin(), list.end(), [](const LogEntry& a, const LogEntry& b) {
    if (a.t != b.t) return a.t < b.t;
    return a.seq < b.seq;
  });
}

// The last lines of a history file, as far back as `within` bytes reach
// (whole lines only), and whether the file ends in the middle of a line.
struct HistoryTail {
  std::unordered_set<std::string> lines;
  bool torn = false;
};

Result<HistoryTail> history_tail(const fs::path& root, const fs::path& path, std::size_t within) {
  HistoryTail out;
  auto folder = detail::open_parent(root, path, false);
  if (!folder) return fail(std::move(folder.error()));
  if (!*folder) return out;
  const int fd = ::openat((*folder)->dir.fd, (*folder)->leaf.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return out;
    if (errno == ELOOP || errno == ENXIO) return fail(not_regular_text(path));
    return fail(io_error_text(errno));
  }
  detail::Fd guard{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(io_error_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(not_regular_text(path));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // One byte more than asked: it tells whether the first line read starts a line.
  const std::uint64_t want = std::min<std::uint64_t>(size, within + 1);
  std::string tail(static_cast<std::size_t>(want), '\0');
  auto got = detail::pread_full(fd, tail.data(), tail.size(), size - want);
  if (!got) return fail(std::move(got.error()));
  tail.resize(*got);
  out.torn = !tail.empty() && tail.back() != '\n';
  std::string_view rest(tail);
  if (want < size) {
    // Starts inside the file: the piece before the first line break is cut.
    const std::size_t nl = rest.find('\n');
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    if (nl == std::string_view::npos) break;  // a torn last line is nobody's line
    out.lines.emplace(rest.substr(0, nl));
    rest.remove_prefix(nl + 1);
  }
  return out;
}

}  // namespace

Partition partition_live(std::vector<LogEntry> entries) {
  std::vector<char> live(entries.size(), 0);
  for (std::size_t i : winners(entries)) live[i] = 1;
  Partition out;
  for (std::size_t i = 0; i < entries.size(); ++i) (live[i] ? out.live : out.dead).push_back(std::move(entries[i]));
  sort_entries(out.live);
  sort_entries(out.dead);
  return out;
}

std::size_t count_live(const std::vector<LogEntry>& entries) { return winners(entries).size(); }

std::string month_key(std::string_view stamp) {
  std::string key(stamp.substr(0, 4));
  key += stamp.substr(5, 2);
  return key;
}

fs::path own_log_path(const Dataset& ds, std::string_view device_id) {
  return log_dir_of(ds) / fmt::format("{}.jsonl", device_id);
}

fs::path history_path(const Dataset& ds, std::string_view device_id, std::string_view month) {
  return log_dir_of(ds) / "_history" / fmt::format("{}-{}.jsonl", device_id, month);
}

Result<std::pair<std::size_t, std::size_t>> compact_log(const Dataset& ds, std::string_view device_id) {
  const fs::path own = own_log_path(ds, device_id);
  auto text = read_opt(ds.root, own);
  if (!text) return fail(std::move(text.error()));
  if (!*text) return std::pair<std::size_t, std::size_t>{0, 0};
  ParsedLog parsed = parse_log(**text);
  text->reset();
  if (parsed.newer) return std::pair<std::size_t, std::size_t>{0, 0};
  Partition parts = partition_live(std::move(parsed.entries));

  // History first: should anything fail, the log still holds every line.
  // A link in place of the history folder, or of any folder above it, fails
  // the walk to it; the log folder the log was read from must still be there.
  const fs::path log_dir = log_dir_of(ds);
  {
    auto folder = detail::open_folder(ds.root, log_dir, false);
    if (!folder) return fail(std::move(folder.error()));
    if (!*folder) return fail(missing_folder_text(log_dir));
  }
  for (std::size_t i = 0; i < parts.dead.size();) {
    const std::string month = month_key(parts.dead[i].t);
    std::vector<std::string> lines;
    std::size_t bytes = 0;
    for (; i < parts.dead.size() && month_key(parts.dead[i].t) == month; ++i) {
      lines.push_back(record_line(parts.dead[i]));
      bytes += lines.back().size() + 1;
    }
    // A compaction stopped between its history and its new log (killed, or its rename
    // failed) appended lines that this one finds dead again. They are the last lines of
    // the history, and no more than this month's dead lines now: those are not added twice.
    const fs::path history = history_path(ds, device_id, month);
    // Twice as far back: past the end of a line an append left cut short.
    auto tail = history_tail(ds.root, history, 2 * bytes);
    if (!tail) return fail(std::move(tail.error()));
    std::string chunk = tail->torn ? "\n" : "";
    for (const std::string& line : lines) {
      if (tail->lines.contains(line)) continue;
      chunk += line;
      chunk += '\n';
    }
    if (chunk.empty() || chunk == "\n") continue;
    if (auto r = append_file(ds.root, history, chunk); !r) return fail(std::move(r.error()));
  }

  std::string fresh = header_line(ds.name, device_id);
  fresh += '\n';
  for (const LogEntry& e : parts.live) {
    fresh += record_line(e);
    fresh += '\n';
  }
  if (auto r = atomic_write(ds.root, own, fresh); !r) return fail(std::move(r.error()));
  return std::pair<std::size_t, std::size_t>{parts.live.size(), parts.dead.size()};
}

// ---------------------------------------------------------------- the check

Result<std::optional<LogSnapshot>> snapshot_log(const fs::path& root, const fs::path& path) {
  auto folder = detail::open_parent(root, path, false);
  if (!folder) return fail(std::move(folder.error()));
  if (!*folder) return std::optional<LogSnapshot>{};
  // Only a regular file that is no link is the own log: a FIFO in its place
  // must not hang the write, a link must not carry it out of the folder.
  auto file = detail::open_regular_at((*folder)->dir.fd, (*folder)->leaf, path);
  if (!file) return fail(std::move(file.error()));
  if (!*file) return std::optional<LogSnapshot>{};
  const struct stat& st = (*file)->st;
  LogSnapshot snap;
  snap.dev = static_cast<std::uint64_t>(st.st_dev);
  snap.ino = static_cast<std::uint64_t>(st.st_ino);
  snap.size = static_cast<std::uint64_t>(st.st_size);
  snap.mtime_ns = detail::mtime_ns(st);
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(snap.size, 64));
  snap.tail.resize(want);
  auto got = detail::pread_full((*file)->fd.fd, snap.tail.data(), want, snap.size - want);
  if (!got) return fail(std::move(got.error()));
  snap.tail.resize(*got);
  return std::optional<LogSnapshot>{std::move(snap)};
}

namespace {

struct Tracked {
  LogSnapshot snap;
  std::size_t entries = 0;
  std::size_t live_floor = 0;  // live entries can only grow by appending
  bool newer = false;
};

struct Tracker {
  std::mutex mutex;
  std::unordered_map<std::string, Tracked> logs;
};

Tracker& tracker() {
  static Tracker t;
  return t;
}

void remember(const fs::path& own, const Tracked& state) {
  auto& t = tracker();
  std::lock_guard<std::mutex> held(t.mutex);
  t.logs[own.native()] = state;
}

void forget(const fs::path& own) {
  auto& t = tracker();
  std::lock_guard<std::mutex> held(t.mutex);
  t.logs.erase(own.native());
}

}  // namespace

namespace {

// Entries and live keys of a log text, without holding its entries.
void count_log(std::string_view text, Tracked& state) {
  detail::LineParser parser;
  if (detail::announces_newer_format(text, detail::kLinePadding, parser)) {
    state.newer = true;
    return;
  }
  std::unordered_set<std::string> keys;
  detail::LineFields fields;
  std::string key;
  detail::for_each_line(text, detail::kLinePadding, [&](std::string_view piece, std::size_t readable) {
    if (parser.read(piece, readable, fields) != detail::LineKind::entry) return true;
    ++state.entries;
    // The length first keeps (record, field) pairs apart whatever they hold.
    key.assign(std::to_string(fields.r.size()));
    key += ':';
    key += fields.r;
    if (fields.f) {
      key += 'F';
      key += *fields.f;
    }
    keys.insert(key);
    return true;
  });
  state.live_floor = keys.size();
}

}  // namespace

void check_compaction(const Dataset& ds, std::string_view device_id, const std::optional<LogSnapshot>& before,
                      std::size_t appended) {
  const fs::path own = own_log_path(ds, device_id);
  auto after = snapshot_log(ds.root, own);
  if (!after || !*after) {
    forget(own);
    return;
  }

  std::optional<Tracked> known;
  if (!before) {
    known = Tracked{};
  } else {
    auto& t = tracker();
    std::lock_guard<std::mutex> held(t.mutex);
    const auto it = t.logs.find(own.native());
    if (it != t.logs.end() && it->second.snap == *before) known = it->second;
  }
  if (known) {
    known->entries += appended;
    known->snap = **after;
    if (known->newer || !compaction_due(known->entries, known->live_floor)) {
      remember(own, *known);
      return;
    }
  }

  // Unknown, changed by someone else, or possibly due: count exactly.
  std::string text;
  auto found = detail::read_into(ds.root, own, text);
  if (!found || !*found) {
    forget(own);
    return;
  }
  Tracked state;
  state.snap = **after;
  count_log(text, state);
  text = std::string();
  if (state.newer || !compaction_due(state.entries, state.live_floor)) {
    remember(own, state);
    return;
  }
  auto compacted = compact_log(ds, device_id);
  auto fresh = snapshot_log(ds.root, own);
  if (!compacted || !fresh || !*fresh) {
    forget(own);
    return;
  }
  state.snap = **fresh;
  state.entries = compacted->first;
  state.live_floor = compacted->first;
  remember(own, state);
}

}  // namespace cindral
