#include "network/NegotiateEncryptionV2.h"

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/LogRepeatLimiter.h"
#include "crypto/CAESEncryption.h"
#include "crypto/SecureNetworkCommands.h"
#include "crypto/SecureNetworkConnection.h"
#include "crypto/SecureNetworkImplementation.h"
#include "ipc/CIOService.h"
#include "network/CCommandReceiver.h"
#include "network/ISecureNetworkRouter.h"
#include "network/MachineSettings.h"
#include "network/NetworkSingletons.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "network/SecureNetwork.h"
#include "network/SecureNetworkSender.h"
#include "network/SessionControl.h"
#include "platform/MonotonicClock.h"
#include "support/Eventually.h"
#include "support/FakeCertificateProvider.h"
#include "support/FakeRemoteSession.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/LoopbackSecureNetwork.h"
#include "support/MemoryStorage.h"
#include "support/RecordingInterProcessNetwork.h"
#include "support/StrandWork.h"
#include "support/TestCertificates.h"

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

using rdhelper::BCommand;
using rdhelper::CCommand;
using rdnetwork::EncryptionNegotiation;
using rdnetwork::NegotiateEncryptionV2;
using rdnetwork::RDSessionInformation;

namespace {

namespace SecureCmd = rdhelper::SecureNetworkCommands;
constexpr uint16_t kStep = EncryptionNegotiation::kCmdRequestEncryption2;
constexpr uint16_t kConfirmed = EncryptionNegotiation::kCmdConfirmEncryption;

// The routers as far as the negotiation needs them: the certificate provider, and the time.
// The partners' handshake travels through their session, never through here.
class ProviderOnlyRouter : public rdnetwork::ISecureNetworkRouter {
public:
    explicit ProviderOnlyRouter(std::shared_ptr<rdtest::FakeCertificateProvider> provider)
        : m_Provider(std::move(provider))
    {
    }
    void SendRouterCommand(uint32_t senderID, uint32_t destinationID, const BCommand& command,
                           ResponseCallback callback) override
    {
        std::optional<BCommand> answer;
        if (destinationID == rdtest::FakeCertificateProvider::kID)
            answer = m_Provider->Answer(senderID, command);
        if (!callback)
            return;
        boost::asio::post(*rdhelper::CIOService::GetIOService(), [callback, answer] {
            if (answer)
                callback({}, *answer);
            else
                callback(rdrcmd::MakeErrorCode(rdrcmd::Error_NoRoute), BCommand());
        });
    }
    void RequestRouterTime(TimeCallback callback) override
    {
        boost::asio::post(*rdhelper::CIOService::GetIOService(), [callback] { callback(rdtest::LoopbackNow()); });
    }
    std::vector<uint32_t> GetAdditionalIDs() override { return {}; }

private:
    const std::shared_ptr<rdtest::FakeCertificateProvider> m_Provider;
};

// The session's transport: what is sent goes to the partner's receiver (through an optional
// edit), and the reasons it was ended with are kept.
class TunnelSession : public rdtest::FakeRemoteSession {
public:
    TunnelSession() : FakeRemoteSession(Dir_Outgoing, SessionType_RoutingSession) {}

    void SendCmd(const CCommand& command, Handler completion, Handler ackHandler, uint32_t) override
    {
        CCommand copy = command;
        std::function<void(const CCommand&)> deliver;
        {
            std::lock_guard held(m_Lock);
            if (m_Edit)
                m_Edit(copy);
            m_Sent.push_back(copy.GetType());
            deliver = m_Deliver;
        }
        for (Handler* handler : {&completion, &ackHandler})
            if (*handler)
                GetStrand().Post([done = std::move(*handler)] { done({}); });
        if (deliver)
            deliver(copy);
    }
    void Disconnect(uint32_t reason) override
    {
        std::lock_guard held(m_Lock);
        m_Reasons.push_back(reason);
    }

