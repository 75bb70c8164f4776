// Runs inside WebKit's web process, where WebKit tells which frame a script belongs to. It
// gives the command bridge its transport, `__qlrSend(head, args, reply)`, only in the top frame and
// only while that frame shows the program's own origin; no other frame (the player page,
// the video site inside it, anything a page might add) ever has a way to the commands. Each
// message is handed to the window with the address of the frame that sent it.

#include <JavaScriptCore/JavaScript.h>
#include <webkit2/webkit-web-extension.h>

#include <dlfcn.h>

#include <cstring>
#include <string>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#ifdef QUILLORA_TEST_HOOKS
// Exported by JavaScriptCore without a public header.
extern "C" JSObjectRef JSGetMemoryUsageStatistics(JSContextRef);
extern "C" void JSSynchronousGarbageCollectForDebugging(JSContextRef);
#endif

namespace {

constexpr const char* kMessage = "qlr";
std::string g_own_prefix;  // the program's origin and "/", handed over by the window

bool own_top_frame(WebKitFrame* frame) {
    if (!frame || !webkit_frame_is_main_frame(frame) || g_own_prefix.empty()) return false;
    const char* uri = webkit_frame_get_uri(frame);
    return uri && g_str_has_prefix(uri, g_own_prefix.c_str());
}

// The address of the document the top frame shows. WebKit's word for the frame's address
// moves to where a navigation leads as soon as it starts, and stays there when the window
// refuses to go; the document's own location is what the frame still shows. It is read from
// the frame's global object as it is: evaluating a script for it compiled one on every call.
std::string shown_address(WebKitFrame* frame) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    JSGlobalContextRef js = webkit_frame_get_javascript_global_context(frame);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!js) return {};
    static const JSStringRef location = JSStringCreateWithUTF8CString("location");
    static const JSStringRef href = JSStringCreateWithUTF8CString("href");
    JSValueRef thrown = nullptr;
    JSValueRef place = JSObjectGetProperty(js, JSContextGetGlobalObject(js), location, &thrown);
    if (thrown || !place || !JSValueIsObject(js, place)) return {};
    JSValueRef v = JSObjectGetProperty(js, JSValueToObject(js, place, nullptr), href, &thrown);
    if (thrown || !v || !JSValueIsString(js, v)) return {};
    JSStringRef text = JSValueToStringCopy(js, v, nullptr);
    if (!text) return {};
    std::string out(JSStringGetMaximumUTF8CStringSize(text), '\0');
    out.resize(JSStringGetUTF8CString(text, out.data(), out.size()) - 1);
    JSStringRelease(text);
    return out;
}

// The page may be gone while its window's script still runs (the program closing): the
// reference is weak, so a late call is refused instead of touching a freed page.
struct FrameRef {
    GWeakRef page;
    guint64 frame_id;
    FrameRef(WebKitWebPage* p, guint64 id) : frame_id(id) { g_weak_ref_init(&page, p); }
    ~FrameRef() { g_weak_ref_clear(&page); }
    FrameRef(const FrameRef&) = delete;
    FrameRef& operator=(const FrameRef&) = delete;
};
void free_frame_ref(gpointer p) { delete static_cast<FrameRef*>(p); }

// Start-up moves texts of megabytes through the bridge (the library file, the first sync
// write and its read) that the page parses and lets go. The engine collects when later
// allocation asks for it, which a page at rest never does: without a word the garbage stays
// for as long as the program sits idle. Once big texts of this much in all have passed and
// then none for a moment, with no call of a big argument still in flight, the engine collects
// in full and the process's freed malloc pages go back. Small calls (a poll, a page of a fill)
// count for nothing, so neither a steady poll nor a long fill holds the collection back or
// causes a stream of them.
constexpr gsize kBigText = 64u << 10;
constexpr gsize kCollectAfterBytes = 1u << 20;
constexpr guint kCollectQuietMs = 2000;
constexpr const char* kBigCall = "qlr-big-argument";
gsize g_carried = 0;      // of big texts since the last collection
int g_big_in_flight = 0;  // calls of a big argument still unanswered
guint g_collect_timer = 0;
GWeakRef g_collect_page;

