// A benchmark program's main: runs the benchmarks, then prints for each target the median of its
// paired run's ratio (ours' time over the yardstick's) and whether it is met.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace rdbench {

struct Target {
    // The paired run's name, or the start of it.
    const char* run;
    const char* what;
    double within;
};

// Keeps each paired run's ratio (the yardstick's time over ours, the median of its batch groups)
// by the run's name without an aggregate's suffix. With repetitions the verdict takes the median
// over them: the "median" aggregate when the framework reports one (the other aggregates, a mean
// or a spread, are no ratio to judge by), else the median of the repetitions' own rows.
class VerdictReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto ratio = run.counters.find("ours_over_yardstick");
            if (ratio == run.counters.end())
                continue;
            Ratios& kept = m_ratios[run.run_name.str()];
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median")
                    kept.median = ratio->second.value;
            } else {
                kept.repetitions.push_back(ratio->second.value);
            }
        }
    }
    // The first run whose name starts with `name`; 0 when there is none.
    double OursOverYardstick(const std::string& name) const
    {
        const auto found = m_ratios.lower_bound(name);
        if (found == m_ratios.end() || found->first.compare(0, name.size(), name) != 0)
            return 0;
        const Ratios& kept = found->second;
        if (kept.median > 0)
            return kept.median;
        if (kept.repetitions.empty())
            return 0;
        std::vector<double> values = kept.repetitions;
        std::sort(values.begin(), values.end());
        const size_t middle = values.size() / 2;
        return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    }

private:
    struct Ratios {
        double median = 0;  // the framework's aggregate; 0 when it reported none
        std::vector<double> repetitions;
    };
    std::map<std::string, Ratios> m_ratios;
};

inline int RunWithTargets(int argc, char** argv, const std::vector<Target>& targets)
{
    benchmark::Initialize(&argc, argv);
    VerdictReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nTargets (ours' time over the yardstick's, median of paired batches)\n");
    for (const Target& target : targets) {
        const double ratio = reporter.OursOverYardstick(target.run);
        if (ratio <= 0) {
            std::printf("  %-66s not run\n", target.what);
            continue;
        }
        const double slower = 1 / ratio;
        std::printf("  %-66s %6.2fx, target %.1fx: %s\n", target.what, slower, target.within,
                    slower <= target.within ? "met" : "MISSED");
    }
    benchmark::Shutdown();
    return 0;
}

} // namespace rdbench
