#include "crypto/SecureNetworkConnection.h"

#include "core/BCommand.h"
#include "core/CException.h"
#include "core/CRCmdAck.h"
#include "core/Logging.h"
#include "crypto/CertificateMachine.h"
#include "crypto/CertificateValidator.h"
#include "crypto/CertificateValidityResult.h"
#include "crypto/CertificateVerifier.h"
#include "crypto/CipherFactory.h"
#include "crypto/CipherStoredData.h"
#include "crypto/CryptoHash.h"
#include "crypto/CryptoKeyRSA.h"
#include "crypto/RandomBytes.h"
#include "crypto/SecureNetworkCommands.h"
#include "crypto/SecureNetworkConnectionWire.h"
#include "crypto/SecureNetworkData.h"
#include "crypto/SecureNetworkErrorCategory.h"
#include "crypto/SignatureRSA.h"

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/format.hpp>
#include <cryptopp/misc.h>

#include <algorithm>
#include <utility>

namespace rdencrypt {

using namespace connection_detail;
using boost::wformat;

namespace {

// Offered, and preferred when answering, in this order.
const std::vector<uint32_t> kOfferedCiphers = {CipherIdentifierAESGCM, CipherIdentifierAESEAX, CipherIdentifierAESCCM};
const std::vector<uint32_t> kOfferedHashes = {HashIdentifierSHA2_512, HashIdentifierSHA2_256};

const std::vector<uint8_t> kClientHelloSigned = {1, 2, 3, 4, 5, 6, 7, 9, 8, 10, 12};
const std::vector<uint8_t> kClientHelloRequired = {1, 2, 3, 4, 5, 6, 7, 9, 8, 10};
const std::vector<uint8_t> kServerHelloSigned = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11};
const std::vector<uint8_t> kServerHelloRequired = {1, 2, 3, 4, 5, 6, 7, 8, 9};
const std::vector<uint8_t> kClientHandshakeSigned = {1, 2, 3};
const std::vector<uint8_t> kServerHandshakeSigned = {1, 2};

// Digests and other secrets compare in constant time; lengths are not secret.
bool SameBytes(const ByteBuffer& a, const ByteBuffer& b)
{
    return a.GetLength() == b.GetLength()
        && (a.IsEmpty() || CryptoPP::VerifyBufsEqual(a.GetData().get(), b.GetData().get(), a.GetLength()));
}

uint32_t RandomU32()
{
    uint32_t value = 0;
    FillRandomBytes(&value, sizeof value);
    return value;
}

ByteBuffer RandomBuffer(uint32_t length)
{
    return Shared(CreateRandomBytes(length));
}

} // namespace

struct SecureNetworkConnection::ConnectData {
    ByteBuffer peerRandom;
    ByteBuffer ownRandom;
    ByteBuffer secret;
    ByteBuffer ownHelloSignedData;
    CertificateMachine peerCertificate;
    std::shared_ptr<HashFactory> hashFactory;
    std::shared_ptr<CryptoHash> hashA;
    std::shared_ptr<CryptoHash> hashB;
    Certificate ownCertificate;
    std::shared_ptr<CryptoKey> ownPrivateKey;
    Certificate caCertificate;
    uint32_t version = kProtocolVersion;
    std::vector<std::function<void()>> pendingCallbacks;
};

struct SecureNetworkConnection::EncryptedMessage {
    ByteBuffer message;
    ByteBuffer key;
};

SecureNetworkConnection::SecureNetworkConnection(uint32_t remoteID, uint32_t connectionNumber, bool incoming)
    : m_remoteID(remoteID), m_connectionNumber(connectionNumber), m_incoming(incoming),
      m_connectData(std::make_unique<ConnectData>())
{
}

SecureNetworkConnection::~SecureNetworkConnection() = default;

// ---- accessors ----

void SecureNetworkConnection::SetStateCallback(StateCallback callback)
{
    Lock lock(m_mutex);
    m_stateCallback = std::move(callback);
}

int SecureNetworkConnection::GetState() const
{
    Lock lock(m_mutex);
    return m_state;
}

bool SecureNetworkConnection::IsIncoming() const
{
    return m_incoming;
}

uint32_t SecureNetworkConnection::GetConnectionNumber() const
{
    return m_connectionNumber;
}

std::vector<uint32_t> SecureNetworkConnection::GetReachableIDs() const
{
    Lock lock(m_mutex);
    return m_reachableIDs;
}

ByteBuffer SecureNetworkConnection::GetKeyMaterial() const
{
    Lock lock(m_mutex);
    return m_keyMaterial;
}

std::wstring SecureNetworkConnection::Describe() const
{
    Lock lock(m_mutex);
    return DescribeLocked();
}

std::wstring SecureNetworkConnection::DescribeLocked() const
{
    return (wformat(L"[ remoteID: %1% connection: %2% remoteConnection: %3% ]") % m_remoteID % m_connectionNumber
            % m_remoteConnectionNumber)
        .str();
}

void SecureNetworkConnection::RunWhenReady(std::function<void()> function)
{
    if (!function)
        return;
    {
        Lock lock(m_mutex);
        if (m_connectData) {
            m_connectData->pendingCallbacks.push_back(std::move(function));
            return;
        }
    }
    function();
}

// ---- ending ----

void SecureNetworkConnection::NotifyState()
{
    StateCallback callback;
    {
        Lock lock(m_mutex);
        callback = m_stateCallback;
    }
    std::shared_ptr<SecureNetworkConnection> self = weak_from_this().lock();
    if (callback && self)
        callback(self);
}

void SecureNetworkConnection::EndHandshake()
{
    std::vector<std::function<void()>> pending;
    {
        Lock lock(m_mutex);
        if ((m_state != StateNotConnected && m_state != StateEstablished) || !m_connectData)
            return;
        pending = std::move(m_connectData->pendingCallbacks);
        m_connectData.reset();
    }
    for (auto& function : pending)
        function();
}

