#include "commands/relay.hpp"

#include "relay/round.hpp"
#include "relay/stream.hpp"

namespace qlr {

std::atomic<std::uint64_t> STREAM_GEN{0};

Result<Answer> cmd_relay_round(const Args& a, App&) {
    QLR_TRY(std::string root, a.text("root"));
    QLR_TRY(std::string ds, a.text("ds"));
    QLR_TRY(std::string url, a.text("url"));
    QLR_TRY(relay::RoundResult r, relay::relay_round(root, ds, url));
    nlohmann::ordered_json out;
    out["up"] = r.up;
    out["down"] = r.down;
    out["gap"] = r.gap;
    return Answer::of(out);
}

Result<Answer> cmd_relay_check(const Args& a, App&) {
    QLR_TRY(std::string root, a.text("root"));
    QLR_TRY(std::string ds, a.text("ds"));
    QLR_TRY(std::string url, a.text("url"));
    QLR_TRY(std::string version, relay::relay_check(root, ds, url));
    return Answer::of(nlohmann::json(version));
}

Result<Answer> cmd_relay_stream_start(const Args& a, App& app) {
    QLR_TRY(std::string root, a.text("root"));
    QLR_TRY(std::string ds, a.text("ds"));
    QLR_TRY(std::string url, a.text("url"));
    // A refused address leaves a running stream alone.
    QLR_TRY(relay::RelayConfig cfg, relay::relay_config(root, ds, url));
    // The generation moves here, in arrival order, so a stop or start sent after this one
    // supersedes it even while its task still waits on the keychain for the token.
    const std::uint64_t generation = STREAM_GEN.fetch_add(1, std::memory_order_seq_cst) + 1;
    // It runs for as long as the stream is wanted: on the sync pool, never on a user's worker.
    app.spawn_sync([&app, cfg = std::move(cfg), generation]() mutable {
        if (STREAM_GEN.load(std::memory_order_acquire) != generation) return;
        cfg.token = relay::relay_token();
        relay::relay_stream_task(app, std::move(cfg), generation, STREAM_GEN);
    });
    return Answer::null();
}

Result<Answer> cmd_relay_stream_stop(const Args&, App&) {
    STREAM_GEN.fetch_add(1, std::memory_order_seq_cst);
    return Answer::null();
}

}  // namespace qlr
