#include "cindral/app.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "cindral/compact.hpp"
#include "cindral/merge.hpp"
#include "fileio.hpp"
#include "lines.hpp"

namespace cindral {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

ordered_json read_result_json(const ReadResult& r) {
  ordered_json out = ordered_json::object();
  out["records"] = ordered_json(r.records.to_json());
  out["bad"] = r.bad;
  out["files"] = r.files;
  out["skipped"] = r.skipped;
  out["own"] = r.own;
  out["dev"] = r.dev;
  out["dir"] = r.dir;
  out["sig"] = r.sig;
  out["gone"] = r.gone;
  return out;
}

namespace {

// The members after the records are small: the JSON library writes them, so
// they read as read_result_json's do. Answers them from the comma on.
std::string read_result_tail(const ReadResult& r) {
  ordered_json rest = read_result_json(ReadResult{{}, r.bad, r.files, r.skipped, r.own, r.dev, r.dir, r.sig, r.gone});
  constexpr std::string_view kEmpty = R"({"records":{})";
  return rest.dump(-1, ' ', false, ordered_json::error_handler_t::replace).substr(kEmpty.size());
}

}  // namespace

std::string read_result_text(const ReadResult& r) {
  const std::string tail = read_result_tail(r);
  std::string out = "{\"records\":";
  r.records.dump_to(out);
  out += tail;
  return out;
}

std::string read_result_text(const ReadResult& r, std::string_view records_json, std::string_view more) {
  const std::string tail = read_result_tail(r);
  std::string out;
  out.reserve(records_json.size() + more.size() + tail.size() + 16);
  out += "{\"records\":";
  out += records_json;
  out += more;
  out += tail;
  return out;
}

namespace {

// Lines of the logs on their way from reading to merging; in batches so
// that the merge can look a few lines ahead. The record ids, field names and
// texts of the values sit in the batch's arena; a value is made only when it
// wins.
struct Batch {
  std::vector<detail::RawLine> lines;
  std::size_t count = 0;              // lines in use; the rest keep their buffers
  detail::RawArena arena;
  std::size_t file = 0;
  std::size_t bad = 0;
  bool skipped = false;               // the file is of a newer format
  // The file is of a newer format, which showed only after some of its
  // lines were merged: the read starts again without it.
  bool again = false;
  std::optional<std::string> error;   // ends the read

