#include "ghsync/ghsync.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>
#include <set>
#include <unordered_set>
#include <vector>

#include "cindral/compact.hpp"
#include "cindral/hlc.hpp"
#include "cindral/store.hpp"
#include "core/digest.hpp"
#include "core/fileio.hpp"
#include "core/text.hpp"
#include "github/github.hpp"
#include "sync/context.hpp"
#include "sync/log_lock.hpp"

namespace qlr::ghsync {

namespace fs = std::filesystem;
using nlohmann::json;

bool is_log_name(std::string_view name) {
    if (name.size() <= 6 || !name.ends_with(".jsonl") || name.starts_with('.')) return false;
    return std::ranges::all_of(name, [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '_' || c == '-'; });
}

SeenMap load_seen(const fs::path& path) {
    auto read = cindral::read_bytes_opt(path, cindral::Links::follow);
    if (!read || !*read) return {};
    const std::string text = std::move(**read);
    if (!is_valid_utf8(text)) return {};
    // A record holding "remote" or "local" twice makes the file unusable, so the reader
    // must see every key rather than the last of each.
    std::vector<std::set<std::string>> keys;
    bool twice = false;
    json j = json::parse(
        text,
        [&](int, json::parse_event_t event, json& parsed) {
            if (event == json::parse_event_t::object_start) keys.emplace_back();
            if (event == json::parse_event_t::object_end && !keys.empty()) keys.pop_back();
            if (event == json::parse_event_t::key && keys.size() == 2 && !keys.back().insert(parsed.get<std::string>()).second)
                twice = true;
            return true;
        },
        false);
    if (twice || !j.is_object()) return {};
    SeenMap out;
    for (const auto& [name, rec] : j.items()) {
        if (!rec.is_object()) return {};
        auto r = rec.find("remote"), l = rec.find("local");
        if (r == rec.end() || l == rec.end() || !r->is_string() || !l->is_string()) return {};
        Seen& entry = out[name] = Seen{r->get<std::string>(), l->get<std::string>()};
        // A size that can't be read only costs the next round a look at the repository's copy.
        if (auto n = rec.find("size"); n != rec.end() && n->is_number_unsigned()) entry.size = n->get<std::uint64_t>();
    }
    return out;
}

std::string seen_text(const SeenMap& seen) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    for (const auto& [name, s] : seen) {
        nlohmann::ordered_json rec;
        rec["remote"] = s.remote;
        rec["local"] = s.local;
        if (s.size) rec["size"] = *s.size;
        j[name] = std::move(rec);
    }
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<void> save_seen(const fs::path& path, const SeenMap& seen) {
    // Whole or not at all: a torn state file reads as empty and makes the next round merge everything.
    return sync::lift(cindral::atomic_write(path, seen_text(seen)));
}

FileAction decide(bool local, const std::string& digest, const std::optional<std::string>& remote, const Seen* seen,
                  bool own) {
    if (!local) return FileAction::Download;
    if (!remote) return FileAction::Upload;
    if (!seen) return own ? FileAction::Upload : FileAction::Merge;
    const bool local_changed = digest != seen->local;
    const bool remote_changed = *remote != seen->remote;
    if (!local_changed && !remote_changed) return FileAction::Keep;
    if (own) return local_changed ? FileAction::Upload : FileAction::Keep;
    if (remote_changed) return local_changed ? FileAction::Merge : FileAction::Download;
    return FileAction::Upload;
}

namespace {
template <class F>
void for_each_line(std::string_view text, F&& f) {
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        start = nl == std::string_view::npos ? text.size() : nl + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!trim_unicode(line).empty()) f(line);
    }
}

std::string digest_of(std::string_view bytes) { return to_hex(sha256(bytes)); }

}  // namespace

