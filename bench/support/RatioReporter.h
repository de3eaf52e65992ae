#pragma once
// Console reporting plus the ratios that the benchmarks are judged by. Every benchmark runs in
// repetitions interleaved in random order (at least five: benchsupport::Initialize adds
// --benchmark_repetitions=5 and --benchmark_enable_random_interleaving=true unless the command
// line sets them), each repetition's time is kept by name, and a ratio of two benchmarks is taken
// repetition by repetition (the i-th of A over the i-th of B) and printed as min / median / max.
// A ratio from fewer than five repetitions is printed with a warning, never as a plain figure.
//
//   int main(int argc, char** argv) {
//     benchsupport::Initialize(&argc, argv);
//     benchsupport::RatioReporter reporter;
//     benchmark::RunSpecifiedBenchmarks(&reporter);
//     reporter.printRatio("BM_Helper", "BM_Direct", 1.10);
//   }

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace benchsupport {

inline constexpr int kMinRepetitions = 5;

// benchmark::Initialize with interleaved repetitions by default (see above).
inline void Initialize(int* argc, char** argv) {
  static std::vector<std::string> storage;
  static std::vector<char*> args;
  bool repetitions = false, interleaving = false, color = false;
  for (int i = 0; i < *argc; ++i) {
    repetitions |= std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
    interleaving |= std::strncmp(argv[i], "--benchmark_enable_random_interleaving", 38) == 0;
    color |= std::strncmp(argv[i], "--benchmark_color", 17) == 0;
  }
  storage.assign(argv, argv + *argc);
  if (!repetitions) storage.push_back("--benchmark_repetitions=" + std::to_string(kMinRepetitions));
  if (!interleaving) storage.push_back("--benchmark_enable_random_interleaving=true");
  // Plain text: the ratio lines are read (and searched) by people and scripts.
  if (!color) storage.push_back("--benchmark_color=false");
  args.clear();
  for (std::string& s : storage) args.push_back(s.data());
  args.push_back(nullptr);
  int count = static_cast<int>(storage.size());
  benchmark::Initialize(&count, args.data());
  *argc = 1;
}

struct Spread {
  double min = -1, median = -1, max = -1;
  std::size_t n = 0;
};

inline Spread SpreadOf(std::vector<double> aValues) {
  Spread s;
  s.n = aValues.size();
  if (aValues.empty()) return s;
  std::sort(aValues.begin(), aValues.end());
  s.min = aValues.front();
  s.max = aValues.back();
  const std::size_t mid = aValues.size() / 2;
  s.median = aValues.size() % 2 ? aValues[mid] : (aValues[mid - 1] + aValues[mid]) / 2;
  return s;
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Plain tabular text without colour, whatever the terminal (see Initialize).
  RatioReporter() : benchmark::ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> shown;
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration) {
        if (!r.error_occurred) {
          times_[nameOf(r)].push_back(r.GetAdjustedRealTime());
          for (const auto& [counter, value] : r.counters) {
            counters_[nameOf(r)][counter].push_back(value.value);
          }
        }
        // Repetitions are summed up in their aggregates; a single run is shown as it is.
        if (r.repetitions <= 1 || r.error_occurred) shown.push_back(r);
      } else if (r.aggregate_name != "mean" && r.aggregate_name != "cv") {
        shown.push_back(r);  // median and stddev
        if (r.aggregate_name == "median") medians_[nameOf(r)] = r.GetAdjustedRealTime();
      }
    }
    if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
  }

  // The median time of a benchmark over its repetitions (by the name as printed without the
  // suffixes after the function name), or a negative value when it did not run.
  double time(const std::string& name) const { return spread(name).median; }
  Spread spread(const std::string& name) const {
    auto it = times_.find(name);
    if (it != times_.end()) return SpreadOf(it->second);
    auto m = medians_.find(name);  // only the aggregates were reported
    return m == medians_.end() ? Spread{} : Spread{m->second, m->second, m->second, 1};
  }

  // A counter of a benchmark over its repetitions (a benchmark that measures two things side by
  // side reports their ratio per repetition as a counter).
  Spread counter(const std::string& name, const std::string& counterName) const {
    auto it = counters_.find(name);
    if (it == counters_.end()) return Spread{};
    auto c = it->second.find(counterName);
    return c == it->second.end() ? Spread{} : SpreadOf(c->second);
  }

  // Prints a spread like printRatio does, under `label`.
  static double printSpread(const std::string& label, const Spread& r, double target) {
    if (r.n == 0) {
      std::printf("ratio %s: not measured\n", label.c_str());
      return -1;
    }
    std::printf("ratio %s = %.3f (min %.3f, max %.3f over %zu repetitions; target <= %.2f)%s%s\n",
                label.c_str(), r.median, r.min, r.max, r.n, target,
                r.median <= target ? "" : "  ABOVE TARGET",
                r.n < kMinRepetitions ? "  TOO FEW REPETITIONS TO JUDGE BY" : "");
    return r.median;
  }

  // The ratio A / B repetition by repetition.
  Spread ratio(const std::string& a, const std::string& b) const {
    auto ia = times_.find(a), ib = times_.find(b);
    if (ia == times_.end() || ib == times_.end()) {
      // --benchmark_report_aggregates_only hides the repetitions: a ratio of the medians, which
      // counts as one repetition (and is marked as too few to judge by).
      const Spread sa = spread(a), sb = spread(b);
      if (sa.n == 0 || sb.n == 0 || sb.median <= 0) return Spread{};
      const double r = sa.median / sb.median;
      return Spread{r, r, r, 1};
    }
    std::vector<double> ratios;
    for (std::size_t i = 0; i < std::min(ia->second.size(), ib->second.size()); ++i) {
      if (ib->second[i] > 0) ratios.push_back(ia->second[i] / ib->second[i]);
    }
    return SpreadOf(std::move(ratios));
  }

  // Prints "ratio A / B = median (min .. max over n repetitions; target <= t)" and returns the
  // median (negative when one is missing).
  double printRatio(const std::string& a, const std::string& b, double target) const {
    const Spread r = ratio(a, b);
    if (r.n == 0) {
      std::printf("ratio %s / %s: not measured\n", a.c_str(), b.c_str());
      return -1;
    }
    std::printf(
        "ratio %s / %s = %.3f (min %.3f, max %.3f over %zu repetitions; target <= %.2f)%s%s\n",
        a.c_str(), b.c_str(), r.median, r.min, r.max, r.n, target,
        r.median <= target ? "" : "  ABOVE TARGET",
        r.n < kMinRepetitions ? "  TOO FEW REPETITIONS TO JUDGE BY" : "");
    return r.median;
  }

 private:
  static std::string nameOf(const Run& r) {
    // "BM_Name" or "BM_Name/arg", as the benchmark's own output names it.
    return r.run_name.function_name + (r.run_name.args.empty() ? "" : "/" + r.run_name.args) +
           r.run_name.threads;
  }

  std::map<std::string, std::vector<double>> times_;
  std::map<std::string, double> medians_;
  std::map<std::string, std::map<std::string, std::vector<double>>> counters_;
};

}  // namespace benchsupport
