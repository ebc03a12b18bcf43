// The program's index and the preview program together: documents indexed
// by DruxSpotlight into the SQLite index come back from `peekview --html`
// as the preview page.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/deployment_config.h"
#include "desktop/mac/Desktop/Spotlight/drux_spotlight.h"
#include "desktop/mac/Desktop/Spotlight/sqlite_spotlight_index.h"
#include "desktop/mac/Desktop/Spotlight/testing/fake_spotlight_source.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/fake/fake_operation_queue.h"
#include "syncer.pb.h"
#include "syncer/core/base/testing/fake_clock.h"

namespace {
namespace DRUX_UNITY_ID {

constexpr char kUser[] = "abcAEuser01";

// One finished run of the program. The exit code is -1 when the process did not exit normally, for
// example when a signal ended it.
struct ProgramRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Reads the bytes unchanged. A file that cannot be opened reads as empty text, so check the exit
// code as well as the output.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class PeekviewProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("peekview_program_test_" + std::to_string(getpid()));
    std::filesystem::remove_all(root_);
    // The part under "data" matters: Peekview hands that folder to the program as XDG_DATA_HOME,
    // and the program looks for its own folder by this name inside it.
    data_folder_ = root_ / "data" / PEEKVIEW_DATA_FOLDER_NAME;
    std::filesystem::create_directories(data_folder_);
    index_ = SqliteSpotlightIndex::Open(data_folder_);
    ASSERT_NE(index_, nullptr);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // Indexes the documents the way the program does.
  void IndexDocuments(const std::vector<syncer::Document>& documents,
                      const std::map<std::string, std::string>& thumbnails) {
    auto source = std::make_unique<spotlight_testing::FakeSpotlightSource>();
    source->thumbnails = thumbnails;
    auto queue = std::make_unique<platform::FakeOperationQueue>(
        DruxSpotlight::kQueueName, platform::QueueKind::kSerial);
    // Taken before the queue moves into the parts, because the queue runs nothing until RunPending
    // is called on it.
    platform::FakeOperationQueue* queue_ptr = queue.get();
    DruxSpotlight::Parts parts;
    parts.index = index_.get();
    parts.source = std::move(source);
    parts.queue = std::move(queue);
    parts.translate = [](std::string_view key) { return std::string(key); };
    parts.clock = &clock_;
    parts.content_type = deployment_config::kSpotlightContentType;
    // The indexer lives only for this call. Its work is finished by RunPending before it is
    // destroyed, and the items stay in index_, which the fixture owns.
    DruxSpotlight spotlight(kUser, std::move(parts));
    syncer::ChangesData changes;
    for (const syncer::Document& document : documents) {
      *changes.mutable_data()->add_documents() = document;
    }
    spotlight.UpdateSpotlightFromChanges(changes);
    queue_ptr->RunPending();
  }

  // Runs the program with the test's data folder, without a shell.
  ProgramRun Peekview(const std::vector<std::string>& args,
                      const std::string& binary = PEEKVIEW_BINARY) {
    // With output going to files, the child cannot block on a full pipe while the parent sits in
    // waitpid.
    const std::filesystem::path out = root_ / "out", err = root_ / "err";
    const pid_t child = fork();
    if (child == 0) {
      // Set after the fork, so the test process keeps its own environment.
      setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
      const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      // Descriptors 1 and 2 stay open across execv, so the program's standard output and error
      // land in the two files.
      dup2(out_fd, 1);
      dup2(err_fd, 2);
      // By convention the first argument is the program's own path. The casts are needed because
      // execv takes non-const pointers, though it does not change the strings.
      std::vector<char*> argv{const_cast<char*>(binary.c_str())};
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      // execv finds the end of the arguments by this null pointer.
      argv.push_back(nullptr);
      execv(binary.c_str(), argv.data());
      // Reached only when execv fails. _exit skips the exit handlers and buffered output that the
      // child copied from the test process, and 127 is the shell's code for a command that could
      // not be found.
      _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // WEXITSTATUS has a meaning only when the process exited normally, hence the check before it.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(out), ReadFile(err)};
  }

  static std::string WebFolderUrl() {
    return "file://" +
           std::filesystem::path(PEEKVIEW_BINARY).parent_path().string() + "/Web/";
  }

  // The complete page, compared byte for byte with the program's output. Title and body go in as
  // given, so callers pass the title already escaped, and the folder URL must end in a slash
  // because the style sheet's name is appended directly.
  static std::string Page(const std::string& title, const std::string& body,
                          const std::string& web_folder_url = WebFolderUrl()) {
    return "<!doctype html><html><head><meta http-equiv='Content-Security-Policy'"
           " content=\"default-src 'none'; style-src 'unsafe-inline' file: data:;"
           " img-src file: data:\"><title>" + title +
           "</title><link rel='stylesheet' type='text/css' href='" + web_folder_url +
           "thumbnail.css'></head><body>" + body + "</body></html>";
  }

  static syncer::Document Document(const std::string& id, const std::string& thread,
                                   const std::string& title) {
    syncer::Document document;
    document.set_id(id);
    document.set_thread_id(thread);
    document.set_title(title);
    return document;
  }

  std::filesystem::path root_;
  std::filesystem::path data_folder_;
  std::unique_ptr<SqliteSpotlightIndex> index_;
  syncer::testing::FakeClock clock_;
};

TEST_F(PeekviewProgramTest, ShowsWhatTheProgramIndexed) {
  IndexDocuments({Document("docAAAAAAA1", "thrAAAAAAA1", "Q&amp;A <draft> & co"),
                  Document("docAAAAAAA2", "thrAAAAAAA2", "Plain title"),
                  Document("docAAAAAAA3", "thrAAAAAAA3", "Pictures")},
                 {{"docAAAAAAA1", "<div class='thumb'>&lt;kept&gt;</div>"},
                  {"docAAAAAAA3", "<img src='data:image/png;base64,AA=='>"}});
  struct Case {
    const char* thread;
    std::string page;
  };
  const std::vector<Case> cases = {
      {"thrAAAAAAA1", Page("Q&amp;amp;A &lt;draft&gt; &amp; co",
                           "<div class='thumb'>&lt;kept&gt;</div>")},
      {"thrAAAAAAA2", Page("Plain title", "<h1>Plain title</h1>")},
      {"thrAAAAAAA3", Page("Pictures", "<img src='data:image/png;base64,AA=='>")},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.thread);
    const ProgramRun run = Peekview({"--html", std::string(kUser) + "/" + test.thread});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, test.page);
  }
}