  void clear(std::size_t next_file) {
    count = 0;
    arena.clear();
    file = next_file;
    bad = 0;
    skipped = again = false;
  }
};

constexpr std::size_t kBatchLines = 1024;
// A log is read a piece of this size at a time into one buffer: it stays
// in the cache, and its pages are touched once, where a buffer for a whole
// log costs a fresh page for every few dozen lines.
constexpr std::size_t kPiece = 256 * 1024;

// Reads and parses the logs in order, handing filled batches to `emit`,
// which answers the batch to fill next, or null to stop. Stops too when a
// log can't be read. The logs marked in `newer` are skipped unread.
template <class Emit>
void produce(int log_fd, const fs::path& log_dir, const std::vector<std::string>& files,
             const std::vector<bool>& newer, std::uintmax_t largest, Batch* batch, Emit&& emit) {
  if (batch == nullptr) return;
  // Room for a piece, and for the line reader to look past a line's end;
  // a longer line grows it.
  std::size_t room = std::clamp<std::size_t>(static_cast<std::size_t>(largest), 4096, kPiece);
  auto buffer = std::make_unique_for_overwrite<char[]>(room + detail::kLinePadding);
  std::string scratch;
  detail::LineParser parser;
  enum class Next { line, log, stop };
  for (std::size_t i = 0; i < files.size(); ++i) {
    batch->clear(i);
    if (newer[i]) {
      batch->skipped = true;
      if ((batch = emit(batch)) == nullptr) return;
      continue;
    }
    const fs::path path = log_dir / files[i];
    auto opened = detail::open_regular_at(log_fd, files[i], path);
    if (!opened) {
      batch->error = std::move(opened.error());
      emit(batch);
      return;
    }
    if (!*opened) continue;
    const int fd = (*opened)->fd.fd;
    // Lines take at least 40 bytes; a small log gets a small batch.
    const std::size_t lines = std::min<std::size_t>(kBatchLines, (*opened)->size / 40 + 1);
    bool sent = false;  // some of the log's lines went to the merge
    // The bytes as they are: the JSON reader checks every line's UTF-8, and
    // only a line it refuses for that is read again as text.
    const auto line = [&](std::string_view piece, std::size_t readable) {
      if (batch->lines.size() < lines) batch->lines.resize(lines);
      detail::RawLine at;
      const auto read = [&](std::string_view text, std::size_t after) {
        return parser.read_raw(text, after, at, batch->arena);
      };
      switch (detail::read_as_text(piece, readable, scratch, read)) {
        case detail::LineKind::bad: ++batch->bad; break;
        case detail::LineKind::header:
          if (!parser.header_newer()) break;
          // A log of a newer format is not merged at all.
          if (sent) {
            batch->again = true;
            emit(batch);
            return Next::stop;
          }
          batch->clear(i);
          batch->skipped = true;
          return Next::log;
        case detail::LineKind::entry:
          static_assert(sizeof at % 8 == 0 && std::is_trivially_copyable_v<detail::RawLine>);
          detail::stream_words(&batch->lines[batch->count], &at, sizeof at / 8);
          if (++batch->count == lines) {
            if ((batch = emit(batch)) == nullptr) return Next::stop;
            batch->clear(i);
            sent = true;
          }
          break;
        default: break;
      }
      return Next::line;
    };
    Next next = Next::line;
    std::size_t held = 0;  // bytes of a line begun in the last piece
    bool first = true, end = false;
    while (next == Next::line && !end) {
      if (held == room) {
        auto wider = std::make_unique_for_overwrite<char[]>(room * 2 + detail::kLinePadding);
        std::memcpy(wider.get(), buffer.get(), held);
        buffer = std::move(wider);
        room *= 2;
      }
      auto got = detail::read_full(fd, buffer.get() + held, room - held);
      if (!got) {
        batch->error = std::move(got.error());
        emit(batch);
        return;
      }
      const std::size_t size = held + *got;
      end = size < room;  // a short read is the end of the file
      const std::string_view text(buffer.get(), size);
      std::size_t pos = 0;
      if (first && text.starts_with("\xEF\xBB\xBF")) pos = 3;
      first = false;
      // `readable` counts the bytes of the buffer after a line.
      while (next == Next::line) {
        const std::size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) break;
        next = line(text.substr(pos, nl - pos), room + detail::kLinePadding - nl);
        pos = nl + 1;
      }
      if (next == Next::line && end) next = line(text.substr(pos), room + detail::kLinePadding - size);
      held = size - pos;
      if (next == Next::line && !end && held > 0) std::memmove(buffer.get(), buffer.get() + pos, held);
    }
    if (next == Next::stop || (batch = emit(batch)) == nullptr) return;
  }
}

// Parsing and merging take about as long as each other, so a read parses
// on a thread of its own while the caller merges. Batches go round between
// the two; the parser is at most a few batches ahead.
class Pipe {
 public:
  explicit Pipe(std::size_t batches) : pool_(batches) {
    for (auto& b : pool_) free_.push_back(&b);
  }

  // The parser's side: hands over a filled batch, answers an empty one
  // (null once the merge wants no more).
  Batch* pass(Batch* filled) {
    std::unique_lock<std::mutex> held(mutex_);
    if (filled != nullptr) full_.push_back(filled);
    changed_.notify_all();
    changed_.wait(held, [&] { return stopped_ || !free_.empty(); });
    if (stopped_) return nullptr;
    Batch* next = free_.back();
    free_.pop_back();
    return next;
  }
  void finish() {
    std::lock_guard<std::mutex> held(mutex_);
    done_ = true;
    changed_.notify_all();
  }

