// Serving a 5 MiB attachment that the account's file cache already holds
// through the blob URL protocol, as a web view's request is served: the
// cache lookup on the main thread, the file read on the global queue, and
// the answer (response, data, end) on the main loop; against reading the
// same file alone. Each iteration does one of each, alternating which goes
// first, so both meet the same machine and page cache; the counters give
// the medians (protocol_ms, read_ms) and ratio = protocol / read. The
// target is a ratio under 1.5.
//
// The task the protocol answers keeps the data's length only, as a back end
// hands the data to the web view without a copy of its own.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_dir.h"
#include "bench/bench_stats.h"
#include "benchmark/benchmark.h"
#include "cocoa/Core/account.h"
#include "cocoa/Core/host.h"
#include "cocoa/Core/local_file.h"
#include "desktop/mac/Desktop/Core/api.h"
#include "desktop/mac/Desktop/Core/blob_url_protocol.h"
#include "desktop/mac/Desktop/Core/cdn.h"
#include "desktop/mac/Desktop/Core/web_request_accounts.h"
#include "platform/linux/glib_main_loop.h"
#include "platform/linux/linux_platform.h"
#include "syncer.pb.h"
#include "syncer/core/base/log.h"

namespace {

constexpr size_t kFileSize = size_t{5} << 20;
constexpr char kUser[] = "abcAEuser01";
constexpr char kHash[] = "blobhash01";
constexpr char kWeb[] = "https://drux.test";

using bench::Median;

template <typename F>
double TimeMs(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// The program's folders under a temporary one, for the platform made next.
class ScopedFolders {
 public:
  ScopedFolders() : root_("blob_url_protocol_bench") {
    for (const char* variable :
         {"XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
      const std::string folder = root_.path() + "/" + variable;
      std::filesystem::create_directories(folder);
      std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
      setenv(variable, folder.c_str(), 1);
    }
  }

 private:
  syncer::BenchDir root_;
};

// One account, whose file cache is all the protocol needs.
class CacheAccounts : public WebRequestAccounts {
 public:
  explicit CacheAccounts(std::shared_ptr<CDN> cache) : cache_(std::move(cache)) {}
  std::optional<std::string> ActiveUserId() override { return kUser; }
  std::optional<std::string> UserIdForWebView(const platform::WebView*) override {
    return std::nullopt;
  }
  std::shared_ptr<Syncer> SyncerForUserId(const std::string&) override { return nullptr; }
  std::shared_ptr<CDN> CdnForUserId(const std::string& user_id) override {
    return user_id == kUser ? cache_ : nullptr;
  }
  std::vector<std::string> SignedInUserIds() override { return {kUser}; }
  Host CurrentHost() override { return Host(); }

 private:
  const std::shared_ptr<CDN> cache_;
};

class CountingTask : public platform::SchemeTask {
 public:
  using SchemeTask::SchemeTask;
  size_t bytes = 0;
  int status = 0;
  bool done = false;

 protected:
  void OnResponse(const platform::WebResponse& response) override { status = response.status; }
  void OnData(std::string_view data) override { bytes += data.size(); }
  void OnFinish() override { done = true; }
  void OnFail(const platform::WebError&) override { done = true; }
};

void BM_CachedBlob5MiBThroughTheProtocol(benchmark::State& state) {
  ScopedFolders folders;
  platform::LinuxPlatform platform;
  platform::GlibMainLoop* loop = platform.glib_main_loop();
  syncer::Host message;
  message.set_api_base_url("https://api.drux.test");
  message.set_web_base_url(kWeb);
  message.add_all_web_base_urls(kWeb);
  message.set_cdn_base_url("https://cdn.drux.test");
  message.set_mobile_document_import_base_url(kWeb);
  Deployment deployment = Deployment::Current();
  deployment.main_edition.domain = "drux.test";
  const Host host = Host::WithHost(message, deployment);
  const std::shared_ptr<CDN> cache = CDN::Create(std::make_shared<const API>(
      Account(kUser, "token", "desktopFold", "", "", "presence"), host));
  const std::string path = cache->Directory() + "/" + kHash + "-report.bin";
  {
    std::string bytes(kFileSize, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + (i >> 9));
    std::ofstream(path, std::ios::binary) << bytes;
  }
  CacheAccounts accounts(cache);
  BlobURLProtocol protocol(&accounts);
  platform::WebRequest request;
  request.url = std::string(kWeb) + "/-/blob/abcAAthread1/" + kHash + "?name=report.bin";

  auto serve = [&] {
    auto task = std::make_shared<CountingTask>(request, platform::RequestSource{});
    protocol.StartTask(task);
    CHECK(loop->RunUntil([&task] { return task->done; }, 30));
    CHECK(task->status == 200 && task->bytes == kFileSize);
  };
  auto read = [&] {
    const std::optional<std::string> data = LocalFile::Read(path);
    CHECK(data && data->size() == kFileSize);
    benchmark::DoNotOptimize(data->data());
  };
  serve();  // warm the cache lookup and the page cache

  std::vector<double> protocol_ms;
  std::vector<double> read_ms;
  bool protocol_first = true;
  for (auto _ : state) {
    if (protocol_first) {
      protocol_ms.push_back(TimeMs(serve));
      read_ms.push_back(TimeMs(read));
    } else {
      read_ms.push_back(TimeMs(read));
      protocol_ms.push_back(TimeMs(serve));
    }
    protocol_first = !protocol_first;
  }
  const double served = Median(protocol_ms);
  const double read_alone = Median(read_ms);
  state.counters["protocol_ms"] = served;
  state.counters["read_ms"] = read_alone;
  state.counters["ratio"] = read_alone > 0 ? served / read_alone : 0;
}
BENCHMARK(BM_CachedBlob5MiBThroughTheProtocol)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace
