// Sequences of meeting-authentication commands on both sides of an admission. The organizer's
// record takes the router's requests (type 1) and its GUI's results for the participants it logs
// in; the participant's record takes the results the router hands it (type 2), whose key blob is
// one the organizer made, one of them cut or changed, or the input's bytes. Keys come at once from
// fixed pairs. Each step is one byte and what it reads after it:
//   0 a request: state (2, 3 or the byte), participant session (one of 80), capability bit;
//   1 the GUI's result for one of the 80 sessions: result, a transport key (or none);
//   2 a result to the participant: result, key (none, V1, V3, changed, the input's bytes);
//   3 an admission record's own end; 4 the organizer's key taken away or given back.
// At most 64 participants are pending; a removed record has no filter left and a pending one its
// one; the GUI's result leaves once, never with its transport key, and ends the admission; the
// participant holds a session key only after an admission, and the key it holds then is the
// organizer's or (without a blob) its own fresh one; the participant's session ends only with
// reason 17.
#include "core/BCommand.h"
#include "core/CCommand.h"
#include "crypto/CAESEncryption.h"
#include "crypto/CEncryption.h"
#include "network/CCommandSender.h"
#include "network/CMasterConnectorAsio.h"
#include "network/MeetingAuthentication.h"
#include "network/MeetingAuthenticationSender.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "network/SessionControl.h"
#include "../support/MasterKeyPairs.h"
#include "../support/QuietLogging.h"
#include "../support/SessionKeyTestKeys.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

namespace {

using rdhelper::BCommand;
using rdhelper::ByteArrayTuple;
using rdhelper::CAESEncryption;
using rdhelper::CEncryption;
using rdnetwork::MeetingAuthentication;
using rdnetwork::RDSessionInformation;

// Each key costs RSA work: longer inputs say nothing new.
constexpr size_t kMaxSteps = 40;
constexpr uint64_t kFirstSession = 100;
constexpr uint32_t kSessions = 80;
constexpr uint32_t kOrganizer = 1000;
constexpr uint32_t kParticipant = 2000;

class CountingControl : public rdnetwork::SessionControl {
public:
    using SessionControl::SessionControl;
    void EndSession(uint32_t reason) override
    {
        if (reason != MeetingAuthentication::kReasonAuthenticationFailed)
            std::abort();
        ++ends;
    }
    uint32_t ends = 0;
};

ByteArrayTuple Tuple(const std::vector<uint8_t>& bytes)
{
    auto tuple = ByteArrayTuple::Allocate(uint32_t(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), tuple.data.get());
    return tuple;
}

std::vector<uint8_t> OwnPublicBlob(int kind)
{
    std::vector<uint8_t> blob(CEncryption::PublicKeyBlobSize);
    uint32_t length = uint32_t(blob.size());
    if (!CEncryption::ExportPublicKey(kind, blob.data(), length))
        std::abort();
    blob.resize(length);
    return blob;
}

std::vector<uint8_t> Material(const CAESEncryption& key)
{
    std::vector<uint8_t> out(CAESEncryption::KeyMaterialSize);
    uint32_t length = uint32_t(out.size());
    key.GetKey(out.data(), length);
    return out;
}

uint64_t RemoteSessionOf(const BCommand& command)
{
    const ByteArrayTuple bytes = command.GetParam(MeetingAuthentication::kParamRemoteSession);
    if (bytes.length != 8)
        std::abort();
    uint64_t id = 0;
    for (int i = 7; i >= 0; --i)
        id = id << 8 | bytes.data[i];
    return id;
}

void SetRemoteSession(BCommand& command, uint64_t id)
{
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = uint8_t(id >> (8 * i));
    command.SetParam(MeetingAuthentication::kParamRemoteSession, bytes, 8);
}

struct Fixture {
    std::shared_ptr<RDSessionInformation> organizer;
    std::shared_ptr<RDSessionInformation> participant;
    std::shared_ptr<CAESEncryption> meetingKey = std::make_shared<CAESEncryption>();
    // The results that left the organizer's side, for one session each.
    std::vector<BCommand> sent;
    // Blobs the organizer made for the participant: version 1 and version 3.
    ByteArrayTuple blobs[2];
    CountingControl* control = nullptr;

