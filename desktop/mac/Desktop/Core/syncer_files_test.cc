/*
 * Drives printing, export and import through a real Syncer whose HTTP calls go to a fake server
 * and whose print and save steps go to a recording delegate. The fake echoes the request path as
 * the converted file, so one recorded string proves the title, the requested type and the document
 * id together. Tests store a document, start a call, run the loop until the callback fires, then
 * let things settle to catch a second answer. Failure flags on the fixture are read at each
 * request, so a test can switch them midway.
 */
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api.pb.h"
#include "bridge.pb.h"
#include "cocoa/Core/file_url.h"
#include "desktop/mac/Desktop/Core/document_files_delegate.h"
#include "desktop/mac/Desktop/Core/syncer.h"
#include "desktop/mac/Desktop/Core/testing/account_fixture.h"
#include "gtest/gtest.h"
#include "id.pb.h"
#include "platform/url.h"
#include "syncer.pb.h"
#include "syncer/core/base/id.h"
#include "syncer/core/store/changes.h"

namespace {
namespace DRUX_UNITY_ID {

using Outcome = DocumentFilesDelegate::SaveOutcome;
using syncer::testing::FakeHttpServer;

const std::string kDocument = syncer::ID::RandomId(proto::id::DOCUMENT, "");
const std::string kThread = syncer::ID::RandomId(proto::id::THREAD, "");

// Joins name and content into one string per call, so a single comparison checks both.
class RecordingFiles : public DocumentFilesDelegate {
 public:
  void PrintPdfData(std::string pdf, std::string title,
                    platform::Window*) override {
    printed.push_back(title + ": " + pdf);
  }
  void SaveFile(std::string file_name, std::string data,
                std::function<void(Outcome)> done) override {
    saved.push_back(file_name + ": " + data);
    // Answers inside the call, as if the user had dealt with the panel at once; `save_outcome`
    // must therefore be set before the export starts.
    done(save_outcome);
  }

  Outcome save_outcome = Outcome::kSaved;
  std::vector<std::string> printed;
  std::vector<std::string> saved;
};

class SyncerFilesTest : public account_testing::AccountFixture {
 protected:
  void SetUp() override {
    // Comes first because the services, account and host used below are taken from the base
    // fixture.
    AccountFixture::SetUp();
    Syncer::Services services = this->services();
    services.files = &files_;
    syncer_ = Syncer::Create(MakeAccount(kUserA), TestHost(), false, true,
                             services);
    ASSERT_TRUE(syncer_);
    // Conversions answer "<path>" as the file; uploads answer upload_.
    service_.SetOtherAnswers([this](const FakeHttpServer::Request& request) {
      FakeHttpServer::Reply reply;
      // `rfind` with position 0 is a prefix test. Uploads are sorted out first, so
      // `fail_conversion_` never affects them.
      if (request.target.rfind("/2/upload-new-document", 0) == 0) {
        // The body is filled in even with status 502, so the import test also shows that a failed
        // reply's payload is not merged.
        if (fail_upload_) reply.status = 502;
        reply.body = upload_.SerializeAsString();
      } else if (fail_conversion_) {
        reply.status = 500;
      } else {
        reply.body = "converted " + request.target;
      }
      return reply;
    });
  }

  void TearDown() override {
    // The Syncer was made with the base fixture's services, so it is released before the base is
    // torn down.
    syncer_.reset();
    AccountFixture::TearDown();
  }

  void StoreDocument(const std::optional<std::string>& title) {
    syncer::Document document;
    document.set_id(kDocument);
    // With no title given the field stays unset, which is what leads to "Untitled"; setting an
    // empty text would not.
    if (title) document.set_title(*title);
    syncer::Changes changes(syncer::Changes::Source::CLIENT);
    ASSERT_TRUE(syncer_->database()->WriteLocalChanges({&document}, &changes));
  }

  // Runs `start` with a callback and waits for its one answer.
  std::optional<bool> Answer(
      const std::function<void(std::function<void(bool)>)>& start) {
    // Shared with the callback, so an answer arriving after the wait has given up still has
    // somewhere to go.
    auto answers = std::make_shared<std::vector<bool>>();
    start([answers](bool ok) { answers->push_back(ok); });
    RunUntil([&] { return !answers->empty(); });
    // Gives a wrongly repeated answer time to arrive before the count is checked.
    platform_.Settle();
    EXPECT_LE(answers->size(), 1u) << "answered more than once";
    // No answer at all yields none, which matches neither an expected true nor an expected false.
    if (answers->empty()) return std::nullopt;
    return answers->front();
  }

  Syncer::DocumentRequest Request(const std::string& id = kDocument) {
    Syncer::DocumentRequest request;
    request.document_id = id;
    return request;
  }

