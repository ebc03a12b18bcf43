// The page's requests of its window: the FromJs operations the content view
// answers. Each handler holds the view weakly (the view owns the bridge,
// which owns the handlers). A responder handler answers exactly once on
// every path: work done elsewhere answers through a PendingAnswer, which
// gives the failure answer when the work ends without reporting.

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bridge.pb.h"
#include "cocoa/Core/js_native_bridge.h"
#include "cocoa/Core/localization.h"
#include "desktop/mac/Desktop/Core/application.h"
#include "desktop/mac/Desktop/Core/multi_account.h"
#include "desktop/mac/Desktop/Core/syncer.h"
#include "desktop/mac/Desktop/WebView/content_navigation_policy.h"
#include "desktop/mac/Desktop/WebView/content_view.h"
#include "desktop/mac/Desktop/WebView/content_view_services.h"
#include "desktop/mac/Desktop/WebView/content_views.h"
#include "desktop/mac/Desktop/WebView/content_web_view_routing.h"
#include "platform/alert.h"
#include "platform/desktop.h"
#include "platform/main_loop.h"
#include "platform/operation_queue.h"
#include "platform/platform.h"
#include "platform/system_services.h"
#include "platform/url.h"
#include "platform/weak_ptr.h"
#include "platform/window.h"
#include "syncer.pb.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/utf8.h"
#include "syncer/core/search/autocomplete.h"
#include "syncer/core/store/database.h"

using proto::bridge::FromJs;
using proto::bridge::FromJsResponse;

namespace {

// Stands in for a page title that is empty or malformed. SetForegroundObject still appends the
// syncer's subtitle to it, so an empty title with the subtitle "Work" shows as "Drux - Work".
constexpr char kDefaultTitle[] = "Drux";

// Page strings that are not UTF-8 read as empty.
std::string Utf8(const std::string& text) {
  // Malformed text becomes an empty string, not an error, so a caller for which empty has a
  // meaning of its own must test for it, as OpenObjectInExistingWindow does with the thread id.
  return syncer::IsValidUtf8(text) ? text : std::string();
}

// Keeps "not sent" apart from "sent but unusable": an absent field gives nullopt, while a present
// field that is not UTF-8 gives an empty string. Callers that test only for a value therefore
// treat the malformed field as given.
std::optional<std::string> Utf8If(bool present, const std::string& text) {
  return present ? std::optional(Utf8(text)) : std::nullopt;
}

std::string Translate(std::string_view key) { return Localization::instance()->Translate(key); }

// One answer to the page, given on the main thread whichever thread the
// work reports on; `fallback` when every copy of the work's callback went
// without a call.
class PendingAnswer {
 public:
  // Held through a shared_ptr captured by the work's callback, so the destructor runs when the
  // last copy of that callback is dropped. That is what turns an unreported end into the fallback
  // answer.
  PendingAnswer(JsNativeBridge::Responder responder, FromJsResponse fallback)
      : responder_(std::move(responder)), fallback_(std::move(fallback)) {}
  ~PendingAnswer() {
    // The exchange returns the earlier value, so only the first of Answer and the destructor
    // posts. After a normal answer this reads true and the fallback is discarded.
    if (!answered_.exchange(true)) Post(std::move(fallback_));
  }

  // A copy would carry its own flag and responder, and its destructor could then answer the page a
  // second time.
  PendingAnswer(const PendingAnswer&) = delete;
  PendingAnswer& operator=(const PendingAnswer&) = delete;

  void Answer(FromJsResponse response) {
    // Of several calls, even on different threads, the first one wins and the later ones are
    // dropped without a trace.
    if (!answered_.exchange(true)) Post(std::move(response));
  }

 private:
  void Post(FromJsResponse response) {
    // The closure takes copies and captures nothing through `this`. It has to: when the destructor
    // posts the fallback, this object is gone before the main loop runs the closure.
    platform::Platform::Current()->main_loop()->Post(
        [responder = responder_, response = std::move(response)] {
          responder.Respond(response);
        });
  }

