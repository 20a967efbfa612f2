// One authenticated, encrypted channel to one remote ID: a signed hello and handshake over the
// front's plain transport, then numbered secure packets under the negotiated key. The connection
// map owns the connections; the network session negotiation makes one of its own for the key
// material. Every operation may be called from any thread; none calls out under the lock.
#pragma once

#include "core/BCommand.h"
#include "core/ByteArrayTuple.h"
#include "core/ByteBuffer.h"
#include "core/CRCmdAck.h"
#include "crypto/SecureNetwork.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace boost::posix_time {
class ptime;
}

namespace rdencrypt {

class CipherFactory;
class CipherSymetricAuthenticatedBase;
class CryptoKey;
struct SecureNetworkData;
namespace connection_detail {
class IVReserve;
} // namespace connection_detail

class SecureNetworkConnection : public std::enable_shared_from_this<SecureNetworkConnection> {
public:
    enum State : int {
        StateNotConnected = 0,
        StateNew = 1,
        StateConnecting = 2,
        StateClientHelloSent = 3,
        StateServerHelloSent = 4,
        StateClientHandshakeSent = 5,
        StateEstablished = 9,
    };

    static constexpr uint32_t kProtocolVersion = 1;
    // How long the server waits for the client handshake after its server hello.
    static constexpr uint32_t kHandshakeTimeoutSeconds = 12;
    // How far an incoming serial may run ahead of the last accepted one.
    static constexpr uint32_t kSerialWindow = 10;
    static constexpr uint32_t kRandomLength = 16;
    static constexpr uint32_t kSecretLength = 32;

    using StateCallback = std::function<void(const std::shared_ptr<SecureNetworkConnection>&)>;
    using ResponseCallback = SecureNetwork::ResponseCallback;
    using AckPtr = std::shared_ptr<rdhelper::CRCmdAck>;
    using NetworkPtr = std::shared_ptr<SecureNetwork>;

    // Lives in a shared pointer (make_shared): continuations hold it.
    SecureNetworkConnection(uint32_t remoteID, uint32_t connectionNumber, bool incoming);
    // Releases the handshake data without running the functions waiting for its end.
    ~SecureNetworkConnection();
    SecureNetworkConnection(const SecureNetworkConnection&) = delete;
    SecureNetworkConnection& operator=(const SecureNetworkConnection&) = delete;

    // Starts the handshake as client and returns at once; the outcome comes through the state
    // callback and RunWhenReady.
    void Connect(const NetworkPtr& network);
    // Every class-15 command the front routes to this connection (types 1, 4, 10 and 11). Answers
    // go into the acknowledgement. Never throws.
    void HandleBCommand(const rdhelper::BCommand& command, const NetworkPtr& network, const AckPtr& ack);
    // Ends the connection for good: state 0, keys, serials and queued sends dropped.
    void Reset();

    // The connection's state as it is now (step, keys, serials, the handshake's data and
    // transcript), which Restore puts back: for runs that take one connection through the same
    // step many times without making a key or a handshake each time. Neither carries the state
    // callback, the queued sends or the functions waiting for the handshake's end; Restore drops
    // the latter two.
    struct Snapshot;
    std::shared_ptr<const Snapshot> TakeSnapshot() const;
    void Restore(const Snapshot& snapshot);

    // Called after every transition to the established state and after every reset.
    void SetStateCallback(StateCallback callback);
    int GetState() const;
    bool IsIncoming() const;
    uint32_t GetConnectionNumber() const;
    // Sorted; the IDs the peer's certificate (narrowed by its signed list) lets it speak for.
    std::vector<uint32_t> GetReachableIDs() const;
    // Empty until the handshake has derived it; kept after a reset.
    rdhelper::ByteBuffer GetKeyMaterial() const;
    // Runs the function once the handshake has ended, established or failed; at once when it has
    // already ended. Callers look at GetState inside.
    void RunWhenReady(std::function<void()> function);
    // "[ remoteID: .. connection: .. remoteConnection: .. ]", for log lines.
    std::wstring Describe() const;

    // Queues a secure packet for a reachable ID of an established connection; false, with
    // nothing sent and no serial used, otherwise. The callback gets the peer's answer payload.
    bool SendSecurePacket(uint32_t destinationID, uint32_t payloadType, const rdhelper::ByteArrayTuple& payload,
                          const NetworkPtr& network, ResponseCallback callback);
    // A secure packet from the peer; its payload goes to the front's dispatcher.
    void HandleSecurePacket(const rdhelper::BCommand& packet, const NetworkPtr& network, const AckPtr& ack);
    // The peer's error command: acknowledged, and a reset when its flag asks for one.
    void Handle_SecureNetworkError(const rdhelper::BCommand& command, const AckPtr& ack);
    // Resets a connection whose handshake has not ended by now.
    void CheckForConnectionTimeout();