  // The merge's side: the next filled batch, or null at the end.
  Batch* receive() {
    std::unique_lock<std::mutex> held(mutex_);
    changed_.wait(held, [&] { return done_ || !full_.empty(); });
    if (full_.empty()) return nullptr;
    Batch* next = full_.front();
    full_.pop_front();
    return next;
  }
  void give_back(Batch* batch) {
    std::lock_guard<std::mutex> held(mutex_);
    free_.push_back(batch);
    changed_.notify_all();
  }
  void stop() {
    std::lock_guard<std::mutex> held(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Batch> pool_;
  std::vector<Batch*> free_;
  std::deque<Batch*> full_;
  bool done_ = false, stopped_ = false;
};

// Runs produce on a thread of its own and calls consume (which answers
// whether to go on) for each batch on this one.
template <class Consume>
void produce_beside(int log_fd, const fs::path& log_dir, const std::vector<std::string>& files,
                    const std::vector<bool>& newer, std::uintmax_t largest, Consume&& consume) {
  Pipe pipe(3);
  std::thread parser([&] {
    try {
      produce(log_fd, log_dir, files, newer, largest, pipe.pass(nullptr),
              [&](Batch* filled) {
                detail::stream_fence();
                return pipe.pass(filled);
              });
    } catch (const std::exception& e) {
      if (Batch* batch = pipe.pass(nullptr)) {
        batch->error = e.what();
        pipe.pass(batch);
      }
    }
    pipe.finish();
  });
  // The parser thread is stopped and joined however the merge ends.
  struct Join {
    Pipe& pipe;
    std::thread& thread;
    ~Join() {
      pipe.stop();
      thread.join();
    }
  } join{pipe, parser};
  while (Batch* batch = pipe.receive()) {
    const bool go = consume(*batch);
    pipe.give_back(batch);
    if (!go) break;
  }
}

Result<ReadResult> read_dataset_impl(const fs::path& data_dir, const fs::path& root, std::string_view id,
                                     const StoreEnv& env) {
  auto ds = resolve_dataset(root, id);
  if (!ds) return fail(std::move(ds.error()));
  ReadResult res;
  res.sig = dataset_signature(ds->root, ds->dir);
  const fs::path log_dir = log_dir_of(*ds);
  // The log folder is opened once, from the root down; every log is read
  // from it.
  auto log_folder = detail::open_folder(ds->root, log_dir, false);
  if (!log_folder) return fail(std::move(log_folder.error()));
  if (*log_folder) {
    auto names = detail::list_log_files_at((*log_folder)->fd);
    if (!names) return fail(std::move(names.error()));
    res.files = std::move(*names);
  }
  const int log_fd = *log_folder ? (*log_folder)->fd : -1;

  // Lines are merged as they are read: the merge doesn't depend on order,
  // and only a piece of one log is held at a time.
  std::uintmax_t bytes = 0, largest = 0;
  for (const auto& name : res.files) {
    struct stat st {};
    if (::fstatat(log_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    const auto size = static_cast<std::uintmax_t>(st.st_size);
    bytes += size, largest = std::max(largest, size);
  }
  // A log of a newer format is mostly told by its first line; one told
  // only after some of its lines were merged is marked here, and the read
  // starts again.
  std::vector<bool> newer(res.files.size());
  std::optional<Merger> merger;
  while (true) {
    merger.emplace();
    // One hostile or broken line must not carry the clock so far ahead that
    // every later write of this device fails; the line itself merges as it is.
    merger->set_clock_ceiling(env.now() + kMaxClockLeadMs);
    // A record takes a few hundred bytes of log lines, a line at least 40;
    // guessing the counts saves regrowing the tables while merging.
    merger->reserve(static_cast<std::size_t>(std::min<std::uintmax_t>(bytes / 400, 1u << 24)),
                    static_cast<std::size_t>(std::min<std::uintmax_t>(bytes / 40, 1u << 24)));
    res.bad = 0;
    res.skipped.clear();

    std::optional<std::string> error;
    std::optional<std::size_t> again;
    const auto consume = [&](Batch& batch) {
      if (batch.error) {
        error = std::move(batch.error);
        return false;
      }
      if (batch.again) {
        again = batch.file;
        return false;
      }
      res.bad += batch.bad;
      if (batch.skipped) res.skipped.push_back(res.files[batch.file]);
      merger->add_lines(batch.lines.data(), batch.count, batch.arena);
      return true;
    };
    // A thread is worth starting for big reads only.
    constexpr std::uintmax_t kBeside = 1 << 20;
    if (bytes >= kBeside) {
      produce_beside(log_fd, log_dir, res.files, newer, largest, consume);
    } else {
      Batch batch;
      produce(log_fd, log_dir, res.files, newer, largest, &batch,
              [&](Batch* filled) { return consume(*filled) ? filled : nullptr; });
    }
    if (error) return fail(std::move(*error));
    if (!again) break;
    newer[*again] = true;
  }

  {
    auto held = env.clock->lock();
    if (!held) return fail(std::move(held.error()));
    auto clock = ensure_clock(*held, data_dir, env.host);
    if (!clock) return fail(std::move(clock.error()));
    if (const auto seen = merger->greatest_in_range()) hlc_observe(**clock, *seen, env.now());
    res.dev = (*clock)->dev;
  }

  res.records = merger->take();
  res.gone = res.records.gone();
  const std::string own_name = fmt::format("{}.jsonl", res.dev);
  res.own = std::find(res.files.begin(), res.files.end(), own_name) != res.files.end();
  res.dir = utf8_lossy(ds->dir.string());
  return res;
}

Result<std::size_t> write_ops_impl(const fs::path& data_dir, const fs::path& root, std::string_view id,
                                   const std::vector<Op>& ops, const StoreEnv& env) {
  if (ops.empty()) return 0;
  auto ds = resolve_dataset(root, id);
  if (!ds) return fail(std::move(ds.error()));

  std::vector<LogEntry> entries;
  std::string dev;
  {
    auto held = env.clock->lock();
    if (!held) return fail(std::move(held.error()));
    auto clock = ensure_clock(*held, data_dir, env.host);
    if (!clock) return fail(std::move(clock.error()));
    entries = stamp_ops(ops, env.now(), **clock);
    dev = (*clock)->dev;
  }
  // A clock pushed past year 9999 prints stamps no reader takes; writing
  // them would lose the change while reporting it saved.
  for (const auto& e : entries) {
    if (!is_valid_stamp(e.t)) return fail(fmt::format("clock out of range: {}", e.t));
  }

  // Only the end of the log decides what goes before the new lines, so the
  // log is not read here.
  const fs::path own = own_log_path(*ds, dev);
  // The default root is made when it is not there yet (a chosen one only when
  // it is chosen); below the root nothing is followed.
  if (env.make_root) {
    if (auto r = make_root(ds->root); !r) return fail(std::move(r.error()));
  }
  auto before = snapshot_log(ds->root, own);
  if (!before) return fail(std::move(before.error()));
  std::string text;
  if (!*before) {
    text = header_line(ds->name, dev);
    text += '\n';
  } else if ((*before)->size > 0 && (*before)->tail.back() != '\n') {
    // A torn last line stays as it was; the new lines start on their own.
    text = "\n";
  }
  for (const auto& e : entries) {
    text += record_line(e);
    text += '\n';
  }
  if (auto r = append_file(ds->root, own, text); !r) return fail(std::move(r.error()));
  // A compaction killed before its rename leaves its temporary file; only
  // this device writes it, so it can go.
  fs::path leftover = own;
  leftover += ".tmp";
  detail::remove_leftover(ds->root, leftover);

  check_compaction(*ds, dev, *before, entries.size());
  return entries.size();
}

}  // namespace

Result<ReadResult> read_dataset(const fs::path& data_dir, const fs::path& root, std::string_view ds,
                                const StoreEnv& env) {
  try {
    return read_dataset_impl(data_dir, root, ds, env);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

bool op_usable(const Op& op) {
  if (op.r.empty() || (op.f && op.f->empty())) return false;
  // Readers discard a whole-record line that carries a value.
  if (!op.f && !op.v.is_null()) return false;
  return json_depth(op.v, kMaxJsonDepth - 1) <= kMaxJsonDepth - 1;
}

std::vector<LogEntry> stamp_ops(const std::vector<Op>& ops, std::int64_t now, Hlc& clock) {
  std::vector<LogEntry> out;
  out.reserve(ops.size());
  for (const Op& op : ops) {
    if (!op_usable(op)) continue;
    hlc_tick(clock, now);
    out.push_back(LogEntry{op.r, format_stamp(clock), op.f, op.v, 0});
  }
  return out;
}

Result<std::size_t> write_ops(const fs::path& data_dir, const fs::path& root, std::string_view ds,
                              const std::vector<Op>& ops, const StoreEnv& env) {
  try {
    return write_ops_impl(data_dir, root, ds, ops, env);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace cindral
