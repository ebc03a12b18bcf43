/*
 * Checks how the application delegate saves, exports, prints and imports files, with a scripted
 * desktop in the user's place and a fake HTTP server in the service's. The tests call the
 * delegate, or an engine owner that was given the delegate, answer the file panels by hand or by
 * script, and run the loop until a callback or a window reports the result. The fixture shares one
 * upload reply and one failure switch with the server's handler, so a test sets them before the
 * request goes out. Panels, alerts and print jobs are recorded by the desktop and compared
 * afterwards.
 */
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "api.pb.h"
#include "bridge.pb.h"
#include "cocoa/Core/file_url.h"
#include "desktop/mac/Desktop/Application/application_delegate.h"
#include "desktop/mac/Desktop/Application/importable_types.h"
#include "desktop/mac/Desktop/Browser/testing/browser_fixture.h"
#include "desktop/mac/Desktop/Core/syncer.h"
#include "gtest/gtest.h"
#include "id.pb.h"
#include "platform/url.h"
#include "platform/window.h"
#include "syncer.pb.h"
#include "syncer/core/base/id.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/database.h"

namespace {
namespace DRUX_UNITY_ID {

namespace fs = std::filesystem;
using Outcome = DocumentFilesDelegate::SaveOutcome;
using syncer::testing::FakeHttpServer;

// Returns the file's bytes as they stand on disk. A file that cannot be opened gives an empty
// string, so a missing file shows up as a mismatch with the expected contents.
std::string Read(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Adds a real delegate, canned server replies and a small file to import. The application gets a
// bare pointer to the delegate, which the fixture owns, so TearDown takes it back before the
// members are destroyed.
class ApplicationDelegateFilesTest : public browser_testing::BrowserFixture {
 protected:
  void SetUp() override {
    BrowserFixture::SetUp();
    // The program's own desktop entry, as installed among its resources.
    std::ifstream in(DRUX_DESKTOP_ENTRY);
    std::stringstream entry;
    entry << in.rdbuf();
    platform_.AddResource("drux.desktop", entry.str());
    delegate_ = std::make_unique<ApplicationDelegate>(services_);
    application_.SetDelegate(delegate_.get());
    // The handler reads `upload_` and `upload_fails_` when a request arrives, so what a test
    // changes after SetUp still reaches its next upload.
    service_.SetOtherAnswers([this](const FakeHttpServer::Request& request) {
      FakeHttpServer::Reply reply;
      // Searching backwards from position 0 can only match at the start, which makes this a prefix
      // test. Echoing the target lets the bytes alone prove which conversion and which document
      // were asked for.
      if (request.target.rfind("/2/docx/", 0) == 0 || request.target.rfind("/2/pdf/", 0) == 0) {
        reply.body = "converted " + request.target;
        return reply;
      }
      if (request.target.rfind("/2/upload-new-document", 0) != 0) {
        reply.status = 404;
        return reply;
      }
      // The body is filled in either way, so the failing case differs from the good one by its
      // status alone.
      if (upload_fails_) reply.status = 502;
      reply.body = upload_.SerializeAsString();
      return reply;
    });
    upload_.set_thread_id(thread_);
    // The reply carries the thread itself besides its id; the new-window test loads it from the
    // database afterwards.
    syncer::Thread* thread = upload_.mutable_syncer_response()->mutable_payloads()->add_threads();
    thread->set_id(thread_);
    thread->set_sequence(1);
    thread->set_part_checksum(1);
    thread->set_root_id(thread_);
    file_ = platform_.root() + "/plan.txt";
    std::ofstream(file_) << "plan";
  }

  void TearDown() override {
    // Whatever is still queued runs now, while the delegate is alive and attached.
    platform_.Settle();
    application_.SetDelegate(nullptr);
    BrowserFixture::TearDown();
  }

  std::unique_ptr<ApplicationDelegate> delegate_;
  const std::string thread_ = syncer::ID::RandomId(proto::id::THREAD, "");
  proto::api::ImportFileResponse upload_;
  bool upload_fails_ = false;
  std::string file_;
};

// A save answers once, after the panel is answered and the write has succeeded or failed. The
// cases share one folder and one window, so later ones run on what earlier ones left.
TEST_F(ApplicationDelegateFilesTest, SaveAnswersAfterTheWrite) {
  BrowserController* shown = OpenShown(kUserA);
  const std::string folder = platform_.root() + "/exports";
  // A folder sitting where the file should go makes one write fail; "gone" is not created, which
  // makes the other fail.
  fs::create_directories(folder + "/taken");
  std::ofstream(folder + "/old.docx") << "old";
  struct Case {
    const char* name;
    int response;
    std::string path;
    Outcome outcome;
    std::optional<std::string> contents;  // of `path` afterwards
    bool alert;
  };
  const Case cases[] = {
      {"saved", platform::kModalResponseOK, folder + "/plan.docx", Outcome::kSaved, "bytes",
       false},
      {"over an older file", platform::kModalResponseOK, folder + "/old.docx", Outcome::kSaved,
       "bytes", false},
      {"cancelled", platform::kModalResponseCancel, "", Outcome::kCancelled, std::nullopt,
       false},
      {"write fails: no such folder", platform::kModalResponseOK, folder + "/gone/plan.docx",
       Outcome::kFailed, std::nullopt, true},
      {"write fails: a folder is there", platform::kModalResponseOK, folder + "/taken",
       Outcome::kFailed, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The desktop keeps the panels and alerts of earlier cases, so each case compares with its own
    // starting counts.
    const size_t panels = desktop_.panels().size();
    const size_t alerts = desktop_.alerts().size();
    // Collected in a vector so that a missing answer and a second answer both fail the comparison
    // below.
    std::vector<Outcome> outcomes;
    delegate_->SaveFile("plan.docx", "bytes", [&](Outcome o) { outcomes.push_back(o); });
    ASSERT_EQ(desktop_.panels().size(), panels + 1);
    const auto& panel = desktop_.panels().back();
    EXPECT_EQ(panel.request.kind, platform::FilePanelRequest::Kind::kSave);
    EXPECT_EQ(panel.request.name_field, "plan.docx");
    EXPECT_EQ(panel.sheet_window, shown->window()->window_number());
    EXPECT_TRUE(outcomes.empty()) << "answered before the user chose";
    std::vector<std::string> paths;
    if (!c.path.empty()) paths.push_back(c.path);
    ASSERT_TRUE(desktop_.AnswerPanel(desktop_.panels().size() - 1, c.response, paths));
    platform_.RunUntilIdle();
    EXPECT_EQ(outcomes, std::vector<Outcome>{c.outcome});
    // Left unset where no file can be read back: after a cancel, and for both failed writes.
    if (c.contents) {
      EXPECT_EQ(Read(c.path), *c.contents);
    }
    EXPECT_EQ(desktop_.alerts().size(), alerts + (c.alert ? 1 : 0));
    if (c.alert) {
      EXPECT_EQ(desktop_.alerts().back().message_text, "Export Error");
      EXPECT_EQ(desktop_.alerts().back().sheet_window, shown->window()->window_number());
      // The alert is a sheet on the window that the next case's panel uses too, so it is dismissed
      // before the loop goes on.
      desktop_.AnswerAlert(desktop_.alerts().size() - 1, platform::kAlertFirstButtonReturn);
    }
  }
  // The failed save must not have replaced the folder with a file.
  EXPECT_TRUE(fs::is_directory(folder + "/taken"));
  // Nothing but the saved files: no temporary file stayed.
  size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    (void)entry;
    ++entries;
  }
  // The three are "taken" and "old.docx" from the setup and "plan.docx" from the first case.
  // Saving over "old.docx" adds no name, and the cancelled and failed cases add nothing.
  EXPECT_EQ(entries, 3u);
}

// The server's conversion, through an engine owner that prints and saves
// with the delegate.
TEST_F(ApplicationDelegateFilesTest, ConvertedDocumentsReachThePrinterAndTheDisk) {
  Syncer::Services services{&accounts_, nullptr, nullptr};
  // The owner prints and saves through this pointer, so the delegate has to outlive it.
  services.files = delegate_.get();
  std::shared_ptr<Syncer> owner =
      Syncer::Create(MakeAccount("ghiAEuser03"), TestHost(), false, true, services);
  ASSERT_TRUE(owner);
  const std::string document = syncer::ID::RandomId(proto::id::DOCUMENT, "");
  syncer::Document stored;
  stored.set_id(document);
  // The slash tells the two uses of the title apart: the print job keeps it, while the suggested
  // file name drops it and becomes "Q1Q2 plan.docx".
  stored.set_title("Q1/Q2 plan");
  syncer::Changes changes(syncer::Changes::Source::CLIENT);
  // The request names the document only by its id, so the title has to be in the local store
  // before printing or exporting.
  ASSERT_TRUE(owner->database()->WriteLocalChanges({&stored}, &changes));
  BrowserController* shown = OpenShown(kUserA);
  Syncer::DocumentRequest request;
  request.document_id = document;

  std::vector<bool> printed;
  owner->PrintDocument(request, shown->window(), [&](bool ok) { printed.push_back(ok); });
  ASSERT_TRUE(RunUntil([&] { return !printed.empty(); }));
  EXPECT_EQ(printed, std::vector<bool>{true});
  ASSERT_EQ(desktop_.print_jobs().size(), 1u);
  EXPECT_EQ(desktop_.print_jobs()[0].request.pdf_bytes, "converted /2/pdf/" + document);
  EXPECT_EQ(desktop_.print_jobs()[0].request.title, "Q1/Q2 plan");
  EXPECT_EQ(desktop_.print_jobs()[0].window, shown->window()->window_number());

  const std::string path = platform_.root() + "/Q1Q2 plan.docx";
  // Scripted before the export starts, because the panel comes up in the course of the export and
  // not at a point where the test could answer it by hand.
  desktop_.ScriptPanelAnswer(platform::kModalResponseOK, {path});
  std::vector<bool> exported;
  // The file is read inside the callback, since a check after the wait would also pass if the
  // write came later than the answer.
  owner->ExportToFileType(proto::bridge::DOCX, request, "", [&](bool ok) {
    exported.push_back(ok);
    EXPECT_EQ(Read(path), "converted /2/docx/" + document) << "answered before the write";
  });
  ASSERT_TRUE(RunUntil([&] { return !exported.empty(); }));
  EXPECT_EQ(exported, std::vector<bool>{true});
  EXPECT_EQ(desktop_.panels().back().request.name_field, "Q1Q2 plan.docx");
  owner.reset();
}

// Printing hands the bytes and title on unchanged and, unlike an import, must not hide the page.
TEST_F(ApplicationDelegateFilesTest, PrintLeavesTheWindowAsItWas) {
  BrowserController* shown = OpenShown(kUserA);
  delegate_->PrintPdfData("%PDF-1.7", "Plan", shown->window());
  ASSERT_EQ(desktop_.print_jobs().size(), 1u);
  EXPECT_EQ(desktop_.print_jobs()[0].request.pdf_bytes, "%PDF-1.7");
  EXPECT_EQ(desktop_.print_jobs()[0].request.title, "Plan");
  EXPECT_TRUE(desktop_.print_jobs()[0].request.auto_rotate);
  EXPECT_EQ(desktop_.print_jobs()[0].window, shown->window()->window_number());
  EXPECT_FALSE(shown->content_view_hidden());
}

TEST_F(ApplicationDelegateFilesTest, ImportIntoAFolder) {
  BrowserController* shown = OpenShown(kUserA);
  const int window = shown->window()->window_number();
  struct Case {
    const char* name;
    int response;
    bool fails;
    // What the callback should get: a thread id on success, an error text on failure, and neither
    // after a cancel, which is still answered.
    std::optional<std::string> thread_id;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"cancelled: nothing, no loading view", platform::kModalResponseCancel, false,
       std::nullopt, std::nullopt},
      {"imported", platform::kModalResponseOK, false, thread_, std::nullopt},
      {"the server failed", platform::kModalResponseOK, true, std::nullopt,
       "We could not connect to Drux. There may be a problem with your network connection, "
       "or there may be a temporary error with the service."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    upload_fails_ = c.fails;
    int answers = 0;
    std::optional<std::string> thread_id;
    std::optional<std::string> error;
    bool loading_while_uploading = false;
    delegate_->ImportFileToFolder(std::string("abcFOLDER01"), kUserA,
                                  [&](const auto& t, const auto& e) {
                                    ++answers;
                                    thread_id = t;
                                    error = e;
                                  });
    const auto& panel = desktop_.panels().back();
    EXPECT_EQ(panel.request.kind, platform::FilePanelRequest::Kind::kOpen);
    EXPECT_EQ(panel.request.allowed_types, ImportableTypes::Current());
    // Without this, two empty lists would pass as equal above.
    EXPECT_FALSE(panel.request.allowed_types.empty());
    EXPECT_FALSE(panel.request.allows_multiple_selection);
    EXPECT_EQ(panel.sheet_window, window);
    // The file is passed even with the cancel response, so the delegate has to go by the response
    // and not by the paths.
    ASSERT_TRUE(desktop_.AnswerPanel(desktop_.panels().size() - 1, c.response, {file_}));
    // Sampled before the loop runs again, while the upload cannot yet have been answered; later
    // the view would be back.
    loading_while_uploading = shown->content_view_hidden();
    ASSERT_TRUE(RunUntil([&] { return answers > 0; }));
    // The wait ends at the first answer. Settling gives a wrong second one the chance to arrive
    // before the count is checked.
    platform_.Settle();
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(thread_id, c.thread_id);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(loading_while_uploading, c.response == platform::kModalResponseOK);
    EXPECT_FALSE(shown->content_view_hidden());
  }
}

// The window opens at once with its page hidden under an overlay, and gets its object only when
// the upload is answered. A failed upload closes it again.
TEST_F(ApplicationDelegateFilesTest, ImportIntoANewWindow) {
  const platform::Url url = *FileUrl::ForPath(file_);
  BrowserController* opened = delegate_->ImportFileUrl(url, kUserA);
  ASSERT_NE(opened, nullptr);
  EXPECT_TRUE(opened->content_view_hidden());
  EXPECT_TRUE(opened->window()->overlay().has_value());
  EXPECT_EQ(KeyController(), opened);
  // A pointer, so that each turn of the wait sees the options as they are then; a copy would never
  // gain the user id.
  const syncer::InitOptions* options = &opened->content_view()->init_options();
  ASSERT_TRUE(RunUntil([&] { return options->has_user_id(); }));
  EXPECT_EQ(options->initial_object_id(), thread_);
  EXPECT_FALSE(opened->content_view_hidden());
  EXPECT_FALSE(opened->window()->overlay().has_value());
  syncer::Thread stored;
  EXPECT_TRUE(container_->SyncerForUserId(kUserA)->database()->LoadObject(thread_, &stored,
                                                                        false));

  // A failed upload leaves no window behind and names its error.
  upload_.set_show_failure_message(true);
  // `upload_fails_` stays false here: the failure is named in the reply's body, and its own text
  // is shown instead of the general connection error.
  upload_.set_failure_message("This file type is not supported");
  desktop_.ScriptAlertAnswer(platform::kAlertFirstButtonReturn);
  // The first import's window is still open and counted, so the failing one must bring the count
  // up by one and then back to this number.
  const size_t windows = BrowserController::WindowCount();
  BrowserController* failing = delegate_->ImportFileUrl(url, kUserA);
  ASSERT_NE(failing, nullptr);
  EXPECT_EQ(BrowserController::WindowCount(), windows + 1);
  ASSERT_TRUE(RunUntil([&] { return !desktop_.alerts().empty(); }));
  EXPECT_EQ(desktop_.alerts().back().message_text, "Import Error");
  EXPECT_EQ(desktop_.alerts().back().informative_text, "This file type is not supported");
  EXPECT_EQ(desktop_.alerts().back().buttons, std::vector<std::string>{"OK"});
  // Zero rather than a window's number: the alert is not a sheet on the window that is about to
  // go.
  EXPECT_EQ(desktop_.alerts().back().sheet_window, 0);
  ASSERT_TRUE(RunUntil([&] { return BrowserController::WindowCount() == windows; }));

  // The menu's import runs a modal panel and imports for the active account.
  desktop_.ScriptPanelAnswer(platform::kModalResponseCancel);
  // The panel's answer is scripted because the modal panel is over before the call returns; the
  // checks follow without running the loop.
  delegate_->ImportFile();
  EXPECT_EQ(desktop_.panels().back().sheet_window, 0);
  EXPECT_EQ(desktop_.panels().back().request.allowed_types, ImportableTypes::Current());
  EXPECT_EQ(BrowserController::WindowCount(), windows);
}

}  // namespace DRUX_UNITY_ID
}  // namespace
