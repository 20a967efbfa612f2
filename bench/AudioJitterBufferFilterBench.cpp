// The jitter-buffer filter of 1, 8 and 32 participants' receive channels, each put its packets
// and got one frame per 20 ms tick, with 10 % of the packets arriving one place late, beside a
// std::map reorder of the same packets (insert by number, take the due one per tick). Target:
// within 2× of the map at each size; "ns_per_participant_tick" at 32 within 1.5× of that at 1.
#include "support/PairedBatches.h"
#include "support/TargetVerdicts.h"

#include "core/CLogging.h"
#include "core/Logging.h"
#include "media/audio/AudioFrameEncoded.h"
#include "media/pipeline/AudioJitterBufferFilter.h"
#include "media/pipeline/PipeInterfaces.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using MultimediaPipeline::DataPtr;
using rdmultimedia::AudioFrameEncoded;

constexpr int kTicksPerBatch = 50;
constexpr int kPool = 128;
constexpr int64_t kOrderLength = int64_t(1) << 20;

// The order in which one stream's packets arrive: every tenth pair swapped.
std::vector<int32_t> ArrivalOrder(int count)
{
    std::vector<int32_t> order(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        order[size_t(i)] = i;
    for (int i = 0; i + 4 < count; i += 10)
        std::swap(order[size_t(i) + 3], order[size_t(i) + 4]);
    return order;
}

// The packet number of a stream's next arrival. The order repeats, but the numbers go on rising: a
// count that started over would leave the map's late packets behind for good, and it would grow.
// The order's length is a constant power of two, so that neither side pays a division for it.
int32_t NextNumber(const std::vector<int32_t>& order, int64_t& sent)
{
    const int64_t index = sent++;
    return int32_t((index / kOrderLength) * kOrderLength + order[size_t(index % kOrderLength)]);
}

struct Stream {
    // Held as the pipeline's item pointers, as a pipe hands them on: a conversion per call would
    // charge the filter a reference count of the bench's own.
    std::vector<DataPtr> frames;
    int64_t sent = 0;   // packets put so far (the arrival index)
    int32_t next = 0;   // the map's next packet due
    std::map<int32_t, DataPtr> reorder;
    std::shared_ptr<rdmultimedia::AudioJitterBufferFilter> filter;
};

void JitterBufferStreams(benchmark::State& state)
{
    const int participants = int(state.range(0));
    const std::vector<int32_t> order = ArrivalOrder(int(kOrderLength));
    auto sink = std::make_shared<MultimediaPipeline::PipeInputPort>(
        [](const DataPtr& item) { benchmark::DoNotOptimize(item.get()); });
    std::vector<Stream> ours(static_cast<size_t>(participants));
    std::vector<Stream> maps(static_cast<size_t>(participants));
    for (auto* streams : {&ours, &maps}) {
        for (Stream& stream : *streams) {
            for (int i = 0; i < kPool; ++i)
                stream.frames.push_back(std::make_shared<AudioFrameEncoded>());
        }
    }
    for (Stream& stream : ours) {
        stream.filter = rdmultimedia::AudioJitterBufferFilter::Create(20.0);
        stream.filter->SetOutput(sink);
    }
    uint32_t tick = 0;
    const auto oursBatch = [&] {
        const auto start = Clock::now();
        for (int t = 0; t < kTicksPerBatch; ++t) {
            for (Stream& stream : ours) {
                const int32_t number = NextNumber(order, stream.sent);
                const auto& frame = stream.frames[size_t(number) % kPool];
                frame->SetSequenceNumber(number);
                stream.filter->Process(frame);
                stream.filter->OnClockTick(tick, false, 0);
            }
            ++tick;
        }
        return Clock::now() - start;
    };
    const auto mapBatch = [&] {
        const auto start = Clock::now();
        for (int t = 0; t < kTicksPerBatch; ++t) {
            for (Stream& stream : maps) {
                const int32_t number = NextNumber(order, stream.sent);
                const auto& frame = stream.frames[size_t(number) % kPool];
                frame->SetSequenceNumber(number);
                stream.reorder.emplace(number, frame);
                if (stream.reorder.size() >= 3 || stream.next > 0) {
                    const auto due = stream.reorder.find(stream.next);
                    if (due != stream.reorder.end()) {
                        sink->Push(due->second);
                        stream.reorder.erase(due);
                    }
                    ++stream.next;
                }
            }
        }
        return Clock::now() - start;
    };
    oursBatch();
    mapBatch();
    const Clock::duration oursTotal = rdbench::TimePairedGroups(state, oursBatch, mapBatch);
    const double participantTicks = double(state.iterations()) * 2 * kTicksPerBatch * participants;
    if (participantTicks > 0)
        state.counters["ns_per_participant_tick"] =
            std::chrono::duration<double, std::nano>(oursTotal).count() / participantTicks;
}

} // namespace

BENCHMARK(JitterBufferStreams)->Arg(1)->Arg(8)->Arg(32)->ArgName("participants")->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    // The program's default level: at level 0 every filter would print its statistics every 10 s
    // of ticks, a debugging mode that the ratio is not about.
    rdhelper::CLogging::Instance().SetLogLevel(rdhelper::LogLevel::Info);
    return rdbench::RunWithTargets(argc, argv,
                                   {
                                       {"JitterBufferStreams/participants:1", "1 participant beside a std::map reorder", 2.0},
                                       {"JitterBufferStreams/participants:8", "8 participants beside a std::map reorder", 2.0},
                                       {"JitterBufferStreams/participants:32", "32 participants beside a std::map reorder", 2.0},
                                   });
}
