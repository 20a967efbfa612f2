// The routing state of one meeting that the network process routes itself: its participants (one
// router each), the streams they registered (one stream router each), a record of every
// participant for the meeting report, and the end-of-meeting timer. It takes the meeting-control
// commands (CCommand 57 carrying a class-6 BCommand) and the data-stream packets (CCommand 107)
// of the meeting's sessions, acts for the participant whose session sent them, and answers
// through the participants' routers. The network side derives its pseudo routing session from it.
// The stream handlers are in MeetingStreamCommands.cpp, the participant handlers in
// MeetingParticipantCommands.cpp.
#pragma once

#include "core/BCommand.h"
#include "core/ParticipantIdentifier.h"

#include <boost/system/error_code.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rdhelper {
class CCommand;
class CDeadlineTimer;
class DataStream;
class LogRepeatLimiter;
} // namespace rdhelper

namespace rdasiolib {

class CParticipantRouter;
class CPriorizedCommandFactory;
class DataStreamRouter;
class IParticipantRouterFactory;
class IRemoteSender;
class IStreamCommitHandler;
class IStreamReaderFactory;
class IStreamWriterFactory;

class CMeetingControl : public std::enable_shared_from_this<CMeetingControl> {
public:
    using Handler = std::function<void(const boost::system::error_code&)>;
    using ParticipantIdentifier = rdhelper::ParticipantIdentifier;
    using RouterPtr = std::shared_ptr<CParticipantRouter>;
    using SenderPtr = std::shared_ptr<IRemoteSender>;
    using StreamPtr = std::shared_ptr<DataStreamRouter>;

    // CCommand types.
    static constexpr uint16_t kMeetingControlCommand = 57;
    static constexpr uint16_t kMeetingAuthenticationCommand = 59;
    static constexpr uint16_t kDataStreamCommand = 107;

    // Class-6 command types.
    enum CommandType : uint8_t {
        MeetingRegisterStream = 1,
        MeetingCloseStream = 2,
        MeetingSubscribeStream = 3,
        MeetingAddParticipant = 4,
        MeetingRemoveParticipant = 5,
        MeetingStreamCommit = 7,
        MeetingChangeRole = 8,
        MeetingEndSession = 9,
        MeetingRestartCachedStream = 10,
        MeetingResetCachedStream = 14,
        MeetingPRRemovePartner = 19,
    };

    // Parameters every type may carry.
    static constexpr uint8_t kParamSource = 1;      // 8: the acting participant
    static constexpr uint8_t kParamTarget = 2;      // 8
    static constexpr uint8_t kParamStreamId = 3;    // 4
    static constexpr uint8_t kParamResult = 4;      // 4
    static constexpr uint8_t kParamReplay = 5;      // 1
    static constexpr uint8_t kParamMark = 6;        // 1: sent by a meeting control
    static constexpr uint8_t kParamValue = 100;
    static constexpr uint8_t kParamOther = 101;     // 8 on removals and role changes
    static constexpr uint8_t kParamReason = 102;    // 4 on removal notices
    static constexpr uint8_t kParamAnsweredRequest = 250;
    static constexpr uint8_t kParamRequest = 255;

    // Result codes of parameter 4.
    enum Result : uint32_t {
        ResultSuccess = 0,
        ResultCacheFailed = 1,
        ResultNotInStreamList = 3,
        ResultUnknownParticipant = 4,
        ResultStreamIdTaken = 5,
        ResultAlreadySubscribed = 7,
        ResultParticipantExists = 8,
        ResultPrivateTargetInvalid = 9,
        ResultNoCacheSpace = 10,
        ResultNotInParticipantList = 11,
        // Ours, beyond the codes the peers know: a join refused because the meeting holds
        // kMaxParticipants (answered on the joining sender; the join changes nothing) ...
        ResultTooManyParticipants = 12,
        // ... and a registration refused because its owner holds kMaxStreamsPerParticipant
        // streams, the meeting kMaxStreams, or no stream ID is left; it uses up no ID.
        ResultTooManyStreams = 13,
        // ... and a join whose participant command is longer than kMaxJoinCommandBytes.
        ResultParticipantTooLarge = 14,
    };

    // Removal reasons (parameter 102 and the disconnect reason).
    enum RemovalReason : uint32_t {
        ReasonConnectionLost = 0,
        ReasonRemovedItself = 1,
        ReasonMeetingEndedNow = 20,
        ReasonMeetingEndedByTimer = 21,
        ReasonRemovedByOther = 23,
    };

