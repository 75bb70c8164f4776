/* Runs a script in a bare WebKitGTK web view and prints the first message it posts to the
 * "bench" handler. Usage: webview_run PAGE.html (the page posts one JSON text). */
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

static void on_message(WebKitUserContentManager *m, WebKitJavascriptResult *r, gpointer d) {
    (void)m; (void)d;
    char *text = jsc_value_to_string(webkit_javascript_result_get_js_value(r));
    printf("%s\n", text);
    fflush(stdout);
    g_free(text);
    gtk_main_quit();
}

static void on_terminated(WebKitWebView *v, WebKitWebProcessTerminationReason reason, gpointer d) {
    (void)v; (void)d;
    fprintf(stderr, "webview_run: web process ended (%s)\n",
            reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crashed");
    exit(3);
}

static gboolean on_timeout(gpointer d) {
    (void)d;
    fprintf(stderr, "webview_run: no answer in time\n");
    exit(2);
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: webview_run PAGE.html\n");
        return 64;
    }
    gtk_init(NULL, NULL);
    GtkWidget *win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(win), 800, 600);
    WebKitUserContentManager *ucm = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(ucm, "bench");
    g_signal_connect(ucm, "script-message-received::bench", G_CALLBACK(on_message), NULL);
    WebKitWebView *view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm, NULL));
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_terminated), NULL);
    WebKitSettings *settings = webkit_web_view_get_settings(view);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
    gtk_widget_show_all(win);
    GFile *page = g_file_new_for_commandline_arg(argv[1]);
    char *uri = g_file_get_uri(page);
    webkit_web_view_load_uri(view, uri);
    g_free(uri);
    g_object_unref(page);
    g_timeout_add_seconds(600, on_timeout, NULL);
    gtk_main();
    return 0;
}
