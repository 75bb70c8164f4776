/* The comparison for bridge round trips: a bare WebKitGTK window whose page hands a text to a
 * web-process extension, which carries it to the window as a user message; the window sends
 * the same bytes straight back. This is the program's own channel with nothing parsed, checked
 * or built on either side.
 * The timing script is run.mjs's, the same text the program's page runs (but for the call it
 * times): once the page has loaded the window runs it in the page, as the program does under
 * QUILLORA_BENCH_SCRIPT, and prints what it answers as "bench ANSWER"; then it waits to be
 * ended. Nothing drives the window from outside.
 * Usage: bench_bare_echo EXTENSION-DIR SCRIPT-FILE [WIDTH HEIGHT]   (1320 by 860 without) */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char *kPage =
    "<!doctype html><html><head><meta charset='utf-8'><title>bare echo</title></head><body></body></html>";
static char *script;

static void on_scheme(WebKitURISchemeRequest *req, gpointer data) {
    (void)data;
    GInputStream *s = g_memory_input_stream_new_from_data(kPage, (gssize)strlen(kPage), NULL);
    webkit_uri_scheme_request_finish(req, s, (gint64)strlen(kPage), "text/html");
    g_object_unref(s);
}

static gboolean on_user_message(WebKitWebView *v, WebKitUserMessage *m, gpointer d) {
    (void)v; (void)d;
    /* The message's own bytes go back as they came: no copy. */
    webkit_user_message_send_reply(m, webkit_user_message_new("echo", webkit_user_message_get_parameters(m)));
    return TRUE;
}

static void on_answer(GObject *view, GAsyncResult *result, gpointer d) {
    (void)d;
    GError *error = NULL;
    JSCValue *v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    char *text = v && jsc_value_is_string(v) ? jsc_value_to_string(v) : NULL;
    if (text) printf("bench %s\n", text);
    else printf("bench failed: %s\n", error ? error->message : "no text answered");
    fflush(stdout);
    g_free(text);
    if (v) g_object_unref(v);
    if (error) g_error_free(error);
}

static void on_load(WebKitWebView *view, WebKitLoadEvent event, gpointer d) {
    (void)d;
    if (event != WEBKIT_LOAD_FINISHED) return;
    g_signal_handlers_disconnect_by_func(view, (gpointer)on_load, NULL);
    webkit_web_view_call_async_javascript_function(view, script, -1, NULL, NULL, NULL, NULL, on_answer, NULL);
}

int main(int argc, char **argv) {
    if (argc != 3 && argc != 5) {
        fprintf(stderr, "usage: bench_bare_echo EXTENSION-DIR SCRIPT-FILE [WIDTH HEIGHT]\n");
        return 64;
    }
    GError *error = NULL;
    if (!g_file_get_contents(argv[2], &script, NULL, &error)) {
        fprintf(stderr, "%s\n", error->message);
        return 66;
    }
    int width = argc == 5 ? atoi(argv[3]) : 0, height = argc == 5 ? atoi(argv[4]) : 0;
    if (width <= 0 || height <= 0) width = 1320, height = 860;
    gtk_init(NULL, NULL);
    GtkWidget *win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(win), width, height);
    WebKitWebContext *ctx = webkit_web_context_new();
    webkit_web_context_set_web_extensions_directory(ctx, argv[1]);
    webkit_web_context_register_uri_scheme(ctx, "app", on_scheme, NULL, NULL);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(ctx), "app");
    WebKitWebView *view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, NULL));
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), NULL);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
    gtk_widget_show_all(win);
    webkit_web_view_load_uri(view, "app://localhost/index.html");
    gtk_main();
    return 0;
}
