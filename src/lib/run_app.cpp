/*
 * Assembles what the shell needs and hands control to it for the rest of the process. run_app
 * draws the bridge key, fills the builder with services and callbacks, builds the context on a
 * separate thread and then enters the shell. A failure to get random bytes, start that thread or
 * build the context ends the process before the shell runs. The callbacks are only stored here;
 * the shell decides when to call them.
 */
#include "lib/run_app.hpp"

#include <pthread.h>
#include <sys/random.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "lib/assets.hpp"
#include "lib/data_dir.hpp"
#include "lib/setup.hpp"
#include "commands/player.hpp"
#include "embed/player_server.hpp"
#include "shell/page_scripts.hpp"

namespace qlr {

Result<shell::Context> build_context() {
    shell::Context ctx;
    ctx.package = {kProductName, kVersion,
                   "A library of YouTube playlists and videos that plays them as a music player, with lyrics, "
                   "karaoke and AI",
                   "quillora", kBundleId};
    shell::WindowSpec main;
    main.title = fmt::format("{} v{}", kProductName, kVersion);
    ctx.windows.push_back(std::move(main));
    // Without embedded files there would be no page for the window to show, so this fails at
    // startup.
    if (embedded_assets().empty()) return fail("the page build was not embedded");
    return ctx;
}

std::string draw_ipc_key() {
    unsigned char raw[16];
    size_t got = 0;
    while (got < sizeof raw) {
        // getrandom may deliver fewer bytes than asked for, so each round requests only the rest:
        // after 10 of 16, the next call asks for 6 at offset 10.
        ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
        if (n <= 0) {
            std::fprintf(stderr, "the system's entropy source failed; cannot secure the page bridge\n");
            std::abort();
        }
        got += static_cast<size_t>(n);
    }
    std::string hex;
    // Two digits per byte keep the leading zero, so byte 10 becomes "0a" and the key is always 32
    // characters long.
    for (unsigned char c : raw) hex += fmt::format("{:02x}", c);
    return hex;
}

namespace {
struct ContextJob {
    // Holds a failure until the thread overwrites it, so an unfilled job can't pass for a context.
    Result<shell::Context> out = fail("not built");
};

void* build_context_thread(void* p) {
    static_cast<ContextJob*>(p)->out = build_context();
    return nullptr;
}

// Builds the context on a thread with a large stack, so a deep build can never exhaust main's.
shell::Context context_on_big_stack() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8u * 1024 * 1024);
    ContextJob job;
    pthread_t tid;
    if (pthread_create(&tid, &attr, build_context_thread, &job) != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
        std::abort();
    }
    // job lives on this stack and the thread writes into it, so the join must come before job is
    // read or this function returns.
    pthread_join(tid, nullptr);
    pthread_attr_destroy(&attr);
    if (!job.out) {
        std::fprintf(stderr, "the generated application context failed during creation: %s\n",
                     error_text(job.out.error()).c_str());
        std::exit(101);
    }
    return std::move(*job.out);
}
}  // namespace

void run_app() {
    shell::set_up_heap();
    shell::Builder builder;
    builder.ipc_key = draw_ipc_key();
    // Registration order is part of how the shell behaves: state, opener, clipboard, dialogs, guard.
    builder.services.push_back({"window-state", {}, {}});
    builder.services.push_back({"opener", std::string(shell::kLinkOpenerScript), {}});
    builder.services.push_back({"clipboard-manager", {}, {}});
    builder.services.push_back({"dialog", std::string(shell::kDialogRoutingScript), {}});
    builder.services.push_back({"nav-guard", {}, [](std::string_view) { return true; }});
    register_player_server();
    builder.setup = setup_app;
    builder.invoke_handler = dispatch_command;
    builder.frame_origins = [] {
        std::vector<std::string> out;
        // If the player server gives no port, the list stays empty and no origin is added.
        // Otherwise the same port is listed under three loopback spellings, since a browser treats
        // each host spelling as a different origin.
        if (auto port = embed::start_player_server())
            for (const char* host : {"localhost", "127.0.0.1", "[::1]"}) out.push_back(fmt::format("http://{}:{}", host, *port));
        return out;
    };
    // The context is an argument, so it is complete, or the process has exited, before the shell
    // starts.
    shell::run(std::move(builder), context_on_big_stack());
}

}  // namespace qlr
