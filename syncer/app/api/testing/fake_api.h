// A server API for handler tests that never touches the network: every
// exchange is recorded (path word and request bytes) and answered from a
// per-path script. Copies share the script and the record.
//
// Switches per path word: Answer (a message, kept for every later call),
// Fail (an HTTP status, no answer), Hold (calls wait until Release or a
// stop). A path without a script fails with status 404.
//
// Thread contract: any thread; mu_ guards the script and the record.

#ifndef SYNCER_APP_API_TESTING_FAKE_API_H_
#define SYNCER_APP_API_TESTING_FAKE_API_H_

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <google/protobuf/message_lite.h>

#include "syncer/app/api/api.h"

namespace syncer::testing {

class FakeApi : public API {
 public:
  struct Exchange {
    std::string path_word;
    std::string request;  // the serialized request
  };

  FakeApi();
  ~FakeApi() override;

  // Forgets the script and the record, and accepts requests again.
  void Reset();

  // Script.
  void Answer(const std::string& path_word,
              const google::protobuf::MessageLite& answer);
  void Fail(const std::string& path_word, int status);
  void Hold(const std::string& path_word);
  void Release(const std::string& path_word);

  // Record.
  std::vector<Exchange> exchanges() const;
  // The requests sent to `path_word`, parsed into `Request`.
  template <typename Request>
  std::vector<Request> Requests(const std::string& path_word) const {
    std::vector<Request> out;
    for (const Exchange& exchange : exchanges()) {
      if (exchange.path_word != path_word) continue;
      out.emplace_back();
      out.back().ParseFromString(exchange.request);
    }
    return out;
  }
  // Calls currently waiting on a held path.
  int held_calls() const;

  // API.
  std::unique_ptr<API> Copy() override;
  void StopAcceptingRequests() override;
  void ResumeAcceptingRequests() override;
  void FillDeviceVersion(proto::api::DeviceVersion* device_version) override;
  bool ApiCall(const std::string& path_word, const std::string& body,
               google::protobuf::MessageLite* response, bool gzip_allowed,
               int* status) override;
  bool DownloadBulkPayload(const std::string& url, Payload* payload) override;
  bool CdnDownloadHashToPath(const std::string& hash,
                             const std::string& path) override;

 private:
  struct Script {
    bool held = false;
    int fail_status = 0;
    std::string answer;
  };
  struct State {
    mutable std::mutex mu;
    std::condition_variable released;
    std::map<std::string, Script> scripts;
    std::vector<Exchange> exchanges;
    bool stopped = false;
    int held_calls = 0;
  };

  explicit FakeApi(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
};

}  // namespace syncer::testing

#endif  // SYNCER_APP_API_TESTING_FAKE_API_H_
