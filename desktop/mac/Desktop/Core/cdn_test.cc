/*
 * Runs the file cache against a fake platform and a fake HTTP server, and checks three things
 * together: what delegates are told, what the server was asked, and what lies on disk. The fixture
 * gives each test a server that answers with a body derived from the requested hash, plus a cache
 * for one account. A test asks for a hash, lets the platform settle, then reads the recorded
 * calls; before settling no delegate has been told, as the fetch, the write and the answer run on
 * later turns. Request counts tell a cached answer from a fetched one.
 */
#include "desktop/mac/Desktop/Core/cdn.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cocoa/Core/http.h"
#include "cocoa/Core/localization.h"
#include "cocoa/Core/testing/http_testing.h"
#include "desktop/mac/Desktop/Core/api.h"
#include "gtest/gtest.h"
#include "platform/fake/fake_platform.h"
#include "syncer.pb.h"
#include "syncer/app/api/testing/fake_http_server.h"
#include "syncer/core/base/testing/log_capture.h"
#include "syncer/core/base/utf8.h"

namespace {
namespace DRUX_UNITY_ID {

using syncer::LogLevel;
using syncer::testing::FakeHttpServer;
using syncer::testing::ScopedLogCapture;

// Two ids that differ, so that their folders and tokens differ too; each id is both a path
// component of the cache folder and part of the account's token.
constexpr char kUserA[] = "UAAAAAAAAAA";
constexpr char kUserB[] = "UBBBBBBBBBB";

// Keeps a copy of every answer, so a test can check how often it was told as well as what. The
// cache holds delegates weakly, so a test must keep its shared_ptr until the platform has settled,
// or nothing is recorded.
class RecordingDelegate : public CDNDelegate {
 public:
  struct Call {
    std::string path;
    std::string hash;
    std::string name;
    std::optional<ShellError> error;
  };

  void CdnFileLoaded(const std::string& path, const std::string& hash,
                     const std::string& name, const ShellError* error) override {
    // The error comes as a pointer that is null on success; it is copied into an optional so that
    // the record does not depend on the pointer after the call.
    calls.push_back({path, hash, name,
                     error ? std::optional<ShellError>(*error) : std::nullopt});
  }

  std::vector<Call> calls;
};

// A file that cannot be opened reads as an empty string, so comparing with a non-empty body also
// proves that the file exists.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every file under `root`, relative to it.
std::set<std::string> FilesUnder(const std::string& root) {
  std::set<std::string> files;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(root)) {
    // Folders are walked but not listed, so a planted folder does not count as something the cache
    // wrote. The walk throws when the root is missing, so the root has to exist first.
    if (entry.is_regular_file()) {
      files.insert(std::filesystem::relative(entry.path(), root).string());
    }
  }
  return files;
}

class CDNTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Made now, so its own log lines (the fake bundle has no table) fall
    // outside the tests' captures.
    Localization::instance();
    ASSERT_TRUE(server_.Start());
    // The last path component picks the answer: "EMPTY" gets the default reply with no body,
    // "MISSING" a 404, and anything else a body.
    server_.SetScript([](const FakeHttpServer::Request& request) {
      FakeHttpServer::Reply reply;
      const std::string& target = request.target;
      const std::string hash = target.substr(target.rfind('/') + 1);
      if (hash == "EMPTY") return reply;
      if (hash == "MISSING") {
        reply.status = 404;
        return reply;
      }
      // The prefix records which endpoint was asked: "/cdn/H1" gives "cdn:H1", while
      // "/2/blob/T1/H4" gives "blob:H4". A file's contents therefore show where it came from.
      reply.body = (target.rfind("/cdn/", 0) == 0 ? "cdn:" : "blob:") + hash;
      return reply;
    });
    // Comes after the server's start, because the hosts are built from its base URL.
    cdn_ = MakeCdn(kUserA);
  }

  std::shared_ptr<CDN> MakeCdn(const std::string& user_id) {
    syncer::Host message;
    const std::string base = server_.base_url();
    message.set_api_base_url(base);
    message.set_web_base_url(base);
    // Only the content-delivery base has the "/cdn" path, which is what lets the script and the
    // target checks tell the two endpoints apart.
    message.set_cdn_base_url(base + "/cdn");
    message.set_mobile_document_import_base_url(base);
    Deployment development = Deployment::Current();
    development.development_build = true;
    auto api = std::make_shared<const API>(
        Account(user_id, "TOKEN-" + user_id, "FDESKTOP000", "", "", "p"),
        Host::WithHost(message, development));
    return CDN::Create(api);
  }

  std::string Folder(const std::string& user_id) {
    // Spelled out here instead of taken from Directory(), which would make the folder as a side
    // effect and could not disagree with the cache under test.
    return platform_.folders().caches + "/" + user_id + "/files";
  }

  void Settle() { testing_http::Settle(&platform_); }

  // Members are destroyed in reverse order, so cdn_ is let go before the server and the platform;
  // the cache keeps plain pointers to a main loop and a queue and must not outlive them.
  platform::FakePlatform platform_;
  FakeHttpServer server_;
  std::shared_ptr<CDN> cdn_;
};

TEST_F(CDNTest, OneFetchServesEveryoneWhoAsked) {
  auto first = std::make_shared<RecordingDelegate>();
  auto second = std::make_shared<RecordingDelegate>();
  // All three requests are made before the platform runs, so the second and third find the first
  // one's fetch still open and join it.
  cdn_->LoadHash("H1", first);
  cdn_->LoadHash("H1", second);
  cdn_->LoadFile("H1", first);  // the same delegate is told once
  Settle();
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].target, "/cdn/H1");
  // The content-delivery host must not receive the account's token; only blob requests carry it.
  EXPECT_FALSE(server_.requests()[0].HasHeader("authorization"));
  const std::string path = Folder(kUserA) + "/H1-image.png";
  for (const auto* delegate : {first.get(), second.get()}) {
    ASSERT_EQ(delegate->calls.size(), 1u);
    EXPECT_EQ(delegate->calls[0].path, path);
    EXPECT_EQ(delegate->calls[0].hash, "H1");
    EXPECT_EQ(delegate->calls[0].name, "image.png");
    EXPECT_FALSE(delegate->calls[0].error);
  }
  EXPECT_EQ(ReadFile(path), "cdn:H1");
  struct stat info;
  ASSERT_EQ(stat(Folder(kUserA).c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also holds, leaving the permissions to compare.
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // Asking again finds the file: no second request.
  auto later = std::make_shared<RecordingDelegate>();
  cdn_->LoadHash("H1", later);
  EXPECT_TRUE(later->calls.empty());  // not on the caller's turn
  Settle();
  ASSERT_EQ(later->calls.size(), 1u);
  EXPECT_EQ(later->calls[0].path, path);
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(CDNTest, CachedFileIsAnsweredOnALaterTurnWithoutARequest) {
  std::filesystem::create_directories(Folder(kUserA));
  // The temporary stream closes at the end of this statement, so the contents are on disk before
  // the cache looks for the file.
  std::ofstream(Folder(kUserA) + "/H2-image.png") << "cached";
  auto delegate = std::make_shared<RecordingDelegate>();
  cdn_->LoadHash("H2", delegate);
  EXPECT_TRUE(delegate->calls.empty());
  // Running the queued work is enough here, since no HTTP exchange is expected.
  platform_.RunUntilIdle();
  ASSERT_EQ(delegate->calls.size(), 1u);
  EXPECT_FALSE(delegate->calls[0].error);
  EXPECT_EQ(delegate->calls[0].path, Folder(kUserA) + "/H2-image.png");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(CDNTest, RecordedNames) {
  auto svg = std::make_shared<RecordingDelegate>();
  cdn_->LoadFile("H3", std::string("svg"), svg);
  auto report = std::make_shared<RecordingDelegate>();
  auto other = std::make_shared<RecordingDelegate>();
  cdn_->LoadBlob("H4", "T1", std::nullopt, "report.pdf", report);
  // Joins the fetch started by the line above, so "other.pdf" is not recorded and both delegates
  // are told "report.pdf".
  cdn_->LoadFileBlob("H4", "T1", std::nullopt, "other.pdf", other);
  Settle();
  ASSERT_EQ(svg->calls.size(), 1u);
  EXPECT_EQ(svg->calls[0].path, Folder(kUserA) + "/H3-image.svg");
  EXPECT_EQ(svg->calls[0].name, "image.svg");
  for (const auto* delegate : {report.get(), other.get()}) {
    ASSERT_EQ(delegate->calls.size(), 1u);
    EXPECT_EQ(delegate->calls[0].path, Folder(kUserA) + "/H4-report.pdf");
    EXPECT_EQ(delegate->calls[0].name, "report.pdf");
  }
  EXPECT_EQ(ReadFile(Folder(kUserA) + "/H4-report.pdf"), "blob:H4");
  // A set, because the fetches of H3 and H4 run side by side and their order at the server is not
  // part of the contract.
  std::set<std::string> targets;
  for (const auto& request : server_.requests()) {
    // A request without the header adds an empty string, which is why the expected "/cdn/H3 " ends
    // in a space.
    targets.insert(request.target + " " + request.Header("authorization"));
  }
  EXPECT_EQ(targets, (std::set<std::string>{
                         "/cdn/H3 ", "/2/blob/T1/H4 Bearer TOKEN-" +
                                         std::string(kUserA)}));

  // Without an extension the recorded name stays.
  auto again = std::make_shared<RecordingDelegate>();
  cdn_->LoadFile("H4", std::nullopt, again);
  Settle();
  ASSERT_EQ(again->calls.size(), 1u);
  EXPECT_EQ(again->calls[0].name, "report.pdf");
  // With the lookup off the recorded "report.pdf" is ignored and the default name is used.
  EXPECT_EQ(cdn_->PathForHash("H4", false), Folder(kUserA) + "/H4-image.png");
}

// Measured before the mend: "<hash>-<name>" and the temporary suffix passed
// 255 bytes, so an attachment named with 80 CJK characters was never cached.
TEST_F(CDNTest, LongNamesAreShortenedToFitKeepingTheirExtension) {
  // 80 characters of 3 bytes and ".pdf" make 244 bytes. With the 43-character hash, the dash and a
  // 7-byte temporary suffix, 204 bytes are left for the name: 66 characters (198 bytes) and the
  // extension. The 128-character hash leaves 119 bytes, so 38 characters.
  std::string long_name;
  for (int i = 0; i < 80; ++i) long_name += "\xE6\x96\x87";  // 文
  long_name += ".pdf";
  // A SHA-256 in unpadded base64url, and the longest hash taken.
  const std::string sha256 = "n4bQgYhMfWWaL-qgxVrQFaO_TxsrC4Is0V1sFbDwCgg";
  const std::string longest_hash(CDN::kMaxHashLength, 'h');
  for (const std::string& hash : {sha256, longest_hash}) {
    SCOPED_TRACE(hash.size());
    auto delegate = std::make_shared<RecordingDelegate>();
    cdn_->LoadBlob(hash, "T1", std::nullopt, long_name, delegate);
    Settle();
    ASSERT_EQ(delegate->calls.size(), 1u);
    EXPECT_FALSE(delegate->calls[0].error);
    EXPECT_EQ(delegate->calls[0].name, long_name);  // as recorded
    const std::string& path = delegate->calls[0].path;
    const std::string leaf = path.substr(path.rfind('/') + 1);
    EXPECT_LE(leaf.size() + std::string(".XXXXXX").size(), 255u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // the whole hash, the dash and at least one whole character survive.
    EXPECT_EQ(leaf.rfind(hash + "-\xE6\x96\x87", 0), 0u);
    EXPECT_EQ(leaf.substr(leaf.size() - 4), ".pdf");
    EXPECT_TRUE(syncer::IsValidUtf8(leaf));
    EXPECT_EQ(ReadFile(path), "blob:" + hash);
    // The next request finds it.
    auto later = std::make_shared<RecordingDelegate>();
    const size_t requests = server_.requests().size();
    // The shortened name has to come out the same each time, or the lookup would miss the file and
    // fetch it again.
    cdn_->LoadBlob(hash, "T1", std::nullopt, long_name, later);
    Settle();
    ASSERT_EQ(later->calls.size(), 1u);
    EXPECT_EQ(later->calls[0].path, path);
    EXPECT_EQ(server_.requests().size(), requests);
  }

  // The extension is set aside first and the stem gets the rest: for "abcdefghij.txt" in 10 bytes,
  // 4 go to ".txt" and 6 to the stem. In the é case 4 bytes remain, which would split the second
  // é, so the cut moves back to 3. An overlong extension, or a name that starts with its only dot,
  // is cut as plain text. The emoji needs 4 bytes where 3 remain, so no stem is left and the
  // result is "file".
  const struct {
    const char* name;
    size_t max;
    const char* fitted;
  } cases[] = {
      {"short.txt", 20, "short.txt"},
      {"abcdefghij.txt", 10, "abcdef.txt"},
      {"abcdefghij", 4, "abcd"},
      {"a\xC3\xA9\xC3\xA9.md", 7, "a\xC3\xA9.md"},   // not inside é
      {"name.averyveryverylongextension", 12, "name.averyve"},
      {".hidden-file-name", 6, ".hidde"},
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80.md", 6, "file"},  // no stem left
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CDN::FittedFileName(c.name, c.max), c.fitted) << c.name;
  }
}

// A symbolic link planted in the cache folder is not served as a cached
// file: the fetch replaces it, and what it pointed at is left alone.
TEST_F(CDNTest, SymbolicLinksAreNoCachedFiles) {
  std::filesystem::create_directories(Folder(kUserA));
  const std::string outside = platform_.root() + "/private.txt";
  std::ofstream(outside) << "private";
  const std::string entry = Folder(kUserA) + "/H6-image.png";
  std::filesystem::create_symlink(outside, entry);
  auto delegate = std::make_shared<RecordingDelegate>();
  cdn_->LoadHash("H6", delegate);
  Settle();
  // One request shows that the link did not count as a cached file, though its target exists and
  // is readable.
  ASSERT_EQ(server_.requests().size(), 1u);
  ASSERT_EQ(delegate->calls.size(), 1u);
  EXPECT_FALSE(delegate->calls[0].error);
  EXPECT_EQ(delegate->calls[0].path, entry);
  EXPECT_FALSE(std::filesystem::is_symlink(entry));
  EXPECT_EQ(ReadFile(entry), "cdn:H6");
  // Had the write gone through the link, this file would now hold the fetched body.
  EXPECT_EQ(ReadFile(outside), "private");
}

TEST_F(CDNTest, FailuresAreReportedAndNothingIsWritten) {
  // A folder where the file should go makes the write fail for anyone.
  std::filesystem::create_directories(Folder(kUserA) + "/BLOCKED-image.png/x");
  // One case for each stage that can fail: an empty answer, an HTTP status, and the write to disk.
  // The error's domain names the stage, and its code is the cache's own, the status or the errno
  // value.
  struct Case {
    const char* hash;
    std::string domain;
    int code;
    const char* error_line;  // null: none
  } cases[] = {
      {"EMPTY", CDN::ErrorDomain(), CDN::kDownloadFailed, nullptr},
      {"MISSING", HTTP::ErrorDomain(), 404, nullptr},
      {"BLOCKED", "POSIX", EISDIR,
       "Could not write the cached file of hash BLOCKED: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hash);
    // A new capture for each case, so an ERROR line can only come from the hash being tried.
    ScopedLogCapture log;
    auto delegate = std::make_shared<RecordingDelegate>();
    cdn_->LoadHash(c.hash, delegate);
    Settle();
    ASSERT_EQ(delegate->calls.size(), 1u);
    const RecordingDelegate::Call& call = delegate->calls[0];
    // A failed fetch still tells where the file would have been; only a refused request has an
    // empty path.
    EXPECT_EQ(call.path, Folder(kUserA) + "/" + c.hash + "-image.png");
    ASSERT_TRUE(call.error);
    EXPECT_EQ(call.error->domain, c.domain);
    EXPECT_EQ(call.error->code, c.code);
    // kDownloadFailed is 0, which neither 404 nor EISDIR equals, so only the empty answer is
    // checked for this text.
    if (c.code == CDN::kDownloadFailed) {
      EXPECT_EQ(call.error->description, "Error downloading file");
    }
    // Asks for a regular file, not for mere existence, because in the BLOCKED case a folder stands
    // at this path.
    EXPECT_FALSE(std::filesystem::is_regular_file(call.path));
    if (c.error_line != nullptr) {
      EXPECT_TRUE(log.Contains(LogLevel::ERROR, c.error_line));
    }
  }
  // Nothing was left behind (no temporary files either).
  EXPECT_EQ(FilesUnder(Folder(kUserA)), std::set<std::string>{});
}

TEST_F(CDNTest, ReleasedDelegateIsNotToldAndTheFetchGoesOn) {
  auto kept = std::make_shared<RecordingDelegate>();
  auto released = std::make_shared<RecordingDelegate>();
  // The delegate that will go away asks first, so it is the one whose request started the fetch
  // that the other depends on.
  cdn_->LoadHash("H5", released);
  cdn_->LoadHash("H5", kept);
  // Expires only if nobody else owns the delegate, so it shows that neither the cache nor its
  // running blocks hold a strong reference.
  std::weak_ptr<RecordingDelegate> watch = released;
  released.reset();
  Settle();
  EXPECT_TRUE(watch.expired());
  ASSERT_EQ(kept->calls.size(), 1u);
  EXPECT_EQ(ReadFile(Folder(kUserA) + "/H5-image.png"), "cdn:H5");
}

TEST_F(CDNTest, HostileHashesAndNamesStayInTheFolder) {
  // The cases surround the rule for hashes: separators, dots, spaces, a NUL and non-ASCII bytes
  // are refused, and 128 characters pass where 129 do not. The NUL case gives its length
  // explicitly, since a plain literal would end at "nul".
  struct HashCase {
    std::string hash;
    bool accepted;
  } hashes[] = {
      {"", false},
      {"../outside", false},
      {"a/b", false},
      {"a\\b", false},
      {"a.b", false},
      {"with space", false},
      {std::string("nul\0x", 5), false},
      {"\xC3\xA4", false},
      {std::string(129, 'a'), false},
      {std::string(128, 'a'), true},
      {"Az09_-", true},
  };
  for (const HashCase& c : hashes) {
    SCOPED_TRACE(c.hash.size());
    ScopedLogCapture log;
    // The server's count grows across the loop, so each case compares with the count taken just
    // before it.
    const size_t requests = server_.requests().size();
    auto delegate = std::make_shared<RecordingDelegate>();
    cdn_->LoadBlob(c.hash, "T1", std::nullopt, "f.txt", delegate);
    Settle();
    ASSERT_EQ(delegate->calls.size(), 1u);
    const RecordingDelegate::Call& call = delegate->calls[0];
    if (c.accepted) {
      EXPECT_FALSE(call.error);
      EXPECT_EQ(call.path, Folder(kUserA) + "/" + c.hash + "-f.txt");
      EXPECT_EQ(server_.requests().size(), requests + 1);
      continue;
    }
    ASSERT_TRUE(call.error);
    EXPECT_EQ(call.error->domain, CDN::ErrorDomain());
    EXPECT_EQ(call.error->code, CDN::kRefused);
    EXPECT_EQ(call.path, "");
    // A refusal comes before any network use.
    EXPECT_EQ(server_.requests().size(), requests);
    // Compares the whole list, so exactly one line is allowed, and it gives the hash's length but
    // not its text: "../outside" appears only as 10 characters.
    EXPECT_EQ(log.Texts(LogLevel::ERROR),
              std::vector<std::string>{
                  "File cache refused a request: malformed hash (hash of " +
                  std::to_string(c.hash.size()) + " characters)"});
  }

  // Both kinds of slash separate components, so "dir\..\evil.bat" becomes "evil.bat". A trailing
  // slash leaves an empty last component, hence "file", and a control character replaces the whole
  // name instead of being cut out.
  struct NameCase {
    std::string name;
    std::string stored;
  } names[] = {
      {"report.pdf", "report.pdf"},
      {"../../../../outside.txt", "outside.txt"},
      {"dir\\..\\evil.bat", "evil.bat"},
      {"", "file"},
      {".", "file"},
      {"..", "file"},
      {"folder/", "file"},
      {"a/..", "file"},
      {"bell\a.txt", "file"},
      {std::string("nul\0.txt", 8), "file"},
  };
  for (size_t i = 0; i < std::size(names); ++i) {
    SCOPED_TRACE(i);
    // Each name gets its own hash; with a shared one, the name recorded and the file cached by an
    // earlier case would answer the later ones.
    const std::string hash = "N" + std::to_string(i);
    auto delegate = std::make_shared<RecordingDelegate>();
    cdn_->LoadBlob(hash, "T1", std::nullopt, names[i].name, delegate);
    Settle();
    ASSERT_EQ(delegate->calls.size(), 1u);
    EXPECT_EQ(delegate->calls[0].name, names[i].stored);
    EXPECT_EQ(delegate->calls[0].path,
              Folder(kUserA) + "/" + hash + "-" + names[i].stored);
    EXPECT_EQ(ReadFile(delegate->calls[0].path), "blob:" + hash);
  }
  auto extension = std::make_shared<RecordingDelegate>();
  // The extension is joined to "image." before cleaning, giving "image.../../x", whose last
  // component is "x".
  cdn_->LoadFile("X1", std::string("../../x"), extension);
  Settle();
  ASSERT_EQ(extension->calls.size(), 1u);
  EXPECT_EQ(extension->calls[0].path, Folder(kUserA) + "/X1-x");

  // Everything the cache wrote is in the account's folder.
  for (const std::string& file : FilesUnder(platform_.root())) {
    EXPECT_EQ(file.rfind("Caches/", 0), 0u) << file;
    EXPECT_NE(file.find("/" + std::string(kUserA) + "/files/"),
              std::string::npos)
        << file;
  }
}

TEST_F(CDNTest, EachAccountFetchesIntoItsOwnFolder) {
  // Shares the platform and the server with cdn_, so only the account differs.
  std::shared_ptr<CDN> other = MakeCdn(kUserB);
  auto a = std::make_shared<RecordingDelegate>();
  auto b = std::make_shared<RecordingDelegate>();
  cdn_->LoadHash("SHARED", a);
  Settle();
  other->LoadHash("SHARED", b);
  Settle();
  // The second account fetches the same hash again although the first already has the file; one
  // request would mean that it was served from the other's folder.
  EXPECT_EQ(server_.requests().size(), 2u);
  ASSERT_EQ(a->calls.size(), 1u);
  ASSERT_EQ(b->calls.size(), 1u);
  EXPECT_EQ(a->calls[0].path, Folder(kUserA) + "/SHARED-image.png");
  EXPECT_EQ(b->calls[0].path, Folder(kUserB) + "/SHARED-image.png");
  EXPECT_EQ(ReadFile(b->calls[0].path), "cdn:SHARED");
}

TEST_F(CDNTest, LivesUntilItsLastFetchEnds) {
  ScopedLogCapture log;
  auto delegate = std::make_shared<RecordingDelegate>();
  cdn_->LoadHash("H6", delegate);
  // From here only the blocks of the running fetch own the cache.
  cdn_.reset();  // the owner lets go while the fetch runs
  EXPECT_FALSE(log.Contains(LogLevel::INFO, "CDN instance dealloc-ed"));
  Settle();
  ASSERT_EQ(delegate->calls.size(), 1u);
  EXPECT_FALSE(delegate->calls[0].error);
  // Once the answer is delivered the last block is gone, and the cache with it; otherwise each
  // fetch would leak its cache.
  EXPECT_TRUE(log.Contains(LogLevel::INFO, "CDN instance dealloc-ed"));
}

}  // namespace DRUX_UNITY_ID
}  // namespace
