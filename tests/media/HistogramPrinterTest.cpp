/*
 * Checks the exact text that HistogramPrinter makes from a histogram, down to the trailing comma
 * and blank. Integer cases sit in one table whose rows pair a filled histogram with printer
 * options and the expected line, and a single loop compares them. Separate tests cover undefined
 * samples and real-valued bins, where a marked line has to align with the density line.
 */
#include "media/stats/Histogram.h"
#include "media/stats/HistogramPrinter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using rdmultimedia::Histogram;
using rdmultimedia::HistogramPrinter;

// An empty optional leaves that side unbounded: {{}, 40} has an upper bound only, {} has neither.
struct Bounds {
    std::optional<int> lower;
    std::optional<int> upper;
};

// (value, how many times) pairs.
using Samples = std::vector<std::pair<int, unsigned>>;

// Width and bounds are set first, then Reset runs, then the samples go in. The second number of a
// pair is a weight, so {0, 50} counts as 50 samples.
Histogram<int> Make(int width, Bounds bounds, const Samples& samples)
{
    Histogram<int> histogram;
    histogram.SetBinWidth(width);
    if (bounds.lower)
        histogram.SetLowerBound(*bounds.lower);
    if (bounds.upper)
        histogram.SetUpperBound(*bounds.upper);
    histogram.Reset();
    for (const auto& [value, times] : samples)
        histogram.Add(value, times);
    return histogram;
}

struct PrintCase {
    const char* what;
    Histogram<int> histogram;
    HistogramPrinter<int> options;
    std::wstring expected;
};

// Lets a row change just the options it is about and keep the defaults for the rest. The parameter
// is a plain function pointer, so a lambda passed here can't capture.
HistogramPrinter<int> Options(void (*change)(HistogramPrinter<int>&))
{
    HistogramPrinter<int> options;
    change(options);
    return options;
}

TEST(HistogramPrinterTest, WritesTheLinesOfIntegerHistograms)
{
    // In the first row 3470 / 200 gives the mean 17.35: 87 enters it with its own value although
    // it lies in the open range. In the count row 3 of 10000 is 0.03 %, which would round to 0.0%.
    // The minimum share is a fraction: 0.5 drops the bin holding 10 % and keeps the one holding 90
    // %.
    const PrintCase cases[] = {
        {"width 10 with an upper bound: the empty bin is left out, the open range closes the line",
         Make(10, {{}, 40}, {{0, 50}, {10, 80}, {30, 60}, {87, 10}}), {},
         L"Histogram (#samples=200): avg=17.350000, #[0,10)=25.0%, #[10,20)=40.0%, #[30,40)=30.0%, #[40,inf)=5.0%, "},
        {"the unit goes into the header", Make(1, {}, {{10, 125}, {15, 125}}),
         Options([](HistogramPrinter<int>& o) { o.unit = L"ms"; }),
         L"Histogram (in ms)(#samples=250): avg=12.500000, #10=50.0%, #15=50.0%, "},
        {"a share under 0.05 % is written as its count", Make(1, {}, {{1, 9997}, {2, 3}}), {},
         L"Histogram (#samples=10000): avg=1.000300, #1=100.0%, #2=3, "},
        {"no samples", Make(1, {}, {}), {}, L"Histogram (#samples=0): avg=0.000000, "},
        {"no samples, bounded: the empty open ranges are not listed", Make(1, {0, 3}, {}), {},
         L"Histogram (#samples=0): avg=0.000000, "},
        {"unit bins and open ranges of an integer histogram", Make(1, {5, 8}, {{3, 1}, {6, 1}, {9, 1}}), {},
         L"Histogram (#samples=3): avg=6.000000, #(-inf,4]=33.3%, #6=33.3%, #[8,inf)=33.3%, "},
        {"empty bins of a short span", Make(1, {}, {{0, 1}, {3, 1}}),
         Options([](HistogramPrinter<int>& o) { o.showEmptyBins = true; }),
         L"Histogram (#samples=2): avg=1.500000, #0=50.0%, #1=0, #2=0, #3=50.0%, "},
        {"a span of 21 bins lists only the occupied ones", Make(1, {}, {{0, 1}, {20, 1}}),
         Options([](HistogramPrinter<int>& o) { o.showEmptyBins = true; }),
         L"Histogram (#samples=2): avg=10.000000, #0=50.0%, #20=50.0%, "},
        {"bin numbers: the legend names the first occupied bin, before the below range",
         Make(1, {5, 8}, {{3, 1}, {6, 1}, {9, 1}}), Options([](HistogramPrinter<int>& o) { o.binNumbers = true; }),
         L"Histogram (#samples=3): avg=6.000000, bin[6]=[6,7), #below=33.3%, #b6=33.3%, #above=33.3%, "},
        {"counts without percentages and mean, open ranges hidden", Make(10, {0, 20}, {{-5, 2}, {4, 3}, {25, 1}}),
         Options([](HistogramPrinter<int>& o) {
             // The header still counts all 2 + 3 + 1 samples. Those at -5 and 25 lie outside
             // [0,20) and vanish with the open ranges.
             o.showPercent = false;
             o.showMean = false;
             o.showOpenRanges = false;
         }),
         L"Histogram (#samples=6): #[0,10)=3, "},
        {"entries under the minimum share are left out", Make(1, {}, {{1, 9}, {2, 1}}),
         Options([](HistogramPrinter<int>& o) { o.minShare = 0.5; }), L"Histogram (#samples=10): avg=1.100000, #1=90.0%, "},
        {"density symbols: . empty, : under 2 %, o under 10 %, a digit per 10 %",
         Make(1, {}, {{0, 1}, {2, 2}, {3, 10}, {4, 87}}), Options([](HistogramPrinter<int>& o) { o.densityDiagram = true; }),
         L"Histogram (#samples=100): avg=3.820000, Range [0,5) DD: :.o18"},
        {"density: all samples in one bin", Make(1, {}, {{7, 4}}),
         Options([](HistogramPrinter<int>& o) { o.densityDiagram = true; }),
         L"Histogram (#samples=4): avg=7.000000, Range [7,8) DD: A"},
        {"density without samples or bounds has no cells", Make(1, {}, {}),
         Options([](HistogramPrinter<int>& o) { o.densityDiagram = true; }),
         L"Histogram (#samples=0): avg=0.000000, Range (-inf,inf) DD: "},
        {"density without samples and an upper bound: one empty cell per bin from 0", Make(1, {{}, 3}, {}),
         Options([](HistogramPrinter<int>& o) { o.densityDiagram = true; }),
         L"Histogram (#samples=0): avg=0.000000, Range [0,3) DD: ..."},
    };
    for (const PrintCase& c : cases)
        EXPECT_EQ(c.options.Print(c.histogram), c.expected) << c.what;
}

