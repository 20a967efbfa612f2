// What the meeting's router and the partner send a session's stream manager: meeting commands
// that announce, remove and subscribe streams and add and remove participants, congestion signals,
// and stream packets for streams not registered yet. Each record of the input is a kind byte
// (0 meeting command, 1 congestion signal, 2 early stream packet), a length byte and that many bytes.
//
// One record, joined as the own participant 1:1 so that announcements of own streams are
// reachable, serves the inputs: after each one its queued work is run out, and when its stream
// manager is then idle (no send under way, no pacing timer armed) the stream and participant
// managers, all the input changed, are made afresh for the next. A manager with an armed timer is
// still referenced by the timer's work: its record is left to that work and the next input gets a
// record of its own, since replacing the manager under it would free it under the timer.
#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/CLogging.h"
#include "core/CParticipant.h"
#include "network/CPacketCache.h"
#include "network/MeetingCommandReceiver.h"
#include "ipc/CIOService.h"
#include "ipc/CStrand.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "network/SessionControl.h"
#include "network/SessionMembers.h"
#include "network/StreamManagerAsio.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <cstdint>
#include <future>
#include <memory>
#include <vector>

namespace streamannouncementsfuzz {

// Ending the session would reach the registry and the local processes, which are not there.
class KeptSessionControl : public rdnetwork::SessionControlLinux {
public:
    using SessionControlLinux::SessionControlLinux;
    void EndSession(uint32_t) override {}
};

// The members an input changes, as a new record has them.
void FreshManagers(rdnetwork::RDSessionInformation& s)
{
    s.StreamManagerMember.reset();
    s.ParticipantManagerMember = std::make_unique<rdnetwork::CPersistentParticipantManager>(s);
    s.StreamManagerMember = std::make_unique<rdnetwork::StreamManagerAsio>(s);
    s.StreamManagerMember->Initialize();
    s.StreamManagerMember->JoinMeeting(rdhelper::CParticipant(rdhelper::ParticipantIdentifier(1, 1)), nullptr, nullptr,
                                       0, false);
}

std::shared_ptr<rdnetwork::RDSessionInformation> NewSession(rdnetwork::RDSessionInformationManager& registry)
{
    std::shared_ptr<rdnetwork::RDSessionInformation> session = registry.CreateSession(0);
    rdnetwork::RDSessionInformation& s = *session;
    s.ConnectionMode = 9;
    s.SessionControlMember = std::make_unique<KeptSessionControl>(s);
    FreshManagers(s);
    return session;
}

// Waits until what was queued on the I/O worker before has run.
void DrainWorker()
{
    std::promise<void> worker;
    boost::asio::post(*rdhelper::CIOService::GetIOService(), [&worker] { worker.set_value(); });
    worker.get_future().wait();
}

// What the manager is doing once the work queued on its strand before has run, read on the strand:
// the flags change only there, a send under way has its completion queued behind them and an armed
// timer its wait, so nothing can be running on the manager while they are read.
struct Activity {
    bool timerPending;
    bool sendInProgress;
};

Activity ActivityOnStrand(rdnetwork::StreamManagerAsio& manager)
{
    std::promise<Activity> activity;
    manager.GetStrand().Post([&activity, &manager] {
        activity.set_value({manager.IsTimerPending(), manager.IsSendInProgress()});
    });
    return activity.get_future().get();
}

// Runs out the work the input queued; true when nothing refers to the manager any more.
bool SettleIdle(rdnetwork::StreamManagerAsio& manager)
{
    // Each completed send may start the next one from the strand.
    for (int round = 0; round < 64; ++round) {
        const Activity activity = ActivityOnStrand(manager);
        if (activity.timerPending)
            return false;
        if (!activity.sendInProgress) {
            // The strand's own step after the last handler ends on the worker.
            DrainWorker();
            return true;
        }
    }
    return false;
}

struct Shared {
    rdnetwork::RDSessionInformationManager registry;
    std::shared_ptr<rdnetwork::RDSessionInformation> session;
};

Shared& TheShared()
{
    static auto* const shared = new Shared;
    return *shared;
}

// An input whose allocations outlive it costs a heap scan. The asio strands come from a pool that
// fills as managers are made, and the members' call logs grow to their bound: both are filled
// here, once, so that the inputs find them full.
void WarmUp()
{
    Shared& shared = TheShared();
    shared.session = NewSession(shared.registry);
    for (int round = 0; round < 512; ++round)
        FreshManagers(*shared.session);
    DrainWorker();
}

} // namespace streamannouncementsfuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    streamannouncementsfuzz::WarmUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    streamannouncementsfuzz::Shared& shared = streamannouncementsfuzz::TheShared();
    if (!shared.session)
        shared.session = streamannouncementsfuzz::NewSession(shared.registry);
    rdnetwork::RDSessionInformation& s = *shared.session;
    size_t at = 0;
    while (at + 2 <= size) {
        const uint8_t kind = data[at] % 3;
        const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
        // A copy of exactly the record's size, so that reading past it is caught.
        const std::vector<uint8_t> bytes(data + at + 2, data + at + 2 + length);
        at += 2 + length;
        if (kind == 0) {
            rdhelper::BCommand command;
            if (command.TryDeserialize(bytes.data(), int32_t(bytes.size())) == 0)
                continue;
            command.SetParamU8(rdhelper::BCommand::ParamCommandClass, rdhelper::BCommand::ClassMeeting);
            s.MeetingCommandReceiverMember->ProcessBCommand(command);
        } else {
            const rdhelper::CCommand packet(kind == 1 ? rdhelper::CMD_CONGESTION_CONTROL : rdhelper::CMD_DATA_STREAM,
                                            bytes.data(), uint32_t(bytes.size()));
            if (kind == 1)
                s.StreamManagerMember->ReceivedCmdCongestionControl(packet);
            else
                s.StreamManagerMember->AnticipatePacket(rdnetwork::CPacketCache::PacketStreamId(packet), packet);
        }
    }
    if (streamannouncementsfuzz::SettleIdle(*s.StreamManagerMember))
        streamannouncementsfuzz::FreshManagers(s);
    else
        shared.session.reset();
    // The old manager's cancelled waits end on the worker: their memory goes with this input.
    streamannouncementsfuzz::DrainWorker();
    return 0;
}