  const JsNativeBridge::Responder responder_;
  // Not const, unlike the responder, because the destructor moves it into the posted answer.
  FromJsResponse fallback_;
  std::atomic<bool> answered_{false};
};

// Builds the real result, the failure fallback and the answer for a view that is gone, so the page
// gets the same shape of message in all three cases.
FromJsResponse PrintAnswer(bool success) {
  FromJsResponse response;
  response.mutable_print_document()->set_success(success);
  return response;
}

FromJsResponse ExportAnswer(bool success) {
  FromJsResponse response;
  response.mutable_export_to_file()->set_success(success);
  return response;
}

FromJsResponse OpenedAnswer(bool did_open) {
  FromJsResponse response;
  response.mutable_open_object_in_existing_window()->set_did_open(did_open);
  return response;
}

// The signed-in accounts of the program; none without a container.
size_t SignedInAccountCount() {
  const Application* container = Application::instance();
  return container != nullptr ? container->multi_account().accounts()->size() : 0;
}

// False without a container, which sends SwitchAccount on to the login window instead of opening
// one for the account.
bool AccountIsSignedIn(const std::string& user_id) {
  const Application* container = Application::instance();
  return container != nullptr && container->multi_account().AccountForUserId(user_id);
}

// What SWITCH_ACCOUNT reads of the accounts' users in the store.
struct SwitchTarget {
  std::optional<std::string> multi_account_id;
  std::optional<std::string> email;
  std::optional<std::string> company_id;
};

// Runs on the syncer's operation queue, so it takes everything as arguments and touches no view. A
// null database gives an empty target.
SwitchTarget ReadSwitchTarget(syncer::Database* database, const std::string& own_user_id,
                              const std::string& target_user_id, bool need_multi_account_id) {
  SwitchTarget target;
  if (database == nullptr) return target;
  syncer::User own;
  // The view's own user is loaded only when the program has no multi-account id yet. Otherwise the
  // id stays unset and the caller leaves the existing one alone.
  if (need_multi_account_id && database->LoadObject(own_user_id, &own, true) &&
      own.has_multi_account_id()) {
    target.multi_account_id = own.multi_account_id();
  }
  syncer::User user;
  // An empty user id, which is also what a malformed one from the page becomes, skips the lookup
  // and leaves email and company unset.
  if (!target_user_id.empty() && database->LoadObject(target_user_id, &user, true)) {
    // Only the first address is used, and the size is checked first because a user may have none.
    if (user.emails_size() > 0) target.email = user.emails(0).address();
    if (user.has_company_data() && user.company_data().has_id()) {
      target.company_id = user.company_data().id();
    }
  }
  return target;
}

}  // namespace

