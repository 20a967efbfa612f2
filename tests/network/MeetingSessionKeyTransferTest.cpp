#include "network/GatewaySessionKeys.h"
#include "network/SessionMembers.h"

#include "core/BCommand.h"
#include "core/ByteArrayTuple.h"
#include "crypto/CAESEncryption.h"
#include "crypto/CEncryption.h"
#include "crypto/CryptoKeyRSA.h"
#include "network/CMasterConnectorAsio.h"
#include "network/CSignedAndCryptedSessionKey.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "network/SessionControl.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/MasterKeyPairs.h"
#include "support/SessionKeyBytes.h"
#include "support/SessionKeyTestKeys.h"
#include "support/StubSecureNetwork.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using rdhelper::BCommand;
using rdhelper::ByteArrayTuple;
using rdhelper::CAESEncryption;
using rdhelper::CEncryption;
using rdnetwork::CSignedAndCryptedSessionKey;
using rdnetwork::GetPublicKeyResponse;
using rdnetwork::GetSignatureKeyResponse;
using rdnetwork::SignedAndCryptedSessionKey;
using Bytes = std::vector<uint8_t>;

namespace meetingsessionkeytransfertest {
namespace {

constexpr uint32_t kOrganizer = 1000;
constexpr uint32_t kParticipant = 2000;

class RecordingSessionControl : public rdnetwork::SessionControl {
public:
    using SessionControl::SessionControl;
    void EndSession(uint32_t reason) override { reasons.push_back(reason); }
    std::vector<uint32_t> reasons;
};

using rdtest::KeyMaterial;
using rdtest::OwnPublicBlob;
using rdtest::Tuple;

template <typename Response>
Response KeyAnswer(uint32_t result, const Bytes& bytes)
{
    Response response;
    response.result = result;
    if (!bytes.empty()) {
        response.keyData = Tuple(bytes);
        response.keyLength = response.keyData.length;
    }
    return response;
}

std::shared_ptr<CSignedAndCryptedSessionKey> Read(const ByteArrayTuple& blob)
{
    return SignedAndCryptedSessionKey::FromBinaryData(blob.length, blob.data);
}

// One record per side. This process holds the legacy key pairs of both; the version-3 keys are
// fixed pairs (the organizer's 2048-bit signature key, the participant's 1024-bit key).
class MeetingSessionKeyTransferTest : public ::testing::Test {
protected:
    struct Side {
        std::shared_ptr<rdnetwork::RDSessionInformation> record;
        RecordingSessionControl* control = nullptr;
        rdnetwork::MeetingAuthentication& Auth() { return *record->MeetingAuthenticationMember; }
    };

    void SetUp() override
    {
        ASSERT_TRUE(CEncryption::SetPrivateKeys(rdtest::TestExchangePrivateKey, sizeof rdtest::TestExchangePrivateKey,
                                                rdtest::TestSignaturePrivateKey,
                                                sizeof rdtest::TestSignaturePrivateKey));
        organizer = MakeSide(kOrganizer, 41);
        participant = MakeSide(kParticipant, 42);
        auto key = std::make_shared<CAESEncryption>();
        key->GenerateKeys();
        organizer.record->SessionKey = key;
        result.SetParamU32(111, 25);
    }

    Side MakeSide(uint32_t ownID, uint64_t routerSession)
    {
        Side side;
        side.record = registry.CreateSession(0);
        side.record->OwnID = ownID;
        side.record->RemoteSessionID = routerSession;
        side.record->IsMeeting = true;
        auto control = std::make_unique<RecordingSessionControl>(*side.record);
        side.control = control.get();
        side.record->SessionControlMember = std::move(control);
        return side;
    }

    // Runs a producer and insists on exactly one callback.
    template <typename Produce>
    ByteArrayTuple Produce1(Produce produce)
    {
        int calls = 0;
        ByteArrayTuple blob;
        produce([&](const ByteArrayTuple& made) {
            ++calls;
            blob = made;
        });
        EXPECT_EQ(calls, 1);
        return blob;
    }

