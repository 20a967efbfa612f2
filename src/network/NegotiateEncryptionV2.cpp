#include "network/NegotiateEncryptionV2.h"

#include "core/BCommand.h"
#include "core/ByteBuffer.h"
#include "core/CCommand.h"
#include "core/CRCmdAck.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "crypto/CAESEncryption.h"
#include "crypto/Certificate.h"
#include "crypto/CryptoKeyRSA.h"
#include "crypto/SecureNetworkCommands.h"
#include "crypto/SecureNetworkConnection.h"
#include "ipc/CIOService.h"
#include "ipc/CStrand.h"
#include "network/CCommandReceiver.h"
#include "network/CInterProcessNetwork.h"
#include "network/NetworkSingletons.h"
#include "network/RDSessionInformation.h"
#include "network/SecureNetwork.h"
#include "network/SessionControl.h"
#include "transport/RemoteSession.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/format.hpp>
#include <cryptopp/rsa.h>

#include <algorithm>
#include <utility>

namespace rdnetwork {

namespace {

constexpr const wchar_t* kV2Class = L"NegotiateEncryptionV2";
namespace v2cmd = rdhelper::SecureNetworkCommands;

std::mutex g_EnvironmentLock;
NegotiateEncryptionV2::EnvironmentSource& EnvironmentSourceSlot()
{
    static NegotiateEncryptionV2::EnvironmentSource source;
    return source;
}

SecureNetworkFactory::Environment EnvironmentFor(const RDSessionInformation& session)
{
    NegotiateEncryptionV2::EnvironmentSource source;
    {
        std::lock_guard held(g_EnvironmentLock);
        source = EnvironmentSourceSlot();
    }
    return source ? source(session) : SecureNetworkFactory::GetEnvironment();
}

// The bit length of the RSA key in a client hello's certificate; 0 when it holds none.
uint32_t HelloKeyBits(const rdhelper::BCommand& hello)
{
    const rdhelper::ByteArrayTuple bytes = hello.GetParam(v2cmd::ClientHelloParam::Certificate);
    if (bytes.length == 0 || !bytes.data)
        return 0;
    const rdencrypt::Certificate certificate(rdhelper::ByteBuffer(bytes.data, bytes.length, true));
    if (!certificate.IsValid())
        return 0;
    const std::shared_ptr<rdencrypt::CryptoKeyRSA> key = certificate.GetPublicKey().value;
    if (!key || !key->GetPublicKey())
        return 0;
    return uint32_t(key->GetPublicKey()->GetModulus().ByteCount() * 8);
}

} // namespace

// The secure network front of one session: the machine's own, except that what its connection
// sends to the session's partner goes through the session instead of the routers.
class NegotiateEncryptionV2::SessionSecureNetwork : public SecureNetwork {
public:
    SessionSecureNetwork(const SecureNetworkFactory::Environment& environment,
                         std::weak_ptr<NegotiateEncryptionV2> owner, uint32_t partnerID)
        : SecureNetwork(environment.settings, environment.router, environment.state), m_Owner(std::move(owner)),
          m_PartnerID(partnerID)
    {
    }