void SecureNetworkConnection::Reset()
{
    std::deque<QueuedSend> dropped;
    {
        Lock lock(m_mutex);
        m_state = StateNotConnected;
        m_cipherFactory.reset();
        m_connectionKey.reset();
        m_packetCipher.reset();
        m_ivReserve.reset();
        m_nextSendSerial = 0;
        m_lastReceivedSerial = 0;
        m_receivedFirstPacket = false;
        m_remoteConnectionNumber = 0;
        m_draining = false;
        dropped.swap(m_sendQueue);
        m_reachableIDs.clear();
    }
    NotifyState();
    EndHandshake();
    for (QueuedSend& entry : dropped) {
        const boost::system::error_code error = MakeSecureNetworkErrorCode(SecureNetworkError_ConnectionReset);
        if (entry.securePacket)
            Handle_SecureResponse(error, BCommand(), entry.network, entry.serial, entry.callback);
        else if (entry.callback)
            entry.callback(error, BCommand());
    }
}

struct SecureNetworkConnection::Snapshot {
    uint32_t remoteID = 0;
    uint32_t remoteConnectionNumber = 0;
    int state = StateNew;
    std::vector<uint32_t> reachableIDs;
    std::shared_ptr<CipherFactory> cipherFactory;
    std::shared_ptr<CryptoKey> connectionKey;
    ByteBuffer keyMaterial;
    uint32_t nextSendSerial = 0;
    uint32_t lastReceivedSerial = 0;
    bool receivedFirstPacket = false;
    // Without waiting functions; the hashes are the snapshot's own, copied again by Restore.
    std::unique_ptr<ConnectData> connectData;
};

std::unique_ptr<SecureNetworkConnection::ConnectData> SecureNetworkConnection::CopyConnectData(const ConnectData* data)
{
    if (!data)
        return nullptr;
    auto copy = std::make_unique<ConnectData>();
    copy->peerRandom = ByteBuffer(data->peerRandom, false);
    copy->ownRandom = ByteBuffer(data->ownRandom, false);
    copy->secret = ByteBuffer(data->secret, false);
    copy->ownHelloSignedData = ByteBuffer(data->ownHelloSignedData, false);
    copy->peerCertificate = data->peerCertificate;
    copy->hashFactory = data->hashFactory;
    copy->hashA = data->hashA ? data->hashA->Copy() : nullptr;
    copy->hashB = data->hashB ? data->hashB->Copy() : nullptr;
    copy->ownCertificate = data->ownCertificate;
    copy->ownPrivateKey = data->ownPrivateKey;
    copy->caCertificate = data->caCertificate;
    copy->version = data->version;
    return copy;
}

std::shared_ptr<const SecureNetworkConnection::Snapshot> SecureNetworkConnection::TakeSnapshot() const
{
    auto snapshot = std::make_shared<Snapshot>();
    Lock lock(m_mutex);
    snapshot->remoteID = m_remoteID;
    snapshot->remoteConnectionNumber = m_remoteConnectionNumber;
    snapshot->state = m_state;
    snapshot->reachableIDs = m_reachableIDs;
    snapshot->cipherFactory = m_cipherFactory;
    snapshot->connectionKey = m_connectionKey;
    snapshot->keyMaterial = ByteBuffer(m_keyMaterial, false);
    snapshot->nextSendSerial = m_nextSendSerial;
    snapshot->lastReceivedSerial = m_lastReceivedSerial;
    snapshot->receivedFirstPacket = m_receivedFirstPacket;
    snapshot->connectData = CopyConnectData(m_connectData.get());
    return snapshot;
}

void SecureNetworkConnection::Restore(const Snapshot& snapshot)
{
    std::unique_ptr<ConnectData> connectData = CopyConnectData(snapshot.connectData.get());
    std::deque<QueuedSend> dropped;
    std::unique_ptr<ConnectData> replaced;
    {
        Lock lock(m_mutex);
        m_remoteID = snapshot.remoteID;
        m_remoteConnectionNumber = snapshot.remoteConnectionNumber;
        m_state = snapshot.state;
        m_reachableIDs = snapshot.reachableIDs;
        m_cipherFactory = snapshot.cipherFactory;
        m_connectionKey = snapshot.connectionKey;
        // Both are made again from the key when the next packet is sealed.
        m_packetCipher.reset();
        m_ivReserve.reset();
        m_keyMaterial = ByteBuffer(snapshot.keyMaterial, false);
        m_nextSendSerial = snapshot.nextSendSerial;
        m_lastReceivedSerial = snapshot.lastReceivedSerial;
        m_receivedFirstPacket = snapshot.receivedFirstPacket;
        m_draining = false;
        dropped.swap(m_sendQueue);
        replaced = std::exchange(m_connectData, std::move(connectData));
    }
    // What the dropped sends and waiting functions hold is released outside the lock.
}

void SecureNetworkConnection::Fail(const BCommand& command, const NetworkPtr& network)
{
    uint32_t remoteID = 0;
    std::wstring description;
    // Described only for a log that takes the line: a refused packet is a hot path.
    const bool logged = rdhelper::GetLogLevel() <= kLogProgress;
    {
        Lock lock(m_mutex);
        m_state = StateNotConnected;
        remoteID = m_remoteID;
        if (logged)
            description = DescribeLocked();
    }
    RD_LOG(kLogProgress,
           wformat(L"SecureNetworkConnection::Fail(): Resetting connection %1% due to Command %2%") % description
               % command.ToString());
    if (network)
        network->SendBCommand(remoteID, MakeErrorCommand(SecureNetworkError_ConnectionReset), {}, false);
    Reset();
}

// ---- dispatch ----

