/*
 * Runs a web sign-in from the first page load to the hand-over of an account. Page navigations go
 * through DecidePolicyForNavigationAction, which answers the web view first and then acts on the
 * decision. A completion navigation and the callback of an authentication session both end in
 * HandleAccountInfo, while a return from the browser loads another page whose navigations pass the
 * same policy. The flag loading_ ties the parts together: while it is set, finished loads leave
 * the loading view up and failed loads raise no error sheet. Answers from sheets and sessions are
 * acted on in a later main loop turn, behind a weak pointer.
 */
#include "desktop/mac/Desktop/Login/login_controller.h"

#include <cstddef>
#include <cstdio>
#include <string>
#include <utility>

#include "cocoa/Core/deployment.h"
#include "cocoa/Core/localization.h"
#include "cocoa/Core/localized_string.h"
#include "cocoa/Core/url_coding.h"
#include "desktop/mac/Desktop/Browser/window_controllers.h"
#include "desktop/mac/Desktop/Core/api.h"
#include "desktop/mac/Desktop/Core/application.h"
#include "desktop/mac/Desktop/Login/client_certificate_chooser.h"
#include "desktop/mac/Desktop/Login/loading_view.h"
#include "desktop/mac/Desktop/Login/login_navigation_policy.h"
#include "desktop/mac/Desktop/Login/login_web_view.h"
#include "desktop/mac/Desktop/WebView/content_web_view_routing.h"
#include "platform/alert.h"
#include "platform/application.h"
#include "platform/auth_session.h"
#include "platform/bundle.h"
#include "platform/desktop.h"
#include "platform/main_loop.h"
#include "platform/modal.h"
#include "platform/platform.h"
#include "platform/system_services.h"
#include "platform/toolbar.h"
#include "platform/url.h"
#include "platform/web_context.h"
#include "syncer.pb.h"
#include "syncer/core/base/base64.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/random.h"

namespace {

constexpr char kLoginPath[] = "/account/desktop-login";
constexpr char kGoogleLoginPath[] = "/-/login/google";
constexpr char kWaitingUrlPrefix[] = "waiting_url=";
// Matched as prefixes in DidCommitNavigation: pages under these paths show the address bar even on
// the service's own origin.
constexpr const char* kAddressBarPaths[] = {"/account/login", "/account/nux"};
// HandleAccountInfo checks these before it reads them with at(), so a key read that way must be
// listed here.
constexpr const char* kRequiredKeys[] = {"user_id", "oauth_token", "desktop_folder_id",
                                         "websocket_url", "notify_websocket_url"};
constexpr platform::Size kMinContentSize{850, 520};

std::string Translate(std::string_view key) {
  return Localization::instance()->Translate(key);
}

std::string NewUuid() {
  uint32_t words[4];
  for (uint32_t& word : words) word = syncer::rand_uint32();
  // The third group must start with 4 and the fourth with 8, 9, A or B, the marks of a random
  // (version 4) UUID. For example, 0x12345678 becomes 0x12344678 and prints as "1234-4678";
  // 0xFFFF0001 in the next word becomes 0xBFFF0001 and prints as "BFFF-0001".
  words[1] = (words[1] & 0xFFFF0FFFu) | 0x00004000u;
  words[2] = (words[2] & 0x3FFFFFFFu) | 0x80000000u;
  // 32 hex digits, 4 hyphens and the closing NUL. The last group of 12 digits is made of the low
  // half of words[2] and the whole of words[3].
  char text[37];
  std::snprintf(text, sizeof(text), "%08X-%04X-%04X-%04X-%04X%08X", words[0], words[1] >> 16,
                words[1] & 0xFFFFu, words[2] >> 16, words[2] & 0xFFFFu, words[3]);
  return text;
}

// The bytes of standard base64 text; none when it is not.
std::optional<std::string> DecodeBase64(const std::string& text) {
  // Room for 3 bytes from every 4 characters, plus 3 for a group cut short: 10 characters get 2 *
  // 3 + 3 = 9 bytes. The string is cut to the decoded size afterwards.
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  const int64_t size = syncer::modp_b64_decode(bytes.data(), text.data(), text.size());
  // The signed type matters here: it lets the decoder's error value show as a negative size
  // instead of a huge one.
  if (size < 0) return std::nullopt;
  bytes.resize(static_cast<size_t>(size));
  return bytes;
}

// "scheme://host[:port]" of `url`; empty when it has no host.
std::string RootOf(const platform::Url& url) {
  if (url.host().empty()) return std::string();
  std::string root = url.scheme() + "://" + url.host();
  if (url.port() && !url.port()->empty()) root += ":" + *url.port();
  return root;
}

// Errors of loads the window itself stopped or replaced: its own navigation
// decisions and cancellations.
bool IsIgnoredLoadError(const platform::WebError& error) {
  // -999 is the URL loading system's code for a cancelled request, which also arises when a new
  // load replaces one still running. It is accepted in any domain.
  if (error.code == -999) return true;
  // 102 is WebKit's code for a frame load interrupted by a policy decision, so it can follow each
  // kCancel given in DecidePolicyForNavigationAction. The domain is checked too, because the
  // number alone may mean something else in another domain.
  if (error.code == 102 &&
      (error.domain == "WebKitErrorDomain" || error.domain == "WebKitPolicyError")) {
    return true;
  }
  return error.domain == "WebKitNetworkError" && error.code == 302;
}

void OpenInBrowser(const std::string& url) {
  platform::Desktop::Current()->system_services()->OpenUrl(url);
}

}  // namespace

