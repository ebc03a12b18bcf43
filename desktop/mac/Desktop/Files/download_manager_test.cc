/*
 * Runs the download manager from request to saved file against fake HTTP servers, a fake desktop
 * and a temporary Downloads folder. One server answers blob requests for the account's file cache,
 * and another serves external files. A recording notifier takes the place of the real one, so
 * tests wait for finished notifications and then compare names, contents and notification data.
 * Completion is posted with a delay, so the waiting helper moves the platform's clock forward as
 * it polls.
 */
#include "desktop/mac/Desktop/Files/download_manager.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cocoa/Core/http_response.h"
#include "desktop/mac/Desktop/Core/application.h"
#include "desktop/mac/Desktop/Core/multi_account.h"
#include "desktop/mac/Desktop/Core/testing/account_fixture.h"
#include "gtest/gtest.h"
#include "platform/application.h"
#include "platform/fake/fake_desktop.h"
#include "platform/folders.h"
#include "platform/user_notifications.h"
#include "syncer/app/api/testing/fake_http_server.h"

namespace {
namespace DRUX_UNITY_ID {

namespace fs = std::filesystem;
using syncer::testing::FakeHttpServer;

// Part of the blob request path, so the scripted server answers and the expected bodies both
// contain it.
constexpr char kThread[] = "abcTHREAD01";

// Gives "" when the file cannot be opened, so a missing download shows up as a text mismatch.
std::string Read(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Keeps what it is given instead of showing it. The three vectors grow together, so one index
// describes one call in all of them.
class RecordingNotifier : public DownloadNotifier {
 public:
  void ShowDownloadNotification(const platform::UserNotification& notification,
                                const std::string& object_id,
                                double expiration_seconds) override {
    shown.push_back(notification);
    object_ids.push_back(object_id);
    expirations.push_back(expiration_seconds);
  }

  // The finished ones' paths, in order.
  std::vector<std::string> Paths() const {
    std::vector<std::string> paths;
    for (const auto& n : shown) {
      // Started notifications have no path and are skipped, so the size of the result is the
      // number of finished downloads.
      if (const std::string* p = platform::UserInfoString(n.user_info, "download_path")) {
        paths.push_back(*p);
      }
    }
    return paths;
  }

  std::vector<platform::UserNotification> shown;
  std::vector<std::string> object_ids;
  std::vector<double> expirations;
};

class DownloadManagerTest : public account_testing::AccountFixture {
 protected:
  // The container is published before any test body runs, because DownloadBlob finds the account's
  // syncer through Application::instance().
  void SetUp() override {
    AccountFixture::SetUp();
    MultiAccount::Accounts accounts;
    accounts.emplace(kUserA, MakeAccount(kUserA));
    container_ = std::make_unique<Application>(
        TestHost(), MultiAccount("", std::move(accounts)), kUserA, false, services());
    Application::set_instance(container_.get());
    // The "GONE" blob gets a 404. Other requests are answered with their own target, so a saved
    // file tells which blob was asked for.
    service_.SetOtherAnswers([](const FakeHttpServer::Request& request) {
      FakeHttpServer::Reply reply;
      if (request.target.find("/2/blob/" + std::string(kThread) + "/GONE") == 0) {
        reply.status = 404;
      } else {
        // Cuts the query off; without a question mark find gives npos and the whole target stays.
        // HASH1 yields "blob at /2/blob/abcTHREAD01/HASH1".
        reply.body = "blob at " + request.target.substr(0, request.target.find('?'));
      }
      return reply;
    });
    ASSERT_TRUE(web_.Start());
  }

  void TearDown() override {
    // The manager goes first, then the global pointer is cleared before the container it points to
    // is destroyed, so nothing can look up a dead container. The base fixture, which supplied the
    // services, comes last.
    manager_.reset();
    Application::set_instance(nullptr);
    container_.reset();
    AccountFixture::TearDown();
  }

  // Runs until `count` finished notifications were shown.
  bool Finished(size_t count) {
    return RunUntil([&] {
      // The completed notification waits for a delay on the platform's clock, so each poll steps
      // that clock by the delay. Several polls may pass while the transfer itself is still
      // running.
      platform_.AdvanceBy(DownloadManager::kFinishedDelaySeconds);
      return notifier_.Paths().size() >= count;
    });
  }

  std::set<std::string> DownloadsEntries() {
    std::set<std::string> names;
    // directory_iterator throws on a missing folder, and before the first download there may be
    // none.
    if (!fs::exists(downloads_)) return names;
    for (const auto& entry : fs::directory_iterator(downloads_)) {
      names.insert(entry.path().filename());
    }
    return names;
  }

  // Declared before application_, which is built with its address.
  platform::FakeDesktop desktop_;
  platform::Application application_{&desktop_};
  std::unique_ptr<Application> container_;
  // Declared before manager_, which keeps a plain pointer to it and must not outlive it.
  RecordingNotifier notifier_;
  std::shared_ptr<DownloadManager> manager_ = DownloadManager::Create(&notifier_);
  FakeHttpServer web_;
  const std::string downloads_ = platform_.folders().downloads;
};

TEST_F(DownloadManagerTest, AttachmentsLandUnderFreeNames) {
  manager_->DownloadBlob("HASH1", kThread, std::nullopt, std::string("a.txt"), kUserA);
  // Waiting here fixes the order: the first download holds "a.txt" before the second one asks for
  // it.
  ASSERT_TRUE(Finished(1));
  manager_->DownloadBlob("HASH1", kThread, std::nullopt, std::string("a.txt"), kUserA);
  ASSERT_TRUE(Finished(2));
  EXPECT_EQ(notifier_.Paths(),
            (std::vector<std::string>{downloads_ + "/a.txt", downloads_ + "/a (1).txt"}));
  EXPECT_EQ(Read(downloads_ + "/a (1).txt"),
            "blob at /2/blob/" + std::string(kThread) + "/HASH1");
  // The whole listing is compared, so a temporary file left behind would fail the test as well.
  EXPECT_EQ(DownloadsEntries(), (std::set<std::string>{"a.txt", "a (1).txt"}));

  // Started, finished, started, finished; each for 10 s, named by the hash.
  ASSERT_EQ(notifier_.shown.size(), 4u);
  // Index 0 is the first download's start and index 3 the second one's end, which is why the text
  // below names "a (1).txt".
  const platform::UserNotification& started = notifier_.shown[0];
  EXPECT_EQ(started.title, "Downloading Attachment");
  EXPECT_EQ(started.informative_text, "The file will be downloaded in your Downloads folder.");
  EXPECT_TRUE(started.user_info.count("download_initiated"));
  const platform::UserNotification& finished = notifier_.shown[3];
  EXPECT_EQ(finished.title, "Attachment Downloaded");
  EXPECT_EQ(finished.informative_text, "a (1).txt has been placed in your Downloads folder.");
  // With equal ids, withdrawing one notification would take the other with it.
  EXPECT_NE(*platform::UserInfoString(finished.user_info, "notification_id"),
            *platform::UserInfoString(started.user_info, "notification_id"));
  for (size_t i = 0; i < notifier_.shown.size(); ++i) {
    EXPECT_EQ(notifier_.object_ids[i], "HASH1");
    EXPECT_EQ(*platform::UserInfoString(notifier_.shown[i].user_info, "object_id"), "HASH1");
    EXPECT_EQ(notifier_.expirations[i], DownloadManager::kNotificationSeconds);
  }
}

TEST_F(DownloadManagerTest, HostileAttachmentNamesStayInDownloads) {
  const std::string outside = platform_.root() + "/outside.txt";
  std::ofstream(outside) << "keep me";
  fs::create_directories(downloads_);
  ASSERT_EQ(fs::exists(downloads_ + "/x.txt"), false);
  // The link occupies "x.txt". Writing through it would change the outside file, so the download
  // must move on to "x (1).txt".
  fs::create_symlink(outside, downloads_ + "/x.txt");
  manager_->DownloadBlob("HASH2", kThread, std::nullopt, std::string("../x.txt"), kUserA);
  ASSERT_TRUE(Finished(1));
  EXPECT_EQ(notifier_.Paths(), std::vector<std::string>{downloads_ + "/x (1).txt"});
  EXPECT_EQ(Read(outside), "keep me");

  // This name, the one with a line break and the missing one all clean to "download", so they are
  // told apart by number alone.
  manager_->DownloadBlob("HASH5", kThread, std::nullopt, std::string(".."), kUserA);
  ASSERT_TRUE(Finished(2));
  manager_->DownloadBlob("HASH6", kThread, std::nullopt, std::string("a\nb.txt"), kUserA);
  ASSERT_TRUE(Finished(3));
  manager_->DownloadBlob("HASH7", kThread, std::nullopt, std::nullopt, kUserA);
  ASSERT_TRUE(Finished(4));
  EXPECT_EQ(notifier_.Paths(),
            (std::vector<std::string>{downloads_ + "/x (1).txt", downloads_ + "/download",
                                      downloads_ + "/download (1)",
                                      downloads_ + "/download (2)"}));
}

TEST_F(DownloadManagerTest, FailuresAreToldAndLeaveNoFile) {
  struct Case {
    const char* name;
    std::string hash;
    bool downloads_blocked;
    std::string text_start;
  };
  // One case fails while loading and the other while saving, and each must use its own alert text.
  // The blocked case stands last because it leaves a plain file in the folder's place.
  const Case cases[] = {
      {"the blob cannot be loaded", "GONE", false,
       "The requested file could not be downloaded; an error was encountered ("},
      {"the Downloads folder cannot be made", "HASH3", true,
       "The requested file could not be copied to your Downloads folder; an error was "
       "encountered ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.downloads_blocked) {
      // Whatever stands at the path is removed first, as a file cannot be created over a folder.
      fs::remove_all(downloads_);
      std::ofstream(downloads_) << "a file in the folder's place";
    }
    // Set before the download starts, since the alert runs modally and takes its answer while it
    // is up.
    desktop_.ScriptAlertAnswer(1000);
    // Alerts add up over the cases, so the wait is for one more than before and not for the first.
    const size_t before = desktop_.alerts().size();
    manager_->DownloadBlob(c.hash, kThread, std::nullopt, std::string("b.txt"), kUserA);
    ASSERT_TRUE(RunUntil([&] { return desktop_.alerts().size() > before; }));
    const platform::FakeDesktop::ShownAlert& alert = desktop_.alerts().back();
    EXPECT_EQ(alert.message_text, "Download Error");
    // rfind with position 0 tests for a prefix; the error text after the parenthesis differs by
    // cause and is left open.
    EXPECT_EQ(alert.informative_text.rfind(c.text_start, 0), 0u) << alert.informative_text;
    EXPECT_EQ(alert.buttons, std::vector<std::string>{"OK"});
    EXPECT_EQ(alert.sheet_window, 0);
  }
  // Lets pending work finish, so that a completed notification posted late would still be caught
  // by the next check.
  platform_.Settle();
  EXPECT_TRUE(notifier_.Paths().empty());
}

TEST_F(DownloadManagerTest, ExternalFilesStreamIntoPlace) {
  web_.SetScript([](const FakeHttpServer::Request& request) {
    FakeHttpServer::Reply reply;
    // The redirect has a body of its own, which must not end up in the saved file.
    if (request.target == "/moved") {
      reply.status = 302;
      reply.headers = {{"Location", "/files/report%20final.pdf"}};
      reply.body = "the redirect's own body";
    } else if (request.target == "/files/report%20final.pdf") {
      // 1 << 20 is 1,048,576 bytes, more than a short reply, so the comparison below covers a body
      // of some size.
      reply.body = std::string(1 << 20, 'p');
    } else if (request.target == "/named") {
      // The header's name climbs two folders up; just "evil.sh" may remain, inside Downloads.
      reply.headers = {{"Content-Disposition", "attachment; filename=\"../../evil.sh\""}};
      reply.body = "named";
    } else {
      reply.status = 404;
      reply.body = "not here";
    }
    return reply;
  });
  manager_->DownloadExternalFile(web_.base_url() + "/moved");
  ASSERT_TRUE(Finished(1));
  manager_->DownloadExternalFile(web_.base_url() + "/named");
  ASSERT_TRUE(Finished(2));
  // The first name comes from the redirect's target with %20 decoded, not from "/moved"; the
  // second comes from the header, not from "/named".
  EXPECT_EQ(notifier_.Paths(), (std::vector<std::string>{downloads_ + "/report final.pdf",
                                                         downloads_ + "/evil.sh"}));
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both megabyte strings on a mismatch.
  EXPECT_TRUE(Read(downloads_ + "/report final.pdf") == std::string(1 << 20, 'p'));
  EXPECT_EQ(Read(downloads_ + "/evil.sh"), "named");
  // The object id stays the URL that was asked for, even after a redirect.
  EXPECT_EQ(notifier_.object_ids[0], web_.base_url() + "/moved");

  desktop_.ScriptAlertAnswer(1000);
  // Falls to the script's 404 branch, whose body "not here" must not be saved.
  manager_->DownloadExternalFile(web_.base_url() + "/missing");
  ASSERT_TRUE(RunUntil([&] { return !desktop_.alerts().empty(); }));
  EXPECT_EQ(desktop_.alerts()[0].message_text, "Download Error");
  platform_.Settle();
  // No temporary file stays behind, and the failure saved nothing.
  EXPECT_EQ(DownloadsEntries(), (std::set<std::string>{"report final.pdf", "evil.sh"}));
}

TEST_F(DownloadManagerTest, NotificationClicks) {
  struct Case {
    const char* name;
    platform::UserInfo user_info;
    bool handled;
    std::vector<std::string> revealed;
  };
  // A path reveals the file, the initiated mark merely consumes the click, and an object id alone
  // does not make it a download's notification.
  const Case cases[] = {
      {"finished: reveals", {{"download_path", std::string("/d/a.txt")}}, true, {"/d/a.txt"}},
      {"started: consumed", {{"download_initiated", true}}, true, {}},
      {"another kind", {{"object_id", std::string("x")}}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::UserNotification notification;
    notification.user_info = c.user_info;
    // The fake's list of revealed files runs on across cases, so each case compares just the
    // entries added after this point.
    const size_t before = desktop_.services()->revealed().size();
    EXPECT_EQ(DownloadManager::HandleNotificationActivation(notification), c.handled);
    std::vector<std::string> revealed(desktop_.services()->revealed().begin() + before,
                                      desktop_.services()->revealed().end());
    EXPECT_EQ(revealed, c.revealed);
  }
}

}  // namespace DRUX_UNITY_ID
}  // namespace

namespace {
namespace DRUX_UNITY_ID {

// Uses the platform notifier with a manager of its own in place of the recording one, to see real
// delivery and removal at the notification center.
TEST_F(DownloadManagerTest, PlatformNotificationsExpire) {
  // Declared before the manager, which borrows it and is destroyed first.
  PlatformDownloadNotifier notifier;
  std::shared_ptr<DownloadManager> manager = DownloadManager::Create(&notifier);
  manager->DownloadBlob("HASH4", kThread, std::nullopt, std::string("c.txt"), kUserA);
  platform::NotificationCenter* center = application_.notification_center();
  // No main loop has run yet: the started notification is delivered within DownloadBlob itself.
  ASSERT_EQ(center->delivered().size(), 1u);
  EXPECT_EQ(center->delivered()[0].title, "Downloading Attachment");
  // The identifier must be the notification's own id, because removal after the delay goes by it.
  EXPECT_EQ(center->delivered()[0].identifier,
            *platform::UserInfoString(center->delivered()[0].user_info, "notification_id"));
  ASSERT_TRUE(RunUntil([&] {
    platform_.AdvanceBy(DownloadManager::kFinishedDelaySeconds);
    // back() needs a non-empty list, and the list may be empty if the started notification expires
    // before the download is finished.
    return !center->delivered().empty() &&
           center->delivered().back().title == "Attachment Downloaded";
  }));
  // The completed notification has just appeared, so a further 10 seconds cover its lifetime and
  // what is left of the started one's.
  platform_.AdvanceBy(DownloadManager::kNotificationSeconds);
  // Runs the removals that have come due; until they run, the notifications would still be listed.
  platform_.RunUntilIdle();
  EXPECT_TRUE(center->delivered().empty());
}

}  // namespace DRUX_UNITY_ID
}  // namespace
