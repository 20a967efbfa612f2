// Runs of what a meeting's sessions can send its meeting control: meeting-control commands and
// data-stream packets from four senders, three of which joined first. Each record of the input is
// a kind byte and what it needs:
//   kind & 3 == 0: a class-6 command: a type byte, a parameter count byte, then per parameter an
//                  id selector byte (1-6, 100-107 and 250/255 by its value), a length byte (0-8)
//                  and that many bytes; sender kind bits 2-3;
//   kind & 3 == 1: the same bytes as a raw payload of up to 64 bytes (a length byte first);
//   kind & 3 == 2: a data-stream packet: stream ID byte, flags byte, payload length byte; sender
//                  kind bits 2-3;
//   kind & 3 == 3: lets the I/O worker run what is queued.
// Afterwards every subscription is in both lists, every stream in its owner's list, no table is
// beyond its bound and every completion handler has run exactly once.
#include "FuzzInput.h"
#include "FuzzMeetingCommand.h"
#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/CParticipant.h"
#include "ipc/CIOService.h"
#include "network/DataStreamRouter.h"
#include "network/MeetingControl.h"
#include "network/ParticipantRouter.h"
#include "../support/QuietLogging.h"
#include "../support/RecordingRemoteSender.h"
#include "../support/TestMeetingControl.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <cstdlib>
#include <future>
#include <memory>
#include <vector>

using rdasiolib::CMeetingControl;
using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;

namespace {


void Drain()
{
    for (int round = 0; round < 3; ++round) {
        std::promise<void> done;
        boost::asio::post(*rdhelper::CIOService::GetIOService(), [&done] { done.set_value(); });
        done.get_future().wait();
    }
}

rdhelper::CCommand Wire(const BCommand& command)
{
    const auto bytes = command.Serialize();
    return rdhelper::CCommand(CMeetingControl::kMeetingControlCommand, bytes.data.get(), bytes.length);
}

BCommand Join(const ParticipantIdentifier& id, uint32_t roles)
{
    BCommand command(CMeetingControl::MeetingAddParticipant, BCommand::ClassMeeting);
    command.SetParamBuffer(1, id.ToBuffer());
    command.SetParamU32(100, roles);
    return command;
}

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void CheckTables(rdtest::TestMeetingControl& control)
{
    std::lock_guard<std::recursive_mutex> lock(control.m_ParticipantLock);
    Check(control.m_Participants.size() <= CMeetingControl::kMaxParticipants);
    Check(control.m_Streams.size() <= CMeetingControl::kMaxStreams);
    for (const auto& [streamId, stream] : control.m_Streams) {
        const auto owner = stream->GetOwner();
        Check(owner && control.m_Participants.count(owner->GetId()));
        bool listed = false;
        for (const auto& own : owner->GetOwnStreams())
            listed = listed || own == stream;
        Check(listed);
        for (const ParticipantIdentifier& id : stream->GetSubscriberIds()) {
            const auto found = control.m_Participants.find(id);
            Check(found != control.m_Participants.end() && found->second->GetSubscriber(streamId) != nullptr);
        }
    }
    for (const auto& [id, router] : control.m_Participants) {
        Check(router->GetOwnStreamCount() <= CMeetingControl::kMaxStreamsPerParticipant);
        for (const auto& stream : router->GetSubscribedStreams())
            Check(control.m_Streams.count(stream->GetStreamId()) && stream->HasSubscriber(id));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Shared with the handlers: a control that outlives this run completes its held ones later.
    const auto completed = std::make_shared<std::atomic<uint64_t>>(0);
    uint64_t handed = 0;
    std::weak_ptr<rdtest::TestMeetingControl> made;
    {
        const auto control = rdtest::TestMeetingControl::Make();
        made = control;
        std::vector<std::shared_ptr<rdtest::RecordingRemoteSender>> senders;
        for (uint64_t i = 0; i < 4; ++i)
            senders.push_back(std::make_shared<rdtest::RecordingRemoteSender>(
                i + 1, i == 3 ? rdtest::RecordingRemoteSender::Mode::Hold
                              : rdtest::RecordingRemoteSender::Mode::CompleteAtOnce));
        const CMeetingControl::Handler handler = [completed](const boost::system::error_code&) { ++*completed; };
        auto meet = [&](const rdhelper::CCommand& command, size_t sender) {
            handed += 2;
            control->CmdMeetingControl(command, senders[sender], {}, false, handler, handler);
        };
        const uint32_t roles[] = {rdhelper::CParticipant::RoleOrganizer, rdhelper::CParticipant::RolePresenter,
                                  rdhelper::CParticipant::RoleSpectator};
        for (size_t i = 0; i < 3; ++i)
            meet(Wire(Join(ParticipantIdentifier(50, int32_t(i + 1)), roles[i])), i);

        rdfuzz::FuzzInput input(data, size);
        while (!input.Empty()) {
            const uint8_t kind = input.Byte();
            const size_t sender = (kind >> 2) & 3;
            switch (kind & 3) {
            case 0:
                meet(Wire(rdfuzz::MeetingCommandFrom(input)), sender);
                break;
            case 1: {
                const auto bytes = input.Bytes(input.Byte() & 63);
                meet(rdhelper::CCommand(CMeetingControl::kMeetingControlCommand, bytes.data(),
                                        uint32_t(bytes.size())),
                     sender);
                break;
            }
            case 2: {
                const uint8_t streamId = input.Byte();
                const uint8_t flags = input.Byte();
                std::vector<uint8_t> payload(12 + input.Byte(), 0);
                payload[0] = 12;
                payload[2] = flags;
                payload[8] = streamId;
                handed += 2;
                control->CmdDataStream(rdhelper::CCommand(CMeetingControl::kDataStreamCommand, payload.data(),
                                                          uint32_t(payload.size())),
                                       senders[sender], false, handler, handler);
                break;
            }
            default:
                Drain();
                break;
            }
        }
        Drain();
        CheckTables(*control);
        // The held participant stops holding; everything queued goes.
        while (senders[3]->CompleteHeld() != 0)
            Drain();
        control->RecordAllParticipantsLeft(true);
        std::lock_guard<std::recursive_mutex> lock(control->m_ParticipantLock);
        control->m_Participants.clear();
        control->m_Streams.clear();
    }
    // A control that a timer of its own still holds (a partner's removal ends the meeting later)
    // keeps the commands held for a join that never came: they complete when it goes.
    const std::shared_ptr<rdtest::TestMeetingControl> alive = made.lock();
    Drain();
    const std::size_t stillHeld = alive ? alive->GetHeldCount() : 0;
    Check(completed->load() + 2 * stillHeld == handed);
    return 0;
}
