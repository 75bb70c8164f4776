// The GTK 3 + WebKitGTK 4.1 shell.

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <thread>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "core/digest.hpp"
#include "lib/args_json.hpp"
#include "lib/assets.hpp"
#include "lib/data_dir.hpp"
#include "shell/bridge_script.hpp"
#include "shell/bridge_wire.hpp"
#include "shell/gtk/gtk_internal.hpp"
#include "shell/page_policy.hpp"
#include "shell/page_scripts.hpp"

namespace qlr::shell::gtk {

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

void post_main(std::function<void()> fn) {
    auto* heap = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// The heap settings in run() keep freed pages for the next call: after the library file, a sync
// batch or a burst of page fetches the heap holds hundreds of MiB that no call needs while the
// program sits idle, and the readers of large arguments keep their buffers. Two seconds after the last answer all of it is given
// back, off the main thread; calls that come back to back never meet a trimmed heap.
constexpr guint kTrimQuietMs = 2000;

void GtkApp::answered() {
#ifdef __GLIBC__
    // Every answer only notes its time; the one timer, when it comes due, waits out the rest of
    // the quiet spell if an answer came meanwhile. Calls back to back move no timer.
    last_answer_us_ = g_get_monotonic_time();
    if (!trim_timer_) trim_after(kTrimQuietMs);
#endif
}

void GtkApp::trim_after(guint ms) {
#ifdef __GLIBC__
    trim_timer_ = g_timeout_add(ms, +[](gpointer p) -> gboolean {
        auto* app = static_cast<GtkApp*>(p);
        app->trim_timer_ = 0;
        const gint64 quiet_us = g_get_monotonic_time() - app->last_answer_us_;
        if (quiet_us < gint64{kTrimQuietMs} * 1000) {
            app->trim_after(static_cast<guint>((gint64{kTrimQuietMs} * 1000 - quiet_us + 999) / 1000));
            return G_SOURCE_REMOVE;
        }
        // A thread of its own: every worker may be waiting on the network.
        std::thread([] {
            release_large_readers();
            malloc_trim(0);
        }).detach();
        return G_SOURCE_REMOVE;
    }, this);
#else
    (void)ms;
#endif
}

void GtkApp::send_to_channel(std::uint64_t id, std::string message_json) {
    // Always queued, so messages sent from any thread keep their order.
    post_main([this, js = channel_call(id, message_json)] {
        if (view)
            webkit_web_view_evaluate_javascript(view, js.data(), static_cast<gssize>(js.size()), nullptr, nullptr,
                                                nullptr, nullptr, nullptr);
    });
}

namespace {

std::string_view bytes_of(GVariant* v) {
    if (!v || !g_variant_is_of_type(v, G_VARIANT_TYPE_BYTESTRING)) return {};
    gsize n = 0;
    const void* raw = g_variant_get_fixed_array(v, &n, 1);
    return {static_cast<const char*>(raw), n};
}

// Answers one bridge message; every answer reaches WebKit on the main thread.
class ReplyResponder final : public Responder {
public:
    ReplyResponder(WebKitUserMessage* message, GtkApp& app)
        : message_(WEBKIT_USER_MESSAGE(g_object_ref(message))), app_(app) {}
    ~ReplyResponder() override {
        if (!answered_.exchange(true)) send_text("IPC: the command ended without an answer", 'e');
        auto* m = message_;
        on_main([m] { g_object_unref(m); });
    }

    void resolve(Answer a) override {
        if (answered_.exchange(true)) return;
        if (a.is_text) {
            send_text(std::move(a.plain_text), 't');
            return;
        }
        if (!a.is_bytes) {
            // A JSON string with nothing escaped is the text between its quotes: the page
            // takes it as it is instead of parsing it again.
            const std::string_view j = a.json;
            const bool plain = j.size() >= 2 && j.front() == '"' && j.find('\\') == std::string_view::npos;
            send_text(std::move(a.json), plain ? 's' : 'v', plain ? 1 : 0);
            return;
        }
        // Bytes travel as base64 text; the page's bridge turns them back into bytes.
        std::string_view raw(reinterpret_cast<const char*>(a.bytes.data()), a.bytes.size());
        send_text(base64_encode(raw), 'b');
    }
    void reject(std::string text) override {
        if (answered_.exchange(true)) return;
        send_text(std::move(text), 'e');
    }

private:
    // The reply's name is its kind, read by the page extension: "v" for the answer's JSON,
    // "s" for a plain JSON string, "t" for a text as it is, "b" for base64 bytes, "e" for an
    // error text. The text itself goes as it is, with no copy of a long answer.
    // It goes with the NUL after it (see bridge_wire.hpp); `quoted` 1 leaves out the quotes
    // around a plain JSON string, the closing one giving way to the NUL.
    void send_text(std::string text, char kind, int quoted = 0) {
        auto* m = WEBKIT_USER_MESSAGE(g_object_ref(message_));
        auto* held = new std::string(std::move(text));
        if (quoted) held->back() = '\0';
        on_main([m, held, kind, quoted, &app = app_] {
            GVariant* v = g_variant_new_from_data(G_VARIANT_TYPE_BYTESTRING, held->data() + quoted,
                                                  held->size() + 1 - 2 * quoted, TRUE,
                                                  [](gpointer p) { delete static_cast<std::string*>(p); }, held);
            const char name[2] = {kind, 0};
            webkit_user_message_send_reply(m, webkit_user_message_new(name, v));
            g_object_unref(m);
            app.answered();
        });
    }
    static void on_main(std::function<void()> fn) {
        if (on_main_thread()) fn();
        else post_main(std::move(fn));
    }

    std::atomic<bool> answered_{false};
    WebKitUserMessage* message_;
    GtkApp& app_;  // lives as long as the program
};

bool from_own_page(std::string_view u) { return is_own_page(u); }

// A bridge message, as the page extension hands it over: the address of the page that sent it
// (from the web process, as its document says), the message head and the argument text.
gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    if (std::strcmp(webkit_user_message_get_name(message), "qlr") != 0) return FALSE;
    auto* shell = static_cast<Shell*>(data);
    auto responder = std::make_shared<ReplyResponder>(message, shell->app);
    GVariant* params = webkit_user_message_get_parameters(message);
    BridgeMessage msg;
    std::string_view frame_uri, head, args;
    const bool ok = wire::split_call(bytes_of(params), frame_uri, head, args) && parse_bridge_message(head, args, msg);
    // Only the program's own top frame has the bridge and its key; a message from any
    // other frame, or from a page the frame navigated away to, is refused.
    if (!ok || msg.key != shell->builder.ipc_key || !from_own_page(frame_uri)) {
        responder->reject("IPC refused: the caller is not the program's page");
        return TRUE;
    }
    std::string group, command;
    if (split_plugin_command(msg.name, group, command)) {
        if (!shell->caps->granted(group, command)) {
            responder->reject(not_allowed_text(group, command));
        } else {
            auto args = nlohmann::json::parse(msg.args_json, nullptr, false);
            handle_shell_command(*shell, group, command, args.is_object() ? args : nlohmann::json::object(),
                                 responder);
        }
    } else {
        Invocation inv{msg.name, std::move(msg.args_json), msg.bytes, responder, msg.background};
        if (!shell->builder.invoke_handler(shell->app, std::move(inv)))
            responder->reject(fmt::format("Command {} not found", msg.name));
    }
#ifdef QUILLORA_TEST_HOOKS
    // Start-up measurements: report when the named command was first answered, then quit.
    static const char* const after = std::getenv("QUILLORA_EXIT_AFTER");  // read once: not on every call
    if (after && msg.name == after) {
        responder.reset();
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        std::printf("answered %s %lld\n", after, static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
        std::fflush(stdout);
        // Without running destructors: the worker threads are still busy, and tearing the
        // statics down under them ends in "pure virtual method called".
        g_idle_add(+[](gpointer) -> gboolean { std::_Exit(0); }, nullptr);
    }
#endif
    return TRUE;
}

void on_app_scheme(WebKitURISchemeRequest* req, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    const char* path = webkit_uri_scheme_request_get_path(req);
    auto asset = serve_asset(path ? path : "/");
    if (!asset) {
        GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found");
        webkit_uri_scheme_request_finish_error(req, err);
        g_error_free(err);
        return;
    }
    auto* held = new std::vector<std::uint8_t>(std::move(asset->bytes));
    GBytes* bytes = g_bytes_new_with_free_func(held->data(), held->size(),
                                               [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
                                               held);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_content_type(resp, asset->mime.c_str());
    webkit_uri_scheme_response_set_status(resp, 200, "OK");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    const std::string policy =
        content_security_policy(shell->builder.frame_origins ? shell->builder.frame_origins() : std::vector<std::string>{});
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    webkit_uri_scheme_response_set_http_headers(resp, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(req, resp);
    g_object_unref(resp);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    // The window never leaves the program's pages. Which frame a navigation is for is known
    // only once its answer arrives, so the top frame is judged here, before anything of a
    // foreign page is shown; the player page's frames go on as they are.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
        const char* got = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        const std::string uri = got ? got : "";
        const TopFrame verdict = top_frame_navigation(uri);
        if (verdict == TopFrame::stay) return FALSE;
        webkit_policy_decision_ignore(decision);
        if (verdict == TopFrame::open_outside) open_outside(uri);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* shell = static_cast<Shell*>(data);
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    for (const auto& s : shell->builder.services) {
        if (s.allow_navigation && !s.allow_navigation(uri ? uri : "")) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

// A top-frame navigation that fails before any answer (an unknown host, a refused port)
// would put the web view's own error page in place of the program's: a web address goes to
// the browser instead, and the window keeps the page it shows.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer) {
    // Stopped by the policy above (or by the page): there is no error page to keep out.
    if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
        g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
        return FALSE;
    const std::string uri = failing_uri ? failing_uri : "";
    const TopFrame verdict = top_frame_navigation(uri);
    if (verdict == TopFrame::stay) return FALSE;
    if (verdict == TopFrame::open_outside) open_outside(uri);
    return TRUE;
}

// The folder of the page extension: "page-extension" beside the program's own file.
std::string page_extension_dir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (ec ? std::filesystem::current_path() : exe.parent_path()) / "page-extension";
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<Shell*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, shell->context.package.package_name.c_str());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), shell);
}

#ifdef QUILLORA_TEST_HOOKS
// Benchmarks: the script in the file QUILLORA_BENCH_SCRIPT names runs in the page once it has
// loaded, the way the bare channel's window runs the same script in its own page, so that
// neither is driven from outside while it times; its answer is printed as "bench ANSWER".
void on_answer_of_bench(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    char* text = v && jsc_value_is_string(v) ? jsc_value_to_string(v) : nullptr;
    if (text) std::printf("bench %s\n", text);
    else std::printf("bench failed: %s\n", error ? error->message : "no text answered");
    std::fflush(stdout);
    g_free(text);
    if (v) g_object_unref(v);
    if (error) g_error_free(error);
}

void run_bench_script(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(run_bench_script), data);
    auto* script = static_cast<char*>(data);
    webkit_web_view_call_async_javascript_function(view, script, -1, nullptr, nullptr, nullptr, nullptr,
                                                   on_answer_of_bench, nullptr);
    g_free(script);
}
#endif

// `world`: a script world of its own, apart from the page's scripts; none for the page's world.
void add_page_script(WebKitUserContentManager* ucm, const std::string& source, const char* world = nullptr) {
    static const std::string pattern = std::string(kOrigin) + "/*";
    const char* allow[] = {pattern.c_str(), nullptr};
    WebKitUserScript* script =
        world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, allow, nullptr)
              : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
}

