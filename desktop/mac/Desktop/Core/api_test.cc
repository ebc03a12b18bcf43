/*
 * Drives a real API client against a fake HTTP server on a fake platform and checks its URLs and
 * headers, the requests as received, and the callbacks. A request's answer comes after the call
 * has returned, so a test makes the call, runs Settle and then looks at what the server or the
 * callback recorded. The fixture's client has no queue; tests that need another token or a queue
 * build their own. Where replies matter, a script set before the call supplies them.
 */
#include "desktop/mac/Desktop/Core/api.h"

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api.pb.h"
#include "cocoa/Core/file_url.h"
#include "cocoa/Core/testing/http_testing.h"
#include "cocoa/Core/url_coding.h"
#include "gtest/gtest.h"
#include "platform/fake/fake_platform.h"
#include "syncer.pb.h"
#include "syncer/app/api/testing/fake_http_server.h"
#include "syncer/core/base/base64.h"
#include "syncer/core/base/testing/log_capture.h"

// Conversions are written with designated initializers, naming only the
// fields a case sets. The pragma ends with the file: test files compile in
// batches.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {
namespace DRUX_UNITY_ID {

using syncer::LogLevel;
using syncer::testing::FakeHttpServer;
using syncer::testing::ScopedLogCapture;

constexpr char kToken[] = "TOKEN-5f2a9";

Deployment Development() {
  Deployment deployment = Deployment::Current();
  deployment.development_build = true;
  return deployment;
}

// A host whose every base URL is `base_url`.
Host HostAt(const std::string& base_url) {
  syncer::Host message;
  message.set_api_base_url(base_url);
  message.set_web_base_url(base_url);
  message.add_all_web_base_urls(base_url);
  message.set_cdn_base_url(base_url + "/cdn");
  message.set_mobile_document_import_base_url(base_url);
  return Host::WithHost(message, Development());
}

Account AccountWithToken(std::string token) {
  return Account("UAAAAAAAAAA", std::move(token), "FDESKTOP000", "", "",
                 "presence");
}

// Parsed into a map ordered by name, so comparing forms does not depend on the order of the
// fields.
std::map<std::string, std::string> FormOf(const std::string& body) {
  const QueryDictionary fields = URLCoding::ParseQueryString(body);
  return {fields.begin(), fields.end()};
}

class APITest : public ::testing::Test {
 protected:
  void SetUp() override {
    // First, because the base URL is taken from the running server. A fatal failure in SetUp keeps
    // the test body from running.
    ASSERT_TRUE(server_.Start());
    api_ = std::make_unique<API>(AccountWithToken(kToken),
                                 HostAt(server_.base_url()));
  }

  // Needed between a call and the checks on its request or answer, as neither is there when the
  // call returns.
  void Settle() { testing_http::Settle(&platform_); }

  platform::Url File(const std::string& name, const std::string& contents) {
    return testing_http::WriteFile(&platform_, name, contents);
  }

