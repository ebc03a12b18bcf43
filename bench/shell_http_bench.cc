// Building and gzipping a 50 MiB multipart POST body (a file part read from
// disk between two text parts, as a document upload sends it) against
// GzippedData of the same body bytes alone. Each iteration does one of each,
// alternating which goes first, so both meet the same machine; the counters
// give the medians (build_gzip_ms, gzip_ms) and
// ratio = build_gzip median / gzip median. The target is a ratio under 1.15.

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_stats.h"
#include "benchmark/benchmark.h"
#include "cocoa/Core/file_url.h"
#include "cocoa/Core/gzip.h"
#include "cocoa/Core/http_body.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/random.h"

namespace {

constexpr size_t kFileSize = size_t{50} << 20;

// Text-like bytes: words from a small vocabulary, so gzip has work to do
// and something to gain, as with a real document.
std::string DocumentLikeBytes(size_t size) {
  static const char* const kWords[] = {
      "the ",    "shared ", "document ", "review ", "quarter ", "plan ",
      "numbers ", "team ",  "<p>",      "</p>\n",  "and ",     "2024 ",
      "budget ", "notes ", "action ",  "items ",  "owner ",   "due "};
  syncer::SeedRandomForTesting(50);
  std::string out;
  out.reserve(size + 16);
  while (out.size() < size) {
    out += kWords[syncer::rand_uint32_in_range(0, std::size(kWords) - 1)];
  }
  out.resize(size);
  return out;
}

// A temporary file holding `contents`, removed with the object.
class TempFile {
 public:
  explicit TempFile(const std::string& contents) {
    char name[] = "/tmp/shell_http_bench.XXXXXX";
    const int fd = mkstemp(name);
    CHECK(fd >= 0);
    CHECK(write(fd, contents.data(), contents.size()) ==
          static_cast<ssize_t>(contents.size()));
    close(fd);
    path_ = name;
  }
  ~TempFile() { unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

using bench::Median;

template <typename F>
double TimeMs(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now() - start)
      .count();
}

void BM_MultipartBuildAndGzip50MiB(benchmark::State& state) {
  const TempFile file(DocumentLikeBytes(kFileSize));
  const HTTPArguments arguments = {
      HTTPArgument::Text("folder_id", "FOLDER00001"),
      HTTPArgument::Url("file", *FileUrl::ForPath(file.path())),
      HTTPArgument::Text("api", "2"),
  };
  const std::string boundary = HTTPBody::NewBoundary();
  const std::string body = HTTPBody::Build(arguments, boundary).bytes;
  CHECK(body.size() > kFileSize);

  std::vector<double> ours, plain;
  bool ours_first = true;
  size_t compressed = 0;
  for (auto _ : state) {
    auto run_ours = [&] {
      ours.push_back(TimeMs([&] {
        const HTTPBody built = HTTPBody::Build(arguments, boundary);
        compressed = GzippedData(built.bytes).size();
        benchmark::DoNotOptimize(compressed);
      }));
    };
    auto run_plain = [&] {
      plain.push_back(TimeMs([&] {
        benchmark::DoNotOptimize(GzippedData(body).size());
      }));
    };
    if (ours_first) {
      run_ours();
      run_plain();
    } else {
      run_plain();
      run_ours();
    }
    ours_first = !ours_first;
  }
  const double ours_median = Median(ours);
  const double plain_median = Median(plain);
  state.counters["build_gzip_ms"] = ours_median;
  state.counters["gzip_ms"] = plain_median;
  state.counters["ratio"] = plain_median > 0 ? ours_median / plain_median : 0;
  state.counters["body_MiB"] = static_cast<double>(body.size()) / (1 << 20);
  state.counters["gzip_MiB"] = static_cast<double>(compressed) / (1 << 20);
}
BENCHMARK(BM_MultipartBuildAndGzip50MiB)
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

}  // namespace
