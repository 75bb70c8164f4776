/*
 * Keeps a clock made of a millisecond time, a counter and a device id, and turns it into text
 * stamps. A caller takes a guard from the clock cell's lock, passes it to ensure_clock, which
 * fills the empty slot on first use, then moves the clock with hlc_tick or hlc_observe and prints
 * it with format_stamp. The device id comes from a file in the data folder, or is built from the
 * host name plus a random suffix and saved there. The calendar helpers convert between stamp text
 * and milliseconds since 1970 without the C library's time functions.
 */
#include "cindral/hlc.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <random>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cindral/store.hpp"
#include "fileio.hpp"

extern char** environ;

namespace cindral {

namespace fs = std::filesystem;

ClockCell CLOCK;

// ---------------------------------------------------------------- the slot

ClockCell::Guard::Guard(ClockCell& cell, std::unique_lock<std::mutex> lock)
    : cell_(&cell), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}

// The moved-from guard loses its cell, so its destructor cannot poison it. The exception count is
// carried over, since the baseline belongs to the moment the lock was taken.
ClockCell::Guard::Guard(Guard&& other) noexcept
    : cell_(std::exchange(other.cell_, nullptr)), lock_(std::move(other.lock_)), exceptions_(other.exceptions_) {}

ClockCell::Guard::~Guard() {
  // More exceptions in flight than at construction means this guard is dying by unwinding, perhaps
  // with the clock half changed. Comparing counts, not testing for any exception, lets a guard
  // made during an earlier unwinding end normally. The mutex is still held here because lock_ is
  // destroyed after this body.
  if (cell_ != nullptr && std::uncaught_exceptions() > exceptions_) cell_->poisoned_ = true;
}

std::optional<Hlc>& ClockCell::Guard::slot() { return cell_->slot_; }

void ClockCell::Guard::poison() { cell_->poisoned_ = true; }

// Blocks until the mutex is free. On a poisoned cell the local lock releases the mutex on return,
// so the failure leaves nothing held.
Result<ClockCell::Guard> ClockCell::lock() {
  std::unique_lock<std::mutex> held(mutex_);
  if (poisoned_) return fail("clock poisoned");
  return Guard(*this, std::move(held));
}

bool ClockCell::poisoned() {
  std::lock_guard<std::mutex> held(mutex_);
  return poisoned_;
}

// ---------------------------------------------------------------- calendar

namespace {

// Counts days from 1970-01-01, with years starting in March so that the leap day falls last. For
// 1970-01-01 the year becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 -
// 719468 gives 0.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t y;
  unsigned m, d;
};

// The inverse of days_from_civil. Day 0 gives era 4, doe 135080, yoe 369, doy 306 and mp 10, hence
// day 1 of month 1, and the year goes from 1969 back up to 1970.
Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. The last term matters only for doe 146096, the
  // final day of an era, which would otherwise land in year 400 instead of 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}

// The caller must have checked that these positions exist and hold digits; nothing is tested here.
unsigned digits(std::string_view s, std::size_t at, std::size_t n) {
  unsigned v = 0;
  for (std::size_t i = at; i < at + n; ++i) v = v * 10 + static_cast<unsigned>(s[i] - '0');
  return v;
}

// The month must be 1 to 12, as it indexes the table.
unsigned days_in_month(unsigned y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0))) return 29;
  return kDays[m - 1];
}

}  // namespace

std::int64_t wall_clock_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A system clock set before 1970 reads as 0, so the result is never negative.
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

// The shape check must come first: the range check reads digits at fixed positions.
bool stamp_in_range(std::string_view s) { return is_valid_stamp(s) && valid_stamp_in_range(s); }

bool valid_stamp_in_range(std::string_view s) {
  const unsigned year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
  // The month is tested before days_in_month uses it as an index.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return false;
  return digits(s, 11, 2) <= 23 && digits(s, 14, 2) <= 59 && digits(s, 17, 2) <= 59;
}

// Expects a stamp that has passed stamp_in_range. 1970-01-02T00:00:01.005Z gives 1 * 86400000 +
// 1000 + 5 = 86401005.
std::int64_t stamp_ms(std::string_view s) {
  const std::int64_t days = days_from_civil(digits(s, 0, 4), digits(s, 5, 2), digits(s, 8, 2));
  return days * 86'400'000 + std::int64_t{digits(s, 11, 2)} * 3'600'000 + std::int64_t{digits(s, 14, 2)} * 60'000 +
         std::int64_t{digits(s, 17, 2)} * 1'000 + digits(s, 20, 3);
}

// ---------------------------------------------------------------- the clock

Result<Hlc> hlc_new(std::string_view device_id) {
  if (!is_valid_device_id(device_id)) return fail(fmt::format("bad device id: {}", device_id));
  return Hlc{std::string(device_id), 0, 0};
}

