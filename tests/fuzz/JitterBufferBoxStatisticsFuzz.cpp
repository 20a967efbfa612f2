// Any sequence of jitter-buffer get results into the box statistics, with reports and period
// resets among them: the counters stay consistent (every gap get stands in exactly one train).
#include "media/stats/JitterBufferBoxStatistics.h"
#include "FuzzInput.h"
#include "../support/QuietLogging.h"

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

namespace {

// Favours small numbers: a first byte below 200 gives 0 to 15 (37 gives 5), while a higher one is
// dropped and the next four bytes form any 32-bit value, lowest byte first.
uint32_t Value(rdfuzz::FuzzInput& input)
{
    const uint8_t choice = input.Byte();
    if (choice < 200)
        return choice % 16;
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= uint32_t(input.Byte()) << (8 * i);
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rdfuzz::FuzzInput input(data, size);
    rdmultimedia::JitterBufferBoxStatistics statistics;
    while (!input.Empty()) {
        const uint8_t step = input.Byte();
        if (step == 254) {
            statistics.Report(L"F: ", input.Byte() & 1);
            continue;
        }
        if (step == 255) {
            statistics.Reset();
            continue;
        }
        // Steps below 240 give results from -1 to 8, for example 23 gives 2.
        const int result = step < 240 ? int(step % 10) - 1 : int(Value(input)) * (input.Byte() & 1 ? 1 : -1);
        statistics.OnGet(result, Value(input), Value(input), Value(input));
        uint32_t counted = 0;
        for (int r = 0; r <= rdmultimedia::JitterBufferBoxStatistics::kLastCountedResult; ++r)
            counted += statistics.GetResultCount(r);
        // Results 1 and 4 are the gap gets. The train samples must add up to them, and no single
        // train can be longer than their total. Reports and resets skip these checks, so the next
        // get is what shows whether a reset cleared the counters together.
        const uint32_t gapGets = statistics.GetResultCount(1) + statistics.GetResultCount(4);
        if (counted != statistics.GetGets() || statistics.GetGapTrains().GetSampleCount() != gapGets ||
            statistics.GetLongestGapTrain() > gapGets)
            std::abort();
    }
    return 0;
}