LoginController::LoginController(const platform::Rect& content_rect,
                                 LoginControllerDelegate* delegate)
    : LoginController(content_rect, delegate, Options()) {}

LoginController::LoginController(const platform::Rect& content_rect,
                                 LoginControllerDelegate* delegate, Options options)
    : delegate_(delegate), options_([&options] {
        // options_ is const, so the default has to be filled in on the parameter before the member
        // is initialised from it.
        if (options.chat_service_domain.empty()) {
          options.chat_service_domain = Deployment::Current().chat_service_domain;
        }
        return options;
      }()) {
  BuildWindow(content_rect);
}

// Ends the browser wait and drops the chooser, session and sheet while the window and views still
// exist. The web view and the window lose their delegate before the members are destroyed, so
// neither can call back into a controller that is half gone.
LoginController::~LoginController() {
  StopObservingBrowserLogin();
  client_certificate_chooser_.reset();
  auth_session_.reset();
  alert_.reset();
  // BuildWindow records the policy before it changes anything. The store is written only when its
  // present value differs from the recorded one, so a policy that was left alone causes no write.
  if (previous_cookie_policy_) {
    platform::CookieStore* cookies = platform::WebContext::Current()->shared_cookie_store();
    if (cookies->accept_policy() != *previous_cookie_policy_) {
      cookies->SetAcceptPolicy(*previous_cookie_policy_);
    }
  }
  web_view()->set_delegate(nullptr);
  web_view()->AttachToWindow(nullptr);
  window_->SetDelegate(nullptr);
  ReleaseNetworkHold();
}

// The order matters: the web view and the loading view attach to the window, and MakeToolbar
// measures it, so the window comes first. DidCommitNavigation relies on the toolbar set here and
// uses it without a null check.
void LoginController::BuildWindow(const platform::Rect& content_rect) {
  window_ = std::make_unique<platform::Window>(
      content_rect, platform::kTitledWindowMask | platform::kClosableWindowMask |
                        platform::kMiniaturizableWindowMask | platform::kResizableWindowMask);
  window_->SetDelegate(this);
  window_->SetTitle(platform::Platform::Current()->bundle().info().name);
  window_->SetTitleVisibility(platform::TitleVisibility::kHidden);
  window_->SetCollectionBehavior(platform::kCollectionBehaviorFullScreenPrimary);
  window_->CascadeTopLeftFromPoint({50, 50});
  window_->SetContentMinSize(kMinContentSize);

  // The sign-in page needs its own cookies even where the user accepts none.
  platform::CookieStore* cookies = platform::WebContext::Current()->shared_cookie_store();
  // Saved before the change below, for the destructor to put back. Only kNever is loosened; any
  // other policy stays as the user has it.
  previous_cookie_policy_ = cookies->accept_policy();
  if (*previous_cookie_policy_ == platform::CookieAcceptPolicy::kNever) {
    cookies->SetAcceptPolicy(platform::CookieAcceptPolicy::kOnlyFromMainDocumentDomain);
  }

  web_view_ = std::make_unique<LoginWebView>();
  web_view()->set_delegate(this);
  web_view()->AttachToWindow(window_.get());
  loading_view_ = std::make_unique<LoadingView>(
      platform::Rect{{0, 0}, window_->content_rect().size});
  loading_view_->AttachToWindow(window_.get());
  window_->SetToolbar(MakeToolbar());
  // Announced last, when the window already has its web view, loading view and toolbar.
  WindowControllers::WindowControllerDidCreateWindowWithWebView(window_.get());
}

