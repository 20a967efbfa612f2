// A 1 GiB file sent over a private stream: read by the file-table stream, sent by the transmitter
// through the data sender onto the session socket, carried by the in-process pseudo-socket pair
// to the other side's sink and receiver, read out there and acknowledged back, at the default
// package size and send-ahead (32255 bytes, 15) and at the dynamic sizes of so large a total
// (1032160 bytes, 120). Beside each, its yardstick in the same run: a warm pread(2) loop over the
// same file in packages of the same size, each package copied once more with memcpy. The
// transfer's rows show their rate against the yardstick's (x_yardstick, the target is at least
// 0.5 at dynamic sizes) and the package copies made between the stream and the socket
// (copies_per_package: package-sized allocations on the transmitter's thread per package sent;
// the one copy is the socket's hand-over of the command).
#include "data/FileTableStream.h"
#include "data/TransmissionControl.h"
#include "data/Transmitter.h"
#include "support/PreadFileYardstick.h"
#include "support/PrivateStreamEndpoint.h"
#include "support/PseudoSocketPair.h"

#include <benchmark/benchmark.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

using rdbench::kFileSize;
// Smaller than the smallest package: an allocation this large on the transmitter's thread
// holds a package's bytes.
constexpr size_t kPackageCopyBytes = 16384;

std::atomic<uint64_t> g_packageCopies{0};

bool OnTransmitterThread()
{
    thread_local int transmitter = -1;
    if (transmitter < 0) {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        transmitter = std::strcmp(name, "FileTransmitter") == 0;
    }
    return transmitter == 1;
}

} // namespace

[[gnu::noinline]] void* operator new(size_t size)
{
    if (size >= kPackageCopyBytes && OnTransmitterThread())
        g_packageCopies.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](size_t size) { return operator new(size); }
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

using rddatatransceiver::TransmissionControl;
using rdtest::PrivateStreamEndpoint;
using rdtest::PseudoSocketPair;

using rdbench::File;

void BM_PreadMemcpyYardstick(benchmark::State& state) { rdbench::PreadMemcpyYardstick(state); }
BENCHMARK(BM_PreadMemcpyYardstick)->Arg(0)->Arg(1)->ArgNames({"dynamic"})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PrivateStreamTransfer(benchmark::State& state)
{
    const bool dynamic = state.range(0) != 0;
    const int32_t version = dynamic ? TransmissionControl::kVersionDynamic : 1;
    const std::wstring path = File().path.wstring();
    PseudoSocketPair pair;
    PrivateStreamEndpoint a(pair, PseudoSocketPair::A, version);
    PrivateStreamEndpoint b(pair, PseudoSocketPair::B, version);
    a.Instance()->Init();
    b.Instance()->Init();
    if (!pair.WaitUntilIdle() || a.Instance()->ready != 1 || b.Instance()->ready != 1) {
        state.SkipWithError("the private streams were not registered");
        return;
    }
    a.Instance()->Source()->SetDataMaker(
        [path](rddatatransceiver::TransmissionID) {
            return std::make_shared<rddatatransceiver::FileTableStream>(std::vector<std::wstring>{path});
        },
        kFileSize);

    double seconds = 0;
    uint64_t packages = 0;
    uint32_t packageSize = 0;
    uint32_t sendAhead = 0;
    g_packageCopies = 0;
    rddatatransceiver::TransmissionID id = 0;
    for (auto _ : state) {
        ++id;
        const auto start = std::chrono::steady_clock::now();
        const auto sender = a.Offer(id, nullptr);
        const auto receiver = b.Request(id, kFileSize);
        uint64_t bytes = 0;
        uint64_t sum = 0;
        for (;;) {
            const auto result = receiver->Read();
            if (result.status != rddatatransceiver::ReceivingBuffer::ReadResult::Data) {
                if (result.code != rddatatransceiver::CompletionCode::Complete)
                    state.SkipWithError("the transfer did not complete");
                break;
            }
            bytes += result.data.length;
            if (result.data.length)
                sum += result.data.data[0];
            ++packages;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(sum);
        if (bytes != kFileSize) {
            state.SkipWithError("the receiver did not get the whole file");
            break;
        }
        packageSize = sender->GetControl()->GetPackageSize();
        sendAhead = sender->GetControl()->GetSendAhead();
        pair.WaitUntilIdle();
        b.Instance()->GetSink()->RemoveReceiver(id);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
    state.counters["x_yardstick"] = rdbench::OfYardstick(dynamic, seconds, int64_t(state.iterations()));
    state.counters["copies_per_package"] = packages ? double(g_packageCopies.load()) / double(packages) : 0;
    state.counters["package"] = double(packageSize);
    state.counters["send_ahead"] = double(sendAhead);
}
BENCHMARK(BM_PrivateStreamTransfer)->Arg(0)->Arg(1)->ArgNames({"dynamic"})->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