    using SecureNetwork::SendBCommand;
    void SendBCommand(uint32_t id, const rdhelper::BCommand& command, ResponseCallback callback,
                      bool sendAsOwnID) override
    {
        if (id != m_PartnerID) {
            SecureNetwork::SendBCommand(id, command, std::move(callback), sendAsOwnID);
            return;
        }
        if (const auto owner = m_Owner.lock()) {
            if (const auto record = owner->m_WeakSession.lock()) {
                owner->SendToPartner(command, std::move(callback));
                return;
            }
        }
        if (callback)
            callback(boost::system::errc::make_error_code(boost::system::errc::operation_canceled),
                     rdhelper::BCommand());
    }

private:
    const std::weak_ptr<NegotiateEncryptionV2> m_Owner;
    const uint32_t m_PartnerID;
};

void NegotiateEncryptionV2::SetEnvironmentSourceForTesting(EnvironmentSource source)
{
    std::lock_guard held(g_EnvironmentLock);
    EnvironmentSourceSlot() = std::move(source);
}

std::shared_ptr<NegotiateEncryptionV2> NegotiateEncryptionV2::Create(
    const std::shared_ptr<RDSessionInformation>& session, uint32_t role, Finished finished)
{
    auto negotiation = std::make_shared<NegotiateEncryptionV2>(session, role, std::move(finished));
    const SecureNetworkFactory::Environment environment = EnvironmentFor(*session);
    if (!environment) {
        RD_LOG(rdhelper::LogLevel::Error,
               negotiation->LogPrefix(kV2Class, L"Create") + L"no secure network, negotiation failed");
        negotiation->PostFailure();
        return negotiation;
    }
    negotiation->Attach(environment);
    return negotiation;
}

NegotiateEncryptionV2::NegotiateEncryptionV2(const std::shared_ptr<RDSessionInformation>& session, uint32_t role,
                                             Finished finished)
    : NegotiateEncryptionBase(session, role, std::move(finished))
{
}

NegotiateEncryptionV2::~NegotiateEncryptionV2() = default;

void NegotiateEncryptionV2::Attach(const SecureNetworkFactory::Environment& environment)
{
    const std::weak_ptr<NegotiateEncryptionV2> weak =
        std::static_pointer_cast<NegotiateEncryptionV2>(shared_from_this());
    m_Front = std::make_shared<SessionSecureNetwork>(environment, weak, m_Session.PartnerID);
    m_Connection = std::make_shared<rdencrypt::SecureNetworkConnection>(m_Session.PartnerID, kConnectionNumber,
                                                                        m_Role == kRoleResponder);
    // Weak: the connection keeps its callback for every later reset, and must not keep the
    // negotiation alive after its owner has let it go. A reset from a late completion on another
    // thread can find the negotiation still held there while the session and its record go.
    m_Connection->SetStateCallback([weak](const std::shared_ptr<rdencrypt::SecureNetworkConnection>&) {
        if (const auto self = weak.lock())
            if (const auto record = self->m_WeakSession.lock())
                self->CheckState();
    });
}

void NegotiateEncryptionV2::PostFailure()
{
    // After Create has returned, so that the owner holds the object when the result comes.
    auto fail = [weak = std::weak_ptr<NegotiateEncryptionBase>(shared_from_this())] {
        if (const auto alive = weak.lock())
            static_cast<NegotiateEncryptionV2*>(alive.get())->ReportResult(false);
    };
    if (const auto transport = m_Session.RemoteSession.lock())
        transport->GetStrand().Post(std::move(fail));
    else
        boost::asio::post(*rdhelper::CIOService::GetIOService(), std::move(fail));
}

void NegotiateEncryptionV2::RequestEncryption()
{
    if (!m_Connection)
        return;
    m_Connection->Connect(m_Front);
}

bool NegotiateEncryptionV2::ReceivedEncryptCommand(const rdhelper::CCommand& command)
{
    if (command.GetType() != kCmdRequestEncryption2)
        return NegotiateEncryptionBase::ReceivedEncryptCommand(command);
    CmdRequestEncryptionV2(command);
    return true;
}

void NegotiateEncryptionV2::SendToPartner(const rdhelper::BCommand& command, ReplyHandler reply)
{
    const rdhelper::ByteArrayTuple bytes = command.Serialize();
    if (bytes.length > kMaxStepLength) {
        // A longer step would go out with a cut length and could never be read.
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"%1%step of %2% bytes is too long") % LogPrefix(kV2Class, L"SendBCommand") % bytes.length);
        if (reply)
            reply(boost::system::errc::make_error_code(boost::system::errc::message_size), rdhelper::BCommand());
        return;
    }
    {
        // A handler still waiting is dropped: only the answer to the last step is awaited.
        std::lock_guard held(m_ReplyLock);
        m_PendingReply = std::move(reply);
    }
    SendNegotiationCommand(rdhelper::CCommand(kCmdRequestEncryption2, bytes.data.get(), bytes.length));
    LogNegotiationStep(command, true);
}