TEST_F(PeekviewProgramTest, MissingOrHostileIdentifiersFindNothing) {
  IndexDocuments({Document("docAAAAAAA1", "thrAAAAAAA1", "Kept")}, {});
  // The first is well formed but not indexed. The others carry quotes and SQL that would match
  // other rows or drop the table if the identifier were pasted into a query instead of being
  // compared as a value.
  const std::vector<std::string> identifiers = {
      "abcAEuser01/thrMISSING1",
      "abcAEuser01/thrAAAAAAA1\" OR \"1\"=\"1",
      "x' OR '1'='1",
      "abcAEuser01/thrAAAAAAA1'; DROP TABLE items; --",
  };
  for (const std::string& identifier : identifiers) {
    SCOPED_TRACE(identifier);
    // Each identifier reaches the program as one argument exactly as written, since no shell
    // interprets the quotes.
    const ProgramRun run = Peekview({"--html", identifier});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_THAT(run.err, ::testing::HasSubstr("error 260"));
    EXPECT_EQ(run.out, "");
  }
  // The index is untouched.
  const ProgramRun run = Peekview({"--html", "abcAEuser01/thrAAAAAAA1"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, Page("Kept", "<h1>Kept</h1>"));
}

TEST_F(PeekviewProgramTest, WithoutAnIndexNothingIsFound) {
  // Closes the database before its folder is deleted, so that the program then finds neither file
  // nor folder.
  index_.reset();
  std::filesystem::remove_all(data_folder_);
  // An absent index gives the same exit code as an unknown identifier, while a call without
  // arguments gives 64.
  EXPECT_EQ(Peekview({"--html", "abcAEuser01/thrAAAAAAA1"}).exit_code, 2);
  EXPECT_EQ(Peekview({}).exit_code, 64);
}

// Installed, the program is in bin/ and its web folder under share/drux:
// the page it builds links the installed style sheet.
TEST_F(PeekviewProgramTest, InstalledProgramFindsItsWebFolder) {
  const std::filesystem::path prefix = root_ / "prefix";
  const std::string install = std::string(CMAKE_COMMAND) + " --install " + BUILD_DIR +
                              " --component peekview --prefix " + prefix.string() +
                              " >/dev/null";
  // Without a completed install the checks below would say nothing, so the test ends here and
  // prints the command.
  ASSERT_EQ(std::system(install.c_str()), 0) << install;
  const std::filesystem::path web = prefix / "share/drux/peekview/Web";
  ASSERT_TRUE(std::filesystem::exists(web / "thumbnail.css"));
  // With no Web folder beside the installed binary, the program has to find the one under share.
  EXPECT_FALSE(std::filesystem::exists(prefix / "bin/Web"));

  IndexDocuments({Document("docAAAAAAA1", "thrAAAAAAA1", "Kept")}, {});
  const ProgramRun run =
      Peekview({"--html", "abcAEuser01/thrAAAAAAA1"}, (prefix / "bin/peekview").string());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The folder is passed explicitly because the default names the one in the build tree, and a
  // page linking that one must not pass.
  EXPECT_EQ(run.out, Page("Kept", "<h1>Kept</h1>", "file://" + web.string() + "/"));
}

}  // namespace DRUX_UNITY_ID
}  // namespace
