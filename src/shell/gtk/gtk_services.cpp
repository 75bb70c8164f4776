// The shell's own commands on GTK: events, window, clipboard, dialogs, opener, app facts.

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>

#include "shell/gtk/gtk_internal.hpp"

namespace qlr::shell::gtk {
namespace {

using json = nlohmann::json;
using Reply = std::shared_ptr<Responder>;

// Commands with nothing to report pass nullptr, which becomes JSON null.
void answer(const Reply& r, const json& v) { r->resolve(Answer::of(v)); }

// A missing key, a value that is not a string and arguments that are no object all give an empty
// text. A command that must tell these from a real empty string looks the key up itself, as
// write_text does.
std::string text_arg(const json& args, const char* key) {
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void not_supported(const Reply& r, const std::string& group, const std::string& command) {
    r->reject(fmt::format("{}.{} is not supported on this platform", group, command));
}

// ---- events ----
void event_command(Shell& shell, const std::string& command, const json& args, const Reply& r) {
    // The name is checked before the command is looked at, so one rule covers listening,
    // unlistening and emitting. A missing name arrives here as an empty text and is refused.
    std::string event = text_arg(args, "event");
    if (!valid_event_name(event)) {
        r->reject("invalid args `event`: event names are letters, digits, -, /, : and _");
        return;
    }
    if (command == "listen") {
        auto h = args.find("handler");
        // The expected shape is what the page's Channel.toJSON writes, such as {"__qlrChannel":3}.
        // The order of the tests matters: the key may be read with [] on a const object only once
        // contains has found it. Negative and fractional numbers are refused.
        if (h == args.end() || !h->is_object() || !h->contains("__qlrChannel") ||
            !(*h)["__qlrChannel"].is_number_unsigned()) {
            r->reject("invalid args `handler`: expected a channel");
            return;
        }
        // The answer is the listener's id, which the page's listen keeps and sends back as eventId
        // when the handler is removed.
        answer(r, shell.app.events.listen(event, (*h)["__qlrChannel"].get<std::uint64_t>()));
    } else if (command == "unlisten") {
        auto id = args.find("eventId");
        // A missing or unknown id still gets the null answer, so removing a handler twice is no
        // error to the page.
        if (id != args.end() && id->is_number_unsigned()) shell.app.events.unlisten(event, id->get<std::uint64_t>());
        answer(r, nullptr);
    } else {  // emit, emit_to: one window, so every target is this page
        auto p = args.find("payload");
        // A missing payload is sent as JSON null, the same as an explicit null.
        shell.app.emit(event, p == args.end() ? "null" : p->dump());
        answer(r, nullptr);
    }
}

// ---- window ----
void window_command(Shell& shell, const std::string& command, const json& args, const Reply& r) {
    GtkWindow* win = GTK_WINDOW(shell.window);
    if (!win) {
        r->reject("window not found");
        return;
    }
    // There is no GdkWindow until the widget is realized. The flags are then zero, so the
    // maximized, fullscreen and minimized questions answer false, and the outer size and position
    // fall back to GTK's own figures.
    GdkWindow* gdk = gtk_widget_get_window(shell.window);
    auto flags = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
    // GTK counts in logical pixels, while sizes and positions are answered in device pixels: 800
    // by 600 at scale 2 is answered as 1600 by 1200.
    int scale = gtk_widget_get_scale_factor(shell.window);
    if (command == "set_title") {
        gtk_window_set_title(win, text_arg(args, "value").c_str());
        answer(r, nullptr);
    } else if (command == "title") {
        const char* t = gtk_window_get_title(win);
        answer(r, t ? t : "");
    } else if (command == "start_dragging") {
        // The request comes as a page message with no GDK event at hand, so the pointer's root
        // coordinates are asked for here and GDK_CURRENT_TIME takes the place of an event time.
        // The 1 is the mouse button that holds the drag.
        GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
        int x = 0, y = 0;
        gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
        gtk_window_begin_move_drag(win, 1, x, y, GDK_CURRENT_TIME);
        answer(r, nullptr);
    } else if (command == "toggle_maximize" || command == "internal_toggle_maximize") {
        // The direction follows the state GDK last saw. The window manager carries the request out
        // later, so is_maximized asked straight after the answer may still give the old state.
        if (flags & GDK_WINDOW_STATE_MAXIMIZED) gtk_window_unmaximize(win);
        else gtk_window_maximize(win);
        answer(r, nullptr);
    } else if (command == "set_fullscreen") {
        auto v = args.find("value");
        if (v == args.end() || !v->is_boolean()) {
            r->reject("invalid args `value`: expected a boolean");
            return;
        }
        if (v->get<bool>()) gtk_window_fullscreen(win);
        else gtk_window_unfullscreen(win);
        answer(r, nullptr);
    } else if (command == "is_maximized") {
        answer(r, bool(flags & GDK_WINDOW_STATE_MAXIMIZED));
    } else if (command == "is_fullscreen") {
        answer(r, bool(flags & GDK_WINDOW_STATE_FULLSCREEN));
    } else if (command == "is_minimized") {
        answer(r, bool(flags & GDK_WINDOW_STATE_ICONIFIED));
    } else if (command == "is_focused") {
        answer(r, bool(gtk_window_is_active(win)));
    } else if (command == "is_visible") {
        answer(r, bool(gtk_widget_get_visible(shell.window)));
    } else if (command == "is_decorated") {
        answer(r, bool(gtk_window_get_decorated(win)));
    } else if (command == "is_resizable") {
        answer(r, bool(gtk_window_get_resizable(win)));
    } else if (command == "scale_factor") {
        answer(r, double(scale));
    } else if (command == "inner_size" || command == "outer_size") {
        int w = 0, h = 0;
        // The frame extents take in the window manager's title bar and borders, which
        // gtk_window_get_size leaves out.
        if (command == "outer_size" && gdk) {
            GdkRectangle frame;
            gdk_window_get_frame_extents(gdk, &frame);
            w = frame.width;
            h = frame.height;
        } else {
            gtk_window_get_size(win, &w, &h);
        }
        answer(r, json{{"width", w * scale}, {"height", h * scale}});
    } else if (command == "inner_position" || command == "outer_position") {
        int x = 0, y = 0;
        if (command == "outer_position" && gdk) {
            GdkRectangle frame;
            gdk_window_get_frame_extents(gdk, &frame);
            x = frame.x;
            y = frame.y;
        } else {
            gtk_window_get_position(win, &x, &y);
        }
        answer(r, json{{"x", x * scale}, {"y", y * scale}});
    } else {
        not_supported(r, "window", command);
    }
}

// ---- clipboard ----
void clipboard_command(Shell&, const std::string& command, const json& args, const Reply& r) {
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (command == "write_text") {
        auto t = args.find("text");
        if (t == args.end() || !t->is_string()) {
            r->reject("invalid args `text`: expected a string");
            return;
        }
        const auto& s = t->get_ref<const std::string&>();
        // The length is passed in bytes, and GTK makes its own copy, so the text need not outlive
        // the call.
        gtk_clipboard_set_text(cb, s.data(), static_cast<gint>(s.size()));
        // Asks for the text to be kept by the desktop's clipboard manager, so that it can still be
        // pasted after the program has quit.
        gtk_clipboard_store(cb);
        answer(r, nullptr);
    } else {  // read_text
        // The text arrives in a later callback that carries only a raw pointer, so a copy of the
        // shared pointer goes on the heap to keep the responder alive. The callback's unique_ptr
        // frees it on both outcomes.
        auto* held = new Reply(r);
        gtk_clipboard_request_text(
            cb,
            +[](GtkClipboard*, const gchar* text, gpointer data) {
                std::unique_ptr<Reply> reply(static_cast<Reply*>(data));
                // Null means there was no text to be had; an empty string is still an answer.
                if (text) (*reply)->resolve(Answer::of(json(text)));
                else (*reply)->reject("The clipboard contents were not available in the requested format or the clipboard is empty.");
            },
            held);
    }
}

// ---- dialogs ----
struct DialogJob {
    // The job is allocated when the dialog is shown and belongs to the response handler, which
    // deletes it after answering.
    Reply reply;
    std::string kind;  // message, ask, confirm, open, save
    // Set for message boxes only; the file choosers leave it empty and use `multiple` instead.
    std::string buttons;
    bool multiple = false;
};

// Closing the box by its frame gives a response that is none of the three affirmative ones, so it
// reads as "Cancel" for OkCancel and "No" for YesNo. With a single button the answer is "Ok"
// whatever the response.
std::string button_answer(const std::string& buttons, int response) {
    bool yes = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES || response == GTK_RESPONSE_ACCEPT;
    if (buttons == "YesNo" || buttons == "YesNoCancel") {
        if (response == GTK_RESPONSE_CANCEL) return "Cancel";
        return yes ? "Yes" : "No";
    }
    if (buttons == "OkCancel") return yes ? "Ok" : "Cancel";
    return "Ok";
}

void on_message_response(GtkDialog* dialog, int response, gpointer data) {
    std::unique_ptr<DialogJob> job(static_cast<DialogJob*>(data));
    gtk_widget_destroy(GTK_WIDGET(dialog));
    std::string label = button_answer(job->buttons, response);
    // A message answers the button's label, while ask and confirm answer true or false. The label
    // is worked out from the job alone, so the dialog can be gone by now.
    if (job->kind == "message") job->reply->resolve(Answer::of(json(label)));
    else job->reply->resolve(Answer::of(json(label == "Ok" || label == "Yes")));
}

void on_file_response(GtkNativeDialog* dialog, int response, gpointer data) {
    std::unique_ptr<DialogJob> job(static_cast<DialogJob*>(data));
    // Stays null unless the user accepts, so a cancelled chooser answers null. An accepted one
    // gives an array when several files were allowed, even for one file, and a plain string
    // otherwise.
    json out = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        if (job->multiple) {
            out = json::array();
            // The list and each name in it are ours to free. push_back copies a name into the JSON
            // value first, so the free after it does not touch the answer.
            GSList* files = gtk_file_chooser_get_filenames(chooser);
            for (GSList* f = files; f; f = f->next) {
                out.push_back(static_cast<char*>(f->data));
                g_free(f->data);
            }
            g_slist_free(files);
        } else if (char* f = gtk_file_chooser_get_filename(chooser)) {
            out = f;
            g_free(f);
        }
    }
    // A native chooser is not a widget that is destroyed; this drops the reference its creation
    // gave. It has to follow the reading of the file names above.
    g_object_unref(dialog);
    job->reply->resolve(Answer::of(out));
}

void dialog_command(Shell& shell, const std::string& command, const json& args, const Reply& r) {
    GtkWindow* parent = shell.window ? GTK_WINDOW(shell.window) : nullptr;
    if (command == "message" || command == "ask" || command == "confirm") {
        std::string buttons = text_arg(args, "buttons");
        // The command only supplies the default. Buttons named by the page win, so a confirm with
        // "YesNo" shows Yes and No and answers true for Yes.
        if (buttons.empty()) buttons = command == "ask" ? "YesNo" : command == "confirm" ? "OkCancel" : "Ok";
        std::string kind = text_arg(args, "kind");
        GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING
                              : kind == "error" ? GTK_MESSAGE_ERROR
                              : buttons == "Ok" ? GTK_MESSAGE_INFO
                                                : GTK_MESSAGE_QUESTION;
        // A text that is none of the known sets shows a single OK button, which agrees with the
        // last line of button_answer. GTK has no ready set for YesNoCancel, so it starts as Yes
        // and No and gets its third button below.
        GtkButtonsType gb = buttons == "OkCancel" ? GTK_BUTTONS_OK_CANCEL
                            : buttons.starts_with("YesNo") ? GTK_BUTTONS_YES_NO
                                                           : GTK_BUTTONS_OK;
        // GTK reads this argument as a printf format. Passing the page's text through "%s" makes a
        // message such as "100% done" show as written.
        GtkWidget* d = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, gb, "%s", text_arg(args, "message").c_str());
        if (auto title = text_arg(args, "title"); !title.empty()) gtk_window_set_title(GTK_WINDOW(d), title.c_str());
        if (buttons == "YesNoCancel") gtk_dialog_add_button(GTK_DIALOG(d), "Cancel", GTK_RESPONSE_CANCEL);
        // The function returns while the box is still open; the page's promise waits for the
        // response signal.
        auto* job = new DialogJob{r, command, buttons};
        g_signal_connect(d, "response", G_CALLBACK(on_message_response), job);
        gtk_widget_show_all(d);
        return;
    }
    // Without an options object an empty one is used, so each value call below falls to its
    // default.
    const json options = args.contains("options") && args["options"].is_object() ? args["options"] : json::object();
    bool save = command == "save";
    bool directory = options.value("directory", false);
    // GTK allows several choices only when opening files or folders, so a save never asks for
    // them.
    bool multiple = !save && options.value("multiple", false);
    std::string title = options.value("title", "");
    // Save wins when the page asks for both save and directory.
    GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* d = gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), parent, action,
                                                          nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (options.contains("filters") && options["filters"].is_array()) {
        for (const auto& f : options["filters"]) {
            if (!f.is_object()) continue;
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, f.value("name", "").c_str());
            // Extensions are expected without their dot: "png" becomes the pattern "*.png".
            // Entries that are not strings are passed over.
            for (const auto& ext : f.value("extensions", json::array()))
                if (ext.is_string()) gtk_file_filter_add_pattern(filter, ("*." + ext.get<std::string>()).c_str());
            gtk_file_chooser_add_filter(chooser, filter);
        }
    }
    if (std::string def = options.value("defaultPath", ""); !def.empty()) {
        std::filesystem::path p(def);
        std::error_code ec;
        // The error_code form reports a path that does not exist as not a directory, where the
        // plain form could throw. An existing folder is opened as it is. For /home/u/a.txt, a save
        // opens /home/u with a.txt filled in as the name, and an open selects that file.
        if (std::filesystem::is_directory(p, ec)) {
            gtk_file_chooser_set_current_folder(chooser, def.c_str());
        } else {
            // A bare file name has no parent, so the chooser keeps its own starting folder.
            if (p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
            if (save) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
            else gtk_file_chooser_set_filename(chooser, def.c_str());
        }
    }
    // The fields are filled by position, so their order in DialogJob matters; the empty braces are
    // the unused buttons.
    auto* job = new DialogJob{r, command, {}, multiple};
    g_signal_connect(d, "response", G_CALLBACK(on_file_response), job);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
}