// A full collection, now. The public call only tells the engine that objects were let go, and
// a page at rest never follows it with a collection: the first join of 100,000 items left half
// a gigabyte of garbage for good. The synchronous collection (what WebKit's own memory-pressure
// handler runs) is exported without a public header, so it is looked up, with the hint as the
// fallback. It takes a few milliseconds a thousand items, once, after start-up's transfers.
void collect_now(JSContextRef js) {
    using Collect = void (*)(JSContextRef);
    static const Collect full = reinterpret_cast<Collect>(dlsym(RTLD_DEFAULT, "JSSynchronousGarbageCollectForDebugging"));
    if (full) full(js);
    else JSGarbageCollect(js);
}

gboolean collect_at_rest(gpointer) {
    g_collect_timer = 0;
    g_carried = 0;
    if (auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&g_collect_page))) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        WebKitFrame* frame = webkit_web_page_get_main_frame(page);
        JSGlobalContextRef js = frame ? webkit_frame_get_javascript_global_context(frame) : nullptr;
        G_GNUC_END_IGNORE_DEPRECATIONS
        if (js) collect_now(js);
        g_object_unref(page);
    }
#ifdef __GLIBC__
    malloc_trim(0);
#endif
    return G_SOURCE_REMOVE;
}

// An argument as it goes or an answer as it comes; `big_calls` 1 when a call of a big
// argument goes, -1 when its answer comes.
void carried(WebKitWebPage* page, gsize bytes, int big_calls) {
    g_big_in_flight += big_calls;
    if (bytes >= kBigText) g_carried += bytes;
    else if (big_calls == 0) return;
    if (g_collect_timer) g_source_remove(g_collect_timer);
    g_collect_timer = 0;
    if (g_carried < kCollectAfterBytes || g_big_in_flight > 0) return;
    g_weak_ref_set(&g_collect_page, page);
    g_collect_timer = g_timeout_add(kCollectQuietMs, collect_at_rest, nullptr);
}

GVariant* bytes_variant(const char* data, gsize size) {
    return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, data, size, 1);
}

// Hands the page one answer: its kind letter and the text, made from `text` without a copy.
void answer(JSCValue* reply, char kind, GBytes* text) {
    JSCContext* ctx = jsc_value_get_context(reply);
    JSCValue* v = jsc_value_new_string_from_bytes(ctx, text);
    const char letter[2] = {kind, 0};
    JSCValue* r = jsc_value_function_call(reply, G_TYPE_STRING, letter, JSC_TYPE_VALUE, v, G_TYPE_NONE);
    if (r) g_object_unref(r);
    g_object_unref(v);
}

void answer(JSCValue* reply, char kind, const char* text) {
    GBytes* b = g_bytes_new_static(text, std::strlen(text));
    answer(reply, kind, b);
    g_bytes_unref(b);
}

// The window's answer is the text, named by its kind: "v" (JSON), "s" (a JSON string with
// nothing escaped, handed over as the text between its quotes), "t" (a text as it is), "b"
// (base64 bytes) or "e" (an error text).
void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
    auto* reply = static_cast<JSCValue*>(data);
    GError* err = nullptr;
    WebKitUserMessage* msg = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &err);
    GBytes* all = nullptr;
    char kind = 0;
    if (msg) {
        GVariant* p = webkit_user_message_get_parameters(msg);
        if (p && g_variant_is_of_type(p, G_VARIANT_TYPE_BYTESTRING)) all = g_variant_get_data_as_bytes(p);
        const char* name = webkit_user_message_get_name(msg);
        if (all && name && name[0] && !name[1]) kind = name[0];
    }
    const gsize n = all ? g_bytes_get_size(all) : 0;
    carried(WEBKIT_WEB_PAGE(source), n, g_object_get_data(G_OBJECT(reply), kBigCall) ? -1 : 0);
    if (kind == 's' && n >= 2) {
        GBytes* inner = g_bytes_new_from_bytes(all, 1, n - 2);
        answer(reply, 's', inner);
        g_bytes_unref(inner);
    } else if (kind == 'v' || kind == 't' || kind == 'b' || kind == 'e') {
        answer(reply, kind, all);
    } else {
        answer(reply, 'e', "IPC: the command ended without an answer");
    }
    if (all) g_bytes_unref(all);
    if (msg) g_object_unref(msg);
    if (err) g_error_free(err);
    g_object_unref(reply);
}

