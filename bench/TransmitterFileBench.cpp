// A 1 GiB file sent by the transmitter through the file-table stream to an owner that
// acknowledges every package at once, at the default package size and send-ahead (32255 bytes,
// 15) and at the dynamic sizes of so large a total (1032160 bytes, 120). Beside each, its
// yardstick in the same run: a warm pread(2) loop over the same file in packages of the same
// size, each package copied once more with memcpy. The transmitter's rows show their rate against
// the yardstick's (x_yardstick, the target is at least 0.5 at dynamic sizes) and how many package
// buffers a run handed out (buffers: 1 means that every package was read straight into the one
// buffer of the run and handed on by pointer, with no copy of its own).
#include "data/FileTableStream.h"
#include "data/TransmissionControl.h"
#include "data/Transmitter.h"
#include "support/PreadFileYardstick.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

using rddatatransceiver::FileTableStream;
using rddatatransceiver::TransmissionControl;
using rddatatransceiver::Transmitter;
using rddatatransceiver::TransmitterEvent;

using rdbench::File;
using rdbench::kFileSize;

void BM_PreadMemcpyYardstick(benchmark::State& state) { rdbench::PreadMemcpyYardstick(state); }
BENCHMARK(BM_PreadMemcpyYardstick)->Arg(0)->Arg(1)->ArgNames({"dynamic"})->Unit(benchmark::kMillisecond)->UseRealTime();

// Acknowledges every package at once and tells when the transmission ended.
struct AcknowledgingOwner {
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    uint32_t code = 0;
    Transmitter* transmitter = nullptr;
    std::set<const uint8_t*> buffers;
    uint64_t sum = 0;

    void Take(const TransmitterEvent& event)
    {
        if (event.code == TransmitterEvent::PackageRead) {
            buffers.insert(event.data); // the transmitter's thread only
            if (event.size)
                sum += event.data[0];
            transmitter->Ack();
            return;
        }
        std::lock_guard guard(lock);
        code = event.code;
        done = true;
        ended.notify_all();
    }
};

void BM_TransmitterFile(benchmark::State& state)
{
    const bool dynamic = state.range(0) != 0;
    const std::wstring path = File().path.wstring();
    auto owner = std::make_shared<AcknowledgingOwner>();
    auto control = std::make_shared<TransmissionControl>(TransmissionControl::kModePrivateStream, dynamic ? 2 : 1);
    Transmitter transmitter(
        owner, [](const std::shared_ptr<void>& o, const TransmitterEvent& e) { static_cast<AcknowledgingOwner*>(o.get())->Take(e); },
        1, 1, control, {});
    owner->transmitter = &transmitter;
    double seconds = 0;
    size_t buffers = 0;
    for (auto _ : state) {
        owner->buffers.clear();
        owner->done = false;
        // The file-table stream knows no total size: the sender gives the file's.
        transmitter.SetTransmissionData(std::make_shared<FileTableStream>(std::vector<std::wstring>{path}));
        control->SetDynamicChunksByTotalSize(kFileSize);
        const auto start = std::chrono::steady_clock::now();
        transmitter.Transmit(0, 0, 0);
        std::unique_lock guard(owner->lock);
        owner->ended.wait(guard, [&] { return owner->done; });
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (owner->code != TransmitterEvent::Complete) {
            state.SkipWithError("the transmission did not complete");
            break;
        }
        buffers = std::max(buffers, owner->buffers.size());
    }
    transmitter.Stop();
    benchmark::DoNotOptimize(owner->sum);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
    state.counters["x_yardstick"] = rdbench::OfYardstick(dynamic, seconds, int64_t(state.iterations()));
    state.counters["buffers"] = double(buffers);
    state.counters["package"] = double(control->GetPackageSize());
    state.counters["send_ahead"] = double(control->GetSendAhead());
}
BENCHMARK(BM_TransmitterFile)->Arg(0)->Arg(1)->ArgNames({"dynamic"})->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
