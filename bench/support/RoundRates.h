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

// Nanoseconds per item of a rate per second; 0 when the entry never ran.
inline double NanosecondsPer(double ratePerSecond)
{
    return ratePerSecond > 0 ? 1e9 / ratePerSecond : 0.0;
}

// The medians of ours and of its yardstick at one count, in items per second.
struct CountedMedians {
    int count;
    double ours;
    double yardstick;
};

// Ours beside one yardstick at each count, the count as each run's argument, in rounds;
// `setup` adds what else every run needs. Prints the runs and gives the medians per count.
inline std::vector<CountedMedians> RunBesideYardstickByCount(
    const std::vector<int>& counts, const std::string& yardstickName, void (*ours)(benchmark::State&),
    void (*yardstick)(benchmark::State&), const std::function<void(benchmark::internal::Benchmark&)>& setup)
{
    const auto name = [](const std::string& what, int count) { return what + "/" + std::to_string(count); };
    std::vector<RoundEntry> entries;
    for (int count : counts) {
        entries.push_back({name("ours", count), ours});
        entries.push_back({name(yardstickName, count), yardstick});
    }
    RegisterRounds(entries, [&](benchmark::internal::Benchmark& run, const RoundEntry& entry) {
        setup(*run.Arg(std::stoi(entry.name.substr(entry.name.rfind('/') + 1))));
    });
    RateReporter reporter("items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::vector<CountedMedians> medians;
    for (int count : counts)
        medians.push_back({count, reporter.Median(name("ours", count)), reporter.Median(name(yardstickName, count))});
    return medians;
}

} // namespace rdbench
