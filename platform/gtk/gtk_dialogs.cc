// Alerts, panels, printing, the About panel, page setup, the identity
// chooser and the preview panel on GTK.

#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>

#include "platform/alert.h"
#include "platform/bundle.h"
#include "platform/bundle_info.h"
#include "platform/gtk/gtk_desktop.h"
#include "platform/panels.h"
#include "platform/platform.h"
#include "platform/preview_panel.h"
#include "platform/web_context.h"
#include "platform/web_view_preview_peer.h"
#include "platform/window.h"
#include "syncer/core/base/log.h"

namespace platform {
namespace {

// Ids from 0 up are button indexes and GTK keeps small negative numbers for its own responses, so
// Help needs a value outside both. It must stay out of the "negative means cancel" rule in
// ShowAlert, which tests for it first.
constexpr int kHelpResponse = -100;

// Destroys its dialog when taken down; the answer is dropped after that.
class DialogPresentation : public Presentation {
 public:
  // Escape and the close box answer through "response"; the dialog stays
  // until the presentation goes.
  DialogPresentation(GtkWidget* dialog, gpointer handler_data)
      : dialog_(dialog), handler_data_(handler_data) {
    // GtkDialog's own handler, connected first, turns the close request into a "response".
    // Returning TRUE from this one then stops GTK from destroying the window, which would leave
    // dialog_ dangling.
    g_signal_connect(dialog_, "delete-event", G_CALLBACK(gtk_true), handler_data_);
  }
  // The callers pass the same pointer here as they gave their "response" handler, so one
  // disconnect by data removes both that handler and the "delete-event" one. It has to come before
  // the destroy, after which dialog_ may be gone.
  ~DialogPresentation() override {
    g_signal_handlers_disconnect_by_data(dialog_, handler_data_);
    gtk_widget_destroy(dialog_);
  }

 private:
  GtkWidget* dialog_;
  gpointer handler_data_;
};

// The counterpart of DialogPresentation for the native file chooser, which is a plain GObject and
// not a widget. It has no "delete-event" to hold back, and its creator owns a reference that must
// be given up.
class NativePresentation : public Presentation {
 public:
  NativePresentation(GtkFileChooserNative* chooser, gulong handler)
      : chooser_(chooser), handler_(handler) {}
  // Disconnecting first keeps the callback from running during teardown. Destroying only takes the
  // native dialog down; the unref then drops the reference from gtk_file_chooser_native_new, and
  // with the last reference the kept callback is freed.
  ~NativePresentation() override {
    g_signal_handler_disconnect(chooser_, handler_);
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser_));
    g_object_unref(chooser_);
  }

 private:
  GtkFileChooserNative* chooser_;
  gulong handler_;
};

// A std::function kept alive as long as the GObject that calls it.
template <typename F>
F* Keep(GObject* owner, F function) {
  auto* kept = new F(std::move(function));
  // The function is freed when the owner is finalized, not when it is destroyed. A signal emission
  // holds a reference on its object, so `done` may drop the Presentation while the kept function
  // is still running. There is one slot per object: a second Keep on the same owner would free the
  // first function while a signal still points to it.
  g_object_set_data_full(owner, "drux-callback", kept,
                         [](gpointer p) { delete static_cast<F*>(p); });
  return kept;
}

// Warning is also the fallback for a value outside the enum, which is why the return stands after
// the switch.
GtkMessageType MessageType(AlertStyle style) {
  switch (style) {
    case AlertStyle::kInformational: return GTK_MESSAGE_INFO;
    case AlertStyle::kCritical: return GTK_MESSAGE_ERROR;
    case AlertStyle::kWarning: break;
  }
  return GTK_MESSAGE_WARNING;
}

// Changes ASCII letters only. Bytes of multi-byte UTF-8 characters pass through untouched, so a
// translated title stays valid text.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(g_ascii_tolower(c));
  return text;
}

}  // namespace

// Each button's response id is its index in button_titles(), and `done` gets that index added to
// kAlertFirstButtonReturn. With the titles "Delete" and "Cancel", a click on Delete answers with
// offset 0, while Escape arrives as a negative id and becomes offset 1. `done` runs from the
// signal, after this method has returned.
std::unique_ptr<Presentation> GtkDesktop::ShowAlert(
    const Alert& alert, Window* sheet_parent, std::function<void(int, std::string)> done) {
  GtkWidget* parent = ModalParent(sheet_parent);
  // The text goes in as an argument to "%s", so a percent sign in a message is shown as it is and
  // not read as a format. The secondary text below is passed the same way.
  GtkWidget* dialog = gtk_message_dialog_new(
      parent != nullptr ? GTK_WINDOW(parent) : nullptr, GTK_DIALOG_MODAL,
      MessageType(alert.style), GTK_BUTTONS_NONE, "%s", alert.message_text.c_str());
  if (!alert.informative_text.empty()) {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                             alert.informative_text.c_str());
  }
  const std::vector<std::string> buttons = alert.button_titles();
  // The first button is the default one, at the far right.
  if (alert.shows_help) gtk_dialog_add_button(GTK_DIALOG(dialog), "Help", kHelpResponse);
  // GTK lays the buttons out in the order they are added, so they go in backwards: three titles
  // are added as 2, 1, 0. The test reads i before lowering it, which ends the unsigned loop at 0
  // without wrapping and skips an empty list.
  for (size_t i = buttons.size(); i-- > 0;) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].c_str(), static_cast<int>(i));
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
  // Escape and the close box answer as the button named Cancel, else the last.
  int cancel = static_cast<int>(buttons.size()) - 1;
  // The comparison ignores case, and if several buttons match, the last one wins. A lone "OK"
  // matches nothing and keeps index 0, so Escape answers as OK.
  for (size_t i = 0; i < buttons.size(); ++i) {
    if (Lower(buttons[i]) == "cancel") cancel = static_cast<int>(i);
  }
  GtkWidget* entry = nullptr;
  if (alert.accessory_text_field) {
    entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(entry), alert.accessory_text_field->text.c_str());
    // Return in the field triggers the default response, 0, and so answers as the first button.
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_widget_set_size_request(entry, static_cast<int>(alert.accessory_text_field->size.width),
                                static_cast<int>(alert.accessory_text_field->size.height));
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    gtk_box_pack_end(GTK_BOX(area), entry, FALSE, FALSE, 0);
    gtk_widget_show(entry);
    if (alert.accessory_text_field->has_focus) gtk_widget_grab_focus(entry);
  }
  // The entry is captured as a bare pointer. That holds because the function belongs to the dialog
  // that contains the entry and runs only from that dialog's signal. The text is read at the
  // moment of the answer, so it includes the user's edits, and it is empty when there is no field.
  auto* respond = Keep(G_OBJECT(dialog),
                       std::function<void(int)>([done = std::move(done), entry,
                                                 help = alert.help_handler, cancel](int id) {
                         if (id == kHelpResponse) {
                           if (help) help();
                           return;
                         }
                         if (id < 0) id = cancel;
                         const std::string text =
                             entry != nullptr ? gtk_entry_get_text(GTK_ENTRY(entry)) : "";
                         done(kAlertFirstButtonReturn + id, text);
                       }));
  g_signal_connect(dialog, "response",
                   G_CALLBACK(+[](GtkDialog* d, int id, gpointer f) {
                     // Help is not an answer. Stopping the emission keeps handlers connected later
                     // from taking it as one, and the kept function returns without calling
                     // `done`, so the alert stays open for a real choice.
                     if (id == kHelpResponse) g_signal_stop_emission_by_name(d, "response");
                     (*static_cast<std::function<void(int)>*>(f))(id);
                   }),
                   respond);
  gtk_widget_show(dialog);
  set_newest_dialog(dialog);
  return std::make_unique<DialogPresentation>(dialog, respond);
}