    Fixture()
    {
        CEncryption::SetPrivateKeys(rdtest::TestExchangePrivateKey, sizeof rdtest::TestExchangePrivateKey,
                                    rdtest::TestSignaturePrivateKey, sizeof rdtest::TestSignaturePrivateKey);
        MeetingAuthentication::SetKeySourcesForTesting({
            [](uint32_t, auto done) {
                rdnetwork::GetPublicKeyResponse response;
                response.result = 1;
                response.keyData = Tuple(OwnPublicBlob(0));
                done(response);
            },
            [](uint32_t, auto done) {
                rdnetwork::GetSignatureKeyResponse response;
                response.result = 1;
                response.keyData = Tuple(OwnPublicBlob(CEncryption::KeyKindSignature));
                done(response);
            },
            [](uint32_t id, rdnetwork::CGatewaySession::KeyPairCallback done) {
                if (id == kParticipant)
                    done(rdtest::SessionKeySenderKey(), rdtest::SessionKeyReceiverKey());
                else
                    done(rdtest::SessionKeyReceiverKey(), rdtest::SessionKeySenderKey());
            },
        });
        rdnetwork::RDSessionInformationManager::CreateInstance();
        const auto registry = rdnetwork::RDSessionInformationManager::GetInstance();
        meetingKey->GenerateKeys();
        organizer = registry->CreateSession(0);
        organizer->OwnID = kOrganizer;
        organizer->RemoteSessionID = 1;
        organizer->IsMeeting = true;
        organizer->OSSessionID = 5;
        organizer->CCommandSenderMember->FilterSignal.connect([this](const rdhelper::CCommand& command) {
            Take(command);
            return true;
        });
        participant = registry->CreateSession(0);
        participant->OwnID = kParticipant;
        participant->RemoteSessionID = 2;
        participant->IsMeeting = true;
        participant->Direction = 4;
        for (int i = 0; i < 2; ++i) {
            organizer->SessionKey = meetingKey;
            const uint32_t capabilities = i ? MeetingAuthentication::kCapabilityKeyV3 : 0;
            organizer->MeetingAuthenticationMember->Received_RequestAuthentication(Request(3, 7, capabilities));
            if (sent.size() != size_t(i + 1))
                std::abort();
            blobs[i] = sent.back().GetParam(MeetingAuthentication::kParamSessionKeyBlob);
        }
    }

    static BCommand Request(uint32_t state, uint64_t session, uint32_t capabilities)
    {
        BCommand request(MeetingAuthentication::kTypeRequestAuthentication, 8);
        request.SetParamU32(MeetingAuthentication::kParamAuthState, state);
        SetRemoteSession(request, session);
        request.SetParamU32(MeetingAuthentication::kParamParticipantId, kParticipant);
        request.SetParamU32(MeetingAuthentication::kParamCapabilities, capabilities);
        return request;
    }

    void Take(const rdhelper::CCommand& command)
    {
        if (command.GetType() != rdhelper::CMD_MEETING_AUTHENTICATION)
            return;
        BCommand parsed;
        parsed.Deserialize(command.GetData(), int32_t(command.GetLength()));
        sent.push_back(parsed);
    }

