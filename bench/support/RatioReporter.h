#pragma once
// Console reporting plus the ratios that the benchmarks are judged by: each benchmark's time is
// kept by name, and ratios of two benchmarks measured in the same run are printed at the end.
//
//   int main(int argc, char** argv) {
//     benchmark::Initialize(&argc, argv);
//     benchsupport::RatioReporter reporter;
//     benchmark::RunSpecifiedBenchmarks(&reporter);
//     reporter.printRatio("BM_Helper", "BM_Direct", 1.10);
//   }

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace benchsupport {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration || r.aggregate_name == "mean") {
        times_[r.run_name.function_name + r.run_name.args + r.run_name.threads] =
            r.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The adjusted real time of a benchmark (by the name as printed without the suffixes after
  // the function name), or a negative value when it did not run.
  double time(const std::string& name) const {
    auto it = times_.find(name);
    return it == times_.end() ? -1 : it->second;
  }

  // Prints "ratio A / B = x (target <= t)" and returns the ratio (negative when one is missing).
  double printRatio(const std::string& a, const std::string& b, double target) const {
    const double ta = time(a), tb = time(b);
    if (ta < 0 || tb <= 0) {
      std::printf("ratio %s / %s: not measured\n", a.c_str(), b.c_str());
      return -1;
    }
    const double ratio = ta / tb;
    std::printf("ratio %s / %s = %.3f (target <= %.2f)%s\n", a.c_str(), b.c_str(), ratio, target,
                ratio <= target ? "" : "  ABOVE TARGET");
    return ratio;
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace benchsupport