// Builds the back button and the address label with flexible space around the label. The toolbar
// starts hidden; DidCommitNavigation shows it and fills in the label, which it finds by
// kAddressBarItem.
std::unique_ptr<platform::Toolbar> LoginController::MakeToolbar() const {
  auto toolbar = std::make_unique<platform::Toolbar>(kToolbarIdentifier);
  toolbar->visible = false;
  auto back = std::make_unique<platform::ToolbarItem>(kBackButtonItem,
                                                      platform::ToolbarItemKind::kButton);
  back->image_name = "NSGoBackTemplate";
  back->set_action("goBack:");
  back->min_size = back->max_size = {30, 24};
  toolbar->AddItem(std::move(back));
  toolbar->AddItem(std::make_unique<platform::ToolbarItem>(
      kFlexibleSpaceItem, platform::ToolbarItemKind::kFlexibleSpace));
  auto address = std::make_unique<platform::ToolbarItem>(kAddressBarItem,
                                                         platform::ToolbarItemKind::kLabel);
  // Equal minimum and maximum fix the width at half the content width at build time: a window 1000
  // wide gives a label of 500. WindowDidResize does not change it.
  address->min_size = address->max_size = {window_->content_rect().width() / 2, 24};
  toolbar->AddItem(std::move(address));
  toolbar->AddItem(std::make_unique<platform::ToolbarItem>(
      kFlexibleSpaceItem, platform::ToolbarItemKind::kFlexibleSpace));
  return toolbar;
}

platform::WebView* LoginController::web_view() const { return web_view_->view(); }

bool LoginController::toolbar_visible() const {
  return window_->toolbar() != nullptr && window_->toolbar()->visible;
}

// --- Loading the page --------------------------------------------------------

void LoginController::ShowLoginScreen(const std::optional<std::string>& email,
                                      const std::optional<std::string>& company_id) {
  // Shown directly, not through SetLoading(true): loading_ stays false, so DidFinishNavigation
  // takes the view down once the page is in.
  loading_view_->SetHidden(false);
  // The page's forms post bodies, which the program's URL protocols drop.
  if (!network_hold_) network_hold_ = ContentWebViewRouting::HoldOff();
  LoadOwnPage(LoginUrl(email, company_id));
}

// Absent values are left out, but an email or company that is present and empty is still sent, as
// "email=". The map sorts the names, so the order is fixed: with only company "7", no device
// version and sessions available, the URL ends in "?company_id=7&has_authentication_services=1".
std::string LoginController::LoginUrl(const std::optional<std::string>& email,
                                      const std::optional<std::string>& company_id) const {
  std::map<std::string, std::string> parameters;
  if (email) parameters["email"] = *email;
  if (company_id) parameters["company_id"] = *company_id;
  const std::string device_version = API::EncodedDeviceVersion();
  if (!device_version.empty()) parameters["device_version"] = device_version;
  if (options_.authentication_sessions_available) {
    parameters["has_authentication_services"] = "1";
  }
  std::string url = Application::HostInstance().web_base_url() + kLoginPath;
  // "?" goes before the first parameter and "&" before the later ones; without parameters the URL
  // gets neither.
  char separator = '?';
  for (const auto& [name, value] : parameters) {
    url += separator + URLCoding::URLEncode(name) + "=" + URLCoding::URLEncode(value);
    separator = '&';
  }
  return url;
}

