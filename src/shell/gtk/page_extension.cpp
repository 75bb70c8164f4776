// Runs inside WebKit's web process, where WebKit tells which frame a script belongs to. It
// gives the command bridge its transport, `__qlrSend(head, args, reply)`, only in the top frame and
// only while that frame shows the program's own origin; no other frame (the player page,
// the video site inside it, anything a page might add) ever has a way to the commands. Each
// message is handed to the window with the address of the page that sent it.
//
// The transport is made with JavaScriptCore's C interface, not its GObject one: a call then
// passes its arguments and its answer as the engine's own values, with no wrapper object, no
// closure marshalling and no copy of the head made for each call.

#include <JavaScriptCore/JavaScript.h>
#include <webkit2/webkit-web-extension.h>

#include <dlfcn.h>

#include <cstring>
#include <string>
#include <string_view>

#include "shell/bridge_wire.hpp"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#ifdef QUILLORA_TEST_HOOKS
// Exported by JavaScriptCore without a public header.
extern "C" JSObjectRef JSGetMemoryUsageStatistics(JSContextRef);
extern "C" void JSSynchronousGarbageCollectForDebugging(JSContextRef);
#endif

namespace {

namespace wire = qlr::shell::wire;
constexpr const char* kMessage = "qlr";
std::string g_own_prefix;  // the program's origin and "/", handed over by the window

bool own_top_frame(WebKitFrame* frame) {
    if (!frame || !webkit_frame_is_main_frame(frame) || g_own_prefix.empty()) return false;
    const char* uri = webkit_frame_get_uri(frame);
    return uri && g_str_has_prefix(uri, g_own_prefix.c_str());
}

std::string utf8_of(JSStringRef text) {
    std::string out(JSStringGetMaximumUTF8CStringSize(text), '\0');
    const size_t written = JSStringGetUTF8CString(text, out.data(), out.size());  // 0 when it cannot be
    out.resize(written ? written - 1 : 0);
    return out;
}

// The address of the document a global object belongs to, read from its own location. WebKit's
// word for the frame's address moves to where a navigation leads as soon as it starts, and
// stays there when the window refuses to go; the document's own location is what it is.
std::string document_address(JSGlobalContextRef js) {
    static const JSStringRef location = JSStringCreateWithUTF8CString("location");
    static const JSStringRef href = JSStringCreateWithUTF8CString("href");
    JSValueRef thrown = nullptr;
    JSValueRef place = JSObjectGetProperty(js, JSContextGetGlobalObject(js), location, &thrown);
    if (thrown || !place || !JSValueIsObject(js, place)) return {};
    JSValueRef v = JSObjectGetProperty(js, JSValueToObject(js, place, nullptr), href, &thrown);
    if (thrown || !v || !JSValueIsString(js, v)) return {};
    JSStringRef text = JSValueToStringCopy(js, v, nullptr);
    if (!text) return {};
    std::string out = utf8_of(text);
    JSStringRelease(text);
    return out;
}

// What one transport function speaks for: the top frame of one page, while that frame still
// shows the document the function was made in. The document's address is read once, when the
// function is made; a document never moves to another origin, and the frame that moves on to
// another document has another global object, which every call compares. The page may be gone
// while its window's script still runs (the program closing): the reference is weak, so a late
// call is refused instead of touching a freed page.
struct FrameRef {
    GWeakRef page;
    guint64 frame_id;
    JSGlobalContextRef global;  // compared only; the function keeps its own global alive
    std::string address;
    FrameRef(WebKitWebPage* p, guint64 id, JSGlobalContextRef g = nullptr, std::string a = {})
        : frame_id(id), global(g), address(std::move(a)) {
        g_weak_ref_init(&page, p);
    }
    ~FrameRef() { g_weak_ref_clear(&page); }
    FrameRef(const FrameRef&) = delete;
    FrameRef& operator=(const FrameRef&) = delete;
};
#ifdef QUILLORA_TEST_HOOKS
void free_frame_ref(gpointer p) { delete static_cast<FrameRef*>(p); }
#endif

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

// The page's string of `n` bytes of UTF-8 at `text`, which a NUL follows. A text with a NUL of
// its own (a command may answer one) is made piece by piece, the engine reading each up to a NUL.
JSValueRef string_of(JSContextRef js, const char* text, gsize n) {
    if (!std::memchr(text, 0, n)) {
        JSStringRef s = JSStringCreateWithUTF8CString(text);
        JSValueRef v = JSValueMakeString(js, s);
        JSStringRelease(s);
        return v;
    }
    std::u16string units;
    for (gsize at = 0;;) {
        JSStringRef s = JSStringCreateWithUTF8CString(text + at);
        units.append(reinterpret_cast<const char16_t*>(JSStringGetCharactersPtr(s)), JSStringGetLength(s));
        JSStringRelease(s);
        at += std::strlen(text + at);
        if (at >= n) break;
        units.push_back(u'\0');
        ++at;
    }
    JSStringRef s = JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(units.data()), units.size());
    JSValueRef v = JSValueMakeString(js, s);
    JSStringRelease(s);
    return v;
}

// A long text goes to the page as its bytes, which the bridge reads in one pass: the engine's
// maker of a string from UTF-8 goes through a buffer twice the text's size on the way. The bytes
// are copied once, into a buffer of the engine's own (its heap may not hold outside memory).
JSValueRef buffer_of(JSContextRef js, const char* text, gsize n) {
    JSObjectRef array = JSObjectMakeTypedArray(js, kJSTypedArrayTypeUint8Array, n, nullptr);
    void* to = array ? JSObjectGetTypedArrayBytesPtr(js, array, nullptr) : nullptr;
    JSObjectRef buffer = to ? JSObjectGetTypedArrayBuffer(js, array, nullptr) : nullptr;
    if (!buffer) return string_of(js, text, n);
    std::memcpy(to, text, n);
    return buffer;
}

// Hands the page one answer: its kind letter and the text.
void hand_over(JSContextRef js, JSObjectRef reply, char kind, JSValueRef text) {
    static const JSStringRef letters[] = {JSStringCreateWithUTF8CString("v"), JSStringCreateWithUTF8CString("s"),
                                          JSStringCreateWithUTF8CString("t"), JSStringCreateWithUTF8CString("b"),
                                          JSStringCreateWithUTF8CString("e")};
    const char* const order = "vstbe";
    const JSValueRef args[2] = {JSValueMakeString(js, letters[std::strchr(order, kind) - order]), text};
    JSObjectCallAsFunction(js, reply, nullptr, 2, args, nullptr);
}

void hand_over(JSContextRef js, JSObjectRef reply, char kind, const char* text) {
    hand_over(js, reply, kind, string_of(js, text, std::strlen(text)));
}

// A call on its way: the page's answer function and the transport it was handed to, both kept
// from the collector until the answer comes, and the context the transport was made in, which
// the kept transport keeps alive. The context is not retained for the call: letting go of a
// context's last retain tells the collector that a whole object graph was let go, and with the
// page's heap that brought on about 10 us of collector work for every call.
struct Pending {
    JSGlobalContextRef js;
    JSObjectRef transport;
    JSObjectRef reply;
    bool big;
};

// The window's answer is the text, named by its kind: "v" (JSON), "s" (a JSON string with
// nothing escaped, handed over as the text between its quotes), "t" (a text as it is), "b"
// (base64 bytes) or "e" (an error text).
void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<Pending*>(data);
    GError* err = nullptr;
    WebKitUserMessage* msg = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &err);
    const char* text = nullptr;
    gsize n = 0;
    char kind = 0;
    if (msg) {
        GVariant* p = webkit_user_message_get_parameters(msg);
        if (p && g_variant_is_of_type(p, G_VARIANT_TYPE_BYTESTRING))
            text = static_cast<const char*>(g_variant_get_fixed_array(p, &n, 1));
        const char* name = webkit_user_message_get_name(msg);
        if (name && name[0] && !name[1] && std::strchr("vstbe", name[0])) kind = name[0];
    }
    carried(WEBKIT_WEB_PAGE(source), n, call->big ? -1 : 0);
    if (kind && text && n >= 1 && text[n - 1] == '\0')
        hand_over(call->js, call->reply, kind,
                  n - 1 >= kBigText ? buffer_of(call->js, text, n - 1) : string_of(call->js, text, n - 1));
    else
        hand_over(call->js, call->reply, 'e', "IPC: the command ended without an answer");
    JSValueUnprotect(call->js, call->reply);
    JSValueUnprotect(call->js, call->transport);
    delete call;
    if (msg) g_object_unref(msg);
    if (err) g_error_free(err);
}