// Registers the handlers with bridge_, which must exist by then. They are plain function pointers,
// so they cannot capture the view by accident: each gets it as an argument, looked up through the
// weak pointer when the message arrives. The two helper lambdas capture `this` but are used only
// during this call.
void ContentView::InitJsBridgeHandlers() {
  const platform::WeakPtr<ContentView> weak = weak_factory_.GetWeakPtr();
  auto plain = [this, weak](FromJs::Op op, void (*handle)(ContentView*, const FromJs&)) {
    // There is nobody to answer for these operations, so nothing is sent back to the page from
    // here.
    bridge_->HandleOp(op, platform::BindWeak(weak, handle));
  };
  // A responder handler whose view is gone answers `gone` at once.
  auto answering = [this, weak](FromJs::Op op,
                                void (*handle)(ContentView*, const FromJs&,
                                               JsNativeBridge::Responder),
                                FromJsResponse gone) {
    // The responder is moved into exactly one of the two branches' use: either the handler takes
    // over the duty to answer, or `gone` is sent here. A handler passed to `answering` must
    // therefore answer, or hand the responder on, on each of its paths.
    bridge_->HandleOpWithResponder(
        op, [weak, handle, gone](const FromJs& message, JsNativeBridge::Responder responder) {
          if (ContentView* view = weak.get()) {
            handle(view, message, std::move(responder));
          } else {
            responder.Respond(gone);
          }
        });
  };

  // --- State the page reports -----------------------------------------------------

  plain(FromJs::WATCHDOG_PONG,
        [](ContentView* view, const FromJs&) { view->DidReceiveWatchdogPong(); });
  plain(FromJs::LOCAL_HISTORY_STATE_CHANGE, [](ContentView* view, const FromJs& message) {
    const FromJs::LocalHistoryStateChange& state = message.local_history_state_change();
    view->SetEditorUndoState(state.can_undo(), state.can_redo());
  });
  plain(FromJs::SET_OPEN_MOLE_OBJECT_IDS, [](ContentView* view, const FromJs& message) {
    // The set drops duplicates, and ids that are not UTF-8 all fall together into one empty entry.
    // The result is handed over as a complete set, not as additions to an earlier one.
    std::set<std::string> ids;
    for (const std::string& id : message.set_open_mole_object_ids().object_ids()) {
      ids.insert(Utf8(id));
    }
    view->SetMoleObjectIds(std::move(ids));
  });
  plain(FromJs::SET_ACTIVE_DOCUMENT_EDITOR, [](ContentView* view, const FromJs& message) {
    const FromJs::SetActiveDocumentEditor& editor = message.set_active_document_editor();
    view->SetActiveDocumentEditorId(Utf8If(editor.has_document_id(), editor.document_id()));
  });
  plain(FromJs::SET_FOREGROUND_OBJECT, [](ContentView* view, const FromJs& message) {
    view->SetForegroundObject(message.set_foreground_object());
  });
  plain(FromJs::DID_RENDER_APP, [](ContentView* view, const FromJs&) { view->DidRenderApp(); });
  plain(FromJs::VIEW_STATE_CHANGE, [](ContentView* view, const FromJs& message) {
    const FromJs::ViewStateChange& state = message.view_state_change();
    view->SetViewState(state.drawer_pinned(), state.has_conversation(),
                       state.showing_conversation());
  });

  // --- Links and the clipboard --------------------------------------------------------

  plain(FromJs::OPEN_LINK, [](ContentView* view, const FromJs& message) {
    view->OpenLink(Utf8(message.open_link().url()));
  });
  plain(FromJs::SET_CLIPBOARD_DATA, [](ContentView*, const FromJs& message) {
    const proto::bridge::Clipboard& clipboard = message.set_clipboard_data().clipboard();
    platform::Pasteboard* pasteboard =
        platform::Desktop::Current()->system_services()->general_pasteboard();
    // Text and HTML are passed separately as optionals, so a format the page left out arrives as
    // nullopt and not as an empty string.
    pasteboard->SetContents(Utf8If(clipboard.has_text(), clipboard.text()),
                            Utf8If(clipboard.has_html(), clipboard.html()));
  });
  plain(FromJs::COPY_SELECTION_TO_CLIPBOARD,
        [](ContentView* view, const FromJs&) { view->web_view()->Copy(); });
  plain(FromJs::CUT_SELECTION_TO_CLIPBOARD,
        [](ContentView* view, const FromJs&) { view->web_view()->Cut(); });
  plain(FromJs::PASTE_SELECTION_FROM_CLIPBOARD,
        [](ContentView* view, const FromJs&) { view->web_view()->Paste(); });

  // --- The push channel ----------------------------------------------------------------

  plain(FromJs::SEND_TRANSIENT_SECTIONS, [](ContentView* view, const FromJs& message) {
    // A view can be without a syncer, as the checks in this group show. The message is then
    // dropped silently, since the page expects no answer to it.
    if (view->syncer_ == nullptr) return;
    const FromJs::SendTransientSections& sent = message.send_transient_sections();
    view->syncer_->SendTransientSections(sent.transient_sections(), Utf8(sent.thread_id()));
  });
  plain(FromJs::SEND_PRESENCE, [](ContentView* view, const FromJs& message) {
    if (view->syncer_ == nullptr) return;
    // The window index goes along with the session, as it does with the root ids below, so the
    // syncer can tell which window reported.
    view->syncer_->SendPresence(message.send_presence().session(), view->window_index_);
  });
  plain(FromJs::SEND_ROOT_IDS_SUBSCRIPTION, [](ContentView* view, const FromJs& message) {
    if (view->syncer_ == nullptr) return;
    std::vector<std::string> root_ids;
    for (const std::string& id : message.send_root_ids_subscription().root_ids()) {
      root_ids.push_back(Utf8(id));
    }
    view->syncer_->RecordRootIdsSubscription(std::move(root_ids),
                                             static_cast<int32_t>(view->window_index_));
  });
  // Registered directly and not through `answering`, because it uses nothing of the view and so
  // needs no answer for a missing one. The response goes out after the routing call has returned,
  // and carries no fields.
  bridge_->HandleOpWithResponder(
      FromJs::WILL_SEND_PROXIED_REQUEST, [](const FromJs&, JsNativeBridge::Responder responder) {
        ContentWebViewRouting::WillSendProxiedRequest();
        responder.Respond(FromJsResponse());
      });

  // --- Accounts ---------------------------------------------------------------------

  plain(FromJs::LOGOUT, [](ContentView* view, const FromJs&) { view->Logout(); });
  plain(FromJs::SWITCH_ACCOUNT, [](ContentView* view, const FromJs& message) {
    view->SwitchAccount(Utf8(message.switch_account().user_id()));
  });
  plain(FromJs::SOFT_RELOAD_ALL_TABS, [](ContentView* view, const FromJs&) {
    // A reload may close or open windows: go by the views of now.
    const std::vector<ContentView*> views = view->views_->views();
    for (ContentView* each : views) {
      const std::vector<ContentView*>& live = view->views_->views();
      // The search compares addresses and reads nothing through `each`, so a view that left the
      // list during an earlier pass is skipped. A view opened meanwhile is not in the copy and is
      // not reloaded by this loop.
      if (std::find(live.begin(), live.end(), each) != live.end()) each->ContentViewSoftReload();
    }
  });

  // --- Alerts, files and downloads ------------------------------------------------------

  {
    FromJsResponse gone;
    // Called only for its effect: asking for the mutable field marks it as set, so the page
    // receives a dialog answer with the default index and not an empty response.
    gone.mutable_run_modal_dialog();
    answering(FromJs::RUN_MODAL_DIALOG,
              [](ContentView* view, const FromJs& message, JsNativeBridge::Responder responder) {
                view->RunModalDialog(message.run_modal_dialog(), std::move(responder));
              },
              gone);
  }
  answering(FromJs::PRINT_DOCUMENT,
            [](ContentView* view, const FromJs& message, JsNativeBridge::Responder responder) {
              view->PrintDocument(message.print_document(), std::move(responder));
            },
            PrintAnswer(false));
  answering(FromJs::EXPORT_TO_FILE,
            [](ContentView* view, const FromJs& message, JsNativeBridge::Responder responder) {
              view->ExportToFile(message.export_to_file(), std::move(responder));
            },
            ExportAnswer(false));
  answering(FromJs::IMPORT_FILE,
            [](ContentView* view, const FromJs& message, JsNativeBridge::Responder responder) {
              view->ImportFile(message.import_file(), std::move(responder));
            },
            FromJsResponse());
  // No responder here: when the download manager is missing, the log line is the only sign that
  // nothing was saved.
  plain(FromJs::DOWNLOAD_FILE, [](ContentView* view, const FromJs& message) {
    const FromJs::DownloadFile& download = message.download_file();
    ContentViewDownloads* downloads = view->views_->services().downloads;
    if (downloads == nullptr) {
      LOG(ERROR) << "Window " << view->window_index_ << ": no download manager; nothing saved";
      return;
    }
    downloads->DownloadBlob(Utf8(download.file().hash()), Utf8(download.thread_id()),
                            Utf8If(download.has_secret_path(), download.secret_path()),
                            Utf8If(download.file().has_name(), download.file().name()),
                            view->user_id_);
  });

  // --- Opening objects in windows ------------------------------------------------------

  plain(FromJs::OPEN_OBJECT_IN_NEW_WINDOW, [](ContentView* view, const FromJs& message) {
    view->OpenObjectInNewWindow(message.open_object_in_new_window());
  });
  answering(FromJs::OPEN_OBJECT_IN_EXISTING_WINDOW,
            [](ContentView* view, const FromJs& message, JsNativeBridge::Responder responder) {
              // The lookup finishes within the call, so the responder is used directly and no
              // PendingAnswer is needed.
              responder.Respond(
                  OpenedAnswer(view->OpenObjectInExistingWindow(
                      message.open_object_in_existing_window())));
            },
            OpenedAnswer(false));
}