    void SetDeliver(std::function<void(const CCommand&)> deliver)
    {
        std::lock_guard held(m_Lock);
        m_Deliver = std::move(deliver);
    }
    void SetEdit(std::function<void(CCommand&)> edit)
    {
        std::lock_guard held(m_Lock);
        m_Edit = std::move(edit);
    }
    std::vector<uint16_t> Sent() const
    {
        std::lock_guard held(m_Lock);
        return m_Sent;
    }
    std::vector<uint32_t> Reasons() const
    {
        std::lock_guard held(m_Lock);
        return m_Reasons;
    }

private:
    mutable std::mutex m_Lock;
    std::function<void(const CCommand&)> m_Deliver;
    std::function<void(CCommand&)> m_Edit;
    std::vector<uint16_t> m_Sent;
    std::vector<uint32_t> m_Reasons;
};

// One partner: its machine (settings with its client ID, key pair, certificate state) and its
// session with the negotiation, released at the first result as the routing handler does.
struct V2Side {
    uint32_t id = 0;
    std::shared_ptr<rdtest::MemoryStorage> storage =
        std::make_shared<rdtest::MemoryStorage>(rdhelper::StorageInterface::ScopeAnyUser);
    std::shared_ptr<rdnetwork::MachineSettings> settings = std::make_shared<rdnetwork::MachineSettings>();
    rdnetwork::SecureNetworkFactory::Environment environment;
    std::shared_ptr<RDSessionInformation> record;
    std::shared_ptr<TunnelSession> transport = std::make_shared<TunnelSession>();

    std::mutex lock;
    std::shared_ptr<EncryptionNegotiation> negotiation;
    std::vector<bool> results;

    std::shared_ptr<EncryptionNegotiation> Create(uint32_t role)
    {
        std::shared_ptr<EncryptionNegotiation> made;
        rdtest::RunOnStrand(transport->GetStrand(), [&] {
            made = EncryptionNegotiation::Create(EncryptionNegotiation::kVersion2, record, role, [this](bool success) {
                std::lock_guard held(lock);
                results.push_back(success);
                negotiation.reset();
            });
            std::lock_guard held(lock);
            negotiation = made;
        });
        return made;
    }
    std::vector<bool> Results()
    {
        std::lock_guard held(lock);
        return results;
    }
    bool Finished() { return !Results().empty(); }
    void Receive(const CCommand& command)
    {
        rdtest::RunOnStrand(transport->GetStrand(),
                            [&] { record->CCommandReceiverMember->ReceiveCCommand(command); });
    }
};

class NegotiateEncryptionV2Test : public testing::Test {
protected:
    static constexpr uint32_t kIdA = 100200300;
    static constexpr uint32_t kIdB = 400500600;
    static constexpr int32_t kOSSessionA = 501;
    static constexpr int32_t kOSSessionB = 502;

    NegotiateEncryptionV2Test()
    {
        rdnetwork::InterProcessNetworkInstance.Set(processes);
        NegotiateEncryptionV2::SetEnvironmentSourceForTesting([this](const RDSessionInformation& session) {
            std::lock_guard held(lock);
            return environments.at(&session);
        });
    }
    ~NegotiateEncryptionV2Test() override
    {
        for (const auto& side : sides)
            rdtest::SettleStrand(side->transport->GetStrand());
        for (const auto& side : sides)
            if (side->environment)
                side->environment.state->implementation->Shutdown();
        NegotiateEncryptionV2::SetEnvironmentSourceForTesting(nullptr);
        rdnetwork::InterProcessNetworkInstance.Reset();
        registry.Shutdown();
    }

