/*
 * Drives lightbox requests through a main window's page and checks the answers, the shared panel
 * and the files on disk. A test typically puts a file into the account's cache folder, sends a
 * request and runs the loop until the answer arrives. A request for a file that was not put there
 * stays pending for a while, which the tests of replacement, hostile names and lost control rely
 * on. Some of these settle the platform at the end so that the pending fetch can finish.
 */
#include "desktop/mac/Desktop/PageWindows/lightbox.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/mac/Desktop/Core/cdn.h"
#include "desktop/mac/Desktop/Core/syncer.h"
#include "desktop/mac/Desktop/PageWindows/lightbox_manager.h"
#include "desktop/mac/Desktop/PageWindows/testing/page_windows_fixture.h"
#include "gtest/gtest.h"
#include "platform/preview_panel.h"

namespace {
namespace DRUX_UNITY_ID {

using proto::bridge::FromJs;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  // A file that cannot be opened reads as an empty string, so a comparison with the expected bytes
  // fails instead of stopping the test.
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& data) {
  // The stream is a temporary, so it is flushed and closed when the statement ends and the code
  // under test can read the data at once. Earlier contents are replaced.
  std::ofstream(path, std::ios::binary) << data;
}

FromJs OpenLightbox(const std::string& hash, const std::optional<std::string>& name) {
  FromJs message;
  message.set_op(FromJs::OPEN_LIGHTBOX);
  FromJs::OpenLightbox* open = message.mutable_open_lightbox();
  open->set_thread_id("abcAAthrd01");
  open->mutable_file()->set_hash(hash);
  // Without a name the field stays unset, so has_name() is false in the manager; an empty name
  // would be a different request.
  if (name) open->mutable_file()->set_name(*name);
  return message;
}

class LightboxTest : public page_windows_testing::PageWindowsFixture {
 protected:
  void SetUp() override {
    PageWindowsFixture::SetUp();
    view_ = OpenMainWindow();
  }

  CDN* Cache() { return container_->SyncerForUserId(kUserA)->cdn().get(); }

  // A file the account's cache holds already under `name`.
  void Cache(const std::string& hash, const std::string& name, const std::string& data) {
    // The cache finds its files as "<hash>-<name>" in one folder: "Hash1" and "report.pdf" become
    // "Hash1-report.pdf". This is how it can report a name for a request that carried none.
    WriteFile(Cache()->Directory() + "/" + hash + "-" + name, data);
  }

  std::string PreviewCopy(const std::string& hash, const std::string& name) {
    // The path is spelled out here and not taken from Lightbox::PreviewFolder, so a change of the
    // folder layout shows up as a failing test.
    return platform_.folders().caches + "/Downloads/" + hash + "/" + name;
  }

  // Waits for the answers to `count` requests.
  std::vector<bridge_testing::Answer> AwaitAnswers(size_t count) {
    std::vector<bridge_testing::Answer> answers;
    RunUntil([&] {
      // Answers are gathered over several turns, as they need not arrive together. One turn can
      // also bring more than were asked for, so the tests check the size before they index the
      // list.
      for (auto& answer : TakeAnswers(view_)) answers.push_back(answer);
      return answers.size() >= count;
    });
    return answers;
  }

  LightboxManager* Manager() { return PageWindowsOf(view_)->lightbox_manager(); }
  platform::PreviewPanel* Panel() { return platform::PreviewPanel::Shared(); }

  ContentView* view_ = nullptr;
};

TEST_F(LightboxTest, ShowsTheCopyInThePanelUnderTheNameTheCacheReports) {
  struct Case {
    std::optional<std::string> name;
    std::string cached_as;
  };
  // The second case sends no name, so the title and the copy must take "image.png" from the cache
  // and not the default name that Open passes along.
  const Case cases[] = {{"report.pdf", "report.pdf"}, {std::nullopt, "image.png"}};
  int hash_number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cached_as);
    // Each case gets a hash of its own, "Hash1" and then "Hash2", so no case finds a copy left by
    // the one before.
    const std::string hash = "Hash" + std::to_string(++hash_number);
    Cache(hash, c.cached_as, "bytes of " + c.cached_as);
    const int id = Request(view_, OpenLightbox(hash, c.name));
    const auto answers = AwaitAnswers(1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].request_id, id);
    EXPECT_TRUE(answers[0].response.open_lightbox().success());
    EXPECT_FALSE(answers[0].response.open_lightbox().aborted());

    EXPECT_EQ(ReadFile(PreviewCopy(hash, c.cached_as)), "bytes of " + c.cached_as);
    ASSERT_TRUE(Panel()->is_visible());
    platform::PreviewItem* item = Panel()->current_item();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->PreviewItemTitle(), c.cached_as);
    EXPECT_EQ(item->PreviewItemPath(), PreviewCopy(hash, c.cached_as));
  }
}

