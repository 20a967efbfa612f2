// The packet gaps and the UDP send cache against plain models that keep one record per number,
// driven by records of an op byte and argument bytes. Numbers are offsets from a base near the
// wrap of the 32-bit numbers. After every op the gaps must give the same first gap, and every
// report the same ranges, as the model's walk over its records; the send cache the same
// packets, bytes, fullness and range walks as a std::map, and Get must throw exactly for
// numbers it does not hold.
#include "../support/QuietLogging.h"
#include "../support/ReceivedUdpCommand.h"
#include "FuzzInput.h"

#include "transport/CPacketGaps.h"
#include "transport/UdpSendCache.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <vector>

namespace {

constexpr uint32_t kBase = 0xFFFFFF80u;

class ClockedGaps : public rdasiolib::CPacketGaps {
public:
    uint64_t now = 0;

protected:
    uint64_t GetCurrentTime() const override { return now; }
};

// One record per number, as the gaps would keep them without runs.
struct GapModel {
    std::map<uint32_t, uint32_t> requested;  // offset from kBase -> request time

    rdasiolib::CPacketGaps::GapRanges Report(uint32_t now, uint32_t limitOffset, uint32_t age)
    {
        rdasiolib::CPacketGaps::GapRanges ranges;
        auto due = [&](uint32_t time) { return uint32_t(now - time) >= age; };
        for (auto it = requested.begin(); it != requested.end() && it->first <= limitOffset;) {
            if (!due(it->second)) {
                ++it;
                continue;
            }
            const uint32_t start = it->first;
            uint32_t end = start;
            it->second = now;
            for (++it; it != requested.end() && it->first <= limitOffset && it->first == end + 1 && due(it->second);
                 ++it) {
                it->second = now;
                end = it->first;
            }
            ranges.emplace_back(kBase + start, kBase + end);
        }
        return ranges;
    }
};

void RunGaps(rdfuzz::FuzzInput& in)
{
    ClockedGaps gaps;
    GapModel model;
    // The model gives nothing up: the clock stays within the age at which runs are given up
    // (the unit tests show that).
    const uint64_t giveUpAt = gaps.now + rdasiolib::CPacketGaps::kGiveUpAge;
    for (int step = 0; step < 200 && in.Has(1); ++step) {
        const uint8_t op = in.Byte();
        const uint32_t a = in.Byte(), b = in.Byte();
        switch (op % 6) {
        case 0: {
            gaps.AddGaps({kBase + a, false}, {kBase + b, false});
            for (uint32_t n = a; n <= b; ++n)
                model.requested.emplace(n, uint32_t(gaps.now));
            break;
        }
        case 1:
            if (gaps.RemoveGap(kBase + a) != (model.requested.erase(a) == 1))
                std::abort();
            break;
        case 2:
            gaps.now = std::min<uint64_t>(gaps.now + a * 8, giveUpAt);
            break;
        case 3:
            if (gaps.GapRangesToReport() != model.Report(uint32_t(gaps.now), UINT32_MAX, 300))
                std::abort();
            break;
        case 4:
            if (gaps.GapRangesToReportBefore(kBase + a) != model.Report(uint32_t(gaps.now), a, 30))
                std::abort();
            break;
        default: {
            // Far ahead, on gaps of their own: refused whole, or one run.
            ClockedGaps far;
            const uint32_t width = (a << 16 | b << 8) + 1;
            bool refused = false;
            try {
                far.AddGaps({kBase + 0x10000, false}, {kBase + 0x10000 + width - 1, false});
            } catch (const rdasiolib::CPacketGapsException&) {
                refused = true;
            }
            if (refused != (width > rdasiolib::CPacketGaps::kGapWindow) || far.GetRunCount() != (refused ? 0u : 1u))
                std::abort();
            break;
        }
        }
        const rdasiolib::UdpPacketNumber first = gaps.FirstGap();
        if (model.requested.empty() ? !first.none : (first.none || first.number != kBase + model.requested.begin()->first))
            std::abort();
        if (gaps.GetRunCount() > model.requested.size())
            std::abort();
    }
}

void RunSendCache(rdfuzz::FuzzInput& in)
{
    rdasiolib::UdpSendCache cache(rdasiolib::UdpSendCache::kFlowControlCapacity);
    std::map<uint32_t, uint32_t> model;  // offset -> content size
    for (int step = 0; step < 200 && in.Has(1); ++step) {
        const uint8_t op = in.Byte();
        const uint32_t a = in.Byte(), b = in.Byte();
        switch (op % 4) {
        case 0: {
            const uint32_t size = 5 + b * 64;
            const auto packet = rdtest::ReceivedUdpCommand::Make(rdtest::V1Frame(107, std::vector<uint8_t>(size - 5)));
            packet->SetPacketNumber({kBase + a, false});
            cache.Add(packet);
            model.emplace(a, size);
            break;
        }
        case 1: {
            uint32_t before = 0;
            for (const auto& [n, size] : model)
                before += size;
            model.erase(model.begin(), model.upper_bound(a));
            uint32_t after = 0;
            for (const auto& [n, size] : model)
                after += size;
            const bool drained = before > cache.GetCapacity() && after <= cache.GetCapacity();
            if (cache.AcknowledgeUpTo(kBase + a) != drained)
                std::abort();
            break;
        }
        case 2: {
            bool threw = false;
            try {
                cache.Get(kBase + a);
            } catch (const rdasiolib::CUDPSendCacheException&) {
                threw = true;
            }
            if (threw == model.contains(a))
                std::abort();
            break;
        }
        default: {
            std::vector<uint32_t> expected;
            for (auto it = model.lower_bound(a); it != model.end() && it->first <= b; ++it)
                expected.push_back(kBase + it->first);
            std::vector<uint32_t> got;
            for (const auto& packet : cache.GetRange(kBase + a, kBase + b))
                got.push_back(packet->GetPacketNumber().number);
            if (got != expected)
                std::abort();
            break;
        }
        }
        uint32_t bytes = 0;
        for (const auto& [n, size] : model)
            bytes += size;
        if (cache.GetCachedBytes() != bytes || cache.GetPacketCount() != model.size() ||
            cache.IsFull() != (bytes > cache.GetCapacity()))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rdfuzz::FuzzInput in(data, size);
    if (in.Byte() % 2 == 0)
        RunGaps(in);
    else
        RunSendCache(in);
    return 0;
}