std::string merge_lines(std::string_view local, std::string_view remote) {
    std::string out;
    std::unordered_set<std::string_view> seen;
    for_each_line(local, [&](std::string_view line) {
        out.append(line);
        out += '\n';
        seen.insert(line);
    });
    for_each_line(remote, [&](std::string_view line) {
        if (!seen.insert(line).second) return;
        out.append(line);
        out += '\n';
    });
    return out;
}

bool keeps_every_winner(std::string_view local, std::string_view remote) {
    cindral::ParsedLog mine = cindral::parse_log(local);
    if (mine.newer || mine.entries.empty()) return true;
    cindral::ParsedLog theirs = cindral::parse_log(remote);
    // A log of a newer format is its writer's to judge; this reader would miss its lines.
    if (theirs.newer) return true;
    std::unordered_set<std::string> held;
    held.reserve(theirs.entries.size());
    for (const auto& e : theirs.entries) held.insert(cindral::record_line(e));
    std::vector<cindral::LogEntry> both = std::move(theirs.entries);
    both.insert(both.end(), std::make_move_iterator(mine.entries.begin()), std::make_move_iterator(mine.entries.end()));
    for (const auto& e : cindral::partition_live(std::move(both)).live)
        if (!held.contains(cindral::record_line(e))) return false;
    return true;
}

std::string add_missing_entries(std::string_view local, std::string_view remote) {
    std::unordered_set<std::string> held;
    for (const auto& e : cindral::parse_log(local).entries) held.insert(cindral::record_line(e));
    std::string out(local);
    if (!out.empty() && !out.ends_with('\n')) out += '\n';
    for (const auto& e : cindral::parse_log(remote).entries) {
        std::string line = cindral::record_line(e);
        if (!held.insert(line).second) continue;
        out += line;
        out += '\n';
    }
    return out;
}

Result<std::string> write_log_staged(const fs::path& root, const fs::path& path, std::string text,
                                     const Expect& expect, bool make_root) {
    fs::path staging = path;
    staging.replace_extension("jsonl.part");
    // The relay appender and the store write into this folder too: whatever they added
    // since the round read the file is kept.
    // The repository's copies alone in a chosen root made again would stand in for the folder
    // the user chose.
    QLR_CHECK(sync::root_for_writing(root, make_root));
    auto held = sync::lock_log_folder(path.parent_path());
    // A link or a special file put there since the round read the folder is left alone.
    QLR_TRY(std::optional<std::string> now, sync::lift(cindral::read_bytes_opt(root, path)));
    const bool changed = now.has_value() != expect.present || (now && digest_of(*now) != expect.digest);
    if (changed) text = merge_lines(now ? cindral::utf8_lossy(std::move(*now)) : std::string(), text);
    QLR_CHECK(sync::lift(cindral::replace_file(root, path, staging, text)));
    return text;
}

namespace {

struct Local {
    bool readable = false;  // a regular file, no link, that could be read
    bool utf8 = false;
    std::string bytes;  // as on disk
    std::string digest;
    // The digest of as many first bytes as the last round saw, where it said how many and
    // there are as many: equal to what it saw, the log only grew since.
    std::optional<std::string> grown_from;
};

std::map<std::string, Local> read_local(const fs::path& root, const fs::path& dir, const SeenMap& seen) {
    std::map<std::string, Local> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = cindral::utf8_lossy(it->path().filename().string());
        if (!is_log_name(name)) continue;
        Local local;
        std::error_code kind_ec;
        // Judged without following links: a link may point anywhere, and what it points at
        // must not be uploaded.
        if (it->symlink_status(kind_ec).type() == fs::file_type::regular) {
            if (auto bytes = cindral::read_bytes_opt(root, dir / it->path().filename()); bytes && *bytes) {
                local.readable = true;
                local.utf8 = is_valid_utf8(**bytes);
                const std::string_view all = **bytes;
                auto s = seen.find(name);
                if (s != seen.end() && s->second.size && *s->second.size <= all.size()) {
                    // One pass over the bytes for both digests.
                    Sha256Stream stream;
                    stream.update(all.substr(0, *s->second.size));
                    local.grown_from = to_hex(stream.so_far());
                    stream.update(all.substr(*s->second.size));
                    local.digest = to_hex(stream.finish());
                } else {
                    local.digest = digest_of(all);
                }
                local.bytes = std::move(**bytes);
            }
        }
        out.emplace(name, std::move(local));
    }
    return out;
}

