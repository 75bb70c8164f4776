// A bare window around the program's page extension, with none of the program's own guards
// (no navigation policy, popups allowed, no key checked), so that what the extension alone
// refuses shows. It answers every bridge message with the address the message claims to come
// from. Its page opens a second window of the program's origin, which keeps the first page's
// transport, sends the first page to another origin and then calls that transport again.
// Prints "guard JSON": what each call answered, and what the first window shows at the end.
// Usage: extension_guard_window PAGE-EXTENSION-DIR
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "shell/bridge_wire.hpp"
#include "shell/shell.hpp"

namespace {

constexpr const char* kOwnPage = "<!doctype html><meta charset=utf-8><script>window.open('/second.html', 'second');</script>";

// Each call answers "KIND TEXT". The second window waits until the first one's document is of
// another origin (reading its address then throws) before it calls the kept transport again.
constexpr const char* kSecondPage = R"(<!doctype html><meta charset=utf-8><script>
const call = (send) => new Promise((r) => send('head', '{}', (kind, text) => r(kind + ' ' + text)));
window.done = (async () => {
  const out = {};
  const theirs = opener.__qlrSend;
  out.kept = typeof theirs;
  out.firstBefore = await call(theirs);
  out.own = await call(window.__qlrSend);
  opener.location.href = 'app://elsewhere/away.html';
  for (;;) {
    try { void opener.location.href; } catch (e) { break; }
    await new Promise((r) => setTimeout(r, 20));
  }
  out.firstAway = await call(theirs);
  return JSON.stringify(out);
})().catch((e) => JSON.stringify({ error: String(e) }));
</script>)";

constexpr const char* kForeignPage = "<!doctype html><meta charset=utf-8><p>another origin</p>";

WebKitWebView* g_first = nullptr;
std::string g_calls;

void on_scheme(WebKitURISchemeRequest* req, gpointer) {
    const std::string uri = webkit_uri_scheme_request_get_uri(req);
    const char* page = uri.starts_with("app://elsewhere/")                   ? kForeignPage
                       : uri == std::string(qlr::shell::kOrigin) + "/second.html" ? kSecondPage
                                                                               : kOwnPage;
    GInputStream* s = g_memory_input_stream_new_from_data(page, static_cast<gssize>(std::strlen(page)), nullptr);
    webkit_uri_scheme_request_finish(req, s, static_cast<gint64>(std::strlen(page)), "text/html");
    g_object_unref(s);
}

// Every message reaches "the window": it answers the address the message came with.
gboolean on_user_message(WebKitWebView*, WebKitUserMessage* m, gpointer) {
    GVariant* p = webkit_user_message_get_parameters(m);
    gsize n = 0;
    const char* raw = p && g_variant_is_of_type(p, G_VARIANT_TYPE_BYTESTRING)
                          ? static_cast<const char*>(g_variant_get_fixed_array(p, &n, 1))
                          : nullptr;
    std::string_view address, head, args;
    const bool ok = raw && qlr::shell::wire::split_call({raw, n}, address, head, args);
    auto* text = new std::string(ok ? "window:" + std::string(address) : std::string("unreadable"));
    GVariant* v = g_variant_new_from_data(G_VARIANT_TYPE_BYTESTRING, text->c_str(), text->size() + 1, TRUE,
                                          [](gpointer t) { delete static_cast<std::string*>(t); }, text);
    webkit_user_message_send_reply(m, webkit_user_message_new(ok ? "t" : "e", v));
    return TRUE;
}

std::string text_of(GObject* view, GAsyncResult* result) {
    GError* error = nullptr;
    JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    char* t = v && jsc_value_is_string(v) ? jsc_value_to_string(v) : nullptr;
    std::string out = t ? t : std::string("\"failed: ") + (error ? error->message : "no text") + "\"";
    g_free(t);
    if (v) g_object_unref(v);
    if (error) g_error_free(error);
    return out;
}

void on_first_shows(GObject* view, GAsyncResult* result, gpointer) {
    std::printf("guard {\"calls\":%s,\"first\":%s}\n", g_calls.c_str(), text_of(view, result).c_str());
    std::fflush(stdout);
    gtk_main_quit();
}

void on_calls(GObject* view, GAsyncResult* result, gpointer) {
    g_calls = text_of(view, result);
    webkit_web_view_call_async_javascript_function(
        g_first, "return JSON.stringify({ bridge: typeof window.__qlrSend, at: location.href });", -1, nullptr,
        nullptr, nullptr, nullptr, on_first_shows, nullptr);
}

void on_second_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_second_load), nullptr);
    webkit_web_view_call_async_javascript_function(view, "return await window.done;", -1, nullptr, nullptr, nullptr,
                                                   nullptr, on_calls, nullptr);
}

void show(WebKitWebView* view) {
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(win), 400, 300);
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
    gtk_widget_show_all(win);
}

GtkWidget* on_create(WebKitWebView* related, WebKitNavigationAction*, gpointer) {
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(related));
    g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_second_load), nullptr);
    g_signal_connect(view, "ready-to-show", G_CALLBACK(+[](WebKitWebView* v, gpointer) { show(v); }), nullptr);
    return GTK_WIDGET(view);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: extension_guard_window PAGE-EXTENSION-DIR\n");
        return 64;
    }
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "no display\n");
        return 69;
    }
    WebKitWebContext* ctx = webkit_web_context_new_ephemeral();
    webkit_web_context_set_web_extensions_directory(ctx, argv[1]);
    webkit_web_context_set_web_extensions_initialization_user_data(
        ctx, g_variant_new_string(std::string(qlr::shell::kOrigin).c_str()));
    webkit_web_context_register_uri_scheme(ctx, std::string(qlr::shell::kScheme).c_str(), on_scheme, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(ctx),
                                                          std::string(qlr::shell::kScheme).c_str());
    g_first = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(g_first);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(g_first, "user-message-received", G_CALLBACK(on_user_message), nullptr);
    g_signal_connect(g_first, "create", G_CALLBACK(on_create), nullptr);
    show(g_first);
    webkit_web_view_load_uri(g_first, (std::string(qlr::shell::kOrigin) + "/first.html").c_str());
    gtk_main();
    return 0;
}