void SecureNetworkConnection::HandleBCommand(const BCommand& command, const NetworkPtr& network, const AckPtr& ack)
{
    RunGuarded(
        L"SecureNetworkConnection::HandleBCommand",
        [&] {
            switch (command.GetType()) {
            case cmd::ClientHello:
                ClientHelloReceived(command, network, ack);
                break;
            case cmd::ClientHandshake:
                Handle_ClientHandshake(command, network, ack);
                break;
            case cmd::SecureNetworkError:
                Handle_SecureNetworkError(command, ack);
                break;
            case cmd::SecurePacket:
                HandleSecurePacket(command, network, ack);
                break;
            default:
                RD_LOG(kLogRefusal,
                       wformat(L"SecureNetworkConnection::HandleBCommand: %1% unexpected command: %2%") % Describe()
                           % int(command.GetType()));
                Fail(command, network);
            }
        },
        [&] { Fail(command, network); });
}

// ---- client side ----

void SecureNetworkConnection::Connect(const NetworkPtr& network)
{
    {
        Lock lock(m_mutex);
        m_state = StateConnecting;
    }
    auto self = shared_from_this();
    network->CallbackWithCertificateData(
        [self, network](const CertificateData& data, const ByteArrayTuple& result, const Certificate& ca) {
            RunGuarded(
                L"SecureNetworkConnection::Connect",
                [&] { self->ReceivedOwnCertificateData(network, data, result, ca); }, [&] { self->Reset(); });
        });
}

void SecureNetworkConnection::ReceivedOwnCertificateData(const NetworkPtr& network, const CertificateData& data,
                                                         const ByteArrayTuple& revocationCheckResult,
                                                         const Certificate& caCertificate)
{
    {
        Lock lock(m_mutex);
        if (m_connectData) {
            m_connectData->ownCertificate = data.certificate;
            m_connectData->ownPrivateKey = data.privateKey;
            m_connectData->caCertificate = caCertificate;
        }
    }
    ConnectInternal(network, revocationCheckResult);
}

void SecureNetworkConnection::Sign(BCommand& command, uint8_t listParam, uint8_t signatureParam)
{
    if (!m_connectData->ownPrivateKey)
        throw CryptoException("SecureNetworkConnection::Sign: no private key", CryptoKey::kErrorInvalidKey);
    SignatureRSA_SHA2_512 signature(m_connectData->ownPrivateKey);
    command.SetParamByteBuffer(signatureParam, signature.Sign(SerializeSignedFields(command, listParam)), false);
}

void SecureNetworkConnection::ConnectInternal(const NetworkPtr& network, const ByteArrayTuple& revocationCheckResult)
{
    const uint32_t ownID = network->GetOwnID();
    const std::vector<uint32_t> ownIDs = SortedUnique(network->GetOwnIDs());
    Lock lock(m_mutex);
    bool silentEnd = revocationCheckResult.empty() || !m_connectData;
    BCommand hello = NewCommand(cmd::ClientHello);
    if (!silentEnd) {
        namespace p = cmd::ClientHelloParam;
        ConnectData& data = *m_connectData;
        data.ownRandom = RandomBuffer(kRandomLength);
        hello.SetParamU32(p::ReceiverID, m_remoteID);
        hello.SetParamU32(p::SenderID, ownID);
        hello.SetParamByteBuffer(p::Certificate,
                                 data.ownCertificate.IsValid() ? data.ownCertificate.Serialize() : ByteBuffer(), false);
        hello.SetParamByteBuffer(p::Random, data.ownRandom, true);
        SetU32List(hello, p::Ciphers, kOfferedCiphers);
        SetU32List(hello, p::Hashes, kOfferedHashes);
        hello.SetParamU32(p::Version, kProtocolVersion);
        hello.SetParamBuffer(p::RevocationCheckResult, revocationCheckResult);
        hello.SetParamU32(p::ConnectionNumber, m_connectionNumber);
        SetByteList(hello, p::SignedFields, kClientHelloSigned);
        SetU32List(hello, p::ReachableIDs, ownIDs);
        data.ownHelloSignedData = SerializeSignedFields(hello, p::SignedFields);
        try {
            Sign(hello, p::SignedFields, p::Signature);
        } catch (const CryptoException& e) {
            rdhelper::LogException(L"SecureNetworkConnection::ConnectInternal: Could not Sign message", e);
            silentEnd = true;
        }
    }
    if (silentEnd) {
        m_state = StateNotConnected;
        lock.unlock();
        NotifyState();
        EndHandshake();
        return;
    }
    m_state = StateClientHelloSent;
    auto self = shared_from_this();
    Send(
        m_remoteID, hello, network,
        [self, network](const boost::system::error_code& error, const BCommand& answer) {
            self->ServerHelloResponse(error, answer, network);
        },
        true);
    lock.unlock();
    ProcessSendQueue();
}

void SecureNetworkConnection::ServerHelloResponse(const boost::system::error_code& error, const BCommand& answer,
                                                  const NetworkPtr& network)
{
    if (error) {
        RD_LOG(kLogTransport,
               wformat(L"SecureNetworkConnection::Handle_ServerHello(): %1% Error %2% (%3%)") % Describe()
                   % error.value() % ErrorMessage(error));
        return;
    }
    auto self = shared_from_this();
    network->RequestCurrentTime([self, answer, network](const boost::posix_time::ptime& now) {
        RunGuarded(
            L"SecureNetworkConnection::Handle_ServerHello", [&] { self->Handle_ServerHello(answer, network, now); },
            [&] { self->Fail(answer, network); });
    });
}

void SecureNetworkConnection::Handle_ServerHello(const BCommand& answer, const NetworkPtr& network,
                                                 const boost::posix_time::ptime& now)
{
    const uint32_t ownID = network->GetOwnID();
    const uint32_t senderID = network->GetSenderID();
    const Certificate caCertificate = network->GetCACertificate();
    {
        Lock lock(m_mutex);
        if (AcceptServerHello(answer, network, now, ownID, senderID, caCertificate)) {
            lock.unlock();
            ProcessSendQueue();
            return;
        }
    }
    Fail(answer, network);
}

