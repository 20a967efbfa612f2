// The service's end of the GUI processes' encrypted command channel: a local process's secure
// sends go out through this side's secure network and their outcome goes back to it; its
// registrations for a command class receive the secure commands addressed to its ID, and its
// answer to each one completes that delivery's acknowledgement. Everything a process registered
// or still has to answer belongs to its connection and ends with it. The machine's ID is lent
// only to a process whose user the kernel vouches for, and a process registers only for the
// command classes its type is allowed.
#pragma once

#include <boost/signals2/connection.hpp>
#include <boost/uuid/uuid.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace rdhelper {
class BCommand;
class CProcessConnector;
class CRCmdAck;
class LogRepeatLimiter;
} // namespace rdhelper

namespace rdencrypt {
class ISecureNetwork;
struct SecureNetworkData;
} // namespace rdencrypt

namespace rdnetwork {

class SecureNetworkIPCAdapter : public std::enable_shared_from_this<SecureNetworkIPCAdapter> {
public:
    // What one process may hold here: its registrations, and the deliveries it has not answered
    // yet. A delivery past the bound is answered "not handled" at once, a registration past it
    // is refused.
    static constexpr std::size_t kMaxRegistrationsPerProcess = 256;
    static constexpr std::size_t kMaxPendingDeliveriesPerProcess = 1024;

    // The command classes each process type may register for; a type that is not listed, none.
    using ClassAllowList = std::map<uint32_t, std::set<uint8_t>>;
    static ClassAllowList DefaultClassAllowList();

    struct Links {
        // This side's secure network, on which registrations are made; null while none can be made.
        std::function<std::shared_ptr<rdencrypt::ISecureNetwork>()> network;
        // A front that sends as the given ID; none given: `network`.
        std::function<std::shared_ptr<rdencrypt::ISecureNetwork>(uint32_t halvornId)> sender;
        ClassAllowList registrable = DefaultClassAllowList();

        // A front from the factory, made on first use and kept.
        static Links Defaults();
    };

    explicit SecureNetworkIPCAdapter(Links links = Links::Defaults());
    ~SecureNetworkIPCAdapter();
    SecureNetworkIPCAdapter(const SecureNetworkIPCAdapter&) = delete;
    SecureNetworkIPCAdapter& operator=(const SecureNetworkIPCAdapter&) = delete;

    // Control types 75, 78, 79 and 81 of an established process: handled, true (refused when the
    // kernel does not vouch for the process's user in its OS session). Anything else: false,
    // untouched.
    bool Receive(const rdhelper::BCommand& command, const std::shared_ptr<rdhelper::CProcessConnector>& sender);
    // The connection has gone: its registrations end, its unanswered deliveries are answered
    // "not handled".
    void Forget(const std::shared_ptr<rdhelper::CProcessConnector>& connector);

private:
    struct Registration {
        boost::signals2::connection connection;
        std::weak_ptr<rdhelper::CProcessConnector> connector;
        const rdhelper::CProcessConnector* owner = nullptr;
        uint32_t halvornId = 0;
        uint32_t processType = 0;
        int32_t sessionId = 0;
    };
    struct PendingAck {
        std::shared_ptr<rdhelper::CRCmdAck> ack;
        const rdhelper::CProcessConnector* owner = nullptr;
    };

    void SendBCmd(const rdhelper::BCommand& command, const std::shared_ptr<rdhelper::CProcessConnector>& sender);
    void RegisterSharedBCmdCallback(const rdhelper::BCommand& command,
                                    const std::shared_ptr<rdhelper::CProcessConnector>& sender);
    void UnregisterSharedBCmdCallback(const rdhelper::BCommand& command, const rdhelper::CProcessConnector* sender);
    void SendSharedBCmdAck(const rdhelper::BCommand& command, const rdhelper::CProcessConnector* sender);
    void SendSharedBCmdCallbackInternal(const boost::uuids::uuid& registrationId, const rdencrypt::SecureNetworkData& data);
    bool IsVerified(const rdhelper::CProcessConnector& sender);

    const Links m_links;
    // The refusals at the bounds come at the rate of the requests or the deliveries.
    const std::unique_ptr<rdhelper::LogRepeatLimiter> m_logLimiter;
    std::mutex m_lock;
    std::map<boost::uuids::uuid, Registration> m_registrations;
    std::map<uint32_t, PendingAck> m_acks;
    uint32_t m_ackCounter = 0;
};

} // namespace rdnetwork
