// A router command of 1 MiB carrying one transport command, from its chunks on the router
// connection to the handler, through the relay (reassembly, reading the record, dispatch), beside
// two plain memcpy of the same bytes (into the reassembly and out of it into the command).
#include "core/CCommand.h"
#include "core/CLogging.h"
#include "core/LittleEndian.h"
#include "core/RouterCmd.h"
#include "ipc/CIOService.h"
#include "ipc/CStrand.h"
#include "transport/AsioSettings.h"
#include "transport/IProcessCommandHandler.h"
#include "transport/RemoteSession.h"
#include "transport/TransportSettings.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kSize = 1u << 20;
constexpr uint32_t kOwnId = 1001;

class BenchSession : public rdasiolib::RemoteSession {
public:
    Direction GetDirection() const override { return Dir_Outgoing; }
    RemoteSessionType GetSessionType() const override { return SessionType_MainKeepAliveConnection; }
    std::shared_ptr<rdasiolib::Carrier> GetCarrierByIndex(uint32_t) const override { return nullptr; }
    uint64_t GetSessionKey() const override { return 1; }
    void SendCmd(const rdhelper::CCommand&, Handler, Handler, uint32_t) override {}
    rdhelper::CStrand& GetStrand() override { return m_Strand; }
    void ProcessCommand(const rdhelper::CCommand&, rdhelper::CarrierType) override {}
    void RemoveCarrier(rdhelper::CarrierType, const std::shared_ptr<rdasiolib::CarrierDeactivationState>&,
                       bool) override
    {
    }

private:
    rdhelper::CStrand m_Strand{*rdhelper::CIOService::GetIOService()};
};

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

void BM_RelayDelivers(benchmark::State& state)
{
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    auto settings = std::make_shared<rdasiolib::AsioSettings>([] { return std::vector<std::wstring>{}; });
    settings->SetProperty(L"ClientID", int32_t(kOwnId), false, rdhelper::ChangedByLogic);
    rdasiolib::SetTransportSettings(settings);
    const std::vector<uint8_t> content = Content();
    const auto chunks = rdhelper::RouterCmd::MakeCCommands(content.data(), kSize, kOwnId, 2002,
                                                           rdhelper::RouterCmdHeader::Content_CCommand, nullptr, {});
    BenchSession session;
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
