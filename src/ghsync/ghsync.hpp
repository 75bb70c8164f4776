#pragma once
// One GitHub sync round: list the repository folder, read every local log, then keep,
// upload, download or merge each log by comparing both sides with what the previous round
// saw. This device's own log is taken from the local side whenever a local copy exists.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace qlr::ghsync {

struct Target {
    std::string owner, repo, branch, folder;
};

struct Seen {
    std::string remote;  // the blob id in the repository
    std::string local;   // SHA-256 of the local bytes, lower-case hex
    // How many bytes those were, where known: a log since grown by new lines begins with them.
    // Only a help to that check, so not part of what two entries that are the same hold.
    std::optional<std::uint64_t> size;
    bool operator==(const Seen& o) const { return remote == o.remote && local == o.local; }
};
using SeenMap = std::map<std::string, Seen>;

struct GhSyncResult {
    std::size_t up = 0, down = 0, files = 0, retry = 0;
    // Logs the repository refused to take (a token that may read but not write), and why.
    // The round still takes what the repository holds; a log refused once is not offered
    // again while it, its copy there and the token stay as they were.
    std::size_t refused = 0;
    std::string why;
};

enum class FileAction { Keep, Upload, Download, Merge };

bool is_log_name(std::string_view name);

SeenMap load_seen(const std::filesystem::path& path);
std::string seen_text(const SeenMap& seen);
Result<void> save_seen(const std::filesystem::path& path, const SeenMap& seen);

// The decision for one name present on both sides or on one of them.
FileAction decide(bool local, const std::string& digest, const std::optional<std::string>& remote, const Seen* seen,
                  bool own);

// Every non-blank local line in order, then the remote lines not already there.
std::string merge_lines(std::string_view local, std::string_view remote);

// Whether a copy of another device's log may replace the local one: every line that decides
// a value in either copy is in `remote`. Compaction drops only lines that decide nothing, so a
// compacted copy may; a copy cut short, emptied or damaged may not.
bool keeps_every_winner(std::string_view local, std::string_view remote);
// The local log, then every entry of `remote` it lacks, written as the store writes lines;
// remote lines that are no entries (a line cut in half) are left out.
std::string add_missing_entries(std::string_view local, std::string_view remote);

// The local side of a log as a round last read it: absent, or the digest of its bytes.
struct Expect {
    bool present = false;
    std::string digest;
};
// Replaces a log through a staging file beside it. Under the log folder's lock the file
// is looked at again: when it changed since `expect`, the text is merged into what is
// there now instead of replacing it. Answers the text written. `path` lies below the sync
// root `root`, reached without following a link; a root that is not there is made only
// with `make_root` (the default root), else the write fails and nothing is made.
Result<std::string> write_log_staged(const std::filesystem::path& root, const std::filesystem::path& path,
                                     std::string text, const Expect& expect, bool make_root);

// One round over the log folder `log_dir` below the sync root `root`; `make_root` as for
// write_log_staged.
Result<GhSyncResult> gh_sync_folder(const Target& target, const std::filesystem::path& root,
                                    const std::filesystem::path& log_dir, const std::string& own_name,
                                    const std::filesystem::path& state_path, bool make_root);

// "{dir}/{ds}/log", or "{ds}/log" for the repository's top level.
std::string remote_folder(std::string_view dir, std::string_view ds);
std::string state_key(const std::filesystem::path& root, std::string_view ds, const Target& target);

// The command: context, dataset check, cleaning, device, state, then the round.
// `again`: the writes refused before are offered again.
Result<GhSyncResult> libsync_gh(std::string_view root, std::string_view ds, std::string_view owner,
                                std::string_view repo, std::string_view branch, std::string_view dir,
                                bool again = false);
// Forgets the writes refused in the rounds of this state file, so the next one offers them again.
void forget_refusals(const std::filesystem::path& state_path);

}  // namespace qlr::ghsync
