/* Runs a script in a bare WebKitGTK web view and prints the first message it posts to the
 * "bench" handler. Usage: webview_run PAGE.html [SECONDS [WIDTH HEIGHT]] (the page posts one
 * JSON text; it gives up after SECONDS, 600 unless given; the window is 800 by 600 unless given). The "cpu" handler answers the CPU time the web
 * process's main thread has used so far, in ms: time on a CPU does not grow while the thread
 * waits for one on a busy machine; the "faults" handler its minor page faults so far. When WEBVIEW_RUN_EXTENSIONS names a folder, the web process
 * loads the extensions in it (gc_extension.c beside this file gives the page `__benchGc()`). */
#include <dirent.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

/* The web process: the child of this process named WebKitWebProcess (cut to 15 letters). */
static int web_process(void) {
    static int found = 0;
    if (found) return found;
    DIR *proc = opendir("/proc");
    if (!proc) return 0;
    struct dirent *e;
    while (!found && (e = readdir(proc))) {
        int pid = atoi(e->d_name);
        if (pid <= 0) continue;
        char path[64], line[512];
        snprintf(path, sizeof path, "/proc/%d/stat", pid);
        FILE *f = fopen(path, "r");
        if (!f) continue;
        size_t n = fread(line, 1, sizeof line - 1, f);
        fclose(f);
        line[n] = 0;
        char *open = strchr(line, '('), *close = strrchr(line, ')');
        if (!open || !close) continue;
        int ppid = 0;
        if (sscanf(close + 1, " %*c %d", &ppid) != 1) continue;
        if (ppid == getpid() && strncmp(open + 1, "WebKitWebProces", 15) == 0) found = pid;
    }
    closedir(proc);
    return found;
}

/* Answers a figure of the web process, or the error text when it could not be read. */
static gboolean reply_figure(JSCValue *value, WebKitScriptMessageReply *reply, double figure, const char *missing) {
    if (figure < 0) {
        webkit_script_message_reply_return_error_message(reply, missing);
        return TRUE;
    }
    JSCValue *answer = jsc_value_new_number(jsc_value_get_context(value), figure);
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

static gboolean on_cpu(WebKitUserContentManager *m, JSCValue *value, WebKitScriptMessageReply *reply, gpointer d) {
    (void)m; (void)d;
    /* schedstat: nanoseconds on a CPU, nanoseconds waiting for one, time slices */
    char path[64];
    const int pid = web_process();
    snprintf(path, sizeof path, "/proc/%d/task/%d/schedstat", pid, pid);
    FILE *f = fopen(path, "r");
    double ns = -1;
    if (f) {
        if (fscanf(f, "%lf", &ns) != 1) ns = -1;
        fclose(f);
    }
    return reply_figure(value, reply, ns < 0 ? -1 : ns / 1e6, "no CPU time for the web process");
}

/* Minor page faults of the web process's main thread so far: memory the engine handed back to the
 * system and touches again costs a fault per page, which on a busy machine can outweigh the
 * work itself. */
static gboolean on_faults(WebKitUserContentManager *m, JSCValue *value, WebKitScriptMessageReply *reply, gpointer d) {
    (void)m; (void)d;
    char path[64], line[1024];
    const int pid = web_process();
    snprintf(path, sizeof path, "/proc/%d/task/%d/stat", pid, pid);
    FILE *f = fopen(path, "r");
    double faults = -1;
    if (f) {
        size_t n = fread(line, 1, sizeof line - 1, f);
        line[n] = 0;
        fclose(f);
        char *close = strrchr(line, ')');
        /* after the name: state ppid pgrp session tty tpgid flags minflt */
        if (close && sscanf(close + 1, " %*c %*d %*d %*d %*d %*d %*u %lf", &faults) != 1) faults = -1;
    }
    return reply_figure(value, reply, faults, "no fault count for the web process");
}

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
    if (argc != 2 && argc != 3 && argc != 5) {
        fprintf(stderr, "usage: webview_run PAGE.html [SECONDS [WIDTH HEIGHT]]\n");
        return 64;
    }
    gtk_init(NULL, NULL);
    const char *extensions = getenv("WEBVIEW_RUN_EXTENSIONS");
    if (extensions && *extensions) webkit_web_context_set_web_extensions_directory(webkit_web_context_get_default(), extensions);
    GtkWidget *win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(win), argc == 5 ? atoi(argv[3]) : 800, argc == 5 ? atoi(argv[4]) : 600);
    WebKitUserContentManager *ucm = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(ucm, "bench");
    g_signal_connect(ucm, "script-message-received::bench", G_CALLBACK(on_message), NULL);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "cpu", NULL);
    g_signal_connect(ucm, "script-message-with-reply-received::cpu", G_CALLBACK(on_cpu), NULL);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "faults", NULL);
    g_signal_connect(ucm, "script-message-with-reply-received::faults", G_CALLBACK(on_faults), NULL);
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
    g_timeout_add_seconds(argc >= 3 ? (guint)atoi(argv[2]) : 600, on_timeout, NULL);
    gtk_main();
    return 0;
}
