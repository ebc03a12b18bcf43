// Table-driven checks of handlers that make one server call. A case names a
// handler, a request with every field the handler reads, the server request
// it must make (as text; also the one an empty handler request must make,
// which shows the fields sent always), and a full answer. Each case is run
// against four scripted answers: a transport failure, the full answer with an
// `error` (when the answer message has one), an empty answer and the full
// answer; each gives the handler's result, its response, whether a merge
// reached the engine's delegate, and an empty handler change set.
//
// Thread contract: the test's thread.

#ifndef SYNCER_APP_HANDLERS_TESTING_SERVER_CALL_CASES_H_
#define SYNCER_APP_HANDLERS_TESTING_SERVER_CALL_CASES_H_

#include <memory>
#include <string>

#include <google/protobuf/message.h>
#include <google/protobuf/text_format.h>

#include "gtest/gtest.h"
#include "handlers_enum.pb.h"
#include "syncer/app/handlers/testing/handlers_fixture.h"

namespace syncer::testing {

struct ServerCallOutcome {
  bool result = false;
  bool merged = false;
  std::string response;  // the serialized handler response
};

struct ServerCallCase {
  const char* name;
  proto::handlers::Handler handler;
  std::string request;         // the serialized handler request
  const char* path;            // the endpoint's path word
  const char* sent;            // the server request, without device_version
  const char* sent_for_empty;  // the server request for an empty request
  const char* answer;          // the full answer
  const char* merged_id;       // a thread of `answer` that a merge stores
  ServerCallOutcome failed;
  ServerCallOutcome with_error;  // unused when the answer has no `error`
  ServerCallOutcome empty;
  ServerCallOutcome full;
};

class ServerCallFixture : public HandlersFixture {
 protected:
  void RunCase(const ServerCallCase& c);

 private:
  // Runs the handler on `request` against a failing server and checks the
  // one request it sent.
  void CheckSent(const ServerCallCase& c, const std::string& request,
                 const char* expected);
  void CheckOutcome(const ServerCallCase& c, const char* script,
                    const std::string* answer_text,
                    const ServerCallOutcome& expected, bool stored);
};

// A message of type M filled by `fill`, serialized.
template <typename M, typename Fill>
std::string Bytes(Fill fill) {
  M message;
  fill(&message);
  return message.SerializePartialAsString();
}

// A full-runtime message parsed from text.
template <typename M>
M Text(const std::string& text) {
  M message;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &message))
      << text;
  return message;
}

// A message of the generated type `full_name` parsed from text; null when
// the type is unknown or the text does not parse.
std::unique_ptr<google::protobuf::Message> ParseNamed(
    const std::string& full_name, const std::string& text);

}  // namespace syncer::testing

#endif  // SYNCER_APP_HANDLERS_TESTING_SERVER_CALL_CASES_H_