    // A machine with its own client ID, key pair and certificate state, and its session's record.
    void Prepare(V2Side& side, uint32_t id, uint32_t partner, uint64_t remoteSessionID, int32_t osSession, int key)
    {
        side.id = id;
        side.settings->SetStorage(side.storage);
        side.settings->SetProperty(rdhelper::Settings::kClientID, int32_t(id), false, rdhelper::ChangedByLogic);
        side.settings->SetProperty(rdnetwork::MachineSettings::kUseTestMasterKeys, true, false,
                                   rdhelper::ChangedByLogic);
        side.environment = {side.settings, std::make_shared<ProviderOnlyRouter>(provider),
                            rdencrypt::SecureNetwork::CreateState()};
        // A key pair made ahead (making one is slow); the certificate comes from the provider.
        rdnetwork::SecureNetwork(side.environment.settings, side.environment.router, side.environment.state)
            .SetCertificateData({rdencrypt::Certificate(), rdtest::CachedRsaKey(key)});
        side.record = registry.CreateSession(0);
        side.record->RemoteSession = side.transport;
        side.record->RemoteSessionID = remoteSessionID;
        side.record->PartnerID = partner;
        side.record->OSSessionID = osSession;
        std::lock_guard held(lock);
        environments[side.record.get()] = side.environment;
    }
    void PreparePair(V2Side& initiator, V2Side& responder)
    {
        Prepare(initiator, kIdA, kIdB, 11, kOSSessionA, 1);
        Prepare(responder, kIdB, kIdA, 22, kOSSessionB, 2);
        // Each side's sends reach the other's receiver on the other's strand.
        for (auto [from, to] : {std::pair{&initiator, &responder}, std::pair{&responder, &initiator}})
            from->transport->SetDeliver([to = to](const CCommand& command) {
                to->transport->GetStrand().Post(
                    [to, command] { to->record->CCommandReceiverMember->ReceiveCCommand(command); });
            });
    }
    // Returns the initiator's negotiation, held also here.
    std::shared_ptr<EncryptionNegotiation> Negotiate(V2Side& initiator, V2Side& responder)
    {
        responder.Create(EncryptionNegotiation::kRoleResponder);
        const auto started = initiator.Create(EncryptionNegotiation::kRoleInitiator);
        rdtest::RunOnStrand(initiator.transport->GetStrand(), [&] { started->RequestEncryption(); });
        return started;
    }
    static bool BothFinished(V2Side& x, V2Side& y)
    {
        const bool finished = rdtest::Eventually([&] { return x.Finished() && y.Finished(); });
        rdtest::SettleStrand(x.transport->GetStrand());
        rdtest::SettleStrand(y.transport->GetStrand());
        return finished;
    }
    std::vector<std::wstring> StatusTexts(int32_t osSession) const
    {
        std::vector<std::wstring> texts;
        for (const auto& sent : processes->SentCommands())
            if (sent.session == osSession && sent.command.GetType() == 7)
                texts.push_back(sent.command.GetParamString(1).value);
        return texts;
    }

    rdplatform::ScopedManualClock clock;
    std::shared_ptr<rdtest::FakeCertificateProvider> provider = std::make_shared<rdtest::FakeCertificateProvider>();
    std::shared_ptr<rdtest::RecordingInterProcessNetwork> processes =
        std::make_shared<rdtest::RecordingInterProcessNetwork>();
    rdnetwork::RDSessionInformationManager registry;
    std::mutex lock;
    std::map<const RDSessionInformation*, rdnetwork::SecureNetworkFactory::Environment> environments;
    std::deque<std::unique_ptr<V2Side>> sides;

    V2Side& NewSide()
    {
        sides.push_back(std::make_unique<V2Side>());
        return *sides.back();
    }
};

rdhelper::ByteArrayTuple CopyOf(const uint8_t* bytes, uint32_t length)
{
    auto copy = rdhelper::ByteArrayTuple::Allocate(length);
    std::copy(bytes, bytes + length, copy.data.get());
    return copy;
}

std::vector<uint8_t> Unit(const rdhelper::CAESEncryption& cipher, bool incoming)
{
    std::vector<uint8_t> unit(48);
    uint32_t length = 48;
    EXPECT_TRUE(incoming ? cipher.GetKey2(unit.data(), length) : cipher.GetKey(unit.data(), length));
    return unit;
}

std::vector<uint8_t> Expected(const std::array<uint8_t, 48>& unit)
{
    return std::vector<uint8_t>(unit.begin(), unit.end());
}

void ExpectStreamsAgree(rdhelper::CAESEncryption& from, rdhelper::CAESEncryption& to)
{
    const std::string plain = "legacy data after the handshake";
    std::vector<uint8_t> bytes(plain.begin(), plain.end());
    ASSERT_TRUE(from.Crypt(bytes.data(), uint32_t(bytes.size()), 0));
    EXPECT_NE(std::string(bytes.begin(), bytes.end()), plain);
    ASSERT_TRUE(to.Crypt2(bytes.data(), uint32_t(bytes.size()), 0));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), plain);
}

TEST_F(NegotiateEncryptionV2Test, TheHandshakeThroughTheSessionGivesBothSidesTheSameKeys)
{
    rdtest::LogCapture log{rdhelper::LogLevel::Info};
    V2Side& a = NewSide();
    V2Side& b = NewSide();
    PreparePair(a, b);
    auto held = Negotiate(a, b);
    ASSERT_TRUE(BothFinished(a, b));
    EXPECT_EQ(a.Results(), std::vector<bool>{true});
    EXPECT_EQ(b.Results(), std::vector<bool>{true});
    for (V2Side* side : {&a, &b}) {
        EXPECT_EQ(side->record->EncryptionStatus.load(), EncryptionNegotiation::kStatusKeyInPlace);
        EXPECT_TRUE(side->transport->Reasons().empty());
    }
    // Hello and handshake each way; the responder confirms only after its server handshake.
    EXPECT_EQ(a.transport->Sent(), (std::vector<uint16_t>{kStep, kStep}));
    EXPECT_EQ(b.transport->Sent(), (std::vector<uint16_t>{kStep, kStep, kConfirmed}));

    ASSERT_TRUE(a.record->SessionKey && b.record->SessionKey);
    ExpectStreamsAgree(*a.record->SessionKey, *b.record->SessionKey);
    ExpectStreamsAgree(*b.record->SessionKey, *a.record->SessionKey);
    // Unit A (initiator to responder) is the first half of the handshake's key material, unit B
    // the second.
    const rdhelper::ByteBuffer material =
        std::static_pointer_cast<NegotiateEncryptionV2>(held)->GetConnection()->GetKeyMaterial();
    ASSERT_GE(material.GetLength(), 32u);
    const auto units = NegotiateEncryptionV2::SplitKeyMaterial(material.GetData().get(), material.GetLength());
    EXPECT_EQ(Unit(*a.record->SessionKey, false), Expected(units[0]));
    EXPECT_EQ(Unit(*b.record->SessionKey, true), Expected(units[0]));
    EXPECT_EQ(Unit(*a.record->SessionKey, true), Expected(units[1]));
    EXPECT_EQ(Unit(*b.record->SessionKey, false), Expected(units[1]));

    const auto logged = [&](const std::string& text) { return rdtest::CountContaining(log.Lines(), text); };
    EXPECT_EQ(logged("Negotiating session encryption: client hello sent to 400500600, RSA key length = 2048"), 1);
    EXPECT_EQ(logged("Negotiating session encryption: client hello received from 100200300, RSA key length = 2048"),
              1);
    for (const std::string step : {"server hello", "client handshake"}) {
        EXPECT_EQ(logged("Negotiating session encryption: " + step + " sent"), 1) << step;
        EXPECT_EQ(logged("Negotiating session encryption: " + step + " received"), 1) << step;
    }
    for (const std::string direction : {"sent", "received"})
        EXPECT_EQ(logged("Negotiating session encryption: server handshake " + direction +
                         ", encryption established with AES key length 256"),
                  1)
            << direction;
    // The initiator was established by the server handshake before the confirmation came.
    EXPECT_EQ(logged("CmdConfirmEncryption: invalid encryption status 1"), 1);
    EXPECT_TRUE(StatusTexts(kOSSessionA).empty());
    EXPECT_TRUE(StatusTexts(kOSSessionB).empty());

    // Once released, later steps are no longer offered to the negotiation.
    held.reset();
    bool taken = true;
    rdtest::RunOnStrand(a.transport->GetStrand(),
                        [&] { taken = a.record->CCommandReceiverMember->ReceiveCCommand(CCommand(kStep)); });
    EXPECT_FALSE(taken);
}

TEST(NegotiateEncryptionV2Units, EachUnitHoldsItsHalfOfTheKeyMaterialFollowedByZeros)
{
    std::vector<uint8_t> material(64);
    for (size_t i = 0; i < material.size(); ++i)
        material[i] = uint8_t(i + 1);
    for (const uint32_t length : {32u, 64u}) {  // SHA2-256: half a key; SHA2-512: a key and a zero IV
        const auto units = NegotiateEncryptionV2::SplitKeyMaterial(material.data(), length);
        for (uint32_t u = 0; u < 2; ++u)
            for (uint32_t i = 0; i < NegotiateEncryptionV2::kKeyUnitSize; ++i)
                EXPECT_EQ(units[u][i], i < length / 2 ? material[u * (length / 2) + i] : 0)
                    << "length " << length << " unit " << u << " byte " << i;
    }
}

// A step changed on its way: the side that checks it refuses, its connection ends and tells the
// other; a side left not connected ends the session with reason 24 and tells its GUI.
TEST_F(NegotiateEncryptionV2Test, ATamperedStepEndsTheSessionWithReason24)
{
    const struct {
        const char* what;
        bool fromInitiator;
        uint8_t type;
        uint8_t param;
        bool initiatorSucceeds;
        bool responderSucceeds;
    } cases[] = {
        {"client hello", true, SecureCmd::ClientHello, SecureCmd::ClientHelloParam::Random, false, false},
        {"server hello", false, SecureCmd::ServerHello, SecureCmd::ServerHelloParam::EncryptedMessage, false, false},
        {"client handshake", true, SecureCmd::ClientHandshake, SecureCmd::ClientHandshakeParam::EncryptedMessage,
         false, false},
        // The responder is established once it has answered; only the initiator can still refuse.
        {"server handshake", false, SecureCmd::ServerHandshake, SecureCmd::ServerHandshakeParam::EncryptedMessage,
         false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rdtest::LogCapture log;
        const size_t textsBefore[] = {StatusTexts(kOSSessionA).size(), StatusTexts(kOSSessionB).size()};
        V2Side* a = &NewSide();
        V2Side* b = &NewSide();
        PreparePair(*a, *b);
        (c.fromInitiator ? a : b)->transport->SetEdit([&c](CCommand& command) {
            if (command.GetType() != kStep)
                return;
            BCommand step = BCommand::FromBuffer(CopyOf(command.GetData(), command.GetLength()));
            const rdhelper::ByteArrayTuple value = step.GetParam(c.param);
            if (step.GetType() != c.type || value.length == 0)
                return;
            auto changed = CopyOf(value.data.get(), value.length);
            changed.data[value.length / 2] ^= 0x20;
            step.SetParamBuffer(c.param, changed);
            const rdhelper::ByteArrayTuple bytes = step.Serialize();
            command.Assign(kStep, bytes.data.get(), bytes.length);
        });
        Negotiate(*a, *b);
        ASSERT_TRUE(BothFinished(*a, *b));
        EXPECT_EQ(a->Results(), std::vector<bool>{c.initiatorSucceeds});
        EXPECT_EQ(b->Results(), std::vector<bool>{c.responderSucceeds});
        for (auto [side, succeeds, osSession] :
             {std::tuple{a, c.initiatorSucceeds, kOSSessionA}, std::tuple{b, c.responderSucceeds, kOSSessionB}}) {
            if (succeeds)
                continue;
            const std::vector<uint32_t> reasons = side->transport->Reasons();
            ASSERT_FALSE(reasons.empty());
            EXPECT_EQ(reasons.front(), rdnetwork::SessionControl::kReasonNegotiationFailed);
            EXPECT_NE(side->record->EncryptionStatus.load(), EncryptionNegotiation::kStatusKeyInPlace);
            const std::vector<std::wstring> texts = StatusTexts(osSession);
            const std::vector<std::wstring> added(texts.begin() + textsBefore[osSession == kOSSessionA ? 0 : 1],
                                                  texts.end());
            EXPECT_EQ(added, std::vector<std::wstring>{NegotiateEncryptionV2::kTextNegotiationFailed});
            EXPECT_EQ(rdtest::CountContaining(log.Lines(), "!! NegotiateEncryptionV2[" +
                                                                std::to_string(side->record->RemoteSessionID) +
                                                                "]::CheckState() STATE_NOTCONNECTED"),
                      1);
        }
    }
}

// An initiator that speaks for a second ID as its sender (as a secure network sender does) gets
// past its own check of the answer's addressee; the responder's session names that second ID as
// the partner, which the initiator's certificate does not prove.
class SecondIDInitiator : public rdnetwork::SecureNetworkSender {
public:
    SecondIDInitiator(uint32_t senderID, const rdnetwork::SecureNetworkFactory::Environment& environment,
                      V2Side& responder)
        : SecureNetworkSender(senderID, environment.settings, environment.router, environment.state),
          m_Responder(responder)
    {
    }
    using SecureNetworkSender::SendBCommand;
    void SendBCommand(uint32_t id, const BCommand& command, ResponseCallback callback, bool sendAsOwnID) override
    {
        if (id != m_Responder.id)
            return SecureNetworkSender::SendBCommand(id, command, std::move(callback), sendAsOwnID);
        {
            std::lock_guard held(m_Lock);
            m_Pending = std::move(callback);
        }
        const rdhelper::ByteArrayTuple bytes = command.Serialize();
        const CCommand step(kStep, bytes.data.get(), bytes.length);
        m_Responder.transport->GetStrand().Post(
            [this, step] { m_Responder.record->CCommandReceiverMember->ReceiveCCommand(step); });
    }
    // The responder's steps, as its answers.
    void Deliver(const CCommand& command)
    {
        ResponseCallback pending;
        {
            std::lock_guard held(m_Lock);
            pending = std::exchange(m_Pending, nullptr);
        }
        if (command.GetType() == kStep && pending)
            pending({}, BCommand::FromBuffer(CopyOf(command.GetData(), command.GetLength())));
    }

private:
    V2Side& m_Responder;
    std::mutex m_Lock;
    ResponseCallback m_Pending;
};

TEST_F(NegotiateEncryptionV2Test, AResponderRefusesAPartnerWhoseCertificateDoesNotProveTheSessionsPartnerID)
{
    constexpr uint32_t kSecondID = 999;
    rdtest::LogCapture log;
    V2Side& a = NewSide();
    V2Side& b = NewSide();
    Prepare(a, kIdA, kIdB, 11, kOSSessionA, 1);
    Prepare(b, kIdB, kSecondID, 22, kOSSessionB, 2);
    const auto initiator = std::make_shared<SecondIDInitiator>(kSecondID, a.environment, b);
    b.transport->SetDeliver([initiator](const CCommand& command) {
        boost::asio::post(*rdhelper::CIOService::GetIOService(), [initiator, command] { initiator->Deliver(command); });
    });
    b.Create(EncryptionNegotiation::kRoleResponder);
    const auto connection = std::make_shared<rdencrypt::SecureNetworkConnection>(kIdB, 1, false);
    connection->Connect(initiator);

    ASSERT_TRUE(rdtest::Eventually([&] { return b.Finished(); }));
    rdtest::SettleStrand(b.transport->GetStrand());
    EXPECT_EQ(connection->GetState(), rdencrypt::SecureNetworkConnection::StateEstablished)
        << "the handshake itself went through";
    EXPECT_EQ(b.Results(), std::vector<bool>{false});
    ASSERT_FALSE(b.transport->Reasons().empty());
    EXPECT_EQ(b.transport->Reasons().front(), rdnetwork::SessionControl::kReasonNegotiationFailed);
    EXPECT_EQ(b.record->EncryptionStatus.load(), EncryptionNegotiation::kStatusNoKey);
    EXPECT_EQ(b.transport->Sent(), (std::vector<uint16_t>{kStep, kStep})) << "no confirmation";
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "!! NegotiateEncryptionV2[22]::CheckState(): the partner's "
                                                   "certificate does not prove its ID 999"),
              1);
    connection->Reset();
}

// A payload that is not exactly one serialised command is dropped: no step, no answer, no result.
TEST_F(NegotiateEncryptionV2Test, APayloadThatIsNotExactlyOneCommandIsIgnored)
{
    V2Side& side = NewSide();
    Prepare(side, kIdB, kIdA, 22, kOSSessionB, 2);
    side.Create(EncryptionNegotiation::kRoleResponder);
    BCommand hello(SecureCmd::ClientHello, BCommand::ClassSecureNetwork);
    hello.SetParamU32(SecureCmd::ClientHelloParam::ReceiverID, kIdB);
    const rdhelper::ByteArrayTuple serialized = hello.Serialize();
    std::vector<uint8_t> longer(serialized.data.get(), serialized.data.get() + serialized.length);
    longer.push_back(0);
    const std::vector<uint8_t> shorter(longer.begin(), longer.end() - 2);

    rdtest::LogCapture log;
    for (const auto& payload : {longer, shorter, std::vector<uint8_t>{}})
        side.Receive(CCommand(kStep, payload.data(), uint32_t(payload.size())));
    rdtest::SettleStrand(side.transport->GetStrand());
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "!! NegotiateEncryptionV2[22]::CmdRequestEncryptionV2(): "
                                                   "Deserialize failed!"),
              3);
    EXPECT_FALSE(side.Finished());
    EXPECT_TRUE(side.transport->Sent().empty());
    EXPECT_EQ(side.record->EncryptionStatus.load(), EncryptionNegotiation::kStatusNoKey);
}