// The view's first frame. Without compositing, a view drawn before its web process has sent
// it any frame makes WebKit wait on this thread, up to half a second, for one. A web process
// still starting, or a page that needs this process for its files before it can paint, cannot
// send one in that time: about one start in three lost the whole half second, and every
// command of the page waited behind the draw. So the view's draws are not handed to WebKit
// until the page's first animation frame has come (that frame is being painted as the word
// arrives, and an earlier one is usually in already); till then the window shows its own
// background there, as it does anyway before any frame. A failed load, a web process that went
// away, or a page that says nothing within the limit (a window that starts minimised paints
// none) ends the wait all the same.
constexpr guint kFirstFrameLimitMs = 2000;
constexpr const char kFirstFrameHandler[] = "qlrFirstFrame";
// The word comes from a script world of its own: a handler in the page's world would be open
// to every frame's scripts, the video site's too, and all they post is read in this process.
constexpr const char kFirstFrameWorld[] = "qlr-first-frame";
constexpr const char kFirstFrameScript[] =
    "requestAnimationFrame(() => window.webkit.messageHandlers.qlrFirstFrame.postMessage(0));";

void draw_view_from_now(Shell* shell) {
    if (shell->view_painted) return;
    shell->view_painted = true;
    if (shell->first_frame_limit) g_source_remove(shell->first_frame_limit);
    shell->first_frame_limit = 0;
    gtk_widget_queue_draw(GTK_WIDGET(shell->view));
}