// Besides moving the view, the flag decides what later load events do: while it is true,
// DidFinishNavigation does not uncover the page and DidFailNavigation reports nothing.
void LoginController::SetLoading(bool loading) {
  loading_ = loading;
  if (!loading) loading_view_->SetHidden(true);
  if (loading) loading_view_->SetHidden(false);
}

// --- Navigations ----------------------------------------------------------------

void LoginController::DecidePolicyForNavigationAction(
    platform::WebView* web_view, const platform::NavigationAction& action,
    std::function<void(platform::NavigationPolicy)> decide) {
  using Action = LoginNavigationPolicy::Action;
  const std::string& url = action.request.url;
  const Host host = Application::HostInstance();
  // While a load of the window's own runs, the view's URL may name what it
  // asked for rather than the page that still shows and runs.
  const std::string shown = own_load_in_flight_ ? std::string() : web_view->url();
  // The same URL can lead to different actions depending on who made the navigation, so the maker
  // is worked out from the action and the page shown. An empty `shown` means that page is not
  // known for certain.
  const LoginNavigationPolicy::Decision decision = LoginNavigationPolicy::Decide(
      url, LoginNavigationPolicy::MakerOf(action, shown), host,
      options_.authentication_sessions_available, options_.chat_service_domain);
  const bool allow = decision.action == Action::kAllow ||
                     decision.action == Action::kAllowWithError;
  // Answered once, and before the switch: some cases start a load of their own, which must not
  // begin while this navigation still waits for its answer. Completions and both kinds of sign-in
  // are cancelled here, so the web view never loads those URLs itself.
  decide(allow ? platform::NavigationPolicy::kAllow : platform::NavigationPolicy::kCancel);

  switch (decision.action) {
    case Action::kBrowserSignIn:
      StartBrowserSignIn(url, LoginNavigationPolicy::FragmentParts(url));
      break;
    case Action::kRefuseBrowserSignIn:
      LOG(WARN) << "Browser sign-in refused: not a URL of the service's origin, or not asked "
                   "for by the service";
      break;
    case Action::kAuthenticationSession: {
      const std::vector<std::string> parts = LoginNavigationPolicy::FragmentParts(url);
      // Posted so that the session starts after this callback has returned. The URL and its parts
      // are captured by value because the action they come from may be gone by then.
      platform::Platform::Current()->main_loop()->Post(
          [weak = weak_factory_.GetWeakPtr(), url, parts, ephemeral = decision.ephemeral] {
            if (!weak) return;
            weak->RunAuthenticationSession(url, ephemeral);
            weak->ShowWaitingUrlFromUrlFragments(parts);
          });
      break;
    }
    case Action::kOpenInBrowser:
      OpenInBrowser(url);
      break;
    case Action::kComplete: {
      const std::optional<platform::Url> parsed = platform::Url::Parse(url);
      std::optional<QueryDictionary> query;
      if (parsed) query = URLCoding::ParsedQueryString(*parsed);
      // A URL that does not parse, or has no readable query, becomes an empty dictionary.
      // HandleAccountInfo then misses "user_id" first and shows the error sheet, so this needs no
      // error path of its own.
      HandleAccountInfo(query.value_or(QueryDictionary()));
      break;
    }
    case Action::kRefuseCompletion:
      LOG(WARN) << "Sign-in completion refused: not the completion path on the service's "
                   "origin, or not made by the service";
      ShowError(std::nullopt);
      break;
    case Action::kAllowWithError:
      // The navigation has been allowed and goes on under the loading view, which ShowError puts
      // up and which stays until the user answers the sheet.
      ShowError(std::nullopt);
      break;
    case Action::kCancel:
    case Action::kAllow:
      break;
  }
}

void LoginController::LoadOwnPage(const std::string& url) {
  // Set before LoadUrl, so that the policy decision for this very load already sees it and does
  // not take the requested URL for the page shown.
  own_load_in_flight_ = true;
  web_view()->LoadUrl(url);
}

