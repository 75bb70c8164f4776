/* The comparison for start-up: a bare WebKitGTK window loading a static page from a custom
 * scheme. It prints the wall-clock time when the page's first script message arrives.
 * Usage: bench_bare_window [WIDTH HEIGHT]   (the window's size; the program's default size without) */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <webkit2/webkit2.h>

/* The module script is deferred, so it posts its message only after the document is parsed. The
   name bench must match the handler registered in main, whose signal leads to on_message and ends
   the program. */
static const char *kPage =
    "<!doctype html><html><head><meta charset='utf-8'><title>bare</title>"
    "<script type='module'>window.webkit.messageHandlers.bench.postMessage('up');</script>"
    "</head><body><h1>bare</h1></body></html>";

static void on_scheme(WebKitURISchemeRequest *req, gpointer data) {
    (void)data;
    /* The stream reads the static string in place, and the NULL destroy function means that
       nothing tries to free it. */
    GInputStream *s = g_memory_input_stream_new_from_data(kPage, (gssize)strlen(kPage), NULL);
    webkit_uri_scheme_request_finish(req, s, (gint64)strlen(kPage), "text/html");
    g_object_unref(s);
}

static void on_message(WebKitUserContentManager *m, WebKitJavascriptResult *r, gpointer d) {
    (void)m; (void)r; (void)d;
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    /* Nanoseconds since the epoch, about 1.7e18 today, which fits a signed 64-bit number. The
       real-time clock lets a launcher subtract its own start time. */
    printf("ready %lld\n", (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec);
    fflush(stdout);
    exit(0);
}

int main(int argc, char **argv) {
    gtk_init(NULL, NULL);
    GtkWidget *win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    int width = argc > 2 ? atoi(argv[1]) : 0, height = argc > 2 ? atoi(argv[2]) : 0;
    /* One unusable size replaces both: "800 0" gives 1320 by 860, and so does text that atoi reads
       as 0. */
    if (width <= 0 || height <= 0) width = 1320, height = 860;
    gtk_window_set_default_size(GTK_WINDOW(win), width, height);
    WebKitWebContext *ctx = webkit_web_context_new();
    /* The scheme has to be registered before the load below, which depends on it. */
    webkit_web_context_register_uri_scheme(ctx, "app", on_scheme, NULL, NULL);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(ctx), "app");
    WebKitUserContentManager *ucm = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(ucm, "bench");
    g_signal_connect(ucm, "script-message-received::bench", G_CALLBACK(on_message), NULL);
    /* Context and content manager can only be set while the view is being constructed, hence
       g_object_new with properties. */
    WebKitWebView *view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm, NULL));
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
    gtk_widget_show_all(win);
    webkit_web_view_load_uri(view, "app://localhost/index.html");
    gtk_main();
    return 0;
}
