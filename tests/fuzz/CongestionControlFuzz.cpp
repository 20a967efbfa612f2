// The stream manager's send scheduling under what the router and the meeting send it: congestion
// signals (CMD_CONGESTION_CONTROL) and limits texts, mixed with packets booked against the limits,
// stream choices, jumps of the test clock (across its wrap too) and carrier switches. Each record of
// the input is a kind byte, a length byte and that many bytes:
//   0 congestion command (the bytes as its data)     1 limits text (one character a byte)
//   2 packet booked: type byte, two length bytes      3 stream choice
//   4 clock: advance by a byte, or set from 4 bytes    5 carrier switch   6 congestion state sent
//   7 a stream's queue emptied or its finished flag flipped
// After every choice the chosen stream must be free to send and the reported wait in range.
//
// One manager with its own streams serves every input; each input puts back what it changed.
#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/CLogging.h"
#include "core/CParticipant.h"
#include "network/CDataStreamOut.h"
#include "network/CStreamManager.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "network/StreamEntry.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace congestioncontrolfuzz {

using rdhelper::BCommand;
using rdnetwork::CDataStreamOut;

// Types 0 to 33: past bit 31 no mask can name a type.
constexpr uint32_t kTypes = 34;
constexpr uint32_t kNoWait = 0xFFFFFFFF;

class FuzzManager : public rdnetwork::CStreamManager {
public:
    using CStreamManager::CStreamManager;
    uint32_t GetOutgoingPacket(uint32_t, uint32_t, GetOutgoingPacketResult&) override { return 0; }
    void PostIncomingStreamCommand(const rdhelper::CCommand&, bool) override {}
    void SendCommand(rdhelper::CCommand& command) override { lastSent = command.GetLength(); }
    void SendData() override {}
    bool UsesFirstCarrier() override { return firstCarrier; }

    bool firstCarrier = true;
    uint32_t lastSent = 0;
};

struct Stream {
    uint32_t type;
    uint8_t priority;
    bool congestionControlled;
};
constexpr std::array<Stream, 6> kStreams = {{{2, 128, false},
                                             {2, 192, true},
                                             {1, 128, true},
                                             {3, 64, false},
                                             {6, 128, false},
                                             {31, 255, true}}};

struct SchedulingFixture {
    rdnetwork::RDSessionInformationManager registry;
    std::shared_ptr<rdnetwork::RDSessionInformation> session = registry.CreateSession(0);
    std::unique_ptr<FuzzManager> manager = std::make_unique<FuzzManager>(*session);
    std::vector<std::shared_ptr<CDataStreamOut>> streams;
    uint32_t now = 0;

    SchedulingFixture()
    {
        manager->SetClockForTesting([this] { return now; });
        const rdhelper::ParticipantIdentifier own(1, 1);
        manager->JoinMeeting(rdhelper::CParticipant(own), nullptr, nullptr, 0, false);
        for (uint32_t i = 0; i < kStreams.size(); ++i) {
            BCommand announcement(rdnetwork::CStreamManager::kTypeStreamRegistration, BCommand::ClassMeeting);
            announcement.SetParamBuffer(rdnetwork::CStreamManager::kParamSource, own.ToBuffer());
            announcement.SetParamU32(rdnetwork::CStreamManager::kParamError, 0);
            announcement.SetParamU32(rdnetwork::CStreamManager::kParamStreamId, 100 + i);
            announcement.SetParamU32(rdnetwork::CStreamManager::kParamStreamType, kStreams[i].type);
            announcement.SetParamU8(rdnetwork::CStreamManager::kParamPriority, kStreams[i].priority);
            announcement.SetParamU32(rdnetwork::CStreamManager::kParamCompressionLevel, 1);
            announcement.SetParamBool(rdnetwork::CStreamManager::kParamCongestionControlled,
                                      kStreams[i].congestionControlled);
            announcement.SetParamU32(BCommand::ParamAnsweredRequest, 100 + i);
            manager->RememberOwnRegistration(100 + i);
            manager->StreamRegistered(announcement);
            streams.push_back(manager->FindOwnStream(100 + i));
            if (!streams.back())
                std::abort();
            BCommand queued(100, BCommand::ClassSession);
            streams.back()->Queue.push_back(rdnetwork::MakeStreamEntry(queued));
        }
        for (const auto& stream : streams)
            manager->MarkStreamPending(stream);
    }