// Decides whether the user sees an address bar: yes on a foreign origin and on the paths in
// kAddressBarPaths, no on the service's other pages. A URL that does not parse leaves the toolbar
// as it was, but the window's own load still counts as over.
void LoginController::DidCommitNavigation(platform::WebView* web_view) {
  own_load_in_flight_ = false;
  const std::optional<platform::Url> url = platform::Url::Parse(web_view->url());
  if (!url) return;
  const std::string root = RootOf(*url);
  bool foreign = !Host::SameOrigin(root, Application::HostInstance().web_base_url());
  for (const char* path : kAddressBarPaths) {
    if (url->path().rfind(path, 0) == 0) foreign = true;
  }
  platform::Toolbar* toolbar = window_->toolbar();
  toolbar->visible = foreign;
  if (foreign) {
    const size_t slashes = root.find("://");
    address_ = slashes == std::string::npos ? root : root.substr(slashes + 3);
    toolbar->ItemWithIdentifier(kAddressBarItem)->label = address_;
  }
  toolbar->NoteChanged();
}

// With loading_ set, an error sheet is up or an account is being handed over, and a page that
// finishes late must not show through.
void LoginController::DidFinishNavigation(platform::WebView* /*web_view*/) {
  if (!loading_) loading_view_->SetHidden(true);
}

void LoginController::DidFailNavigation(platform::WebView* /*web_view*/,
                                        const platform::WebError& error) {
  // Cleared even for errors that are then ignored, because the load is over either way and the
  // view's URL can be relied on again.
  own_load_in_flight_ = false;
  if (loading_ || IsIgnoredLoadError(error)) return;
  LOG(WARN) << "Sign-in page failed to load: " << error.domain << " " << error.code;
  ShowError(error);
}

// Sign-in stays in one view: null tells WebKit that no new window is made. A request for a new
// window or a subframe goes to the user's browser, and one aimed at an existing main frame is not
// opened there.
platform::WebView* LoginController::CreateWebView(
    platform::WebView* /*web_view*/, const platform::WebViewConfiguration& /*configuration*/,
    const platform::NavigationAction& action) {
  const bool main_frame_target = action.target_frame.kind == platform::FrameFacts::Kind::kFrame &&
                                 action.target_frame.frame.main_frame;
  if (!main_frame_target) OpenInBrowser(action.request.url);
  return nullptr;
}

void LoginController::WillShowContextMenu(platform::WebView* /*web_view*/,
                                          std::vector<platform::ContextMenuItem>* items) {
  LoginWebView::FilterContextMenu(items);
}

void LoginController::WebProcessDidTerminate(platform::WebView* /*web_view*/,
                                             platform::WebProcessTerminationReason reason) {
  LOG(WARN) << "Sign-in web process ended, reason " << static_cast<int>(reason);
  // A process that ends brings no load error, so one is made up here. Its description is not
  // empty, so ShowError uses it in place of the general text, and its code and domain appear under
  // "Show Details".
  platform::WebError error;
  error.domain = kWebKitErrorDomain;
  error.code = kWebProcessEndedCode;
  error.description =
      Translate("Something caused the webpage to be killed. This may be due to a system bug "
                "or memory or CPU limits being exceeded.") +
      "\n\n" +
      LocalizedString::ReplaceNamedPlaceholders(
          Translate("If this happens consistently, please contact %(email)s."),
          {{"email", Deployment::Current().support_email}});
  ShowError(error);
}

// --- Browser sign-in and web-authentication sessions -------------------------------

void LoginController::StartBrowserSignIn(const std::string& url,
                                         const std::vector<std::string>& parts) {
  // A new start: the return of an earlier one no longer counts.
  StopObservingBrowserLogin();
  // The URL goes out as the service's page gave it: the service's return
  // carries nothing but its "redirect_uri".
  browser_login_pending_ = true;
  OpenInBrowser(url);
  // Without a shared application no interceptor is added and the id stays 0, though the sign-in
  // still counts as pending.
  if (platform::Application* app = platform::Application::SharedIfAny()) {
    browser_login_interceptor_ = app->AddUrlInterceptor(
        kLoginUrlScheme, [weak = weak_factory_.GetWeakPtr()](const platform::Url& url) {
          if (weak) weak->GoogleLogin(url.spec());
        });
  }
  ShowWaitingUrlFromUrlFragments(parts);
}