std::unique_ptr<Presentation> GtkDesktop::ShowFilePanel(
    const FilePanelRequest& request, Window* sheet_parent,
    std::function<void(int, std::vector<std::string>)> done) {
  const bool save = request.kind == FilePanelRequest::Kind::kSave;
  GtkWidget* parent = ModalParent(sheet_parent);
  // Saving ignores can_choose_directories. When opening, that flag switches the whole panel to
  // picking folders, since a GTK chooser has one action and cannot offer files and folders
  // together.
  GtkFileChooserAction action =
      save ? GTK_FILE_CHOOSER_ACTION_SAVE
           : (request.can_choose_directories ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                             : GTK_FILE_CHOOSER_ACTION_OPEN);
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      request.title.empty() ? (save ? "Save" : "Open") : request.title.c_str(),
      parent != nullptr ? GTK_WINDOW(parent) : nullptr, action, save ? "_Save" : "_Open",
      "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
  // GTK's save mode names a single file and does not support multiple selection, so the request's
  // flag counts only when opening.
  gtk_file_chooser_set_select_multiple(files, !save && request.allows_multiple_selection);
  if (save) {
    // The chooser itself asks before an existing file is replaced, so an accepted path has already
    // been confirmed by the user.
    gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
    if (!request.name_field.empty()) {
      gtk_file_chooser_set_current_name(files, request.name_field.c_str());
    }
  }
  if (!request.directory.empty()) {
    gtk_file_chooser_set_current_folder(files, request.directory.c_str());
  }
  if (!request.allowed_types.empty()) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, "Supported files");
    // A type with a slash is a MIME type and one with neither slash nor dot is a file extension.
    // So "image/png" is added as it is, "pdf" becomes the pattern "*.pdf", and "public.image" is
    // skipped.
    for (const std::string& type : request.allowed_types) {
      if (type.find('/') != std::string::npos) {
        gtk_file_filter_add_mime_type(filter, type.c_str());
      } else if (type.find('.') == std::string::npos) {
        gtk_file_filter_add_pattern(filter, ("*." + type).c_str());
      }
      // Other content types have no meaning here.
    }
    gtk_file_chooser_add_filter(files, filter);
  }
  auto* respond = Keep(
      G_OBJECT(chooser),
      std::function<void(GtkNativeDialog*, int)>(
          [done = std::move(done)](GtkNativeDialog* dialog, int id) {
            std::vector<std::string> paths;
            if (id == GTK_RESPONSE_ACCEPT) {
              GSList* list = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
              for (GSList* it = list; it != nullptr; it = it->next) {
                paths.emplace_back(static_cast<char*>(it->data));
              }
              // GTK hands over both the list and the strings in it. The paths were copied above,
              // so both are freed here.
              g_slist_free_full(list, g_free);
            }
            // The list can be empty even after accepting, because GTK leaves out files that have
            // no local path; that is reported as a cancel. `ok` must be worked out before `paths`
            // is moved from on the next line.
            const bool ok = id == GTK_RESPONSE_ACCEPT && !paths.empty();
            done(ok ? kModalResponseOK : kModalResponseCancel, std::move(paths));
          }));
  const gulong handler = g_signal_connect(
      chooser, "response",
      G_CALLBACK(+[](GtkNativeDialog* d, int id, gpointer f) {
        (*static_cast<std::function<void(GtkNativeDialog*, int)>*>(f))(d, id);
      }),
      respond);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  return std::make_unique<NativePresentation>(chooser, handler);
}