bool SecureNetworkConnection::AcceptServerHello(const BCommand& answer, const NetworkPtr& network,
                                                const boost::posix_time::ptime& now, uint32_t ownID, uint32_t senderID,
                                                const Certificate& caCertificate)
{
    namespace p = cmd::ServerHelloParam;
    namespace s = cmd::SignedServerHelloParam;
    if (m_state == StateNotConnected)
        return false;
    if (!m_connectData) {
        RD_LOG(kLogRefusal, L"SecureNetworkConnection::Handle_ServerHelloInternal: No connectData");
        return false;
    }
    if (!IsCommand(answer, cmd::ServerHello) || m_state != StateClientHelloSent) {
        RD_LOG(kLogRefusal,
               wformat(L"SecureNetworkConnection::Handle_ServerHello: %1% invalid response: %2%") % DescribeLocked()
                   % answer.ToString());
        return false;
    }
    const uint32_t cipher = U32(answer, p::Cipher);
    m_cipherFactory = CreateCipherFactory(cipher);
    if (!m_cipherFactory) {
        RD_LOG(kLogRefusal,
               wformat(L"SecureNetworkConnection::Handle_ServerHello: %1% invalid Cipher choice: %2%")
                   % DescribeLocked() % cipher);
        return false;
    }
    const BCommand inner
        = AsymetricDecrypt(ParamBytes(answer, p::EncryptedMessage), ParamBytes(answer, p::EncryptedKey));
    const uint32_t addressee = U32(inner, s::ClientID);
    if (!IsCommand(inner, cmd::SignedServerHello) || (addressee != ownID && addressee != senderID)) {
        RD_LOG(kLogRefusal,
               wformat(L"SecureNetworkConnection::Handle_ServerHello: invalid serverhello from %1%")
                   % DescribeLocked());
        return false;
    }
    // Any certified machine that a router hands our hello to could answer it: the one we asked for
    // must be among the IDs the answer proves.
    const uint32_t requestedID = m_remoteID;
    if (!AcceptPeerCertificate(inner, s::Certificate, s::RevocationCheckResult, caCertificate, now, false))
        return false;
    const std::optional<std::set<uint8_t>> optional
        = CheckSignature(inner, s::SignedFields, s::Signature, kServerHelloRequired);
    if (!optional) {
        RD_LOG(kLogRefusal,
               wformat(L"SecureNetworkConnection::Handle_ServerHello: SignatureCheck failed %1%") % DescribeLocked());
        return false;
    }
    UpdateReachableIDs(inner, s::ReachableIDs, *optional);
    const uint32_t sender = U32(answer, p::SenderID);
    if (!Contains(m_reachableIDs, sender)) {
        RD_LOG(kLogRefusal,
               wformat(L"SecureNetworkConnection::Handle_ServerHello: %1% wrong sender id: %2%") % DescribeLocked()
                   % sender);
        return false;
    }
    if (!Contains(m_reachableIDs, requestedID)) {
        RD_LOG(kLogRefusal,
               wformat(L"SecureNetworkConnection::Handle_ServerHello: %1% answered for %2%, which it does not reach")
                   % DescribeLocked() % requestedID);
        return false;
    }
    ConnectData& data = *m_connectData;
    data.version = U32(inner, s::Version);
    if (data.version >= 2) {
        RD_LOG(kLogRefusal,
               wformat(L"SecureNetworkConnection::Handle_ServerHello: %1% version mismatch: %2%") % DescribeLocked()
                   % data.version);
        return false;
    }
    const uint32_t hash = U32(inner, s::Hash);
    data.hashFactory = CreateHashFactory(hash);
    if (!data.hashFactory) {
        RD_LOG(kLogRefusal,
               wformat(L"SecureNetworkConnection::Handle_ServerHello: %1%invalid Hash choice: %2%") % DescribeLocked()
                   % hash);
        return false;
    }
    if (U32(inner, s::Cipher) != cipher) {
        RD_LOG(kLogRefusal,
               wformat(L"SecureNetworkConnection::Handle_ServerHello: %1% inner cipher choice differs from outer: %2%")
                   % DescribeLocked() % U32(inner, s::Cipher));
        return false;
    }
    data.peerRandom = ParamBytes(inner, s::Random);
    data.hashA = data.hashFactory->CreateHash();
    data.hashB = data.hashFactory->CreateHash();
    data.hashA->Update(data.ownHelloSignedData);
    data.hashB->Update(data.ownHelloSignedData);
    data.ownHelloSignedData = ByteBuffer();
    const ByteBuffer serverHelloSigned = SerializeSignedFields(inner, s::SignedFields);
    data.hashA->Update(serverHelloSigned);
    data.hashB->Update(serverHelloSigned);

    data.secret = RandomBuffer(kSecretLength);
    m_remoteConnectionNumber = U32(answer, p::ServerConnectionNumber);
    DeriveKeyMaterial(data.ownRandom, data.peerRandom);

    namespace sc = cmd::SignedClientHandshakeParam;
    BCommand signedHandshake = NewCommand(cmd::SignedClientHandshake);
    signedHandshake.SetParamByteBuffer(sc::TranscriptDigest, data.hashB->GetDigest(), false);
    signedHandshake.SetParamByteBuffer(sc::Secret, data.secret, true);
    SetByteList(signedHandshake, sc::SignedFields, kClientHandshakeSigned);
    try {
        Sign(signedHandshake, sc::SignedFields, sc::Signature);
    } catch (const CryptoException& e) {
        rdhelper::LogException(L"SecureNetworkConnection::Handle_ServerHello: signing failed", e);
        return false;
    }
    const EncryptedMessage encrypted = AsymetricEncrypt(signedHandshake);
    m_lastReceivedSerial = RandomU32();
    BCommand switchCommand = NewCommand(cmd::ClientSwitch);
    switchCommand.SetParamU32(cmd::SwitchParam::SerialBase, m_lastReceivedSerial);

    namespace h = cmd::ClientHandshakeParam;
    BCommand handshake = NewCommand(cmd::ClientHandshake);
    handshake.SetParamByteBuffer(h::SwitchCommand, SymetricEncrypt(switchCommand), false);
    handshake.SetParamByteBuffer(h::EncryptedMessage, encrypted.message, false);
    handshake.SetParamByteBuffer(h::EncryptedKey, encrypted.key, false);
    handshake.SetParamU32(h::ServerConnectionNumber, m_remoteConnectionNumber);
    for (uint8_t id : {h::SwitchCommand, h::EncryptedMessage, h::EncryptedKey})
        data.hashA->Update(ParamBytes(handshake, id));

    m_state = StateClientHandshakeSent;
    auto self = shared_from_this();
    Send(m_remoteID, handshake, network,
         [self, network](const boost::system::error_code& error, const BCommand& reply) {
             RunGuarded(
                 L"SecureNetworkConnection::Handle_ServerHandshake",
                 [&] { self->Handle_ServerHandshake(error, reply, network); }, [&] { self->Fail(reply, network); });
         },
         true);
    return true;
}