TEST_F(LightboxTest, SourceFrameComesFromThePageRectangleOnTheMainView) {
  struct Case {
    bool has_frame;
    double zoom;
    // Page y runs down from the top, screen y runs up from the bottom, and the content's top edge
    // is at 200 + 600 = 800. At zoom 1 the rectangle (10, 20, 30, 40) gives x = 100 + 10 = 110 and
    // y = 800 - 20 - 40 = 740. At zoom 2 all four numbers double first: x = 100 + 20 = 120, y =
    // 800 - 40 - 80 = 680, and the size is 60 by 80.
    platform::Rect expected;
  };
  // The window's content is at (100, 200), 800 × 600, on the screen.
  const Case cases[] = {
      {false, 1.0, platform::Rect()},
      {true, 1.0, platform::MakeRect(110, 740, 30, 40)},
      {true, 2.0, platform::MakeRect(120, 680, 60, 80)},
      {true, 0.0, platform::MakeRect(110, 740, 30, 40)},  // 0 reads as 1
  };
  int hash_number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zoom);
    FakeView(view_)->SetZoomFactor(c.zoom);
    const std::string hash = "Frame" + std::to_string(++hash_number);
    Cache(hash, "a.png", "png");
    FromJs message = OpenLightbox(hash, "a.png");
    if (c.has_frame) {
      FromJs::OpenLightbox::SourceFrame* frame =
          message.mutable_open_lightbox()->mutable_source_frame();
      frame->set_x(10);
      frame->set_y(20);
      frame->set_width(30);
      frame->set_height(40);
    }
    Request(view_, message);
    ASSERT_EQ(AwaitAnswers(1).size(), 1u);
    // The rectangle is asked for through the delegate the panel holds, so this also shows that the
    // panel was moved on to the lightbox of the present case.
    EXPECT_EQ(Panel()->delegate()->SourceFrameOnScreen(Panel(), Panel()->current_item()),
              c.expected);
  }
}

TEST_F(LightboxTest, ASecondRequestAbortsTheFirstOnceAndOnlyItsFileIsShown) {
  // The first file is not cached: its fetch is still running.
  const int first = Request(view_, OpenLightbox("Slow1", "slow.pdf"));
  Cache("Fast2", "fast.pdf", "fast");
  const int second = Request(view_, OpenLightbox("Fast2", "fast.pdf"));

  const auto answers = AwaitAnswers(2);
  ASSERT_EQ(answers.size(), 2u);
  // The abort comes first because OpenLightbox releases the old lightbox, whose destructor
  // answers, before it opens the new one.
  EXPECT_EQ(answers[0].request_id, first);
  EXPECT_FALSE(answers[0].response.open_lightbox().success());
  EXPECT_TRUE(answers[0].response.open_lightbox().aborted());
  EXPECT_EQ(answers[1].request_id, second);
  EXPECT_TRUE(answers[1].response.open_lightbox().success());
  EXPECT_EQ(Panel()->current_item()->PreviewItemTitle(), "fast.pdf");

  // The first fetch ends (the service has no such blob) and tells no one.
  platform_.Settle();
  EXPECT_TRUE(TakeAnswers(view_).empty());
  EXPECT_EQ(Panel()->current_item()->PreviewItemTitle(), "fast.pdf");
}

TEST_F(LightboxTest, OpeningTheSameFileAgainReusesTheCopy) {
  Cache("Same1", "notes.txt", "original");
  Request(view_, OpenLightbox("Same1", "notes.txt"));
  ASSERT_EQ(AwaitAnswers(1).size(), 1u);
  // A copy already there is shown as it is, not written again.
  WriteFile(PreviewCopy("Same1", "notes.txt"), "kept");
  Request(view_, OpenLightbox("Same1", "notes.txt"));
  const auto answers = AwaitAnswers(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].response.open_lightbox().success());
  EXPECT_EQ(ReadFile(PreviewCopy("Same1", "notes.txt")), "kept");
  EXPECT_EQ(Panel()->current_item()->PreviewItemPath(), PreviewCopy("Same1", "notes.txt"));
}