void NegotiateEncryptionV2::CmdRequestEncryptionV2(const rdhelper::CCommand& command)
{
    rdhelper::BCommand step;
    const uint32_t length = command.GetLength();
    if (length == 0 || length > uint32_t(INT32_MAX) ||
        step.TryDeserialize(command.GetData(), int32_t(length)) != int32_t(length)) {
        // The partner can send these without end before any key is in place.
        if (m_Session.CCommandReceiverMember)
            RD_LOG_LIMITED(m_Session.CCommandReceiverMember->GetLogLimiter(), L"CmdRequestEncryptionV2(): deserialize",
                           rdhelper::LogLevel::Error,
                           LogPrefix(kV2Class, L"CmdRequestEncryptionV2") + L"Deserialize failed!");
        return;
    }
    // The handshake has its outcome: a further step can change nothing, and must not reach the
    // connection again or be logged as progress.
    if (m_Checked.load()) {
        if (m_Session.CCommandReceiverMember)
            RD_LOG_LIMITED(m_Session.CCommandReceiverMember->GetLogLimiter(),
                           L"CmdRequestEncryptionV2(): step after the outcome", rdhelper::LogLevel::Info,
                           LogPrefix(kV2Class, L"CmdRequestEncryptionV2") + L"negotiation already over, step ignored");
        return;
    }
    LogNegotiationStep(step, false);
    ReplyHandler reply;
    {
        std::lock_guard held(m_ReplyLock);
        reply = std::exchange(m_PendingReply, nullptr);
    }
    if (reply) {
        reply({}, step);
        return;
    }
    if (!m_Connection)
        return;
    // One handshake per negotiation: a further hello would cost that work again, and wait with
    // its bytes for the routers' time as long as that takes.
    if (step.GetType() == v2cmd::ClientHello && std::exchange(m_HelloTaken, true)) {
        if (m_Session.CCommandReceiverMember)
            RD_LOG_LIMITED(m_Session.CCommandReceiverMember->GetLogLimiter(),
                           L"CmdRequestEncryptionV2(): client hello repeated", rdhelper::LogLevel::Error,
                           LogPrefix(kV2Class, L"CmdRequestEncryptionV2") + L"client hello repeated, ignored");
        return;
    }
    // The answer can come long after (a client hello waits for the routers' time): by then the
    // owner may have let the negotiation go and the session's record may be gone.
    const std::weak_ptr<NegotiateEncryptionV2> weak = std::static_pointer_cast<NegotiateEncryptionV2>(shared_from_this());
    const auto responder = rdhelper::CRCmdAck::Create([weak](rdhelper::CRCmdAck::TContent& content) {
        if (const auto self = weak.lock())
            if (const auto record = self->m_WeakSession.lock())
                self->SendResponse(content.payloadLength, content.payload);
    });
    m_Connection->HandleBCommand(step, m_Front, responder);
}

void NegotiateEncryptionV2::SendResponse(uint32_t length, const std::shared_ptr<uint8_t[]>& bytes)
{
    // An acknowledgement without an answer (a step the connection refused or only took note
    // of) leaves the partner nothing to read.
    if (length == 0 || !bytes)
        return;
    SendNegotiationCommand(rdhelper::CCommand(kCmdRequestEncryption2, bytes.get(), length));
    rdhelper::BCommand sent;
    if (length <= uint32_t(INT32_MAX) && sent.TryDeserialize(bytes.get(), int32_t(length)) == int32_t(length))
        LogNegotiationStep(sent, true);
}

void NegotiateEncryptionV2::CheckState()
{
    const int state = m_Connection->GetState();
    if ((state != rdencrypt::SecureNetworkConnection::StateEstablished &&
         state != rdencrypt::SecureNetworkConnection::StateNotConnected) ||
        m_Checked.exchange(true))
        return;
    if (state == rdencrypt::SecureNetworkConnection::StateEstablished) {
        if (InstallKeys()) {
            RD_LOG(rdhelper::LogLevel::Info,
                   boost::wformat(L"Negotiating session encryption: server handshake %1%, encryption established with "
                                  L"AES key length 256") %
                       (m_Role == kRoleResponder ? L"sent" : L"received"));
            ReportResult(true);
            return;
        }
        // Nothing of this connection may carry the session.
        m_Connection->Reset();
    } else {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"NegotiateEncryptionV2[%1%]::CheckState() STATE_NOTCONNECTED") % m_Session.RemoteSessionID);
    }
    if (m_Session.SessionControlMember)
        m_Session.SessionControlMember->EndSession(SessionControl::kReasonNegotiationFailed);
    if (const auto network = InterProcessNetworkInstance.Get())
        network->SendStatusMessage(m_Session.OSSessionID, 2, kTextNegotiationFailed, std::wstring(), std::wstring());
    ReportResult(false);
}

