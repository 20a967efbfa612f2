// Directed data from the partner of one session of a meeting, fed to that session's command
// receiver, with a second session of the same meeting, one of another meeting and a participant
// the receiving session is admitting beside it. Each record of the input is a kind byte, a length
// byte and that many command bytes. Kinds 0 to 4 put a chosen session ID into bytes 8 to 15 (0,
// the receiving session, the other of its meeting, the one outside it, the participant being
// admitted), kind 5 sends the bytes as they are, kind 6 takes the receiving session's key away or
// gives it back. A payload must reach exactly the session the header names when that one may be
// reached, as the bytes after the header length (decrypted when flagged), and the session of the
// other meeting must never see one.
//
// The three records serve every input: making their members took most of each input's time. The
// rebuilt commands stop at the sessions' command receivers (the accumulator's own target follows
// them further), so what an input changes is the receivers' accumulators and the key streams; each
// input ends by putting those back.
#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/CLogging.h"
#include "core/GenericSessionIdentifier.h"
#include "crypto/CAESEncryption.h"
#include "network/CCommandReceiver.h"
#include "network/LegacyDataAccumulator.h"
#include "network/MeetingAuthentication.h"
#include "network/RDCommandReceiver.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "network/RSCommandReceiver.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace {

using rdnetwork::RDSessionInformation;

constexpr uint32_t kHeaderSize = 16;
constexpr uint64_t kRemoteIDs[] = {1001, 1002, 1003, 1004};
constexpr int kSessionCount = 4;
// The session of the other meeting, which must never see a payload.
constexpr int kOutside = 2;
constexpr uint8_t kKindCount = 7;
constexpr uint8_t kRawKind = 5;
constexpr uint8_t kKeyKind = 6;

// The payload one accumulator was last handed.
struct SeenPayload {
    uint32_t sendClass = 0;
    std::vector<uint8_t> bytes;
};

struct DirectedFixture {
    std::shared_ptr<rdnetwork::RDSessionInformationManager> registry;
    // The receiving session, the other of its meeting, the one of another meeting, the participant
    // the receiving session admits.
    std::shared_ptr<RDSessionInformation> sessions[kSessionCount];
    std::shared_ptr<rdhelper::CAESEncryption> keys[kSessionCount];
    std::optional<SeenPayload> seen[kSessionCount];
    // The sessions whose accumulator and key stream an input has changed.
    bool touched[kSessionCount] = {true, true, true, true};
    const std::vector<uint8_t> material = std::vector<uint8_t>(rdhelper::CAESEncryption::KeyMaterialSize, 0x4B);

    DirectedFixture()
    {
        rdnetwork::RDSessionInformationManager::CreateInstance();
        registry = rdnetwork::RDSessionInformationManager::GetInstance();
        const wchar_t* const meetings[] = {L"m100-200-300", L"m100-200-300", L"m400-500-600"};
        for (int i = 0; i < 3; ++i) {
            auto& session = sessions[i] = registry->CreateSession(0);
            session->RemoteSessionID = kRemoteIDs[i];
            session->MeetingBlock.Identifier = rdhelper::MeetingIdentifier(meetings[i]);
            session->RDCommandReceiverMember->FilterSignal.connect([](rdhelper::BCommand&) { return true; });
            session->RSCommandReceiverMember->FilterSignal.connect([](rdhelper::BCommand&) { return true; });
            keys[i] = std::make_shared<rdhelper::CAESEncryption>();
        }
        // A record of no meeting: only the pending admission reaches it.
        sessions[3] = sessions[0]->MeetingAuthenticationMember->CreateParticipantSession(kRemoteIDs[3], 55, 0);
        sessions[3]->RDCommandReceiverMember->FilterSignal.connect([](rdhelper::BCommand&) { return true; });
        sessions[3]->RSCommandReceiverMember->FilterSignal.connect([](rdhelper::BCommand&) { return true; });
        keys[3] = std::make_shared<rdhelper::CAESEncryption>();
    }

