// What the meeting's router and the partner send a session's stream manager: meeting commands
// that announce, remove and subscribe streams and add and remove participants, congestion signals,
// and stream packets for streams not registered yet. Each record of the input is a kind byte
// (0 meeting command, 1 congestion signal, 2 early stream packet), a length byte and that many bytes.
//
// Each input gets a record of its own, with its stream manager and participant manager, joined as
// the own participant 1:1, so that announcements of own streams are reachable. The stream manager's
// pump and timer hold the record until they are done, as in the program: replacing the manager of
// a record that lives on would free it under work still queued for it.
#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/CLogging.h"
#include "core/CParticipant.h"
#include "network/CPacketCache.h"
#include "network/MeetingCommandReceiver.h"
#include "ipc/CStrand.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "network/SessionControl.h"
#include "network/SessionMembers.h"
#include "network/StreamManagerAsio.h"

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

// A registry of the input's own: an entry that outlived the input would make every input look
// like a leak and cost a heap scan.
std::shared_ptr<rdnetwork::RDSessionInformation> NewSession(rdnetwork::RDSessionInformationManager& registry)
{
    std::shared_ptr<rdnetwork::RDSessionInformation> session = registry.CreateSession(0);
    rdnetwork::RDSessionInformation& s = *session;
    s.ConnectionMode = 9;
    s.SessionControlMember = std::make_unique<KeptSessionControl>(s);
    s.StreamManagerMember = std::make_unique<rdnetwork::StreamManagerAsio>(s);
    s.ParticipantManagerMember = std::make_unique<rdnetwork::CPersistentParticipantManager>(s);
    s.StreamManagerMember->Initialize();
    s.StreamManagerMember->JoinMeeting(rdhelper::CParticipant(rdhelper::ParticipantIdentifier(1, 1)), nullptr, nullptr,
                                       0, false);
    return session;
}

// Lets the work the input queued on the manager's strand run out, so that the record usually goes
// with the input; an armed pacing timer still holds it until it fires.
void DrainStrand(rdnetwork::RDSessionInformation& s)
{
    auto* const manager = dynamic_cast<rdnetwork::StreamManagerAsio*>(s.StreamManagerMember.get());
    if (!manager)
        return;
    std::promise<void> done;
    manager->GetStrand().Post([&done] { done.set_value(); });
    done.get_future().wait();
}

} // namespace streamannouncementsfuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rdnetwork::RDSessionInformationManager registry;
    const std::shared_ptr<rdnetwork::RDSessionInformation> session = streamannouncementsfuzz::NewSession(registry);
    rdnetwork::RDSessionInformation& s = *session;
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
    streamannouncementsfuzz::DrainStrand(s);
    return 0;
}
