// The sliding histogram fed pushes, replacements, shifts, clears and capacity changes in any
// order: its histogram always counts exactly the window's values, the missing ones apart, and the
// window never holds more than its capacity.
#include "media/stats/SlidingHistogram.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace slidinghistogramfuzz {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void CheckCounts(const rdmultimedia::SlidingHistogram<int>& window)
{
    const auto& values = window.GetWindow().GetValues();
    uint32_t missing = 0;
    for (const auto& value : values)
        missing += value.defined ? 0 : 1;
    const auto& histogram = window.GetHistogram();
    Check(histogram.GetSampleCount() == values.size());
    Check(histogram.GetMissingCount() == missing);
    Check(values.size() <= size_t(std::max(0, window.GetWindow().GetCapacity())));
    uint64_t binned = 0;
    for (const auto& bin : histogram.ListBins(false, false, std::nullopt))
        binned += bin.count;
    Check(binned == values.size() - missing);
}

} // namespace slidinghistogramfuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace slidinghistogramfuzz;
    rdmultimedia::SlidingHistogram<int> window;
    window.GetHistogram().SetBinWidth(1);
    window.SetCapacity(8);
    for (size_t at = 0; at + 5 <= size; at += 5) {
        int32_t value = 0;
        std::memcpy(&value, data + at + 1, 4);
        switch (data[at] % 6) {
        case 0: window.Push(value); break;
        case 1: window.Push(rdmultimedia::OptionalValue<int>()); break;
        case 2: window.ReplaceNewest(data[at] & 0x80 ? rdmultimedia::OptionalValue<int>() : value); break;
        case 3: window.Shift(data[at] & 0x80 ? value : value % 16); break;
        case 4: window.Clear(); break;
        case 5: window.SetCapacity(int(value % 600)); break;
        }
        CheckCounts(window);
    }
    return 0;
}
