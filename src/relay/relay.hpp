#pragma once
// What the relay commands share: the configuration built from the command arguments, the
// state file, the wire records, the error texts, the push body and the appender that
// writes other devices' lines into their logs in the dataset folder.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/key_hosts.hpp"
#include "relay/client.hpp"

namespace qlr::relay {

inline constexpr const char* kUserAgent = "Quillora/0.6.12";
inline constexpr const char* kDeviceHeader = "x-cindral-dev";
inline constexpr const char* kAddressText = "중계 주소는 http(s):// 로 시작해야 합니다";

struct RelayConfig {
    std::string base;    // the address, trimmed, without trailing "/"
    std::string token;   // empty: requests go without Authorization
    std::string device;  // this device's id
    std::string server_dataset;
    std::filesystem::path root;  // the sync root; below it no link is followed
    std::filesystem::path log_dir;
    std::filesystem::path state_file;
    bool make_root = true;  // only the default root: a chosen one that went away stays gone
};

// How much of the own log has gone to the relay: its first `bytes` bytes (whole lines), which
// hash to `sha256` (hex). Lines after them were written later, whatever their stamps. A log
// rewritten since (compacted, replaced) no longer starts with those bytes.
struct PushMark {
    std::int64_t bytes = 0;
    std::string sha256;
    bool operator==(const PushMark&) const = default;
};

struct State {
    std::string epoch;
    std::string acked;
    std::int64_t cursor = 0;
    // None in files of older versions, and after the relay started a new epoch.
    std::optional<PushMark> pushed;
    // The log folder the cursor's lines were taken into (folder_tag); empty in files of older
    // versions. After a change of sync folder, a round or a stream of the old folder may still
    // move the cursor: the lines behind it went there, not into the new folder.
    std::string folder;
    bool operator==(const State&) const = default;
};

struct WireOp {
    std::int64_t seq = 0;
    std::string kind;
    std::string line;
    std::string dev;
};

// Time-outs and back-off of the transport; tests shorten them.
struct Tuning {
    std::chrono::milliseconds connect_timeout{8000};
    std::chrono::milliseconds read_timeout{30000};         // relay round and check
    // A request of a round or a check, whole: a relay that sends a byte now and then never
    // goes silent for the read time-out, and every sync pass waits for its round.
    std::chrono::milliseconds round_timeout{300000};
    std::chrono::milliseconds stream_read_timeout{60000};  // the live stream's longest silence
    std::chrono::milliseconds backoff_unit{1000};          // one step of the 1, 2, 4 … 60 back-off
    int backoff_max = 60;
    std::size_t stream_buffer_cap = body_limit::kRelayEvent;  // incomplete events held at most
    // Replaces the pause between stream connections (tests record it); empty: sleep.
    std::function<void(std::chrono::milliseconds)> sleep;
};
Tuning tuning();
void set_tuning(Tuning t);

// The base address: white space trimmed, then every trailing "/".
std::string base_address(std::string_view url);
// The dataset's name on the relay: "apps/qlr/library" is "qlr.library".
std::string server_dataset(std::string_view ds);
// "relay-" + 12 hex digits of SHA-256 over base, "\n", ds, + ".json".
std::string state_file_name(std::string_view base, std::string_view ds);

Result<RelayConfig> relay_setup(std::string_view root, std::string_view ds, std::string_view url);
// relay_setup without the token: it asks nothing of the keychain, which may wait on an
// unlock prompt, so it may run where nothing may wait. relay_token fills the rest.
Result<RelayConfig> relay_config(std::string_view root, std::string_view ds, std::string_view url);
// The keychain's token of the account "relay"; empty when there is none.
std::string relay_token();

// The bearer token goes over plain http only where may_send_token (core/key_hosts.hpp)
// allows; elsewhere requests go without it.

State read_relay_state(const std::filesystem::path& path);
// The state as this configuration's log folder may use it: a cursor taken into another folder
// starts again from 0 (the appender skips the lines the folder holds). It carries the
// folder's tag, so what the caller writes back says where its lines went. `elsewhere`, when
// given, is set to the other folder's cursor when the cursor was another folder's.
State read_relay_state(const RelayConfig& cfg, std::optional<std::int64_t>* elsewhere = nullptr);
// 16 hex digits of SHA-256 over the folder's path.
std::string folder_tag(const std::filesystem::path& log_dir);
Result<void> write_relay_state(const std::filesystem::path& path, const State& state);

// The stamp of one record line a reader would take: a single line, a record (not a
// header) with valid members, read from its top-level "t". None for anything else.
std::optional<std::string> record_stamp(std::string_view line);

std::optional<WireOp> read_wire_op(const nlohmann::json& v);
// A list that does not read as WireOps as a whole counts as none.
std::optional<std::vector<WireOp>> read_wire_ops(const nlohmann::json& v);

// Appends lines of other devices to their logs; a line is taken only when it is one
// record line stamped by the device it is filed under, and its stamp is new to the log.
Result<std::size_t> append_foreign_lines(const RelayConfig& cfg,
                                         const std::vector<std::pair<std::string, std::string>>& pairs);

// The compressed push body for these own lines.
std::string push_body(const RelayConfig& cfg, const std::vector<std::string>& lines);
// One gzip member at level 6 whose header names no file and no time (OS byte 255).
std::string gzip_member(std::string_view data);

// "중계에 닿지 못함: {}".
AppError unreachable(std::string_view why);
// "중계 {}: {}" with the status and the body's `error` text or its first 200 characters.
AppError status_error(long status, std::string_view body);

// The client of the round and the check.
Result<Client> relay_http_client();
// A request with the device header and, where it may go, the token.
Request relay_request(const RelayConfig& cfg, std::string method, std::string_view path);

// Whole-number members in the signed 64-bit range.
std::optional<std::int64_t> as_i64(const nlohmann::json& v);

}  // namespace qlr::relay