// May be called at any time and more than once: an id of 0 means nothing is registered. The
// pending flag is cleared before that check, since it can be set without an interceptor.
void LoginController::StopObservingBrowserLogin() {
  browser_login_pending_ = false;
  if (browser_login_interceptor_ == 0) return;
  if (platform::Application* app = platform::Application::SharedIfAny()) {
    app->RemoveUrlInterceptor(browser_login_interceptor_);
  }
  browser_login_interceptor_ = 0;
}

void LoginController::GoogleLogin(const std::string& url) {
  // The return names the page to load: from anyone but the browser sign-in
  // this window started, it would sign the window in as someone else. One
  // that does not fit leaves the wait as it is, for the real one.
  if (!browser_login_pending()) {
    LOG(WARN) << "Browser sign-in return dropped: no browser sign-in of this window is pending";
    return;
  }
  const std::optional<platform::Url> parsed = platform::Url::Parse(url);
  const std::optional<QueryDictionary> query =
      parsed ? URLCoding::ParsedQueryString(*parsed) : std::nullopt;
  if (!query) {
    LOG(WARN) << "Browser sign-in return ignored: no query to read";
    return;
  }
  const auto redirect = query->find("redirect_uri");
  if (redirect == query->end()) {
    LOG(WARN) << "Browser sign-in return ignored: no redirect";
    return;
  }
  const std::optional<platform::Url> target = platform::Url::Parse(redirect->second);
  // The path alone would not do, since any host can serve the same one, so the origin is checked
  // as well. The path must match exactly: "/-/login/google/" is refused.
  if (!target || target->path() != kGoogleLoginPath ||
      !Application::HostInstance().HasWebOrigin(redirect->second)) {
    LOG(WARN) << "Browser sign-in return ignored: not the service's sign-in page";
    return;
  }
  StopObservingBrowserLogin();
  LoadOwnPage(redirect->second);
}

// The first part that starts with "waiting_url=" settles it: its 12 characters of prefix are cut
// off and the rest is loaded if it is on the service's origin. Later parts are not tried, even
// when the first is refused. Without such a part the current page stays.
void LoginController::ShowWaitingUrlFromUrlFragments(const std::vector<std::string>& parts) {
  for (const std::string& part : parts) {
    if (part.rfind(kWaitingUrlPrefix, 0) != 0) continue;
    const std::string url = part.substr(std::string_view(kWaitingUrlPrefix).size());
    if (Application::HostInstance().HasWebOrigin(url)) {
      LoadOwnPage(url);
    } else {
      LOG(WARN) << "Waiting page not on the service's origin; not loaded";
    }
    return;
  }
}

// A new session replaces the one held. The callback only posts its result, because handling it
// destroys the session, which must not happen while the session is still running its callback.
void LoginController::RunAuthenticationSession(const std::string& url, bool ephemeral) {
  auth_session_ = std::make_unique<platform::AuthSession>(
      url, kAuthenticationSessionScheme, ephemeral,
      [weak = weak_factory_.GetWeakPtr()](std::optional<std::string> callback_url,
                                          std::string error) {
        platform::Platform::Current()->main_loop()->Post(
            [weak, callback_url = std::move(callback_url), error = std::move(error)] {
              if (!weak) return;
              weak->auth_session_.reset();
              if (!callback_url) {
                LOG(WARN) << "Web-authentication session ended: " << error;
                // If the session gave no error text, ShowError falls back to the general message;
                // the code 1 is set here and does not come from the session.
                weak->ShowError(platform::WebError{"AuthenticationSession", 1, error});
                return;
              }
              const std::optional<platform::Url> parsed = platform::Url::Parse(*callback_url);
              std::optional<QueryDictionary> query;
              if (parsed) query = URLCoding::ParsedQueryString(*parsed);
              weak->HandleAccountInfo(query.value_or(QueryDictionary()));
            });
      });
  auth_session_->Start();
}

// --- The account -------------------------------------------------------------------