void SecureNetworkConnection::Handle_ServerHandshake(const boost::system::error_code& error, const BCommand& answer,
                                                     const NetworkPtr& network)
{
    if (error) {
        RD_LOG(kLogRefusal,
               wformat(L"SecureNetworkConnection::Handle_ServerHandshake(): %1% Error %2% (%3%)") % Describe()
                   % error.value() % ErrorMessage(error));
        return;
    }
    {
        Lock lock(m_mutex);
        if (AcceptServerHandshake(answer)) {
            lock.unlock();
            NotifyState();
            EndHandshake();
            return;
        }
    }
    Fail(answer, network);
}

bool SecureNetworkConnection::AcceptServerHandshake(const BCommand& answer)
{
    namespace p = cmd::ServerHandshakeParam;
    namespace s = cmd::SignedServerHandshakeParam;
    if (m_state == StateNotConnected)
        return false;
    if (!m_connectData) {
        RD_LOG(kLogRefusal, L"SecureNetworkConnection::Handle_ServerHandshake: no connect data");
        return false;
    }
    if (!IsCommand(answer, cmd::ServerHandshake) || m_state != StateClientHandshakeSent) {
        RD_LOG(kLogRefusal,
               wformat(L"SecureNetworkConnection::Handle_ServerHandshake: %1% Invalid Response: %2%") % DescribeLocked()
                   % answer.ToString());
        return false;
    }
    const BCommand inner
        = AsymetricDecrypt(ParamBytes(answer, p::EncryptedMessage), ParamBytes(answer, p::EncryptedKey));
    if (!CheckSignature(inner, s::SignedFields, s::Signature, kServerHandshakeSigned)) {
        RD_LOG(kLogRefusal,
               wformat(L"SecureNetworkConnection::Handle_ServerHandshake: SignatureCheck failed %1%")
                   % DescribeLocked());
        return false;
    }
    if (!SameBytes(ParamBytes(inner, s::TranscriptDigest), m_connectData->hashA->GetDigest())) {
        RD_LOG(kLogRefusal,
               wformat(L"SecureNetworkConnection::Handle_ServerHandshake: %1% Hello Hashes check failed")
                   % DescribeLocked());
        return false;
    }
    const BCommand switchCommand = SymetricDecrypt(ParamBytes(answer, p::SwitchCommand));
    if (!IsCommand(switchCommand, cmd::ServerSwitch)) {
        RD_LOG(kLogRefusal,
               wformat(L"SecureNetworkConnection::Handle_ServerHandshake: invalid switch command %1%")
                   % DescribeLocked());
        return false;
    }
    m_nextSendSerial = U32(switchCommand, cmd::SwitchParam::SerialBase);
    m_state = StateEstablished;
    return true;
}

// ---- server side ----

void SecureNetworkConnection::ClientHelloReceived(const BCommand& command, const NetworkPtr& network, const AckPtr& ack)
{
    auto self = shared_from_this();
    network->CallbackWithCertificateData([self, command, network, ack](const CertificateData& data,
                                                                       const ByteArrayTuple& result,
                                                                       const Certificate& ca) {
        RunGuarded(
            L"SecureNetworkConnection::Handle_ClientHello",
            [&] {
                {
                    Lock lock(self->m_mutex);
                    if (self->m_connectData) {
                        self->m_connectData->ownCertificate = data.certificate;
                        self->m_connectData->ownPrivateKey = data.privateKey;
                        self->m_connectData->caCertificate = ca;
                    }
                }
                network->RequestCurrentTime([self, command, network, result, ack](const boost::posix_time::ptime& now) {
                    RunGuarded(
                        L"SecureNetworkConnection::Handle_ClientHello",
                        [&] { self->Handle_ClientHello(command, network, now, result, ack); },
                        [&] { self->Fail(command, network); });
                });
            },
            [&] { self->Fail(command, network); });
    });
}

void SecureNetworkConnection::Handle_ClientHello(const BCommand& command, const NetworkPtr& network,
                                                 const boost::posix_time::ptime& now,
                                                 const ByteArrayTuple& ownRevocationResult, const AckPtr& ack)
{
    if (!ack) {
        RD_LOG(kLogRefusal, L"SecureNetworkConnection::Handle_ClientHello: No Ackptr");
        Fail(command, network);
        return;
    }
    ServerContext context{network->GetCACertificate(), SortedUnique(network->GetOwnIDs()), network->GetSenderID(), now,
                          ownRevocationResult};
    BCommand serverHello;
    {
        Lock lock(m_mutex);
        if (m_state != StateNotConnected && m_connectData
            && (ownRevocationResult.empty() || !context.caCertificate.IsValid())) {
            m_state = StateNotConnected;
            lock.unlock();
            NotifyState();
            EndHandshake();
            return;
        }
        if (AcceptClientHello(command, context, serverHello)) {
            m_state = StateServerHelloSent;
            auto self = shared_from_this();
            network->CallDelayed(kHandshakeTimeoutSeconds, [self] { self->CheckForConnectionTimeout(); });
            lock.unlock();
            ack->SetResult(serverHello.Serialize(), rdrcmd::AckResult_Success);
            return;
        }
    }
    Fail(command, network);
}

