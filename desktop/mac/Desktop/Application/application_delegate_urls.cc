// The application delegate's routes from outside: links of the product
// scheme, browser sign-in returns, files, continued activities, index hits
// and universal links, each turned into a launch item.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cocoa/Core/deployment.h"
#include "cocoa/Core/url_coding.h"
#include "desktop/mac/Desktop/Application/application_delegate.h"
#include "desktop/mac/Desktop/Application/incoming_routes.h"
#include "desktop/mac/Desktop/Core/application.h"
#include "desktop/mac/Desktop/Core/drux_url.h"
#include "desktop/mac/Desktop/Core/multi_account.h"
#include "desktop/mac/Desktop/Core/parsed_drux_url.h"
#include "desktop/mac/Desktop/Core/syncer.h"
#include "desktop/mac/Desktop/Spotlight/spotlight_activity.h"
#include "platform/alert.h"
#include "platform/desktop.h"
#include "platform/incoming.h"
#include "platform/main_loop.h"
#include "platform/platform.h"
#include "platform/system_services.h"
#include "platform/url.h"
#include "platform/user_info.h"
#include "syncer/core/base/log.h"

namespace {

// Length tells the kinds of id apart: 11 characters are read as an object id, 12 as a secret path,
// so these two must stay different.
constexpr size_t kObjectIdLength = 11;
constexpr size_t kSecretPathLength = 12;
// An object inside a document, as the link parser reads it.
constexpr size_t kComposedIdLength = 25;

// Written exactly so: the system hands over "DRUX:" links too.
constexpr std::string_view kDruxSchemePrefix = "drux:";
// This does not begin with "drux:", since its fifth character is '-' and not ':', so no text
// matches both prefixes.
constexpr std::string_view kDruxLoginSchemePrefix = "drux-login:";
constexpr char kDogfoodHost[] = "dogfood";
// Compared with host and path joined, so a link with anything further in its path does not match.
constexpr char kOpenHostAndPath[] = "open";

constexpr char kSpotlightOpenMetric[] = "spotlight_open";
constexpr char kUniversalLinkMetric[] = "universal_link_open_received";

constexpr double kSimulateFromBackgroundDelaySeconds = 1.0;

// Plain ASCII ranges keep the answer independent of the locale, and a char with a negative value
// is simply refused; passed to isalnum it would be undefined.
bool IsIdCharacter(char c) {
  return ('A' <= c && c <= 'Z') || ('a' <= c && c <= 'z') || ('0' <= c && c <= '9');
}

// Whether `id`, from outside, is the id alphabet in one of `lengths`. The
// WARN line gives the length only: a secret path is as good as a password.
bool IsIncomingId(std::string_view what, std::string_view id,
                  std::initializer_list<size_t> lengths) {
  // Both tests must hold: "abc%2Fdefgh" has the 11 characters of an object id but fails on '%'. An
  // empty text passes the alphabet loop and is refused by its length, as long as no caller lists
  // 0.
  bool length_fits = false;
  for (const size_t length : lengths) length_fits = length_fits || id.size() == length;
  bool alphabet_fits = true;
  for (const char c : id) alphabet_fits = alphabet_fits && IsIdCharacter(c);
  if (length_fits && alphabet_fits) return true;
  LOG(WARN) << "Incoming " << what << " of " << id.size() << " characters ignored: not an id";
  return false;
}

// A key present with an empty value gives an empty string, not nullopt, so callers that treat the
// two alike have to say so themselves.
std::optional<std::string> QueryValue(const QueryDictionary& query, const std::string& name) {
  auto it = query.find(name);
  if (it == query.end()) return std::nullopt;
  return it->second;
}

// The last dot-separated part of an activity type.
std::string_view TypeSuffix(std::string_view type) {
  // "org.drux.Drux.thread" gives "thread", and a type without a dot comes back whole. The view
  // points into the caller's text and must not outlive it.
  const size_t dot = type.rfind('.');
  return dot == std::string_view::npos ? type : type.substr(dot + 1);
}

platform::Application* SharedApplication() { return platform::Application::SharedIfAny(); }

void BringProgramForward() {
  if (platform::Application* app = SharedApplication()) app->Activate(true);
}

}  // namespace

