/*
 * Checks handlers that call the server against a table of cases, using the scripted API of the
 * handler fixture. RunCase first compares the request each case sends, then plays a failure, an
 * error, an empty and a full answer and compares what the handler returns and merges. Message
 * types are known only by name, so they are looked up from the endpoint's path and built from text
 * through protobuf reflection.
 */
#include "syncer/app/handlers/testing/server_call_cases.h"

#include <map>
#include <utility>
#include <vector>

#include <google/protobuf/descriptor.h>

#include "api.pb.h"
#include "syncer/app/api/api_endpoints.h"

namespace syncer::testing {

namespace {

struct EndpointTypes {
  std::string request;
  std::string response;
};

// Built on first use and never freed, so pointers that FindEndpoint returns into it stay valid
// until the process ends.
const std::map<std::string, EndpointTypes>& EndpointsByPath() {
  static const auto* endpoints = [] {
    auto* map = new std::map<std::string, EndpointTypes>;
// The # operator turns the type arguments into text, so a request type Foo is stored as
// "proto.api.Foo", the full name ParseNamed looks up.
#define DRUX_ENDPOINT_TYPES(Method, Request, Response, path) \
  (*map)[path] = {"proto.api." #Request, "proto.api." #Response};
    DRUX_API_ENDPOINTS_BEFORE_SAVE(DRUX_ENDPOINT_TYPES)
    DRUX_API_ENDPOINTS_AFTER_SAVE(DRUX_ENDPOINT_TYPES)
#undef DRUX_ENDPOINT_TYPES
    return map;
  }();
  return *endpoints;
}

const EndpointTypes* FindEndpoint(const std::string& path) {
  auto it = EndpointsByPath().find(path);
  return it == EndpointsByPath().end() ? nullptr : &it->second;
}

// The request as the server would read it, without the device description
// the API object stamps on every request.
std::string PrintedRequest(google::protobuf::Message* request) {
  // Changes the message it is given, and relies on the request type having a device_version field.
  request->GetReflection()->ClearField(
      request, request->GetDescriptor()->FindFieldByName("device_version"));
  return request->ShortDebugString();
}

bool HasErrorField(const std::string& response_type) {
  const google::protobuf::Descriptor* descriptor =
      google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(
          response_type);
  // The type is checked as well as the name: message_type() is null for a scalar field, so a plain
  // string called error does not count.
  const google::protobuf::FieldDescriptor* error =
      descriptor->FindFieldByName("error");
  return error != nullptr && error->message_type() != nullptr &&
         error->message_type()->full_name() == "proto.api.Error";
}

// Fields of the server's error beyond its message, so that a copy of only
// the message shows.
constexpr char kErrorText[] =
    " error { message: \"denied\" force_logout: true code: "
    "NO_DRUX_ACCOUNT }";

}  // namespace

// Returns null both for an unknown type name and for text that does not parse. Empty text gives a
// message with nothing set, which CheckSent uses as a blank to parse into.
std::unique_ptr<google::protobuf::Message> ParseNamed(
    const std::string& full_name, const std::string& text) {
  const google::protobuf::Descriptor* descriptor =
      google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(
          full_name);
  if (descriptor == nullptr) return nullptr;
  std::unique_ptr<google::protobuf::Message> message(
      google::protobuf::MessageFactory::generated_factory()
          ->GetPrototype(descriptor)
          ->New());
  if (!google::protobuf::TextFormat::ParseFromString(text, message.get())) {
    return nullptr;
  }
  return message;
}

void ServerCallFixture::RunCase(const ServerCallCase& c) {
  SCOPED_TRACE(c.name);
  const EndpointTypes* types = FindEndpoint(c.path);
  ASSERT_NE(types, nullptr) << c.path;

  CheckSent(c, c.request, c.sent);
  {
    SCOPED_TRACE("empty handler request");
    CheckSent(c, "", c.sent_for_empty);
  }

  const std::string full = c.answer;
  const std::string empty;
  // A null answer means the call fails, which differs from the empty string used below, an answer
  // that arrives with no fields.
  CheckOutcome(c, "transport failure", nullptr, c.failed, false);
  if (HasErrorField(types->response)) {
    const std::string with_error = full + kErrorText;
    CheckOutcome(c, "answer with error", &with_error, c.with_error, false);
  }
  CheckOutcome(c, "empty answer", &empty, c.empty, false);
  // Runs last because the scripts share one store: only this answer may leave merged_id stored,
  // and the earlier checks expect it to be absent.
  CheckOutcome(c, "full answer", &full, c.full, c.full.merged);
}

void ServerCallFixture::CheckSent(const ServerCallCase& c,
                                  const std::string& request,
                                  const char* expected) {
  const EndpointTypes* types = FindEndpoint(c.path);
  api_.Reset();
  // The failure is deliberate: the request is still recorded, but no answer comes back to be
  // merged before the outcome checks.
  api_.Fail(c.path, 500);
  std::string response;
  CallBytes(c.handler, request, &response);
  const std::vector<FakeApi::Exchange> exchanges = api_.exchanges();
  // Asserted, not just expected, because the lines below index the first exchange.
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(exchanges[0].path_word, c.path);
  std::unique_ptr<google::protobuf::Message> sent =
      ParseNamed(types->request, "");
  ASSERT_TRUE(sent->ParsePartialFromString(exchanges[0].request));
  std::unique_ptr<google::protobuf::Message> want =
      ParseNamed(types->request, expected);
  ASSERT_NE(want, nullptr) << expected;
  EXPECT_EQ(PrintedRequest(sent.get()), PrintedRequest(want.get()));
}

void ServerCallFixture::CheckOutcome(const ServerCallCase& c,
                                     const char* script,
                                     const std::string* answer_text,
                                     const ServerCallOutcome& expected,
                                     bool stored) {
  SCOPED_TRACE(script);
  const EndpointTypes* types = FindEndpoint(c.path);
  api_.Reset();
  // A fresh change set keeps content from an earlier script out of the HasContent check below.
  changes_ = Changes(Changes::Source::CLIENT, &clock_);
  if (answer_text == nullptr) {
    api_.Fail(c.path, 500);
  } else {
    std::unique_ptr<google::protobuf::Message> answer =
        ParseNamed(types->response, *answer_text);
    ASSERT_NE(answer, nullptr) << *answer_text;
    api_.Answer(c.path, *answer);
  }
  // Only growth past this count shows a merge, since the delegate keeps the change sets of earlier
  // scripts.
  const size_t applied = delegate_.calls().applied.size();
  std::string response;
  EXPECT_EQ(CallBytes(c.handler, c.request, &response), expected.result);
  EXPECT_EQ(response, expected.response);
  EXPECT_EQ(delegate_.calls().applied.size() > applied, expected.merged);
  // What a merge changes reaches the windows through the delegate only.
  EXPECT_FALSE(changes_.HasContent());
  if (c.merged_id != nullptr) {
    Thread thread;
    EXPECT_EQ(Load(c.merged_id, &thread), stored);
  }
}

}  // namespace syncer::testing