    // A fresh receiver is the one reset of its accumulator; a fresh key schedule puts the key
    // stream back at its start.
    void Reset()
    {
        sessions[0]->SessionKey = keys[0];
        for (int i = 0; i < kSessionCount; ++i) {
            if (!std::exchange(touched[i], false))
                continue;
            RDSessionInformation& s = *sessions[i];
            s.LegacyDataCmdReceiverMember = std::make_unique<rdnetwork::LegacyDataCmdReceiver>(s);
            s.LegacyDataCmdReceiverMember->GetAccumulator().SetPayloadObserver(
                [this, i](uint32_t sendClass, const uint8_t* data, uint32_t length) {
                    seen[i] = SeenPayload{sendClass, std::vector<uint8_t>(data, data + length)};
                });
            keys[i]->SetKey2(material.data(), uint32_t(material.size()));
            s.SessionKey = keys[i];
            seen[i].reset();
        }
    }
};

DirectedFixture& SharedDirected()
{
    static DirectedFixture* fixture = new DirectedFixture;
    return *fixture;
}

// The session the command's header names, when the receiving session may reach it.
std::optional<int> ExpectedTarget(const std::vector<uint8_t>& bytes)
{
    uint64_t id = 0;
    std::memcpy(&id, bytes.data() + 8, 8);
    if (id == 0 || id == kRemoteIDs[0])
        return 0;
    if (id == kRemoteIDs[1])
        return 1;
    if (id == kRemoteIDs[3])
        return 3;
    return std::nullopt;
}

void CheckDelivery(DirectedFixture& fixture, const std::vector<uint8_t>& bytes, const uint64_t dropped[kSessionCount])
{
    if (fixture.seen[kOutside])
        std::abort();
    const uint32_t headerLength = bytes.size() < kHeaderSize ? 0 : uint32_t(bytes[0] | bytes[1] << 8);
    const bool accepted = bytes.size() >= kHeaderSize && headerLength <= bytes.size();
    const std::optional<int> target = accepted ? ExpectedTarget(bytes) : std::nullopt;
    for (int i = 0; i < kSessionCount; ++i) {
        if (i == kOutside)
            continue;
        const bool reached = fixture.seen[i].has_value();
        const bool droppedHere = fixture.sessions[i]->LegacyDataCmdReceiverMember->GetAccumulator().DroppedCount() !=
                                 dropped[i];
        if ((reached || droppedHere) != (target == i))
            std::abort();
        fixture.touched[i] = fixture.touched[i] || reached || droppedHere;
        if (!reached)
            continue;
        const SeenPayload& payload = *fixture.seen[i];
        const bool encrypted = bytes[4] != 0;
        if (payload.sendClass != bytes[5] || payload.bytes.size() != bytes.size() - headerLength ||
            (!encrypted && !std::equal(payload.bytes.begin(), payload.bytes.end(), bytes.begin() + headerLength)))
            std::abort();
    }
}

void RunDirected(DirectedFixture& fixture, const uint8_t* data, size_t size)
{
    RDSessionInformation& receiving = *fixture.sessions[0];
    size_t at = 0;
    while (at + 2 <= size) {
        const uint8_t kind = data[at] % kKindCount;
        const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
        // A copy of exactly the command's size, so that reading past it is caught.
        std::vector<uint8_t> bytes(data + at + 2, data + at + 2 + length);
        at += 2 + length;
        if (kind == kKeyKind) {
            receiving.SessionKey = receiving.SessionKey ? nullptr : fixture.keys[0];
            continue;
        }
        if (kind != kRawKind && bytes.size() >= kHeaderSize) {
            const uint64_t id = kind == 0 ? 0 : kRemoteIDs[kind - 1];
            std::memcpy(bytes.data() + 8, &id, 8);
        }
        uint64_t dropped[kSessionCount];
        for (int i = 0; i < kSessionCount; ++i) {
            dropped[i] = fixture.sessions[i]->LegacyDataCmdReceiverMember->GetAccumulator().DroppedCount();
            fixture.seen[i].reset();
        }
        const rdhelper::CCommand command(rdhelper::CMD_DATA_DIRECTED, bytes.data(), uint32_t(bytes.size()));
        receiving.CCommandReceiverMember->ReceiveCCommand(command);
        CheckDelivery(fixture, bytes, dropped);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    // The records are made before the first input, so that what they keep for the whole run is
    // not taken for an input's leak.
    SharedDirected().Reset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    DirectedFixture& fixture = SharedDirected();
    RunDirected(fixture, data, size);
    fixture.Reset();
    return 0;
}