// Moves the clock strictly forward even when the wall clock stands still or runs back: at ms 1000,
// counter 0, a now of 990 gives ms 1000, counter 1.
void hlc_tick(Hlc& c, std::int64_t now) {
  if (now > c.ms) {
    c.ms = now;
    c.counter = 0;
  } else if (++c.counter >= kCounterLimit) {
    // A full counter carries into the milliseconds, so the clock may run slightly ahead of the
    // wall clock.
    c.ms += 1;
    c.counter = 0;
  }
}

// Moves the clock past both its own state and the stamp seen. With the clock at 1000/3, a stamp at
// 1000/7 and now 900, the result is 1000/8. A refused stamp leaves the clock untouched.
bool hlc_observe(Hlc& c, std::string_view stamp, std::int64_t now) {
  // A doctored stamp with a month 99 or an hour 77 would throw the clock
  // years ahead, past what a stamp can express.
  if (!stamp_in_range(stamp)) return false;
  const std::int64_t seen = stamp_ms(stamp);
  const std::uint32_t seen_counter = digits(stamp, 25, 4);
  const std::int64_t m = std::max({c.ms, seen, now});
  std::uint32_t next;
  if (m == c.ms && m == seen) {
    next = std::max(c.counter, seen_counter) + 1;
  } else if (m == c.ms) {
    next = c.counter + 1;
  } else if (m == seen) {
    next = seen_counter + 1;
  } else {
    // The wall clock is ahead of both sides, so the counter can restart without going backwards.
    c.ms = now;
    c.counter = 0;
    return true;
  }
  if (next >= kCounterLimit) {
    c.ms = m + 1;
    c.counter = 0;
  } else {
    c.ms = m;
    c.counter = next;
  }
  return true;
}

std::string format_stamp(const Hlc& c) {
  std::int64_t days = c.ms / 86'400'000;
  std::int64_t rest = c.ms % 86'400'000;
  // Division truncates toward zero, so a negative time is moved to the day before: -1 ms becomes
  // day -1 with 86399999 ms left.
  if (rest < 0) {
    rest += 86'400'000;
    days -= 1;
  }
  const Civil day = civil_from_days(days);
  // The zero padding puts each field at the offset where stamp_ms and hlc_observe read it back.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z/{:04}/{}", day.y, day.m, day.d, rest / 3'600'000,
                     rest / 60'000 % 60, rest / 1000 % 60, rest % 1000, c.counter, c.dev);
}

// ---------------------------------------------------------------- host name

namespace {

// Decodes the code point at s[i] of valid UTF-8 text and moves i past it.
char32_t next_cp(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  // The lead byte alone gives the length: C3 A9 has length 2 and decodes to 0xE9.
  const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
  i += len;
  return cp;
}

// Takes code points, not bytes, since 0x85 and 0xA0 also occur as continuation bytes inside other
// characters.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool all_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (!is_space(next_cp(s, i))) return false;
  }
  return true;
}

std::string trim_space(std::string_view s) {
  // These starting values make an empty or all-blank text end with first >= last, which yields an
  // empty string.
  std::size_t first = s.size(), last = 0;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t at = i;
    if (!is_space(next_cp(s, i))) {
      first = std::min(first, at);
      last = i;
    }
  }
  return first >= last ? std::string() : std::string(s.substr(first, last - first));
}

std::string platform_host_name() {
#ifdef __APPLE__
  static const char* const argv[] = {"scutil", "--get", "LocalHostName", nullptr};
  auto out = detail::capture_stdout("/usr/sbin/scutil", argv);
  return out ? trim_space(utf8_lossy(std::move(*out))) : std::string();
#else
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return trim_space(utf8_lossy(buf));
#endif
}

}  // namespace

namespace detail {

// Returns nothing only when the pipe or the spawn fails. The exit status is collected but not
// examined, so a failing program still yields what it wrote. argv must end with a null pointer.
std::optional<std::string> capture_stdout(const char* program, const char* const* argv) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program, &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return std::nullopt;
  }
  std::string out;
  char buf[4096];
  while (true) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // End of file arrives only because the parent closed its own write end above. A read error
    // also ends the loop and keeps what came before.
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  // Waits only after the output is drained, because a child blocked on a full pipe would never
  // exit. Waiting also reaps it.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return out;
}

}  // namespace detail

HostProbe system_host_probe() {
  HostProbe probe;
  probe.env = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    // A value that is not UTF-8 counts as unset, since next_cp relies on valid text.
    if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
  };
  probe.platform = platform_host_name;
  return probe;
}