  // The order counts: the platform is there before API's constructor asks for its main loop, and
  // destruction runs backwards, so the client goes first.
  platform::FakePlatform platform_;
  FakeHttpServer server_;
  std::unique_ptr<API> api_;
};

TEST_F(APITest, ApiUrls) {
  const std::string base = server_.base_url();
  EXPECT_EQ(api_->UrlForApiCall("upload-new-document"),
            base + "/2/upload-new-document");
  EXPECT_EQ(api_->UrlForApiCall("blob/T/B", std::string("S")),
            base + "/2/blob/T/B?s=S");
  EXPECT_EQ(api_->UrlForApiCall("blob/T/B", std::nullopt), base + "/2/blob/T/B");
  // A secret path cannot add query fields or a fragment.
  EXPECT_EQ(api_->UrlForApiCall("blob/T/B", std::string("S&x=1#f")),
            base + "/2/blob/T/B?s=S%26x%3D1%23f");
}

// Decodes the device header back into its message instead of comparing text, since its content
// depends on when and where the test runs.
TEST_F(APITest, Headers) {
  EXPECT_EQ(api_->AuthorizationHeaders(),
            (HTTPHeaders{{"Authorization", std::string("Bearer ") + kToken}}));
  const HTTPHeaders both = api_->AuthorizationAndDeviceHeaders();
  ASSERT_EQ(both.size(), 2u);
  const std::string& encoded = both.at("X-Drux-Device-Version");
  // Four base64 characters make at most three bytes, so the encoded length is room enough: 8
  // characters give up to 6 bytes. The string is cut to the real size below.
  std::string decoded(encoded.size(), '\0');
  const int64_t size =
      syncer::modp_b64_decode(decoded.data(), encoded.data(), encoded.size());
  // Fatal, because a negative size would turn into a huge one in the cast below.
  ASSERT_GT(size, 0);
  decoded.resize(static_cast<size_t>(size));
  proto::api::DeviceVersion device_version;
  ASSERT_TRUE(device_version.ParseFromString(decoded));
  EXPECT_EQ(device_version.device_type(), proto::http::Device::MAC);
  EXPECT_TRUE(device_version.has_utc_offset());

  const API tokenless(AccountWithToken(""), HostAt(server_.base_url()));
  EXPECT_TRUE(tokenless.AuthorizationHeaders().empty());
  EXPECT_EQ(tokenless.AuthorizationAndDeviceHeaders().count("Authorization"),
            0u);
}

// Runs one call per table entry and compares what the server received with the entry's fields.
// Another kind of request needs just another entry; an empty `form` or `parts` means that view of
// the body is not checked.
TEST_F(APITest, RequestsOnTheWire) {
  // Written once, before the table: the upload entries capture it by reference and use its URL in
  // their expected parts.
  const platform::Url pdf = File("notes.pdf", "%PDF");
  struct Case {
    const char* name;
    std::string token;
    std::function<void(const API&)> call;
    std::string method;
    std::string target;
    bool authorization;
    bool device;
    bool gzip;
    // Form fields of a POST (after unzipping), or its multipart parts as
    // "name filename type data".
    std::map<std::string, std::string> form;
    // One string per part in the order sent, so unlike `form` this checks the order too.
    std::vector<std::string> parts;
  } cases[] = {
      {"blob", kToken,
       [](const API& api) {
         // The client's URL ends in "#noloop", but a fragment is not sent over HTTP, so the
         // expected target has none.
         api.LoadBlob("B1", "T1", std::nullopt, [](auto*, std::string) {});
       },
       "GET", "/2/blob/T1/B1", true, false, false},
      {"blob with a secret path", kToken,
       [](const API& api) {
         api.LoadBlob("B1", "T1", "SECRET", [](auto*, std::string) {});
       },
       "GET", "/2/blob/T1/B1?s=SECRET", true, false, false},
      {"blob without a token", "",
       [](const API& api) {
         api.LoadBlob("B1", "T1", std::nullopt, [](auto*, std::string) {});
       },
       "GET", "/2/blob/T1/B1", false, false, false},
      {"export with the page's HTML", kToken,
       [](const API& api) {
         api.ConvertToFileType({.file_type = "docx",
                                .document_id = "D1",
                                .document_html = "<p>x</p>",
                                .print_options = "po",
                                .blob_ids = "b1,b2"},
                               [](std::string) {}, [](const ShellError&) {});
       },
       "POST", "/2/docx/D1", true, true, true,
       {{"document_html", "<p>x</p>"}, {"print_options", "po"},
        {"blob_ids", "b1,b2"}}},
      {"printing with the page's HTML", kToken,
       [](const API& api) {
         // Covers the form fields the entry before leaves out. The secret path is a form field
         // here and not part of the target.
         api.ConvertToFileType({.file_type = "pdf",
                                .document_id = "D1",
                                .secret_path = "S",
                                .document_html = "<p>x</p>",
                                .print_options_binary = "pob",
                                .for_print = true,
                                .table_id = "TB"},
                               [](std::string) {}, [](const ShellError&) {});
       },
       "POST", "/2/pdf/D1", true, true, true,
       {{"s", "S"},
        {"document_html", "<p>x</p>"},
        {"print_options_binary", "pob"},
        {"for_print", "1"},
        {"table_id", "TB"}}},
      {"export of a table without HTML", kToken,
       [](const API& api) {
         api.ConvertToFileType(
             {.file_type = "xlsx", .document_id = "D1", .table_id = "TB"},
             [](std::string) {}, [](const ShellError&) {});
       },
       "GET", "/2/xlsx/D1?table_id=TB", true, true, false},
      {"printing with empty HTML and a secret path", kToken,
       [](const API& api) {
         // Empty HTML falls back to the GET, and `for_print` is dropped with it: the target holds
         // just "?s=S".
         api.ConvertToFileType({.file_type = "pdf",
                                .document_id = "D1",
                                .secret_path = "S",
                                .document_html = "",
                                .for_print = true},
                               [](std::string) {}, [](const ShellError&) {});
       },
       "GET", "/2/pdf/D1?s=S", true, true, false},
      {"export with nothing more", kToken,
       [](const API& api) {
         // With no optional field set the target has no "?" at all.
         api.ConvertToFileType({.file_type = "csv", .document_id = "D1"},
                               [](std::string) {}, [](const ShellError&) {});
       },
       "GET", "/2/csv/D1", true, true, false},
      {"upload into a folder", kToken,
       [&pdf](const API& api) {
         api.ImportFile(pdf, "F1", [](auto*, const auto&) {});
       },
       "POST", "/2/upload-new-document", true, true, false, {},
       {"file notes.pdf application/pdf %PDF", "folder_id   F1",
        "url   " + pdf.spec(), "api   2"}},
      {"upload without a folder", kToken,
       [&pdf](const API& api) {
         api.ImportFile(pdf, std::nullopt, [](auto*, const auto&) {});
       },
       "POST", "/2/upload-new-document", true, true, false, {},
       {"file notes.pdf application/pdf %PDF", "folder_id   ",
        "url   " + pdf.spec(), "api   2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const API api(AccountWithToken(c.token), HostAt(server_.base_url()));
    // The server is shared by the entries and keeps earlier requests, so the check is for exactly
    // one more.
    const size_t before = server_.requests().size();
    c.call(api);
    Settle();
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), before + 1);
    const FakeHttpServer::Request& request = requests.back();
    EXPECT_EQ(request.method, c.method);
    EXPECT_EQ(request.target, c.target);
    EXPECT_EQ(request.Header("authorization"),
              c.authorization ? std::string("Bearer ") + kToken : "");
    EXPECT_EQ(request.HasHeader("x-drux-device-version"), c.device);
    EXPECT_EQ(request.Header("content-encoding"), c.gzip ? "gzip" : "");
    if (!c.form.empty()) {
      EXPECT_EQ(FormOf(request.body), c.form);
    }
    if (!c.parts.empty()) {
      EXPECT_TRUE(request.multipart_ok);
      std::vector<std::string> parts;
      for (const auto& part : request.parts) {
        // A part without a filename or type leaves three spaces in a row, one from each separator,
        // which is why the table has "folder_id   F1".
        parts.push_back(part.name + " " + part.filename + " " +
                        part.content_type + " " + part.data);
      }
      EXPECT_EQ(parts, c.parts);
    }
  }
}

// Makes four calls before the loop runs and records each callback as a line of text; one of the
// requests is answered with an error.
TEST_F(APITest, AnswersReachTheCallbacks) {
  proto::api::ImportFileResponse imported;
  imported.set_thread_id("THREAD00001");
  imported.set_show_failure_message(false);
  server_.SetScript([&imported](const FakeHttpServer::Request& request) {
    FakeHttpServer::Reply reply;
    // rfind from position 0 is a test for a prefix, so a query after the path would match as well.
    if (request.target.rfind("/2/blob/T1/B1", 0) == 0) reply.body = "blob bytes";
    if (request.target == "/2/pdf/D1") reply.body = "%PDF-1.7";
    if (request.target == "/2/blob/T1/GONE") reply.status = 404;
    if (request.target == "/2/upload-new-document") {
      reply.body = imported.SerializeAsString();
    }
    return reply;
  });
  std::vector<std::string> events;
  api_->LoadBlob("B1", "T1", std::nullopt,
                 [&events](const ShellError* error, std::string data) {
                   events.push_back(error ? "blob error" : "blob " + data);
                 });
  api_->LoadBlob("GONE", "T1", std::nullopt,
                 [&events](const ShellError* error, std::string data) {
                   // For an answer with an error status the code is that status, here 404.
                   events.push_back(error ? "gone " + std::to_string(error->code)
                                          : "gone " + data);
                 });
  api_->ConvertToFileType(
      {.file_type = "pdf", .document_id = "D1"},
      [&events](std::string data) { events.push_back("pdf " + data); },
      [&events](const ShellError&) { events.push_back("pdf error"); });
  api_->ImportFile(File("a.txt", "x"), std::nullopt,
                   [&events](const ShellError* error,
                             const proto::api::ImportFileResponse& response) {
                     events.push_back(error ? "upload error"
                                            : "upload " + response.thread_id());
                   });
  Settle();
  // The requests may finish in any order, so the events are sorted before they are compared.
  std::sort(events.begin(), events.end());
  EXPECT_EQ(events, (std::vector<std::string>{"blob blob bytes", "gone 404",
                                              "pdf %PDF-1.7",
                                              "upload THREAD00001"}));
}

TEST_F(APITest, UploadAnswerThatDoesNotParseIsAFailure) {
  ScopedLogCapture log;
  // The reply's first byte, 0x0a, is 1 * 8 + 2: field 1 with a length in front. The next, 0x64, is
  // 100. With the five letters that makes 7 bytes, the size in the log line.
  server_.SetScript([](const FakeHttpServer::Request&) {
    FakeHttpServer::Reply reply;
    // Field 1 (thread id) says 100 bytes follow; five do.
    reply.body = std::string("\x0a\x64" "THREA", 7);
    return reply;
  });
  std::optional<ShellError> error;
  // A value the callback must overwrite: ending up empty shows both that it ran and that it got an
  // empty response.
  std::string thread_id = "unset";
  api_->ImportFile(File("a.txt", "x"), "F1",
                   [&](const ShellError* e,
                       const proto::api::ImportFileResponse& response) {
                     // Copied, because the error behind the pointer is gone once the callback
                     // returns.
                     if (e != nullptr) error = *e;
                     thread_id = response.thread_id();
                   });
  Settle();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, API::InternalErrorDomain());
  EXPECT_EQ(error->code, API::kUnreadableUploadAnswer);
  EXPECT_EQ(thread_id, "");
  EXPECT_EQ(log.Texts(LogLevel::ERROR),
            std::vector<std::string>{
                "The answer to a file upload did not parse (7 bytes)"});
}