void send(char* head, JSCValue* body, JSCValue* reply, gpointer data) {
    auto* ref = static_cast<FrameRef*>(data);
    if (!JSC_IS_VALUE(reply) || !jsc_value_is_function(reply)) return;
    auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&ref->page));
    WebKitFrame* frame = page ? webkit_web_page_get_main_frame(page) : nullptr;
    // The function lives in one frame's window; it speaks for that frame only while the
    // frame still shows the program's page.
    const std::string shown = frame ? shown_address(frame) : std::string();
    if (!head || !JSC_IS_VALUE(body) || !jsc_value_is_string(body) || !frame ||
        webkit_frame_get_id(frame) != ref->frame_id || !webkit_frame_is_main_frame(frame) || g_own_prefix.empty() ||
        !shown.starts_with(g_own_prefix)) {
        if (page) g_object_unref(page);
        answer(reply, 'e', "IPC refused: the caller is not the program's page");
        return;
    }
    const char* uri = shown.c_str();
    // The argument text is converted once and handed to the message as it is.
    GBytes* args = jsc_value_to_string_as_bytes(body);
    const gsize arg_size = g_bytes_get_size(args);
    GVariant* params[3] = {bytes_variant(uri, std::strlen(uri)), bytes_variant(head, std::strlen(head)),
                           g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, args, TRUE)};
    g_bytes_unref(args);
    WebKitUserMessage* msg = webkit_user_message_new(kMessage, g_variant_new_tuple(params, 3));
    const bool big = arg_size >= kBigText;
    if (big) g_object_set_data(G_OBJECT(reply), kBigCall, GINT_TO_POINTER(1));
    carried(page, arg_size, big ? 1 : 0);
    webkit_web_page_send_message_to_view(page, msg, nullptr, on_reply, g_object_ref(reply));
    g_object_unref(page);
}

#ifdef QUILLORA_TEST_HOOKS
// Test builds only: what the web process holds, for the memory benches, which cannot reach
// the inspector while the driver runs. `mode` "gc" collects first, "trim" also hands freed
// malloc pages back. Answers JSON: the JavaScript heap's figures and object counts by type,
// and the malloc arena's.
char* memory_figures(char* mode, gpointer data) {
    auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&static_cast<FrameRef*>(data)->page));
    if (!page) return nullptr;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitFrame* frame = webkit_web_page_get_main_frame(page);
    JSGlobalContextRef js = webkit_frame_get_javascript_global_context(frame);
    G_GNUC_END_IGNORE_DEPRECATIONS
    const std::string m = mode ? mode : "";
    if (m == "gc" || m == "trim") JSSynchronousGarbageCollectForDebugging(js);
    if (m == "trim") malloc_trim(0);
    JSObjectRef stats = JSGetMemoryUsageStatistics(js);
    JSStringRef json = JSValueCreateJSONString(js, stats, 0, nullptr);
    std::string heap(JSStringGetMaximumUTF8CStringSize(json), '\0');
    heap.resize(JSStringGetUTF8CString(json, heap.data(), heap.size()) - 1);
    JSStringRelease(json);
    const struct mallinfo2 mi = mallinfo2();
    g_object_unref(page);
    return g_strdup_printf("{\"js\":%s,\"malloc\":{\"arena\":%zu,\"mmap\":%zu,\"used\":%zu,\"free\":%zu}}",
                           heap.c_str(), mi.arena, mi.hblkhd, mi.uordblks, mi.fordblks);
}
#endif

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    if (!own_top_frame(frame)) return;
    JSCContext* ctx = webkit_frame_get_js_context_for_script_world(frame, world);
#ifdef QUILLORA_TEST_HOOKS
    JSCValue* figures = jsc_value_new_function(ctx, "__qlrMemory", G_CALLBACK(memory_figures),
                                               new FrameRef(page, webkit_frame_get_id(frame)),
                                               free_frame_ref, G_TYPE_STRING, 1, G_TYPE_STRING);
    jsc_context_set_value(ctx, "__qlrMemory", figures);
    g_object_unref(figures);
#endif
    auto* ref = new FrameRef(page, webkit_frame_get_id(frame));
    JSCValue* fn = jsc_value_new_function(ctx, "__qlrSend", G_CALLBACK(send), ref, free_frame_ref, G_TYPE_NONE, 3,
                                          G_TYPE_STRING, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
    jsc_context_set_value(ctx, "__qlrSend", fn);
    g_object_unref(fn);
    g_object_unref(ctx);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension*,
                                                                                  const GVariant* data) {
    auto* v = const_cast<GVariant*>(data);
    if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) g_own_prefix = std::string(g_variant_get_string(v, nullptr)) + "/";
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                     nullptr);
}