// A COMPUTERNAME that is set but blank goes straight to the platform name; HOSTNAME is consulted
// only when COMPUTERNAME is unset. Environment values are returned untrimmed.
std::string host_name(const HostProbe& probe) {
  if (auto computer = probe.env("COMPUTERNAME")) {
    if (!all_space(*computer)) return *computer;
  } else if (auto host = probe.env("HOSTNAME")) {
    if (!all_space(*host)) return *host;
  }
  std::string platform = trim_space(probe.platform());
  if (!platform.empty()) return platform;
  return "desktop";
}

std::string host_name() { return host_name(system_host_probe()); }

// ---------------------------------------------------------------- device id

std::string device_slug(std::string_view host) {
  // Lower-case the name. Outside ASCII only the Kelvin sign and the dotted
  // capital I lower-case to something containing an ASCII letter; every
  // other non-ASCII character ends up as a separator either way.
  std::string lower;
  const std::string text = utf8_lossy(std::string(host));
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const char32_t cp = next_cp(text, i);
    if (cp >= 'A' && cp <= 'Z') {
      lower += static_cast<char>(cp - 'A' + 'a');
    } else if (cp == 0x212A) {
      lower += 'k';
    } else if (cp == 0x130) {
      lower += "i\xCC\x87";
    } else {
      lower.append(text, at, i - at);
    }
  }
  // Done after lower-casing, so ".LOCAL" is dropped too.
  if (lower.size() >= 6 && lower.ends_with(".local")) lower.resize(lower.size() - 6);

  // Each run of other characters becomes one dash: "Büro  PC.local" ends as "b-ro-pc".
  std::string slug;
  for (std::size_t i = 0; i < lower.size();) {
    const char32_t cp = next_cp(lower, i);
    if ((cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9')) {
      slug += static_cast<char>(cp);
    } else if (slug.empty() || slug.back() != '-') {
      slug += '-';
    }
  }
  const auto trim_dashes_end = [](std::string& s) {
    while (!s.empty() && s.back() == '-') s.pop_back();
  };
  const std::size_t lead = slug.find_first_not_of('-');
  slug = lead == std::string::npos ? std::string() : slug.substr(lead);
  trim_dashes_end(slug);
  if (slug.size() > 20) slug.resize(20);
  // The cut at 20 can leave a dash at the end, so the end is trimmed again.
  trim_dashes_end(slug);
  return slug.empty() ? "dev" : slug;
}

// Writes r modulo 36^4 as four base-36 digits: 1297 gives "0101".
std::string id_suffix(std::uint32_t r) {
  static constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out(4, '0');
  out[0] = kAlphabet[(r / 46656) % 36];
  out[1] = kAlphabet[(r / 1296) % 36];
  out[2] = kAlphabet[(r / 36) % 36];
  out[3] = kAlphabet[r % 36];
  return out;
}

Result<std::string> load_or_create_device_id(const fs::path& folder, std::string_view host) {
  const fs::path file = folder / kDeviceFile;
  // The data folder is this program's own; a device file someone linked in
  // from elsewhere is theirs to keep.
  auto text = read_opt(file, Links::follow);
  // An unreadable file is an error, not a reason to make a new id, which would change the device's
  // identity. An absent file, or one without a valid id, falls through to creation.
  if (!text) return fail(std::move(text.error()));
  if (*text) {
    const auto doc = parse_strict(**text);
    if (doc.is_object()) {
      const auto dev = doc.find("dev");
      if (dev != doc.end() && dev->is_string() && is_valid_device_id(dev->get_ref<const std::string&>()))
        return dev->get<std::string>();
    }
  }
  std::random_device source;
  const std::string id = fmt::format("{}-{}", device_slug(host), id_suffix(static_cast<std::uint32_t>(source())));
  const std::string body = fmt::format("{{\"dev\":{},\"host\":{}}}\n", json_quote(id), json_quote(host));
  // The id is handed out only once it is stored; otherwise the next start would produce a
  // different one.
  if (auto written = atomic_write(file, body); !written) return fail(std::move(written.error()));
  return id;
}

// The host name is obtained even when a stored id is then found. An empty function means the
// system's own host name.
Result<std::string> device_id(const fs::path& data_dir, const std::function<std::string()>& host) {
  return load_or_create_device_id(data_dir, host ? host() : host_name());
}

Result<std::string> device_id(const fs::path& data_dir) { return device_id(data_dir, {}); }

// The returned pointer leads into the guarded slot, so use it only while the guard is held. On
// failure the slot stays empty and a later call tries again.
Result<Hlc*> ensure_clock(ClockCell::Guard& held, const fs::path& data_dir, const std::function<std::string()>& host) {
  auto& slot = held.slot();
  if (!slot) {
    auto id = device_id(data_dir, host);
    if (!id) return fail(std::move(id.error()));
    auto clock = hlc_new(*id);
    if (!clock) return fail(std::move(clock.error()));
    slot = std::move(*clock);
  }
  return &*slot;
}

}  // namespace cindral
