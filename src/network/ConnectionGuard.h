// Which kinds of remote session may run side by side in one OS user session of this computer:
// incoming remote control is refused while a meeting is hosted there, hosting is refused while
// the OS session is remote-controlled, one hosted meeting and one joined video call at most, and
// a meeting number joined, hosted or taken as the video call once. CConnectionGuard keeps the
// tables of all OS sessions under one lock; each session record's LocalConnectionGuard holds the
// session's own registration (its token) and releases it when the session ends.
#pragma once

#include "core/GenericSessionIdentifier.h"
#include "network/SessionMembers.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace rdnetwork {

struct ConnectionGuardToken {
    static constexpr uint32_t kNone = 0;
    static constexpr uint32_t kIncomingRemoteControl = 1;
    static constexpr uint32_t kHostedMeeting = 2;
    static constexpr uint32_t kJoinedMeeting = 3;
    static constexpr uint32_t kJoinedVideoCall = 4;

    ConnectionGuardToken();
    ConnectionGuardToken(uint32_t kind, rdhelper::MeetingIdentifier identifier);

    uint32_t kind;
    rdhelper::MeetingIdentifier identifier;
};

// The identifier of a meeting whose number is not known yet: number 0, the new-meeting text.
rdhelper::MeetingIdentifier PlaceholderMeetingIdentifier();

class CConnectionGuard {
public:
    using Token = ConnectionGuardToken;
    using Identifier = rdhelper::MeetingIdentifier;

    // Made once, on first use, for the life of the process.
    static std::shared_ptr<CConnectionGuard> GetInstance();
    // A guard of its own; the process's is GetInstance's.
    CConnectionGuard() = default;

    bool RegisterIncomingRemoteControl(uint32_t os, Token& token);
    void UnregisterIncomingRemoteControl(uint32_t os);
    void MoveIncomingRemoteControl(uint32_t fromOs, uint32_t toOs, Token& token);
    uint32_t GetIncomingRemoteControlCount(uint32_t os) const;
    bool HasIncomingRemoteControl(uint32_t os) const;

    bool RegisterHostedMeeting(uint32_t os, Token& token, Identifier identifier);
    void SetHostedMeeting(uint32_t os, bool present, const Identifier& identifier);
    void UpdateHostedMeeting(uint32_t os, const Identifier& identifier, const Token& token);

    bool RegisterJoinedMeeting(uint32_t os, const Identifier& identifier, Token& token);
    void AddJoinedMeeting(uint32_t os, const Identifier& identifier);
    void RemoveJoinedMeeting(uint32_t os, const Identifier& identifier);

    bool RegisterJoinedVideoCall(uint32_t os, const Identifier& identifier, Token& token);
    void SetJoinedVideoCall(uint32_t os, const Identifier& identifier, Token& token);
    void UpdateJoinedVideoCall(uint32_t os, const Identifier& identifier, Token& token);
    void RemoveJoinedVideoCall(uint32_t os, const Identifier& identifier);

    bool IsHostedMeeting(uint32_t os, const Identifier& identifier) const;
    bool IsJoinedMeeting(uint32_t os, const Identifier& identifier) const;
    bool IsJoinedVideoCall(uint32_t os, const Identifier& identifier) const;

    void ConvertHostedToJoined(uint32_t os, Token& token);
    bool ConvertJoinedToVideoCall(uint32_t os, const Identifier& identifier, Token& token);
    Identifier GetJoinedVideoCallIdentifier(uint32_t os) const;

    // Gives up whatever the token holds; the token is none afterwards.
    void Release(uint32_t os, Token& token);
    // A copy taken under the lock that guards every token.
    Token CopyToken(const Token& token) const;

    // The state lines as LogState writes them at level 100, in their order.
    std::vector<std::wstring> StateLines() const;
    void LogState() const;

private:
    // A registration of another kind is given up before the token takes a new one: a token
    // overwritten without it would leave an entry that blocks its OS session until the process ends.
    void ReleaseOtherKind(uint32_t os, Token& token, uint32_t newKind);

    mutable std::recursive_mutex m_Lock;
    std::map<uint32_t, uint32_t> m_IncomingRemoteControl;
    std::map<uint32_t, std::optional<Identifier>> m_HostedMeetings;
    // Per OS session, by meeting number (read as signed): one entry per meeting.
    std::map<uint32_t, std::map<int32_t, Identifier>> m_JoinedMeetings;
    std::map<uint32_t, std::optional<Identifier>> m_JoinedVideoCalls;
};

// The session's registration with the process's guard, for the record's OS session and its
// meeting identifier.
class LocalConnectionGuard : public RecordingMember {
public:
    using RecordingMember::RecordingMember;
    ~LocalConnectionGuard() override;

    void Shutdown() override;
    void Release();
    bool TryIncomingRemoteControl();
    bool TryHostMeeting();
    bool TrySetHostMeeting() { return TryHostMeeting(); }
    void UpdateHostedMeeting();
    bool TryJoinMeeting();
    void HostedToJoined();
    bool TryJoinVideoCall();
    void UpdateVideoCall();
    // Refused: the GUI hears meeting state 10 and the session ends with reason 17.
    void JoinedToVideoCall();
    rdhelper::MeetingIdentifier GetVideoCallIdentifier() const;
    void MoveToOSSession(int32_t osSession);

    ConnectionGuardToken GetToken() const;

    static constexpr uint32_t kMeetingStateVideoCallRefused = 10;
    static constexpr uint32_t kReasonVideoCallRefused = 17;

private:
    uint32_t OS() const;

    // Read and changed only under the process guard's lock.
    ConnectionGuardToken m_Token;
};

} // namespace rdnetwork