bool is_conflict(const AppError& e) { return e.kind == AppError::Kind::Message && e.text.starts_with("CONFLICT"); }

// A write the token may not make. A rate limit answers 403 too, and passes: it is no refusal,
// and ends the round like any other failure, to be asked again.
bool is_refusal(const AppError& e) {
    return e.kind == AppError::Kind::Message && e.text.starts_with("GitHub 권한 없음") && !e.rate_limited;
}

// Writes the repository refused, by state file and log name: the same log, the same copy there
// and the same token are refused again, so a round does not offer it again (nor fetch what the
// offer needed) until one of them changes. Kept for the process: a start tries once more.
struct Refusal {
    std::string remote, local, token, why;
};
std::mutex g_refused_mu;
std::map<std::string, Refusal> g_refused;

std::string refusal_key(const fs::path& state_path, const std::string& name) { return state_path.string() + '\n' + name; }

}  // namespace

void forget_refusals(const fs::path& state_path) {
    const std::string prefix = refusal_key(state_path, "");
    std::lock_guard held(g_refused_mu);
    std::erase_if(g_refused, [&](const auto& entry) { return entry.first.starts_with(prefix); });
}

namespace {

std::string commit_message(const Target& t, const std::string& name) {
    std::string_view folder = t.folder;
    if (auto at = folder.rfind("/log"); at != std::string_view::npos) folder = folder.substr(0, at);
    return fmt::format("{} log {}", folder, name);
}

}  // namespace

