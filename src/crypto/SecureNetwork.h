// The secure network front, through which the network layer reaches the secure channel, and the
// keeper of the channel's process-wide state. The network layer's concrete fronts supply the pure
// operations (own IDs, the plain router transport, certificate storage, time, root certificate);
// the connections call them. Delayed calls, which time out half-open connections, never get lost:
// at shut-down every pending one runs at once.
#pragma once

#include "core/ByteArrayTuple.h"
#include "crypto/Certificate.h"

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace boost::posix_time {
class ptime;
}

namespace rdhelper {
class BCommand;
}

namespace rdencrypt {

struct SecureNetworkData;

class SecureNetwork : public std::enable_shared_from_this<SecureNetwork> {
public:
    // A timer of the process-wide I/O service; destroying it cancels its wait.
    class ScopedDeadlineTimer;

    // The outcome of a send: an error code, or success and the answer the peer put into the
    // acknowledgement (an empty command when there was none).
    using ResponseCallback = std::function<void(const boost::system::error_code&, const rdhelper::BCommand&)>;
    // The own certificate with its key, the CA's revocation-check result of that certificate and
    // the CA certificate; all three empty when they cannot be had.
    using CertificateDataCallback =
        std::function<void(const CertificateData&, const rdhelper::ByteArrayTuple&, const Certificate&)>;
    using TimeCallback = std::function<void(const boost::posix_time::ptime&)>;

    SecureNetwork() = default;
    SecureNetwork(const SecureNetwork&) = delete;
    SecureNetwork& operator=(const SecureNetwork&) = delete;
    virtual ~SecureNetwork();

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

    // The process-wide CA state, each under the certificate mutex.
    virtual rdhelper::ByteArrayTuple GetCARevocationCheckResult();
    virtual void SetCARevocationCheckResult(const rdhelper::ByteArrayTuple& result);
    // Invalid while no CA certificate is known.
    virtual Certificate GetCACertificate();
    virtual void SetCACertificate(const Certificate& certificate);

    // Delivers, asynchronously, what a handshake needs of the own side.
    virtual void CallbackWithCertificateData(CertificateDataCallback callback) = 0;
    // The built-in trust anchor against which the CA certificate is verified.
    virtual Certificate GetRootCertificate() = 0;
    // The own ID and the additional IDs, sorted.
    virtual std::vector<uint32_t> GetOwnIDs() = 0;

    // See ScheduleDelayedCall.
    virtual void CallDelayed(uint32_t seconds, std::function<void()> function);

    // Hands a message that a connection decrypted to the callbacks registered for it.
    virtual void DispatchSecureNetworkData(const SecureNetworkData& data) = 0;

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
};

} // namespace rdencrypt
