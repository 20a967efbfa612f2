// The cost of a remote-support session's flush of the commands it held back for its control
// stream until the partner subscribed: 256 module answers (a type list, a flags list and a run-state
// list each) go out in caching order, each with the stream's ID, through the pseudo socket to an IPC
// link that serialises every command as the real link does and drops it. The yardstick serialises
// the same 256 commands once each, the least any flush has to do. Only the flush is timed; the
// sessions and their caches are made afresh, untimed, 32 at a time. main prints ours, the yardstick
// and their ratio (ours should stay within 1.5 times the yardstick).
#include "core/BCommand.h"
#include "core/CLogging.h"
#include "core/LittleEndian.h"
#include "core/RSCommandType.h"
#include "ipc/InterProcessBase.h"
#include "ipc/InterProcessShared.h"
#include "remotesupport/CRemoteSupportSession.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "session/DataStream.h"
#include "support/RoundRates.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;

constexpr int kCommands = 256;
constexpr int kSessionsPerPause = 32;
constexpr uint32_t kSession = 88001;
constexpr uint32_t kControl = 14;
constexpr uint32_t kStreamId = 4242;

// Serialises what it is given, as the link's writer would, and keeps nothing.
class SerialisingLink : public rdinterprocessbase::InterProcessBase {
public:
    SerialisingLink() : InterProcessBase(ProcessTypeGUI, {}) {}
    uint32_t SendCommand(BCommand& command, uint32_t, ReplyCallback, uint32_t, bool) override
    {
        benchmark::DoNotOptimize(command.Serialize());
        return 1;
    }
    uint32_t GetDestinationMask(bool) const override { return ProcessTypeService; }

protected:
    void EventConnectFailed() override {}
    void EventReadFailed() override {}
    void TerminateProcess() override {}
};

rdhelper::ByteArrayTuple U32(uint64_t value)
{
    auto bytes = rdhelper::ByteArrayTuple::Allocate(4);
    rdhelper::WriteLittleEndian(bytes.data.get(), uint32_t(value));
    return bytes;
}

rdhelper::ByteArrayTuple U64(uint64_t value)
{
    auto bytes = rdhelper::ByteArrayTuple::Allocate(8);
    rdhelper::WriteLittleEndian(bytes.data.get(), value);
    return bytes;
}

// A module manager's subscription answer of four modules, as the session caches it.
BCommand Answer(uint32_t n)
{
    BCommand command(rdhelper::RSCmdSubscribeModulesResponse, BCommand::ClassRemoteSupport);
    const std::vector<uint64_t> types = {1, 4, 16, n % 16 + 1};
    command.AddParamVector(1, types, U32);
    command.AddParamVector(2, std::vector<uint64_t>{1, 3, 1, n}, U64);
    command.AddParamVector(3, std::vector<uint64_t>{2, 2, 2, 32}, U32);
    return command;
}

// The session's own part alone: no module manager takes what it receives.
class StreamsOnlySession : public rdremotesupport::CRemoteSupportSession {
public:
    using CRemoteSupportSession::CRemoteSupportSession;
    std::shared_ptr<rdremotesupport::RSModuleManager_Base> GetModuleManager() const override { return nullptr; }
};

struct Fixture {
    Fixture()
    {
        rdshared::InterProcessSharedInstance.Set(link);
        params->SessionID = kSession;
        params->ParticipantManager = std::make_shared<rdshared::CParticipantManager>();
        params->ParticipantManager->SetConnectParams(params);
        params->ParticipantManager->SetMyParticipantIdentifier(own);
        for (int i = 0; i < kCommands; ++i)
            commands.push_back(Answer(uint32_t(i)));
    }

    // A session whose control stream holds the commands back: registered, not yet subscribed.
    std::shared_ptr<rdremotesupport::CRemoteSupportSession> CachingSession()
    {
        auto session = std::make_shared<StreamsOnlySession>(params);
        session->SetSocket(socket);
        session->CreateModuleStream(kControl);
        for (BCommand command : commands)
            session->SendCommandOnStream(command, kControl);
        return session;
    }

    rdhelper::DataStream ControlStream() const
    {
        rdhelper::DataStream stream;
        stream.source = own;
        stream.streamId = kStreamId;
        stream.type = kControl;
        return stream;
    }

    std::shared_ptr<SerialisingLink> link = std::make_shared<SerialisingLink>();
    ParticipantIdentifier own = ParticipantIdentifier::FromClientAndSession(11, kSession);
    ParticipantIdentifier partner = ParticipantIdentifier::FromClientAndSession(22, kSession);
    std::shared_ptr<rdshared::CConnectParam> params = std::make_shared<rdshared::CConnectParam>();
    std::shared_ptr<rdshared::CPseudoSocket> socket = rdshared::CPseudoSocket::GetOrCreate(kSession);
    std::vector<BCommand> commands;
};

Fixture& TheFixture()
{
    static Fixture fixture;
    return fixture;
}

void BM_Ours(benchmark::State& state)
{
    Fixture& fixture = TheFixture();
    const rdhelper::DataStream stream = fixture.ControlStream();
    std::vector<std::shared_ptr<rdremotesupport::CRemoteSupportSession>> sessions(kSessionsPerPause);
    for (auto _ : state) {
        // Pausing the clock costs more than a few commands' flush: it stops once for a batch.
        state.PauseTiming();
        for (auto& session : sessions)
            session = fixture.CachingSession();
        state.ResumeTiming();
        for (const auto& session : sessions)
            session->RemoteSupportStreamSubscribed(stream, fixture.partner, true);
        state.PauseTiming();
        for (auto& session : sessions) {
            if (session->GetCachedCommandCount(kControl) != 0)
                state.SkipWithError("the cache was not flushed");
            session.reset();
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kCommands * kSessionsPerPause);
}

void BM_Yardstick(benchmark::State& state)
{
    Fixture& fixture = TheFixture();
    for (auto _ : state) {
        for (const BCommand& command : fixture.commands)
            benchmark::DoNotOptimize(command.Serialize());
    }
    state.SetItemsProcessed(state.iterations() * kCommands);
}

} // namespace

int main(int argc, char** argv)
{
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    benchmark::Initialize(&argc, argv);
    TheFixture();
    const auto medians = rdbench::RunBesideYardstickByCount(
        {kCommands}, "serialise_once", BM_Ours, BM_Yardstick,
        [](benchmark::internal::Benchmark& run) { run.Unit(benchmark::kMicrosecond); });
    std::printf("Cached-command flush of a remote-support stream beside serialising the commands once (medians of %d "
                "rounds, ns per command)\n",
                rdbench::kRounds);
    for (const rdbench::CountedMedians& at : medians)
        std::printf("  %3d commands: ours %.1f ns, serialise once %.1f ns; ratio ours/serialise %.2f (target 1.50 "
                    "or less)\n",
                    at.count, rdbench::NanosecondsPer(at.ours), rdbench::NanosecondsPer(at.yardstick),
                    rdbench::Ratio(at.yardstick, at.ours));
    TheFixture().socket->Close(false);
    rdshared::InterProcessSharedInstance.Reset();
    benchmark::Shutdown();
    return 0;
}
