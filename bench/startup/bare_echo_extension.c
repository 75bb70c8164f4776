/* The web-process half of bench_bare_echo: gives the page `__benchSend(text, reply)`, which
 * carries the text to the window as the bytes of one user message and hands the reply's
 * bytes back as a string. */
#include <string.h>
#include <webkit2/webkit-web-extension.h>

static void on_reply(GObject *source, GAsyncResult *result, gpointer data) {
    JSCValue *reply = data;
    WebKitUserMessage *msg = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, NULL);
    GBytes *b = NULL;
    if (msg) {
        GVariant *p = webkit_user_message_get_parameters(msg);
        gsize n = 0;
        const void *raw = g_variant_get_fixed_array(p, &n, 1);
        b = g_bytes_new(raw, n);
        g_object_unref(msg);
    } else {
        b = g_bytes_new("", 0);
    }
    JSCValue *v = jsc_value_new_string_from_bytes(jsc_value_get_context(reply), b);
    g_bytes_unref(b);
    JSCValue *r = jsc_value_function_call(reply, JSC_TYPE_VALUE, v, G_TYPE_NONE);
    if (r) g_object_unref(r);
    g_object_unref(v);
    g_object_unref(reply);
}

static void send(char *text, JSCValue *reply, gpointer data) {
    WebKitWebPage *page = data;
    GVariant *p = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, text, strlen(text), 1);
    webkit_web_page_send_message_to_view(page, webkit_user_message_new("echo", p), NULL, on_reply, g_object_ref(reply));
}

static void on_cleared(WebKitScriptWorld *world, WebKitWebPage *page, WebKitFrame *frame, gpointer d) {
    (void)d;
    if (!webkit_frame_is_main_frame(frame)) return;
    JSCContext *ctx = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue *fn = jsc_value_new_function(ctx, "__benchSend", G_CALLBACK(send), page, NULL, G_TYPE_NONE, 2,
                                          G_TYPE_STRING, JSC_TYPE_VALUE);
    jsc_context_set_value(ctx, "__benchSend", fn);
    g_object_unref(fn);
    g_object_unref(ctx);
}

G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension *ext) {
    (void)ext;
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_cleared), NULL);
}
