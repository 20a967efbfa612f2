// Benchmarks that set ours beside yardsticks run them in turns over a few rounds, so that a change
// in the machine's load meets them alike; main then compares the medians of their rates. Each
// benchmark's main registers its entries here and reads the medians from the reporter.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace rdbench {

constexpr int kRounds = 5;

struct RoundEntry {
    // The name the medians are kept under.
    std::string name;
    void (*run)(benchmark::State&);
};

// Sets one registration's unit, iteration count or arguments.
using RoundSetup = std::function<void(benchmark::internal::Benchmark&, const RoundEntry&)>;

// Every entry once a round, as "<name>/round:<n>", in the entries' order within each round.
inline void RegisterRounds(const std::vector<RoundEntry>& entries, const RoundSetup& setup)
{
    for (int round = 0; round < kRounds; ++round)
        for (const RoundEntry& entry : entries) {
            const std::string name = entry.name + "/round:" + std::to_string(round);
            setup(*benchmark::RegisterBenchmark(name.c_str(), entry.run), entry);
        }
}

// Prints the runs as the console reporter does and keeps each run's value of one rate counter
// ("items_per_second", "bytes_per_second") under the entry's name.
class RateReporter : public benchmark::ConsoleReporter {
public:
    explicit RateReporter(std::string counter) : m_Counter(std::move(counter)) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto rate = run.counters.find(m_Counter);
            if (rate == run.counters.end())
                continue;
            const std::string name = run.benchmark_name();
            m_Rates[name.substr(0, name.find("/round:"))].push_back(rate->second.value);
        }
    }
    // 0 when the entry never ran.
    double Median(const std::string& name)
    {
        std::vector<double>& rates = m_Rates[name];
        if (rates.empty())
            return 0;
        std::sort(rates.begin(), rates.end());
        return rates[rates.size() / 2];
    }

private:
    const std::string m_Counter;
    std::map<std::string, std::vector<double>> m_Rates;
};

// 0 when the denominator's entry never ran.
inline double Ratio(double numerator, double denominator)
{
    return denominator > 0 ? numerator / denominator : 0.0;
}

} // namespace rdbench