// --- What the handlers do ---------------------------------------------------------------

void ContentView::DidRenderApp() {
  // Set before the delegate is told, and also when there is no delegate to tell.
  rendered_app_ = true;
  if (delegate_ != nullptr) delegate_->ContentViewDidRenderApp(this);
}

void ContentView::SetForegroundObject(const FromJs::SetForegroundObject& foreground) {
  const std::string id = Utf8(foreground.id());
  // Must be worked out before active_object_id_ is overwritten. An earlier id that was empty
  // counts as a change even if the new one is empty too: "a" after "a" gives false, while "a"
  // after "" and "" after "" both give true.
  const bool changed = id != active_object_id_ || active_object_id_.empty();
  active_object_id_ = id;
  std::string title = Utf8(foreground.title());
  if (title.empty()) title = kDefaultTitle;
  if (syncer_ != nullptr && !syncer_->subtitle().empty()) {
    title += " - " + syncer_->subtitle();
  }
  // The title is rebuilt on each message, whether or not the object changed, so a renamed object
  // or a new subtitle shows up without a switch.
  if (window_ != nullptr) window_->SetTitle(title);
  SetCanGoBack(foreground.can_go_back());
  SetCanGoForward(foreground.can_go_forward());
  // Comes last, so that whatever reacts to the change finds the new id, window title and back and
  // forward state already in place.
  if (changed) ActiveObjectChanged();
}

