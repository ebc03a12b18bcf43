/*
 * Answers API calls from memory. Tests set scripts by path word, and ApiCall records the request,
 * waits while its path is held, and then fails or parses the scripted bytes. Everything lives in
 * one State shared by an object and its copies, guarded by the mutex in it, so a stop or a script
 * set through one applies to all.
 */
#include "syncer/app/api/testing/fake_api.h"

#include "api.pb.h"

namespace syncer::testing {

FakeApi::FakeApi() : FakeApi(std::make_shared<State>()) {}

// Used by Copy to join an existing State; the values for the base are fixed dummies.
FakeApi::FakeApi(std::shared_ptr<State> state)
    : API(nullptr, "https://fake.invalid", "fake-token",
          "https://cdn.fake.invalid", "abcAEuser01"),
      state_(std::move(state)) {}

FakeApi::~FakeApi() = default;

// The count of held calls is left alone, because a call still waiting lowers it itself when it
// wakes.
void FakeApi::Reset() {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->scripts.clear();
  state_->exchanges.clear();
  state_->stopped = false;
}

void FakeApi::Answer(const std::string& path_word,
                     const google::protobuf::MessageLite& answer) {
  std::lock_guard<std::mutex> lock(state_->mu);
  Script& script = state_->scripts[path_word];
  script.fail_status = 0;
  // The partial form accepts a message that lacks required fields, matching the partial parse in
  // ApiCall.
  answer.SerializePartialToString(&script.answer);
}

void FakeApi::Fail(const std::string& path_word, int status) {
  std::lock_guard<std::mutex> lock(state_->mu);
  // A stored answer stays but is not used until Answer clears the failure status.
  state_->scripts[path_word].fail_status = status;
}

void FakeApi::Hold(const std::string& path_word) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->scripts[path_word].held = true;
}

void FakeApi::Release(const std::string& path_word) {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->scripts[path_word].held = false;
  }
  state_->released.notify_all();
}

std::vector<FakeApi::Exchange> FakeApi::exchanges() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->exchanges;
}

int FakeApi::held_calls() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->held_calls;
}

std::unique_ptr<API> FakeApi::Copy() {
  return std::unique_ptr<API>(new FakeApi(state_));
}

void FakeApi::StopAcceptingRequests() {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->stopped = true;
  }
  // Wakes held calls of all copies; they see `stopped` and return false.
  state_->released.notify_all();
}

void FakeApi::ResumeAcceptingRequests() {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->stopped = false;
}

void FakeApi::FillDeviceVersion(proto::api::DeviceVersion* /*device_version*/) {}

bool FakeApi::ApiCall(const std::string& path_word, const std::string& body,
                      google::protobuf::MessageLite* response,
                      bool /*gzip_allowed*/, int* status) {
  std::unique_lock<std::mutex> lock(state_->mu);
  if (status != nullptr) *status = 0;
  if (state_->stopped) return false;
  // Recorded before the wait, so a test can inspect a request while its call is still held.
  state_->exchanges.push_back({path_word, body});
  // The count is raised and lowered under the lock, which only the wait gives up, so held_calls()
  // sees just the calls blocked there.
  ++state_->held_calls;
  state_->released.wait(lock, [&] {
    return state_->stopped || !state_->scripts[path_word].held;
  });
  --state_->held_calls;
  // A stop wins over a release, and the status stays 0, as for a call refused at the start.
  if (state_->stopped) return false;
  auto it = state_->scripts.find(path_word);
  const int code = it == state_->scripts.end() ? 404
                   : it->second.fail_status != 0 ? it->second.fail_status
                                                 : 200;
  if (status != nullptr) *status = code;
  if (code != 200) return false;
  // As the real transport: a server object lacking a required field parses.
  return response->ParsePartialFromString(it->second.answer);
}

bool FakeApi::DownloadBulkPayload(const std::string& /*url*/, Payload* /*payload*/) {
  return false;
}

bool FakeApi::CdnDownloadHashToPath(const std::string& /*hash*/,
                                    const std::string& /*path*/) {
  return false;
}

}  // namespace syncer::testing
