/*
 * Connects the platform layer to the desktop's clipboard, default programs, file manager and child
 * processes. Opening a URL and the fallback for revealing a file both end in LaunchDefault, which
 * logs failures without the URL. Clipboard contents with HTML are handed to GTK as a heap object
 * that GTK reads through one callback and releases through another. LaunchProcess reports its
 * result through the main loop, either from a child watch or from a posted call when nothing was
 * started.
 */
#include "platform/gtk/gtk_system_services.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <sys/wait.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/main_loop.h"
#include "platform/platform.h"
#include "syncer/core/base/log.h"

namespace platform {
namespace {

bool LaunchDefault(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return true;
  // GIO's message may quote the URL, which stays out of the log.
  LOG(ERROR) << "No program opened a URL: error "
             << (error != nullptr ? g_quark_to_string(error->domain) : "") << " "
             << (error != nullptr ? error->code : 0);
  if (error != nullptr) g_error_free(error);
  return false;
}

// A started program and who hears how it ended.
struct ChildWatch {
  // Copied from the first argument, for the log lines only.
  std::string program;
  std::function<void(bool succeeded)> ended;
};

// On the main loop (the default context), once the child has ended.
void OnChildEnded(GPid pid, gint wait_status, gpointer data) {
  // Takes over the record made in LaunchProcess. A child watch fires once, so this is the one
  // place that frees it, after the callback has run.
  std::unique_ptr<ChildWatch> watch(static_cast<ChildWatch*>(data));
  g_spawn_close_pid(pid);
  // Success means a normal exit with status 0. A child killed by a signal has no exit status, so
  // WEXITSTATUS may be read only after WIFEXITED holds.
  const bool succeeded = WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
  if (!succeeded) {
    if (WIFEXITED(wait_status)) {
      LOG(WARN) << watch->program << " exited with status " << WEXITSTATUS(wait_status);
    } else {
      LOG(WARN) << watch->program << " ended without an exit status";
    }
  }
  watch->ended(succeeded);
}

// GTK hands these numbers back in GetClipboardContents to say which form is wanted. The several
// text targets share one number.
enum ClipboardTarget : guint { kTextTarget = 1, kHtmlTarget = 2 };

// What the clipboard offers until another program takes it.
struct ClipboardContents {
  std::optional<std::string> text;
  std::string html;
};

void GetClipboardContents(GtkClipboard* /*clipboard*/, GtkSelectionData* data, guint target,
                          gpointer user_data) {
  // Called whenever some program asks for the data, so the contents must stay alive and unchanged
  // until ClearClipboardContents. A request for text when there is none leaves the selection
  // unset.
  const auto* contents = static_cast<const ClipboardContents*>(user_data);
  if (target == kHtmlTarget) {
    // The 8 is the size of one unit in bits: the HTML goes out as plain bytes, with its length
    // counted in bytes.
    gtk_selection_data_set(data, gdk_atom_intern_static_string("text/html"), 8,
                           reinterpret_cast<const guchar*>(contents->html.data()),
                           static_cast<gint>(contents->html.size()));
  } else if (contents->text) {
    gtk_selection_data_set_text(data, contents->text->data(),
                                static_cast<gint>(contents->text->size()));
  }
}

void ClearClipboardContents(GtkClipboard* /*clipboard*/, gpointer user_data) {
  // GTK calls this when the contents are replaced or another program takes the clipboard.
  delete static_cast<ClipboardContents*>(user_data);
}

}  // namespace

void GtkPasteboard::Clear() {
  gtk_clipboard_clear(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
}

void GtkPasteboard::SetString(const std::string& text) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
  gtk_clipboard_store(clipboard);
}

void GtkPasteboard::SetContents(const std::optional<std::string>& text,
                                const std::optional<std::string>& html) {
  // Without HTML there is no second form to offer, so the base class handles the call.
  if (!html) {
    Pasteboard::SetContents(text, html);
    return;
  }
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add(targets, gdk_atom_intern_static_string("text/html"), 0, kHtmlTarget);
  // Adds the usual text targets in one step, so that programs that do not read HTML can still
  // paste the text. GetClipboardContents lets GTK convert it to the target asked for.
  if (text) gtk_target_list_add_text_targets(targets, kTextTarget);
  gint count = 0;
  GtkTargetEntry* entries = gtk_target_table_new_from_list(targets, &count);
  auto* contents = new ClipboardContents{text, *html};
  if (!gtk_clipboard_set_with_data(clipboard, entries, static_cast<guint>(count),
                                   GetClipboardContents, ClearClipboardContents, contents)) {
    // When GTK refuses the data it ignores both callbacks, so the contents have to be freed here.
    delete contents;
  }
  gtk_target_table_free(entries, count);
  gtk_target_list_unref(targets);
  // A null list marks all the offered targets as storable, so that the next call can hand them to
  // a clipboard manager, which keeps them after this program ends. It must come after the data is
  // set.
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  gtk_clipboard_store(clipboard);
}

std::optional<std::string> GtkPasteboard::GetString() {
  // This waits for the clipboard's owner to answer and runs the main loop meanwhile, so other
  // events may be handled before it returns. Null means that no text could be had.
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  if (text == nullptr) return std::nullopt;
  std::string result(text);
  g_free(text);
  return result;
}

bool GtkSystemServices::OpenAllowedUrl(const std::string& url) { return LaunchDefault(url); }

std::optional<std::string> GtkSystemServices::DefaultApplicationForScheme(
    const std::string& scheme) {
  GAppInfo* info = g_app_info_get_default_for_uri_scheme(scheme.c_str());
  if (info == nullptr) return std::nullopt;
  // The name belongs to the info object and is copied before that is released.
  std::string name = g_app_info_get_display_name(info);
  g_object_unref(info);
  return name;
}

bool GtkSystemServices::RevealFile(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  gchar* uri = g_file_get_uri(file);
  GFile* parent = g_file_get_parent(file);
  gchar* parent_uri = parent != nullptr ? g_file_get_uri(parent) : nullptr;
  // The GLib strings are copied at once so that they and both file objects can be released before
  // the calls below, whatever path those take. The root folder has no parent; its own URI is used
  // for both.
  const std::string file_uri = uri;
  const std::string folder_uri = parent_uri != nullptr ? parent_uri : file_uri;
  g_free(uri);
  g_free(parent_uri);
  if (parent != nullptr) g_object_unref(parent);
  g_object_unref(file);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus != nullptr) {
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", file_uri.c_str());
    // Waits at most 5000 milliseconds. No error object is requested, because a null reply alone
    // decides: without a bus, without a file manager that answers or after a timeout, the folder
    // is opened instead, with no file selected.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""),
        nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    g_object_unref(bus);
    if (reply != nullptr) {
      g_variant_unref(reply);
      return true;
    }
  }
  return LaunchDefault(folder_uri);
}