bool SecureNetworkConnection::AcceptClientHello(const BCommand& command, const ServerContext& context,
                                                BCommand& serverHello)
{
    namespace p = cmd::ClientHelloParam;
    if (m_state == StateNotConnected)
        return false;
    if (!m_connectData) {
        RD_LOG(kLogRefusal, L"SecureNetworkConnection::Handle_ClientHello: no connect data");
        return false;
    }
    if (!AcceptPeerCertificate(command, p::Certificate, p::RevocationCheckResult, context.caCertificate, context.now,
                               true))
        return false;
    const std::optional<std::set<uint8_t>> optional
        = CheckSignature(command, p::SignedFields, p::Signature, kClientHelloRequired);
    if (!optional) {
        RD_LOG(kLogRefusal,
               wformat(L"SecureNetworkConnection::Handle_ClientHello: SignatureCheck failed %1%") % DescribeLocked());
        return false;
    }
    UpdateReachableIDs(command, p::ReachableIDs, *optional);
    const uint32_t sender = U32(command, p::SenderID);
    if (!Contains(m_reachableIDs, sender)) {
        RD_LOG(kLogRefusal,
               wformat(L"SecureNetworkConnection::Handle_ClientHello: %1% wrong sender id: %2%") % DescribeLocked()
                   % sender);
        return false;
    }
    // A hello meant for another machine must not open a channel to this one.
    const uint32_t receiver = U32(command, p::ReceiverID);
    if (!Contains(context.ownIDs, receiver)) {
        RD_LOG(kLogRefusal,
               wformat(L"SecureNetworkConnection::Handle_ClientHello: %1% wrong receiver id: %2%") % DescribeLocked()
                   % receiver);
        return false;
    }
    ConnectData& data = *m_connectData;
    data.peerRandom = ParamBytes(command, p::Random);
    data.version = U32(command, p::Version) != 0 ? 1 : 0;
    const uint32_t hash = ChooseHashIdentifier(ReadU32List(command, p::Hashes));
    if (hash == 0) {
        RD_LOG(kLogRefusal,
               wformat(L"SecureNetworkConnection::Handle_ClientHello: No common hash choice found %1%")
                   % DescribeLocked());
        return false;
    }
    data.hashFactory = CreateHashFactory(hash);
    const uint32_t cipher = ChooseCipherIdentifier(ReadU32List(command, p::Ciphers));
    if (cipher == 0) {
        RD_LOG(kLogRefusal,
               wformat(L"SecureNetworkConnection::Handle_ClientHello: %1% No common symetric crypto choice found")
                   % DescribeLocked());
        return false;
    }
    m_remoteConnectionNumber = U32(command, p::ConnectionNumber);
    m_cipherFactory = CreateCipherFactory(cipher);
    data.hashA = data.hashFactory->CreateHash();
    data.hashB = data.hashFactory->CreateHash();
    const ByteBuffer clientHelloSigned = SerializeSignedFields(command, p::SignedFields);
    data.hashA->Update(clientHelloSigned);
    data.hashB->Update(clientHelloSigned);

    namespace s = cmd::SignedServerHelloParam;
    data.ownRandom = RandomBuffer(kRandomLength);
    BCommand signedHello = NewCommand(cmd::SignedServerHello);
    signedHello.SetParamU32(s::ClientID, m_remoteID);
    signedHello.SetParamU32(s::SenderID, context.senderID);
    signedHello.SetParamByteBuffer(
        s::Certificate, data.ownCertificate.IsValid() ? data.ownCertificate.Serialize() : ByteBuffer(), false);
    signedHello.SetParamU32(s::Cipher, cipher);
    signedHello.SetParamU32(s::Hash, hash);
    signedHello.SetParamByteBuffer(s::Random, data.ownRandom, true);
    signedHello.SetParamU32(s::Version, data.version);
    signedHello.SetParamBuffer(s::RevocationCheckResult, context.ownRevocationResult);
    SetByteList(signedHello, s::SignedFields, kServerHelloSigned);
    SetU32List(signedHello, s::ReachableIDs, context.ownIDs);
    try {
        Sign(signedHello, s::SignedFields, s::Signature);
    } catch (const CryptoException& e) {
        rdhelper::LogException(L"SecureNetworkConnection::Handle_ClientHello: signing failed", e);
        return false;
    }
    const ByteBuffer serverHelloSigned = SerializeSignedFields(signedHello, s::SignedFields);
    data.hashA->Update(serverHelloSigned);
    data.hashB->Update(serverHelloSigned);

    const EncryptedMessage encrypted = AsymetricEncrypt(signedHello);
    namespace h = cmd::ServerHelloParam;
    serverHello = NewCommand(cmd::ServerHello);
    serverHello.SetParamU32(h::ClientID, m_remoteID);
    serverHello.SetParamU32(h::SenderID, receiver);
    serverHello.SetParamByteBuffer(h::EncryptedMessage, encrypted.message, false);
    serverHello.SetParamByteBuffer(h::EncryptedKey, encrypted.key, false);
    serverHello.SetParamU32(h::Cipher, cipher);
    serverHello.SetParamU32(h::ClientConnectionNumber, m_remoteConnectionNumber);
    serverHello.SetParamU32(h::ServerConnectionNumber, m_connectionNumber);
    return true;
}