// Routers whose time has not come yet: every request for it waits.
class TimelessRouter : public ProviderOnlyRouter {
public:
    using ProviderOnlyRouter::ProviderOnlyRouter;
    void RequestRouterTime(TimeCallback callback) override
    {
        std::lock_guard held(m_Lock);
        m_Waiting.push_back(std::move(callback));
    }
    std::size_t Waiting()
    {
        std::lock_guard held(m_Lock);
        return m_Waiting.size();
    }
    // The time comes for the requests that wait now, on the caller's thread.
    void Answer()
    {
        std::vector<TimeCallback> waiting;
        {
            std::lock_guard held(m_Lock);
            waiting.swap(m_Waiting);
        }
        for (const TimeCallback& callback : waiting)
            callback(rdtest::LoopbackNow());
    }
    // The waiting requests hold the connections that hold this router.
    void Drop()
    {
        std::vector<TimeCallback> dropped;
        std::lock_guard held(m_Lock);
        dropped.swap(m_Waiting);
    }

private:
    std::mutex m_Lock;
    std::vector<TimeCallback> m_Waiting;
};

// The responder takes the partner's first client hello only: each further one would cost a
// handshake's work again, and wait with its bytes for the routers' time as long as that takes.
TEST_F(NegotiateEncryptionV2Test, AResponderTakesOneClientHelloPerNegotiation)
{
    V2Side& side = NewSide();
    Prepare(side, kIdB, kIdA, 22, kOSSessionB, 2);
    const auto router = std::make_shared<TimelessRouter>(provider);
    side.environment.router = router;
    {
        std::lock_guard held(lock);
        environments[side.record.get()] = side.environment;
    }
    side.Create(EncryptionNegotiation::kRoleResponder);
    BCommand hello(SecureCmd::ClientHello, BCommand::ClassSecureNetwork);
    hello.SetParamU32(SecureCmd::ClientHelloParam::ReceiverID, kIdB);
    hello.SetParam(SecureCmd::ClientHelloParam::Random, std::vector<uint8_t>(60000, 7).data(), 60000);
    const rdhelper::ByteArrayTuple bytes = hello.Serialize();

    rdtest::LogCapture log;
    for (int copy = 0; copy < 50; ++copy)
        side.Receive(CCommand(kStep, bytes.data.get(), bytes.length));
    ASSERT_TRUE(rdtest::Eventually([&] { return router->Waiting() >= 1; }));
    rdtest::SettleStrand(side.transport->GetStrand());
    rdtest::DrainService(*rdhelper::CIOService::GetIOService());
    EXPECT_EQ(router->Waiting(), 1u);
    EXPECT_LE(rdtest::CountContaining(log.Lines(), "NegotiateEncryptionV2[22]::CmdRequestEncryptionV2(): "
                                                   "client hello repeated, ignored"),
              int(rdhelper::LogRepeatLimiter::kLinesPerWindow));
    EXPECT_FALSE(side.Finished());
    router->Drop();
}

