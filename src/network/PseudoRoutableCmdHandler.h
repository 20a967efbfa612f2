// The session member between the session's command receiver and senders and its connection to the
// router: every meeting-control and stream command of the session goes either through the local
// pseudo router (while it routes the meeting) or the ordinary way. Direction control and meeting
// authentication start or stop the pseudo router; at the end of the session the meeting's
// participant statistics go to the master.
#pragma once

#include "network/RDSessionInformationMember.h"

#include <boost/system/error_code.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace rdhelper {
class BCommand;
class CCommand;
class LogRepeatLimiter;
} // namespace rdhelper

namespace rdnetwork {

class CPseudoRouter;
class RDSessionInformation;

class PseudoRoutableCmdHandler : public RDSessionInformationMember {
public:
    using Handler = std::function<void(const boost::system::error_code&)>;

    // The statistics report to the master: class 3 type 68.
    static constexpr uint8_t kStatisticsClass = 3;
    static constexpr uint8_t kStatisticsType = 68;
    static constexpr uint8_t kParamMeetingNumber = 1;
    static constexpr uint8_t kParamPeakParticipants = 2;
    static constexpr uint8_t kParamMeetingControlNumber = 3;
    static constexpr uint8_t kParamParticipantRecords = 4;
    static constexpr uint8_t kParamTimeToPeak = 6;
    static constexpr uint8_t kParamOptionValue = 8;
    // The active carrier, which ordinary sends take.
    static constexpr uint32_t kSelectorActive = 1003;

    // Throws bad_weak_ptr when the record is not owned by a shared pointer.
    explicit PseudoRoutableCmdHandler(RDSessionInformation& session);
    ~PseudoRoutableCmdHandler() override;

    // A CMD_MEETING_CONTROL or CMD_DATA_STREAM received from the router.
    void ReceivedCCommand(const rdhelper::CCommand& command);
    // Into this session as if the router had sent it: packets to the stream manager, meeting
    // commands to the meeting command receiver.
    void ForwardCCommandToLocal(const rdhelper::CCommand& command);
    // The session's own meeting-control or stream command.
    void SendCCommand(const rdhelper::CCommand& command, Handler handler);
    // Past the pseudo router, to the router on the active carrier.
    void SendCCommandToRouter(const rdhelper::CCommand& command, Handler handler, Handler ackHandler);

    void StartPseudoRouter();
    // For the rest of the session: queued router-side commands are delivered locally in order.
    void StopPseudoRouter();
    bool IsPseudoRouterActive() const;
    // Null once stopped.
    std::shared_ptr<CPseudoRouter> GetPseudoRouter() const;

    // 2 when the session options ask for it (bits 0 and 1 set, bit 4 clear), else 1.
    uint32_t ComputeOptionValue() const;
    // The report SessionEnded sends; null when there is none: no meeting or meeting-control
    // number, or no routing session that still routes.
    std::shared_ptr<rdhelper::BCommand> MakeStatisticsReport() const;

    // The record's end-of-session hook: SessionEnded.
    void Shutdown() override;
    void SessionEnded();

protected:
    // Under the identity the client settings give for no address.
    virtual void SendStatisticsToMaster(rdhelper::BCommand& report);

private:
    RDSessionInformation& m_Session;
    // Read with atomic_load and cleared with atomic_exchange only.
    std::shared_ptr<CPseudoRouter> m_Router;
    // The router and local processes send as much as they like.
    std::unique_ptr<rdhelper::LogRepeatLimiter> m_LogLimiter;
    // The report goes once, however often the end is signalled.
    std::atomic<bool> m_Reported{false};
};

} // namespace rdnetwork
