// Helpers for tests of code that makes HTTP calls on a fake platform.

#ifndef COCOA_CORE_TESTING_HTTP_TESTING_H_
#define COCOA_CORE_TESTING_HTTP_TESTING_H_

#include <fstream>
#include <string>

#include "cocoa/Core/file_url.h"
#include "cocoa/Core/http_session.h"
#include "gtest/gtest.h"
#include "platform/fake/fake_platform.h"
#include "platform/url.h"

namespace testing_http {

// Runs the main loop and the queues, and waits for the shared HTTP session's
// transfers, until none of them has work left.
inline void Settle(platform::FakePlatform* platform) {
  // Wait first: a transfer posts its completion before it counts itself
  // done, so once the session is idle every completion is on the loop.
  for (int turn = 0; turn < 1000; ++turn) {
    const bool waited = HTTPSession::Shared()->WaitUntilIdle(60);
    const int ran = platform->RunUntilIdle();
    if (ran == 0 && !waited) return;
  }
  ADD_FAILURE() << "HTTP calls did not settle";
}

// A file named `name` in the platform's folder, as a file URL.
inline platform::Url WriteFile(platform::FakePlatform* platform,
                               const std::string& name,
                               const std::string& contents) {
  const std::string path = platform->root() + "/" + name;
  std::ofstream(path, std::ios::binary) << contents;
  return *FileUrl::ForPath(path);
}

}  // namespace testing_http

#endif  // COCOA_CORE_TESTING_HTTP_TESTING_H_
