#include "network/EncryptionNegotiation.h"
#include "network/NegotiateEncryptionV1.h"

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/LittleEndian.h"
#include "crypto/CAESEncryption.h"
#include "crypto/CEncryption.h"
#include "ipc/CIOService.h"
#include "network/CCommandReceiver.h"
#include "network/CMasterConnectorAsio.h"
#include "network/NetworkSingletons.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "support/Eventually.h"
#include "support/FakeRemoteSession.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/MasterKeyPairs.h"
#include "support/PartnerEncryptionV1.h"
#include "support/RecordingInterProcessNetwork.h"
#include "support/StrandWork.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

using rdhelper::CCommand;
using rdnetwork::EncryptionNegotiation;
using rdnetwork::NegotiateEncryptionV1;
using rdnetwork::RDSessionInformation;
using rdnetwork::RequestEncryptionStruct;

namespace {

constexpr uint16_t kRequest = EncryptionNegotiation::kCmdRequestEncryption;
constexpr uint16_t kConfirm = EncryptionNegotiation::kCmdConfirmEncryption;
constexpr uint16_t kFailed = EncryptionNegotiation::kCmdEncryptionRequestFailed;
constexpr uint16_t kNoEncryption = EncryptionNegotiation::kCmdRequestNoEncryption;

// A transport session that hands every send to the test: to the partner record, or into a list.
class LoopbackSession : public rdtest::FakeRemoteSession {
public:
    struct Sent {
        uint16_t type;
        uint32_t length;
        uint32_t selector;
        bool operator==(const Sent&) const = default;
    };

    LoopbackSession() : FakeRemoteSession(Dir_Outgoing, SessionType_RoutingSession) {}

    void SendCmd(const CCommand& command, Handler completion, Handler ackHandler, uint32_t selector) override
    {
        CCommand copy = command;
        std::function<void(const CCommand&)> deliver;
        {
            std::lock_guard held(m_Lock);
            if (m_Alter)
                m_Alter(copy);
            m_Sent.push_back({copy.GetType(), copy.GetLength(), selector});
            deliver = m_Deliver;
        }
        for (Handler* handler : {&completion, &ackHandler})
            if (*handler)
                GetStrand().Post([done = std::move(*handler)] { done({}); });
        if (deliver)
            deliver(copy);
    }

    void SetDeliver(std::function<void(const CCommand&)> deliver)
    {
        std::lock_guard held(m_Lock);
        m_Deliver = std::move(deliver);
    }
    void SetAlter(std::function<void(CCommand&)> alter)
    {
        std::lock_guard held(m_Lock);
        m_Alter = std::move(alter);
    }
    std::vector<Sent> SentCommands() const
    {
        std::lock_guard held(m_Lock);
        return m_Sent;
    }
    std::vector<uint16_t> SentTypes() const
    {
        std::vector<uint16_t> types;
        for (const Sent& sent : SentCommands())
            types.push_back(sent.type);
        return types;
    }

private:
    mutable std::mutex m_Lock;
    std::function<void(const CCommand&)> m_Deliver;
    std::function<void(CCommand&)> m_Alter;
    std::vector<Sent> m_Sent;
};

// One side: its record, its transport session and the negotiation it owns, released at the first
// result as the routing handler does.
struct Side {
    std::shared_ptr<RDSessionInformation> record;
    std::shared_ptr<LoopbackSession> transport = std::make_shared<LoopbackSession>();

    std::shared_ptr<EncryptionNegotiation> Create(uint32_t version, uint32_t role)
    {
        std::shared_ptr<EncryptionNegotiation> made;
        rdtest::RunOnStrand(transport->GetStrand(), [&] {
            made = EncryptionNegotiation::Create(version, record, role, [this](bool success) {
                std::lock_guard held(lock);
                results.push_back(success);
                negotiation.reset();
            });
            std::lock_guard held(lock);
            negotiation = made;
        });
        return made;
    }
    void OnStrand(const std::function<void()>& work) { rdtest::RunOnStrand(transport->GetStrand(), work); }
    // The partner's command as the receiver sees it, on the strand; whether something took it.
    bool Receive(const CCommand& command)
    {
        bool taken = false;
        OnStrand([&] { taken = record->CCommandReceiverMember->ReceiveCCommand(command); });
        return taken;
    }
    std::vector<bool> Results()
    {
        std::lock_guard held(lock);
        return results;
    }
    bool Holds()
    {
        std::lock_guard held(lock);
        return negotiation != nullptr;
    }
    bool Finished() { return !Results().empty(); }
    void Settle() { rdtest::SettleStrand(transport->GetStrand()); }