Result<GhSyncResult> gh_sync_folder(const Target& target, const fs::path& root, const fs::path& log_dir,
                                    const std::string& own_name, const fs::path& state_path, bool make_root) {
    // A link in place of the log folder or a folder above it, up to the sync root, would
    // take the round's uploads from and its downloads to a folder the user never chose.
    QLR_CHECK(sync::lift(cindral::list_log_files(root, log_dir)));
    SeenMap seen = load_seen(state_path);
    QLR_TRY(auto listed, github::gh_list_dir(target.owner, target.repo, target.branch, target.folder));
    std::map<std::string, Local> locals = read_local(root, log_dir, seen);
    // An entry that can't be read and that the repository doesn't hold (a folder, a FIFO,
    // a link with a log's name) is no log of this round: there is nothing to retry.
    std::erase_if(locals, [&](const auto& entry) { return !entry.second.readable && !listed.contains(entry.first); });

    std::set<std::string> names;
    for (const auto& [name, sha] : listed)
        if (is_log_name(name)) names.insert(name);
    for (const auto& [name, local] : locals) names.insert(name);

    GhSyncResult out;
    out.files = names.size();
    // The token's digest, asked only where a refusal is looked up or noted.
    std::optional<std::string> token;
    auto token_digest = [&]() -> const std::string& {
        if (!token) token = digest_of(github::gh_token().value_or(""));
        return *token;
    };
    auto remote_path = [&](const std::string& name) { return fmt::format("{}/{}", target.folder, name); };
    auto upload = [&](const std::string& name, std::string_view content, const std::string& sha) {
        return github::gh_put_contents(target.owner, target.repo, target.branch, remote_path(name), content,
                                       commit_message(target, name), sha);
    };
    auto download = [&](const std::string& name) {
        return github::gh_get_contents(target.owner, target.repo, target.branch, remote_path(name));
    };

    // The local copy's digest once the name's step wrote it (a merge), else as read.
    std::string local_after;
    // Puts a merge of both copies in place here and, unless the repository holds it already, there.
    auto merge_in = [&](const std::string& name, std::string merged, const std::string& remote_text,
                        const std::string& remote_sha, const Expect& expect, const fs::path& path) -> Result<void> {
        if (!expect.present || digest_of(merged) != expect.digest) {
            QLR_TRY(merged, write_log_staged(root, path, std::move(merged), expect, make_root));
            ++out.down;
        }
        if (merged == remote_text) {
            seen[name] = Seen{remote_sha, digest_of(merged), merged.size()};
            return {};
        }
        ++out.up;
        local_after = digest_of(merged);
        auto sha = upload(name, merged, remote_sha);
        if (!sha) {
            if (is_refusal(sha.error())) --out.up;
            return std::unexpected(sha.error());
        }
        seen[name] = Seen{*sha, local_after, merged.size()};
        return {};
    };

    for (const std::string& name : names) {
        auto l = locals.find(name);
        const bool has_local = l != locals.end();
        if (has_local && (!l->second.readable || !l->second.utf8)) {
            // A log there that can't be read is never downloaded over, and one that is not
            // UTF-8 is never uploaded: its bad bytes would reach the repository as U+FFFD.
            ++out.retry;
            continue;
        }
        auto r = listed.find(name);
        const std::optional<std::string> remote =
            r != listed.end() && is_log_name(name) ? std::optional<std::string>(r->second) : std::nullopt;
        auto s = seen.find(name);
        const std::string digest = has_local ? l->second.digest : std::string();
        const FileAction action = decide(has_local, digest, remote, s == seen.end() ? nullptr : &s->second, name == own_name);
        const Expect expect{has_local, digest};
        const fs::path path = log_dir / name;
        local_after = digest;
        const std::string key = refusal_key(state_path, name);
        if (action != FileAction::Keep && has_local) {
            // Refused before as it stands: what it would send is refused again.
            std::optional<Refusal> was;
            {
                std::lock_guard held(g_refused_mu);
                if (auto it = g_refused.find(key); it != g_refused.end()) was = it->second;
            }
            if (was && was->remote == remote.value_or("") && was->local == digest && was->token == token_digest()) {
                ++out.refused;
                if (out.why.empty()) out.why = was->why;
                continue;
            }
        }

        Result<void> step;
        switch (action) {
            case FileAction::Keep:
                seen[name] = Seen{*remote, digest, l->second.bytes.size()};
                break;
            case FileAction::Upload: {
                if (name == own_name && remote && s != seen.end() && *remote == s->second.remote &&
                    l->second.grown_from != s->second.local) {
                    // The own log here is not the one last sent up grown by new lines: the
                    // folder was away (a drive not mounted, its mount point filled from the
                    // repository and written to) and is back. Sent up as it is, it would drop
                    // the lines written meanwhile from the repository, and no device would
                    // have them; so they come here, and go back up with the lines only this
                    // copy holds. A compacted log keeps every line that decides a value and
                    // goes up as it is.
                    auto file = download(name);
                    if (!file) {
                        step = std::unexpected(file.error());
                        break;
                    }
                    if (file->exists && !keeps_every_winner(file->text, l->second.bytes)) {
                        step = merge_in(name, add_missing_entries(l->second.bytes, file->text), file->text, *remote, expect, path);
                        break;
                    }
                }
                auto sha = upload(name, l->second.bytes, remote.value_or(""));
                if (!sha) {
                    step = std::unexpected(sha.error());
                    break;
                }
                ++out.up;
                seen[name] = Seen{*sha, digest, l->second.bytes.size()};
                break;
            }
            case FileAction::Download: {
                auto file = download(name);
                if (!file) {
                    step = std::unexpected(file.error());
                    break;
                }
                if (!file->exists) break;  // gone since the listing: settled next round
                if (has_local && !keeps_every_winner(l->second.bytes, file->text)) {
                    // The repository's copy lost lines only the local copy still holds (cut
                    // short, emptied): taking it would drop them here too. The local copy,
                    // with what the repository's adds, goes back up instead.
                    step = merge_in(name, add_missing_entries(l->second.bytes, file->text), file->text, *remote, expect, path);
                    break;
                }
                const std::string held_there = digest_of(file->text);
                const std::uint64_t held_size = file->text.size();
                auto written = write_log_staged(root, path, std::move(file->text), expect, make_root);
                if (!written) {
                    step = std::unexpected(written.error());
                    break;
                }
                ++out.down;
                // What the repository holds, not what was written: when the write merged in
                // lines added meanwhile, the next round sees the file changed and uploads them.
                seen[name] = Seen{*remote, held_there, held_size};
                break;
            }
            case FileAction::Merge: {
                auto file = download(name);
                if (!file) {
                    step = std::unexpected(file.error());
                    break;
                }
                if (!file->exists) break;
                step = merge_in(name, merge_lines(l->second.bytes, file->text), file->text, *remote, expect, path);
                break;
            }
        }
        if (!step) {
            if (is_conflict(step.error())) {
                ++out.retry;
                continue;
            }
            if (is_refusal(step.error())) {
                // The rest of the round still takes what the repository holds; the entry stays,
                // so the log goes up once a token may write it.
                ++out.refused;
                if (out.why.empty()) out.why = step.error().text;
                std::lock_guard held(g_refused_mu);
                g_refused[key] = Refusal{remote.value_or(""), local_after, token_digest(), step.error().text};
                continue;
            }
            // The step's failure is the one to tell; what was settled before it is kept if it can be.
            (void)save_seen(state_path, seen);
            return std::unexpected(step.error());
        }
        if (action != FileAction::Keep) {
            // Settled now: whatever was refused of it before is not any more.
            std::lock_guard held(g_refused_mu);
            g_refused.erase(key);
        }
    }
    // Settled but not remembered, the next round would merge every file again.
    QLR_CHECK(save_seen(state_path, seen));
    return out;
}