// Only links for the browser or the mail program leave the program; the
// program's own links go to its URL handling; anything else (files, other
// programs' schemes) is refused.
void ContentView::OpenLink(const std::string& text) {
  // Braces are percent-encoded before parsing, since they are not legal in a URL as they stand:
  // "x/{id}" becomes "x/%7Bid%7D". Other characters pass unchanged, and an existing "%7B" is not
  // encoded twice because the percent sign is left alone.
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    if (c == '{') {
      escaped += "%7B";
    } else if (c == '}') {
      escaped += "%7D";
    } else {
      escaped += c;
    }
  }
  // Parsing decides whether the link is usable at all and supplies the scheme for the refusal
  // message. What is handed on below is the escaped text, not the parsed form.
  const std::optional<platform::Url> url = platform::Url::Parse(escaped);
  if (!url) {
    LOG(WARN) << "Could not parse URL from a link of " << text.size() << " bytes";
    return;
  }
  switch (ContentNavigationPolicy::ExternalScheme(escaped)) {
    case ContentNavigationPolicy::Navigation::kOpenDruxUrl:
      // Without a delegate the program's own link is dropped, not passed to the system instead.
      if (ContentViewsDelegate* delegate = views_->services().delegate) {
        delegate->HandleDruxUrl(escaped);
      }
      return;
    case ContentNavigationPolicy::Navigation::kOpenExternally:
      platform::Desktop::Current()->system_services()->OpenUrl(escaped);
      return;
    default:
      LOG(WARN) << "Refused to open a link of scheme \"" << url->scheme()
                << "\" from window " << window_index_;
      return;
  }
}

