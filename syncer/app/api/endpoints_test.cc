// Every endpoint of the server API against a loopback server.

#include <cctype>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "api.pb.h"
#include "cocoa/Core/environment.h"
#include "gtest/gtest.h"
#include "syncer/app/api/mac_api.h"
#include "syncer/app/api/testing/fake_http_server.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

using testing::FakeHttpServer;

// The rule the servers use: a hyphen before each inner capital, lower case.
std::string ExpectedPathWord(const std::string& method) {
  // RecordMetrics does not follow the rule: it maps to "metrics", where the loop below would give
  // "record-metrics".
  if (method == "RecordMetrics") return "metrics";
  std::string word;
  for (size_t i = 0; i < method.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(method[i]);
    // The index test keeps a hyphen off the front: "SavePayloads" becomes "save-payloads", not
    // "-save-payloads". Neighbouring capitals would each get a hyphen.
    if (i > 0 && std::isupper(c)) word += '-';
    word += static_cast<char>(std::tolower(c));
  }
  return word;
}

// A request that the caller filled itself, with a body well above the gzip
// threshold.
template <typename Request>
void Prepare(Request* request) {
  // These two values check opposite rules: the API must replace the version but keep the
  // background flag.
  request->mutable_device_version()->set_version("caller");
  request->mutable_device_version()->set_running_in_background(true);
  // An unknown field pads any request type without knowing its own fields. Serialization keeps it,
  // so the body always exceeds 2000 bytes.
  request->GetReflection()
      ->MutableUnknownFields(request)
      ->AddLengthDelimited(9999, std::string(2000, 'x'));
}

// Hides the request and response types of one endpoint behind two functions, so that a single loop
// can test them all.
struct Endpoint {
  std::string method;
  // Calls the method with a prepared request; reports whether the caller's
  // request came back unchanged.
  std::function<bool(API*, bool* unchanged)> call;
  // Reads the device version out of a sent body.
  std::function<bool(const std::string&, proto::api::DeviceVersion*)> sent;
};

// Parses partially, so a request whose required fields were left unset still yields its device
// version.
template <typename Request>
bool SentDeviceVersion(const std::string& body,
                       proto::api::DeviceVersion* device_version) {
  Request request;
  if (!request.ParsePartialFromString(body)) return false;
  *device_version = request.device_version();
  return true;
}

// Builds the list in three parts: the macro expands once for each endpoint before and after
// SavePayloads, which is written out by hand because it takes a third argument. The macro's path
// argument goes unused, so the expected paths come from ExpectedPathWord and not from the list
// under test.
std::vector<Endpoint> AllEndpoints() {
  std::vector<Endpoint> endpoints;
#define DRUX_TEST_ENDPOINT(Method, Request, Response, path)                  \
  endpoints.push_back(                                                       \
      {#Method,                                                              \
       [](API* api, bool* unchanged) {                                       \
         proto::api::Request request;                                        \
         Prepare(&request);                                                  \
         const std::string before = request.SerializeAsString();            \
         proto::api::Response response;                                      \
         const bool ok = api->Method(request, &response);                   \
         *unchanged = request.SerializeAsString() == before;                 \
         return ok;                                                          \
       },                                                                    \
       &SentDeviceVersion<proto::api::Request>});
  DRUX_API_ENDPOINTS_BEFORE_SAVE(DRUX_TEST_ENDPOINT)
  endpoints.push_back(
      {"SavePayloads",
       [](API* api, bool* unchanged) {
         proto::api::SavePayloadsRequest request;
         Prepare(&request);
         // Comparing the serialized bytes from before and after shows that the API fills in a copy
         // and not the caller's request.
         const std::string before = request.SerializeAsString();
         proto::api::SyncerResponse response;
         // This caller passes null because it does not want the HTTP status; the status argument
         // has its own test below.
         const bool ok = api->SavePayloads(request, &response, nullptr);
         *unchanged = request.SerializeAsString() == before;
         return ok;
       },
       &SentDeviceVersion<proto::api::SavePayloadsRequest>});
  DRUX_API_ENDPOINTS_AFTER_SAVE(DRUX_TEST_ENDPOINT)
#undef DRUX_TEST_ENDPOINT
  return endpoints;
}

class EndpointsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server starts first, since the API is built with the base URL of the running server.
    ASSERT_TRUE(server_.Start());
    api_ = std::make_unique<MacAPI>(nullptr, server_.base_url(), "token", "",
                                    "user");
  }

  // Declared before api_, so the API is destroyed while the server still exists.
  FakeHttpServer server_;
  std::unique_ptr<MacAPI> api_;
};

TEST_F(EndpointsTest, EveryEndpointReachesItsPathWithTheFilledDevice) {
  const std::vector<Endpoint> endpoints = AllEndpoints();
  // A new endpoint changes this count, which must then be raised here and at the end of the test.
  ASSERT_EQ(endpoints.size(), 58u);
  std::set<std::string> words;
  const auto& device_template = Environment::DeviceVersionTemplate();
  for (size_t i = 0; i < endpoints.size(); ++i) {
    const Endpoint& endpoint = endpoints[i];
    SCOPED_TRACE(endpoint.method);
    bool unchanged = false;
    EXPECT_TRUE(endpoint.call(api_.get(), &unchanged));
    EXPECT_TRUE(unchanged);

    const auto requests = server_.requests();
    // Exactly one request per call: after the third endpoint (i = 2) the server must have seen
    // three. A hidden retry would fail here, and so would a call that sent nothing, before back()
    // is used.
    ASSERT_EQ(requests.size(), i + 1);
    const FakeHttpServer::Request& sent = requests.back();
    EXPECT_EQ(sent.method, "PUT");
    EXPECT_EQ(sent.target, "/2/" + ExpectedPathWord(endpoint.method));
    words.insert(sent.target);
    // Large bodies go uncompressed unless the call allows gzip.
    EXPECT_EQ(sent.Header("content-encoding"), "identity");

    proto::api::DeviceVersion device;
    ASSERT_TRUE(endpoint.sent(sent.body, &device));
    EXPECT_EQ(device.device_type(), proto::http::Device::MAC);
    EXPECT_EQ(device.version(), device_template.version());  // overwritten
    EXPECT_TRUE(device.running_in_background());             // kept
    EXPECT_TRUE(device.has_locale());
    EXPECT_TRUE(device.has_utc_offset());
  }
  // The set drops duplicates, so 58 entries prove that no two endpoints share a path.
  EXPECT_EQ(words.size(), 58u);
}

// Covers what decides the encoding, namely the caller's flag and the body size, and shows that a
// failed call still reports its HTTP status.
TEST_F(EndpointsTest, SavePayloadsGzipsOnRequestAndReportsStatus) {
  struct Case {
    bool compress_request;
    size_t payload_bytes;
    int reply_status;
    const char* encoding;
    bool result;
  } cases[] = {
      {true, 2000, 200, "gzip", true},
      {true, 10, 200, "identity", true},
      {false, 2000, 200, "identity", true},
      {true, 2000, 500, "gzip", false},
  };
  for (const Case& c : cases) {
    // The script refers to the table entry itself, which lives until the test ends; the next round
    // replaces the script.
    server_.SetScript([&c](const FakeHttpServer::Request&) {
      FakeHttpServer::Reply reply;
      reply.status = c.reply_status;
      return reply;
    });
    proto::api::SavePayloadsRequest request;
    request.set_compress_request(c.compress_request);
    // The id serves only as filler that sets the body size.
    request.set_client_sequence_id(std::string(c.payload_bytes, 'p'));
    proto::api::SyncerResponse response;
    // No HTTP status is -1, so the check below proves that the call wrote the value.
    int status = -1;
    EXPECT_EQ(api_->SavePayloads(request, &response, &status), c.result);
    EXPECT_EQ(status, c.reply_status);
    const auto sent = server_.requests().back();
    EXPECT_EQ(sent.target, "/2/save-payloads");
    EXPECT_EQ(sent.Header("content-encoding"), c.encoding);
    proto::api::SavePayloadsRequest received;
    // The body must parse in the gzip rows too, so the test relies on the fake server handing it
    // out already unpacked.
    ASSERT_TRUE(received.ParsePartialFromString(sent.body));
    EXPECT_EQ(received.client_sequence_id(), request.client_sequence_id());
  }
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer
