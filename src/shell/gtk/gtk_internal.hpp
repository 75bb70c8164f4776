#pragma once
// Pieces the GTK shell's files share.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/lanes.hpp"
#include "lib/runtime.hpp"
#include "shell/capabilities.hpp"
#include "shell/events.hpp"
#include "shell/shell.hpp"
#include "shell/window_state.hpp"

namespace qlr::shell::gtk {

bool on_main_thread();
// Runs fn on the main thread, after what was queued before it.
void post_main(std::function<void()> fn);

class GtkApp final : public App {
public:
    WebKitWebView* view = nullptr;
    EventHub events;

    void spawn(std::function<void()> task) override { runtime_.spawn(std::move(task)); }
    void spawn_background(std::function<void()> task) override { runtime_.spawn_background(std::move(task)); }
    void spawn_sync(std::function<void()> task) override { runtime_.spawn_sync(std::move(task)); }
    void queue(Lane lane, std::function<void()> task) override { lanes_.post(lane, std::move(task)); }
    void queue_keyed(Lane lane, std::string key, std::function<void()> task) override {
        lanes_.post(lane, std::move(key), std::move(task));
    }
    // Before the process ends: every file and sync store write already asked for lands.
    void finish_writes() {
        lanes_.wait_idle(Lane::Files);
        lanes_.wait_idle(Lane::SyncStore);
    }
    void emit(std::string_view event, std::string payload_json) override { events.emit(*this, event, payload_json); }
    void send_to_channel(std::uint64_t id, std::string message_json) override;
    // A command was answered (main thread only). Once none has been for a quiet spell, the
    // memory its texts and work left in the threads' heaps goes back to the system.
    void answered();

private:
    void trim_after(guint ms);
    guint trim_timer_ = 0;
    gint64 last_answer_us_ = 0;
    Runtime runtime_;
    Lanes lanes_;
};

struct Shell {
    Builder builder;
    Context context;
    GtkApp app;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    bool automation = false;
    const Capabilities* caps = nullptr;

    // Window state: where it is kept, what was last seen, and the pending save.
    std::optional<std::filesystem::path> state_file;
    WindowState state;
    guint save_timer = 0;
    bool closing = false;
    guint close_grace = 0;

    // The view is handed its draws once its page has painted a first frame
    // (hold_view_draws_until_first_frame).
    bool view_painted = false;
    guint first_frame_limit = 0;
};

// Answers one "plugin:group|command" invocation that the capability table granted.
void handle_shell_command(Shell& shell, const std::string& group, const std::string& command,
                          const nlohmann::json& args, const std::shared_ptr<Responder>& reply);

void save_window_state(Shell& shell);

// Hands a web address to the desktop's browser, as the opener does, without an answer.
void open_outside(const std::string& url);

// The web process's memory-pressure settings, new for the caller to free (a test build's
// QUILLORA_MEMORY_PRESSURE=webkit gives none: WebKit's own).
WebKitMemoryPressureSettings* web_memory_pressure_settings();

}  // namespace qlr::shell::gtk