    std::mutex lock;
    std::shared_ptr<EncryptionNegotiation> negotiation;
    std::vector<bool> results;
};

std::vector<uint8_t> OwnBlob(int kind)
{
    std::vector<uint8_t> blob(rdhelper::CEncryption::PublicKeyBlobSize);
    uint32_t length = uint32_t(blob.size());
    EXPECT_TRUE(rdhelper::CEncryption::ExportPublicKey(kind, blob.data(), length));
    blob.resize(length);
    return blob;
}

rdhelper::ByteArrayTuple Tuple(const std::vector<uint8_t>& bytes)
{
    auto tuple = rdhelper::ByteArrayTuple::Allocate(uint32_t(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), tuple.data.get());
    return tuple;
}

template <class Response>
Response KeyAnswer(uint32_t result, const std::vector<uint8_t>& key = {})
{
    Response response;
    response.result = result;
    if (result == Response::kOK) {
        response.keyData = Tuple(key);
        response.keyLength = response.keyData.length;
    }
    return response;
}

// What the key source was asked, and its answers given at once on the I/O worker.
struct MasterKeys {
    MasterKeys()
    {
        NegotiateEncryptionV1::SetMasterKeySourceForTesting(
            {[this](uint32_t id, std::function<void(const rdnetwork::GetPublicKeyResponse&)> done) {
                 Asked("public", id);
                 boost::asio::post(*rdhelper::CIOService::GetIOService(), [done, answer = publicKey] { done(answer); });
             },
             [this](uint32_t id, std::function<void(const rdnetwork::GetSignatureKeyResponse&)> done) {
                 Asked("signature", id);
                 boost::asio::post(*rdhelper::CIOService::GetIOService(),
                                   [done, answer = signatureKey] { done(answer); });
             }});
    }
    ~MasterKeys() { NegotiateEncryptionV1::SetMasterKeySourceForTesting({}); }
    void Asked(const std::string& kind, uint32_t id)
    {
        std::lock_guard held(lock);
        asked.push_back(kind + " " + std::to_string(id));
    }
    std::vector<std::string> Asked()
    {
        std::lock_guard held(lock);
        return asked;
    }

    rdnetwork::GetPublicKeyResponse publicKey;
    rdnetwork::GetSignatureKeyResponse signatureKey;
    std::mutex lock;
    std::vector<std::string> asked;
};

// Both sides run in this process and share its legacy key pairs: each is the other's partner.
class EncryptionNegotiationTest : public testing::Test {
protected:
    static constexpr uint32_t kIdA = 111222333;
    static constexpr uint32_t kIdB = 444555666;
    static constexpr int32_t kOSSessionA = 501;

    EncryptionNegotiationTest()
    {
        EXPECT_TRUE(rdhelper::CEncryption::SetPrivateKeys(rdtest::TestExchangePrivateKey,
                                                          sizeof rdtest::TestExchangePrivateKey,
                                                          rdtest::TestSignaturePrivateKey,
                                                          sizeof rdtest::TestSignaturePrivateKey));
        rdnetwork::InterProcessNetworkInstance.Set(processes);
        for (Side* side : {&a, &b})
            side->record = registry.CreateSession(0);
        Attach(a, 11, kIdB);
        Attach(b, 22, kIdA);
        a.record->OSSessionID = kOSSessionA;
        a.record->RouteBuffer = Tuple(OwnBlob(0));
        b.record->RequestBuffer = Tuple(OwnBlob(rdhelper::CEncryption::KeyKindSignature));
    }
    ~EncryptionNegotiationTest() override
    {
        for (Side* side : {&a, &b})
            side->Settle();
        rdnetwork::InterProcessNetworkInstance.Reset();
        registry.Shutdown();
    }

    static void Attach(Side& side, uint64_t remoteSessionID, uint32_t partnerID)
    {
        side.record->RemoteSession = side.transport;
        side.record->RemoteSessionID = remoteSessionID;
        side.record->PartnerID = partnerID;
    }
    // Each side's sends reach the other's receiver on the other's strand.
    void Connect()
    {
        for (auto [from, to] : {std::pair{&a, &b}, std::pair{&b, &a}})
            from->transport->SetDeliver([to = to](const CCommand& command) {
                to->transport->GetStrand().Post(
                    [to, command] { to->record->CCommandReceiverMember->ReceiveCCommand(command); });
            });
    }
    void Negotiate()
    {
        Connect();
        b.Create(1, EncryptionNegotiation::kRoleResponder);
        const auto initiator = a.Create(1, EncryptionNegotiation::kRoleInitiator);
        a.OnStrand([&] { initiator->RequestEncryption(); });
    }
    bool BothFinished()
    {
        const bool finished = rdtest::Eventually([&] { return a.Finished() && b.Finished(); });
        a.Settle();
        b.Settle();
        return finished;
    }
    int Logged(const std::string& text) const { return rdtest::CountContaining(log.Lines(), text); }

