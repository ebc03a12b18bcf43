#include <spawn.h>
#include <sys/wait.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cocoa/Core/deployment.h"
#include "cocoa/Core/url_coding.h"
#include "desktop/mac/Desktop/Application/application_delegate.h"
#include "desktop/mac/Desktop/Application/incoming_routes.h"
#include "desktop/mac/Desktop/Browser/launch_state.h"
#include "desktop/mac/Desktop/Browser/testing/browser_fixture.h"
#include "desktop/mac/Desktop/Spotlight/spotlight_activity.h"
#include "gtest/gtest.h"
#include "id.pb.h"
#include "platform/bundle_info.h"
#include "platform/fake/fake_services.h"
#include "platform/fake/fake_web_view.h"
#include "platform/incoming.h"
#include "platform/linux/instance_socket.h"
#include "platform/url.h"
#include "platform/user_info.h"
#include "syncer.pb.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/testing/log_capture.h"
#include "syncer/core/base/testing/scoped_temp_dir.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/database.h"


namespace {
namespace DRUX_UNITY_ID {

using syncer::testing::ScopedLogCapture;

constexpr char kSignedOut[] = "zzzAEgone99";
constexpr char kSecretPath[] = "SecretPath12";

std::string NewId(proto::id::Type type) { return syncer::ID::RandomId(type, ""); }

class RecordingRoutes : public IncomingRoutes {
 public:
  // As the program does: the sign-in window, when there is one, takes a
  // browser sign-in's return.
  void BrowserLoginReturned(const platform::Url& url) override {
    logins.push_back(url.spec());
    if (program != nullptr && program->login_controller() != nullptr) {
      program->login_controller()->GoogleLogin(url.spec());
    }
  }
  void OpenDogfoodUrl(const platform::Url& url) override { dogfood.push_back(url.spec()); }
  void ImportFile(const std::string& path, const std::string& user_id) override {
    imports.push_back(path + " for " + user_id);
  }
  void PromptToSwitchAccount() override { ++prompts; }

  ApplicationDelegate* program = nullptr;
  std::vector<std::string> logins;
  std::vector<std::string> dogfood;
  std::vector<std::string> imports;
  int prompts = 0;
};

// What the newest window was started with.
struct Opened {
  std::string user_id;
  std::string object_id;
  std::string secret_path = {};
  std::string source = {};
  bool copy_template = false;
  bool operator==(const Opened&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Opened& o) {
  return out << "{" << o.user_id << " object=" << o.object_id << " secret=" << o.secret_path
             << " source=" << o.source << " template=" << o.copy_template << "}";
}

class ApplicationDelegateUrlsTest : public browser_testing::BrowserFixture {
 protected:
  void SetUp() override {
    BrowserFixture::SetUp();
    delegate_ = std::make_unique<ApplicationDelegate>(services_);
    delegate_->SetIncomingRoutes(&routes_);
    application_.SetDelegate(delegate_.get());
    SeedThread(kUserA, thread_a_);
    SeedThread(kUserB, thread_b_);
    // Start-up has made its windows unless a test says otherwise.
    delegate_->TakeLaunchItemsForStartupWindows();
  }

  void TearDown() override {
    LaunchState::CreateNewLaunchState();
    application_.SetDelegate(nullptr);
    delegate_.reset();
    BrowserFixture::TearDown();
  }

  void SeedThread(const std::string& user_id, const std::string& thread_id) {
    syncer::Thread thread;
    thread.set_id(thread_id);
    syncer::Changes changes(syncer::Changes::Source::CLIENT);
    ASSERT_TRUE(container_->SyncerForUserId(user_id)->database()->WriteLocalChange(thread, &changes));
  }

  // The start options of the window opened after `before` windows, once its
  // seed is back; none when no further window opens.
  std::optional<Opened> NewWindowAfter(size_t before) {
    platform_.Settle();
    if (!RunUntil([&] { return BrowserController::WindowCount() > before; })) {
      return std::nullopt;
    }
    BrowserController* controller = BrowserController::ForWindow(application_.windows().back());
    if (!controller) return std::nullopt;
    const ContentView* view = controller->content_view();
    if (!RunUntil([&] { return view->init_options().has_user_id(); })) return std::nullopt;
    const syncer::InitOptions& options = view->init_options();
    return Opened{options.user_id(), options.initial_object_id(),
                  options.initial_object_secret_path(), options.open_thread_source(),
                  options.open_copy_template_dialog_on_load()};
  }