    // The window of incoming serials, modulo 2^32: up to kSerialWindow ahead of the last accepted
    // one. Peers count up by one per packet, so a repeat is a replay, except that the first packet
    // after the handshake carries the base itself.
    static bool IsSerialAcceptable(uint32_t lastAccepted, uint32_t received, bool firstPacket);

private:
    struct ConnectData;
    struct EncryptedMessage;
    // What the server side reads of the front before it takes the lock.
    struct ServerContext {
        Certificate caCertificate;
        std::vector<uint32_t> ownIDs;
        uint32_t senderID = 0;
        const boost::posix_time::ptime& now;
        const rdhelper::ByteArrayTuple& ownRevocationResult;
    };
    using Lock = std::unique_lock<std::mutex>;
    using SerialCheck = std::function<bool(uint32_t)>;

    // Client side.
    void ReceivedOwnCertificateData(const NetworkPtr& network, const CertificateData& data,
                                    const rdhelper::ByteArrayTuple& revocationCheckResult,
                                    const Certificate& caCertificate);
    void ConnectInternal(const NetworkPtr& network, const rdhelper::ByteArrayTuple& revocationCheckResult);
    void ServerHelloResponse(const boost::system::error_code& error, const rdhelper::BCommand& answer,
                             const NetworkPtr& network);
    void Handle_ServerHello(const rdhelper::BCommand& answer, const NetworkPtr& network,
                            const boost::posix_time::ptime& now);
    void Handle_ServerHandshake(const boost::system::error_code& error, const rdhelper::BCommand& answer,
                                const NetworkPtr& network);
    // Server side.
    void ClientHelloReceived(const rdhelper::BCommand& command, const NetworkPtr& network, const AckPtr& ack);
    void Handle_ClientHello(const rdhelper::BCommand& command, const NetworkPtr& network,
                            const boost::posix_time::ptime& now, const rdhelper::ByteArrayTuple& ownRevocationResult,
                            const AckPtr& ack);
    void Handle_ClientHandshake(const rdhelper::BCommand& command, const NetworkPtr& network, const AckPtr& ack);

    // The checks and answers of each handshake step, under the lock; false (logged) for a refusal.
    bool AcceptServerHello(const rdhelper::BCommand& answer, const NetworkPtr& network,
                           const boost::posix_time::ptime& now, uint32_t ownID, uint32_t senderID,
                           const Certificate& caCertificate);
    bool AcceptServerHandshake(const rdhelper::BCommand& answer);
    bool AcceptClientHello(const rdhelper::BCommand& command, const ServerContext& context,
                           rdhelper::BCommand& serverHello);
    bool AcceptClientHandshake(const rdhelper::BCommand& command, rdhelper::BCommand& serverHandshake);

    // Handshake helpers, under the lock.
    EncryptedMessage AsymetricEncrypt(const rdhelper::BCommand& command);
    rdhelper::BCommand AsymetricDecrypt(const rdhelper::ByteBuffer& message, const rdhelper::ByteBuffer& key);
    rdhelper::ByteBuffer SymetricEncrypt(const rdhelper::BCommand& command);
    rdhelper::BCommand SymetricDecrypt(const rdhelper::ByteBuffer& bytes);
    // The signed ids that are not required, or nothing when the check fails.
    std::optional<std::set<uint8_t>> CheckSignature(const rdhelper::BCommand& command, uint8_t listParam,
                                                    uint8_t signatureParam, const std::vector<uint8_t>& required);
    bool AcceptPeerCertificate(const rdhelper::BCommand& command, uint8_t certificateParam, uint8_t resultParam,
                               const Certificate& caCertificate, const boost::posix_time::ptime& now, bool serverSide);
    void UpdateReachableIDs(const rdhelper::BCommand& command, uint8_t param, const std::set<uint8_t>& optional);
    void DeriveKeyMaterial(const rdhelper::ByteBuffer& clientRandom, const rdhelper::ByteBuffer& serverRandom);
    void Sign(rdhelper::BCommand& command, uint8_t listParam, uint8_t signatureParam);