// Rows are appended in the order of request.identities, so the index of the selected row is the
// index the caller gets back. Cancelling, closing the dialog or having no row selected all give
// nullopt.
std::unique_ptr<Presentation> GtkDesktop::ChooseIdentity(
    const IdentityRequest& request, Window* sheet_parent,
    std::function<void(std::optional<size_t>)> done) {
  GtkWidget* parent = ModalParent(sheet_parent);
  GtkWidget* dialog = gtk_dialog_new_with_buttons(
      "Choose an Identity", parent != nullptr ? GTK_WINDOW(parent) : nullptr,
      GTK_DIALOG_MODAL, "_Cancel", GTK_RESPONSE_CANCEL, "C_hoose", GTK_RESPONSE_ACCEPT,
      nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_box_pack_start(GTK_BOX(area), gtk_label_new(request.message.c_str()), FALSE, FALSE, 6);
  GtkWidget* list = gtk_list_box_new();
  for (const Identity& identity : request.identities) {
    gtk_list_box_insert(GTK_LIST_BOX(list), gtk_label_new(identity.label.c_str()), -1);
  }
  // Preselecting the first row lets Return accept at once, as Choose is the default response. With
  // no identities there is no row, and even Choose then answers nullopt.
  if (GtkListBoxRow* first = gtk_list_box_get_row_at_index(GTK_LIST_BOX(list), 0)) {
    gtk_list_box_select_row(GTK_LIST_BOX(list), first);
  }
  gtk_box_pack_start(GTK_BOX(area), list, TRUE, TRUE, 6);
  auto* respond = Keep(G_OBJECT(dialog),
                       std::function<void(int)>([done = std::move(done), list](int id) {
                         GtkListBoxRow* row =
                             gtk_list_box_get_selected_row(GTK_LIST_BOX(list));
                         if (id != GTK_RESPONSE_ACCEPT || row == nullptr) {
                           done(std::nullopt);
                           return;
                         }
                         done(static_cast<size_t>(gtk_list_box_row_get_index(row)));
                       }));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog*, int id, gpointer f) {
                     (*static_cast<std::function<void(int)>*>(f))(id);
                   }),
                   respond);
  // The labels and the list were not shown one by one, so the whole tree has to be shown here,
  // unlike in ShowAlert.
  gtk_widget_show_all(dialog);
  set_newest_dialog(dialog);
  return std::make_unique<DialogPresentation>(dialog, respond);
}

