#include "platform/scheme_handler.h"

#include <utility>

#include "syncer/core/log.h"

namespace platform {

SchemeTask::SchemeTask(WebRequest request) : request_(std::move(request)) {}

SchemeTask::~SchemeTask() = default;

bool SchemeTask::Accepts(const char* answer, bool needs_response) {
  if (state_ == State::kStopped) return false;
  if (is_done() || (needs_response && state_ != State::kResponded)) {
    LOG(ERROR) << "scheme task dropped " << answer << " out of order";
    return false;
  }
  return true;
}

void SchemeTask::DidReceiveResponse(const WebResponse& response) {
  if (!Accepts("a response", false)) return;
  if (state_ == State::kResponded) {
    LOG(ERROR) << "scheme task dropped a second response";
    return;
  }
  state_ = State::kResponded;
  OnResponse(response);
}

void SchemeTask::DidReceiveData(std::string_view data) {
  if (!Accepts("data", true)) return;
  OnData(data);
}

void SchemeTask::DidFinish() {
  if (!Accepts("the end of the load", true)) return;
  state_ = State::kFinished;
  OnFinish();
}

void SchemeTask::DidFail(const WebError& error) {
  if (!Accepts("a failure", false)) return;
  state_ = State::kFailed;
  OnFail(error);
}

void SchemeTask::Stop() {
  if (!is_done()) state_ = State::kStopped;
}

}  // namespace platform