// ---- opener ----
bool to_test_sink(const std::string& line) {
#ifdef QUILLORA_TEST_HOOKS
    // Tests watch what would have been opened instead of starting a browser.
    if (const char* log = std::getenv("QUILLORA_OPENER_LOG"); log && *log) {
        // True tells the caller that the address was dealt with and nothing must be launched.
        std::ofstream(log, std::ios::app) << line << "\n";
        return true;
    }
#else
    (void)line;
#endif
    return false;
}

// Hands the address to the desktop's handler and answers when it has started. The launch may
// wait on D-Bus activation of that handler, so it runs asynchronously, never on the main loop.
void launch_default_for_uri(const std::string& uri, const Reply& r, const char* fallback) {
    struct Job {
        Reply reply;
        // Only the pointer is kept until the launch ends, so the text must live that long; callers
        // pass string literals.
        const char* fallback;
    };
    g_app_info_launch_default_for_uri_async(
        uri.c_str(), nullptr, nullptr,
        +[](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Job> job(static_cast<Job*>(data));
            GError* err = nullptr;
            // On failure the error belongs to this callback. Its message is copied into a string
            // before it is freed, since the rejection comes after.
            if (g_app_info_launch_default_for_uri_finish(result, &err)) {
                answer(job->reply, nullptr);
                return;
            }
            std::string msg = err ? err->message : job->fallback;
            if (err) g_error_free(err);
            job->reply->reject(msg);
        },
        new Job{r, fallback});
}

