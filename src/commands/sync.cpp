#include "commands/sync.hpp"

#include <fmt/format.h>

#include "cindral/store.hpp"
#include "sync/context.hpp"
#include "sync/log_lock.hpp"
#include "sync/read_since.hpp"

namespace qlr {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::unexpected<std::string> op_error(std::string text) { return std::unexpected(std::move(text)); }

std::expected<std::string, std::string> op_text(const json& v) {
    if (!v.is_string()) return op_error(fmt::format("invalid type: {}, expected a string", describe_json_value(v)));
    return v.get<std::string>();
}

std::expected<std::optional<std::string>, std::string> op_field(const json& v) {
    if (v.is_null()) return std::optional<std::string>{};
    if (!v.is_string()) return op_error(fmt::format("invalid type: {}, expected a string", describe_json_value(v)));
    return std::optional<std::string>(v.get<std::string>());
}

std::expected<cindral::Op, std::string> parse_op(const json& item) {
    cindral::Op op;
    if (item.is_array()) {
        if (item.size() < 3) return op_error(fmt::format("invalid length {}, expected struct OpIn with 3 elements", item.size()));
        if (item.size() > 3) return op_error(fmt::format("invalid length {}, expected fewer elements in array", item.size()));
        auto r = op_text(item[0]);
        if (!r) return op_error(r.error());
        auto f = op_field(item[1]);
        if (!f) return op_error(f.error());
        op.r = std::move(*r);
        op.f = std::move(*f);
        op.v = item[2];
        return op;
    }
    if (!item.is_object()) return op_error(fmt::format("invalid type: {}, expected struct OpIn", describe_json_value(item)));
    bool has_r = false, has_v = false;
    // Members are visited in key order, like the reader of the page's other structs.
    for (auto it = item.begin(); it != item.end(); ++it) {
        if (it.key() == "r") {
            auto r = op_text(*it);
            if (!r) return op_error(r.error());
            op.r = std::move(*r);
            has_r = true;
        } else if (it.key() == "f") {
            auto f = op_field(*it);
            if (!f) return op_error(f.error());
            op.f = std::move(*f);
        } else if (it.key() == "v") {
            op.v = *it;
            has_v = true;
        }
    }
    if (!has_r) return op_error("missing field `r`");
    if (!has_v) return op_error("missing field `v`");
    return op;
}

AppError ops_error(const Args& a, std::string_view why) {
    return AppError::message(fmt::format("invalid args `ops` for command `{}`: {}", a.command(), why));
}

}  // namespace

std::expected<std::vector<cindral::Op>, std::string> parse_ops(const json& ops) {
    if (!ops.is_array()) return op_error(fmt::format("invalid type: {}, expected a sequence", describe_json_value(ops)));
    std::vector<cindral::Op> out;
    out.reserve(ops.size());
    for (const json& item : ops) {
        auto op = parse_op(item);
        if (!op) return op_error(op.error());
        out.push_back(std::move(*op));
    }
    return out;
}

Result<Answer> cmd_libsync_read(const Args& a, App&) {
    QLR_TRY(std::string root, a.text("root"));
    QLR_TRY(std::string ds, a.text("ds"));
    QLR_TRY(std::optional<std::string> since, a.opt_text("since"));
    QLR_TRY(sync::SyncContext ctx, sync::open_sync_context(root));
    QLR_TRY(cindral::ReadResult r, sync::lift(cindral::read_dataset(ctx.data, ctx.root, ds)));
    // Written straight from the merge's records: the answer of a big library would
    // otherwise be a JSON tree as large again, made only to be written out.
    Answer answer;
    answer.json = since ? sync::read_answer_since(r, *since) : cindral::read_result_text(r);
    return answer;
}

Result<Answer> cmd_libsync_write(const Args& a, App&) {
    QLR_TRY(std::string root, a.text("root"));
    QLR_TRY(std::string ds, a.text("ds"));
    QLR_TRY(json raw, a.value("ops"));
    // Every op is checked before anything touches the disk: one bad op writes none.
    auto ops = parse_ops(raw);
    if (!ops) return std::unexpected(ops_error(a, ops.error()));
    QLR_TRY(sync::SyncContext ctx, sync::open_sync_context(root));
    // The write appends to the own log and may compact it; the GitHub download and the
    // relay appender replace or append in the same folder.
    std::unique_lock<std::mutex> held;
    cindral::StoreEnv env;
    env.make_root = sync::is_default_root(root);
    if (auto dataset = cindral::resolve_dataset(ctx.root, ds)) {
        // A chosen root that is gone stays gone: a write that made it again would hold only
        // this device's newest lines, and every device reading it would lose its library.
        std::error_code ec;
        if (!ops->empty() && !env.make_root && !fs::is_directory(ctx.root, ec)) return fail(sync::root_missing_text(ctx.root));
        held = sync::lock_log_folder(cindral::log_dir_of(*dataset));
    }
    QLR_TRY(std::size_t n, sync::lift(cindral::write_ops(ctx.data, ctx.root, ds, *ops, env)));
    return Answer::of(json(n));
}

Result<Answer> cmd_libsync_sig(const Args& a, App&) {
    QLR_TRY(std::string root, a.text("root"));
    QLR_TRY(std::string ds, a.text("ds"));
    QLR_TRY(sync::SyncContext ctx, sync::open_sync_context(root));
    QLR_TRY(std::string sig, sync::lift(cindral::dataset_sig(ctx.root, ds)));
    return Answer::of(json(sig));
}

Result<Answer> cmd_libsync_adopt(const Args& a, App&) {
    QLR_TRY(std::string from, a.text("from"));
    QLR_TRY(std::string to, a.text("to"));
    QLR_TRY(std::string ds, a.text("ds"));
    QLR_TRY(sync::SyncContext ctx, sync::open_sync_context(from));
    QLR_TRY(fs::path to_root, sync::resolve_root(ctx.data, ctx.home, to));
    QLR_TRY(std::size_t n, sync::adopt_logs(ctx, ctx.root, to_root, ds));
    return Answer::of(json(n));
}

}  // namespace qlr