void hold_view_draws_until_first_frame(Shell* shell, WebKitUserContentManager* ucm) {
    bool report = true, limit = true;
#ifdef QUILLORA_TEST_HOOKS
    // Tests: "report" leaves the page's word as the only way out of the wait, "limit" the time limit.
    if (const char* only = std::getenv("QUILLORA_FIRST_FRAME")) {
        report = std::strcmp(only, "limit") != 0;
        limit = std::strcmp(only, "report") != 0;
    }
#endif
    GtkWidget* view = GTK_WIDGET(shell->view);
    // Ahead of WebKit's own handler, which runs last: TRUE ends the draw before it.
    g_signal_connect(view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer d) -> gboolean {
                         return static_cast<Shell*>(d)->view_painted ? FALSE : TRUE;
                     }),
                     shell);
    if (report) {
        webkit_user_content_manager_register_script_message_handler_in_world(ucm, kFirstFrameHandler, kFirstFrameWorld);
        g_signal_connect(ucm, (std::string("script-message-received::") + kFirstFrameHandler).c_str(),
                         G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer d) {
                             draw_view_from_now(static_cast<Shell*>(d));
                         }),
                         shell);
        add_page_script(ucm, kFirstFrameScript, kFirstFrameWorld);
    }
    g_signal_connect(view, "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer d) -> gboolean {
                         draw_view_from_now(static_cast<Shell*>(d));
                         return FALSE;
                     }),
                     shell);
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer d) {
                         draw_view_from_now(static_cast<Shell*>(d));
                     }),
                     shell);
    if (limit)
        shell->first_frame_limit = g_timeout_add(kFirstFrameLimitMs, +[](gpointer d) -> gboolean {
            auto* shell = static_cast<Shell*>(d);
            shell->first_frame_limit = 0;
            draw_view_from_now(shell);
            return G_SOURCE_REMOVE;
        }, shell);
}

