// Summaries of the timings a benchmark takes itself, for comparisons made in
// one run (its own side against a plain one).
//
// Thread-safe: stateless.

#ifndef BENCH_BENCH_STATS_H_
#define BENCH_BENCH_STATS_H_

#include <algorithm>
#include <vector>

namespace bench {

// The middle value (the upper one of an even count); 0 when there is none.
inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

}  // namespace bench

#endif  // BENCH_BENCH_STATS_H_
