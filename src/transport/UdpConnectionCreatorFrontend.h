// The base of the creators that find a working UDP path for a session's carrier (hole punching to
// the partner, the UDP link to the router). A creator sets its emerging connection up, runs its
// exchange and ends with one report: the result handler (1 = a working path, and a flag) or the
// abort handler. The carrier producer starts it and builds the carrier from its connection.
#pragma once

#include "transport/EmergingUdpConnection.h"

#include <functional>
#include <memory>

namespace rdhelper {
class CCommand;
}

namespace rdasiolib {

class RemoteSession;

class UdpConnectionCreatorFrontend : public std::enable_shared_from_this<UdpConnectionCreatorFrontend> {
public:
    static constexpr int kResultWorkingPath = 1;
    using ResultHandler = std::function<void(int result, bool flag)>;
    using AbortHandler = std::function<void()>;

    UdpConnectionCreatorFrontend() = default;
    virtual ~UdpConnectionCreatorFrontend() = default;
    UdpConnectionCreatorFrontend(const UdpConnectionCreatorFrontend&) = delete;
    UdpConnectionCreatorFrontend& operator=(const UdpConnectionCreatorFrontend&) = delete;

    // The creator context is the session the carrier is for.
    virtual void Start(const std::shared_ptr<RemoteSession>& session, bool flag, ResultHandler onResult,
                       AbortHandler onAbort) = 0;
    // The answer the producer's Produce gives.
    virtual int GetStartValue() const { return 0; }
    virtual int GetFrontendValue() const { return 0; }
    virtual void PassValue(int) {}
    // A flag of the hole puncher's connection; the others have none.
    virtual bool GetLegacyValue() const { return false; }
    // A partner's protocol command for this creator.
    virtual void ProcessCommand(const rdhelper::CCommand&) {}
    // The production is abandoned; no report is due any more.
    virtual void Stop() {}

    const std::shared_ptr<EmergingUdpConnection>& GetEmergingConnection() const { return m_Connection; }

protected:
    std::shared_ptr<EmergingUdpConnection> m_Connection;
    // The creator's own object that outlives a single step of its exchange.
    std::shared_ptr<void> m_CreatorObject;
};

} // namespace rdasiolib
