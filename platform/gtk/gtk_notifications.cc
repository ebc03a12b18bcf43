/*
 * Shows desktop notifications through libnotify, takes typed replies in a small GTK window and
 * publishes a launcher badge over D-Bus. Present pairs each libnotify object with a heap record
 * that serves as callback data, and keeps the record in a map by identifier. Once shown, the
 * record ends in Withdraw, OnClosed or the destructor, which disconnect its signal handlers before
 * freeing it. Clicks, replies and closings go back to the application's notification center, and
 * are dropped when there is no application. SetBadge runs apart from this and shares only the
 * application id.
 */
#include "platform/gtk/gtk_notifications.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libnotify/notify.h>

#include <cstdlib>
#include <utility>

#include "platform/application.h"
#include "syncer/core/base/log.h"

namespace platform {
namespace {

GdkPixbuf* PixbufFromBytes(const std::string& bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()),
                              bytes.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    // The loader owns the pixbuf it returns, so the added reference keeps the image alive once the
    // loader is released below. The caller must drop that reference.
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf != nullptr) g_object_ref(pixbuf);
  } else {
    // A loader has to be closed before its last reference goes, even when its bytes did not
    // decode. The result then stays null, and Present shows the notification without an image.
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pixbuf;
}

// Servers that advertise "body-markup" read the body as markup; the
// summary is text on every server. Another user's message is text.
std::string BodyForServer(const std::string& text) {
  bool markup = false;
  GList* caps = notify_get_server_caps();
  // The running server is asked at each call. The text "a < b" goes out as "a &lt; b" to a server
  // with body-markup and unchanged to others, which would otherwise display the entity itself.
  for (GList* cap = caps; cap != nullptr; cap = cap->next) {
    if (g_strcmp0(static_cast<const char*>(cap->data), "body-markup") == 0) markup = true;
  }
  g_list_free_full(caps, g_free);
  if (!markup) return text;
  gchar* escaped = g_markup_escape_text(text.c_str(), -1);
  std::string out = escaped;
  g_free(escaped);
  return out;
}

void Activate(const std::string& identifier, NotificationActivationType type,
              std::string response) {
  if (Application* application = Application::SharedIfAny()) {
    application->notification_center()->PeerDidActivate(identifier, type, std::move(response));
  }
}

}  // namespace

// Callback data for one notification, holding one reference to its libnotify object. The title is
// kept because the reply window needs it long after Present has returned. Whoever frees the record
// must also take it out of shown_ and disconnect "closed".
struct GtkNotificationPresenter::Shown {
  GtkNotificationPresenter* presenter;
  std::string identifier;
  std::string title;
  NotifyNotification* notification;
  bool withdrawn = false;
};

GtkNotificationPresenter::GtkNotificationPresenter(std::string application_id)
    : application_id_(std::move(application_id)) {}

GtkNotificationPresenter::~GtkNotificationPresenter() {
  for (auto& [identifier, shown] : shown_) {
    // The handlers carry pointers to the record and, through it, to this presenter, so they go
    // before either is freed. The map itself needs no erasing here, as it dies with the object.
    g_signal_handlers_disconnect_by_data(shown->notification, shown);
    g_object_unref(shown->notification);
    delete shown;
  }
  if (bus_ != nullptr) g_object_unref(bus_);
  if (initialized_) notify_uninit();
}

bool GtkNotificationPresenter::ServerAvailable() {
  // Asking for the server's details needs libnotify initialized, so this may do it before any
  // presenter has; Present then finds it initialized and does not repeat it.
  if (!notify_is_initted() && !notify_init("drux")) return false;
  char* name = nullptr;
  const gboolean found = notify_get_server_info(&name, nullptr, nullptr, nullptr);
  g_free(name);
  return found;
}

bool GtkNotificationPresenter::Present(const UserNotification& notification) {
  // Initialization waits for the first notification, and a failed attempt is tried again at the
  // next call, because the flag stays false.
  if (!initialized_) initialized_ = notify_is_initted() || notify_init(application_id_.c_str());
  if (!initialized_) return false;
  NotifyNotification* shown_notification = notify_notification_new(
      notification.title.c_str(), BodyForServer(notification.informative_text).c_str(), nullptr);
  notify_notification_set_hint_string(shown_notification, "desktop-entry",
                                      application_id_.c_str());
  if (notification.content_image) {
    if (GdkPixbuf* image = PixbufFromBytes(notification.content_image->bytes)) {
      notify_notification_set_image_from_pixbuf(shown_notification, image);
      g_object_unref(image);
    }
  }
  // The record must exist before the actions and the signal are attached, since they carry its
  // address. It enters shown_ only once the server has accepted the notification.
  auto* shown = new Shown{this, notification.identifier, notification.title, shown_notification};
  // "default" is the action a server invokes when the notification itself is clicked, so OnAction
  // treats whatever is not "reply" as a click on the contents.
  notify_notification_add_action(shown_notification, "default", "Open",
                                 reinterpret_cast<NotifyActionCallback>(OnAction), shown,
                                 nullptr);
  if (notification.has_reply_button) {
    notify_notification_add_action(shown_notification, "reply", "Reply",
                                   reinterpret_cast<NotifyActionCallback>(OnAction), shown,
                                   nullptr);
  }
  g_signal_connect(shown_notification, "closed", G_CALLBACK(OnClosed), shown);
  GError* error = nullptr;
  if (!notify_notification_show(shown_notification, &error)) {
    LOG(ERROR) << "Notification not shown: " << (error != nullptr ? error->message : "");
    if (error != nullptr) g_error_free(error);
    // The record is not in shown_ yet, so nothing else would free it. Disconnecting comes first,
    // so that releasing the notification cannot reach OnClosed with a dead record.
    g_signal_handlers_disconnect_by_data(shown_notification, shown);
    g_object_unref(shown_notification);
    delete shown;
    return false;
  }
  shown_[notification.identifier] = shown;
  return true;
}