    // What a meeting holds at most, so that no participant or router can make it grow without end.
    static constexpr std::size_t kMaxParticipants = 1024;
    static constexpr std::size_t kMaxParticipantRecords = 4 * kMaxParticipants;
    static constexpr std::size_t kMaxStreamsPerParticipant = 64;
    static constexpr std::size_t kMaxStreams = 1024;
    // A participant's command (its name and data), which every router keeps and every newcomer
    // is sent: a full meeting's introductions stay well within a newcomer's bound of commands
    // sent straight, and the routers' copies within 8 MiB.
    static constexpr uint32_t kMaxJoinCommandBytes = 8192;
    // Answers to senders without a participant that their sessions have not yet written.
    static constexpr uint32_t kMaxDirectAnswerBytes = 1u << 20;
    // Commands of senders that have not joined yet, held until their join: a partner's first
    // commands may overtake its join on the way here.
    static constexpr std::size_t kMaxHeldCommands = 256;
    static constexpr std::size_t kMaxHeldBytes = 1u << 20;
    // One sender's share, so that a sender that never joins cannot crowd out the others; its
    // commands go once they have waited this long.
    static constexpr std::size_t kMaxHeldCommandsPerSender = kMaxHeldCommands / 8;
    static constexpr std::size_t kMaxHeldBytesPerSender = kMaxHeldBytes / 8;
    static constexpr std::chrono::milliseconds kHeldForJoinTimeout{30000};
    // A connection text longer than this is cut in the participant record.
    static constexpr std::size_t kMaxConnectionTextBytes = 254;
    // How long a meeting whose last organizer's connection was lost waits for an organizer.
    static constexpr std::chrono::seconds kEndMeetingDelay{600};
    // The version-1 data-stream header.
    static constexpr uint16_t kDataStreamHeaderSizeV1 = 12;

    struct ParticipantRecord {
        ParticipantIdentifier id;
        uint32_t roles = 0;
        std::wstring connection;
        uint32_t joined = 0;
        uint32_t left = 0;
        bool removed = false;

        bool operator==(const ParticipantRecord&) const = default;
    };

    CMeetingControl(uint32_t mode, uint32_t sessionNumber, std::shared_ptr<IStreamWriterFactory> writerFactory,
                    std::shared_ptr<IStreamReaderFactory> readerFactory,
                    std::shared_ptr<IParticipantRouterFactory> routerFactory,
                    std::shared_ptr<CPriorizedCommandFactory> commandFactory, uint32_t reportTag);
    // Cancels the end-of-meeting timer.
    virtual ~CMeetingControl();
    CMeetingControl(const CMeetingControl&) = delete;
    CMeetingControl& operator=(const CMeetingControl&) = delete;

    // Entry points, on the I/O thread. Every non-empty handler is completed exactly once, posted.
    virtual void CmdMeetingControl(const rdhelper::CCommand& command, const SenderPtr& sender, const SenderPtr& partner,
                                   bool replay, Handler first, Handler second);
    void CmdDataStream(const rdhelper::CCommand& command, const SenderPtr& sender, bool replay, Handler first,
                       Handler second);

    // The text that describes the carrier of a participant's sender.
    virtual std::wstring GetConnectionDescription(const SenderPtr& sender) = 0;
    virtual bool IsSenderAccepted(SenderPtr sender);
    virtual void SetMode(uint32_t mode);
    virtual void OnBecameOrganizer(const RouterPtr& participant);

    // Look-ups, under the participant lock.
    StreamPtr GetStream(uint32_t streamId) const;
    bool HasStream(uint32_t streamId) const;
    RouterPtr FindParticipant(const ParticipantIdentifier& id) const;
    bool HasParticipant(const ParticipantIdentifier& id) const;
    RouterPtr FindParticipantBySender(const SenderPtr& sender) const;
    std::vector<RouterPtr> GetParticipants() const;
    std::size_t GetParticipantCount() const;
    std::vector<uint32_t> GetStreamIds() const;

    uint32_t NextCommandNumber();
    const std::shared_ptr<CPriorizedCommandFactory>& GetPriorizedCommandFactory() const { return m_CommandFactory; }
    const std::shared_ptr<IStreamWriterFactory>& GetStreamWriterFactory() const { return m_WriterFactory; }
    const std::shared_ptr<IStreamReaderFactory>& GetStreamReaderFactory() const { return m_ReaderFactory; }