std::string remote_folder(std::string_view dir, std::string_view ds) {
    return dir.empty() ? fmt::format("{}/log", ds) : fmt::format("{}/{}/log", dir, ds);
}

std::string state_key(const fs::path& root, std::string_view ds, const Target& t) {
    const std::string text = fmt::format("{}\n{}\n{}/{}@{}\n{}", root.string(), ds, t.owner, t.repo, t.branch, t.folder);
    return to_hex(sha256(text)).substr(0, 16);
}

Result<GhSyncResult> libsync_gh(std::string_view root, std::string_view ds, std::string_view owner, std::string_view repo,
                                std::string_view branch, std::string_view dir, bool again) {
    QLR_TRY(sync::SyncContext ctx, sync::open_sync_context(root));
    QLR_TRY(std::string sig, sync::lift(cindral::dataset_sig(ctx.root, ds)));
    (void)sig;
    std::string_view d = trim_unicode(dir);
    while (d.starts_with('/')) d.remove_prefix(1);
    while (d.ends_with('/')) d.remove_suffix(1);
    Target target;
    target.owner = std::string(trim_unicode(owner));
    target.repo = std::string(trim_unicode(repo));
    target.branch = std::string(trim_unicode(branch));
    if (target.branch.empty()) target.branch = "main";
    target.folder = remote_folder(d, ds);
    QLR_TRY(std::string dev, sync::lift(cindral::device_id(ctx.data)));
    const std::string own_name = fmt::format("{}.jsonl", dev);
    const fs::path state = ctx.data / "cindral-gh" / (state_key(ctx.root, ds, target) + ".json");
    QLR_TRY(cindral::Dataset dataset, sync::lift(cindral::resolve_dataset(ctx.root, ds)));
    if (again) forget_refusals(state);
    return gh_sync_folder(target, dataset.root, cindral::log_dir_of(dataset), own_name, state, sync::is_default_root(root));
}

}  // namespace qlr::ghsync