// Writes the PDF to a temporary file, lets the user pick a printer, and sends the file to it. A
// failed write calls `done` before this method returns; after that the result comes later, from
// the dialog's response or from the end of the job. The file must outlive the sending, so each of
// those endings removes it.
void GtkDesktop::PrintPdf(const PrintRequest& request, Window* window,
                          std::function<void(bool)> done) {
  // The printer takes the PDF as it is: GTK cannot draw PDF pages by itself.
  gchar* path = nullptr;
  const int fd = g_file_open_tmp("drux-print-XXXXXX.pdf", &path, nullptr);
  // A short write counts as a failure too, so a truncated document is not sent. The cleanup tests
  // fd and path separately because both are unset when the file could not be created at all.
  if (fd < 0 || write(fd, request.pdf_bytes.data(), request.pdf_bytes.size()) !=
                    static_cast<ssize_t>(request.pdf_bytes.size())) {
    LOG(ERROR) << "Printing failed: the document could not be written to a temporary file";
    if (fd >= 0) close(fd);
    if (path != nullptr) unlink(path);
    g_free(path);
    done(false);
    return;
  }
  close(fd);
  GtkWidget* parent = window != nullptr ? ToplevelOf(window) : ModalParent(nullptr);
  GtkWidget* dialog = gtk_print_unix_dialog_new(
      request.title.c_str(), parent != nullptr ? GTK_WINDOW(parent) : nullptr);
  // Declaring that the application produces PDF makes the dialog leave out printers that cannot
  // accept it. The response handler still checks the chosen printer.
  gtk_print_unix_dialog_set_manual_capabilities(
      GTK_PRINT_UNIX_DIALOG(dialog),
      static_cast<GtkPrintCapabilities>(GTK_PRINT_CAPABILITY_COPIES |
                                        GTK_PRINT_CAPABILITY_GENERATE_PDF));
  // These settings and the page setup below are shared with RunPageLayout, so choices made there
  // become the starting values here. Either may still be null, and the dialog then uses its
  // defaults.
  if (print_settings_ != nullptr) {
    gtk_print_unix_dialog_set_settings(GTK_PRINT_UNIX_DIALOG(dialog), print_settings_);
  }
  if (page_setup_ != nullptr) {
    gtk_print_unix_dialog_set_page_setup(GTK_PRINT_UNIX_DIALOG(dialog), page_setup_);
  }
  struct Job {
    std::string path;
    std::string title;
    std::function<void(bool)> done;
  };
  // The job passes from one callback to the next as a raw pointer. It holds its own copy of the
  // path, so the GLib string can be freed right away.
  auto* job = new Job{path, request.title, std::move(done)};
  g_free(path);
  g_signal_connect(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, int id, gpointer data) {
        // Taking ownership here frees the job on each early return. Only a successful start hands
        // it on, through release().
        std::unique_ptr<Job> job(static_cast<Job*>(data));
        GtkPrintUnixDialog* print = GTK_PRINT_UNIX_DIALOG(d);
        GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(print);
        if (id != GTK_RESPONSE_OK || printer == nullptr || !gtk_printer_accepts_pdf(printer)) {
          if (id == GTK_RESPONSE_OK) LOG(ERROR) << "Printing failed: the printer takes no PDF";
          unlink(job->path.c_str());
          job->done(false);
          gtk_widget_destroy(GTK_WIDGET(d));
          return;
        }
        GtkPrintSettings* settings = gtk_print_unix_dialog_get_settings(print);
        GtkPrintJob* print_job = gtk_print_job_new(job->title.c_str(), printer, settings,
                                                   gtk_print_unix_dialog_get_page_setup(print));
        // The dialog returned a new settings object and the print job keeps its own reference, so
        // this one is dropped. The page setup is only borrowed from the dialog and must not be
        // unreferenced.
        g_object_unref(settings);
        GError* error = nullptr;
        if (!gtk_print_job_set_source_file(print_job, job->path.c_str(), &error)) {
          LOG(ERROR) << "Printing failed: " << error->message;
          g_error_free(error);
          unlink(job->path.c_str());
          job->done(false);
          g_object_unref(print_job);
          gtk_widget_destroy(GTK_WIDGET(d));
          return;
        }
        // Sending is asynchronous. The callback takes the job back, removes the file, reports the
        // result and drops the print job's reference. The destroy argument is null because the
        // callback already frees the data. It uses nothing of the dialog, which can therefore be
        // destroyed straight away.
        gtk_print_job_send(
            print_job,
            +[](GtkPrintJob* sent, gpointer data, const GError* error) {
              std::unique_ptr<Job> job(static_cast<Job*>(data));
              if (error != nullptr) LOG(ERROR) << "Printing failed: " << error->message;
              unlink(job->path.c_str());
              job->done(error == nullptr);
              g_object_unref(sent);
            },
            job.release(), nullptr);
        gtk_widget_destroy(GTK_WIDGET(d));
      }),
      job);
  gtk_widget_show(dialog);
  set_newest_dialog(dialog);
}

void GtkDesktop::ShowAboutPanel(const AboutPanelOptions& options) {
  const BundleInfo& info = MainBundleInfo();
  GtkWidget* dialog = gtk_about_dialog_new();
  GtkAboutDialog* about = GTK_ABOUT_DIALOG(dialog);
  gtk_about_dialog_set_program_name(
      about, (info.display_name.empty() ? info.name : info.display_name).c_str());
  // A short version of "2.1" and a version of "345" are shown as "2.1 (345)".
  gtk_about_dialog_set_version(about, (info.short_version + " (" + info.version + ")").c_str());
  if (!options.copyright.empty()) gtk_about_dialog_set_copyright(about, options.copyright.c_str());
  gtk_about_dialog_set_logo_icon_name(about, info.identifier.c_str());
  if (GtkWidget* parent = ModalParent(nullptr)) {
    gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(parent));
  }
  // No Presentation is returned for this panel, so the dialog cleans up after itself: any
  // response, closing included, destroys it.
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
  set_newest_dialog(dialog);
}

