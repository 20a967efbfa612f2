// Meeting-control payloads (CCommand 57) into a session's pseudo router, pending or started, from
// both sides: its own processes (SendCCommand) and the router (ReceivedCCommand). The first byte
// chooses whether the router starts before the run. Each record is a kind byte and what it needs:
//   kind & 3 == 0: a class-6 command: a type byte, a parameter count byte, then per parameter an
//                  id selector byte, a length byte (0-8) and that many bytes; bit 2: from the
//                  router, else the session's own;
//   kind & 3 == 1: the same direction bit, a length byte and that many raw payload bytes;
//   kind & 3 == 2: a decision by bits 2-3: start, stop, hand-over mode, nothing;
//   kind & 3 == 3: lets the I/O worker run what is queued.
// Afterwards no queue is beyond its bound and every own send has completed exactly once.
#include "FuzzInput.h"
#include "FuzzMeetingCommand.h"
#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/CParticipant.h"
#include "ipc/CIOService.h"
#include "network/CCommandSender.h"
#include "network/PseudoRoutableCmdHandler.h"
#include "network/PseudoRouter.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "network/SessionMembers.h"
#include "../support/EndRecordingControl.h"
#include "../support/QuietLogging.h"
#include "../support/SilentRemoteSession.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <cstdlib>
#include <future>
#include <memory>
#include <vector>

using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;

namespace {

const ParticipantIdentifier kOwn(60, 1);
const ParticipantIdentifier kPartner(60, 2);

void Drain()
{
    for (int round = 0; round < 4; ++round) {
        std::promise<void> done;
        boost::asio::post(*rdhelper::CIOService::GetIOService(), [&done] { done.set_value(); });
        done.get_future().wait();
    }
}

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

rdhelper::CCommand Wire(const BCommand& command)
{
    const auto bytes = command.Serialize();
    return rdhelper::CCommand(rdhelper::CMD_MEETING_CONTROL, bytes.data.get(), bytes.length);
}

BCommand Join(const ParticipantIdentifier& id, uint32_t roles)
{
    rdhelper::CParticipant participant(id);
    participant.SetRoles(roles);
    BCommand command(rdasiolib::CMeetingControl::MeetingAddParticipant, BCommand::ClassMeeting);
    participant.AddToCommand(command);
    return command;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::atomic<uint64_t> completed{0};
    uint64_t handed = 0;
    {
        rdnetwork::RDSessionInformationManager registry;
        const auto session = registry.CreateSession(0);
        const auto ends = rdtest::RecordEnds(session);
        session->IsMeeting = true;
        const auto transport = std::make_shared<rdtest::SilentRemoteSession>();
        session->RemoteSession = transport;
        session->ParticipantManagerMember->SetMyParticipantIdentifier(kOwn);
        session->CCommandSenderMember->FilterSignal.connect([](const rdhelper::CCommand&) { return true; });
        rdnetwork::PseudoRoutableCmdHandler& handler = *session->PseudoRoutableCmdHandlerMember;
        const rdnetwork::PseudoRoutableCmdHandler::Handler counted = [&completed](const boost::system::error_code&) {
            ++completed;
        };
        auto send = [&](const rdhelper::CCommand& command, bool fromRouter) {
            if (fromRouter) {
                handler.ReceivedCCommand(command);
            } else {
                ++handed;
                handler.SendCCommand(command, counted);
            }
        };

        rdfuzz::FuzzInput input(data, size);
        if (input.Byte() & 1)
            handler.StartPseudoRouter();
        send(Wire(Join(kOwn, rdhelper::CParticipant::RoleOrganizer)), false);
        send(Wire(Join(kPartner, rdhelper::CParticipant::RoleSpectator)), true);
        while (!input.Empty()) {
            const uint8_t kind = input.Byte();
            const bool fromRouter = (kind & 4) != 0;
            switch (kind & 3) {
            case 0:
                send(Wire(rdfuzz::MeetingCommandFrom(input)), fromRouter);
                break;
            case 1: {
                const auto bytes = input.Bytes(input.Byte());
                send(rdhelper::CCommand(rdhelper::CMD_MEETING_CONTROL, bytes.data(), uint32_t(bytes.size())),
                     fromRouter);
                break;
            }
            case 2:
                switch ((kind >> 2) & 3) {
                case 0:
                    handler.StartPseudoRouter();
                    break;
                case 1:
                    handler.StopPseudoRouter();
                    break;
                case 2:
                    if (const auto router = handler.GetPseudoRouter())
                        if (const auto routing = router->GetRoutingSession())
                            routing->SetMode(rdnetwork::CPseudoRouter::kModeHandingOver);
                    break;
                default:
                    break;
                }
                break;
            default:
                Drain();
                break;
            }
            if (const auto router = handler.GetPseudoRouter())
                Check(router->GetPendingCount() <= rdnetwork::CPseudoRouter::kMaxPendingCommands);
        }
        Drain();
        handler.StopPseudoRouter();
        Drain();
    }
    Drain();
    Check(completed.load() == handed);
    return 0;
}
