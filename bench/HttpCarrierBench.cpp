// The incoming HTTP carrier's GET send buffer: written buffers appended as blocks (one copy
// each) and taken by GET answers of at most 500,000 bytes (a second copy), with each block's
// handler handed over with its last byte; beside two memcpy of the same bytes ("of_memcpy").
#include "ipc/CIOService.h"
#include "ipc/CStrand.h"
#include "transport/CHttpConnection.h"
#include "transport/CmdStreamBuffer.h"
#include "transport/HttpCarrier.h"
#include "transport/RemoteSession.h"

#include "support/MemcpyYardstick.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {

using rdasiolib::Carrier;
using rdasiolib::HttpCarrier;
using rdasiolib::RemoteSession;

struct Session : RemoteSession {
    rdhelper::CStrand strand{*rdhelper::CIOService::GetIOService()};
    Direction GetDirection() const override { return Dir_Incoming; }
    std::shared_ptr<Carrier> GetCarrierByIndex(uint32_t) const override { return nullptr; }
    uint64_t GetSessionKey() const override { return 1; }
    rdhelper::CStrand& GetStrand() override { return strand; }
    void ProcessCommand(const rdhelper::CCommand&, rdhelper::CarrierType) override {}
    void RemoveCarrier(rdhelper::CarrierType, const std::shared_ptr<rdasiolib::CarrierDeactivationState>&, bool) override {}
};

// Arguments: block size, blocks per round.
void BM_GETSendBufferAppendTake(benchmark::State& state)
{
    const auto blockSize = std::size_t(state.range(0));
    const auto blocks = std::size_t(state.range(1));
    const std::size_t limit = rdasiolib::CHttpConnection::kHttpFastContentLength;
    const std::vector<uint8_t> bytes(blockSize, 0x5a);
    auto session = std::make_shared<Session>();
    auto carrier = std::make_shared<HttpCarrier>(session, 1);
    uint64_t completed = 0;
    const Carrier::Handler handler = [&completed](const boost::system::error_code&) { ++completed; };
    rdasiolib::CmdStreamBuffer answer;
    answer.Reserve(limit);
    HttpCarrier::CompletionHandlers handlers;
    std::chrono::steady_clock::duration measured{};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < blocks; ++i)
            carrier->AppendToGETSendBuffer(bytes.data(), bytes.size(), {handler});
        while (carrier->TakeFromGETSendBuffer(answer, limit, handlers) != 0) {
            benchmark::DoNotOptimize(answer.Data());
            answer.Consume(answer.Size());
            for (const Carrier::Handler& done : handlers)
                done({});
            handlers.clear();
        }
        measured += std::chrono::steady_clock::now() - start;
    }
    if (completed != uint64_t(state.iterations()) * blocks)
        state.SkipWithError("a block's handler was lost");
    const std::size_t round = blockSize * blocks;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(round));
    // Two copies of the round's bytes: into the block, and out into the answer.
    rdbench::ReportOfMemcpy(state, 2 * round, measured);
}

} // namespace

BENCHMARK(BM_GETSendBufferAppendTake)->Args({300000, 3})->Args({32768, 31})->Args({1024, 1000});

BENCHMARK_MAIN();