TEST_F(LightboxTest, ALinkOrUnwritableCopyShowsTheCachedFileWithoutWritingThrough) {
  // Something left a link where the copy goes.
  const std::string outside = platform_.folders().caches + "/outside.txt";
  WriteFile(outside, "untouched");
  std::filesystem::create_directories(platform_.folders().caches + "/Downloads/Link1");
  // The link is neither a regular file to reuse nor a free place to copy to, so both the reuse and
  // the copy are skipped.
  std::filesystem::create_symlink(outside, PreviewCopy("Link1", "x.txt"));
  Cache("Link1", "x.txt", "cached");
  Request(view_, OpenLightbox("Link1", "x.txt"));
  auto answers = AwaitAnswers(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].response.open_lightbox().success());
  // A copy written through the link would have changed this text to "cached".
  EXPECT_EQ(ReadFile(outside), "untouched");
  EXPECT_EQ(Panel()->current_item()->PreviewItemPath(), Cache()->Directory() + "/Link1-x.txt");
  EXPECT_EQ(Panel()->current_item()->PreviewItemTitle(), "x.txt");

  // A preview folder that cannot take the copy (permissions bind no root).
  if (geteuid() == 0) return;
  std::filesystem::create_directories(platform_.folders().caches + "/Downloads/Locked1");
  // The owner may read and enter the folder but not write to it. The folder exists, so making it
  // succeeds and it is the copy itself that fails.
  std::filesystem::permissions(platform_.folders().caches + "/Downloads/Locked1",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  Cache("Locked1", "y.txt", "cached");
  Request(view_, OpenLightbox("Locked1", "y.txt"));
  answers = AwaitAnswers(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].response.open_lightbox().success());
  EXPECT_EQ(Panel()->current_item()->PreviewItemPath(), Cache()->Directory() + "/Locked1-y.txt");
  // Gives the write permission back, so the lock does not outlast the test.
  std::filesystem::permissions(platform_.folders().caches + "/Downloads/Locked1",
                               std::filesystem::perms::owner_all);
}

TEST_F(LightboxTest, ACacheErrorAnswersFailureAndShowsNothing) {
  Request(view_, OpenLightbox("Missing1", "gone.pdf"));
  const auto answers = AwaitAnswers(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].response.open_lightbox().success());
  // Failure without the aborted flag is what tells a load that went wrong from a request that was
  // replaced or released.
  EXPECT_FALSE(answers[0].response.open_lightbox().aborted());
  EXPECT_FALSE(Panel()->is_visible());
}

TEST_F(LightboxTest, HostileHashesFailWithoutWritingOutsideThePreviewFolder) {
  // Joined to the preview folder, the empty hash would name that folder itself, ".." its parent,
  // "a/b" a folder one level too deep, and "../../escape" a place above the caches folder.
  for (const std::string hash : {"../../escape", "a/b", "", ".."}) {
    SCOPED_TRACE(hash);
    Request(view_, OpenLightbox(hash, "x.png"));
    const auto answers = AwaitAnswers(1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0].response.open_lightbox().success());
    EXPECT_FALSE(Lightbox::PreviewFolder(hash).has_value());
  }
  // Even the top preview folder must be missing, because a refused hash never gets as far as
  // making folders.
  EXPECT_FALSE(std::filesystem::exists(platform_.folders().caches + "/Downloads"));
  EXPECT_FALSE(Panel()->is_visible());
}

TEST_F(LightboxTest, HostileReportedNamesFailWithoutWritingOutsideThePreviewFolder) {
  Cache("Good1", "real.png", "png");
  const std::string cached = Cache()->Directory() + "/Good1-real.png";
  for (const std::string name : {"../../escape.png", "a/b.png", "..", "", "bad\nname"}) {
    SCOPED_TRACE(name);
    // The request waits on a fetch; the cache then reports a hostile name.
    Request(view_, OpenLightbox("Pending1", "p.png"));
    ASSERT_NE(Manager()->current_lightbox(), nullptr);
    // The call is made directly, with a cached file that exists and no error, so the name alone
    // can be the reason for the failure.
    Manager()->current_lightbox()->CdnFileLoaded(cached, "Pending1", name, nullptr);
    const auto answers = AwaitAnswers(1);
    // One answer per round is right even though each request replaces the last: the replaced
    // lightbox has already answered, so its destructor stays silent.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0].response.open_lightbox().success());
  }
  // From "Downloads/Pending1", the name "../../escape.png" would land in the caches folder. The
  // next check covers a path that climbs only one level.
  EXPECT_FALSE(std::filesystem::exists(platform_.folders().caches + "/escape.png"));
  EXPECT_FALSE(std::filesystem::exists(platform_.folders().caches + "/Downloads/escape.png"));
  EXPECT_FALSE(Panel()->is_visible());
  platform_.Settle();
}

TEST_F(LightboxTest, ThePanelsEndOfControlReleasesTheLightboxAsAborted) {
  const int id = Request(view_, OpenLightbox("Never1", "never.pdf"));
  ASSERT_NE(Manager()->current_lightbox(), nullptr);
  // No file has loaded yet, so dropping the manager's lightbox runs its destructor with the
  // request still open, and that sends the abort.
  Manager()->EndPreviewPanelControl(Panel());
  const auto answers = AwaitAnswers(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].request_id, id);
  EXPECT_TRUE(answers[0].response.open_lightbox().aborted());
  EXPECT_EQ(Manager()->current_lightbox(), nullptr);
  platform_.Settle();
}

}  // namespace DRUX_UNITY_ID
}  // namespace