void LoginController::HandleAccountInfo(const std::map<std::string, std::string>& info) {
  // Only presence is checked, so an empty value passes. The first missing key is logged by name
  // and ends the hand-over, and the at() calls below cannot throw.
  for (const char* key : kRequiredKeys) {
    if (info.count(key) == 0) {
      LOG(ERROR) << "Sign-in completion without " << key;
      ShowError(std::nullopt);
      return;
    }
  }
  // One deployment serves both the host check and the account, so the two cannot disagree.
  const Deployment& deployment =
      options_.deployment ? *options_.deployment : Deployment::Current();
  std::optional<Host> host;
  const auto host_value = info.find("host");
  if (host_value != info.end() && !host_value->second.empty()) {
    const std::optional<std::string> bytes = DecodeBase64(host_value->second);
    syncer::Host message;
    // Text that is not base64, decodes to nothing or is no Host message is logged, and the sign-in
    // goes on without a host. The empty case is tested apart because protobuf can accept zero
    // bytes as a message with no field set. A host that parses but fails Host::Checked ends the
    // sign-in instead.
    if (!bytes || bytes->empty() ||
        !message.ParseFromArray(bytes->data(), static_cast<int>(bytes->size()))) {
      LOG(ERROR) << "Invalid HOST: " << host_value->second.size() << " characters";
    } else {
      host = Host::Checked(message, deployment);
      if (!host) {
        // A host the program may not talk to: nothing is handed over.
        ShowError(std::nullopt);
        return;
      }
      LOG(INFO) << "HOST " << host->api_base_url();
    }
  }
  const Account account(info.at("user_id"), info.at("oauth_token"),
                        info.at("desktop_folder_id"), info.at("websocket_url"),
                        info.at("notify_websocket_url"), NewUuid(), deployment);
  // No value means the query did not name one, which the delegate can tell apart from an empty
  // value.
  std::optional<std::string> multi_account_id;
  if (const auto it = info.find("multi_account_id"); it != info.end()) {
    multi_account_id = it->second;
  }
  // Keeps the page covered, and load failures quiet, from here until the delegate takes over.
  SetLoading(true);
  LOG(INFO) << "Signed in as " << account.user_id();
  // The account, id and host are captured by value, since `info` may be gone when this runs. The
  // delegate is read at that later moment, so one replaced or cleared by set_delegate in between
  // is respected.
  platform::Platform::Current()->main_loop()->Post(
      [weak = weak_factory_.GetWeakPtr(), account, multi_account_id, host] {
        if (weak && weak->delegate_) {
          weak->delegate_->LoginControllerReceivedAccount(account, multi_account_id, host);
        }
      });
}

// --- Errors ------------------------------------------------------------------------

void LoginController::ShowError(const std::optional<platform::WebError>& error) {
  // Covers the page and also keeps a load that fails behind the sheet from raising a second one.
  SetLoading(true);
  // Under the sheet nothing loads until the user answers it.
  loading_view_->StopSpinner();
  auto alert = std::make_unique<platform::Alert>();
  alert->style = platform::AlertStyle::kWarning;
  alert->message_text = Translate("Service Error");
  alert->informative_text =
      error && !error->description.empty()
          ? error->description
          : Translate("We encountered an error signing you in to Drux. There may be a problem "
                      "with your network connection, or there may be a temporary error with "
                      "the service.");
  // The order of the buttons is their meaning: first, second and third are matched by position in
  // ShowAlert and AnswerErrorSheet. The third exists only when there is an error to detail.
  alert->AddButton(Translate("Try Again"));
  alert->AddButton(Translate("Close"));
  if (error) alert->AddButton(Translate("Show Details"));
  ShowAlert(std::move(alert), error);
}

void LoginController::ShowAlert(std::unique_ptr<platform::Alert> alert,
                                const std::optional<platform::WebError>& error) {
  // Copied before the alert is moved away, because ShowDetails repeats this text above the code
  // and domain.
  const std::string informative_text = alert->informative_text;
  alert_ = std::move(alert);
  alert_->BeginSheetModal(
      window_.get(), [weak = weak_factory_.GetWeakPtr(), error, informative_text](int response) {
        // Acted on later: the alert that answers may not go away in its own
        // answer.
        platform::Platform::Current()->main_loop()->Post(
            [weak, error, informative_text, response] {
              if (!weak) return;
              if (response == platform::kAlertThirdButtonReturn && error) {
                weak->ShowDetails(*error, informative_text);
              } else {
                weak->AnswerErrorSheet(response, error);
              }
            });
      });
}