void GtkDesktop::RunPageLayout() {
  GtkWidget* parent = ModalParent(nullptr);
  if (print_settings_ == nullptr) print_settings_ = gtk_print_settings_new();
  // This call blocks until the dialog is closed and returns a page setup the caller owns. The old
  // one is passed in as the starting value, so it can be released only afterwards.
  GtkPageSetup* chosen = gtk_print_run_page_setup_dialog(
      parent != nullptr ? GTK_WINDOW(parent) : nullptr, page_setup_, print_settings_);
  if (page_setup_ != nullptr) g_object_unref(page_setup_);
  page_setup_ = chosen;
}

namespace {

// Keeps one window for the panel's whole life and rebuilds its content on each Show. Closing the
// window only tells the panel, so it can be shown again.
class GtkPreviewPeer : public PreviewPanelPeer {
 public:
  explicit GtkPreviewPeer(PreviewPanel* panel) : panel_(panel) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // GTK owns toplevel windows itself. The extra reference keeps window_ a valid pointer until
    // the destructor has destroyed the window and lets go.
    g_object_ref_sink(window_);
    gtk_window_set_default_size(GTK_WINDOW(window_), 640, 480);
    g_signal_connect(window_, "delete-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer panel) -> gboolean {
                       static_cast<PreviewPanel*>(panel)->PeerDidClose();
                       return TRUE;
                     }),
                     panel_);
  }
  ~GtkPreviewPeer() override {
    g_signal_handlers_disconnect_by_data(window_, panel_);
    gtk_widget_destroy(window_);
    g_object_unref(window_);
  }

  void Show() override {
    // A GtkWindow holds a single child, so the previous content has to go before new content is
    // added.
    if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(window_))) gtk_widget_destroy(child);
    PreviewItem* item = panel_->current_item();
    GtkWidget* shown = nullptr;
    if (item != nullptr) {
      gtk_window_set_title(GTK_WINDOW(window_), item->PreviewItemTitle().c_str());
      if (std::optional<std::string> path = item->PreviewItemPath()) {
        // The picture is fitted into 1280 by 960 with its proportions kept: one of 4000 by 2000 is
        // loaded at 1280 by 640. A file that is not a readable image gives null, and the item's
        // title is shown as a label instead.
        GdkPixbuf* picture = gdk_pixbuf_new_from_file_at_scale(path->c_str(), 1280, 960,
                                                                TRUE, nullptr);
        if (picture != nullptr) {
          shown = gtk_image_new_from_pixbuf(picture);
          g_object_unref(picture);
        }
      }
      if (shown == nullptr) shown = gtk_label_new(item->PreviewItemTitle().c_str());
    } else {
      shown = gtk_spinner_new();
      gtk_spinner_start(GTK_SPINNER(shown));
    }
    gtk_container_add(GTK_CONTAINER(window_), shown);
    gtk_widget_show_all(window_);
    gtk_window_present(GTK_WINDOW(window_));
  }
  void Hide() override { gtk_widget_hide(window_); }

 private:
  PreviewPanel* const panel_;
  GtkWidget* window_;
};

}  // namespace

std::unique_ptr<PreviewPanelPeer> GtkDesktop::NewPreviewPanelPeer(PreviewPanel* panel) {
  // With web views, any file a web view can show is previewed in one.
  if (WebContext::CurrentIfAny() != nullptr) return std::make_unique<WebViewPreviewPeer>(panel);
  return std::make_unique<GtkPreviewPeer>(panel);
}

}  // namespace platform