TEST(HistogramPrinterTest, CountsUndefinedSamplesInTheHeaderOnly)
{
    // The undefined sample counts in the total, so 4 has a share of 1 / 2, but the mean divides by
    // the defined samples alone.
    Histogram<int> histogram;
    histogram.Add(4);
    histogram.Add(rdmultimedia::OptionalValue<int>());
    EXPECT_EQ(histogram.ToString(), L"Histogram (#samples=2): #undefined=50.0%, avg=4.000000, #4=50.0%, ");
}

Histogram<double> Energies()
{
    Histogram<double> histogram;
    histogram.SetBinWidth(0.5);
    histogram.SetLowerBound(0.0);
    histogram.SetUpperBound(2.0);
    histogram.Reset();
    for (double value : {0.1, 0.2, 1.2, 1.7, 1.9, 3.0})
        histogram.Add(value);
    return histogram;
}

TEST(HistogramPrinterTest, WritesRealBoundsAndMarksABinUnderTheDensityLine)
{
    const Histogram<double> histogram = Energies();
    // The empty range below 0 is written as =0 here, while the table's bounded histogram without
    // samples lists neither open range.
    EXPECT_EQ(histogram.ToString(),
              L"Histogram (#samples=6): avg=1.350000, #(-inf,0)=0, #[0,0.5)=33.3%, #[1,1.5)=16.7%, #[1.5,2)=33.3%, "
              L"#[2,inf)=16.7%, ");

    HistogramPrinter<double> density;
    density.densityDiagram = true;
    density.showMean = false;
    const std::wstring line = density.Print(histogram);
    // The marked line has the same header and one blank per bin, so the mark falls under its
    // value's cell: 1.2 lies in [1,1.5), the third of four, hence size - 2. A value past the
    // bounds, such as 7.0, gets no mark.
    const std::wstring marked = density.PrintMarked(histogram, 1.2, L"^");
    EXPECT_EQ(line, L"Histogram (#samples=6): Range [0,2) DD: 3.13");
    EXPECT_EQ(marked, L"Histogram (#samples=6): Range [0,2) DD:   ^ ");
    EXPECT_EQ(marked.find(L'^'), line.size() - 2);
    EXPECT_EQ(density.PrintMarked(histogram, 7.0, L"^"), L"Histogram (#samples=6): Range [0,2) DD:     ");
}

} // namespace