  // Nothing more opens once everything posted has run.
  bool NothingOpensAfter(size_t before) {
    platform_.Settle();
    return BrowserController::WindowCount() == before;
  }

  std::unique_ptr<ApplicationDelegate> delegate_;
  RecordingRoutes routes_;
  const std::string thread_a_ = NewId(proto::id::THREAD);
  const std::string thread_b_ = NewId(proto::id::THREAD);
};

// Product-scheme links as the system or a second start hands them over.
TEST_F(ApplicationDelegateUrlsTest, ProductLinks) {
  const std::string ten = thread_a_.substr(0, 10);
  struct Case {
    const char* name;
    std::string url;
    std::optional<Opened> opens;
    int prompts = 0;
  };
  const Case cases[] = {
      {"open: forward only", "drux://open", std::nullopt},
      {"object of the active account", "drux://" + thread_a_, Opened{kUserA, thread_a_}},
      {"without authority", "drux:" + thread_a_, Opened{kUserA, thread_a_}},
      {"another signed-in account, its source",
       "drux://" + thread_b_ + "?user=" + kUserB + "&source=email",
       Opened{kUserB, thread_b_, "", "email"}},
      {"empty user: the active one", "drux://" + thread_a_ + "?user=", Opened{kUserA, thread_a_}},
      {"account not signed in: alert only", "drux://" + thread_a_ + "?user=" + kSignedOut,
       std::nullopt, 1},
      {"secret path, object of 10: path only",
       std::string("drux://") + kSecretPath + "?object=" + ten,
       Opened{kUserA, "", kSecretPath}},
      {"secret path with its object", std::string("drux://") + kSecretPath + "?object=" + thread_a_,
       Opened{kUserA, thread_a_, kSecretPath}},
      {"template", "drux://" + thread_a_ + "?template=1", Opened{kUserA, thread_a_, "", "", true}},
      {"empty template", "drux://" + thread_a_ + "?template=", Opened{kUserA, thread_a_}},
      {"scheme in capitals", "DRUX://" + thread_a_, std::nullopt},
      {"scheme in mixed case", "Drux://" + thread_a_, std::nullopt},
      {"not a URL", "drux://" + thread_a_ + " x", std::nullopt},
      {"id of 13", "drux://" + thread_a_ + "xy", std::nullopt},
      {"id outside the alphabet", "drux://abc%2Fdefghi", std::nullopt},
      {"user outside the alphabet", "drux://" + thread_a_ + "?user=abc%2Fdefghi", std::nullopt},
      {"other scheme", "mailto:someone@drux.example", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BrowserController::ReleaseAll();
    platform_.Settle();
    const int prompts = routes_.prompts;
    const int activations = desktop_.activations();
    ScopedLogCapture log;
    delegate_->ApplicationOpenUrls({c.url});
    if (c.opens) {
      EXPECT_EQ(NewWindowAfter(0), c.opens);
    } else {
      EXPECT_TRUE(NothingOpensAfter(0));
    }
    EXPECT_EQ(routes_.prompts - prompts, c.prompts);
    // Ids and texts from outside stay out of the log.
    EXPECT_FALSE(log.ContainsAnywhere("defghi"));
    if (c.url.starts_with("drux:") && c.url.find(' ') == std::string::npos) {
      EXPECT_GT(desktop_.activations(), activations) << "brought forward";
    }
  }
  EXPECT_TRUE(routes_.logins.empty());
  EXPECT_TRUE(routes_.dogfood.empty());
}

// The debug opener's links are handed on, as they came; case variants of
// their scheme are not.
TEST_F(ApplicationDelegateUrlsTest, DogfoodLinksAreHandedOn) {
  delegate_->ApplicationOpenUrls({"drux://dogfood/Mail#a+b", "DRUX://dogfood/Mail#c"});
  EXPECT_EQ(routes_.dogfood, std::vector<std::string>{"drux://dogfood/Mail#a+b"});
  EXPECT_TRUE(NothingOpensAfter(0));

  // Without anyone to take them they are dropped, not opened.
  delegate_->SetIncomingRoutes(nullptr);
  ScopedLogCapture log;
  delegate_->ApplicationOpenUrls({"drux://dogfood/Mail"});
  EXPECT_EQ(log.Texts(syncer::LogLevel::ERROR).size(), 1u);
  EXPECT_TRUE(NothingOpensAfter(0));
}

// A browser sign-in's return names the page the sign-in window loads, and so
// whose account it signs in: it is taken only while a browser sign-in that
// window started waits for it, and only once. Any other is dropped, its
// query kept out of the log. The return is the service's as it sends
// it: "drux-login:" with the service's "/-/login/google" page as its
// "redirect_uri" and nothing else.
TEST_F(ApplicationDelegateUrlsTest, SignInReturnsAreTakenOnlyWhileABrowserSignInWaits) {
  routes_.program = delegate_.get();
  const std::string web = Application::HostInstance().web_base_url();
  const std::string redirect = web + "/-/login/google?code=c0de&authuser=0";
  const std::string link = "drux-login://google?redirect_uri=" + URLCoding::URLEncode(redirect);
  const std::string misfit =
      "drux-login://google?redirect_uri=" +
      URLCoding::URLEncode("https://evil.example/-/login/google?code=c0de");
  const struct {
    const char* name;
    bool window;
    bool browser_sign_in;
    std::vector<std::string> links;
    size_t handed_on;
    size_t dropped;
    size_t loaded;
    bool still_waits;
  } cases[] = {
      // First: a sign-in window, once shown, is replaced but stays.
      {"no sign-in window", false, false, {link}, 0, 1, 0, false},
      {"the window started no browser sign-in", true, false, {link}, 0, 1, 0, false},
      {"a return that does not fit", true, true, {misfit}, 1, 0, 0, true},
      {"the browser sign-in's return", true, true, {link}, 1, 0, 1, false},
      {"a second return", true, true, {link, link}, 1, 1, 1, false},
      {"a misfit, then the return", true, true, {misfit, link}, 2, 0, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedLogCapture log;
    routes_.logins.clear();
    platform::FakeWebView* view = nullptr;
    if (c.window) {
      delegate_->ShowLogin();
      view = static_cast<platform::FakeWebView*>(delegate_->login_controller()->web_view());
    }
    if (c.browser_sign_in) {
      // The service's sign-in page asks for it; the browser gets its URL as
      // it is.
      view->SimulateCommit(web + "/account/desktop-login");
      platform::NavigationAction action;
      action.request.url = web + "/-/google#drux-open-in-browser";
      ASSERT_EQ(view->SimulateNavigationAction(action), platform::NavigationPolicy::kCancel);
      EXPECT_EQ(desktop_.services()->opened_urls().back(), action.request.url);
    }
    const size_t loads = view ? view->loads().size() : 0;
    for (const std::string& l : c.links) delegate_->ApplicationOpenUrls({l});
    platform_.RunUntilIdle();
    EXPECT_EQ(routes_.logins.size(), c.handed_on);
    size_t dropped = 0;
    for (const std::string& line : log.Texts(syncer::LogLevel::WARN)) {
      dropped += line.find("Browser sign-in return dropped") != std::string::npos;
    }
    EXPECT_EQ(dropped, c.dropped);
    if (view != nullptr) {
      ASSERT_EQ(view->loads().size(), loads + c.loaded);
      if (c.loaded > 0) EXPECT_EQ(view->loads()[loads].url, redirect);
      EXPECT_EQ(delegate_->login_controller()->browser_login_pending(), c.still_waits);
    }
    EXPECT_FALSE(log.ContainsAnywhere("c0de"));
    EXPECT_TRUE(NothingOpensAfter(0));
    if (c.loaded > 0) {
      // The service's page finishes the sign-in with its redirect to the
      // completion: the window takes the account.
      platform::NavigationAction completion;
      completion.request.url = web +
                               "/account/desktop-login/complete?user_id=UAAAAAAAAAA&oauth_token=T"
                               "&desktop_folder_id=F&websocket_url=wss%3A%2F%2Fw"
                               "&notify_websocket_url=wss%3A%2F%2Fn";
      completion.redirect = true;
      completion.redirected_from = redirect;
      EXPECT_EQ(view->SimulateNavigationAction(completion), platform::NavigationPolicy::kCancel);
      EXPECT_TRUE(delegate_->login_controller()->loading());
      EXPECT_FALSE(log.Contains(syncer::LogLevel::WARN, "Sign-in completion refused"));
    }
  }
}

// Before start-up has made its windows, every route queues; the queued
// items open with the start-up windows, and later ones at once.
TEST_F(ApplicationDelegateUrlsTest, ItemsWaitForStartupWindows) {
  LaunchState::CreateNewLaunchState();
  delegate_->ApplicationOpenUrls({"drux://" + thread_b_ + "?user=" + kUserB});
  delegate_->ApplicationOpenFiles({"/home/ann/a.pdf"});
  platform::UserActivity activity;
  activity.activity_type = "org.drux.Drux.thread";
  activity.title = thread_a_;
  EXPECT_TRUE(delegate_->ApplicationContinueUserActivity(activity));
  EXPECT_TRUE(NothingOpensAfter(0));
  EXPECT_TRUE(routes_.imports.empty());

  const LaunchState::Items items = delegate_->TakeLaunchItemsForStartupWindows();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0]->object_id(), thread_b_);
  EXPECT_EQ(items[0]->user_id, kUserB);
  EXPECT_TRUE(items[0]->focus_window);
  const auto* import = dynamic_cast<const ImportLaunchStateItem*>(items[1].get());
  ASSERT_NE(import, nullptr);
  EXPECT_EQ(import->file_path(), "/home/ann/a.pdf");
  EXPECT_FALSE(import->focus_window);
  EXPECT_EQ(items[2]->object_id(), thread_a_);
  EXPECT_TRUE(delegate_->TakeLaunchItemsForStartupWindows().empty());

  // Start-up opens what waited; from now on a link opens at once.
  delegate_->OpenLaunchItem(items[0]);
  EXPECT_EQ(NewWindowAfter(0), (Opened{kUserB, thread_b_}));
  delegate_->ApplicationOpenUrls({"drux://" + thread_a_});
  EXPECT_EQ(NewWindowAfter(1), (Opened{kUserA, thread_a_}));
  // A page's link to a product URL takes the same road.
  delegate_->HandleDruxUrl("drux://" + thread_b_ + "?user=" + kUserB + "&source=page");
  EXPECT_EQ(NewWindowAfter(2), (Opened{kUserB, thread_b_, "", "page"}));
  delegate_->HandleDruxUrl(std::string("https://drux.example/") + thread_b_);
  EXPECT_TRUE(NothingOpensAfter(3));
}

TEST_F(ApplicationDelegateUrlsTest, OpenedFilesImportInOrderForTheActiveAccount) {
  delegate_->ApplicationOpenFiles({"/home/ann/b.docx", "/home/ann/a.pdf"});
  EXPECT_EQ(routes_.imports, (std::vector<std::string>{"/home/ann/b.docx for " + std::string(kUserA),
                                                      "/home/ann/a.pdf for " + std::string(kUserA)}));
  EXPECT_TRUE(NothingOpensAfter(0));
}

// Activities handed over: a window's thread, folder or message, and index
// hits.
TEST_F(ApplicationDelegateUrlsTest, ContinuedActivities) {
  const std::string folder = NewId(proto::id::FOLDER);
  struct Case {
    const char* name;
    std::string type;
    std::string title;
    std::string info_title;
    bool handled;
    std::optional<Opened> opens;
  };
  const Case cases[] = {
      {"thread", "org.drux.Drux.thread", thread_a_, "", true, Opened{kUserA, thread_a_}},
      {"folder, title in the user info", "org.drux.Drux.folder", "", folder, true,
       Opened{kUserA, folder}},
      {"message with a title", "org.drux.Drux.message", thread_a_, "", true,
       Opened{kUserA, thread_a_}},
      {"message without a title", "org.drux.Drux.message", "", "", false, std::nullopt},
      {"thread without a title", "org.drux.Drux.thread", "", "", false, std::nullopt},
      {"title that is no id", "org.drux.Drux.thread", "My plans", "", false, std::nullopt},
      {"other type", "org.drux.Drux.document", thread_a_, "", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BrowserController::ReleaseAll();
    platform_.Settle();
    platform::UserActivity activity;
    activity.activity_type = c.type;
    activity.title = c.title;
    if (!c.info_title.empty()) activity.user_info["title"] = c.info_title;
    EXPECT_TRUE(delegate_->ApplicationWillContinueUserActivity(c.type));
    EXPECT_EQ(delegate_->ApplicationContinueUserActivity(activity), c.handled);
    if (c.opens) {
      EXPECT_EQ(NewWindowAfter(0), c.opens);
    } else {
      EXPECT_TRUE(NothingOpensAfter(0));
    }
  }
}

platform::UserActivity SpotlightHit(const std::string& identifier) {
  platform::UserActivity activity;
  activity.activity_type = kSpotlightActivityType;
  activity.user_info[kSpotlightActivityIdentifierKey] = identifier;
  return activity;
}

TEST_F(ApplicationDelegateUrlsTest, IndexHitsOpenInTheirAccount) {
  EXPECT_TRUE(delegate_->ApplicationContinueUserActivity(
      SpotlightHit(std::string(kUserB) + "/" + thread_b_)));
  EXPECT_EQ(NewWindowAfter(0), (Opened{kUserB, thread_b_, "", kSpotlightOpenSource}));
  EXPECT_TRUE(Uploaded(kUserB, "spotlight_open"));

  for (const std::string& bad : {thread_b_, std::string(kUserB) + "/" + thread_b_ + "/x",
                                 std::string(kUserB) + "/abc%2Fdefgh"}) {
    EXPECT_FALSE(delegate_->ApplicationContinueUserActivity(SpotlightHit(bad))) << bad;
  }
  EXPECT_TRUE(NothingOpensAfter(1));
}

// An index hit or a link of an account signed out since: the error is
// logged, the user asked to switch, and the active account's start screen
// opens; the missing account's engine is never reached.
TEST_F(ApplicationDelegateUrlsTest, ItemsOfSignedOutAccount) {
  ScopedLogCapture log;
  EXPECT_TRUE(delegate_->ApplicationContinueUserActivity(
      SpotlightHit(std::string(kSignedOut) + "/" + thread_b_)));
  EXPECT_EQ(NewWindowAfter(0), (Opened{kUserA, ""}));
  EXPECT_TRUE(log.Contains(syncer::LogLevel::ERROR, kSignedOut));
  EXPECT_EQ(routes_.prompts, 1);

  // Signed out after the item was queued: the same when start-up opens it.
  LaunchState::CreateNewLaunchState();
  auto item = std::make_shared<LaunchStateItem>();
  item->set_object_id(thread_b_);
  item->user_id = kUserB;
  delegate_->OpenLaunchItem(item);
  const LaunchState::Items items = delegate_->TakeLaunchItemsForStartupWindows();
  ASSERT_EQ(items.size(), 1u);
  container_->LogoutForUser(kUserB);
  platform_.Settle();
  delegate_->OpenLaunchItem(items[0]);
  EXPECT_EQ(NewWindowAfter(1), (Opened{kUserA, ""}));
  EXPECT_EQ(routes_.prompts, 2);
}

// Web links of the service, opened as universal links (the command line or
// the debug simulation).
TEST_F(ApplicationDelegateUrlsTest, UniversalLinks) {
  // A spreadsheet cell: "s:", two server ids and ";" between them.
  const std::string composed = "s:" + thread_a_ + ";abcAC000005";
  ASSERT_EQ(composed.size(), 25u);
  // Invites the servers answer: one with a folder, one with what is none.
  const std::string folder_id = service_.NewId(proto::id::FOLDER);
  service_.AddInviteLink("InviteFolder", folder_id);
  service_.AddInviteLink("InviteThread", thread_b_);
  service_.AddInviteLink("InviteCell", composed);
  struct Case {
    const char* name;
    std::string url;
    std::optional<Opened> opens;
    const char* error = nullptr;
    // Handed to the debug simulation rather than the command line.
    bool simulated = false;
  };
  const Case cases[] = {
      {"object", "https://drux.example/" + thread_a_, Opened{kUserA, thread_a_, "", "drux-url"}},
      {"template", "https://drux.example/" + thread_a_ + "?template=1",
       Opened{kUserA, thread_a_, "", "drux-url", true}},
      {"secret path", std::string("https://drux.example/") + kSecretPath + "/Plans",
       Opened{kUserA, "", kSecretPath, "drux-url"}},
      {"25-character identifier: a spreadsheet cell",
       std::string("https://drux.example/") + kSecretPath + "#" + composed,
       Opened{kUserA, composed, "", "drux-url"}},
      {"another site", "https://elsewhere.example/" + thread_a_, std::nullopt,
       "Unhandled universal link"},
      {"in-app location", "drux://link/settings", std::nullopt, "Unhandled universal link", true},
      {"an invite to a folder", "https://drux.example/i/InviteFolder/team",
       Opened{kUserA, folder_id, "", "drux-url"}},
      // A window opens only on the type of id the answer's place names.
      {"an invite answered with a thread", "https://drux.example/i/InviteThread/team",
       std::nullopt, "Unhandled universal link"},
      {"an invite answered with a cell's id", "https://drux.example/i/InviteCell/team",
       std::nullopt, "Unhandled universal link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BrowserController::ReleaseAll();
    platform_.Settle();
    ScopedLogCapture log;
    if (c.simulated) {
      delegate_->SimulateUniversalLinkWithUrl(c.url);
    } else {
      delegate_->ApplicationOpenUrls({c.url});
    }
    if (c.opens) {
      EXPECT_EQ(NewWindowAfter(0), c.opens);
    } else {
      // An invite hears from the servers first.
      if (c.error) {
        RunUntil([&] { return log.Contains(syncer::LogLevel::ERROR, c.error); });
      }
      EXPECT_TRUE(NothingOpensAfter(0));
    }
    if (c.error) {
      EXPECT_TRUE(log.Contains(syncer::LogLevel::ERROR, c.error));
      EXPECT_FALSE(log.ContainsAnywhere(c.url)) << "the link's text is not logged";
    }
  }
  EXPECT_TRUE(Uploaded(kUserA, "universal_link_open_received open_url=https://drux.example/" +
                                   thread_a_));
}

TEST_F(ApplicationDelegateUrlsTest, UniversalLinkSimulationAndHelp) {
  const std::string link = "https://drux.example/" + thread_a_;
  desktop_.ScriptAlertAnswer(platform::kAlertFirstButtonReturn, link);
  delegate_->SimulateUniversalLink();
  ASSERT_EQ(desktop_.alerts().size(), 1u);
  const auto& alert = desktop_.alerts()[0];
  EXPECT_EQ(alert.message_text, "Open a Universal Link");
  EXPECT_EQ(alert.informative_text, "Enter a link:");
  EXPECT_EQ(alert.buttons,
            (std::vector<std::string>{"Open", "Open From Background", "Cancel"}));
  ASSERT_TRUE(alert.text_field);
  EXPECT_EQ(alert.text_field->size.width, 360);
  EXPECT_EQ(alert.text_field->size.height, 24);
  EXPECT_TRUE(alert.text_field->has_focus);
  EXPECT_EQ(NewWindowAfter(0), (Opened{kUserA, thread_a_, "", "drux-url"}));

  // From the background: the program hides, and the link opens a second
  // later.
  desktop_.ScriptAlertAnswer(platform::kAlertSecondButtonReturn, link);
  delegate_->SimulateUniversalLink();
  EXPECT_TRUE(NothingOpensAfter(1));
  platform_.AdvanceBy(1.0);
  EXPECT_TRUE(NewWindowAfter(1).has_value());

  desktop_.ScriptAlertAnswer(platform::kAlertThirdButtonReturn, link);
  delegate_->SimulateUniversalLink();
  platform_.AdvanceBy(2.0);
  EXPECT_TRUE(NothingOpensAfter(2));

  delegate_->OpenHelp();
  EXPECT_EQ(desktop_.services()->opened_urls(),
            std::vector<std::string>{Deployment::Current().help_url});
}

// A second start of the program with a link hands it to the running one,
// which opens the window.
TEST_F(ApplicationDelegateUrlsTest, SecondStartHandsItsLinkOver) {
  syncer::testing::ScopedTempDir home;
  const std::string runtime_dir = home.path() + "/run";
  const std::string runtime = runtime_dir + "/" + MainBundleInfo().identifier;
  application_.FinishLaunching();
  auto socket = platform::InstanceSocket::Listen(
      runtime, platform_.main_loop(),
      [this](platform::IncomingMessage message) { application_.HandleIncoming(message); });
  ASSERT_NE(socket, nullptr);

  const std::string link = "drux://" + thread_b_ + "?user=" + kUserB;
  std::vector<std::string> env_text = {
      "HOME=" + home.path(), "XDG_RUNTIME_DIR=" + runtime_dir,
      "XDG_CONFIG_HOME=" + home.path() + "/config", "XDG_DATA_HOME=" + home.path() + "/data",
      "XDG_CACHE_HOME=" + home.path() + "/cache"};
  std::vector<char*> env;
  for (std::string& entry : env_text) env.push_back(entry.data());
  env.push_back(nullptr);
  std::string program = DRUX_BINARY;
  std::string argument = link;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, env.data()), 0);

  EXPECT_EQ(NewWindowAfter(0), (Opened{kUserB, thread_b_}));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace DRUX_UNITY_ID
}  // namespace