    // Puts back what an input changed: no limits, no blocks, no congestion, every stream pending
    // with its command and unfinished, the clock at 0.
    void Reset(const std::bitset<kTypes>& bookedTypes, bool streamsChanged, bool congestionSet)
    {
        manager->firstCarrier = false;
        for (uint32_t type = 0; type < kTypes; ++type)
            if (bookedTypes[type])
                manager->AccountLimitedSend(type, 0);
        manager->firstCarrier = true;
        manager->SetStreamLimits(L"");
        if (congestionSet) {
            BCommand clear(1, BCommand::ClassNone);
            clear.SetParamU32(100, 0);
            const rdhelper::ByteArrayTuple bytes = clear.Serialize();
            manager->ReceivedCmdCongestionControl(
                rdhelper::CCommand(rdhelper::CMD_CONGESTION_CONTROL, bytes.data.get(), bytes.length));
        }
        if (streamsChanged) {
            for (const auto& stream : streams) {
                stream->Finished = false;
                if (stream->Queue.empty()) {
                    BCommand queued(100, BCommand::ClassSession);
                    stream->Queue.push_back(rdnetwork::MakeStreamEntry(queued));
                }
                manager->MarkStreamPending(stream);
            }
        }
        now = 0;
    }

    void CheckChoice()
    {
        uint32_t wait = 0;
        const auto chosen = manager->SelectStreamToSend(wait);
        if (wait != kNoWait && (wait == 0 || wait > 0x7FFFFFFFu))
            std::abort();
        if (!chosen)
            return;
        if (chosen->Queue.empty() || (chosen->isCached && manager->IsCongested()))
            std::abort();
        const uint32_t until = manager->GetBlockedUntil(chosen->type);
        if (until != 0 && static_cast<int32_t>(until - now) > 0)
            std::abort();
    }
};

SchedulingFixture& SharedScheduling()
{
    static SchedulingFixture* fixture = new SchedulingFixture;
    return *fixture;
}

} // namespace congestioncontrolfuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    congestioncontrolfuzz::SharedScheduling();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace congestioncontrolfuzz;
    SchedulingFixture& fixture = SharedScheduling();
    FuzzManager& manager = *fixture.manager;
    std::bitset<kTypes> bookedTypes;
    bool streamsChanged = false;
    bool congestionSet = false;
    size_t at = 0;
    while (at + 2 <= size) {
        const uint8_t kind = data[at] % 8;
        const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
        // A copy of exactly the record's size, so that reading past it is caught.
        const std::vector<uint8_t> bytes(data + at + 2, data + at + 2 + length);
        at += 2 + length;
        switch (kind) {
        case 0:
            manager.ReceivedCmdCongestionControl(
                rdhelper::CCommand(rdhelper::CMD_CONGESTION_CONTROL, bytes.data(), uint32_t(bytes.size())));
            congestionSet = congestionSet || manager.IsCongested();
            break;
        case 1:
            manager.SetStreamLimits(std::wstring(bytes.begin(), bytes.end()));
            break;
        case 2:
            if (bytes.size() >= 3) {
                const uint32_t type = bytes[0] % kTypes;
                bookedTypes.set(type);
                manager.AccountLimitedSend(type, uint16_t(bytes[1] | (bytes[2] << 8)));
            }
            break;
        case 3:
            fixture.CheckChoice();
            break;
        case 4:
            if (bytes.size() >= 4)
                std::memcpy(&fixture.now, bytes.data(), 4);
            else
                fixture.now += bytes.empty() ? 1 : bytes[0];
            break;
        case 5:
            manager.firstCarrier = !manager.firstCarrier;
            break;
        case 6:
            manager.SendCongestionState();
            break;
        case 7:
            if (!bytes.empty()) {
                const auto& stream = fixture.streams[bytes[0] % fixture.streams.size()];
                if (bytes[0] & 0x80)
                    stream->Finished = !stream->Finished;
                else
                    stream->Queue.clear();
                streamsChanged = true;
            }
            break;
        }
    }
    fixture.Reset(bookedTypes, streamsChanged, congestionSet);
    return 0;
}