// Window state: remembered on move, resize and state changes (after a short quiet spell)
// and when the window closes.
gboolean save_soon_fired(gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    shell->save_timer = 0;
    save_window_state(*shell);
    return G_SOURCE_REMOVE;
}

void save_soon(Shell* shell) {
    if (!shell->state_file || shell->closing) return;
    if (shell->save_timer) g_source_remove(shell->save_timer);
    shell->save_timer = g_timeout_add(400, save_soon_fired, shell);
}

gboolean on_configure(GtkWidget* w, GdkEventConfigure*, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    GdkWindow* gdk = gtk_widget_get_window(w);
    auto flags = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
    // Keep the restored size and place from before a maximize or full screen.
    if (!(flags & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN))) {
        gtk_window_get_size(GTK_WINDOW(w), &shell->state.width, &shell->state.height);
        gtk_window_get_position(GTK_WINDOW(w), &shell->state.x, &shell->state.y);
        shell->state.prev_x = shell->state.x;
        shell->state.prev_y = shell->state.y;
    }
    save_soon(shell);
    return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* e, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    shell->state.maximized = e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
    shell->state.fullscreen = e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
    save_soon(shell);
    return FALSE;
}

void restore_window_state(Shell* shell, const WindowSpec& wanted) {
    auto dir = data_dir();
    if (!dir) return;
    shell->state_file = *dir / ".window-state.json";
    auto states = read_window_states(*shell->state_file);
    GtkWindow* win = GTK_WINDOW(shell->window);
    gtk_window_get_size(win, &shell->state.width, &shell->state.height);
    if (!states || !states->contains(wanted.label)) return;
    WindowState saved = states->at(wanted.label);
    if (saved.width <= 0 || saved.height <= 0) return;
    std::vector<Rect> monitors;
    GdkDisplay* display = gdk_display_get_default();
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        GdkRectangle r;
        gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &r);
        monitors.push_back({r.x, r.y, r.width, r.height});
    }
    Rect place = clamp_to_monitors({saved.x, saved.y, std::max(saved.width, wanted.min_width),
                                    std::max(saved.height, wanted.min_height)},
                                   monitors, wanted.min_width, wanted.min_height);
    gtk_window_resize(win, place.width, place.height);
    gtk_window_move(win, place.x, place.y);
    if (!saved.decorated) gtk_window_set_decorated(win, FALSE);
    if (saved.maximized) gtk_window_maximize(win);
    if (saved.fullscreen) gtk_window_fullscreen(win);
    shell->state = saved;
    shell->state.width = place.width;
    shell->state.height = place.height;
    shell->state.x = place.x;
    shell->state.y = place.y;
}