    ByteArrayTuple ProduceV3(std::shared_ptr<rdencrypt::CryptoKey> own = rdtest::SessionKeySenderKey(),
                             std::shared_ptr<rdencrypt::CryptoKey> partner = rdtest::SessionKeyReceiverKey())
    {
        return Produce1([&](auto done) {
            organizer.Auth().SendSignedAndCryptedSessionKeyV3(organizer.record, own, partner, kParticipant, done);
        });
    }
    ByteArrayTuple ProduceV1(const GetPublicKeyResponse& response)
    {
        return Produce1([&](auto done) {
            organizer.Auth().SendSignedAndCryptedSessionKeyV1(organizer.record, response, kParticipant, done);
        });
    }

    rdnetwork::RDSessionInformationManager registry;
    Side organizer;
    Side participant;
    BCommand result{2, 8};
};

TEST_F(MeetingSessionKeyTransferTest, ProducedBlobsAreCheckedAndInstalledOnTheParticipantsSide)
{
    for (const int version : {1, 3}) {
        SCOPED_TRACE(version);
        participant = MakeSide(kParticipant, 42);
        rdtest::LogCapture log;
        const ByteArrayTuple blob =
            version == 3 ? ProduceV3() : ProduceV1(KeyAnswer<GetPublicKeyResponse>(1, OwnPublicBlob(0)));
        ASSERT_EQ(blob.length, version == 3 ? CSignedAndCryptedSessionKey::kBlobSizeV3
                                            : CSignedAndCryptedSessionKey::kBlobSizeV1);
        const std::string sent = "MeetingAuthentication[41]::SendSignedAndCryptedSessionKeyV" + std::to_string(version) +
                                 "(): Send meeting sessionkey V" + std::to_string(version) + " to 2000";
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), sent), 1);

        const auto key = Read(blob);
        ASSERT_EQ(key->GetState(), CSignedAndCryptedSessionKey::StateLoaded);
        if (version == 3)
            participant.Auth().DecryptSessionKeyV3(participant.record, rdtest::SessionKeyReceiverKey(),
                                                   rdtest::SessionKeySenderKey(), kOrganizer, kParticipant, key, result);
        else
            participant.Auth().DecryptSessionKeyV1(
                participant.record,
                KeyAnswer<GetSignatureKeyResponse>(1, OwnPublicBlob(CEncryption::KeyKindSignature)), kOrganizer,
                kParticipant, key, result);
        EXPECT_TRUE(participant.control->reasons.empty());
        ASSERT_TRUE(participant.record->SessionKey);
        EXPECT_NE(participant.record->SessionKey, organizer.record->SessionKey);
        EXPECT_EQ(KeyMaterial(*participant.record->SessionKey), KeyMaterial(*organizer.record->SessionKey));
        EXPECT_EQ(participant.Auth().Log.Calls().back(), "FinishAuthentication");
    }
}

