// The secure network front that message users hold: sending, registrations, shut-down, and the
// certificate data a handshake needs (own certificate and key, the CA's revocation-check result,
// the CA certificate), obtained from the certificate provider when missing or stale. A front is a
// light handle: all fronts of one machine share one State, which holds the implementation.
// The network layer's concrete fronts supply the pure operations.
#pragma once

#include "crypto/ISecureNetwork.h"
#include "crypto/SecureNetwork.h"

#include <boost/date_time/posix_time/posix_time_duration.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace rdhelper {
class CRCmdAck;
}

namespace rdencrypt {

class CryptoKey;
class SecureNetworkImplementation;
class SecureNetworkRequest;
class SecureNetworkRetryLogic;

class SecureNetworkFront : public SecureNetwork, public ISecureNetwork {
public:
    using KeyCallback = std::function<void(const std::shared_ptr<CryptoKey>&)>;

    // What every front of a machine shares; one per process in the product.
    struct State {
        std::shared_ptr<SecureNetworkImplementation> implementation;
        std::shared_ptr<SecureNetworkRetryLogic> retryLogic;
        // Guards everything below.
        std::mutex mutex;
        // Kept by the concrete front, which also persists them.
        CertificateData own;
        Certificate caCertificate;
        rdhelper::ByteArrayTuple revocationCheckResult;
        // Non-null while one request for a new certificate is under way.
        std::shared_ptr<SecureNetworkRequest> pendingCertificateRequest;
        bool shutDown = false;
        // Whether a concrete front has made its one-time set-up (stored certificate and key
        // loaded, settings watched), and the connection it keeps to the settings.
        bool setUp = false;
        boost::signals2::scoped_connection settingsWatch;
    };

    // A revocation-check result must still hold this long after now to be used.
    static const boost::posix_time::time_duration kCertificateTimeMargin;

    explicit SecureNetworkFront(std::shared_ptr<State> state);
    ~SecureNetworkFront() override;

    // Encrypted to the ID; the partner's answer or an error of the "SecureNetwork" category.
    void SendBCommand(uint32_t id, const rdhelper::BCommand& command, SendCallback callback) override;
    using SecureNetwork::SendBCommand;
    void SendData(uint32_t id, uint32_t payloadType, const rdhelper::ByteArrayTuple& data,
                  SendCallback callback) override;
    boost::signals2::connection RegisterBCommandCallback(uint8_t commandClass, DataCallback callback) override;
    // Final: registries and connections close, pending delayed calls run, the pending certificate
    // request fails, and sends waiting in the retry logic get "Cancel".
    virtual void Shutdown();
    virtual boost::signals2::connection RegisterDestinationCallback(uint32_t destinationID, DataCallback callback);

    rdhelper::ByteArrayTuple GetCARevocationCheckResult() override;
    void SetCARevocationCheckResult(const rdhelper::ByteArrayTuple& result) override;
    Certificate GetCACertificate() override;
    void SetCACertificate(const Certificate& certificate) override;
    void CallbackWithCertificateData(CertificateDataCallback callback) override;
    // Without requests the answer is empty data.
    void CallbackWithCertificateData(CertificateDataCallback callback, bool allowRequests);
    void DispatchSecureNetworkData(const SecureNetworkData& data) override;

    // True at once while the own certificate is valid, false at once after Shutdown; otherwise
    // whether the provider issued one. Concurrent callers share one request.
    virtual void RequestNewCertificate(std::function<void(bool)> callback);
    virtual void CallbackWithCertificateDataInternal(const boost::posix_time::ptime& time,
                                                     CertificateDataCallback callback, bool allowRequests);

    // A received outer command of the routers.
    void ReceiveCommand(const rdhelper::BCommand& command, uint32_t destinationID, uint32_t senderID,
                        const std::shared_ptr<rdhelper::CRCmdAck>& ack);
    // The public key of the machine's verified certificate, or null.
    void GetPublicKeyForMachine(uint32_t id, KeyCallback callback);
    // The own private key (a certificate is obtained first when needed), or null.
    void GetOwnPrivateKey(KeyCallback callback);
    void ResetConnections();

    const std::shared_ptr<State>& GetState() const { return m_state; }

protected:
    std::shared_ptr<SecureNetworkFront> Self();
    const std::shared_ptr<SecureNetworkImplementation>& Implementation() const { return m_state->implementation; }

private:
    // One round of CallbackWithCertificateDataInternal; `revocationChecks` counts the checks this
    // call has already asked for, so that a provider whose answers never pass cannot keep it going.
    void CertificateDataRound(const boost::posix_time::ptime& time, CertificateDataCallback callback,
                              bool allowRequests, int revocationChecks);

    const std::shared_ptr<State> m_state;
};

} // namespace rdencrypt