void opener_command(Shell& shell, const std::string& command, const json& args, const Reply& r) {
    if (command == "open_url") {
        std::string url = text_arg(args, "url");
        // The scope is checked before anything is logged or launched. A missing url is an empty
        // text here and goes through the same check.
        if (!shell.caps->url_in_opener_scope(url)) {
            r->reject(fmt::format("Not allowed to open url {}", url));
            return;
        }
        if (to_test_sink("open " + url)) answer(r, nullptr);
        else launch_default_for_uri(url, r, "failed to open");
    } else {  // reveal_item_in_dir: show the folder that holds the item
        std::string path = text_arg(args, "path");
        std::error_code ec;
        // The error_code form does not throw, so a path that cannot be examined is answered like
        // one that does not exist.
        if (path.empty() || !std::filesystem::exists(path, ec)) {
            r->reject(fmt::format("path does not exist: {}", path));
            return;
        }
        if (to_test_sink("reveal " + path)) {
            answer(r, nullptr);
            return;
        }
        // For /home/u/a.txt this is /home/u: the folder is opened, and the item is not selected in
        // it. g_filename_to_uri needs an absolute path, so a bare name, whose parent is empty,
        // ends in "failed to reveal".
        std::string folder = std::filesystem::path(path).parent_path().string();
        gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
        if (!uri) {
            r->reject("failed to reveal");
            return;
        }
        // The call makes its own std::string from uri, so uri can be freed at once although the
        // launch is still under way.
        launch_default_for_uri(uri, r, "failed to reveal");
        g_free(uri);
    }
}