    rdtest::LogCapture log;
    std::shared_ptr<rdtest::RecordingInterProcessNetwork> processes =
        std::make_shared<rdtest::RecordingInterProcessNetwork>();
    rdnetwork::RDSessionInformationManager registry;
    Side a;
    Side b;
};

// One side's outgoing key stream against the other's incoming one, from the start of the stream
// and from a packet position.
void ExpectKeysAgree(rdhelper::CAESEncryption& from, rdhelper::CAESEncryption& to)
{
    const std::string plain = "numbered legacy data, both ways";
    for (const uint64_t position : {uint64_t(0), (uint64_t(7) << 32) | 3}) {
        std::vector<uint8_t> bytes(plain.begin(), plain.end());
        ASSERT_TRUE(from.Crypt(bytes.data(), uint32_t(bytes.size()), position));
        EXPECT_NE(std::string(bytes.begin(), bytes.end()), plain);
        ASSERT_TRUE(to.Crypt2(bytes.data(), uint32_t(bytes.size()), position));
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), plain) << position;
    }
}

std::vector<uint8_t> Unit(const rdhelper::CAESEncryption& cipher, bool second)
{
    std::vector<uint8_t> unit(48);
    uint32_t length = 48;
    EXPECT_TRUE(second ? cipher.GetKey2(unit.data(), length) : cipher.GetKey(unit.data(), length));
    return unit;
}

TEST_F(EncryptionNegotiationTest, BothSidesEndWithTheSameKeysOnceTheResponderConfirms)
{
    Negotiate();
    ASSERT_TRUE(BothFinished());
    EXPECT_EQ(a.Results(), std::vector<bool>{true});
    EXPECT_EQ(b.Results(), std::vector<bool>{true});
    EXPECT_FALSE(a.Holds() || b.Holds());
    EXPECT_EQ(a.record->EncryptionStatus.load(), EncryptionNegotiation::kStatusKeyInPlace);
    EXPECT_EQ(b.record->EncryptionStatus.load(), EncryptionNegotiation::kStatusKeyInPlace);
    EXPECT_EQ(a.transport->SentCommands(), (std::vector<LoopbackSession::Sent>{{kRequest, 532, 1003}}));
    EXPECT_EQ(b.transport->SentCommands(), (std::vector<LoopbackSession::Sent>{{kConfirm, 0, 1003}}));

    ASSERT_TRUE(a.record->SessionKey && b.record->SessionKey);
    EXPECT_EQ(Unit(*a.record->SessionKey, false), Unit(*b.record->SessionKey, true)) << "unit A";
    EXPECT_EQ(Unit(*a.record->SessionKey, true), Unit(*b.record->SessionKey, false)) << "unit B";
    ExpectKeysAgree(*a.record->SessionKey, *b.record->SessionKey);
    ExpectKeysAgree(*b.record->SessionKey, *a.record->SessionKey);

    const auto sent = processes->SentCommands();
    ASSERT_EQ(sent.size(), 1u) << "only the initiator's GUI hears of it";
    EXPECT_EQ(sent[0].command.GetType(), 7);
    EXPECT_EQ(sent[0].command.GetParamString(1).value, rdnetwork::NegotiateEncryptionBase::kTextEncryptActivated);
    EXPECT_EQ(sent[0].command.GetParamU32(2).value, 0u);
    EXPECT_EQ(sent[0].processTypeMask, 2u);
    EXPECT_EQ(sent[0].session, kOSSessionA);
    EXPECT_EQ(Logged("Creating 256 Bit AES session key"), 1);
    EXPECT_EQ(Logged("NegotiateEncryptionV1[22]::ParseRequestEncryptionStruct(): Received encrypted and signed AES "
                     "256Bit session key"),
              1);
    EXPECT_EQ(Logged("Session key successfully decrypted, signature check ok"), 1);
    EXPECT_EQ(Logged("Encryption confirmed by partner"), 1);

    // Later negotiation commands are no longer offered to the released negotiations.
    EXPECT_FALSE(a.Receive(CCommand(kConfirm)));
    EXPECT_FALSE(b.Receive(CCommand(EncryptionNegotiation::kCmdRequestEncryption2)));
}

