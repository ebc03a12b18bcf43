// For tests of code that makes HTTP calls on a fake platform: runs the main
// loop and the queues, and waits for the shared HTTP session's transfers,
// until none of them has work left.

#ifndef COCOA_CORE_TESTING_SETTLE_H_
#define COCOA_CORE_TESTING_SETTLE_H_

#include "cocoa/Core/http_session.h"
#include "gtest/gtest.h"
#include "platform/fake/fake_platform.h"

namespace testing_http {

inline void Settle(platform::FakePlatform* platform) {
  for (int turn = 0; turn < 1000; ++turn) {
    const int ran = platform->RunUntilIdle();
    const bool waited = HTTPSession::Shared()->WaitUntilIdle(60);
    if (ran == 0 && !waited) return;
  }
  ADD_FAILURE() << "HTTP calls did not settle";
}

}  // namespace testing_http

#endif  // COCOA_CORE_TESTING_SETTLE_H_
