// The full synchronisation of a local process by the network side's participant manager, which
// holds the manager lock for its whole run: 200 participants with their default rights and 5
// streams each. Beside it, in the same run, the serialisation of the very commands it sent (what
// the IPC link does with each). Target: the lock held at most twice as long as the serialisation.
#include "core/BCommand.h"
#include "core/CParticipant.h"
#include "network/IPCHandler.h"
#include "network/PersistentParticipantManager.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "session/MeetingAccessControl.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {

using rdhelper::BCommand;
using rdhelper::CParticipant;
using rdhelper::ParticipantIdentifier;

constexpr int kParticipants = 200;
constexpr int kStreamsEach = 5;
constexpr uint32_t kGui = 2;

// Keeps what the manager sends to its local processes; keeping costs a move.
class KeepingIPC : public rdnetwork::IPCHandler {
public:
    using IPCHandler::IPCHandler;
    bool SendCommand(BCommand& command, uint32_t, bool) override
    {
        kept.push_back(std::move(command));
        return true;
    }
    std::vector<BCommand> kept;
};

BCommand Join(const ParticipantIdentifier& id, uint32_t roles)
{
    BCommand join(CParticipant::CommandType, BCommand::ClassMeeting);
    CParticipant(id, roles, L"Participant " + std::to_wstring(id.GetHigh()), std::nullopt, false, 1, {}, 0, "")
        .AddToCommand(join);
    MeetingAccessControl(MeetingAccessControl::MeetingFullAccess).WriteToBCommand(103, join);
    return join;
}

struct Meeting {
    Meeting()
    {
        auto keeping = std::make_unique<KeepingIPC>(*session);
        ipc = keeping.get();
        session->IPCHandlerMember = std::move(keeping);
        auto& manager = *session->ParticipantManagerMember;
        const ParticipantIdentifier own(1, 1);
        manager.SetMyParticipantIdentifier(own);
        manager.AddParticipant(Join(own, CParticipant::RoleOrganizer));
        uint32_t streamId = 1;
        for (int n = 0; n < kParticipants; ++n) {
            const ParticipantIdentifier id(2, n + 2);
            if (n + 1 < kParticipants)
                manager.AddParticipant(Join(id, n % 3 == 0 ? CParticipant::RolePresenter : CParticipant::RoleSpectator));
            const ParticipantIdentifier source = n + 1 < kParticipants ? id : own;
            for (int s = 0; s < kStreamsEach; ++s) {
                rdhelper::DataStream stream;
                stream.source = source;
                stream.streamId = streamId++;
                stream.type = uint32_t(1 + s);
                manager.AddRegStream(stream);
                BCommand subscription = *rdnetwork::CPersistentParticipantManager::BuildSubscriptionCommand(stream.streamId, true);
                subscription.SetParamBuffer(1, own.ToBuffer());
                manager.ModifySubscriber(subscription);
            }
        }
    }

    rdnetwork::RDSessionInformationManager registry;
    std::shared_ptr<rdnetwork::RDSessionInformation> session = registry.CreateSession(0);
    KeepingIPC* ipc = nullptr;
};

void BM_FullSynchronisationBesideSerialisation(benchmark::State& state)
{
    Meeting meeting;
    auto& manager = *meeting.session->ParticipantManagerMember;
    double lockSeconds = 0;
    double serialiseSeconds = 0;
    std::size_t commands = 0;
    for (auto _ : state) {
        meeting.ipc->kept.clear();
        meeting.ipc->kept.reserve(commands);
        manager.RemoveSubscriberProcess(kGui);
        const auto start = std::chrono::steady_clock::now();
        manager.StartSynchronisations(kGui);
        const auto synchronised = std::chrono::steady_clock::now();
        std::size_t bytes = 0;
        for (const BCommand& command : meeting.ipc->kept)
            bytes += command.Serialize().length;
        const auto serialised = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(bytes);
        lockSeconds += std::chrono::duration<double>(synchronised - start).count();
        serialiseSeconds += std::chrono::duration<double>(serialised - synchronised).count();
        commands = meeting.ipc->kept.size();
    }
    state.counters["commands"] = double(commands);
    state.counters["lock_ms"] = 1000 * lockSeconds / double(state.iterations());
    state.counters["serialise_ms"] = 1000 * serialiseSeconds / double(state.iterations());
    state.counters["lock_vs_serialise"] = lockSeconds / serialiseSeconds;
}
BENCHMARK(BM_FullSynchronisationBesideSerialisation)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
