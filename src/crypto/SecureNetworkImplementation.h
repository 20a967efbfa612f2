// The one object per machine behind every secure network front: it owns the connection map and the
// callback registries, routes received outer commands of class 15 to their connections, hands
// decrypted messages to the callbacks, and runs the exchanges with the certificate provider
// (routing ID 14): new certificates, revocation checks and the certificates of other machines.
#pragma once

#include "core/ByteArrayTuple.h"
#include "crypto/ISecureNetwork.h"

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace rdhelper {
class BCommand;
class CRCmdAck;
} // namespace rdhelper

namespace rdencrypt {

class Certificate;
struct CertificateData;
class CryptoKey;
class SecureNetworkConnectionMap;
class SecureNetwork;
class SecureNetworkRequest;
struct SecureNetworkData;

class SecureNetworkImplementation : public std::enable_shared_from_this<SecureNetworkImplementation> {
public:
    using FrontPtr = std::shared_ptr<SecureNetwork>;
    using AckPtr = std::shared_ptr<rdhelper::CRCmdAck>;
    using SendCallback = ISecureNetwork::SendCallback;
    using DataCallback = ISecureNetwork::DataCallback;
    using CertificateCallback = std::function<void(const Certificate&)>;

    // The routing ID of the certificate provider.
    static constexpr uint32_t kCertificateProviderID = 14;
    // Results the provider answers with.
    static constexpr uint32_t kCertificateIssued = 1;
    static constexpr uint32_t kRevocationCheckValid = 3;

    // With its connection map made and started; a given map (tests) is started as well.
    static std::shared_ptr<SecureNetworkImplementation> Create(
        std::shared_ptr<SecureNetworkConnectionMap> map = nullptr);
    virtual ~SecureNetworkImplementation();
    SecureNetworkImplementation(const SecureNetworkImplementation&) = delete;
    SecureNetworkImplementation& operator=(const SecureNetworkImplementation&) = delete;

    void SendBCommand(const FrontPtr& front, uint32_t id, const rdhelper::BCommand& command, SendCallback callback);
    // Over the connection to the ID, set up first when there is none; "Could not connect" when it
    // cannot carry the packet once its handshake has ended.
    void SendData(const FrontPtr& front, uint32_t id, uint32_t payloadType, const rdhelper::ByteArrayTuple& data,
                  SendCallback callback);

    // A received outer command: client hellos open an incoming connection, handshakes and packets
    // go to their connection; everything else is dropped unanswered.
    void ReceiveCommand(const rdhelper::BCommand& command, const FrontPtr& front, uint32_t destinationID,
                        uint32_t senderID, const AckPtr& ack);
    // A command for the sender's connection whose number is in `connectionParam`; for an unknown
    // connection the answer is a reset packet.
    void HandleConnectionCommand(uint32_t senderID, const rdhelper::BCommand& command, uint8_t connectionParam,
                                 const FrontPtr& front, const AckPtr& ack);
    // Class callbacks first, then those of the destination. Class callbacks get only messages for
    // one of the front's own IDs: any peer may name any destination in what it sends us.
    void DispatchSecureNetworkData(const SecureNetworkData& data);

    // Empty connections once shut down.
    boost::signals2::connection RegisterBCommandCallback(uint8_t commandClass, DataCallback callback);
    boost::signals2::connection RegisterDestinationCallback(uint32_t destinationID, DataCallback callback);

    // Sends a new self-signed certificate over the key (a new key pair when it is null) to the
    // provider, once more on failure; fires the request with whether a certificate was stored.
    void RequestNewCertificate(const FrontPtr& front, uint32_t ownID, std::vector<uint32_t> additionalIDs,
                               std::shared_ptr<CryptoKey> key, std::shared_ptr<SecureNetworkRequest> request);
    // One check in flight at a time; later callers wait for its outcome.
    void RequestRevocationCheck(const FrontPtr& front, const Certificate& ownCertificate,
                                std::function<void(bool)> callback);
    // Calls back once: the machine's certificate, verified against the CA, or an invalid one.
    void GetCertificateForMachine(uint32_t machineID, const FrontPtr& front, CertificateCallback callback);

    // Makes the self-signed certificate a request sends. Programs that answer thousands of
    // requests over one key set one that signs once; set it before the first request.
    using RequestCertificateMaker = std::function<CertificateData(
        uint32_t ownID, const std::vector<uint32_t>& additionalIDs, const std::shared_ptr<CryptoKey>& key)>;
    void SetRequestCertificateMakerForTesting(RequestCertificateMaker maker);

    // Closes the registries and the connection map for good.
    void Shutdown();
    // Drops every connection; the map stays open.
    void ResetConnections();

private:
    struct Registry;

    explicit SecureNetworkImplementation(std::shared_ptr<SecureNetworkConnectionMap> map);

    void RequestNewCertificateInternal(const FrontPtr& front, uint32_t ownID,
                                       const std::vector<uint32_t>& additionalIDs, std::shared_ptr<CryptoKey> key,
                                       std::shared_ptr<SecureNetworkRequest> request, bool retry);
    void ReceivedNewCertificate(const boost::system::error_code& error, const rdhelper::BCommand& answer,
                                const std::shared_ptr<SecureNetworkRequest>& request,
                                const std::shared_ptr<CryptoKey>& key, const FrontPtr& front, uint32_t ownID,
                                const std::vector<uint32_t>& additionalIDs, bool retry);
    // Whether an issued certificate may become ours: valid, for exactly the requested IDs, over
    // the bound key, and signed by the CA once one is known.
    bool AcceptIssuedCertificate(const Certificate& certificate, const std::shared_ptr<CryptoKey>& key,
                                 const FrontPtr& front, uint32_t ownID, const std::vector<uint32_t>& additionalIDs);
    // Only the answer to the check under way counts.
    bool IsPendingRevocationCheck(const std::shared_ptr<SecureNetworkRequest>& request);
    void ReceivedNewRevocationCheck(const boost::system::error_code& error, const rdhelper::BCommand& answer,
                                    const FrontPtr& front, const std::shared_ptr<SecureNetworkRequest>& request);
    // The certificate of machineID (its own ID or one of its additional IDs), verified against the
    // CA; an empty one otherwise.
    static void GetCertificateCallbackHelper(const boost::system::error_code& error, const rdhelper::BCommand& answer,
                                             const CertificateCallback& callback, const FrontPtr& front,
                                             uint32_t machineID);

    const std::shared_ptr<SecureNetworkConnectionMap> m_connections;
    const std::unique_ptr<Registry> m_classRegistry;
    const std::unique_ptr<Registry> m_destinationRegistry;
    std::mutex m_revocationMutex;
    std::shared_ptr<SecureNetworkRequest> m_pendingRevocationCheck;
    RequestCertificateMaker m_requestCertificateMaker;
};

} // namespace rdencrypt