// --- The get-URL entry -------------------------------------------------------------

void ApplicationDelegate::ApplicationOpenUrls(const std::vector<std::string>& urls) {
  // Links are handled one by one: a bad one is logged and skipped, and those after it still get
  // their turn.
  for (const std::string& text : urls) {
    std::optional<platform::Url> url = platform::ParseIncomingUrl(text);
    if (!url) {
      LOG(WARN) << "Incoming URL of " << text.size() << " characters ignored: not a URL";
      continue;
    }
    if (text.starts_with(kDruxSchemePrefix)) {
      // Comes before the link is examined, so a link that is refused further on still brings the
      // program forward.
      BringProgramForward();
      // The host alone decides. The loop must go on here, because HandleDruxUrl would take host
      // and path for an id.
      if (url->host() == kDogfoodHost) {
        if (incoming_routes_) {
          incoming_routes_->OpenDogfoodUrl(*url);
        } else {
          LOG(ERROR) << "No debug URL opener for a dogfood link; dropped";
        }
        continue;
      }
      HandleDruxUrl(*url);
    } else if (text.starts_with(kDruxLoginSchemePrefix)) {
      // Only the return of a browser sign-in the sign-in window started: it
      // names the page that window loads, and so whose account it signs in.
      if (!login_controller_ || !login_controller_->browser_login_pending()) {
        LOG(WARN) << "Browser sign-in return dropped: no browser sign-in is pending";
        continue;
      }
      // Placed after the pending check, so a return nobody waits for does not pull the program to
      // the front. Nothing here ends the waiting: a second return is dropped once the controller
      // no longer reports a pending sign-in.
      BringProgramForward();
      if (incoming_routes_) {
        incoming_routes_->BrowserLoginReturned(*url);
      } else {
        LOG(ERROR) << "No sign-in window for a browser sign-in return; dropped";
      }
    } else if (url->scheme() == "https" || url->scheme() == "http") {
      // No desktop hands web links to programs: one given on the command
      // line is what a universal link is elsewhere.
      platform::UserActivity activity;
      activity.activity_type = platform::kUserActivityTypeBrowsingWeb;
      activity.webpage_url = text;
      ApplicationContinueUserActivity(activity);
    } else {
      LOG(WARN) << "Incoming URL of " << text.size()
                << " characters ignored: not a scheme of the program";
    }
  }
}

// --- Product-scheme links ---------------------------------------------------------

void ApplicationDelegate::HandleDruxUrl(const platform::Url& url) {
  // A query that is missing or does not parse becomes an empty dictionary, so the lookups below
  // find nothing and the link can still open.
  const QueryDictionary query = URLCoding::ParsedQueryString(url).value_or(QueryDictionary());
  std::optional<std::string> user = QueryValue(query, "user");
  // "?user=" counts as naming no account, which lets the active one step in below.
  if (user && user->empty()) user.reset();
  // GCC 12 loses the engaged flag that guards the read and reports the
  // payload of an empty optional as read.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
  // Must come before the account lookup, whose warning writes the id out: by then it is known to
  // be 11 letters and digits.
  if (user && !IsIncomingId("user id", *user, {kObjectIdLength})) return;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  // With nobody active, the account stays as the link gave it, perhaps unset, and is settled in
  // OpenLaunchItem.
  if (const OptionalString active = ActiveUserId()) {
    if (!user) {
      user = active;
    } else if (!Application::instance()->multi_account().accounts()->contains(*user)) {
      LOG(WARN) << "A link names account " << *user << ", which is not signed in here";
      if (incoming_routes_) incoming_routes_->PromptToSwitchAccount();
      return;
    }
  }

  const std::string path = url.host() + url.path();
  if (path == kOpenHostAndPath) return;  // the program came forward; that is all
  auto item = std::make_shared<LaunchStateItem>();
  if (path.size() == kObjectIdLength) {
    if (!IsIncomingId("object id", path, {kObjectIdLength})) return;
    item->set_object_id(path);
  } else if (path.size() == kSecretPathLength) {
    if (!IsIncomingId("secret path", path, {kSecretPathLength})) return;
    item->secret_path = path;
    // The object is an extra to the secret path. One of the wrong length is passed over silently,
    // one outside the alphabet with a warning, and the path opens either way.
    const std::optional<std::string> object = QueryValue(query, "object");
    if (object && object->size() == kObjectIdLength &&
        IsIncomingId("object id", *object, {kObjectIdLength})) {
      item->set_object_id(*object);
    }
  } else {
    LOG(WARN) << "Link of " << path.size() << " characters names nothing to open";
    return;
  }
  item->user_id = user;
  item->source = QueryValue(query, "source");
  item->focus_window = true;
  // Any value that is not empty turns this on, even "0".
  item->open_copy_template_dialog = !QueryValue(query, "template").value_or("").empty();
  OpenLaunchItem(std::move(item));
}