void GtkSystemServices::LaunchProcess(const std::vector<std::string>& argv,
                                      std::function<void(bool succeeded)> ended) {
  MainLoop* loop = Platform::Current()->main_loop();
  if (argv.empty()) {
    // The callback is posted rather than called, so the caller hears of a failure only after
    // LaunchProcess has returned, just as it would for a child that ran.
    loop->Post([ended = std::move(ended)] { ended(false); });
    return;
  }
  std::vector<gchar*> args;
  // The pointers borrow from argv, which outlives the call, and the list must end in null. No
  // shell is involved, so an argument with spaces or quotes reaches the program as it is.
  for (const std::string& arg : argv) args.push_back(const_cast<gchar*>(arg.c_str()));
  args.push_back(nullptr);
  GError* error = nullptr;
  GPid pid = 0;
  // The child stays unreaped until its watch has read how it ended.
  if (!g_spawn_async(nullptr, args.data(), nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                     nullptr, nullptr, &pid, &error)) {
    LOG(ERROR) << "Could not start " << argv[0] << ": "
               << (error != nullptr ? error->message : "");
    if (error != nullptr) g_error_free(error);
    loop->Post([ended = std::move(ended)] { ended(false); });
    return;
  }
  // The watch owns the record from here on. It reaps the child, which G_SPAWN_DO_NOT_REAP_CHILD
  // left to this program.
  g_child_watch_add(pid, OnChildEnded, new ChildWatch{argv[0], std::move(ended)});
}

}  // namespace platform