void SecureNetworkConnection::Handle_ClientHandshake(const BCommand& command, const NetworkPtr& network,
                                                     const AckPtr& ack)
{
    BCommand serverHandshake;
    if (!ack) {
        RD_LOG(kLogRefusal, wformat(L"SecureNetworkConnection::Handle_ClientHandshake: No Ackptr %1%") % Describe());
    } else {
        Lock lock(m_mutex);
        if (AcceptClientHandshake(command, serverHandshake)) {
            lock.unlock();
            ack->SetResult(serverHandshake.Serialize(), rdrcmd::AckResult_Success);
            NotifyState();
            EndHandshake();
            return;
        }
    }
    Fail(command, network);
}

bool SecureNetworkConnection::AcceptClientHandshake(const BCommand& command, BCommand& serverHandshake)
{
    namespace p = cmd::ClientHandshakeParam;
    namespace s = cmd::SignedClientHandshakeParam;
    if (m_state == StateNotConnected)
        return false;
    if (!m_connectData) {
        RD_LOG(kLogRefusal, L"SecureNetworkConnection::Handle_ClientHandshake: no connect data");
        return false;
    }
    // Only after our server hello are the transcript and the peer's certificate there.
    if (m_state != StateServerHelloSent) {
        RD_LOG(kLogRefusal,
               wformat(L"SecureNetworkConnection::Handle_ClientHandshake: %1% no server hello sent")
                   % DescribeLocked());
        return false;
    }
    ConnectData& data = *m_connectData;
    const BCommand inner
        = AsymetricDecrypt(ParamBytes(command, p::EncryptedMessage), ParamBytes(command, p::EncryptedKey));
    if (!CheckSignature(inner, s::SignedFields, s::Signature, kClientHandshakeSigned)) {
        RD_LOG(kLogRefusal,
               wformat(L"SecureNetworkConnection::Handle_ClientHandshake: %1% SignatureCheck failed")
                   % DescribeLocked());
        return false;
    }
    data.secret = ParamBytes(inner, s::Secret);
    if (!SameBytes(ParamBytes(inner, s::TranscriptDigest), data.hashA->GetDigest())) {
        RD_LOG(kLogRefusal,
               wformat(L"SecureNetworkConnection::Handle_ClientHandshake: Hello Hashes check failed %1%")
                   % DescribeLocked());
        return false;
    }
    DeriveKeyMaterial(data.peerRandom, data.ownRandom);
    const BCommand switchCommand = SymetricDecrypt(ParamBytes(command, p::SwitchCommand));
    if (!IsCommand(switchCommand, cmd::ClientSwitch)) {
        RD_LOG(kLogRefusal,
               wformat(L"SecureNetworkConnection::Handle_ClientHandshake: invalid switch command %1%")
                   % DescribeLocked());
        return false;
    }
    m_nextSendSerial = U32(switchCommand, cmd::SwitchParam::SerialBase);
    m_lastReceivedSerial = RandomU32();
    for (uint8_t id : {p::SwitchCommand, p::EncryptedMessage, p::EncryptedKey})
        data.hashB->Update(ParamBytes(command, id));

    namespace ss = cmd::SignedServerHandshakeParam;
    BCommand signedHandshake = NewCommand(cmd::SignedServerHandshake);
    signedHandshake.SetParamByteBuffer(ss::TranscriptDigest, data.hashB->GetDigest(), false);
    SetByteList(signedHandshake, ss::SignedFields, kServerHandshakeSigned);
    try {
        Sign(signedHandshake, ss::SignedFields, ss::Signature);
    } catch (const CryptoException& e) {
        rdhelper::LogException(L"SecureNetworkConnection::Handle_ClientHandshake: signing failed", e);
        return false;
    }
    const EncryptedMessage encrypted = AsymetricEncrypt(signedHandshake);
    BCommand serverSwitch = NewCommand(cmd::ServerSwitch);
    serverSwitch.SetParamU32(cmd::SwitchParam::SerialBase, m_lastReceivedSerial);

    namespace h = cmd::ServerHandshakeParam;
    serverHandshake = NewCommand(cmd::ServerHandshake);
    serverHandshake.SetParamByteBuffer(h::SwitchCommand, SymetricEncrypt(serverSwitch), false);
    serverHandshake.SetParamByteBuffer(h::EncryptedMessage, encrypted.message, false);
    serverHandshake.SetParamByteBuffer(h::EncryptedKey, encrypted.key, false);
    serverHandshake.SetParamU32(h::ClientConnectionNumber, m_remoteConnectionNumber);
    m_state = StateEstablished;
    return true;
}

// ---- handshake helpers (under the lock) ----

SecureNetworkConnection::EncryptedMessage SecureNetworkConnection::AsymetricEncrypt(const BCommand& command)
{
    if (!m_connectData) {
        RD_LOG(kLogRefusal,
               wformat(L"SecureNetworkConnection::AsymetricEncrypt: %1% failed , connectData not Set! ")
                   % DescribeLocked());
        return {};
    }
    const std::shared_ptr<CryptoKey> messageKey = m_cipherFactory->CreateRandomKey();
    EncryptedMessage result;
    result.key = CipherRSA(m_connectData->peerCertificate.GetPublicKey().value).Encrypt(messageKey->ExportFullKey());
    result.message = m_cipherFactory->CreateCipher(messageKey)->Encrypt(Serialized(command));
    return result;
}

BCommand SecureNetworkConnection::AsymetricDecrypt(const ByteBuffer& message, const ByteBuffer& key)
{
    if (!m_connectData) {
        RD_LOG(kLogRefusal,
               wformat(L"SecureNetworkConnection::AsymetricDecrypt: %1% failed , connectData not Set! ")
                   % DescribeLocked());
        return {};
    }
    try {
        if (!m_connectData->ownPrivateKey || !m_cipherFactory)
            throw CryptoException("no private key or cipher", CryptoKey::kErrorInvalidKey);
        const ByteBuffer packedKey = CipherRSA(m_connectData->ownPrivateKey).Decrypt(key);
        const std::shared_ptr<CryptoKey> messageKey = m_cipherFactory->CreateKey(packedKey);
        return Parse(m_cipherFactory->CreateCipher(messageKey)->Decrypt(message));
    } catch (const std::exception& e) {
        rdhelper::LogException(wformat(L"SecureNetworkConnection::AsymetricDecrypt: failed %1% ") % DescribeLocked(),
                               e);
        return {};
    }
}

ByteBuffer SecureNetworkConnection::SymetricEncrypt(const BCommand& command)
{
    return m_cipherFactory->CreateCipher(m_connectionKey)->Encrypt(Serialized(command));
}

BCommand SecureNetworkConnection::SymetricDecrypt(const ByteBuffer& bytes)
{
    try {
        return Parse(m_cipherFactory->CreateCipher(m_connectionKey)->Decrypt(bytes));
    } catch (const std::exception& e) {
        rdhelper::LogException(wformat(L"SecureNetworkConnection::SymetricDecrypt: failed %1%") % DescribeLocked(), e);
        return {};
    }
}

std::optional<std::set<uint8_t>> SecureNetworkConnection::CheckSignature(const BCommand& command, uint8_t listParam,
                                                                         uint8_t signatureParam,
                                                                         const std::vector<uint8_t>& required)
{
    if (!m_connectData) {
        RD_LOG(kLogRefusal,
               wformat(L"SecureNetworkConnection::CheckSignature: %1% failed , connectData not Set! ")
                   % DescribeLocked());
        return std::nullopt;
    }
    try {
        SignatureRSA_SHA2_512 verifier(m_connectData->peerCertificate.GetPublicKey().value);
        if (!verifier.Verify(SerializeSignedFields(command, listParam), ParamBytes(command, signatureParam))) {
            RD_LOG(kLogRefusal, L"SecureNetworkConnection::CheckSignature: invalid signature on client hello");
            return std::nullopt;
        }
    } catch (const rdhelper::CException& e) {
        rdhelper::LogException(L"SecureNetworkConnection::CheckSignature: Error parsing incoming command", e);
        return std::nullopt;
    }
    const ByteArrayTuple list = command.GetParam(listParam);
    std::set<uint8_t> listed(list.begin(), list.end());
    std::wstring missing;
    for (uint8_t id : std::set<uint8_t>(required.begin(), required.end())) {
        if (listed.erase(id) == 0)
            missing += std::to_wstring(id) + L", ";
    }
    if (!missing.empty()) {
        RD_LOG(kLogRefusal,
               wformat(L"SecureNetworkConnection::CheckSignature from %1% had required fields not signed: %2%")
                   % m_remoteID % missing);
        return std::nullopt;
    }
    return listed;
}

bool SecureNetworkConnection::AcceptPeerCertificate(const BCommand& command, uint8_t certificateParam,
                                                    uint8_t resultParam, const Certificate& caCertificate,
                                                    const boost::posix_time::ptime& now, bool serverSide)
{
    const CertificateMachine peer(ParamBytes(command, certificateParam));
    if (!serverSide && !caCertificate.IsValid()) {
        RD_LOG(kLogRefusal,
               wformat(L"SecureNetworkConnection::Handle_ServerHello: %1% Certificate could not be verified: No CACert")
                   % DescribeLocked());
        return false;
    }
    const bool verified = peer.IsValid() && caCertificate.IsValid()
        && CertificateVerifier::Verify(peer, caCertificate,
                                       std::make_shared<CertificateValidatorMachine>(peer.GetHalvornID().value,
                                                                                     peer.GetProviderIDs().value));
    if (!verified) {
        const wchar_t* text = serverSide ? L"SecureNetworkConnection::Handle_ClientHelloInternal:  Connection: %1% "
                                           L"Certificate could not be verified cert: %2% caCert: %3%"
                                         : L"SecureNetworkConnection::Handle_ServerHello: %1% Certificate could not be "
                                           L"verified cert: %2% caCert: %3%";
        RD_LOG(kLogRefusal, wformat(text) % DescribeLocked() % peer.ToString() % caCertificate.ToString());
        return false;
    }
    if (!CertificateValidityResult(ParamBytes(command, resultParam)).Check(peer, caCertificate, now)) {
        const wchar_t* text = serverSide ? L"SecureNetworkConnection::Handle_ClientHello: invalid certificate %1%"
                                         : L"SecureNetworkConnection::Handle_ServerHello: invalid certificate %1%";
        RD_LOG(kLogRefusal, wformat(text) % DescribeLocked());
        return false;
    }
    m_connectData->peerCertificate = peer;
    std::vector<uint32_t> ids = peer.GetProviderIDs().value;
    ids.push_back(peer.GetHalvornID().value);
    m_reachableIDs = SortedUnique(std::move(ids));
    m_remoteID = peer.GetHalvornID().value;
    return true;
}

void SecureNetworkConnection::UpdateReachableIDs(const BCommand& command, uint8_t param,
                                                 const std::set<uint8_t>& optional)
{
    if (optional.count(param) == 0)
        return;
    std::vector<uint32_t> kept;
    for (uint32_t id : SortedUnique(ReadU32List(command, param))) {
        if (Contains(m_reachableIDs, id))
            kept.push_back(id);
        else
            RD_LOG(kLogWarning,
                   wformat(L"SecureNetworkConnection::UpdateReachableIDs: Dropping requested reachable "
                           L"%1% as it is not in the Certificate %2%")
                       % id % DescribeLocked());
    }
    m_reachableIDs = std::move(kept);
}

void SecureNetworkConnection::DeriveKeyMaterial(const ByteBuffer& clientRandom, const ByteBuffer& serverRandom)
{
    const std::shared_ptr<CryptoHash> hash = m_connectData->hashFactory->CreateHash();
    hash->Update(clientRandom);
    hash->Update(serverRandom);
    hash->Update(m_connectData->secret);
    m_keyMaterial = hash->GetDigest();
    m_connectionKey = m_cipherFactory->CreateKeyFromRandomData(m_keyMaterial);
    m_packetCipher.reset();
}

} // namespace rdencrypt
