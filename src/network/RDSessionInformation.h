// One network session's information record: its identifiers, the transport session that carries
// it and the members that each look after one concern of the session. Only the registry makes
// records and always hands them out through shared pointers; the record holds its transport
// session weakly, and members reach one another through the record, which owns them.
#pragma once

#include "network/CarrierControl.h"
#include "network/RDSessionInformationMember.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace rdhelper {
class BCommand;
}

namespace rdasiolib {
class RemoteSession;
}

namespace rdnetwork {

class RDSessionInformation;
class RDSessionInformationManager;

// The session's figures towards the router network: the router's results go to the estimator of
// the session's Router carrier, which stores the worst capacity and latency back here.
class BandwidthTest : public RDSessionInformationMember {
public:
    static constexpr uint8_t kParamCapacityResults = 100;
    static constexpr uint8_t kParamRoundTripResults = 102;

    explicit BandwidthTest(RDSessionInformation& session) : m_Session(session) {}

    // The router's results command: each list goes to the Router carrier's estimator, which
    // evaluates it at once while that carrier is the one in use. A malformed list is logged; a
    // list handed over before it stays handed over.
    void Received_RouterBandwidthResults(const rdhelper::BCommand& command);

    // kbit/s; 0 or less: not measured.
    void SetEstimatedCapacity(int32_t kbits) { m_EstimatedCapacity = kbits; }
    int32_t GetEstimatedCapacity() const { return m_EstimatedCapacity; }
    // Microseconds; 0: not measured.
    void SetLatency(uint32_t microseconds) { m_Latency = microseconds; }
    uint32_t GetLatency() const { return m_Latency; }

private:
    RDSessionInformation& m_Session;
    std::atomic<uint32_t> m_Latency{0};
    std::atomic<int32_t> m_EstimatedCapacity{0};
};

// Ends the session. Virtual so that the incoming-session control can take it over.
class SessionControl : public RDSessionInformationMember {
public:
    explicit SessionControl(RDSessionInformation& session) : m_Session(session) {}

    // Any thread. A running transport session ends with the partner, with the reason.
    virtual void EndSession(uint32_t reason);
    bool IsEndedLocally() const { return m_EndedLocally; }

protected:
    RDSessionInformation& m_Session;

private:
    std::atomic<bool> m_EndedLocally{false};
};

// The session's link to the GUI and desktop processes of its OS session.
class IPCHandler : public RDSessionInformationMember {
public:
    // Process types.
    static constexpr uint32_t kGuiProcess = 2;
    static constexpr uint32_t kDesktopProcess = 4;

    explicit IPCHandler(RDSessionInformation& session) : m_Session(session) {}

    // Stamps the session ID into parameter 252 and sends the command to the processes of the mask
    // (the session's direction for 0) in the session's OS session. False without an IPC server,
    // or when a copy had to wait for a process that is not connected.
    virtual bool SendCommand(rdhelper::BCommand& command, uint32_t processTypeMask, bool noQueue);

protected:
    RDSessionInformation& m_Session;
};

class RDSessionInformation : public RemoteSessionOwner {
public:
    ~RDSessionInformation() override = default;
    RDSessionInformation(const RDSessionInformation&) = delete;
    RDSessionInformation& operator=(const RDSessionInformation&) = delete;

    std::weak_ptr<rdasiolib::RemoteSession> GetRemoteSession() const override { return RemoteSession; }

    // Set by the registry when it wraps the new record.
    std::weak_ptr<RDSessionInformation> WeakThis;
    // The attached transport session's ID; the number in the per-session log prefixes.
    uint64_t RemoteSessionID = 0;
    // This client's own ID.
    uint32_t OwnID = 0;
    // The OS user session whose processes serve the session; -1 for none.
    int32_t OSSessionID = -1;
    // The registry's key; travels as parameter 252 between the service and the GUI processes.
    uint32_t RDSessionID = 0;
    // 2 outgoing, 4 incoming: also the process types that serve the session.
    uint32_t Direction = 0;
    // The partner's client ID as its identification or the connection request named it.
    uint32_t PartnerID = 0;
    // The partner ID as dialled or as the partner's Info command gave it; when set, it names the
    // partner in preference to PartnerID.
    uint32_t DialledPartnerID = 0;

    // Members, in declaration order; destroyed in reverse, after the transport session is dropped.
    std::unique_ptr<BandwidthTest> BandwidthTestMember;
    std::unique_ptr<CarrierControl> CarrierControlMember;
    std::unique_ptr<SessionControl> SessionControlMember;
    std::unique_ptr<IPCHandler> IPCHandlerMember;

    // Attached when the session's connection is made; a failed lock means there is none.
    std::weak_ptr<rdasiolib::RemoteSession> RemoteSession;

private:
    friend class RDSessionInformationManager;
    RDSessionInformation() = default;
};

// Fills a new record's empty member slots and initialises the members once all exist.
class RDSessionInfoInitializer {
public:
    void CreateMembers(RDSessionInformation& session);
    void InitializeMembers(RDSessionInformation& session);
};

} // namespace rdnetwork