TEST_F(MeetingSessionKeyTransferTest, ProducerFailuresGiveAnEmptyBlobAndTheirLine)
{
    const auto noSessionKey = [this] { organizer.record->SessionKey.reset(); };
    const Bytes garbage(20, 0xee);
    struct Case {
        const char* line;
        std::function<void()> before;
        std::function<ByteArrayTuple()> produce;
    };
    const Case cases[] = {
        {"SendSignedAndCryptedSessionKeyV3(): key error", nullptr,
         [&] { return ProduceV3(nullptr, rdtest::SessionKeyReceiverKey()); }},
        {"SendSignedAndCryptedSessionKeyV3(): key error", nullptr,
         [&] { return ProduceV3(rdtest::SessionKeySenderKey(), nullptr); }},
        {"SendSignedAndCryptedSessionKeyV3(): SymmetricEncryption not set", noSessionKey, [&] { return ProduceV3(); }},
        // The signature must be 256 bytes: a 1024-bit own key cannot sign.
        {"SendSignedAndCryptedSessionKeyV3(): Create failed, GetState()=4", nullptr,
         [&] { return ProduceV3(rdtest::SessionKeyReceiverKey(), rdtest::SessionKeyReceiverKey()); }},
        {"SendSignedAndCryptedSessionKeyV1(): GetPublicKeyResponse=3", nullptr,
         [&] { return ProduceV1(KeyAnswer<GetPublicKeyResponse>(3, {})); }},
        {"SendSignedAndCryptedSessionKeyV1(): GetPublicKeyResponse=2", nullptr,
         [&] { return ProduceV1(KeyAnswer<GetPublicKeyResponse>(2, OwnPublicBlob(0))); }},
        {"SendSignedAndCryptedSessionKeyV1(): SymmetricEncryption not set", noSessionKey,
         [&] { return ProduceV1(KeyAnswer<GetPublicKeyResponse>(1, OwnPublicBlob(0))); }},
        {"SendSignedAndCryptedSessionKeyV1(): SetPartnerPublicKey failed!", nullptr,
         [&] { return ProduceV1(KeyAnswer<GetPublicKeyResponse>(1, garbage)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        SetUp();
        if (c.before)
            c.before();
        rdtest::LogCapture log;
        EXPECT_EQ(c.produce().length, 0u);
        const auto lines = log.Lines();
        EXPECT_EQ(rdtest::CountContaining(lines, std::string("MeetingAuthentication[41]::") + c.line), 1);
        EXPECT_EQ(rdtest::CountContaining(lines, "Send meeting sessionkey"), 0);
    }
}

// A blob under the GUI's transport key is made and sent, but a participant never takes one; a
// blob that could not be made is logged as a failure, not as sent.
TEST_F(MeetingSessionKeyTransferTest, VersionTwoIsSentOnlyWhenMadeAndRefusedByTheParticipant)
{
    Bytes transportKey(CAESEncryption::KeyMaterialSize);
    for (size_t i = 0; i < transportKey.size(); ++i)
        transportKey[i] = uint8_t(i * 5 + 1);
    {
        rdtest::LogCapture log;
        const ByteArrayTuple blob =
            organizer.Auth().CreateSessionKeyBlobV2(transportKey.data(), uint32_t(transportKey.size()), kParticipant);
        ASSERT_EQ(blob.length, CSignedAndCryptedSessionKey::kBlobSizeV2);
        EXPECT_EQ(rdtest::CountContaining(
                      log.Lines(), "MeetingAuthentication[41]::FilterMeetingLoginResponse(): Send meeting sessionkey V2 to 2000"),
                  1);
        const auto key = Read(blob);
        EXPECT_EQ(key->GetVersion(), 2);
        EXPECT_EQ(key->GetState(), CSignedAndCryptedSessionKey::StateWrongData);
        participant.Auth().DecryptSessionKeyV3(participant.record, rdtest::SessionKeyReceiverKey(),
                                               rdtest::SessionKeySenderKey(), kOrganizer, kParticipant, key, result);
        EXPECT_EQ(participant.control->reasons, std::vector<uint32_t>{17});
        EXPECT_FALSE(participant.record->SessionKey);
    }
    const struct {
        const char* line;
        bool sessionKey;
        uint32_t length;
    } failures[] = {
        {"FilterMeetingLoginResponse(): SymmetricEncryption not set", false, CAESEncryption::KeyMaterialSize},
        {"FilterMeetingLoginResponse(): transport key error", true, CAESEncryption::KeyMaterialSize - 1},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.line);
        SetUp();
        if (!f.sessionKey)
            organizer.record->SessionKey.reset();
        rdtest::LogCapture log;
        EXPECT_EQ(organizer.Auth().CreateSessionKeyBlobV2(transportKey.data(), f.length, kParticipant).length, 0u);
        const auto lines = log.Lines();
        EXPECT_EQ(rdtest::CountContaining(lines, std::string("MeetingAuthentication[41]::") + f.line), 1);
        EXPECT_EQ(rdtest::CountContaining(lines, "Send meeting sessionkey V2"), 0);
    }
}

TEST_F(MeetingSessionKeyTransferTest, AnyBlobThatDoesNotCheckEndsTheSessionAndInstallsNothing)
{
    const ByteArrayTuple v3 = ProduceV3();
    const ByteArrayTuple v1 = ProduceV1(KeyAnswer<GetPublicKeyResponse>(1, OwnPublicBlob(0)));
    const auto signature = [](int32_t code) {
        return KeyAnswer<GetSignatureKeyResponse>(code, OwnPublicBlob(CEncryption::KeyKindSignature));
    };
    Bytes tampered(v3.begin(), v3.end());
    tampered[100] ^= 1;
    Bytes unknown(v3.begin(), v3.end());
    unknown[0] = 9;
    struct Case {
        const char* name;
        Bytes blob;
        int32_t readState;
        int version; // the checker that is run
        std::shared_ptr<rdencrypt::CryptoKey> ownKey;
        GetSignatureKeyResponse signatureKey;
    };
    const auto receiver = rdtest::SessionKeyReceiverKey();
    const Case cases[] = {
        {"three bytes", Bytes{3, 0, 0}, CSignedAndCryptedSessionKey::StateNone, 3, receiver, {}},
        {"unknown version", unknown, CSignedAndCryptedSessionKey::StateUnknownVersion, 3, receiver, {}},
        {"tampered", tampered, CSignedAndCryptedSessionKey::StateLoaded, 3, receiver, {}},
        {"own key missing", Bytes(v3.begin(), v3.end()), CSignedAndCryptedSessionKey::StateLoaded, 3, nullptr, {}},
        {"a version-1 blob to the version-3 check", Bytes(v1.begin(), v1.end()),
         CSignedAndCryptedSessionKey::StateLoaded, 3, receiver, {}},
        {"master failed", Bytes(v1.begin(), v1.end()), CSignedAndCryptedSessionKey::StateLoaded, 1, nullptr,
         signature(3)},
        {"signature key that does not load", Bytes(v1.begin(), v1.end()), CSignedAndCryptedSessionKey::StateLoaded, 1,
         nullptr, KeyAnswer<GetSignatureKeyResponse>(1, Bytes(30, 1))},
        {"signature key of another sender", Bytes(v1.begin(), v1.end()), CSignedAndCryptedSessionKey::StateLoaded, 1,
         nullptr, KeyAnswer<GetSignatureKeyResponse>(1, OwnPublicBlob(0))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        participant = MakeSide(kParticipant, 42);
        const auto key = Read(Tuple(c.blob));
        EXPECT_EQ(key->GetState(), c.readState);
        if (c.version == 3)
            participant.Auth().DecryptSessionKeyV3(participant.record, c.ownKey, rdtest::SessionKeySenderKey(),
                                                   kOrganizer, kParticipant, key, result);
        else
            participant.Auth().DecryptSessionKeyV1(participant.record, c.signatureKey, kOrganizer, kParticipant, key,
                                                   result);
        EXPECT_EQ(participant.control->reasons, std::vector<uint32_t>{17});
        EXPECT_FALSE(participant.record->SessionKey);
        const auto calls = participant.Auth().Log.Calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "FinishAuthentication"), 0);
    }
}

TEST(GatewaySessionKeys, WithoutAFrontTheKeysAreNullAndReportedOnce)
{
    int calls = 0;
    rdnetwork::CGatewaySession::GetSecureNetworkKeys(nullptr, 7, [&](const auto& own, const auto& partner) {
        ++calls;
        EXPECT_FALSE(own);
        EXPECT_FALSE(partner);
    });
    EXPECT_EQ(calls, 1);
}

// A front without a certificate source: the chain still ends, once, with null keys.
TEST(GatewaySessionKeys, AFrontThatHasNoCertificateEndsTheChainOnce)
{
    int calls = 0;
    {
        auto front = std::make_shared<rdtest::StubSecureNetwork>();
        rdnetwork::CGatewaySession::GetSecureNetworkKeys(front, 7, [&](const auto& own, const auto& partner) {
            ++calls;
            EXPECT_FALSE(own);
            EXPECT_FALSE(partner);
        });
    }
    EXPECT_EQ(calls, 1);
}

} // namespace
} // namespace meetingsessionkeytransfertest