// Closing: the page gets up to two seconds to write what it holds, then the window goes.
constexpr guint kCloseGraceMs = 2000;

void finish_close(Shell* shell) {
    if (!shell->window) return;
    if (shell->save_timer) {
        g_source_remove(shell->save_timer);
        shell->save_timer = 0;
    }
    save_window_state(*shell);
    GtkWidget* w = shell->window;
    shell->window = nullptr;
    gtk_widget_destroy(w);
}

// The page holds what it could not save: the user chooses between closing anyway and keeping
// the window, in which the page goes on trying.
void ask_before_close(Shell* shell, const std::string& question) {
    GtkWidget* d = gtk_message_dialog_new(GTK_WINDOW(shell->window), GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                          GTK_BUTTONS_NONE, "%s", question.c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(d), "취소", GTK_RESPONSE_CANCEL, "닫기", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
    g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog* dialog, int response, gpointer data) {
        auto* shell = static_cast<Shell*>(data);
        gtk_widget_destroy(GTK_WIDGET(dialog));
        if (response == GTK_RESPONSE_ACCEPT) finish_close(shell);
        else shell->closing = false;
    }), shell);
    gtk_widget_show_all(d);
}

void request_close(Shell* shell) {
    if (shell->closing) return;
    shell->closing = true;
    static constexpr const char kFlush[] = "return window.__QLR_CLOSE__ ? await window.__QLR_CLOSE__() : null;";
    webkit_web_view_call_async_javascript_function(
        shell->view, kFlush, -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer d) {
            auto* shell = static_cast<Shell*>(d);
            GError* error = nullptr;
            JSCValue* answer = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
            // A text: the question to ask before closing, since the page could not save what it holds.
            std::string question;
            if (answer && jsc_value_is_string(answer)) {
                char* text = jsc_value_to_string(answer);
                question = text ? text : "";
                g_free(text);
            }
            if (answer) g_object_unref(answer);
            if (error) g_error_free(error);
            if (!question.empty() && shell->window && shell->closing) {
                if (shell->close_grace) g_source_remove(shell->close_grace);
                shell->close_grace = 0;
                ask_before_close(shell, question);
                return;
            }
            finish_close(shell);
        },
        shell);
    shell->close_grace = g_timeout_add(kCloseGraceMs, +[](gpointer d) -> gboolean {
        auto* shell = static_cast<Shell*>(d);
        shell->close_grace = 0;
        finish_close(shell);
        return G_SOURCE_REMOVE;
    }, shell);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    request_close(static_cast<Shell*>(data));
    return TRUE;
}

}  // namespace

}  // namespace qlr::shell::gtk

namespace qlr::shell {
using namespace gtk;

void set_up_heap() {
#ifdef __GLIBC__
    // Bridge texts of a few MiB (arguments, answers, the library file) are made and freed on
    // every call. By default each one is a fresh mapping, and touching its pages again costs
    // more than all the copying; keeping them in the heap lets the next call reuse them.
    // What the heap keeps goes back once the bridge has been quiet a moment (GtkApp::answered).
    mallopt(M_MMAP_THRESHOLD, 16 << 20);
    mallopt(M_TRIM_THRESHOLD, 32 << 20);
    // One heap for every thread: a trim reaches all of its free memory, where the top of a
    // thread's own heap is out of its reach and keeps up to the threshold above. A thread that
    // ends leaves its heap to the next one to start, whatever the limit, so this comes before
    // the program's first thread.
    mallopt(M_ARENA_MAX, 1);
#endif
}

[[noreturn]] void run(Builder builder, Context context) {
    auto* shell = new Shell{std::move(builder), std::move(context)};
    shell->caps = &Capabilities::builtin();
#ifdef QUILLORA_TEST_HOOKS
    if (const char* a = std::getenv("QUILLORA_AUTOMATION"); a && std::strcmp(a, "1") == 0) shell->automation = true;
#endif
    g_set_prgname(shell->context.package.package_name.c_str());
    gtk_init(nullptr, nullptr);

    const WindowSpec& wanted = shell->context.windows.at(0);
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    shell->window = win;
    gtk_window_set_title(GTK_WINDOW(win), wanted.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(win), wanted.width, wanted.height);
    GdkGeometry hints{};
    hints.min_width = wanted.min_width;
    hints.min_height = wanted.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &hints, GDK_HINT_MIN_SIZE);
    g_signal_connect(win, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer d) {
                         static_cast<Shell*>(d)->app.finish_writes();
                         std::exit(0);
                     }),
                     shell);

    WebKitMemoryPressureSettings* pressure = web_memory_pressure_settings();
    auto* ctx = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
    if (pressure) webkit_memory_pressure_settings_free(pressure);
