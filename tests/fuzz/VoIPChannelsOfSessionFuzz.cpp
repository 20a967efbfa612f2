// The voice channels of one session fed registration answers (any result, error, owner and stream
// ID, for either stream, in any order and any number), subscriptions of any stream type and
// participant, and participant and session-information events of this and other sessions, while
// the session starts, becomes a meeting or loses the feature. A version's usage only ever
// switches; the version-3 channel is announced at most once; the own participant is never a
// listener. After Stop every stream ID the channels took is closed once, and no ID twice.
#include "core/BCommand.h"
#include "core/Logging.h"
#include "media/voip/VoIPChannelsOfSession.h"
#include "session/CConnectParam.h"
#include "session/CEventHub.h"
#include "session/CEventProperties.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "session/CServerClientBase.h"
#include "session/DataStream.h"
#include "session/EventType.h"
#include "FuzzInput.h"
#include "../support/QuietLogging.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace {

using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
using rdmultimedia::VoIPChannelsOfSession;

// Partner IDs and the foreign session's ID are offsets from this one: 11 and 12 for the partners,
// 1 for the other session, so none of them collide.
constexpr uint32_t kSession = 0x7A0001;

[[noreturn]] void Fail() { std::abort(); }

// Both flags are flipped by steps of the input, so what the overrides report can change between
// any two calls into the channels.
struct FuzzSession : rdshared::CServerClientBase {
    using CServerClientBase::CServerClientBase;
    int GetSessionSide() override { return 1; }
    bool IsSessionActive() const override { return active; }
    bool IsFeatureSupported() const override { return feature; }
    bool active = true;
    bool feature = true;
};

// Sends nowhere: keeps the stream IDs of the close commands.
struct ClosingSocket : rdshared::CPseudoSocket {
    // Reports success for every command, so closing never fails here; only meeting-class close
    // commands are counted, under the stream ID in parameter 3.
    bool Send(BCommand& command, uint32_t, uint32_t, ReplyCallback, uint32_t) override
    {
        if (command.GetType() == VoIPChannelsOfSession::kCloseStreamCommand &&
            command.GetParamU8(BCommand::ParamCommandClass).value == BCommand::ClassMeeting)
            ++closed[command.GetParamU32(3).value];
        return true;
    }
    // Closes per stream ID. It counts rather than just remembers, so that a second close of the
    // same ID shows up after Stop.
    std::map<uint32_t, int> closed;
};

// The participants: 0 the own one, then two partners.
ParticipantIdentifier Participant(uint8_t which)
{
    // Any byte is valid, as it is reduced modulo 3: 0 gives (kSession, 1), 4 gives (kSession + 11,
    // 2) and 5 gives (kSession + 12, 3).
    return ParticipantIdentifier(kSession + (which % 3 == 0 ? 0 : which % 3 + 10), int32_t(which % 3 + 1));
}

