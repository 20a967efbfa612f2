// The session member that starts an incoming session towards the local processes of its OS
// session, ends sessions and reports each end to those processes exactly once, moves an incoming
// session to another OS session, joins the session's meeting and relays the partner's reconnect
// states.
#pragma once

#include "core/LogRepeatLimiter.h"
#include "network/RDSessionInformationMember.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace rdhelper {
class CDeadlineTimer;
class ParticipantIdentifier;
struct ByteArrayTuple;
} // namespace rdhelper

namespace rdnetwork {

class RDSessionInformation;
struct AccountAccessData;

class SessionControl : public RDSessionInformationMember {
public:
    // End reasons of this layer.
    static constexpr uint32_t kReasonReceiver = 0;
    // The session's time limit ran out.
    static constexpr uint32_t kReasonTimeLimit = 3;
    static constexpr uint32_t kReasonNoOSSession = 7;
    static constexpr uint32_t kReasonGuiGone = 12;
    static constexpr uint32_t kReasonNegotiationFailed = 24;

    // Commands to the local processes (class 2).
    static constexpr uint8_t kTypeIncomingSession = 1;
    static constexpr uint8_t kTypeHandOver = 3;
    static constexpr uint8_t kTypeEndReport = 4;

    // Participant roles.
    static constexpr uint32_t kRolePresenter = 1;
    static constexpr uint32_t kRoleSpectator = 2;
    static constexpr uint32_t kRoleOrganizer = 4;

    // Partner reconnect states.
    static constexpr uint32_t kReconnectInterrupted = 0;
    static constexpr uint32_t kReconnectRestoredOutOfWindow = 1;
    static constexpr uint32_t kReconnectRestored = 2;

    struct JoinRoles {
        uint32_t roles = 0;
        bool elevated = false;
        bool operator==(const JoinRoles&) const = default;
    };

    explicit SessionControl(RDSessionInformation& session);
    ~SessionControl() override;

    // Cancels the time limit.
    void Shutdown() override;

    void StartIncomingSession(AccountAccessData& access, rdhelper::ByteArrayTuple& connectData,
                              std::optional<uint32_t>& presetValue);
    // Any thread. A running transport session ends with the partner, with the reason; without
    // one the end is reported at once. A record that only carries one participant's admission
    // shares the organizer's transport: its end is that admission's end, never the transport's.
    virtual void EndSession(uint32_t reason);
    // Stores the session's time limit in seconds; when not 0 the session ends that long from now.
    // A later call replaces the limit.
    void SetTimeLimit(uint32_t seconds);
    // Once per session, whoever calls first.
    void ReportSessionEnd();
    void MoveToOSSession(int32_t osSession);
    void RemoveProcesses(uint32_t processMask);
    void JoinMeeting(bool adminJoin);
    // Once the routing of the session's meeting is decided: the own participant joins it, once;
    // a later call, or a direction change after it, finds the session joined.
    void AnnounceOwnParticipant(bool adminJoin);
    void PartnerReconnect(const rdhelper::ParticipantIdentifier& participant, uint32_t state);
    // After the last open session of the console user, unless a restart asked to keep it.
    static void ClearPresetPasswordIfUnused();

    // The roles the own participant joins the session's meeting with.
    static JoinRoles RolesForJoin(const RDSessionInformation& session);

    bool IsEndedLocally() const { return m_EndedLocally; }
    // The local processes of an OS session were told of the incoming session.
    bool IsAnnounced() const { return m_Announced; }
    bool IsEndReported() const { return m_EndReported; }
    // The partner of an incoming session as its terminal lines name it (its ID, on the LAN its
    // address); empty until the session starts.
    const std::string& PartnerText() const { return m_PartnerText; }

protected:
    // Incoming direction and the OS session that serves the target ID.
    virtual void DetermineOSSession();

    RDSessionInformation& m_Session;

private:
    // For the partner's reconnect states, which it can send as often as it likes.
    rdhelper::LogRepeatLimiter m_LogLimiter;
    std::atomic<bool> m_EndedLocally{false};
    std::atomic<bool> m_EndReported{false};
    std::atomic<bool> m_Announced{false};
    std::atomic<bool> m_OwnParticipantAnnounced{false};
    std::string m_PartnerText;
    std::mutex m_TimeLimitLock;
    std::shared_ptr<rdhelper::CDeadlineTimer> m_TimeLimit;
    bool m_TimeLimitStopped = false;
};

// This platform's variant; its Shutdown does nothing either.
class SessionControlLinux : public SessionControl {
public:
    using SessionControl::SessionControl;
};

} // namespace rdnetwork