#ifdef QUILLORA_TEST_HOOKS
    if (const char* m = std::getenv("QUILLORA_CACHE_MODEL")) {
        const std::string model = m;
        webkit_web_context_set_cache_model(ctx, model == "viewer"    ? WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER
                                                : model == "document" ? WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER
                                                                      : WEBKIT_CACHE_MODEL_WEB_BROWSER);
    }
#endif
    webkit_web_context_register_uri_scheme(ctx, std::string(kScheme).c_str(), on_app_scheme, shell, nullptr);
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
    webkit_security_manager_register_uri_scheme_as_secure(sec, std::string(kScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, std::string(kScheme).c_str());
    if (shell->automation) {
        webkit_web_context_set_automation_allowed(ctx, TRUE);
        g_signal_connect(ctx, "automation-started", G_CALLBACK(on_automation_started), shell);
    }

    // The bridge's transport comes from the page extension beside the program, which alone
    // knows (in the web process) which frame a script belongs to.
    const std::string extension_dir = page_extension_dir();
    if (!std::filesystem::exists(std::filesystem::path(extension_dir) / "quillora-page.so"))
        std::fprintf(stderr, "the page extension is missing from %s: the page cannot reach the program\n",
                     extension_dir.c_str());
    webkit_web_context_set_web_extensions_directory(ctx, extension_dir.c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(ctx, g_variant_new_string(std::string(kOrigin).c_str()));

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    add_page_script(ucm, bridge_script(shell->builder.ipc_key));
    for (const auto& s : shell->builder.services)
        if (!s.page_script.empty()) add_page_script(ucm, s.page_script);
    add_page_script(ucm, std::string(kDragRegionScript));

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm,
                                              "is-controlled-by-automation", shell->automation ? TRUE : FALSE, nullptr));
    shell->view = view;
    shell->app.view = view;
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
#ifdef QUILLORA_TEST_HOOKS
    webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), shell);
    hold_view_draws_until_first_frame(shell, ucm);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), shell);
    g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), shell);
#ifdef QUILLORA_TEST_HOOKS
    if (const char* path = std::getenv("QUILLORA_BENCH_SCRIPT")) {
        char* script = nullptr;
        GError* error = nullptr;
        if (!g_file_get_contents(path, &script, nullptr, &error)) {
            std::fprintf(stderr, "QUILLORA_BENCH_SCRIPT: %s\n", error->message);
            std::exit(66);
        }
        g_signal_connect(view, "load-changed", G_CALLBACK(run_bench_script), script);
    }
#endif
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer d) { request_close(static_cast<Shell*>(d)); }),
                     shell);
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));

    // The setup hook runs once the window exists and before its page starts loading, so
    // the page never meets an empty data-folder cell, and nothing is written into the data
    // folder before the one-time import has looked at it.
    if (shell->builder.setup) {
        if (auto r = shell->builder.setup(); !r) {
            std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                         error_text(r.error()).c_str());
            std::exit(1);
        }
    }
    restore_window_state(shell, wanted);
    g_signal_connect(win, "configure-event", G_CALLBACK(on_configure), shell);
    g_signal_connect(win, "window-state-event", G_CALLBACK(on_window_state), shell);
    g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), shell);
    gtk_widget_show_all(win);

    std::string start = fmt::format("{}/{}", kOrigin, wanted.page);
    webkit_web_view_load_uri(view, start.c_str());
    gtk_main();
    std::exit(0);
}

}  // namespace qlr::shell