void app_command(Shell& shell, const std::string& command, const Reply& r) {
    const auto& pkg = shell.context.package;
    if (command == "version") answer(r, pkg.version);
    else if (command == "name") answer(r, pkg.product_name);
    else if (command == "identifier") answer(r, pkg.identifier);
    else if (command == "shell_version") answer(r, fmt::format("webkitgtk {}.{}.{}", webkit_get_major_version(),
                                                               webkit_get_minor_version(), webkit_get_micro_version()));
    else if (command == "supports_multiple_windows") answer(r, false);
    else not_supported(r, "app", command);
}

}  // namespace

// Returning does not mean the command was answered: a clipboard read, a dialog and a launch reply
// later from the main loop, each holding its own share of the responder. In the event, clipboard,
// dialog and opener handlers the last branch takes any command not named before it, so a new
// command in those groups needs a branch of its own ahead of that one.
void handle_shell_command(Shell& shell, const std::string& group, const std::string& command, const json& args,
                          const Reply& reply) {
    if (group == "event") event_command(shell, command, args, reply);
    else if (group == "window") window_command(shell, command, args, reply);
    else if (group == "clipboard-manager") clipboard_command(shell, command, args, reply);
    else if (group == "dialog") dialog_command(shell, command, args, reply);
    else if (group == "opener") opener_command(shell, command, args, reply);
    else if (group == "app") app_command(shell, command, reply);
    else not_supported(reply, group, command);
}

void open_outside(const std::string& url) {
    if (to_test_sink("open " + url)) return;
    // With no callback given, a launch that fails goes unreported.
    g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, nullptr, nullptr);
}

void save_window_state(Shell& shell) {
    if (!shell.state_file) return;
    // The file is read again first so that entries under other window labels are handed on to the
    // write. When it gives no states, the save starts from an empty set.
    WindowStates states = read_window_states(*shell.state_file).value_or(WindowStates{});
    // Works on a copy: visible and decorated are read from the live window at the time of the save
    // and do not alter shell.state. Without a window the last seen values are written.
    WindowState s = shell.state;
    if (shell.window) {
        s.visible = gtk_widget_get_visible(shell.window);
        s.decorated = gtk_window_get_decorated(GTK_WINDOW(shell.window));
    }
    // The entry goes under the label of the first configured window; at throws if none is
    // configured.
    states[shell.context.windows.at(0).label] = s;
    write_window_states(*shell.state_file, states);
}

}  // namespace qlr::shell::gtk
