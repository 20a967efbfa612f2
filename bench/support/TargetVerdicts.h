// A benchmark program's main: runs the benchmarks, then prints for each target the median of its
// paired run's ratio (ours' time over the yardstick's) and whether it is met.
#pragma once

#include <benchmark/benchmark.h>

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

// Keeps each paired run's median ratio (the yardstick's time over ours) by the run's name.
class VerdictReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (const auto ratio = run.counters.find("ours_over_yardstick"); ratio != run.counters.end())
                m_ratios[run.benchmark_name()] = ratio->second.value;
    }
    // The first run whose name starts with `name`; 0 when there is none.
    double OursOverYardstick(const std::string& name) const
    {
        const auto found = m_ratios.lower_bound(name);
        return found == m_ratios.end() || found->first.compare(0, name.size(), name) != 0 ? 0 : found->second;
    }

private:
    std::map<std::string, double> m_ratios;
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