    // The meeting report.
    void RecordAllParticipantsLeft(bool removed);
    uint32_t GetPeakParticipantCount() const;
    uint32_t GetTimeToPeak() const;
    std::vector<ParticipantRecord> GetParticipantRecords() const;
    uint32_t GetReportTag() const { return m_ReportTag; }
    uint32_t GetMode() const { return m_ControlMode.load(); }
    uint32_t GetSessionNumber() const { return m_SessionNumber; }
    uint64_t GetInstanceNumber() const { return m_InstanceNumber; }

    void SetStreamCommitHandler(std::shared_ptr<IStreamCommitHandler> handler);
    void SetPseudoRouted(bool pseudoRouted) { m_PseudoRouted = pseudoRouted; }
    bool IsPseudoRouted() const { return m_PseudoRouted; }
    bool IsEndMeetingTimerPending() const;

    // Command builders.
    static rdhelper::CCommand ToMeetingControlCCommand(rdhelper::BCommand command);
    static rdhelper::CCommand ToMeetingAuthenticationCCommand(const rdhelper::BCommand& command);
    static rdhelper::BCommand MakeRegisterStreamCommand(const rdhelper::DataStream& stream);
    static rdhelper::BCommand MakeSubscriptionCommand(uint32_t streamId, const ParticipantIdentifier& subscriber,
                                                      const ParticipantIdentifier& source, bool subscribed);
    // The byte form of a record in the meeting report.
    static std::vector<uint8_t> SerializeParticipantRecord(const ParticipantRecord& record);

    // Ways of answering.
    bool SendToParticipant(const rdhelper::CCommand& command, const RouterPtr& participant);
    bool SendAnswer(rdhelper::BCommand command, const RouterPtr& participant, uint32_t result);
    void SendResultToOthers(rdhelper::BCommand command, uint32_t result, const ParticipantIdentifier& excluded);
    // To a sender that has no participant router.
    void SendDirectAnswer(rdhelper::BCommand command, const SenderPtr& sender, uint32_t result);

    // "[high,low]" as the log lines print participants; "CMeetingControl[n]" for this control.
    static std::wstring IdText(const ParticipantIdentifier& id);
    // The participant a command names in parameter `id` (zero when absent or misshaped).
    static ParticipantIdentifier IdParam(const rdhelper::BCommand& command, uint8_t id);
    // The sender's remote session ID as the log lines print it.
    static std::wstring SessionIdText(const SenderPtr& sender);
    // System error 14, with which refused commands and packets complete.
    static const boost::system::error_code& Refused();
    std::wstring LogName() const;
    // Lines that a participant can make this control repeat go through this limiter.
    rdhelper::LogRepeatLimiter& GetLogLimiter() const { return *m_LogLimiter; }

    // Command handlers, with the participant lock taken where they say. When they run, parameter
    // 1 of the command (where the type reads it) names the participant whose session sent it: a
    // command naming another is refused, except that a relayed one gets its sender as its source.
    void Received_MeetingRegisterStream(rdhelper::BCommand& command, const SenderPtr& sender);
    void Received_MeetingCloseStream(rdhelper::BCommand& command);
    void Received_MeetingSubscribeStream(rdhelper::BCommand& command);
    void Received_MeetingAddParticipant(rdhelper::BCommand& command, const SenderPtr& sender);
    void Received_MeetingRemoveParticipant(rdhelper::BCommand& command);
    void Received_MeetingChangeRole(rdhelper::BCommand& command);
    void Received_MeetingEndSession(rdhelper::BCommand& command, const SenderPtr& sender);
    void Received_MeetingPRRemovePartner(rdhelper::BCommand& command, const SenderPtr& sender);
    void Received_UnknownMeetingCommand(rdhelper::BCommand& command);

    // Streams and subscriptions; the stream router's lock is taken after the participant lock.
    uint32_t AddSubscriber(const StreamPtr& stream, const RouterPtr& participant, const ParticipantIdentifier& source);
    uint32_t RemoveSubscriber(const StreamPtr& stream, const ParticipantIdentifier& subscriber,
                              const ParticipantIdentifier& source);
    void CloseStream(uint32_t streamId, const ParticipantIdentifier& closing, rdhelper::BCommand command);
    void ResetCachedStreams();
    void AnnounceCachedStreamRestart();

