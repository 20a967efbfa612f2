// The secure network front that message users hold: sending, registrations, shut-down, and the
// certificate data a handshake needs (own certificate and key, the CA's revocation-check result,
// the CA certificate), obtained from the certificate provider when missing or stale. A front is a
// light handle: all fronts of one machine share one State, which holds the implementation. The
// network layer's concrete fronts supply the pure operations (own IDs, the plain router transport,
// certificate storage, time, root certificate); the connections call them. Delayed calls, which
// time out half-open connections, never get lost: at shut-down every pending one runs at once.
#pragma once

#include "core/ByteArrayTuple.h"
#include "crypto/Certificate.h"
#include "crypto/ISecureNetwork.h"

#include <boost/date_time/posix_time/posix_time_duration.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace boost::posix_time {
class ptime;
}

namespace rdhelper {
class BCommand;
class CRCmdAck;
} // namespace rdhelper

namespace rdencrypt {

class CryptoKey;
class SecureNetworkImplementation;
class SecureNetworkRequest;
class SecureNetworkRetryLogic;
struct SecureNetworkData;

class SecureNetwork : public ISecureNetwork, public std::enable_shared_from_this<SecureNetwork> {
public:
    // A timer of the process-wide I/O service; destroying it cancels its wait.
    class ScopedDeadlineTimer;

    // The outcome of a send: an error code, or success and the answer the peer put into the
    // acknowledgement (an empty command when there was none).
    using ResponseCallback = SendCallback;
    // The own certificate with its key, the CA's revocation-check result of that certificate and
    // the CA certificate; all three empty when they cannot be had.
    using CertificateDataCallback =
        std::function<void(const CertificateData&, const rdhelper::ByteArrayTuple&, const Certificate&)>;
    using TimeCallback = std::function<void(const boost::posix_time::ptime&)>;
    using KeyCallback = std::function<void(const std::shared_ptr<CryptoKey>&)>;

    // What every front of a machine shares; one per process in the product, one per machine in
    // tests that run several in one process. The delayed calls alone are process-wide.
    struct State {
        std::shared_ptr<SecureNetworkImplementation> implementation;
        std::shared_ptr<SecureNetworkRetryLogic> retryLogic;
        // Held by the concrete front while it stores and saves the own certificate data, so that
        // memory and the saved pair change as one step; taken before `mutex`, never after it.
        std::mutex saveMutex;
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

    // A machine's state, with its implementation (and connection map) made and started.
    static std::shared_ptr<State> CreateState();

    explicit SecureNetwork(std::shared_ptr<State> state);
    SecureNetwork(const SecureNetwork&) = delete;
    SecureNetwork& operator=(const SecureNetwork&) = delete;
    ~SecureNetwork() override;

    // Encrypted to the ID; the partner's answer or an error of the "SecureNetwork" category.
    void SendBCommand(uint32_t id, const rdhelper::BCommand& command, SendCallback callback) override;
    void SendData(uint32_t id, uint32_t payloadType, const rdhelper::ByteArrayTuple& data,
                  SendCallback callback) override;
    boost::signals2::connection RegisterBCommandCallback(uint8_t commandClass, DataCallback callback) override;
    // Final: registries and connections close, pending delayed calls run, the pending certificate
    // request fails, and sends waiting in the retry logic get "Cancel".
    virtual void Shutdown();
    virtual boost::signals2::connection RegisterDestinationCallback(uint32_t destinationID, DataCallback callback);

    // The ID written as sender into outgoing secure packets.
    virtual uint32_t GetSenderID() = 0;
    // The machine's own routing ID.
    virtual uint32_t GetOwnID() = 0;
    // Delivers the network's current time asynchronously; not_a_date_time when none is known.
    virtual void RequestCurrentTime(TimeCallback callback) = 0;
    // The further IDs this machine answers for, sorted, without the own ID.
    virtual std::vector<uint32_t> GetAdditionalIDs() = 0;
    // Sends an outer command unencrypted through the routers (locally when the ID is one of ours).
    // The router sender is the own ID with `sendAsOwnID`, else GetSenderID. The callback may be
    // empty.
    virtual void SendBCommand(uint32_t id, const rdhelper::BCommand& command, ResponseCallback callback,
                              bool sendAsOwnID) = 0;
    virtual CertificateData GetCertificateData() = 0;
    virtual void SetCertificateData(const CertificateData& data) = 0;

    // The machine's CA state, each under the state's mutex.
    virtual rdhelper::ByteArrayTuple GetCARevocationCheckResult();
    virtual void SetCARevocationCheckResult(const rdhelper::ByteArrayTuple& result);
    // Invalid while no CA certificate is known.
    virtual Certificate GetCACertificate();
    virtual void SetCACertificate(const Certificate& certificate);

    // Delivers, asynchronously, what a handshake needs of the own side.
    virtual void CallbackWithCertificateData(CertificateDataCallback callback);
    // The built-in trust anchor against which the CA certificate is verified.
    virtual Certificate GetRootCertificate() = 0;
    // The own ID and the additional IDs, sorted.
    virtual std::vector<uint32_t> GetOwnIDs() = 0;

    // See ScheduleDelayedCall.
    virtual void CallDelayed(uint32_t seconds, std::function<void()> function);
    // True at once while the own certificate is valid, false at once after Shutdown; otherwise
    // whether the provider issued one. Concurrent callers share one request.
    virtual void RequestNewCertificate(std::function<void(bool)> callback);
    virtual void CallbackWithCertificateDataInternal(const boost::posix_time::ptime& time,
                                                     CertificateDataCallback callback, bool allowRequests);

    // A received outer command of the routers.
    void ReceiveCommand(const rdhelper::BCommand& command, uint32_t destinationID, uint32_t senderID,
                        const std::shared_ptr<rdhelper::CRCmdAck>& ack);
    // Hands a message that a connection decrypted to the callbacks registered for it.
    void DispatchSecureNetworkData(const SecureNetworkData& data);
    // The public key of the machine's verified certificate, or null.
    void GetPublicKeyForMachine(uint32_t id, KeyCallback callback);
    // The own private key (a certificate is obtained first when needed), or null.
    void GetOwnPrivateKey(KeyCallback callback);
    // Without requests the answer is empty data.
    void CallbackWithCertificateData(CertificateDataCallback callback, bool allowRequests);
    void ResetConnections();

    const std::shared_ptr<State>& GetState() const { return m_state; }

    // Runs the function once on the I/O service thread, `seconds` later, or promptly once the
    // secure network has shut down (also when the call comes after the shut-down). Returns at
    // once from any thread; an empty function is ignored. The function runs without a lock held.
    static void ScheduleDelayedCall(uint32_t seconds, std::function<void()> function);
    // The delayed-call step of the front's shut-down: sets the shut-down flag for good and drops
    // the pending delayed calls, whose functions then run promptly on the I/O service thread.
    static void ShutdownDelayedCalls();
    static bool IsShutDown();
    // Clears the shut-down flag, so that one test program can shut down more than once.
    static void ResetShutdownForTesting();

protected:
    std::shared_ptr<SecureNetwork> Self() { return shared_from_this(); }
    const std::shared_ptr<SecureNetworkImplementation>& Implementation() const { return m_state->implementation; }

private:
    // One round of CallbackWithCertificateDataInternal; `revocationChecks` counts the checks this
    // call has already asked for, so that a provider whose answers never pass cannot keep it going.
    void CertificateDataRound(const boost::posix_time::ptime& time, CertificateDataCallback callback,
                              bool allowRequests, int revocationChecks);

    const std::shared_ptr<State> m_state;
};

} // namespace rdencrypt
