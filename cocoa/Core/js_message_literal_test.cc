/*
 * Compares the script call built around AppendMessageLiteral with the one the engine's Editor
 * makes for the same random response. The two texts must be equal byte for byte, so a difference
 * in serialization, base64 padding or quoting fails the test.
 */
#include "cocoa/Core/js_message_literal.h"

#include <cstdint>
#include <string>

#include "bridge.pb.h"
#include "gtest/gtest.h"
#include "syncer.pb.h"
#include "syncer/core/base/editor.h"
#include "syncer/core/base/random.h"

namespace {
namespace DRUX_UNITY_ID {

std::string RandomBytes(size_t length) {
  std::string bytes;
  for (size_t i = 0; i < length; ++i) {
    bytes.push_back(static_cast<char>(syncer::rand_uint32_in_range(0, 255)));
  }
  return bytes;
}

// The bridge's answers, made here in one pass, read as the engine's own
// script calls do.
TEST(JsMessageLiteralTest, AnswerCallsMatchTheEnginesScriptCalls) {
  // A fixed seed makes a failing round come out the same on the next run.
  syncer::SeedRandomForTesting(7);
  for (int round = 0; round < 200; ++round) {
    proto::bridge::FromJsResponse response;
    // Some rounds leave the response without fields, which covers the literal of a message of zero
    // bytes.
    if (syncer::rand_uint32_in_range(0, 3) != 0) {
      syncer::CallHandler_Response* call = response.mutable_call_handler();
      call->set_success(syncer::rand_uint32_in_range(0, 1) == 1);
      call->set_response_binary(RandomBytes(syncer::rand_uint32_in_range(0, 400)));
      const uint32_t ids = syncer::rand_uint32_in_range(0, 20);
      for (uint32_t i = 0; i < ids; ++i) call->mutable_changes()->add_ids(syncer::rand_str(11));
    }
    // The cast to a signed number lets negative request ids occur too.
    const int request_id = static_cast<int32_t>(syncer::rand_uint32());
    std::string ours =
        "platform.native.bridge.invokeResponseCallbackBinary(" + std::to_string(request_id) + ",";
    ASSERT_TRUE(AppendMessageLiteral(response, &ours));
    ours += ")";
    std::string reference;
    ASSERT_TRUE(syncer::Editor::GetJavaScriptBinary(request_id, response, &reference));
    ASSERT_EQ(ours, reference) << round;
  }
}

}  // namespace DRUX_UNITY_ID
}  // namespace
