// Arbitrary bytes as the payload of CMD_REQUESTENCRYPTION2 (after a first byte that picks the
// side), handed to a session-key negotiation of the second version. Odd: an initiator waiting for
// the partner's answer to its last step, which must get the payload's command exactly when the
// payload is exactly one serialised command, and nothing else. Even: a responder, whose secure
// connection gets the command; the machine has no certificate (its secure network is shut down),
// so no input may bring it to success, and it reports at most one result. A payload that is not
// exactly one command is dropped without a result and without a send. Steps are logged at the
// progress level, so that a client hello's certificate is read for its key length.
//
// One session record and transport serve every input: making and destroying the record's 28
// members took more than half of each input's time. Each input gets a negotiation of its own and, at its
// end, puts back what the negotiation changed: the encryption status, the session key, the
// session control that a failed handshake ended, and the transport's counts.
#include "../support/QuietLogging.h"
#include "StrandPool.h"
#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/CLogging.h"
#include "core/Logging.h"
#include "core/RCmdErrorCategory.h"
#include "crypto/SecureNetwork.h"
#include "ipc/CIOService.h"
#include "ipc/CStrand.h"
#include "network/CCommandReceiver.h"
#include "network/ISecureNetworkRouter.h"
#include "network/MachineSettings.h"
#include "network/NegotiateEncryptionV2.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "network/SecureNetwork.h"
#include "network/SessionControl.h"
#include "transport/RemoteSession.h"

#include <boost/asio/post.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>

using rdnetwork::EncryptionNegotiation;
using rdnetwork::NegotiateEncryptionV2;

namespace {

constexpr uint32_t kOwnID = 400500600;
constexpr uint32_t kPartnerID = 100200300;

// Nothing is routed: every command fails at once.
class NoRoutes : public rdnetwork::ISecureNetworkRouter {
public:
    void SendRouterCommand(uint32_t, uint32_t, const rdhelper::BCommand&, ResponseCallback callback) override
    {
        if (callback)
            callback(rdrcmd::MakeErrorCode(rdrcmd::Error_NoRoute), rdhelper::BCommand());
    }
    void RequestRouterTime(TimeCallback callback) override { callback(boost::posix_time::not_a_date_time); }
    std::vector<uint32_t> GetAdditionalIDs() override { return {}; }
};

// Counts what the negotiation sends and the ends it asks for.
class CountingSession : public rdasiolib::RemoteSession {
public:
    Direction GetDirection() const override { return Dir_Incoming; }
    RemoteSessionType GetSessionType() const override { return SessionType_RoutingSession; }
    std::shared_ptr<rdasiolib::Carrier> GetCarrierByIndex(uint32_t) const override { return nullptr; }
    uint64_t GetSessionKey() const override { return 1; }
    void SendCmd(const rdhelper::CCommand&, Handler, Handler, uint32_t) override { ++sent; }
    rdhelper::CStrand& GetStrand() override { return m_Strand; }
    void ProcessCommand(const rdhelper::CCommand&, rdhelper::CarrierType) override {}
    void RemoveCarrier(rdhelper::CarrierType, const std::shared_ptr<rdasiolib::CarrierDeactivationState>&,
                       bool) override
    {
    }
    void Disconnect(uint32_t) override { ++ends; }

    std::atomic<int> sent{0};
    std::atomic<int> ends{0};

private:
    rdhelper::CStrand m_Strand{*rdhelper::CIOService::GetIOService()};
};

struct Outcome {
    std::atomic<int> results{0};
    std::atomic<bool> success{false};
};

rdnetwork::SecureNetworkFactory::Environment& Machine()
{
    static auto* environment = [] {
        auto settings = std::make_shared<rdnetwork::MachineSettings>();
        settings->SetProperty(rdhelper::Settings::kClientID, int32_t(kOwnID), false, rdhelper::ChangedByLogic);
        auto* made = new rdnetwork::SecureNetworkFactory::Environment{settings, std::make_shared<NoRoutes>(),
                                                                      rdencrypt::SecureNetwork::CreateState()};
        // No certificate can be had, and the connection's delayed checks run at once.
        rdnetwork::SecureNetwork(made->settings, made->router, made->state).Shutdown();
        return made;
    }();
    return *environment;
}

// Lets what the input started on the I/O worker run out.
void Drain()
{
    for (int round = 0; round < 4; ++round) {
        std::promise<void> done;
        boost::asio::post(*rdhelper::CIOService::GetIOService(), [&done] { done.set_value(); });
        done.get_future().wait();
    }
}

struct Fixture {
    rdnetwork::RDSessionInformationManager registry;
    std::shared_ptr<CountingSession> transport = std::make_shared<CountingSession>();
    std::shared_ptr<rdnetwork::RDSessionInformation> record = registry.CreateSession(0);

