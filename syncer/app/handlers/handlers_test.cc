/*
 * Checks how a handler number gets from the call to its handler: which numbers the table lists,
 * what happens to the request bytes before a handler runs, and what becomes of the response string
 * and the change set. Numbers without a table row are refused before the response pointer is
 * examined, while a listed number demands an empty, non-null string. The payload mode of changes_
 * serves as the sign of whether a handler was reached.
 */
#include "syncer/app/handlers/handlers.h"

#include <set>
#include <string>

#include "gtest/gtest.h"
#include "handlers.pb.h"
#include "handlers_enum.pb.h"
#include "syncer/app/handlers/handler_table.h"
#include "syncer/app/handlers/testing/handlers_fixture.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

using proto::handlers::Handler;

class HandlersDispatchTest : public testing::HandlersFixture {};

// Numbers the enumeration does not define, and those beyond it.
bool Undefined(int number) {
  return number > 165 || !proto::handlers::Handler_IsValid(number);
}

TEST_F(HandlersDispatchTest, NumbersOutsideTheListAnswerFalseSilently) {
  int undefined = 0;
  for (int number = 0; number <= 200; ++number) {
    SCOPED_TRACE(number);
    const bool listed = HandlerTable::Get().Find(number) != nullptr;
    // These two are in the enumeration but have no table row, and unlike undefined numbers they
    // log an error.
    const bool not_implemented = number == 103 || number == 163;
    EXPECT_EQ(listed, !Undefined(number) && !not_implemented);
    if (listed) continue;
    // Neither a null nor a filled response string is looked at.
    std::string filled = "not empty";
    EXPECT_FALSE(handlers()->Call(static_cast<Handler>(number), "", nullptr,
                                  &changes_));
    EXPECT_FALSE(handlers()->Call(static_cast<Handler>(number), "", &filled,
                                  &changes_));
    EXPECT_EQ(filled, "not empty");
    if (Undefined(number)) ++undefined;
  }
  // 38 undefined numbers up to 165, and 166..200.
  EXPECT_EQ(undefined, 38 + 35);
  // Two unimplemented handlers, called twice each, give the four errors; the 73 undefined numbers
  // add none.
  EXPECT_TRUE(log_->Texts(LogLevel::ERROR).size() == 4);
  EXPECT_TRUE(log_->Contains(LogLevel::ERROR,
                             "Handler not implemented: LOG_EXPERIMENT"));
  EXPECT_TRUE(log_->Contains(
      LogLevel::ERROR,
      "Handler not implemented: GET_REPORT_LOOKUP_COLUMNS_FOR_SUBSCRIPTION"));
}

// A listed handler no family switches on would answer false without a word.
TEST(HandlerTableTest, EveryListedHandlerIsServed) {
  for (int number = 0; number <= HandlerTable::kMaxNumber; ++number) {
    const HandlerTable::Row* row = HandlerTable::Get().Find(number);
    // Gaps in the numbering are fine; a row without a run function is not.
    if (row == nullptr) continue;
    EXPECT_NE(row->run, nullptr) << "handler " << number;
  }
}

TEST_F(HandlersDispatchTest, EmptyRequestParsesAsEmptyMessage) {
  std::string response;
  EXPECT_TRUE(CallBytes(proto::handlers::MARK_ROOT_IDS_CHECKSUMMED, "",
                        &response));
  EXPECT_EQ(response, "");
}

TEST_F(HandlersDispatchTest, UnparsableRequestLogsItsLengthNeverItsBytes) {
  // Three 0xff bytes and the 13 characters after them make the 16 bytes named in the log.
  const std::string junk = "\xff\xff\xff secret words";
  std::string response;
  // A mode that a served call would replace with ALL, so finding it unchanged shows that the
  // handler was not reached.
  changes_.set_payload_mode(Changes::PayloadMode::PRIMED_AND_DIRTY);
  EXPECT_FALSE(CallBytes(proto::handlers::IS_SAFE_TO_OPEN, junk, &response));
  EXPECT_EQ(response, "");
  EXPECT_TRUE(log_->Contains(
      LogLevel::ERROR,
      "Could not parse IS_SAFE_TO_OPEN handler request: 16 bytes"));
  EXPECT_FALSE(log_->ContainsAnywhere("secret words"));
  // The handler did not run: the change set was not touched.
  EXPECT_EQ(changes_.payload_mode(), Changes::PayloadMode::PRIMED_AND_DIRTY);
}

TEST_F(HandlersDispatchTest, ServedHandlerSetsTheFullPayloadMode) {
  for (Handler number : {proto::handlers::UPDATE_OBJECT_TAG,
                         proto::handlers::DATABASE_IS_DIRTY}) {
    // Set away from ALL before each call, as the first pass has already left ALL behind.
    changes_.set_payload_mode(Changes::PayloadMode::ALL_BUT_SECTIONS);
    std::string response;
    proto::handlers::UpdateObjectTag::Request request;
    request.set_object_id(ServerId('A', 1));
    EXPECT_TRUE(CallBytes(number, request.SerializeAsString(), &response));
    EXPECT_EQ(changes_.payload_mode(), Changes::PayloadMode::ALL);
  }
  EXPECT_FALSE(changes_.HasContent());
}

TEST_F(HandlersDispatchTest, FailureWhereTheResultDecidesLeavesNoAnswer) {
  // Without an engine's server answer DOWNLOAD_OBJECT fails; its result
  // decides.
  api_.Fail("get-object", 503);
  proto::handlers::DownloadObject::Request request;
  request.set_object_id(ServerId('A', 1));
  std::string response;
  EXPECT_FALSE(CallBytes(proto::handlers::DOWNLOAD_OBJECT,
                         request.SerializeAsString(), &response));
  EXPECT_EQ(response, "");
}

using HandlersDispatchDeathTest = HandlersDispatchTest;

// EXPECT_DEATH runs its statement in a child process, so the failing CHECK does not end the test
// and changes_ here stays untouched.
TEST_F(HandlersDispatchDeathTest, ServedNumberNeedsAnEmptyResponseString) {
  std::string filled = "x";
  EXPECT_DEATH(handlers()->Call(proto::handlers::DATABASE_IS_DIRTY, "",
                                &filled, &changes_),
               "CHECK failed: serialized_response->empty\\(\\)");
  EXPECT_DEATH(handlers()->Call(proto::handlers::DATABASE_IS_DIRTY, "",
                                nullptr, &changes_),
               "CHECK failed: serialized_response");
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer
