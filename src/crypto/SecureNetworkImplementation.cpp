#include "crypto/SecureNetworkImplementation.h"

#include "core/BCommand.h"
#include "core/CException.h"
#include "core/CRCmdAck.h"
#include "core/Logging.h"
#include "crypto/CertificateCreator.h"
#include "crypto/CertificateMachine.h"
#include "crypto/CertificateValidator.h"
#include "crypto/CertificateVerifier.h"
#include "crypto/CryptoKeyRSA.h"
#include "crypto/SecureNetworkCommands.h"
#include "crypto/SecureNetworkConnection.h"
#include "crypto/SecureNetworkConnectionMap.h"
#include "crypto/SecureNetworkData.h"
#include "crypto/SecureNetworkErrorCategory.h"
#include "crypto/SecureNetwork.h"
#include "crypto/SecureNetworkRequest.h"

#include <boost/format.hpp>
#include <boost/signals2/signal.hpp>

#include <algorithm>
#include <map>
#include <utility>

namespace rdencrypt {

namespace Commands = rdhelper::SecureNetworkCommands;
using rdhelper::BCommand;
using rdhelper::LogLevel::Critical;
using rdhelper::LogLevel::Error;
using rdhelper::LogLevel::Info;
using rdhelper::LogLevel::Warning;

namespace {

constexpr uint8_t kParamRequestedCertificate = 1;
constexpr uint8_t kParamResult = 1;
constexpr uint8_t kParamIssuedCertificate = 2;
constexpr uint8_t kParamRevocationCheckResult = 2;
constexpr uint8_t kParamCACertificate = 3;
constexpr uint8_t kParamMachineID = 1;

uint8_t CommandClassOf(const BCommand& command)
{
    return command.GetParamU8(BCommand::ParamCommandClass).value;
}

bool IsAnswer(const BCommand& answer, uint8_t type)
{
    return CommandClassOf(answer) == BCommand::ClassSecureNetwork && answer.GetType() == type;
}

std::vector<uint32_t> Sorted(std::vector<uint32_t> ids)
{
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

BCommand ErrorCommand(bool reset, uint32_t code)
{
    BCommand command(Commands::SecureNetworkError, BCommand::ClassSecureNetwork);
    command.SetParamU8(Commands::ErrorParam::ResetFlag, reset ? 1 : 0);
    command.SetParamU32(Commands::ErrorParam::ErrorCode, code);
    return command;
}

} // namespace

struct SecureNetworkImplementation::Registry {
    using Signal = boost::signals2::signal<void(const SecureNetworkData&)>;

    boost::signals2::connection Register(uint32_t key, DataCallback callback)
    {
        std::lock_guard lock(mutex);
        if (closed || !callback)
            return {};
        std::shared_ptr<Signal>& signal = signals[key];
        if (!signal)
            signal = std::make_shared<Signal>();
        return signal->connect(std::move(callback));
    }
    // The signal is fired outside the lock, so that a callback may register or disconnect.
    bool Fire(uint32_t key, const SecureNetworkData& data)
    {
        std::shared_ptr<Signal> signal;
        {
            std::lock_guard lock(mutex);
            auto found = signals.find(key);
            if (found == signals.end())
                return false;
            signal = found->second;
        }
        if (signal->empty())
            return false;
        (*signal)(data);
        return true;
    }
    void Close()
    {
        std::map<uint32_t, std::shared_ptr<Signal>> dropped;
        {
            std::lock_guard lock(mutex);
            closed = true;
            dropped.swap(signals);
        }
    }

