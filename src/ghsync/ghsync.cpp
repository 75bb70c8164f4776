#include "ghsync/ghsync.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <set>
#include <sstream>
#include <unordered_set>
#include <vector>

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
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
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
        out[name] = Seen{r->get<std::string>(), l->get<std::string>()};
    }
    return out;
}

std::string seen_text(const SeenMap& seen) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    for (const auto& [name, s] : seen) {
        nlohmann::ordered_json rec;
        rec["remote"] = s.remote;
        rec["local"] = s.local;
        j[name] = std::move(rec);
    }
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void save_seen(const fs::path& path, const SeenMap& seen) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out << seen_text(seen);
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

std::optional<std::string> read_bytes(const fs::path& p, int& err) {
    std::ifstream in(p, std::ios::binary);
    if (!in) {
        err = errno;
        return std::nullopt;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    if (in.bad()) {
        err = EIO;
        return std::nullopt;
    }
    return ss.str();
}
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

Result<std::string> write_log_staged(const fs::path& path, std::string text, const Expect& expect) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return fail(io_error_text(ec.value()));
    fs::path staging = path;
    staging.replace_extension("jsonl.part");
    auto stage = [&](std::string_view bytes) -> Result<void> {
        std::ofstream out(staging, std::ios::binary | std::ios::trunc);
        if (!out) return fail(io_error_text(errno ? errno : EIO));
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) return fail(io_error_text(errno ? errno : EIO));
        return {};
    };
    QLR_CHECK(stage(text));
    // The relay appender and the store write into this folder too: whatever they added
    // since the round read the file is kept.
    auto held = sync::lock_log_folder(path.parent_path());
    std::error_code exists_ec;
    const bool present = fs::exists(path, exists_ec);
    bool changed = present != expect.present;
    std::string now;
    if (present) {
        int err = 0;
        auto bytes = read_bytes(path, err);
        if (!bytes) return fail(io_error_text(err));
        now = std::move(*bytes);
        changed = changed || digest_of(now) != expect.digest;
    }
    if (changed) {
        text = merge_lines(cindral::utf8_lossy(now), text);
        QLR_CHECK(stage(text));
    }
    fs::rename(staging, path, ec);
    if (ec) return fail(io_error_text(ec.value()));
    return text;
}

namespace {

struct Local {
    bool readable = false;
    std::string bytes;  // as on disk
    std::string text;   // as the store reads it
    std::string digest;
};

std::map<std::string, Local> read_local(const fs::path& dir) {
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
        if (it->is_regular_file(kind_ec)) {
            int err = 0;
            if (auto bytes = read_bytes(it->path(), err)) {
                local.readable = true;
                local.digest = digest_of(*bytes);
                local.text = cindral::utf8_lossy(*bytes);
                local.bytes = std::move(*bytes);
            }
        }
        out.emplace(name, std::move(local));
    }
    return out;
}

bool is_conflict(const AppError& e) { return e.kind == AppError::Kind::Message && e.text.starts_with("CONFLICT"); }

std::string commit_message(const Target& t, const std::string& name) {
    std::string_view folder = t.folder;
    if (auto at = folder.rfind("/log"); at != std::string_view::npos) folder = folder.substr(0, at);
    return fmt::format("{} log {}", folder, name);
}

}  // namespace

Result<GhSyncResult> gh_sync_folder(const Target& target, const fs::path& log_dir, const std::string& own_name,
                                    const fs::path& state_path) {
    SeenMap seen = load_seen(state_path);
    QLR_TRY(auto listed, github::gh_list_dir(target.owner, target.repo, target.branch, target.folder));
    std::map<std::string, Local> locals = read_local(log_dir);

    std::set<std::string> names;
    for (const auto& [name, sha] : listed)
        if (is_log_name(name)) names.insert(name);
    for (const auto& [name, local] : locals) names.insert(name);

    GhSyncResult out;
    out.files = names.size();
    auto remote_path = [&](const std::string& name) { return fmt::format("{}/{}", target.folder, name); };
    auto upload = [&](const std::string& name, std::string_view content, const std::string& sha) {
        return github::gh_put_contents(target.owner, target.repo, target.branch, remote_path(name), content,
                                       commit_message(target, name), sha);
    };
    auto download = [&](const std::string& name) {
        return github::gh_get_contents(target.owner, target.repo, target.branch, remote_path(name));
    };

    for (const std::string& name : names) {
        auto l = locals.find(name);
        const bool has_local = l != locals.end();
        if (has_local && !l->second.readable) {
            // A log there that can't be read is never downloaded over.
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

        Result<void> step;
        switch (action) {
            case FileAction::Keep:
                seen[name] = Seen{*remote, digest};
                break;
            case FileAction::Upload: {
                auto sha = upload(name, l->second.text, remote.value_or(""));
                if (!sha) {
                    step = std::unexpected(sha.error());
                    break;
                }
                ++out.up;
                seen[name] = Seen{*sha, digest};
                break;
            }
            case FileAction::Download: {
                auto file = download(name);
                if (!file) {
                    step = std::unexpected(file.error());
                    break;
                }
                if (!file->exists) break;  // gone since the listing: settled next round
                auto written = write_log_staged(path, std::move(file->text), expect);
                if (!written) {
                    step = std::unexpected(written.error());
                    break;
                }
                ++out.down;
                seen[name] = Seen{*remote, digest_of(*written)};
                break;
            }
            case FileAction::Merge: {
                auto file = download(name);
                if (!file) {
                    step = std::unexpected(file.error());
                    break;
                }
                if (!file->exists) break;
                std::string merged = merge_lines(l->second.text, file->text);
                if (merged != l->second.bytes) {
                    auto written = write_log_staged(path, std::move(merged), expect);
                    if (!written) {
                        step = std::unexpected(written.error());
                        break;
                    }
                    merged = std::move(*written);
                    ++out.down;
                }
                if (merged == file->text) {
                    seen[name] = Seen{*remote, digest_of(merged)};
                    break;
                }
                ++out.up;
                auto sha = upload(name, merged, *remote);
                if (!sha) {
                    step = std::unexpected(sha.error());
                    break;
                }
                seen[name] = Seen{*sha, digest_of(merged)};
                break;
            }
        }
        if (!step) {
            if (is_conflict(step.error())) {
                ++out.retry;
                continue;
            }
            save_seen(state_path, seen);
            return std::unexpected(step.error());
        }
    }
    save_seen(state_path, seen);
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
                                std::string_view branch, std::string_view dir) {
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
    return gh_sync_folder(target, cindral::log_dir_of(dataset), own_name, state);
}

}  // namespace qlr::ghsync