// Half of the picks give 1000 or 1001, so that the two streams often meet the same ID again; a
// quarter give 0, which counts as no stream, and the rest the byte itself, such as 7 for 7.
uint32_t StreamId(rdfuzz::FuzzInput& input)
{
    const uint8_t pick = input.Byte();
    switch (pick % 4) {
    case 0: return 1000;
    case 1: return 1001;
    case 2: return 0;
    default: return pick;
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
    rdtest::KeepLogLevelFromFirstInput(rdhelper::LogLevel::Critical);
    rdfuzz::FuzzInput input(data, size);

    auto params = std::make_shared<rdshared::CConnectParam>();
    params->SessionID = kSession;
    auto manager = std::make_shared<rdshared::CParticipantManager>();
    manager->SetConnectParams(params);
    manager->SetMyParticipantIdentifier(Participant(0));
    params->ParticipantManager = manager;
    auto session = std::make_shared<FuzzSession>(params);
    auto socket = std::make_shared<ClosingSocket>();
    session->SetSocket(socket);

    // Every usage switch in order of arrival, per version; the order is checked after Stop.
    std::map<int, std::vector<bool>> usage;
    int announced = 0;
    // Only kSession resolves to a session; any other ID gets null.
    auto channels = VoIPChannelsOfSession::Create(int(kSession), [session](uint32_t id) -> std::shared_ptr<rdshared::CServerClientBase> {
        return id == kSession ? session : nullptr;
    });
    // The callbacks hold usage and announced by reference, so both are declared ahead of channels
    // and are destroyed after that local pointer.
    channels->Init([&](const rdmultimedia::VoIP_Version& version, bool used) { usage[version].push_back(used); },
                   [](const rdmultimedia::VoIP_Version&) {},
                   [&](rdmultimedia::VoIP_Version version, uint32_t, uint32_t) { announced += version == rdmultimedia::VoIP_V3; });

    // Every non-zero stream ID seen after some step, kept even when the channels have since
    // dropped it.
    std::set<uint32_t> taken;
    const auto hub = rdshared::CEventHub::GetInstance();
    for (int step = 0; step < 96 && !input.Empty(); ++step) {
        const uint8_t op = input.Byte();
        switch (op % 9) {
        case 0:
        case 1: {
            BCommand answer(1, BCommand::ClassMeeting);
            // Bit 0 adds an owner, which bit 1 makes the own participant; bit 2 adds an error and
            // bit 3 a stream ID; the top two bits are the result. So 0x4B is an answer with the
            // own participant as owner, a stream ID, no error parameter and result 1.
            const uint8_t shape = input.Byte();
            if (shape & 1)
                answer.SetParamBuffer(1, Participant(shape & 2 ? 0 : input.Byte()).ToBuffer());
            // Two of three byte values give error 0 explicitly, so an error parameter that reports
            // none is covered as well as a missing one.
            if (shape & 4)
                answer.SetParamU32(4, input.Byte() % 3 == 0 ? input.Byte() : 0);
            if (shape & 8)
                answer.SetParamU32(3, StreamId(input));
            const auto result = static_cast<rdclientbase::ECallbackResult>(shape >> 6);
            if (op % 9 == 0)
                channels->OnControlStreamRegistered(answer, result);
            else
                channels->OnDataStreamRegistered(answer, result);
            break;
        }
        case 2: {
            rdhelper::DataStream stream;
            // Bits 0 and 1 pick the type, bit 2 a partner instead of the own participant as
            // source, bit 3 the flag passed on. The subscriber comes from a byte of its own, so it
            // may equal the source.
            const uint8_t shape = input.Byte();
            static constexpr uint32_t kTypes[] = {3, 25, 26, 8};
            stream.type = kTypes[shape & 3];
            stream.source = Participant(shape & 4 ? 1 : 0);
            stream.streamId = StreamId(input);
            channels->OnStreamSubscriptionChanged(stream, Participant(input.Byte()), (shape & 8) != 0);
            break;
        }
        case 3:
        case 4:
        case 5: {
            // In the order of cases 3 to 5, since op % 9 - 3 is the index.
            static constexpr rdshared::eEventType kEvents[] = {rdshared::EVENT_MEETING_NEW_PARTICIPANT,
                                                               rdshared::EVENT_SERVER_INFO_RECEIVED,
                                                               rdshared::EVENT_MEETING_REMOVED_PARTICIPANT};
            // Bit 0 moves the event to another session, the bits above it pick the participant,
            // and bit 7 replaces the event that op chose. With 0x85, the client-information event
            // names session kSession + 1 and the own participant, as 66 % 3 is 0.
            const uint8_t shape = input.Byte();
            auto properties = std::make_shared<rdshared::CEventProperties>();
            properties->SetUInt(rdshared::EventParam::SessionID, shape & 1 ? kSession + 1 : kSession);
            properties->SetInt64(rdshared::EventParam::ParticipantID, int64_t(Participant(shape >> 1).ToUInt64()));
            hub->RaiseEvent(shape & 0x80 ? rdshared::EVENT_CLIENT_INFO_RECEIVED : kEvents[op % 9 - 3], properties);
            break;
        }
        case 6: session->active = !session->active; break;
        case 7: session->feature = !session->feature; break;
        default:
            params->SetConnectionMode(params->GetConnectionMode() == rdshared::CConnectParam::ModeMeeting
                                          ? 0
                                          : rdshared::CConnectParam::ModeMeeting);
            break;
        }
        // Read after each step, because a later step may replace or clear an ID that still has to
        // be closed.
        for (const uint32_t id : {channels->GetControlStreamId(), channels->GetDataStreamId()})
            if (id != 0)
                taken.insert(id);
        // With the own participant excluded only two partners exist, so a larger listener or
        // waiting set must hold a stranger.
        const auto listeners = channels->GetV1Listeners();
        if (listeners.count(Participant(0)) || listeners.size() > 2 || channels->GetWaitingParticipants().size() > 2)
            Fail();
    }
    // The second call must change nothing: another close of an ID would raise its count to 2 and
    // fail below.
    channels->Stop();
    channels->Stop();
    // Switches must alternate, starting with on: on, off, on passes, while on, on or a leading off
    // fails. This runs after Stop so that the switches it causes are included.
    for (const auto& [version, switches] : usage)
        for (std::size_t i = 0; i < switches.size(); ++i)
            if (switches[i] != (i % 2 == 0))
                Fail();
    if (announced > 1)
        Fail();
    // Covers all closed IDs, also one taken and dropped within a single step, which the set of
    // taken IDs misses.
    for (const auto& [id, count] : socket->closed)
        if (count > 1)
            Fail();
    // Together with the check above, this means exactly one close for each ID seen.
    for (const uint32_t id : taken)
        if (!socket->closed.count(id))
            Fail();
    return 0;
}