void GtkNotificationPresenter::Withdraw(const std::string& identifier) {
  auto it = shown_.find(identifier);
  if (it == shown_.end()) return;
  Shown* shown = it->second;
  shown_.erase(it);
  // Without this step, closing the notification could run OnClosed, which would free the same
  // record a second time. A withdrawal is therefore not reported as a closing by the user or the
  // server.
  g_signal_handlers_disconnect_by_data(shown->notification, shown);
  notify_notification_close(shown->notification, nullptr);
  g_object_unref(shown->notification);
  delete shown;
}

void GtkNotificationPresenter::OnAction(NotifyNotification*, char* action, void* data) {
  auto* shown = static_cast<Shown*>(data);
  // Copied because the activation may lead to Withdraw, which deletes the record while the
  // identifier is still in use.
  const std::string identifier = shown->identifier;
  if (std::string(action) == "reply") {
    shown->presenter->OpenReplyWindow(identifier, shown->title);
    return;
  }
  Activate(identifier, NotificationActivationType::kContentsClicked, "");
}

void GtkNotificationPresenter::OnClosed(NotifyNotification*, void* data) {
  auto* shown = static_cast<Shown*>(data);
  GtkNotificationPresenter* presenter = shown->presenter;
  // The identifier outlives the record so that the center can be told last, when the map no longer
  // holds the entry and the center is free to present or withdraw again.
  const std::string identifier = shown->identifier;
  presenter->shown_.erase(identifier);
  g_signal_handlers_disconnect_by_data(shown->notification, shown);
  g_object_unref(shown->notification);
  delete shown;
  if (Application* application = Application::SharedIfAny()) {
    application->notification_center()->PeerDidClose(identifier);
  }
}

void GtkNotificationPresenter::OpenReplyWindow(const std::string& identifier,
                                               const std::string& title) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), ("Reply: " + title).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), 360, -1);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_container_set_border_width(GTK_CONTAINER(box), 8);
  GtkWidget* entry = gtk_entry_new();
  GtkWidget* send = gtk_button_new_with_label("Send");
  gtk_box_pack_start(GTK_BOX(box), entry, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box), send, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  struct Reply {
    std::string identifier;
    GtkWidget* window;
    GtkWidget* entry;
  };
  // The window owns this record through its object data, so it goes away with the window whether
  // the reply is sent or the window is just closed. It has its own copy of the identifier and does
  // not depend on the notification still being shown.
  auto* reply = new Reply{identifier, window, entry};
  g_object_set_data_full(G_OBJECT(window), "drux-reply", reply,
                         [](gpointer p) { delete static_cast<Reply*>(p); });
  // Serves both the button's "clicked" and the entry's "activate" (Enter). Text and identifier are
  // copied first, because destroying the window takes the entry and the record with it.
  auto submit = +[](GtkWidget*, gpointer data) {
    auto* reply = static_cast<Reply*>(data);
    const std::string text = gtk_entry_get_text(GTK_ENTRY(reply->entry));
    const std::string identifier = reply->identifier;
    gtk_widget_destroy(reply->window);
    Activate(identifier, NotificationActivationType::kReplied, text);
  };
  g_signal_connect(send, "clicked", G_CALLBACK(submit), reply);
  g_signal_connect(entry, "activate", G_CALLBACK(submit), reply);
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
}

void GtkNotificationPresenter::SetBadge(const std::optional<std::string>& label) {
  // The connection is kept after the first success. While there is none, each call tries again,
  // but the warning is logged once.
  if (bus_ == nullptr) {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus_ == nullptr) {
      if (!warned_no_bus_) LOG(WARN) << "No session bus: the launcher badge is not shown";
      warned_no_bus_ = true;
      return;
    }
  }
  int64_t count = 0;
  bool visible = false;
  if (label) {
    char* end = nullptr;
    count = std::strtoll(label->c_str(), &end, 10);
    // The whole label must be a positive number for the badge to show: "12" gives 12 and visible,
    // "3 new" parses as 3 but stays hidden because of the rest, and "0" is hidden. No label also
    // sends count 0 and hidden, which clears an earlier badge.
    visible = end != label->c_str() && *end == '\0' && count > 0;
  }
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count));
  g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(visible));
  std::string path = "/" + application_id_;
  // D-Bus object paths allow neither dots nor hyphens, so an id such as "org.example.my-app"
  // becomes "/org/example/my/app".
  for (char& c : path) {
    if (c == '.' || c == '-') c = '/';
  }
  g_dbus_connection_emit_signal(
      bus_, nullptr, (path + "/LauncherEntry").c_str(), "com.canonical.Unity.LauncherEntry",
      "Update",
      g_variant_new("(sa{sv})", ("application://" + application_id_ + ".desktop").c_str(),
                    &properties),
      nullptr);
}

}  // namespace platform
