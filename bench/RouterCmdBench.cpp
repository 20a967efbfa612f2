// Router commands of 1 MiB: cutting them into pieces, putting the pieces together again and
// taking the content, and the whole relay path from the chunks on the router connection to the
// handler (reassembly, reading the record, dispatch); each beside two plain memcpy of the same
// bytes (the copy into the sender's state and the one out of it).
#include "../tests/support/SilentRemoteSession.h"
#include "core/CCommand.h"
#include "core/CLogging.h"
#include "core/LittleEndian.h"
#include "core/RouterCmd.h"
#include "transport/AsioSettings.h"
#include "transport/IProcessCommandHandler.h"
#include "transport/TransportSettings.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kSize = 1u << 20;
constexpr uint32_t kOwnId = 1001;

class CountingHandler : public rdasiolib::IProcessCommandHandler {
public:
    using IProcessCommandHandler::IProcessCommandHandler;
    void ProcessRouterCmdCCmd(const CCommand& command, CarrierType, const rdhelper::RouterCmdHeader&,
                              const Ack&) override
    {
        bytes += command.GetLength();
    }
    uint64_t bytes = 0;
};

// One transport-command record of about 1 MiB, as content kind 2 carries it.
std::vector<uint8_t> Content()
{
    std::vector<uint8_t> content(kSize);
    rdhelper::WriteLittleEndian<uint16_t>(content.data(), rdhelper::CMD_DATA_STREAM);
    rdhelper::WriteLittleEndian<uint32_t>(content.data() + 2, kSize - 6);
    for (uint32_t i = 6; i < kSize; ++i)
        content[i] = static_cast<uint8_t>(i * 31);
    return content;
}

void BM_TwoMemcpy(benchmark::State& state)
{
    const std::vector<uint8_t> content = Content();
    std::vector<uint8_t> first(kSize), second(kSize);
    for (auto _ : state) {
        std::memcpy(first.data(), content.data(), kSize);
        std::memcpy(second.data(), first.data(), kSize);
        benchmark::DoNotOptimize(second.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kSize);
}
BENCHMARK(BM_TwoMemcpy);

void BM_MakeCCommands(benchmark::State& state)
{
    const std::vector<uint8_t> content = Content();
    for (auto _ : state) {
        auto pieces = rdhelper::RouterCmd::MakeCCommands(content.data(), kSize, 2, 1,
                                                         rdhelper::RouterCmdHeader::Content_CCommand, nullptr,
                                                         std::chrono::seconds(30));
        benchmark::DoNotOptimize(pieces.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kSize);
}
BENCHMARK(BM_MakeCCommands);

void BM_ReassembleAndTake(benchmark::State& state)
{
    const std::vector<uint8_t> content = Content();
    const auto pieces = rdhelper::RouterCmd::MakeCCommands(content.data(), kSize, 2, 1,
                                                           rdhelper::RouterCmdHeader::Content_CCommand, nullptr,
                                                           std::chrono::seconds(30));
    rdhelper::RouterCmd receiver;
    for (auto _ : state) {
        receiver.AddCCommands(pieces);
        rdhelper::CCommand command;
        if (!receiver.DeserializeCCmd(command))
            state.SkipWithError("not reassembled");
        benchmark::DoNotOptimize(command.GetData());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kSize);
}
BENCHMARK(BM_ReassembleAndTake);

void BM_RelayDelivers(benchmark::State& state)
{
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    auto settings = std::make_shared<rdasiolib::AsioSettings>([] { return std::vector<std::wstring>{}; });
    settings->SetProperty(L"ClientID", int32_t(kOwnId), false, rdhelper::ChangedByLogic);
    rdasiolib::SetTransportSettings(settings);
    const std::vector<uint8_t> content = Content();
    const auto chunks = rdhelper::RouterCmd::MakeCCommands(content.data(), kSize, kOwnId, 2002,
                                                           rdhelper::RouterCmdHeader::Content_CCommand, nullptr, {});
    rdtest::SilentRemoteSession session;
    session.SetPartnerFlags(rdasiolib::RemoteSession::kPartnerFlagRouterCommands);
    {
        CountingHandler handler(session);
        for (auto _ : state)
            for (const rdhelper::CCommand& chunk : chunks)
                handler.ProcessGatewayCommand(chunk, rdhelper::CarrierType::Router, nullptr);
        if (handler.bytes != uint64_t(state.iterations()) * (kSize - 6))
            state.SkipWithError("not delivered");
    }
    rdasiolib::SetTransportSettings(nullptr);
    state.SetBytesProcessed(int64_t(state.iterations()) * kSize);
}
BENCHMARK(BM_RelayDelivers);

} // namespace

BENCHMARK_MAIN();