void ContentView::Logout() {
  ContentViewAccountActions* actions = views_->services().account_actions;
  if (actions == nullptr) {
    LOG(ERROR) << "Window " << window_index_ << ": signing out is not available";
    return;
  }
  // With no account or just one, "all accounts" and "only this account" would mean the same, so
  // the question is skipped.
  if (SignedInAccountCount() < 2) {
    actions->Logout();
    return;
  }
  platform::Alert alert;
  alert.style = platform::AlertStyle::kWarning;
  alert.message_text = Translate("Sign Out");
  alert.informative_text =
      Translate("Do you want to sign out of all your Drux accounts or only this account?");
  // The order matters: the first button added returns kAlertFirstButtonReturn, which the test
  // below reads as "All Accounts". Any other result signs out this account alone.
  alert.AddButton(Translate("All Accounts"));
  alert.AddButton(Translate("Only This Account"));
  // Copied before the alert runs. Together with the local `actions`, it means that nothing after
  // RunModal reads a member of the view.
  const std::string user_id = user_id_;
  // The modal run turns the main loop: the view may be gone after it.
  if (alert.RunModal() == platform::kAlertFirstButtonReturn) {
    actions->Logout();
  } else {
    actions->LogoutForUser(user_id);
  }
}

void ContentView::SwitchAccount(const std::string& user_id) {
  ContentViewAccountActions* actions = views_->services().account_actions;
  if (actions == nullptr) {
    LOG(ERROR) << "Window " << window_index_ << ": switching accounts is not available";
    return;
  }
  // An account that is already signed in needs only its window. The rest of the method prepares a
  // login for one that is not.
  if (!user_id.empty() && AccountIsSignedIn(user_id)) {
    actions->OpenDefaultWindowForUserId(user_id);
    return;
  }
  const Application* container = Application::instance();
  // Without a container the id cannot be checked, so it counts as missing and is read from the
  // store.
  const bool need_multi_account_id =
      container == nullptr || container->multi_account().multi_account_id().empty();
  platform::OperationQueue* queue = syncer_ != nullptr ? syncer_->operation_queue() : nullptr;
  // Captures the actions pointer and not the view, since it may run after the view has closed. The
  // multi-account id is set before the login is shown, so that the login starts with it in place.
  auto finish = [actions](const SwitchTarget& target) {
    if (target.multi_account_id) actions->SetMultiAccountId(*target.multi_account_id);
    actions->ShowLoginForEmail(target.email, target.company_id);
  };
  if (queue == nullptr) {
    // With no queue there is no store to read: the login opens at once, with neither email nor
    // company, and the multi-account id is left as it was.
    finish(SwitchTarget());
    return;
  }
  // The store is read on the account's queue, the answer used on the main
  // thread; the engine owner stays alive for the read.
  std::shared_ptr<Syncer> syncer = syncer_;
  const std::string own_user_id = user_id_;
  // Fetched here and captured, so the operation on the queue does not have to look up the platform
  // itself.
  platform::MainLoop* main_loop = platform::Platform::Current()->main_loop();
  // All captures are values or shared ownership and `this` is not among them, so the view may be
  // destroyed while the read waits in the queue.
  queue->AddOperation([syncer, own_user_id, user_id, need_multi_account_id, main_loop, finish] {
    const SwitchTarget target =
        ReadSwitchTarget(syncer->database(), own_user_id, user_id, need_multi_account_id);
    main_loop->Post([target, finish] { finish(target); });
  });
}