    std::mutex mutex;
    std::map<uint32_t, std::shared_ptr<Signal>> signals;
    bool closed = false;
};

std::shared_ptr<SecureNetworkImplementation> SecureNetworkImplementation::Create(
    std::shared_ptr<SecureNetworkConnectionMap> map)
{
    if (!map)
        map = std::make_shared<SecureNetworkConnectionMap>();
    map->Start();
    return std::shared_ptr<SecureNetworkImplementation>(new SecureNetworkImplementation(std::move(map)));
}

SecureNetworkImplementation::SecureNetworkImplementation(std::shared_ptr<SecureNetworkConnectionMap> map)
    : m_connections(std::move(map)), m_classRegistry(std::make_unique<Registry>()),
      m_destinationRegistry(std::make_unique<Registry>())
{
}

SecureNetworkImplementation::~SecureNetworkImplementation() = default;

void SecureNetworkImplementation::SendBCommand(const FrontPtr& front, uint32_t id, const BCommand& command,
                                               SendCallback callback)
{
    SendData(front, id, Commands::PayloadType_BCommand, command.Serialize(), std::move(callback));
}

void SecureNetworkImplementation::SendData(const FrontPtr& front, uint32_t id, uint32_t payloadType,
                                           const rdhelper::ByteArrayTuple& data, SendCallback callback)
{
    std::shared_ptr<SecureNetworkConnection> connection = m_connections->GetOrCreateConnection(id, front);
    if (connection->SendSecurePacket(id, payloadType, data, front, callback))
        return;
    // Not established yet: try once more when the handshake has ended, either way.
    connection->RunWhenReady([connection, front, id, payloadType, data, callback] {
        if (!connection->SendSecurePacket(id, payloadType, data, front, callback) && callback)
            callback(MakeSecureNetworkErrorCode(SecureNetworkError_CouldNotConnect), BCommand());
    });
}

void SecureNetworkImplementation::ReceiveCommand(const BCommand& command, const FrontPtr& front, uint32_t,
                                                 uint32_t senderID, const AckPtr& ack)
{
    if (CommandClassOf(command) != BCommand::ClassSecureNetwork) {
        RD_LOG(Warning, boost::wformat(L"SecureNetworkImplementation::ReceiveCommand: Ignoring invalid Command: %1%") %
                            command.ToString());
        return;
    }
    switch (command.GetType()) {
    case Commands::ClientHello:
        m_connections->CreateIncomingConnection(senderID)->HandleBCommand(command, front, ack);
        break;
    case Commands::ClientHandshake:
        HandleConnectionCommand(senderID, command, Commands::ClientHandshakeParam::ServerConnectionNumber, front, ack);
        break;
    case Commands::SecurePacket:
        HandleConnectionCommand(senderID, command, Commands::SecurePacketParam::ConnectionNumber, front, ack);
        break;
    case Commands::SecureNetworkError:
        break;
    default:
        RD_LOG(Error, boost::wformat(L"SecureNetworkImplementation::ReceiveCommand: received unknown packetType: %1%") %
                          command.ToString());
        break;
    }
}

void SecureNetworkImplementation::HandleConnectionCommand(uint32_t senderID, const BCommand& command,
                                                          uint8_t connectionParam, const FrontPtr& front,
                                                          const AckPtr& ack)
{
    const uint32_t number = command.GetParamU32(connectionParam).value;
    if (std::shared_ptr<SecureNetworkConnection> connection = m_connections->FindConnection(senderID, number)) {
        connection->HandleBCommand(command, front, ack);
        return;
    }
    RD_LOG(Info, boost::wformat(L"SecureNetworkImplementation::HandleConnectionCommand(): Sending Resetpacket for "
                                L"unknown connection: SenderID: %1%, Connection: %2%") %
                     senderID % number);
    if (ack)
        ack->SetResult(ErrorCommand(true, SecureNetworkError_ConnectionNotFound).Serialize(),
                       rdrcmd::AckResult_Success);
}

void SecureNetworkImplementation::DispatchSecureNetworkData(const SecureNetworkData& data)
{
    bool ours = false;
    if (data.network) {
        const std::vector<uint32_t> ownIDs = data.network->GetOwnIDs();
        ours = std::find(ownIDs.begin(), ownIDs.end(), data.destinationID) != ownIDs.end();
    }
    bool delivered = false;
    if (ours)
        delivered = m_classRegistry->Fire(CommandClassOf(data.command), data);
    delivered = m_destinationRegistry->Fire(data.destinationID, data) || delivered;
    if (ours || delivered)
        return;
    RD_LOG(Error, boost::wformat(L"SecureNetworkImplementation::DispatchSecureNetworkData: message from %1% for %2%, "
                                 L"which is none of our IDs: %3%") %
                      data.senderID % data.destinationID % data.command.ToString());
    if (data.ack)
        data.ack->SetResult(ErrorCommand(false, SecureNetworkError_InvalidParameters).Serialize(),
                            rdrcmd::AckResult_Success);
}

boost::signals2::connection SecureNetworkImplementation::RegisterBCommandCallback(uint8_t commandClass,
                                                                                  DataCallback callback)
{
    return m_classRegistry->Register(commandClass, std::move(callback));
}

boost::signals2::connection SecureNetworkImplementation::RegisterDestinationCallback(uint32_t destinationID,
                                                                                     DataCallback callback)
{
    return m_destinationRegistry->Register(destinationID, std::move(callback));
}

void SecureNetworkImplementation::SetRequestCertificateMakerForTesting(RequestCertificateMaker maker)
{
    m_requestCertificateMaker = std::move(maker);
}

void SecureNetworkImplementation::RequestNewCertificate(const FrontPtr& front, uint32_t ownID,
                                                        std::vector<uint32_t> additionalIDs,
                                                        std::shared_ptr<CryptoKey> key,
                                                        std::shared_ptr<SecureNetworkRequest> request)
{
    RequestNewCertificateInternal(front, ownID, additionalIDs, std::move(key), std::move(request), true);
}

void SecureNetworkImplementation::RequestNewCertificateInternal(const FrontPtr& front, uint32_t ownID,
                                                                const std::vector<uint32_t>& additionalIDs,
                                                                std::shared_ptr<CryptoKey> key,
                                                                std::shared_ptr<SecureNetworkRequest> request,
                                                                bool retry)
{
    auto self = shared_from_this();
    auto handler = [self, request, front, ownID, additionalIDs, retry](const std::shared_ptr<CryptoKey>& bound) {
        return [self, request, bound, front, ownID, additionalIDs, retry](const boost::system::error_code& error,
                                                                          const BCommand& answer) {
            self->ReceivedNewCertificate(error, answer, request, bound, front, ownID, additionalIDs, retry);
        };
    };
    CertificateData data;
    try {
        data = m_requestCertificateMaker ? m_requestCertificateMaker(ownID, additionalIDs, key)
                                         : CertificateCreatorMachine(ownID, additionalIDs).Create(true, key);
    } catch (const rdhelper::CException& e) {
        // A stored key that is no RSA key fails here as well: like a failed signature, a request
        // without a certificate.
        rdhelper::LogException(L"SecureNetworkImplementation::RequestNewCertificateInternal", e);
        handler(key)(MakeSecureNetworkErrorCode(SecureNetworkError_WrongData), BCommand());
        return;
    }
    BCommand command(Commands::CertificateRequest, BCommand::ClassSecureNetwork);
    command.SetParamByteBuffer(kParamRequestedCertificate, data.certificate.Serialize(), true);
    front->SendBCommand(kCertificateProviderID, command, handler(data.privateKey), true);
}

void SecureNetworkImplementation::ReceivedNewCertificate(const boost::system::error_code& error,
                                                         const BCommand& answer,
                                                         const std::shared_ptr<SecureNetworkRequest>& request,
                                                         const std::shared_ptr<CryptoKey>& key, const FrontPtr& front,
                                                         uint32_t ownID, const std::vector<uint32_t>& additionalIDs,
                                                         bool retry)
{
    // A late duplicate must not store a certificate that the machine may have discarded since.
    if (request->HasFired()) {
        RD_LOG(Info, L"SecureNetworkImplementation::ReceivedNewCertificate: answer to a settled request ignored");
        return;
    }
    if (error) {
        if (retry) {
            RequestNewCertificateInternal(front, ownID, additionalIDs, front->GetCertificateData().privateKey, request,
                                          false);
            return;
        }
        rdhelper::LogErrorCode(L"SecureNetworkImplementation::ReceivedNewCertificate: Error", error);
        request->Fire(false);
        return;
    }
    if (IsAnswer(answer, Commands::CertificateAnswer)) {
        const uint32_t result = answer.GetParamU32(kParamResult).value;
        if (result == kCertificateIssued) {
            const CertificateMachine issued(answer.GetParamByteBuffer(kParamIssuedCertificate));
            if (AcceptIssuedCertificate(issued, key, front, ownID, additionalIDs)) {
                front->SetCertificateData({issued, key});
                request->Fire(true);
                return;
            }
            RD_LOG(Error,
                   boost::wformat(L"SecureNetworkImplementation::ReceivedNewCertificate(): Invalid response: %1%") %
                       answer.ToString());
        } else {
            RD_LOG(Error, boost::wformat(L"SecureNetworkImplementation::ReceivedNewCertificate: Received sign error: "
                                         L"%1%") %
                              result);
        }
    } else {
        RD_LOG(Error, boost::wformat(L"SecureNetworkImplementation::ReceivedNewCertificate(): Invalid response: %1%") %
                          answer.ToString());
    }
    if (!retry) {
        request->Fire(false);
        return;
    }
    CertificateData data = front->GetCertificateData();
    data.certificate = Certificate();
    front->SetCertificateData(data);
    RequestNewCertificateInternal(front, ownID, additionalIDs, data.privateKey, request, false);
}

bool SecureNetworkImplementation::AcceptIssuedCertificate(const Certificate& certificate,
                                                          const std::shared_ptr<CryptoKey>& key, const FrontPtr& front,
                                                          uint32_t ownID, const std::vector<uint32_t>& additionalIDs)
{
    const CertificateMachine machine(certificate);
    if (!machine.IsValid() || !key) {
        RD_LOG(Error, L"SecureNetworkImplementation::AcceptIssuedCertificate: no valid machine certificate");
        return false;
    }
    const auto publicKey = machine.GetPublicKey().value;
    if (!publicKey || publicKey->ExportEncryptionKey() != key->ExportEncryptionKey()) {
        RD_LOG(Error, L"SecureNetworkImplementation::AcceptIssuedCertificate: certificate for another key");
        return false;
    }
    if (machine.GetHalvornID().value != ownID || Sorted(machine.GetProviderIDs().value) != Sorted(additionalIDs)) {
        RD_LOG(Error, boost::wformat(L"SecureNetworkImplementation::AcceptIssuedCertificate: certificate for other "
                                     L"IDs: %1%") %
                          machine.ToString());
        return false;
    }
    const Certificate ca = front->GetCACertificate();
    const auto validator = std::make_shared<CertificateValidatorMachine>(ownID, additionalIDs);
    if (ca.IsValid() && !CertificateVerifier::Verify(machine, ca, validator)) {
        RD_LOG(Error, L"SecureNetworkImplementation::AcceptIssuedCertificate: not signed by the CA");
        return false;
    }
    return true;
}

void SecureNetworkImplementation::RequestRevocationCheck(const FrontPtr& front, const Certificate& ownCertificate,
                                                         std::function<void(bool)> callback)
{
    std::shared_ptr<SecureNetworkRequest> request;
    {
        std::lock_guard lock(m_revocationMutex);
        if (m_pendingRevocationCheck) {
            m_pendingRevocationCheck->Connect(std::move(callback));
            return;
        }
        m_pendingRevocationCheck = request = std::make_shared<SecureNetworkRequest>();
        m_pendingRevocationCheck->Connect(std::move(callback));
    }
    BCommand command(Commands::RevocationCheckRequest, BCommand::ClassSecureNetwork);
    command.SetParamByteBuffer(kParamRequestedCertificate, ownCertificate.Serialize(), true);
    front->SendBCommand(
        kCertificateProviderID, command,
        [self = shared_from_this(), front, request](const boost::system::error_code& error, const BCommand& answer) {
            self->ReceivedNewRevocationCheck(error, answer, front, request);
        },
        true);
}

bool SecureNetworkImplementation::IsPendingRevocationCheck(const std::shared_ptr<SecureNetworkRequest>& request)
{
    std::lock_guard lock(m_revocationMutex);
    return m_pendingRevocationCheck == request;
}

void SecureNetworkImplementation::ReceivedNewRevocationCheck(const boost::system::error_code& error,
                                                             const BCommand& answer, const FrontPtr& front,
                                                             const std::shared_ptr<SecureNetworkRequest>& request)
{
    // A late or repeated answer to a settled check must not decide (or empty) the current one.
    if (!IsPendingRevocationCheck(request)) {
        RD_LOG(Info, L"SecureNetworkImplementation::ReceivedNewRevocationCheck: answer to a settled check ignored");
        return;
    }
    bool result = false;
    bool stored = false;
    if (error) {
        RD_LOG(Error, boost::wformat(L"SecureNetworkImplementation::ReceivedNewRevocationCheck: Error: %1%") %
                          rdhelper::Utf82WString(error.message()));
    } else if (IsAnswer(answer, Commands::RevocationCheckAnswer)) {
        const uint32_t value = answer.GetParamU32(kParamResult).value;
        if (value == kRevocationCheckValid) {
            // An unparsable CA certificate is an invalid one, which does not verify.
            const Certificate ca(answer.GetParamByteBuffer(kParamCACertificate));
            if (CertificateVerifier::Verify(ca, front->GetRootCertificate(),
                                            std::make_shared<CertificateValidatorCA>())) {
                front->SetCARevocationCheckResult(answer.GetParam(kParamRevocationCheckResult));
                front->SetCACertificate(ca);
                stored = true;
                result = true;
            } else {
                RD_LOG(Critical, L"SecureNetworkImplementation::ReceivedNewRevocationCheck: could not verify "
                                 L"caCertificate with root cert!");
            }
        } else {
            RD_LOG(Error, boost::wformat(L"SecureNetworkImplementation::ReceivedNewRevocationCheck: Received sign "
                                         L"error: %1%") %
                              value);
            // Revoked or unknown: a new key and certificate are needed.
            if (value == 1 || value == 2 || value == 4) {
                front->SetCertificateData({});
                result = true;
            }
        }
    } else {
        RD_LOG(Error,
               boost::wformat(L"SecureNetworkImplementation::ReceivedNewRevocationCheck(): Invalid response: %1%") %
                   answer.ToString());
    }
    if (!stored) {
        front->SetCARevocationCheckResult({});
        front->SetCACertificate(Certificate());
    }
    {
        std::lock_guard lock(m_revocationMutex);
        if (m_pendingRevocationCheck != request)
            return;
        m_pendingRevocationCheck.reset();
    }
    request->Fire(result);
}

void SecureNetworkImplementation::GetCertificateForMachine(uint32_t machineID, const FrontPtr& front,
                                                           CertificateCallback callback)
{
    if (!callback) {
        RD_LOG(Critical, L"SecureNetworkImplementation::GetCertificateForMachine: no callback");
        return;
    }
    BCommand command(Commands::CertificateForMachineRequest, BCommand::ClassSecureNetwork);
    command.SetParamU32(kParamMachineID, machineID);
    front->SendBCommand(kCertificateProviderID, command,
                        [callback = std::move(callback), front, machineID](const boost::system::error_code& error,
                                                                           const BCommand& answer) {
                            GetCertificateCallbackHelper(error, answer, callback, front, machineID);
                        });
}

void SecureNetworkImplementation::GetCertificateCallbackHelper(const boost::system::error_code& error,
                                                               const BCommand& answer,
                                                               const CertificateCallback& callback,
                                                               const FrontPtr& front, uint32_t machineID)
{
    const wchar_t* const context = L"SecureNetworkImplementation::GetCertificateCallbackHelper(): ";
    if (error) {
        RD_LOG(Error, boost::wformat(L"%1%Error: %2%") % context % rdhelper::Utf82WString(error.message()));
    } else if (IsAnswer(answer, Commands::CertificateForMachineAnswer)) {
        const uint32_t value = answer.GetParamU32(kParamResult).value;
        if (value == kCertificateIssued) {
            const CertificateMachine certificate(answer.GetParamByteBuffer(kParamIssuedCertificate));
            const std::vector<uint32_t> otherIDs = certificate.IsValid() ? certificate.GetProviderIDs().value
                                                                          : std::vector<uint32_t>();
            if (!certificate.IsValid()) {
                RD_LOG(Error, boost::wformat(L"%1%CertificateInvalid") % context);
            } else if (!CertificateVerifier::Verify(
                           certificate, front->GetCACertificate(),
                           std::make_shared<CertificateValidatorMachine>(certificate.GetHalvornID().value, otherIDs))) {
                RD_LOG(Error,
                       L"SecureNetworkInternal::GetCertificateCallbackHelper(): Certificate could not be verified");
            } else if (certificate.GetHalvornID().value != machineID &&
                       std::find(otherIDs.begin(), otherIDs.end(), machineID) == otherIDs.end()) {
                // A certificate the CA signed for another machine: its key is no key of the one asked for.
                RD_LOG(Error, boost::wformat(L"%1%the certificate of machine %2% answers the request for machine %3%; "
                                             L"refused") %
                                  context % certificate.GetHalvornID().value % machineID);
            } else {
                callback(certificate);
                return;
            }
        } else {
            RD_LOG(Error, boost::wformat(L"%1%CAProvider could not provide key and returened error: %2%") % context %
                              value);
        }
    } else {
        RD_LOG(Error, boost::wformat(L"%1%Invalid reponse: %2%") % context % answer.ToString());
    }
    callback(Certificate());
}

void SecureNetworkImplementation::Shutdown()
{
    m_classRegistry->Close();
    m_destinationRegistry->Close();
    m_connections->Shutdown();
}

void SecureNetworkImplementation::ResetConnections()
{
    m_connections->Clear();
}

} // namespace rdencrypt