TEST_F(APITest, UploadAnswerComesOnTheClientsQueue) {
  std::unique_ptr<platform::OperationQueue> queue =
      platform_.NewOperationQueue("Syncer Operation Queue",
                                  platform::QueueKind::kConcurrent);
  const API api(AccountWithToken(kToken), HostAt(server_.base_url()),
                queue.get());
  // Suspended before the call, so the answer has to wait in the queue. No callback but one queued
  // operation shows that the answer arrived and was sent there, not to the main loop.
  queue->SetSuspended(true);
  int answers = 0;
  api.ImportFile(File("a.txt", "x"), std::nullopt,
                 [&answers](const ShellError*, const auto&) { ++answers; });
  Settle();
  EXPECT_EQ(answers, 0);
  EXPECT_EQ(queue->OperationCount(), 1u);
  queue->SetSuspended(false);
  Settle();
  EXPECT_EQ(answers, 1);
}

TEST_F(APITest, NonFileUploadIsRefusedAtOnce) {
  ScopedLogCapture log;
  int answers = 0;
  std::optional<ShellError> error;
  bool empty_response = false;
  // A web URL with a secret in its query: nothing may be sent for it, and the secret must not show
  // in the log line.
  api_->ImportFile(*platform::Url::Parse("https://x.example/f.pdf?s=SECRET"),
                   "F1",
                   [&](const ShellError* e,
                       const proto::api::ImportFileResponse& response) {
                     ++answers;
                     if (e != nullptr) error = *e;
                     empty_response = response.ByteSizeLong() == 0;
                   });
  EXPECT_EQ(answers, 1);  // before any turn of the loop
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, API::InternalErrorDomain());
  EXPECT_EQ(error->code, API::kNotALocalFile);
  // The error was made in the client, so there is no server response with it.
  EXPECT_FALSE(error->response);
  EXPECT_TRUE(empty_response);
  EXPECT_EQ(log.Texts(LogLevel::ERROR),
            std::vector<std::string>{
                "Tried to import non-local file: https://x.example/f.pdf?s=\xE2\x80\xA6"});
  // Running the loop afterwards must bring no second callback and no request.
  Settle();
  EXPECT_EQ(answers, 1);
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace DRUX_UNITY_ID
}  // namespace

#pragma GCC diagnostic pop