bool NegotiateEncryptionV2::InstallKeys()
{
    // The client side checked that the answer came from the partner's ID; the server side
    // learns only now which IDs the partner's certificate proves.
    const std::vector<uint32_t> reachable = m_Connection->GetReachableIDs();
    if (!std::binary_search(reachable.begin(), reachable.end(), m_Session.PartnerID)) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"%1%the partner's certificate does not prove its ID %2%") %
                   LogPrefix(kV2Class, L"CheckState") % m_Session.PartnerID);
        return false;
    }
    const rdhelper::ByteBuffer material = m_Connection->GetKeyMaterial();
    if (material.GetLength() < 2) {
        RD_LOG(rdhelper::LogLevel::Error, LogPrefix(kV2Class, L"CheckState") + L"no key material");
        return false;
    }
    const std::array<KeyUnit, 2> units = SplitKeyMaterial(material.GetData().get(), material.GetLength());
    const KeyUnit& outgoing = m_Role == kRoleInitiator ? units[0] : units[1];
    const KeyUnit& incoming = m_Role == kRoleInitiator ? units[1] : units[0];
    const auto cipher = std::make_shared<rdhelper::CAESEncryption>();
    if (!cipher->SetKey(outgoing.data(), kKeyUnitSize) || !cipher->SetKey2(incoming.data(), kKeyUnitSize))
        return false;
    m_Session.SessionKey = cipher;
    m_Session.EncryptionStatus = kStatusKeyInPlace;
    if (m_Role == kRoleResponder)
        SendNegotiationCommand(rdhelper::CCommand(kCmdConfirmEncryption));
    return true;
}

std::array<NegotiateEncryptionV2::KeyUnit, 2> NegotiateEncryptionV2::SplitKeyMaterial(const uint8_t* material,
                                                                                       uint32_t length)
{
    std::array<KeyUnit, 2> units{};
    const uint32_t half = std::min(length / 2, kKeyUnitSize);
    if (material != nullptr) {
        std::copy_n(material, half, units[0].begin());
        std::copy_n(material + length / 2, half, units[1].begin());
    }
    return units;
}

void NegotiateEncryptionV2::LogNegotiationStep(const rdhelper::BCommand& command, bool sent) const
{
    if (rdhelper::GetLogLevel() > rdhelper::LogLevel::Info ||
        command.GetParamU8(rdhelper::BCommand::ParamCommandClass).value != rdhelper::BCommand::ClassSecureNetwork)
        return;
    const wchar_t* direction = sent ? L"sent" : L"received";
    switch (command.GetType()) {
    case v2cmd::ClientHello: {
        const uint32_t bits = HelloKeyBits(command);
        if (bits == 0)
            return;
        if (sent)
            LogStep(L"LogNegotiationStep(): client hello sent",
                    (boost::wformat(L"Negotiating session encryption: client hello sent to %1%, RSA key length = %2%") %
                     command.GetParamU32(v2cmd::ClientHelloParam::ReceiverID).value % bits)
                        .str());
        else
            LogStep(L"LogNegotiationStep(): client hello received",
                    (boost::wformat(
                         L"Negotiating session encryption: client hello received from %1%, RSA key length = %2%") %
                     command.GetParamU32(v2cmd::ClientHelloParam::SenderID).value % bits)
                        .str());
        return;
    }
    case v2cmd::ServerHello:
        LogStep(sent ? L"LogNegotiationStep(): server hello sent" : L"LogNegotiationStep(): server hello received",
                std::wstring(L"Negotiating session encryption: server hello ") + direction);
        return;
    case v2cmd::ClientHandshake:
        LogStep(sent ? L"LogNegotiationStep(): client handshake sent"
                     : L"LogNegotiationStep(): client handshake received",
                std::wstring(L"Negotiating session encryption: client handshake ") + direction);
        return;
    default:
        // The server handshake's line says the encryption is established: CheckState writes it
        // once the keys are in place, not for every such step a partner sends.
        return;
    }
}

void NegotiateEncryptionV2::LogStep(const wchar_t* line, const std::wstring& message) const
{
    // The partner sends steps without end before any key is in place.
    if (m_Session.CCommandReceiverMember)
        RD_LOG_LIMITED(m_Session.CCommandReceiverMember->GetLogLimiter(), line, rdhelper::LogLevel::Info, message);
    else
        RD_LOG(rdhelper::LogLevel::Info, message);
}

} // namespace rdnetwork