TEST_F(EncryptionNegotiationTest, KeysMissingFromTheRecordComeFromTheMaster)
{
    MasterKeys master;
    master.publicKey = KeyAnswer<rdnetwork::GetPublicKeyResponse>(1, OwnBlob(0));
    master.signatureKey =
        KeyAnswer<rdnetwork::GetSignatureKeyResponse>(1, OwnBlob(rdhelper::CEncryption::KeyKindSignature));
    a.record->RouteBuffer = {};
    b.record->RequestBuffer = {};
    Negotiate();
    ASSERT_TRUE(BothFinished());
    EXPECT_EQ(a.Results(), std::vector<bool>{true});
    EXPECT_EQ(b.Results(), std::vector<bool>{true});
    EXPECT_EQ(master.Asked(), (std::vector<std::string>{"public 444555666", "signature 111222333"}));
    ExpectKeysAgree(*a.record->SessionKey, *b.record->SessionKey);
}

// A request changed on its way, or refused by its header: the responder answers
// CMD_ENCRYPTIONREQUESTFAILED, both report failure and neither is ready.
TEST_F(EncryptionNegotiationTest, ARequestThatDoesNotCheckOutFailsBothSides)
{
    const struct {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> alter;
        std::string line;
    } cases[] = {
        {"a confirmation byte", [](auto& bytes) { bytes[526] ^= 0x01; },
         "NegotiateEncryptionV1[22]::CmdRequestEncryptionInternal(): session key not successfully decrypted!"},
        {"a byte of the encrypted keys", [](auto& bytes) { bytes[12 + 4 + 40] ^= 0x80; },
         "NegotiateEncryptionV1[22]::CmdRequestEncryptionInternal(): DecryptAndVerifySign failed!"},
        {"the mode", [](auto& bytes) { rdhelper::WriteLittleEndian<uint32_t>(bytes.data(), 2); },
         "NegotiateEncryptionV1[22]::ParseRequestEncryptionStruct(): unknown encryption mode 2"},
        {"the key size", [](auto& bytes) { rdhelper::WriteLittleEndian<uint32_t>(bytes.data() + 4, 128); },
         "NegotiateEncryptionV1[22]::ParseRequestEncryptionStruct(): invalid BitKeylen=128"},
        {"an envelope length below the least", [](auto& bytes) { rdhelper::WriteLittleEndian<uint32_t>(bytes.data() + 8, 127); },
         "NegotiateEncryptionV1[22]::ParseRequestEncryptionStruct(): invalid CryptedKeylen=127"},
        {"an envelope length above the room", [](auto& bytes) { rdhelper::WriteLittleEndian<uint32_t>(bytes.data() + 8, 513); },
         "NegotiateEncryptionV1[22]::ParseRequestEncryptionStruct(): invalid CryptedKeylen=513"},
        {"an envelope length that cuts the envelope", [](auto& bytes) { rdhelper::WriteLittleEndian<uint32_t>(bytes.data() + 8, 128); },
         "NegotiateEncryptionV1[22]::CmdRequestEncryptionInternal(): DecryptAndVerifySign failed!"},
        {"a short payload", [](auto& bytes) { bytes.resize(528); },
         "NegotiateEncryptionV1[22]::ParseRequestEncryptionStruct(): invalid CCommand length = 528"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rdtest::LogCapture caseLog;
        Side initiator;
        Side responder;
        for (auto [side, id, partner] : {std::tuple{&initiator, 11, kIdB}, std::tuple{&responder, 22, kIdA}}) {
            side->record = registry.CreateSession(0);
            Attach(*side, id, partner);
        }
        initiator.record->RouteBuffer = a.record->RouteBuffer;
        responder.record->RequestBuffer = b.record->RequestBuffer;
        initiator.transport->SetAlter([&c](CCommand& command) {
            std::vector<uint8_t> bytes(command.GetData(), command.GetData() + command.GetLength());
            c.alter(bytes);
            command.Assign(command.GetType(), bytes.data(), uint32_t(bytes.size()));
        });
        initiator.transport->SetDeliver([&responder](const CCommand& command) {
            responder.transport->GetStrand().Post(
                [&responder, command] { responder.record->CCommandReceiverMember->ReceiveCCommand(command); });
        });
        responder.transport->SetDeliver([&initiator](const CCommand& command) {
            initiator.transport->GetStrand().Post(
                [&initiator, command] { initiator.record->CCommandReceiverMember->ReceiveCCommand(command); });
        });
        responder.Create(1, EncryptionNegotiation::kRoleResponder);
        const auto started = initiator.Create(1, EncryptionNegotiation::kRoleInitiator);
        initiator.OnStrand([&] { started->RequestEncryption(); });

        ASSERT_TRUE(rdtest::Eventually([&] { return initiator.Finished() && responder.Finished(); }));
        initiator.Settle();
        responder.Settle();
        EXPECT_EQ(responder.transport->SentTypes(), std::vector<uint16_t>{kFailed});
        EXPECT_EQ(responder.Results(), std::vector<bool>{false});
        EXPECT_EQ(initiator.Results(), std::vector<bool>{false});
        EXPECT_EQ(responder.record->EncryptionStatus.load(), EncryptionNegotiation::kStatusNoKey);
        EXPECT_EQ(initiator.record->EncryptionStatus.load(), EncryptionNegotiation::kStatusAwaitingConfirmation);
        EXPECT_FALSE(initiator.record->IsEncryptionReady() || responder.record->IsEncryptionReady());
        EXPECT_EQ(rdtest::CountContaining(caseLog.Lines(), "!! " + c.line), 1);
        EXPECT_EQ(rdtest::CountContaining(caseLog.Lines(),
                                          "!! NegotiateEncryptionBase[11]::ReceivedEncryptCommand(): Encryption failed "
                                          "by partner, terminating session"),
                  1);
    }
}

TEST_F(EncryptionNegotiationTest, ALongerRequestIsReadUpToItsSizeAndAnEnvelopeLengthOf512Passes)
{
    a.transport->SetAlter([](CCommand& command) {
        std::vector<uint8_t> bytes(command.GetData(), command.GetData() + command.GetLength());
        rdhelper::WriteLittleEndian<uint32_t>(bytes.data() + 8, 512);
        bytes.resize(600, 0xEE);
        command.Assign(command.GetType(), bytes.data(), uint32_t(bytes.size()));
    });
    Negotiate();
    ASSERT_TRUE(BothFinished());
    EXPECT_EQ(b.Results(), std::vector<bool>{true});
    EXPECT_EQ(a.Results(), std::vector<bool>{true});
    EXPECT_EQ(Logged("NegotiateEncryptionV1[22]::ParseRequestEncryptionStruct(): unexpected length 600"), 1);
}

TEST_F(EncryptionNegotiationTest, CreateKnowsTwoVersionsAndMarksOnlyTheInitiatorAsWaiting)
{
    for (const uint32_t version : {0u, 3u}) {
        EXPECT_EQ(a.Create(version, EncryptionNegotiation::kRoleInitiator), nullptr) << version;
        EXPECT_EQ(a.record->CCommandReceiverMember->FilterSignal.num_slots(), 0u);
        EXPECT_EQ(a.record->EncryptionStatus.load(), 0u);
    }
    EXPECT_EQ(EncryptionNegotiation::Create(1, nullptr, 1, {}), nullptr);

    ASSERT_NE(a.Create(1, EncryptionNegotiation::kRoleInitiator), nullptr);
    ASSERT_NE(b.Create(1, EncryptionNegotiation::kRoleResponder), nullptr);
    EXPECT_EQ(a.record->EncryptionStatus.load(), EncryptionNegotiation::kStatusAwaitingConfirmation);
    EXPECT_EQ(b.record->EncryptionStatus.load(), EncryptionNegotiation::kStatusNoKey);
    EXPECT_EQ(a.record->CCommandReceiverMember->FilterSignal.num_slots(), 1u);
    EXPECT_FALSE(a.Receive(CCommand(200))) << "a type the negotiation does not know goes on";
    EXPECT_TRUE(a.Results().empty());
}

// The commands both versions share, at either side and at any moment.
TEST_F(EncryptionNegotiationTest, RefusalsAndFailureNoticesAreTakenAndReportedOnce)
{
    const struct {
        uint32_t role;
        std::vector<uint16_t> received;
        std::string line;
    } cases[] = {
        {EncryptionNegotiation::kRoleInitiator, {kNoEncryption},
         "!! NegotiateEncryptionBase[11]::ReceivedEncryptCommand(): CMD_REQUESTNOENCRYPTION rejected!"},
        {EncryptionNegotiation::kRoleResponder, {kNoEncryption},
         "!! NegotiateEncryptionBase[11]::ReceivedEncryptCommand(): CMD_REQUESTNOENCRYPTION rejected!"},
        {EncryptionNegotiation::kRoleInitiator, {kFailed, kFailed},
         "!! NegotiateEncryptionBase[11]::ReceivedEncryptCommand(): Encryption failed by partner, terminating session"},
        {EncryptionNegotiation::kRoleResponder, {kConfirm}, "!! CmdConfirmEncryption: invalid encryption status 0"},
        // Before its request went out the initiator has no key the partner could confirm.
        {EncryptionNegotiation::kRoleInitiator, {kConfirm},
         "!! NegotiateEncryptionV1[11]::CmdConfirmEncryption(): confirmation before the session key was sent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        rdtest::LogCapture caseLog;
        Side side;
        side.record = registry.CreateSession(0);
        Attach(side, 11, kIdB);
        // The negotiation is held here, so that a second notice still reaches it.
        const auto held = side.Create(1, c.role);
        for (const uint16_t type : c.received)
            EXPECT_TRUE(side.Receive(CCommand(type)));
        EXPECT_EQ(side.Results(), std::vector<bool>{false});
        EXPECT_EQ(rdtest::CountContaining(caseLog.Lines(), c.line), int(c.received.size()));
        EXPECT_NE(side.record->EncryptionStatus.load(), EncryptionNegotiation::kStatusKeyInPlace);
        EXPECT_TRUE(side.transport->SentTypes().empty());
    }
}

TEST_F(EncryptionNegotiationTest, ARequestReachingTheInitiatorIsIgnored)
{
    Connect();
    const auto held = a.Create(1, EncryptionNegotiation::kRoleInitiator);
    std::vector<uint8_t> request(532, 0);
    EXPECT_TRUE(a.Receive(CCommand(kRequest, request.data(), uint32_t(request.size()))));
    EXPECT_TRUE(a.Results().empty());
    EXPECT_TRUE(a.transport->SentTypes().empty());
    EXPECT_EQ(Logged("!! NegotiateEncryptionV1[11]:CmdRequestEncryptionV1(): invalid encryption status 3"), 1);
}

// Failures of the initiator before anything is sent, and of a master without the partner's key.
TEST_F(EncryptionNegotiationTest, AnInitiatorWithoutThePartnersKeyFailsAndSendsNothing)
{
    MasterKeys master;
    const struct {
        const char* what;
        std::vector<uint8_t> routeBuffer;
        int32_t masterCode;
        std::string line;
    } cases[] = {
        {"malformed route buffer", {1, 2, 3, 4, 5, 6, 7, 8}, 1,
         "!! NegotiateEncryptionV1[11]::RequestEncryptionHasKey(): partners public key not available"},
        {"master answer not OK", {}, 2,
         "!! NegotiateEncryptionV1[11]::RequestEncryptionHasKey(): partners public key not available"},
        {"master unreachable", {}, 3,
         "!! NegotiateEncryptionV1[11]::RequestEncryptionHasKey(): partners public key not available"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rdtest::LogCapture caseLog;
        master.publicKey = KeyAnswer<rdnetwork::GetPublicKeyResponse>(c.masterCode, OwnBlob(0));
        Side side;
        side.record = registry.CreateSession(0);
        Attach(side, 11, kIdB);
        side.record->RouteBuffer = Tuple(c.routeBuffer);
        const auto started = side.Create(1, EncryptionNegotiation::kRoleInitiator);
        side.OnStrand([&] { started->RequestEncryption(); });
        ASSERT_TRUE(rdtest::Eventually([&] { return side.Finished(); }));
        side.Settle();
        EXPECT_EQ(side.Results(), std::vector<bool>{false});
        EXPECT_TRUE(side.transport->SentTypes().empty());
        EXPECT_EQ(rdtest::CountContaining(caseLog.Lines(), c.line), 1);
    }

    Side detached;
    detached.record = registry.CreateSession(0);
    const auto started = detached.Create(1, EncryptionNegotiation::kRoleInitiator);
    started->RequestEncryption();
    EXPECT_EQ(detached.Results(), std::vector<bool>{false}) << "no transport session";
}

TEST_F(EncryptionNegotiationTest, AResponderWhoseMasterHasNoSignatureKeyRefuses)
{
    MasterKeys master;
    for (const int32_t code : {2, 3}) {
        SCOPED_TRACE(code);
        master.signatureKey = KeyAnswer<rdnetwork::GetSignatureKeyResponse>(code);
        Side responder;
        responder.record = registry.CreateSession(0);
        Attach(responder, 22, kIdA);
        responder.Create(1, EncryptionNegotiation::kRoleResponder);

        rdhelper::CAESEncryption partner;
        std::vector<uint8_t> request;
        std::string error;
        ASSERT_TRUE(rdtest::PartnerEncryptionV1::BuildRequest(partner, OwnBlob(0), "RDMK", request, error)) << error;
        EXPECT_TRUE(responder.Receive(CCommand(kRequest, request.data(), uint32_t(request.size()))));
        ASSERT_TRUE(rdtest::Eventually([&] { return responder.Finished(); }));
        responder.Settle();
        EXPECT_EQ(responder.Results(), std::vector<bool>{false});
        EXPECT_EQ(responder.transport->SentTypes(), std::vector<uint16_t>{kFailed});
    }
    EXPECT_EQ(master.Asked(), (std::vector<std::string>{"signature 111222333", "signature 111222333"}));
}

// A partner that repeats its request while the responder waits for the master's key must not make
// the responder ask the master again for each copy; the one answer completes the negotiation.
TEST_F(EncryptionNegotiationTest, RepeatedRequestsDuringTheKeyLookupAskTheMasterOnce)
{
    std::mutex lock;
    std::vector<std::function<void(const rdnetwork::GetSignatureKeyResponse&)>> lookups;
    NegotiateEncryptionV1::SetMasterKeySourceForTesting(
        {{}, [&](uint32_t, std::function<void(const rdnetwork::GetSignatureKeyResponse&)> done) {
             std::lock_guard held(lock);
             lookups.push_back(std::move(done));
         }});
    struct Restore {
        ~Restore() { NegotiateEncryptionV1::SetMasterKeySourceForTesting({}); }
    } restore;
    b.record->RequestBuffer = {};
    b.Create(1, EncryptionNegotiation::kRoleResponder);

    rdhelper::CAESEncryption partner;
    std::vector<uint8_t> request;
    std::string error;
    ASSERT_TRUE(rdtest::PartnerEncryptionV1::BuildRequest(partner, OwnBlob(0), "RDMK", request, error)) << error;
    for (int copy = 0; copy < 50; ++copy)
        EXPECT_TRUE(b.Receive(CCommand(kRequest, request.data(), uint32_t(request.size()))));
    std::function<void(const rdnetwork::GetSignatureKeyResponse&)> answer;
    {
        std::lock_guard held(lock);
        ASSERT_EQ(lookups.size(), 1u);
        answer = lookups.front();
    }
    answer(KeyAnswer<rdnetwork::GetSignatureKeyResponse>(1, OwnBlob(rdhelper::CEncryption::KeyKindSignature)));
    ASSERT_TRUE(rdtest::Eventually([&] { return b.Finished(); }));
    b.Settle();
    EXPECT_EQ(b.Results(), std::vector<bool>{true});
    EXPECT_EQ(b.transport->SentTypes(), std::vector<uint16_t>{kConfirm});
    ExpectKeysAgree(partner, *b.record->SessionKey);
}

// Without machine settings there is no secure network to run the handshake over.
TEST_F(EncryptionNegotiationTest, VersionTwoWithoutASecureNetworkFailsAfterCreateHasReturned)
{
    const auto made = a.Create(2, EncryptionNegotiation::kRoleInitiator);
    ASSERT_NE(made, nullptr);
    ASSERT_TRUE(rdtest::Eventually([&] { return a.Finished(); }));
    EXPECT_EQ(a.Results(), std::vector<bool>{false});
    EXPECT_FALSE(a.Holds()) << "the result came after the owner held the object, which it then released";
    EXPECT_EQ(Logged("!! NegotiateEncryptionV2[11]::Create(): no secure network, negotiation failed"), 1);
}

// The partner-side helper against a real responder, over a queue of commands as a scripted
// partner would see them.
TEST_F(EncryptionNegotiationTest, ThePartnerHelperBringsAResponderIntoTheEncryptedState)
{
    std::mutex lock;
    std::condition_variable changed;
    std::deque<CCommand> fromProgram;
    b.transport->SetDeliver([&](const CCommand& command) {
        std::lock_guard held(lock);
        fromProgram.push_back(command);
        changed.notify_all();
    });
    const rdtest::PartnerEncryptionV1::Send send = [&](const CCommand& command) {
        b.transport->GetStrand().Post([this, command] { b.record->CCommandReceiverMember->ReceiveCCommand(command); });
    };
    const rdtest::PartnerEncryptionV1::Receive receive = [&]() -> std::optional<CCommand> {
        std::unique_lock held(lock);
        if (!changed.wait_for(held, std::chrono::seconds(20), [&] { return !fromProgram.empty(); }))
            return std::nullopt;
        CCommand next = fromProgram.front();
        fromProgram.pop_front();
        return next;
    };
    const rdtest::PartnerEncryptionV1::Keys keys{OwnBlob(0), {}, {}};

    b.Create(1, EncryptionNegotiation::kRoleResponder);
    {
        std::lock_guard held(lock);
        fromProgram.push_back(CCommand(90));
    }
    const auto result = rdtest::PartnerEncryptionV1::Run(send, receive, keys);
    ASSERT_TRUE(result.Confirmed()) << result.error;
    ASSERT_EQ(result.passedOver.size(), 1u);
    EXPECT_EQ(result.passedOver[0].GetType(), 90);
    ASSERT_TRUE(rdtest::Eventually([&] { return b.Finished(); }));
    EXPECT_EQ(b.Results(), std::vector<bool>{true});
    ExpectKeysAgree(*result.sessionKey, *b.record->SessionKey);
    ExpectKeysAgree(*b.record->SessionKey, *result.sessionKey);

    // A partner that holds another confirmation text is refused.
    Side other;
    other.record = registry.CreateSession(0);
    Attach(other, 33, kIdA);
    other.record->RequestBuffer = b.record->RequestBuffer;
    other.transport->SetDeliver([&](const CCommand& command) {
        std::lock_guard held(lock);
        fromProgram.push_back(command);
        changed.notify_all();
    });
    other.Create(1, EncryptionNegotiation::kRoleResponder);
    const auto refused = rdtest::PartnerEncryptionV1::Run(
        [&](const CCommand& command) {
            other.transport->GetStrand().Post(
                [&other, command] { other.record->CCommandReceiverMember->ReceiveCCommand(command); });
        },
        receive, keys, {"ABCD", {}});
    EXPECT_EQ(refused.answer, kFailed);
    EXPECT_EQ(refused.sessionKey, nullptr);
    ASSERT_TRUE(rdtest::Eventually([&] { return other.Finished(); }));
    EXPECT_EQ(other.Results(), std::vector<bool>{false});
}

TEST(NegotiateEncryptionV1Settings, TheConfirmationTextIsFourPrintableCharactersOrTheDefault)
{
    const auto text = [](const std::wstring& setting) {
        const auto bytes = NegotiateEncryptionV1::ToConfirmationText(setting);
        return std::string(bytes.begin(), bytes.end());
    };
    EXPECT_EQ(text(L"ABCD"), std::string("ABCD\0", 5));
    EXPECT_EQ(text(L"a1?~"), std::string("a1?~\0", 5));
    for (const std::wstring& unusable : {std::wstring(), std::wstring(L"ABC"), std::wstring(L"ABCDE"),
                                         std::wstring(L"AB D"), std::wstring(L"AB\x00e9D")})
        EXPECT_EQ(text(unusable), std::string(NegotiateEncryptionV1::kDefaultConfirmationText) + '\0');
}

TEST(RequestEncryptionStructTest, FieldsSitAtTheirOffsetsAndAShortPayloadLeavesZeros)
{
    RequestEncryptionStruct request;
    request.EncryptionMode = 1;
    request.BitKeylen = 256;
    request.CryptedKeylen = 392;
    request.CryptedKey[0] = 0xA1;
    request.CryptedKey[511] = 0xA2;
    request.KeyConfirmation[0] = 0xC1;
    request.KeyConfirmation[7] = 0xC2;
    const auto bytes = request.ToBytes();
    const std::pair<std::size_t, uint8_t> expected[] = {{0, 1},     {4, 0},      {5, 1},      {8, 0x88},
                                                        {9, 1},     {12, 0xA1},  {523, 0xA2}, {524, 0xC1},
                                                        {531, 0xC2}};
    for (const auto& [offset, value] : expected)
        EXPECT_EQ(bytes[offset], value) << offset;
    EXPECT_EQ(RequestEncryptionStruct::FromBytes(bytes.data(), bytes.size()), request);

    auto shortened = request;
    shortened.KeyConfirmation = {0xC1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(RequestEncryptionStruct::FromBytes(bytes.data(), 525), shortened);
}

} // namespace