    void Reset()
    {
        organizer->MeetingAuthenticationMember->Shutdown();
        organizer->MeetingAuthenticationMember = std::make_unique<MeetingAuthentication>(*organizer);
        organizer->SessionKey = meetingKey;
        participant->MeetingAuthenticationMember = std::make_unique<MeetingAuthentication>(*participant);
        participant->SessionKey.reset();
        participant->Authenticated = false;
        auto sessionControl = std::make_unique<CountingControl>(*participant);
        control = sessionControl.get();
        participant->SessionControlMember = std::move(sessionControl);
        sent.clear();
    }
};

Fixture& Shared()
{
    static Fixture* fixture = new Fixture;
    return *fixture;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    Shared();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fixture& f = Shared();
    f.Reset();
    MeetingAuthentication& organizer = *f.organizer->MeetingAuthenticationMember;
    MeetingAuthentication& participant = *f.participant->MeetingAuthenticationMember;
    // Every admission record this input made, by session.
    std::map<uint64_t, std::vector<std::weak_ptr<RDSessionInformation>>> made;
    bool admitted = false;
    const std::vector<uint8_t> organizerKey = Material(*f.meetingKey);

    size_t i = 0;
    const auto next = [&] { return i < size ? data[i++] : uint8_t(0); };
    for (size_t steps = 0; i < size && steps < kMaxSteps; ++steps) {
        const uint8_t step = next();
        const size_t sentBefore = f.sent.size();
        switch (step % 5) {
        case 0: {
            const uint8_t state = next();
            const uint64_t session = kFirstSession + next() % kSessions;
            const uint32_t capabilities = (next() & 1) ? MeetingAuthentication::kCapabilityKeyV3 : 0;
            organizer.Received_RequestAuthentication(Fixture::Request(state % 4 == 0 ? state : state % 4, session, capabilities));
            if (const auto record = organizer.FindParticipantSession(session))
                made[session].push_back(record);
            break;
        }
        case 1: {
            const uint64_t session = kFirstSession + next() % kSessions;
            const uint8_t result = next();
            const uint8_t keyLength = next() % 64;
            const auto record = organizer.FindParticipantSession(session);
            if (!record)
                break;
            BCommand command(MeetingAuthentication::kTypeAuthenticationResult, 8);
            command.SetParamU32(MeetingAuthentication::kParamResult, result % 8);
            std::vector<uint8_t> transportKey(keyLength, 0x33);
            if (keyLength)
                command.SetParam(MeetingAuthentication::kParamTransportKey, transportKey.data(), keyLength);
            // A refusal leaves through the record's own sender, on the shared transport.
            record->CCommandSenderMember->FilterSignal.connect([&f](const rdhelper::CCommand& c) {
                f.Take(c);
                return true;
            });
            record->MeetingAuthenticationSenderMember->ProcessBCommand(command);
            // Whatever the GUI answered has left, once, and the admission is over.
            if (f.sent.size() != sentBefore + 1 || RemoteSessionOf(f.sent.back()) != session ||
                organizer.FindParticipantSession(session))
                std::abort();
            break;
        }
        case 2: {
            BCommand result(MeetingAuthentication::kTypeAuthenticationResult, 8);
            const uint8_t value = next();
            result.SetParamU32(MeetingAuthentication::kParamResult, value % 8);
            result.SetParamU32(MeetingAuthentication::kParamSenderId, kOrganizer);
            result.SetParamU32(MeetingAuthentication::kParamVersions, 25);
            const uint8_t key = next() % 5;
            if (key == 1 || key == 2 || key == 3) {
                const ByteArrayTuple& blob = f.blobs[key == 2 ? 1 : 0];
                std::vector<uint8_t> bytes(blob.data.get(), blob.data.get() + blob.length);
                if (key == 3 && !bytes.empty())
                    bytes[next() % bytes.size()] ^= uint8_t(next() | 1);
                result.SetParam(MeetingAuthentication::kParamSessionKeyBlob, bytes.data(), int32_t(bytes.size()));
            } else if (key == 4) {
                const size_t length = next();
                const size_t got = std::min(length, size - i);
                result.SetParam(MeetingAuthentication::kParamSessionKeyBlob, data + i, int32_t(got));
                i += got;
            }
            const bool admission = value % 8 == MeetingAuthentication::kResultAdmitted;
            const bool withBlob = result.HasParam(MeetingAuthentication::kParamSessionKeyBlob);
            participant.Received_AuthenticationResult(result);
            if (f.participant->SessionKey) {
                if (!admission && !admitted)
                    std::abort();
                if (admission && !admitted && withBlob && Material(*f.participant->SessionKey) != organizerKey)
                    std::abort();
            }
            admitted = admitted || (admission && f.participant->SessionKey);
            break;
        }
        case 3: {
            const auto record = organizer.FindParticipantSession(kFirstSession + next() % kSessions);
            if (record)
                record->SessionControlMember->EndSession(17);
            break;
        }
        case 4:
            f.organizer->SessionKey = f.organizer->SessionKey ? nullptr : f.meetingKey;
            break;
        }
        for (size_t k = sentBefore; k < f.sent.size(); ++k) {
            const BCommand& out = f.sent[k];
            if (out.HasParam(MeetingAuthentication::kParamTransportKey))
                std::abort();
            RemoteSessionOf(out);
        }
        if (organizer.PendingParticipantCount() > MeetingAuthentication::kMaxPendingParticipants)
            std::abort();
        for (const auto& [session, records] : made) {
            const auto pending = organizer.FindParticipantSession(session);
            for (const auto& weak : records) {
                const auto record = weak.lock();
                if (!record)
                    continue;
                const std::size_t slots = record->MeetingAuthenticationSenderMember->FilterSignal.num_slots();
                if (slots != (record == pending ? 1u : 0u))
                    std::abort();
            }
        }
        if (f.participant->SessionKey && !f.participant->Authenticated && f.control->ends == 0)
            std::abort();
    }
    return 0;
}
