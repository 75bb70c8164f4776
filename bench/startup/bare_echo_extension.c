/* The web-process half of bench_bare_echo: gives the page `__benchSend(text, reply)`, which
 * carries the text to the window as the bytes of one user message and calls `reply` with the
 * reply's bytes: a string, or for a text of 64 KiB or more an ArrayBuffer of its UTF-8, which
 * the page reads with a TextDecoder. This is the cheapest binding WebKitGTK offers, the one the
 * program's page extension uses: a function made with JavaScriptCore's C interface, the text
 * written once into the message's bytes (its NUL with it, so that the echoed bytes make the
 * page's string where they lie), the reply called directly. Nothing is checked. */
#include <JavaScriptCore/JavaScript.h>
#include <string.h>
#include <webkit2/webkit-web-extension.h>

#define BIG_TEXT (64u << 10)

/* As the program's extension keeps a call: the two functions protected, the context not
 * retained (its release would hasten a full collection on every call). */
struct pending {
    JSGlobalContextRef js;
    JSObjectRef transport;
    JSObjectRef reply;
};

static JSValueRef text_of(JSContextRef js, const char *text, gsize n) {
    if (n >= BIG_TEXT) {
        JSObjectRef array = JSObjectMakeTypedArray(js, kJSTypedArrayTypeUint8Array, n, NULL);
        memcpy(JSObjectGetTypedArrayBytesPtr(js, array, NULL), text, n);
        return JSObjectGetTypedArrayBuffer(js, array, NULL);
    }
    JSStringRef s = JSStringCreateWithUTF8CString(text);
    JSValueRef v = JSValueMakeString(js, s);
    JSStringRelease(s);
    return v;
}

static void on_reply(GObject *source, GAsyncResult *result, gpointer data) {
    struct pending *call = data;
    WebKitUserMessage *msg = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, NULL);
    gsize n = 0;
    const char *bytes = msg ? g_variant_get_fixed_array(webkit_user_message_get_parameters(msg), &n, 1) : NULL;
    /* The bytes end with the text's NUL. */
    JSValueRef text = text_of(call->js, bytes && n ? bytes : "", n ? n - 1 : 0);
    JSObjectCallAsFunction(call->js, call->reply, NULL, 1, &text, NULL);
    JSValueUnprotect(call->js, call->reply);
    JSValueUnprotect(call->js, call->transport);
    g_free(call);
    if (msg) g_object_unref(msg);
}

static JSValueRef send(JSContextRef js, JSObjectRef self, JSObjectRef this_object, size_t argc,
                       const JSValueRef argv[], JSValueRef *exception) {
    (void)this_object; (void)exception;
    if (argc < 2) return JSValueMakeUndefined(js);
    JSObjectRef reply = JSValueToObject(js, argv[1], NULL);
    JSStringRef text = JSValueToStringCopy(js, argv[0], NULL);
    const gsize room = JSStringGetMaximumUTF8CStringSize(text);
    char *bytes = g_malloc(room);
    const gsize n = JSStringGetUTF8CString(text, bytes, room); /* with its NUL */
    JSStringRelease(text);
    GVariant *p = g_variant_new_from_data(G_VARIANT_TYPE_BYTESTRING, bytes, n, TRUE, g_free, bytes);
    struct pending *call = g_new(struct pending, 1);
    call->js = JSContextGetGlobalContext(js);
    call->transport = self;
    call->reply = reply;
    JSValueProtect(call->js, self);
    JSValueProtect(call->js, reply);
    webkit_web_page_send_message_to_view(JSObjectGetPrivate(self), webkit_user_message_new("echo", p), NULL, on_reply,
                                         call);
    return JSValueMakeUndefined(js);
}

static void on_cleared(WebKitScriptWorld *world, WebKitWebPage *page, WebKitFrame *frame, gpointer d) {
    (void)d;
    if (!webkit_frame_is_main_frame(frame)) return;
    static JSClassRef send_class;
    if (!send_class) {
        JSClassDefinition def = kJSClassDefinitionEmpty;
        def.className = "BenchSend";
        def.callAsFunction = send;
        send_class = JSClassCreate(&def);
    }
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    JSGlobalContextRef js = webkit_frame_get_javascript_context_for_script_world(frame, world);
    G_GNUC_END_IGNORE_DEPRECATIONS
    JSStringRef name = JSStringCreateWithUTF8CString("__benchSend");
    JSObjectSetProperty(js, JSContextGetGlobalObject(js), name, JSObjectMake(js, send_class, page),
                        kJSPropertyAttributeNone, NULL);
    JSStringRelease(name);
}

G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension *ext) {
    (void)ext;
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_cleared), NULL);
}