// Entry for a link from a page. Unlike ApplicationOpenUrls it compares the parsed scheme, does not
// bring the program forward and has no dogfood branch.
void ApplicationDelegate::HandleDruxUrl(const std::string& text) {
  std::optional<platform::Url> url = platform::ParseIncomingUrl(text);
  if (!url || url->scheme() != DruxUrl::kScheme) {
    LOG(WARN) << "Page link of " << text.size() << " characters ignored: not a drux URL";
    return;
  }
  HandleDruxUrl(*url);
}

// --- Launch items ------------------------------------------------------------------

void ApplicationDelegate::OpenLaunchItem(std::shared_ptr<LaunchStateItem> item) {
  // Until start-up takes the queue, items wait there with their account unchecked. Start-up passes
  // them in here again, so an account signed out in the meantime is noticed then.
  if (!LaunchState::Consumed()) {
    LaunchState::AddPendingItem(std::move(item));
    return;
  }
  // An item without an account goes to whoever is active when it opens, which for a queued item
  // can be later than its arrival.
  const OptionalString user = item->user_id ? item->user_id : ActiveUserId();
  if (!user) {
    LOG(ERROR) << "Nobody is signed in to open a launch item for";
    return;
  }
  if (!CheckSignedIn(*user)) return;
  StartFlags flags;
  flags.open_copy_template_dialog = item->open_copy_template_dialog;
  flags.source = item->source;
  OpenWindowWithObjectId(item->object_id(), *user, item->secret_path, flags);
}

// From this call on, links and files are acted on at once instead of queued, so call it when
// start-up is ready to open what it gets. A second call returns an empty list.
LaunchState::Items ApplicationDelegate::TakeLaunchItemsForStartupWindows() {
  std::unique_ptr<LaunchState> pending = LaunchState::Consume();
  return pending ? pending->items() : LaunchState::Items();
}

// On false the failure has already been dealt with, by the prompt and perhaps a window for the
// active account, so the caller just stops.
bool ApplicationDelegate::CheckSignedIn(const std::string& user_id) {
  Application* container = Application::instance();
  if (container && container->SyncerForUserId(user_id)) return true;
  LOG(ERROR) << "Account " << user_id << " is not signed in; opening the active account instead";
  if (incoming_routes_) incoming_routes_->PromptToSwitchAccount();
  const OptionalString active = ActiveUserId();
  // The active account needs a syncer of its own, and must not be the account that was just found
  // to have none.
  if (active && container && *active != user_id && container->SyncerForUserId(*active)) {
    OpenDefaultWindowForUserId(*active);
  }
  return false;
}

// --- Opened files ------------------------------------------------------------------

void ApplicationDelegate::ApplicationOpenFiles(const std::vector<std::string>& paths) {
  std::vector<std::shared_ptr<ImportLaunchStateItem>> items;
  for (const std::string& path : paths) {
    items.push_back(std::make_shared<ImportLaunchStateItem>(path));
  }
  if (!LaunchState::Consumed()) {
    // Files join the same queue as links, so start-up gets both in the order they arrived.
    for (auto& item : items) LaunchState::AddPendingItem(std::move(item));
    return;
  }
  // Read once before the loop, so the files of one call go to the same account.
  const OptionalString active = ActiveUserId();
  if (!active) {
    LOG(ERROR) << "Nobody is signed in to import " << items.size() << " files for";
    return;
  }
  for (const auto& item : items) {
    if (incoming_routes_) {
      incoming_routes_->ImportFile(item->file_path(), *active);
    } else {
      LOG(ERROR) << "No file importer; a file handed to the program is dropped";
    }
  }
}

