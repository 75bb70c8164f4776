/* Web-process extension for webview_run: gives the page `__benchGc()`, a full garbage
 * collection done before it returns, so a bench can start each timed call on a collected
 * heap instead of paying for whatever the calls before it left behind. */
#include <JavaScriptCore/JavaScript.h>
#include <webkit2/webkit-web-extension.h>

/* Not in the public headers, but exported by the engine's library (the program's test build
 * uses it too). */
extern void JSSynchronousGarbageCollectForDebugging(JSContextRef);

static void collect(gpointer data) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    JSGlobalContextRef js = webkit_frame_get_javascript_global_context(webkit_web_page_get_main_frame(WEBKIT_WEB_PAGE(data)));
    G_GNUC_END_IGNORE_DEPRECATIONS
    JSSynchronousGarbageCollectForDebugging(js);
}

static void on_cleared(WebKitScriptWorld *world, WebKitWebPage *page, WebKitFrame *frame, gpointer d) {
    (void)d;
    if (!webkit_frame_is_main_frame(frame)) return;
    JSCContext *ctx = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue *fn = jsc_value_new_function(ctx, "__benchGc", G_CALLBACK(collect), page, NULL, G_TYPE_NONE, 0);
    jsc_context_set_value(ctx, "__benchGc", fn);
    g_object_unref(fn);
    g_object_unref(ctx);
}

G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension *ext) {
    (void)ext;
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_cleared), NULL);
}
