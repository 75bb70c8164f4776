/* The comparison for bridge round trips: a bare WebKitGTK window whose page hands a text to a
 * web-process extension, which carries it to the window as a user message; the window sends
 * the same bytes straight back. This is the program's own channel with nothing parsed or built
 * on either side. The page times a one-character text in the batches the program's trivial
 * command is timed in (50 to warm up, then 20 batches of 100, the median of the batches' mean),
 * then a 1 MiB text (3 to warm up, the median of 15). Prints "echo MEDIAN-MS trip MEDIAN-MS"
 * and exits.
 * Usage: bench_bare_echo EXTENSION-DIR */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char *kPage =
    "<!doctype html><html><head><meta charset='utf-8'><title>bare echo</title></head><body><script>"
    "(async () => {"
    "  const send = (t) => new Promise((r) => window.__benchSend(t, r));"
    "  for (let i = 0; i < 50; i++) await send('a');"
    "  const batches = [];"
    "  for (let b = 0; b < 20; b++) {"
    "    const t = performance.now();"
    "    for (let i = 0; i < 100; i++) if ((await send('a')) !== 'a') throw new Error('bad echo');"
    "    batches.push((performance.now() - t) / 100);"
    "  }"
    "  batches.sort((a, b) => a - b);"
    "  const big = '/' + 'a'.repeat(1 << 20);"
    "  for (let i = 0; i < 3; i++) await send(big);"
    "  const times = [];"
    "  for (let i = 0; i < 15; i++) {"
    "    const t = performance.now();"
    "    const r = await send(big);"
    "    if (r.length !== big.length) throw new Error('bad echo');"
    "    times.push(performance.now() - t);"
    "  }"
    "  times.sort((a, b) => a - b);"
    "  await send('done ' + times[7].toFixed(2) + ' trip ' + batches[10].toFixed(4));"
    "})();"
    "</script></body></html>";

static void on_scheme(WebKitURISchemeRequest *req, gpointer data) {
    (void)data;
    GInputStream *s = g_memory_input_stream_new_from_data(kPage, (gssize)strlen(kPage), NULL);
    webkit_uri_scheme_request_finish(req, s, (gint64)strlen(kPage), "text/html");
    g_object_unref(s);
}

static gboolean on_user_message(WebKitWebView *v, WebKitUserMessage *m, gpointer d) {
    (void)v; (void)d;
    GVariant *p = webkit_user_message_get_parameters(m);
    gsize n = 0;
    const char *raw = p ? g_variant_get_fixed_array(p, &n, 1) : NULL;
    if (n > 5 && strncmp(raw, "done ", 5) == 0) {
        printf("echo %.*s\n", (int)(n - 5), raw + 5);
        fflush(stdout);
        exit(0);
    }
    GVariant *back = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, raw, n, 1);
    webkit_user_message_send_reply(m, webkit_user_message_new("echo", back));
    return TRUE;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: bench_bare_echo EXTENSION-DIR\n");
        return 64;
    }
    gtk_init(NULL, NULL);
    GtkWidget *win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(win), 800, 600);
    WebKitWebContext *ctx = webkit_web_context_new();
    webkit_web_context_set_web_extensions_directory(ctx, argv[1]);
    webkit_web_context_register_uri_scheme(ctx, "app", on_scheme, NULL, NULL);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(ctx), "app");
    WebKitWebView *view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, NULL));
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), NULL);
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
    gtk_widget_show_all(win);
    webkit_web_view_load_uri(view, "app://localhost/index.html");
    gtk_main();
    return 0;
}