    Fixture()
    {
        record->RemoteSession = transport;
        record->PartnerID = kPartnerID;
        // Its check timer would tick on the I/O worker all run long, and a tick's allocations in
        // the middle of an input make libFuzzer take it for a leak; no input here delivers legacy
        // data for it to check.
        record->LegacyDataCmdReceiverMember->Shutdown();
    }

    // Within the input, after its work has run out, so that what it made is freed by the input
    // itself.
    void Reset()
    {
        record->EncryptionStatus = EncryptionNegotiation::kStatusNoKey;
        record->SessionKey.reset();
        // A failed handshake ends the session; the next input starts with one not ended.
        if (record->SessionControlMember->IsEndedLocally())
            record->SessionControlMember = std::make_unique<rdnetwork::SessionControlLinux>(*record);
        transport->sent = 0;
        transport->ends = 0;
    }
};

Fixture& Shared()
{
    static Fixture* fixture = new Fixture;
    return *fixture;
}

bool IsOneCommand(const uint8_t* data, size_t size)
{
    rdhelper::BCommand command;
    return size != 0 && command.TryDeserialize(data, int32_t(size)) == int32_t(size);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::FillStrandPool();
    rdtest::SwitchLoggingOff();
    rdhelper::CLogging::Instance().SetLogLevel(rdhelper::LogLevel::Info);
    Machine();
    NegotiateEncryptionV2::SetEnvironmentSourceForTesting(
        [](const rdnetwork::RDSessionInformation&) { return Machine(); });
    Shared();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size - 1 > rdhelper::CCommand::MaxPayloadLength)
        return 0;
    const bool awaitingAnswer = data[0] % 2 == 1;
    const uint8_t* payload = data + 1;
    const size_t length = size - 1;
    const bool oneCommand = IsOneCommand(payload, length);

    Fixture& fixture = Shared();
    const auto& record = fixture.record;
    const auto& transport = fixture.transport;
    const auto outcome = std::make_shared<Outcome>();
    {
        const auto negotiation = std::static_pointer_cast<NegotiateEncryptionV2>(EncryptionNegotiation::Create(
            EncryptionNegotiation::kVersion2, record,
            awaitingAnswer ? EncryptionNegotiation::kRoleInitiator : EncryptionNegotiation::kRoleResponder,
            [outcome](bool ok) {
                ++outcome->results;
                outcome->success = ok;
            }));
        int answers = 0;
        uint8_t answerType = 0;
        if (awaitingAnswer) {
            negotiation->SendToPartner(rdhelper::BCommand(1, rdhelper::BCommand::ClassSecureNetwork),
                                       [&](const boost::system::error_code& error, const rdhelper::BCommand& answer) {
                                           if (error)
                                               std::abort();
                                           ++answers;
                                           answerType = answer.GetType();
                                       });
        }
        const int sentBefore = transport->sent;
        const rdhelper::CCommand command(EncryptionNegotiation::kCmdRequestEncryption2, payload, uint32_t(length));
        if (!record->CCommandReceiverMember->ReceiveCCommand(command))
            std::abort();
        if (awaitingAnswer) {
            rdhelper::BCommand expected;
            if (answers != (oneCommand ? 1 : 0) ||
                (oneCommand && (expected.TryDeserialize(payload, int32_t(length)), expected.GetType() != answerType)))
                std::abort();
        }
        Drain();
        if (!oneCommand && (outcome->results != 0 || transport->sent != sentBefore || transport->ends != 0))
            std::abort();
        if (outcome->results > 1 || outcome->success)
            std::abort();
    }
    Drain();
    fixture.Reset();
    return 0;
}
