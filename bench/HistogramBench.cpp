// The voice statistics histogram: Histogram<int>::Add of interval-like values (0 to 199 ms, in
// bins of 2) beside the increment of a std::map<int, unsigned> at the same bin, and
// HistogramPrinter<int>::Print of a report line beside swprintf of the same line's pieces into a
// buffer, in alternating batches (PairedBatches.h); and an add with a remove beside a map's
// increment and decrement. Targets: within 2 times (add, print) and 1.5 times (add and remove).
#include "media/stats/Histogram.h"
#include "media/stats/HistogramPrinter.h"

#include "support/PairedBatches.h"
#include "support/TargetVerdicts.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cwchar>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using rdmultimedia::Histogram;
using rdmultimedia::HistogramPrinter;

constexpr int kCallsPerBatch = 1000;
constexpr int kBinWidth = 2;

std::vector<int> Intervals()
{
    std::mt19937 random(7);
    std::normal_distribution<double> jitter(20.0, 6.0);
    std::vector<int> values(4096);
    for (int& value : values)
        value = std::clamp(int(jitter(random)), 0, 199);
    return values;
}

void BM_HistogramAdd(benchmark::State& state)
{
    const std::vector<int> values = Intervals();
    Histogram<int> histogram;
    histogram.SetBinWidth(kBinWidth);
    histogram.SetUpperBound(200);
    histogram.Reset();
    std::map<int, unsigned> map;
    size_t next = 0;
    size_t nextMap = 0;
    rdbench::RunPairedBatches(
        state, kCallsPerBatch, 0, [&] { histogram.Add(values[next++ & 4095]); },
        [&] {
            const int value = values[nextMap++ & 4095];
            ++map[value / kBinWidth];
            benchmark::DoNotOptimize(map);
        });
    benchmark::DoNotOptimize(histogram.GetSampleCount());
}

// A sliding statistic's pair of calls: each value added and, 100 values later, removed again,
// beside a std::map<int, int> incremented and decremented at the same values.
void BM_HistogramAddRemove(benchmark::State& state)
{
    const std::vector<int> values = Intervals();
    Histogram<int> histogram;
    histogram.SetBinWidth(1);
    histogram.Reset();
    std::map<int, int> map;
    for (size_t i = 0; i < 100; ++i) {
        histogram.Add(values[i]);
        ++map[values[i]];
    }
    size_t next = 100;
    size_t nextMap = 100;
    rdbench::RunPairedBatches(
        state, kCallsPerBatch, 0,
        [&] {
            histogram.Add(values[next & 4095]);
            histogram.Remove(values[(next - 100) & 4095]);
            ++next;
        },
        [&] {
            ++map[values[nextMap & 4095]];
            --map[values[(nextMap - 100) & 4095]];
            ++nextMap;
            benchmark::DoNotOptimize(map);
        });
    benchmark::DoNotOptimize(histogram.GetSampleCount());
}

// The pieces of the printer's line, taken from the histogram once, ahead of the timing.
struct LinePieces {
    std::wstring unit;
    int samples = 0;
    double mean = 0;
    struct Entry {
        int lower;
        std::optional<int> upper;
        double percent;
        int count;
    };
    std::vector<Entry> entries;
};

LinePieces PiecesOf(const Histogram<int>& histogram)
{
    LinePieces pieces{histogram.GetUnit(), int(histogram.GetSampleCount()), histogram.GetMean(), {}};
    for (const auto& bin : histogram.GetBins(true, false, 20))
        pieces.entries.push_back({bin.lower.value, bin.upper.defined ? std::optional<int>(bin.upper.value) : std::nullopt,
                                  double(bin.count) * 100.0 / double(pieces.samples), int(bin.count)});
    return pieces;
}

// The same line as the printer's, formatted piece by piece with swprintf into one buffer.
size_t SwprintfLine(wchar_t* out, size_t room, const LinePieces& pieces)
{
    int written = std::swprintf(out, room, L"Histogram (in %ls)(#samples=%d): avg=%lf, ", pieces.unit.c_str(),
                                pieces.samples, pieces.mean);
    size_t used = size_t(written);
    for (const LinePieces::Entry& entry : pieces.entries) {
        // A share under 0.05 % is written as its count.
        if (entry.percent < 0.05 && entry.upper)
            written = std::swprintf(out + used, room - used, L"#[%d,%d)=%d, ", entry.lower, *entry.upper, entry.count);
        else if (entry.percent < 0.05)
            written = std::swprintf(out + used, room - used, L"#[%d,inf)=%d, ", entry.lower, entry.count);
        else if (entry.upper)
            written = std::swprintf(out + used, room - used, L"#[%d,%d)=%0.1lf%%, ", entry.lower, *entry.upper, entry.percent);
        else
            written = std::swprintf(out + used, room - used, L"#[%d,inf)=%0.1lf%%, ", entry.lower, entry.percent);
        used += size_t(written);
    }
    return used;
}

void BM_HistogramPrint(benchmark::State& state)
{
    Histogram<int> histogram;
    histogram.SetUnit(L"ms");
    histogram.SetBinWidth(kBinWidth);
    histogram.SetUpperBound(40);
    histogram.Reset();
    for (int value : Intervals())
        histogram.Add(value);
    const HistogramPrinter<int> printer = [] {
        HistogramPrinter<int> p;
        p.unit = L"ms";
        return p;
    }();
    const LinePieces pieces = PiecesOf(histogram);
    std::vector<wchar_t> buffer(1024);
    size_t ours = 0;
    size_t theirs = 0;
    rdbench::RunPairedBatches(
        state, kCallsPerBatch / 10, 0,
        [&] {
            const std::wstring line = printer.Print(histogram);
            ours = line.size();
            benchmark::DoNotOptimize(line.data());
        },
        [&] {
            theirs = SwprintfLine(buffer.data(), buffer.size(), pieces);
            benchmark::DoNotOptimize(buffer.data());
        });
    state.counters["line_characters"] = double(ours);
    state.counters["yardstick_characters"] = double(theirs);
}

} // namespace

BENCHMARK(BM_HistogramAdd)->Iterations(500);
BENCHMARK(BM_HistogramAddRemove)->Iterations(500);
BENCHMARK(BM_HistogramPrint)->Iterations(200);

int main(int argc, char** argv)
{
    return rdbench::RunWithTargets(argc, argv,
                                   {{"BM_HistogramAdd", "Histogram::Add beside a std::map increment", 2.0},
                                    {"BM_HistogramAddRemove", "Histogram::Add and Remove beside a std::map increment and decrement", 1.5},
                                    {"BM_HistogramPrint", "HistogramPrinter::Print beside swprintf of the same line", 2.0}});
}