    // Participants.
    void AddParticipant(const rdhelper::BCommand& command, const SenderPtr& sender);
    void RemoveParticipant(const RouterPtr& participant, bool disconnect, uint32_t reason, bool endMeeting);
    RouterPtr CreateParticipantRouter(const rdhelper::BCommand& command, const SenderPtr& sender);

    // Participant records, under the participant lock. Beyond kMaxParticipantRecords a newcomer
    // is routed but not recorded.
    void RecordParticipantJoined(const RouterPtr& participant);
    void RecordParticipantLeft(const RouterPtr& participant, bool removed);
    void RecordParticipantRoles(const RouterPtr& participant);
    void UpdatePeakStatistics();

    // The end of the meeting.
    bool IsLastOrganizer(const RouterPtr& participant) const;
    void EndMeeting(bool endedNow);
    void StartEndMeetingTimer();
    void CancelEndMeetingTimer();
    // Commands held for senders that have not joined yet.
    std::size_t GetHeldCount() const;

protected:
    // The participant lock guards the tables, the highest stream ID, the records and the peak.
    mutable std::recursive_mutex m_ParticipantLock;
    std::map<ParticipantIdentifier, RouterPtr> m_Participants;
    std::map<uint32_t, StreamPtr> m_Streams;
    uint32_t m_HighestStreamId = 0;

private:
    // The participant's record, made when missing while there is room; null when there is none.
    ParticipantRecord* RecordOf(rdhelper::ParticipantIdentifier id, const wchar_t* caller);
    void EndMeetingTimer(const boost::system::error_code& error);
    uint32_t Now() const;
    enum class Acting { Accepted, Refused, HeldForJoin };
    // Decides who acts for a command (see the handlers), refuses it with a logged line, or says
    // that it waits for its sender's join.
    Acting AcceptActingParticipant(rdhelper::BCommand& command, const SenderPtr& sender);
    // Runs a decoded command and completes its handlers, unless it is held for its sender's join.
    void Execute(rdhelper::BCommand& command, const SenderPtr& sender, Handler& first, Handler& second);
    // Keeps the command and its handlers until the sender joins; false (logged) over the bounds.
    bool HoldForJoin(const rdhelper::BCommand& command, const SenderPtr& sender, Handler& first, Handler& second);
    // Once the sender has a participant, runs what it sent before its join, in arrival order.
    void ReplayHeld(const SenderPtr& sender);
    // Types that no handler takes: they go on to other participants.
    static bool IsRelayed(uint8_t type);
    void Refuse(const wchar_t* line, const std::wstring& text);
    void Dispatch(rdhelper::BCommand& command, const SenderPtr& sender);

    const uint32_t m_SessionNumber;
    const std::shared_ptr<IStreamWriterFactory> m_WriterFactory;
    const std::shared_ptr<IStreamReaderFactory> m_ReaderFactory;
    const std::shared_ptr<IParticipantRouterFactory> m_RouterFactory;
    std::atomic<uint32_t> m_CommandCounter{0};
    std::atomic<uint32_t> m_ControlMode;
    uint32_t m_PeakParticipantCount = 0;
    uint32_t m_TimeToPeak = 0;
    const std::shared_ptr<CPriorizedCommandFactory> m_CommandFactory;
    std::unique_ptr<rdhelper::CDeadlineTimer> m_EndTimer;
    bool m_EndTimerPending = false;
    std::map<ParticipantIdentifier, ParticipantRecord> m_Records;
    const uint32_t m_CreatedAt;
    bool m_PseudoRouted = false;
    std::shared_ptr<IStreamCommitHandler> m_CommitHandler;
    const uint64_t m_InstanceNumber;
    const uint32_t m_ReportTag;
    std::unique_ptr<rdhelper::LogRepeatLimiter> m_LogLimiter;
    std::atomic<uint32_t> m_DirectAnswerBytes{0};
    struct HeldCommand {
        rdhelper::BCommand command;
        std::weak_ptr<IRemoteSender> sender;
        std::size_t bytes = 0;
        Handler first;
        Handler second;
        uint64_t heldAt = 0;
    };
    // Under the participant lock.
    std::deque<HeldCommand> m_Held;
    std::size_t m_HeldBytes = 0;
};

} // namespace rdasiolib