// The partner goes while the responder's answer to its client hello waits for the routers' time:
// the routing handler lets the negotiation go and the record goes with the session. The answer
// that comes afterwards must reach neither.
TEST_F(NegotiateEncryptionV2Test, AnAnswerThatComesAfterTheSessionWentIsDropped)
{
    V2Side& a = NewSide();
    V2Side& b = NewSide();
    PreparePair(a, b);
    const auto router = std::make_shared<TimelessRouter>(provider);
    b.environment.router = router;
    {
        std::lock_guard held(lock);
        environments[b.record.get()] = b.environment;
    }
    Negotiate(a, b);
    ASSERT_TRUE(rdtest::Eventually([&] { return router->Waiting() >= 1; }));
    rdtest::SettleStrand(a.transport->GetStrand());
    rdtest::SettleStrand(b.transport->GetStrand());

    std::weak_ptr<rdencrypt::SecureNetworkConnection> connection;
    std::weak_ptr<RDSessionInformation> record = b.record;
    a.transport->SetDeliver(nullptr);
    rdtest::RunOnStrand(b.transport->GetStrand(), [&] {
        std::lock_guard held(b.lock);
        connection = std::static_pointer_cast<NegotiateEncryptionV2>(b.negotiation)->GetConnection();
        b.negotiation.reset();
        b.record.reset();
    });
    ASSERT_TRUE(record.expired());
    // Until the connection has handled the hello (it answers at once then) or is gone.
    ASSERT_TRUE(rdtest::Eventually([&] {
        router->Answer();
        const auto held = connection.lock();
        return !held || held->GetState() != rdencrypt::SecureNetworkConnection::StateNew;
    }));
    rdtest::DrainService(*rdhelper::CIOService::GetIOService());
    rdtest::SettleStrand(b.transport->GetStrand());
    EXPECT_TRUE(b.transport->Sent().empty());
    EXPECT_FALSE(b.Finished());
    router->Drop();
}

// A partner that floods the responder with unreadable steps before any key is in place gets a
// few lines into the log, not one per step, and the negotiation still waits for a real one.
TEST_F(NegotiateEncryptionV2Test, AFloodOfUnreadableStepsLogsAFewLines)
{
    V2Side& side = NewSide();
    Prepare(side, kIdB, kIdA, 22, kOSSessionB, 2);
    side.Create(EncryptionNegotiation::kRoleResponder);
    const std::vector<uint8_t> garbage = {1, 2, 3};

    rdtest::LogCapture log;
    for (int step = 0; step < 100; ++step)
        side.Receive(CCommand(kStep, garbage.data(), uint32_t(garbage.size())));
    rdtest::SettleStrand(side.transport->GetStrand());
    const int logged = rdtest::CountContaining(log.Lines(), "NegotiateEncryptionV2[22]::CmdRequestEncryptionV2(): "
                                                            "Deserialize failed!");
    EXPECT_GE(logged, 1);
    EXPECT_LE(logged, int(rdhelper::LogRepeatLimiter::kLinesPerWindow));
    EXPECT_FALSE(side.Finished());
}

// Well-formed steps a partner repeats before any key is in place, as an initiator waiting for its
// answer and as a responder: a few lines of each kind, and never a claim that the encryption is
// established while it is not.
TEST_F(NegotiateEncryptionV2Test, RepeatedStepsLogAFewLinesAndEstablishNothing)
{
    for (const uint32_t role : {EncryptionNegotiation::kRoleInitiator, EncryptionNegotiation::kRoleResponder}) {
        SCOPED_TRACE(role);
        V2Side& side = NewSide();
        Prepare(side, kIdB, kIdA, 22, kOSSessionB, 2);
        const auto held = side.Create(role);
        if (role == EncryptionNegotiation::kRoleInitiator)
            rdtest::RunOnStrand(side.transport->GetStrand(), [&] { held->RequestEncryption(); });

        rdtest::LogCapture log{rdhelper::LogLevel::Info};
        for (int step = 0; step < 3000; ++step) {
            const uint8_t type = std::array<uint8_t, 3>{SecureCmd::ServerHello, SecureCmd::ClientHandshake,
                                                        SecureCmd::ServerHandshake}[std::size_t(step % 3)];
            const rdhelper::ByteArrayTuple bytes = BCommand(type, BCommand::ClassSecureNetwork).Serialize();
            side.Receive(CCommand(kStep, bytes.data.get(), bytes.length));
        }
        rdtest::SettleStrand(side.transport->GetStrand());
        const std::vector<std::string> lines = log.Lines();
        EXPECT_EQ(rdtest::CountContaining(lines, "encryption established"), 0);
        for (const std::string step : {"server hello received", "client handshake received"})
            EXPECT_LE(rdtest::CountContaining(lines, "Negotiating session encryption: " + step),
                      int(rdhelper::LogRepeatLimiter::kLinesPerWindow))
                << step;
        EXPECT_LE(lines.size(), 100u);
        EXPECT_NE(side.record->EncryptionStatus.load(), EncryptionNegotiation::kStatusKeyInPlace);
    }
}

} // namespace