// Drops the sheet, then tries again or closes. A response that is neither leaves the loading view
// up.
void LoginController::AnswerErrorSheet(int response,
                                       const std::optional<platform::WebError>& /*error*/) {
  alert_.reset();
  if (response == platform::kAlertFirstButtonReturn) {
    // loading_ must be false before the retry, or DidFinishNavigation would never uncover the new
    // page. ShowLoginScreen shows the view again at once, and loads the page without the email and
    // company of the first try.
    SetLoading(false);
    ShowLoginScreen();
  } else if (response == platform::kAlertSecondButtonReturn) {
    Close();
  }
}

void LoginController::ShowDetails(const platform::WebError& error,
                                  const std::string& informative_text) {
  auto alert = std::make_unique<platform::Alert>();
  alert->style = platform::AlertStyle::kWarning;
  alert->message_text = error.description;
  // For an ended web process this adds "Code: 1337" and "Domain: com.apple.webkit" below the text
  // of the first sheet.
  alert->informative_text = informative_text + "\n\nCode: " + std::to_string(error.code) +
                            "\nDomain: " + error.domain;
  alert->AddButton(Translate("Try Again"));
  alert->AddButton(Translate("Close"));
  // Its buttons act as the first sheet's; it has no third.
  ShowAlert(std::move(alert), std::nullopt);
}

// --- Client certificates -------------------------------------------------------------

void LoginController::DidReceiveClientCertificateChallenge(
    platform::WebView* web_view, const platform::ClientCertificateChallenge& challenge,
    std::function<void(std::optional<platform::Identity>)> done) {
  const std::optional<platform::Url> page = platform::Url::Parse(web_view->url());
  // The user is asked only for the host of the page on show. A challenge from another host, such
  // as that of an embedded resource, or one without a host gets no identity. `done` is called on
  // this path too, so the request does not hang.
  if (challenge.host.empty() || !page || page->host() != challenge.host) {
    done(std::nullopt);
    return;
  }
  // Tells a late clean-up which chooser it belongs to. If chooser 1 answers and a new challenge
  // makes chooser 2 before the posted task runs, the task finds 2 instead of 1 and leaves the new
  // one alone.
  const int generation = ++chooser_generation_;
  client_certificate_chooser_ = std::make_unique<ClientCertificateChooser>(
      challenge, [weak = weak_factory_.GetWeakPtr(), generation,
                  done = std::move(done)](std::optional<platform::Identity> identity) {
        // Called before the weak check, so the web view gets its answer even when the controller
        // is gone.
        done(std::move(identity));
        if (!weak) return;
        // Forgotten later: the chooser is still running this answer.
        platform::Platform::Current()->main_loop()->Post([weak, generation] {
          if (weak && weak->chooser_generation_ == generation) {
            weak->client_certificate_chooser_.reset();
          }
        });
      });
  client_certificate_chooser_->RunSheetForWindow(window_.get());
}

// --- The window ------------------------------------------------------------------------

void LoginController::HideWindowButtons() { window_buttons_hidden_ = true; }

void LoginController::Close() { window_->Close(); }

// Once HideWindowButtons has been called this stays false, as nothing clears the flag.
bool LoginController::WindowShouldClose(platform::Window* /*window*/) {
  return !window_buttons_hidden_;
}

// The delegate is told last and directly, not through the main loop. No member is used after that
// call, so it may let go of the controller.
void LoginController::WindowWillClose(platform::Window* window) {
  if (client_certificate_chooser_) client_certificate_chooser_->WindowWillClose(window);
  StopObservingBrowserLogin();
  ReleaseNetworkHold();
  if (delegate_) delegate_->LoginControllerClosing();
}

void LoginController::WindowDidResize(platform::Window* window) {
  loading_view_->SetFrame({{0, 0}, window->content_rect().size});
}

// Called on closing and again from the destructor; with no hold left it does nothing.
// ShowLoginScreen takes a new hold when there is none.
void LoginController::ReleaseNetworkHold() { network_hold_.reset(); }
