#pragma once

// The hybrid logical clock that stamps every change, and the device identity
// that ends every stamp and names the device's log.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "cindral/result.hpp"

namespace cindral {

struct Hlc {
  std::string dev;
  std::int64_t ms = 0;
  std::uint32_t counter = 0;

  friend bool operator==(const Hlc&, const Hlc&) = default;
};

inline constexpr std::uint32_t kCounterLimit = 10000;
// How far ahead of the wall clock a stamp read from the folder may carry the
// clock: a machine set a day or two wrong (a wrong time zone, a dead battery)
// is still followed; a stamp further out is broken or doctored, and following
// it would leave this device stamping in a year no reader takes.
inline constexpr std::int64_t kMaxClockLeadMs = 7LL * 24 * 60 * 60 * 1000;
inline constexpr const char* kDeviceFile = "cindral-device.json";

// The process-wide clock slot and its lock. A holder that fails by an
// exception poisons the slot for the rest of the process: the clock may be
// half advanced, and stamping on from it could reorder changes.
class ClockCell {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept;
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard();

    std::optional<Hlc>& slot();
    // Marks the clock broken for good (for failures that don't throw).
    void poison();

   private:
    friend class ClockCell;
    Guard(ClockCell& cell, std::unique_lock<std::mutex> lock);
    ClockCell* cell_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  // The held clock, or "clock poisoned".
  Result<Guard> lock();
  bool poisoned();

 private:
  std::mutex mutex_;
  std::optional<Hlc> slot_;
  bool poisoned_ = false;
};

extern ClockCell CLOCK;

// Wall clock in milliseconds since the Unix epoch, 0 before it.
std::int64_t wall_clock_ms();

Result<Hlc> hlc_new(std::string_view device_id);
void hlc_tick(Hlc& clock, std::int64_t now);
// Advances past a seen stamp; a stamp that isn't valid or whose date and
// time fields are out of range is ignored (answers false).
bool hlc_observe(Hlc& clock, std::string_view stamp, std::int64_t now);
std::string format_stamp(const Hlc& clock);

// Whether the date and time fields of a valid stamp name a real instant
// (month 1-12, a day of that month, hour 0-23, minute and second 0-59).
bool stamp_in_range(std::string_view stamp);
// The same for a stamp known to pass is_valid_stamp, which is not checked again.
bool valid_stamp_in_range(std::string_view stamp);
// Milliseconds since the epoch of a stamp's time part (fields as they stand).
std::int64_t stamp_ms(std::string_view stamp);

// Where the host name comes from; tests hand in their own.
struct HostProbe {
  // The variable's value; none when it is unset or not valid UTF-8.
  std::function<std::optional<std::string>(const char*)> env;
  // The platform's own name for the machine; empty when it has none.
  std::function<std::string()> platform;
};
HostProbe system_host_probe();
std::string host_name(const HostProbe& probe);
std::string host_name();

// The slug part of a new device id ("dev" when nothing usable is left).
std::string device_slug(std::string_view host);
// The four-character suffix of a new device id.
std::string id_suffix(std::uint32_t random);

Result<std::string> load_or_create_device_id(const std::filesystem::path& folder, std::string_view host);
Result<std::string> device_id(const std::filesystem::path& data_dir);
Result<std::string> device_id(const std::filesystem::path& data_dir, const std::function<std::string()>& host);

// Fills an empty slot from the device file; called with the lock held.
Result<Hlc*> ensure_clock(ClockCell::Guard& held, const std::filesystem::path& data_dir,
                          const std::function<std::string()>& host = {});

namespace detail {
// Runs a program and collects its standard output (the exit status is not
// looked at); none when it cannot be started.
std::optional<std::string> capture_stdout(const char* program, const char* const* argv);
}  // namespace detail

}  // namespace cindral