// --- Continued activities ----------------------------------------------------------

bool ApplicationDelegate::ApplicationWillContinueUserActivity(const std::string& /*type*/) {
  // Agrees to any type, as the content is not known yet; ApplicationContinueUserActivity may still
  // refuse it.
  return true;
}

bool ApplicationDelegate::ApplicationContinueUserActivity(
    const platform::UserActivity& activity) {
  // The answer for an index hit is final, even when it fails. A false from the window route below
  // instead lets the activity go on to the web link test.
  if (IsSpotlightActivity(activity)) return ContinueSpotlightActivity(activity);
  if (ContinueWindowActivity(activity)) return true;
  if (activity.activity_type == platform::kUserActivityTypeBrowsingWeb) {
    return ContinueUniversalLink(activity);
  }
  return false;
}

bool ApplicationDelegate::ContinueSpotlightActivity(const platform::UserActivity& activity) {
  const std::optional<SpotlightActivityTarget> target = GetTargetFromSpotlightActivity(activity);
  if (!target) {
    LOG(WARN) << "Index hit without an account and thread to open";
    return false;
  }
  if (!IsIncomingId("user id", target->user_id, {kObjectIdLength}) ||
      !IsIncomingId("object id", target->object_id, {kObjectIdLength})) {
    return false;
  }
  // The metric belongs to the account of the hit, not the active one. If that account has no
  // syncer the metric is skipped, but the item still goes on, and OpenLaunchItem deals with the
  // signed-out account.
  Application* container = Application::instance();
  if (Syncer* syncer = container ? container->SyncerForUserId(target->user_id) : nullptr) {
    syncer->RecordMetric(kSpotlightOpenMetric);
  }
  auto item = std::make_shared<LaunchStateItem>();
  item->set_object_id(target->object_id);
  item->user_id = target->user_id;
  item->source = kSpotlightOpenSource;
  item->focus_window = true;
  OpenLaunchItem(std::move(item));
  return true;
}

// Windows publish their thread or folder with its id as the title.
bool ApplicationDelegate::ContinueWindowActivity(const platform::UserActivity& activity) {
  const std::string_view type = TypeSuffix(activity.activity_type);
  // A copy, because the "title" entry of the user info may take its place.
  std::string title = activity.title;
  if (title.empty()) {
    if (const std::string* info = platform::UserInfoString(activity.user_info, "title")) {
      title = *info;
    }
  }
  if (title.empty() || (type != "thread" && type != "folder" && type != "message")) {
    return false;
  }
  if (!IsIncomingId("object id", title, {kObjectIdLength})) return false;
  auto item = std::make_shared<LaunchStateItem>();
  item->set_object_id(title);
  // The activity names no account, so the active one is noted now, before the item may have to
  // wait in the queue.
  item->user_id = ActiveUserId();
  item->focus_window = true;
  OpenLaunchItem(std::move(item));
  return true;
}

bool ApplicationDelegate::ContinueUniversalLink(const platform::UserActivity& activity) {
  std::optional<platform::Url> url =
      activity.webpage_url ? platform::ParseIncomingUrl(*activity.webpage_url) : std::nullopt;
  if (!url) {
    LOG(WARN) << "Universal link without a web page URL ignored";
    return false;
  }
  // Without a default syncer the metric is left out, and the parser is still called, with null for
  // the application and the queue.
  Application* container = Application::instance();
  Syncer* syncer = container ? container->DefaultSyncer() : nullptr;
  if (syncer) syncer->RecordMetric(kUniversalLinkMetric, {{"open_url", url->spec()}});
  // Taken now because the answer may come after the activity is gone; the callback keeps a number
  // and not the link's text.
  const size_t url_length = activity.webpage_url->size();
  DruxUrl::ParseUrl(*url, Application::HostInstance().web_base_url(),
                    syncer ? syncer->application() : nullptr,
                    syncer ? syncer->operation_queue() : nullptr,
                    platform::BindWeak(weak_factory_.GetWeakPtr(),
                                       [url_length](ApplicationDelegate* self,
                                                    const ParsedDruxUrl& parsed) {
                                         self->OpenParsedUniversalLink(parsed, url_length);
                                       }));
  // True means the link went to the parser, not that a window opens: an invite is first answered
  // by the servers.
  return true;
}