    // Fail tells the peer, Reset does not; EndHandshake runs the functions waiting for the end.
    void Fail(const rdhelper::BCommand& command, const NetworkPtr& network);
    void EndHandshake();
    // The handshake data without the functions waiting for its end, each transcript hash a copy.
    static std::unique_ptr<ConnectData> CopyConnectData(const ConnectData* data);
    void NotifyState();

    // Secure packets. With `borrowed`, the packet's small values live there rather than in
    // allocations of their own: for a packet serialized while `borrowed` lives.
    struct PacketValues {
        uint8_t values[2][4];
    };
    rdhelper::BCommand BuildSecurePacket(uint32_t destinationID, uint32_t payloadType,
                                         const rdhelper::ByteArrayTuple& payload, uint32_t senderID, uint32_t serial,
                                         PacketValues* borrowed = nullptr);
    // Throws SecureNetworkException for a packet that does not pass.
    SecureNetworkData HandleSecurePacketInternal(const rdhelper::BCommand& packet, const NetworkPtr& network,
                                                 const SerialCheck& check);
    void Handle_SecureResponse(const boost::system::error_code& error, const rdhelper::BCommand& answer,
                               const NetworkPtr& network, uint32_t serial, const ResponseCallback& callback);
    void SendCallbackHandler(const ResponseCallback& callback, const boost::system::error_code& error,
                             const rdhelper::BCommand& answer, bool resetOnAnyError);
    // The send callback handler but for calling on: logs, resets when the response asks for it and
    // returns the error code the next step gets.
    boost::system::error_code FilterResponse(const boost::system::error_code& error, const rdhelper::BCommand& answer,
                                             bool resetOnAnyError);
    // Under the lock; ProcessSendQueue sends outside it, in queue order. The response passes the send
    // callback handler first; a send that a reset drops from the queue reaches `callback` directly.
    void Send(uint32_t destinationID, rdhelper::BCommand command, const NetworkPtr& network,
              ResponseCallback callback, bool resetOnAnyError);
    void ProcessSendQueue();
    bool CheckSerialNumber(uint32_t received);
    bool SerialCheckResponse(uint32_t expected, uint32_t received) const;
    void ProduceSecureAnswer(uint32_t requestSender, uint32_t requestDestination, uint32_t requestSerial,
                             rdhelper::CRCmdAck::TContent& content);

    // Under the lock, with the connection key in place.
    CipherSymetricAuthenticatedBase& PacketCipher();
    std::wstring DescribeLocked() const;
    // A response callback that first passes the send callback handler.
    ResponseCallback Filtered(ResponseCallback next, bool resetOnAnyError);

    mutable std::mutex m_mutex;
    uint32_t m_remoteID;
    const uint32_t m_connectionNumber;
    const bool m_incoming;
    uint32_t m_remoteConnectionNumber = 0;
    int m_state = StateNew;
    std::vector<uint32_t> m_reachableIDs;
    std::shared_ptr<CipherFactory> m_cipherFactory;
    std::shared_ptr<CryptoKey> m_connectionKey;
    // The cipher of the connection key, made for the first packet and kept with the key: it holds
    // nothing but the key, and every use is under the lock.
    std::shared_ptr<CipherSymetricAuthenticatedBase> m_packetCipher;
    // The IVs of the packets this side seals; made when the first is sealed.
    std::unique_ptr<connection_detail::IVReserve> m_ivReserve;
    rdhelper::ByteBuffer m_keyMaterial;
    uint32_t m_nextSendSerial = 0;
    uint32_t m_lastReceivedSerial = 0;
    // A repeat of the last accepted serial is a replay, except for the very first packet.
    bool m_receivedFirstPacket = false;
    StateCallback m_stateCallback;
    // A queued send keeps its callback, so that a reset can still report the sends it drops.
    // The reset error that stands in for an answer once the connection can no longer encrypt it.
    static rdhelper::ByteArrayTuple ConnectionErrorAnswer();
    struct QueuedSend {
        uint32_t destinationID = 0;
        rdhelper::BCommand command;
        NetworkPtr network;
        // Passes the send callback handler once sent; for a secure packet, the caller's callback,
        // which gets the opened answer of `serial`.
        ResponseCallback callback;
        bool resetOnAnyError = false;
        bool securePacket = false;
        uint32_t serial = 0;
    };
    std::deque<QueuedSend> m_sendQueue;
    bool m_draining = false;
    std::unique_ptr<ConnectData> m_connectData;
};

} // namespace rdencrypt
