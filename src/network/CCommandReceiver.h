// The first stop for every transport command that the partner's side sends inside a session:
// observers and filters see it, the session-level commands are handled here, the others go to
// the member that owns them. The legacy data receiver puts numbered data packets back in order,
// asks for what is missing, acknowledges, and hands the in-order payload on.
#pragma once

#include "network/CommandFilter.h"
#include "network/RDSessionInformationMember.h"

#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <memory>

namespace rdhelper {
class CCommand;
}

namespace rdnetwork {

class RDSessionInformation;

class CCommandReceiver : public RDSessionInformationMember {
public:
    using Notify = boost::signals2::signal<void(const rdhelper::CCommand&)>;
    using Filter = boost::signals2::signal<bool(const rdhelper::CCommand&),
                                           CommandFilter<const rdhelper::CCommand&>::ConsumeFirstFulfilled>;

    explicit CCommandReceiver(RDSessionInformation& session) : m_Session(session) {}

    // True when the command was taken here or by a filter.
    virtual bool ReceiveCCommand(const rdhelper::CCommand& command);

    void ReceivedCmdSessionMode(const rdhelper::CCommand& command);
    void ReceivedCmdMeetingAuthentication(const rdhelper::CCommand& command);
    void CmdPartnerReconnect(const rdhelper::CCommand& command);

    Notify NotifySignal;
    Filter FilterSignal;
    Notify UnhandledSignal;

protected:
    RDSessionInformation& m_Session;
};

class LegacyDataCmdReceiver : public CCommandReceiver {
public:
    explicit LegacyDataCmdReceiver(RDSessionInformation& session);
    ~LegacyDataCmdReceiver() override;

    // Types 98 to 101 and 106.
    bool ReceiveCCommand(const rdhelper::CCommand& command) override;
    bool HandleCCommand(const rdhelper::CCommand& command);

    // The next data packet is queued however far ahead it is.
    void AcceptNextPacketOutOfWindow();
    // A directed payload, straight to the accumulator.
    void AddDirectedData(const uint8_t* data, uint32_t length, bool encrypted, uint32_t sendClass);

    void Initialize() override;
    void Shutdown() override;

private:
    struct State;
    std::unique_ptr<State> m_State;
};

} // namespace rdnetwork
