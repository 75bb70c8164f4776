/* The baseline for memory at rest: a bare WebKitGTK window showing one page from an address,
 * with the program's rendering settings (no hardware acceleration). It prints "shown" once the
 * page has loaded and stays until it is ended.
 * Usage: bench_bare_page URL [WIDTH HEIGHT]   (1320 by 860 unless given) */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

static void on_load(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
    (void)view; (void)data;
    if (event != WEBKIT_LOAD_FINISHED) return;
    printf("shown\n");
    fflush(stdout);
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: bench_bare_page URL [WIDTH HEIGHT]\n");
        return 2;
    }
    gtk_init(NULL, NULL);
    int width = argc > 3 ? atoi(argv[2]) : 0, height = argc > 3 ? atoi(argv[3]) : 0;
    if (width <= 0 || height <= 0) width = 1320, height = 860;
    GtkWidget *win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(win), width, height);
    g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    WebKitWebView *view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
    gtk_widget_show_all(win);
    webkit_web_view_load_uri(view, argv[1]);
    gtk_main();
    return 0;
}