void ContentView::RunModalDialog(const FromJs::RunModalDialog& request,
                                 JsNativeBridge::Responder responder) {
  auto alert = std::make_unique<platform::Alert>();
  if (request.has_title()) alert->message_text = Utf8(request.title());
  if (request.has_message()) alert->informative_text = Utf8(request.message());
  // A label that is not UTF-8 still gets a button, with empty text. Skipping it would shift the
  // later buttons and make the answered index point at the wrong label.
  for (const std::string& label : request.button_labels()) alert->AddButton(Utf8(label));
  const bool labelled = request.button_labels_size() > 0;
  platform::Alert* shown = alert.get();
  // dialogs_ owns the alert while the sheet is up. `shown` stays valid after the move because the
  // unique_ptr hands over the same object.
  dialogs_.push_back(std::move(alert));
  // The page's popovers are no windows of the responder chain: the view
  // tells its own managers, whichever window is key.
  for (const auto& manager : managers_) manager->ContentViewSheetWillBegin();
  shown->BeginSheetModal(
      window_, [weak = weak_factory_.GetWeakPtr(), shown, labelled,
                responder = std::move(responder)](int response) {
        // Only telling the managers depends on the view. The page is answered either way, because
        // the responder lives in this closure.
        if (ContentView* view = weak.get()) {
          for (const auto& manager : view->managers_) manager->ContentViewSheetDidComplete();
        }
        // A labelled button answers its label's index; the default button
        // the platform's return code.
        FromJsResponse answer;
        // Return codes start at kAlertFirstButtonReturn, so subtracting it gives a zero-based
        // index: the first label answers 0, and a code one higher answers 1.
        answer.mutable_run_modal_dialog()->set_selected_button_index(
            labelled ? response - platform::kAlertFirstButtonReturn : response);
        responder.Respond(answer);
        // The alert is still on the stack that answered it.
        platform::Platform::Current()->main_loop()->Post(
            platform::BindWeak(weak, [shown](ContentView* view) {
              // Found by address, not by position, since other dialogs may have been added or
              // removed in the meantime. If the view is gone, BindWeak skips this step.
              std::erase_if(view->dialogs_,
                            [shown](const auto& dialog) { return dialog.get() == shown; });
            }));
      });
}

namespace {

// Copies the request into a value that owns its strings, so the file actions do not depend on the
// message outliving the handler. File type and table id keep their defaults here; only the export
// request fills them.
DocumentConversion ConversionOf(const FromJs::PrintDocument& request) {
  DocumentConversion document;
  document.document_id = Utf8(request.document_id());
  document.secret_path = Utf8(request.secret_path());
  document.document_html = Utf8(request.document_html());
  document.print_options = Utf8(request.print_options());
  document.print_options_binary = Utf8(request.print_options_binary());
  document.blob_ids = Utf8(request.blob_ids());
  return document;
}

DocumentConversion ConversionOf(const FromJs::ExportToFile& request) {
  DocumentConversion document;
  document.file_type = request.file_type();
  document.document_id = Utf8(request.document_id());
  document.secret_path = Utf8(request.secret_path());
  document.table_id = Utf8(request.table_id());
  document.document_html = Utf8(request.document_html());
  document.print_options = Utf8(request.print_options());
  document.print_options_binary = Utf8(request.print_options_binary());
  document.blob_ids = Utf8(request.blob_ids());
  return document;
}

}  // namespace

void ContentView::PrintDocument(const FromJs::PrintDocument& request,
                                JsNativeBridge::Responder responder) {
  // Created before the check for file actions, so the early return needs no answer of its own:
  // dropping `pending` posts the failure.
  auto pending = std::make_shared<PendingAnswer>(std::move(responder), PrintAnswer(false));
  ContentViewFileActions* files = views_->services().file_actions;
  if (files == nullptr) {
    LOG(ERROR) << "Window " << window_index_ << ": printing is not available";
    return;
  }
  files->PrintDocument(user_id_, ConversionOf(request), window_,
                       [pending](bool success) { pending->Answer(PrintAnswer(success)); });
}

void ContentView::ExportToFile(const FromJs::ExportToFile& request,
                               JsNativeBridge::Responder responder) {
  // The same pattern as PrintDocument: an early return, or a callback dropped without a call,
  // answers with success false.
  auto pending = std::make_shared<PendingAnswer>(std::move(responder), ExportAnswer(false));
  ContentViewFileActions* files = views_->services().file_actions;
  if (files == nullptr) {
    LOG(ERROR) << "Window " << window_index_ << ": exporting is not available";
    return;
  }
  files->ExportToFile(user_id_, ConversionOf(request), window_,
                      [pending](bool success) { pending->Answer(ExportAnswer(success)); });
}