// `__qlrSend(head, args, reply)`: both texts go to the window as one message, with the address
// of the page; `reply(kind, text)` is called with its answer.
JSValueRef send(JSContextRef js, JSObjectRef self, JSObjectRef, size_t argc, const JSValueRef argv[], JSValueRef*) {
    auto* ref = static_cast<FrameRef*>(JSObjectGetPrivate(self));
    JSObjectRef reply = argc >= 3 && JSValueIsObject(js, argv[2]) ? JSValueToObject(js, argv[2], nullptr) : nullptr;
    if (!ref || !reply || !JSObjectIsFunction(js, reply)) return JSValueMakeUndefined(js);
    auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&ref->page));
    // The function speaks for the top frame only while the frame still shows the document the
    // function was made in (the frame's global object is that document's), and that document
    // is the program's page.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitFrame* frame = page ? webkit_web_page_get_main_frame(page) : nullptr;
    const bool same_document = frame && webkit_frame_get_javascript_global_context(frame) == ref->global;
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!JSValueIsString(js, argv[0]) || !JSValueIsString(js, argv[1]) || !frame ||
        webkit_frame_get_id(frame) != ref->frame_id || !webkit_frame_is_main_frame(frame) || !same_document ||
        g_own_prefix.empty() || !ref->address.starts_with(g_own_prefix)) {
        if (page) g_object_unref(page);
        hand_over(js, reply, 'e', "IPC refused: the caller is not the program's page");
        return JSValueMakeUndefined(js);
    }
    // Both texts are written once, straight into the message's bytes.
    JSStringRef head = JSValueToStringCopy(js, argv[0], nullptr);
    JSStringRef body = JSValueToStringCopy(js, argv[1], nullptr);
    const gsize head_room = JSStringGetMaximumUTF8CStringSize(head), body_room = JSStringGetMaximumUTF8CStringSize(body);
    auto* bytes = static_cast<char*>(g_malloc(2 * wire::kLengthBytes + ref->address.size() + head_room + body_room));
    char* at = wire::put_part(bytes, ref->address);
    const gsize head_size = JSStringGetUTF8CString(head, at + wire::kLengthBytes, head_room);
    wire::put_length(at, static_cast<guint32>(head_size ? head_size - 1 : 0));
    at += wire::kLengthBytes + (head_size ? head_size - 1 : 0);
    const gsize body_size = JSStringGetUTF8CString(body, at, body_room);
    const gsize arg_size = body_size ? body_size - 1 : 0;
    JSStringRelease(head);
    JSStringRelease(body);
    GVariant* params = g_variant_new_from_data(G_VARIANT_TYPE_BYTESTRING, bytes, (at - bytes) + arg_size, TRUE, g_free,
                                               bytes);
    WebKitUserMessage* msg = webkit_user_message_new(kMessage, params);
    const bool big = arg_size >= kBigText;
    carried(page, arg_size, big ? 1 : 0);
    auto* call = new Pending{JSContextGetGlobalContext(js), self, reply, big};
    JSValueProtect(call->js, self);
    JSValueProtect(call->js, reply);
    webkit_web_page_send_message_to_view(page, msg, nullptr, on_reply, call);
    g_object_unref(page);
    return JSValueMakeUndefined(js);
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

// The transport's class: a function object that carries what it speaks for, freed with it.
JSClassRef send_class() {
    static const JSClassRef made = [] {
        JSClassDefinition d = kJSClassDefinitionEmpty;
        d.className = "QlrSend";
        d.callAsFunction = send;
        d.finalize = [](JSObjectRef self) { delete static_cast<FrameRef*>(JSObjectGetPrivate(self)); };
        return JSClassCreate(&d);
    }();
    return made;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    if (!own_top_frame(frame)) return;
#ifdef QUILLORA_TEST_HOOKS
    JSCContext* ctx = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* figures = jsc_value_new_function(ctx, "__qlrMemory", G_CALLBACK(memory_figures),
                                               new FrameRef(page, webkit_frame_get_id(frame)),
                                               free_frame_ref, G_TYPE_STRING, 1, G_TYPE_STRING);
    jsc_context_set_value(ctx, "__qlrMemory", figures);
    g_object_unref(figures);
    g_object_unref(ctx);
#endif
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    JSGlobalContextRef js = webkit_frame_get_javascript_context_for_script_world(frame, world);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!js) return;
    // The document this window object is for must be the program's own, by its own location.
    std::string address = document_address(js);
    if (!address.starts_with(g_own_prefix)) return;
    JSObjectRef fn = JSObjectMake(js, send_class(),
                                  new FrameRef(page, webkit_frame_get_id(frame), js, std::move(address)));
    static const JSStringRef name = JSStringCreateWithUTF8CString("__qlrSend");
    JSObjectSetProperty(js, JSContextGetGlobalObject(js), name, fn, kJSPropertyAttributeNone, nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension*,
                                                                                  const GVariant* data) {
    auto* v = const_cast<GVariant*>(data);
    if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) g_own_prefix = std::string(g_variant_get_string(v, nullptr)) + "/";
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                     nullptr);
}