  // Declared before `syncer_`, which keeps a bare pointer to it, so it is also destroyed later.
  RecordingFiles files_;
  std::shared_ptr<Syncer> syncer_;
  proto::api::ImportFileResponse upload_;
  bool fail_conversion_ = false;
  bool fail_upload_ = false;
};

TEST_F(SyncerFilesTest, PrintConvertsToPdfUnderTheTitle) {
  StoreDocument(std::nullopt);
  EXPECT_EQ(Answer([&](auto cb) { syncer_->PrintDocument(Request(), nullptr, cb); }),
            true);
  EXPECT_EQ(files_.printed,
            std::vector<std::string>{"Untitled: converted /2/pdf/" + kDocument});
}

TEST_F(SyncerFilesTest, ExportNamesTheFileAndAnswersWithTheSave) {
  StoreDocument("Q1/Q2 plan");
  struct Case {
    const char* name;
    int file_type;
    Outcome outcome;
    bool answer;
    std::string saved;
  };
  const std::string id = kDocument;
  // Values 4 and 77 both take the default branch, so the request path and the suffix must both say
  // pdf. The title's slash must be gone in every name.
  const Case cases[] = {
      {"docx, saved", proto::bridge::DOCX, Outcome::kSaved, true,
       "Q1Q2 plan.docx: converted /2/docx/" + id},
      {"csv", proto::bridge::CSV, Outcome::kSaved, true,
       "Q1Q2 plan.csv: converted /2/csv/" + id},
      {"type 4 is pdf", 4, Outcome::kSaved, true,
       "Q1Q2 plan.pdf: converted /2/pdf/" + id},
      {"unknown type is pdf", 77, Outcome::kSaved, true,
       "Q1Q2 plan.pdf: converted /2/pdf/" + id},
      {"cancelled panel", proto::bridge::MARKDOWN, Outcome::kCancelled, false,
       "Q1Q2 plan.md: converted /2/md/" + id},
      {"failed write", proto::bridge::HTML, Outcome::kFailed, false,
       "Q1Q2 plan.html: converted /2/html/" + id},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    files_.saved.clear();
    files_.save_outcome = c.outcome;
    EXPECT_EQ(Answer([&](auto cb) {
                syncer_->ExportToFileType(c.file_type, Request(), "", cb);
              }),
              c.answer);
    // Holds for the cancelled and failed cases too, because the delegate records the file before
    // it reports the outcome.
    EXPECT_EQ(files_.saved, std::vector<std::string>{c.saved});
  }
}

TEST_F(SyncerFilesTest, FailuresAnswerFalseOnce) {
  StoreDocument("Plan");
  // Counted after the document is stored, so only calls made by the two temporary-id attempts
  // could change the number.
  const int calls_before = service_.CallCount(
      syncer::testing::FakeSyncService::Endpoint::kOther);
  // A temporary id answers at once, without a request.
  std::vector<bool> answers;
  syncer_->PrintDocument(Request("temp:abcdefgh"), nullptr,
                         [&](bool ok) { answers.push_back(ok); });
  // Checked without running the loop, which proves that the answer came within the call.
  EXPECT_EQ(answers, std::vector<bool>{false});
  EXPECT_EQ(Answer([&](auto cb) {
              syncer_->ExportToFileType(proto::bridge::DOCX, Request("temp:abcdefgh"),
                                        "", cb);
            }),
            false);
  EXPECT_EQ(service_.CallCount(syncer::testing::FakeSyncService::Endpoint::kOther),
            calls_before);

  // Not stored.
  EXPECT_EQ(Answer([&](auto cb) {
              syncer_->PrintDocument(Request("abcMISSING1"), nullptr, cb);
            }),
            false);
  // The conversion fails.
  fail_conversion_ = true;
  // The document is stored this time, so only the server's status 500 can make the answer false.
  EXPECT_EQ(Answer([&](auto cb) { syncer_->PrintDocument(Request(), nullptr, cb); }),
            false);
  EXPECT_EQ(Answer([&](auto cb) {
              syncer_->ExportToFileType(proto::bridge::DOCX, Request(), "", cb);
            }),
            false);
  // None of the failures above may get as far as handing over a file.
  EXPECT_TRUE(files_.printed.empty());
  EXPECT_TRUE(files_.saved.empty());
}

TEST_F(SyncerFilesTest, ImportMergesBeforeAnsweringAndKeepsRefusalsOut) {
  const std::string path = platform_.folders().caches + "/plan.txt";
  {
    // The unnamed stream closes at the end of this statement, so the text is on disk before the
    // upload reads it.
    std::ofstream(path) << "plan";
  }
  const platform::Url url = *FileUrl::ForPath(path);
  proto::api::SyncerResponse response;
  syncer::Thread* thread = response.mutable_payloads()->add_threads();
  thread->set_id(kThread);
  thread->set_sequence(1);
  thread->set_part_checksum(1);
  thread->set_root_id(kThread);

  struct Case {
    const char* name;
    bool refuse;
    bool unreachable;
    std::optional<std::string> thread_id;
    std::optional<std::string> error;
    bool stored;
  };
  // Repeats the text of kNoConnection in syncer_files.cc; the two must be changed together.
  const std::string no_connection =
      "We could not connect to Drux. There may be a problem with your network "
      "connection, or there may be a temporary error with the service.";
  // The order matters: all cases use the same thread id and the same store, so the one that really
  // stores the thread has to come last.
  const Case cases[] = {
      {"refused: its payload is not merged", true, false, std::nullopt,
       "Too large", false},
      {"the server failed", false, true, std::nullopt, no_connection, false},
      {"imported", false, false, kThread, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the refusal fields that an earlier case may have set.
    upload_.Clear();
    upload_.set_thread_id(kThread);
    *upload_.mutable_syncer_response() = response;
    if (c.refuse) {
      upload_.set_show_failure_message(true);
      upload_.set_failure_message("Too large");
    }
    int answers = 0;
    std::optional<std::string> thread_id;
    std::optional<std::string> error;
    bool stored_when_answered = false;
    fail_upload_ = c.unreachable;
    syncer_->ImportFile(url, "abcFOLDER01",
                        [&](const std::optional<std::string>& t,
                            const std::optional<std::string>& e) {
                          ++answers;
                          thread_id = t;
                          error = e;
                          syncer::Thread stored;
                          // Looked up inside the callback, since a check made after the wait could
                          // not show that the merge came before the answer.
                          stored_when_answered = syncer_->database()->LoadObject(
                              kThread, &stored, false);
                        });
    ASSERT_TRUE(RunUntil([&] { return answers > 0; }));
    platform_.Settle();
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(thread_id, c.thread_id);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(stored_when_answered, c.stored);
  }
}

}  // namespace DRUX_UNITY_ID
}  // namespace