void ContentView::ImportFile(const FromJs::ImportFile& request,
                             JsNativeBridge::Responder responder) {
  FromJsResponse unavailable;
  // Translated now, while still in the handler, because the fallback may be posted later from
  // whichever thread drops the last callback.
  unavailable.mutable_import_file()->set_error_message(Translate("The file could not be imported."));
  auto pending = std::make_shared<PendingAnswer>(std::move(responder), unavailable);
  ContentViewFileActions* files = views_->services().file_actions;
  if (files == nullptr) {
    LOG(ERROR) << "Window " << window_index_ << ": importing is not available";
    return;
  }
  files->ImportFileToFolder(
      Utf8If(request.has_folder_id(), request.folder_id()), user_id_,
      [pending](const std::optional<std::string>& thread_id,
                const std::optional<std::string>& error_message) {
        FromJsResponse answer;
        // The two values are copied only if present, so a report with neither leaves import_file
        // unset in the answer.
        if (thread_id) answer.mutable_import_file()->set_thread_id(*thread_id);
        if (error_message) answer.mutable_import_file()->set_error_message(*error_message);
        pending->Answer(std::move(answer));
      });
}

// The missing syncer, database or autocomplete index and the unknown path all end in the same
// nullopt, so callers cannot tell them apart. The log names the window but not the path.
std::optional<std::string> ContentView::ObjectIdForSecretPath(const std::string& secret_path) {
  syncer::Database* database = syncer_ != nullptr ? syncer_->database() : nullptr;
  syncer::Autocomplete* autocomplete = database != nullptr ? database->autocomplete() : nullptr;
  std::string found;
  if (autocomplete != nullptr && autocomplete->GetIdForSecretPath(secret_path, &found)) {
    return found;
  }
  LOG(ERROR) << "Unknown secret path in window " << window_index_;
  return std::nullopt;
}

void ContentView::OpenObjectInNewWindow(const FromJs::OpenObjectInNewWindow& request) {
  const std::optional<std::string> secret_path =
      Utf8If(request.has_secret_path(), request.secret_path());
  std::optional<std::string> object_id = Utf8If(request.has_object_id(), request.object_id());
  if (!object_id && !secret_path) {
    LOG(ERROR) << "OPEN_OBJECT_IN_NEW_WINDOW with no parameter";
    return;
  }
  // An object id from the page wins, and the store is asked only when there is none. The secret
  // path is passed on to the delegate in both cases.
  if (!object_id) object_id = ObjectIdForSecretPath(*secret_path);
  if (!object_id || delegate_ == nullptr) return;
  delegate_->ContentViewOpenWindowWithObjectId(this, *object_id, secret_path,
                                               request.open_in_background());
}

// Returns whether a window was found and focused, which becomes did_open in the answer. Unlike the
// new-window request, it also needs a thread id to know which window to look for.
bool ContentView::OpenObjectInExistingWindow(const FromJs::OpenObjectInExistingWindow& request) {
  const std::optional<std::string> thread_id =
      Utf8If(request.has_thread_id(), request.thread_id());
  const std::optional<std::string> secret_path =
      Utf8If(request.has_secret_path(), request.secret_path());
  std::optional<std::string> object_id = Utf8If(request.has_object_id(), request.object_id());
  if (!object_id && secret_path) {
    object_id = ObjectIdForSecretPath(*secret_path);
    // An unknown secret path ends here with false, before the delegate is asked. A request with
    // neither id nor path falls through to the check below, with the same result.
    if (!object_id) return false;
  }
  // Without a thread there is no window to look for: an empty id would
  // match a window on its start screen.
  if (!object_id || !thread_id || thread_id->empty() || delegate_ == nullptr) return false;
  return delegate_->ContentViewFocusExistingWindowWithObjectId(this, *object_id, *thread_id,
                                                               secret_path);
}