void ApplicationDelegate::OpenParsedUniversalLink(const ParsedDruxUrl& parsed,
                                                  size_t url_length) {
  // The link's text may hold a secret path or an invite: only its length
  // is logged.
  if (parsed.action == ParsedDruxUrl::kOpenLocation ||
      parsed.action == ParsedDruxUrl::kOpenElsewhere) {
    LOG(ERROR) << "Unhandled universal link, URL: (" << url_length << " characters)";
    return;
  }
  auto item = std::make_shared<LaunchStateItem>();
  // Length picks the branch again. A cell's id is "s:", 11 characters, ";" and 11 more: 2 + 11 + 1
  // + 11 = 25. Its ':' and ';' would fail IsIncomingId, so that branch does not call it.
  const std::string& id = parsed.identifier;
  if (id.size() == kSecretPathLength) {
    if (!IsIncomingId("secret path", id, {kSecretPathLength})) return;
    item->secret_path = id;
  } else if (id.size() == kObjectIdLength) {
    if (!IsIncomingId("object id", id, {kObjectIdLength})) return;
    item->set_object_id(id);
  } else if (id.size() == kComposedIdLength) {
    // A spreadsheet cell's id ("s:", ids, ";"): the parser checked its form.
    item->set_object_id(id);
  } else {
    LOG(ERROR) << "URL could not be parsed and opened, URL: (" << url_length << " characters)";
    return;
  }
  // Read when the parser answers, so an account switched to in the meantime is the one that gets
  // the window.
  item->user_id = ActiveUserId();
  item->source = parsed.source;
  item->focus_window = true;
  item->open_copy_template_dialog = (parsed.options & ParsedDruxUrl::kTemplateOption) != 0;
  OpenLaunchItem(std::move(item));
}

// --- Debug simulation and help -----------------------------------------------------

void ApplicationDelegate::SimulateUniversalLink() {
  platform::Alert alert;
  alert.message_text = "Open a Universal Link";
  alert.informative_text = "Enter a link:";
  alert.AddButton("Open");
  alert.AddButton("Open From Background");
  alert.AddButton("Cancel");
  alert.accessory_text_field.emplace();
  // Blocks until a button is pressed, so the text has to be read after it. Cancel matches neither
  // branch below and nothing happens.
  const int response = alert.RunModal();
  const std::string text = alert.field_text();
  if (response == platform::kAlertFirstButtonReturn) {
    SimulateUniversalLinkWithUrl(text);
  } else if (response == platform::kAlertSecondButtonReturn) {
    // Hiding and then unhiding without activation leaves the program in the background for the
    // link to arrive.
    if (platform::Application* app = SharedApplication()) {
      app->Hide();
      app->UnhideWithoutActivation();
    }
    // The text is captured by value, since this call has returned by the time the task runs; the
    // weak pointer covers a delegate destroyed within that second.
    platform::Platform::Current()->main_loop()->PostDelayed(
        kSimulateFromBackgroundDelaySeconds,
        platform::BindWeak(weak_factory_.GetWeakPtr(), [text](ApplicationDelegate* self) {
          self->SimulateUniversalLinkWithUrl(text);
        }));
  }
}

void ApplicationDelegate::SimulateUniversalLinkWithUrl(const std::string& text) {
  BringProgramForward();
  platform::UserActivity activity;
  activity.activity_type = platform::kUserActivityTypeBrowsingWeb;
  activity.webpage_url = text;
  ApplicationContinueUserActivity(activity);
}

void ApplicationDelegate::OpenHelp() {
  platform::Application* app = SharedApplication();
  // The test for a missing application comes first, so the desktop is not reached through null;
  // both failures log the same error.
  if (!app || !app->desktop()->system_services()->OpenUrl(Deployment::Current().help_url)) {
    LOG(ERROR) << "The help site could not be opened";
  }
}
