// The registered data streams of one session or meeting: the own streams and the other
// participants' streams by stream ID, kept in step with the meeting commands that register, remove
// and subscribe streams and that add and remove participants. It joins the meeting for the own
// participant and ends the session when the own participant is removed. Abstract: the concrete
// manager (StreamManagerAsio) supplies the operations bound to the transport.
#pragma once

#include "core/LogRepeatLimiter.h"
#include "core/ParticipantIdentifier.h"
#include "network/DataAccumulator.h"

#include <boost/signals2/connection.hpp>
#include <boost/system/error_code.hpp>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace rdhelper {
class BCommand;
class CAESEncryption;
class CCommand;
class CParticipant;
class DataStream;
} // namespace rdhelper

class MeetingAccessControl;

namespace rdnetwork {

class CDataStreamIn;
class CDataStreamOut;
class CPacketCache;

class CStreamManager : public DataAccumulator {
public:
    // The data-stream packet header: length, flags, packet ID, stream ID.
    static constexpr uint32_t kStreamHeaderSize = 12;
    static constexpr uint16_t kPacketFlagRestart = 1;
    static constexpr uint16_t kPacketFlagEndOfStream = 2;
    static constexpr uint16_t kPacketFlagRestartSecond = 4;
    // Commands go into a stream buffer in pieces of at most this many bytes, each flushed.
    static constexpr uint32_t kFillPieceBytes = 10000;

    // An acknowledgement to send to local processes once the packet that ended its command went out.
    struct SendAcknowledgeTask {
        std::shared_ptr<rdhelper::BCommand> Command;
        uint32_t ProcessMask = 0;
        int32_t OSSession = -1;
    };

    // How the concrete manager answers for one packet; it derives its own fields.
    class GetOutgoingPacketResult {
    public:
        explicit GetOutgoingPacketResult(rdhelper::CCommand& command) : Command(command) {}
        virtual ~GetOutgoingPacketResult() = default;
        GetOutgoingPacketResult(const GetOutgoingPacketResult&) = delete;
        GetOutgoingPacketResult& operator=(const GetOutgoingPacketResult&) = delete;

        rdhelper::CCommand& Command;
        bool Produced = false;
    };

    // The rate limit of one type mask: bytes per second over the records of the last 3 seconds.
    struct StreamLimit {
        uint32_t Limit = 0;
        uint64_t WindowBytes = 0;
        // {monotonic milliseconds, bytes}, oldest first.
        std::deque<std::pair<uint32_t, uint16_t>> Window;
    };

    struct LimiterStatistics {
        uint64_t AccumulatedWaitMs = 0;
        uint64_t LimitedSends = 0;
        uint64_t Waits = 0;
        uint64_t LimitsReached = 0;
    };

    // Meeting command types (class 6) this manager follows or sends.
    static constexpr uint8_t kTypeStreamRegistration = 1;
    static constexpr uint8_t kTypeStreamRemoval = 2;
    static constexpr uint8_t kTypeSubscription = 3;
    static constexpr uint8_t kTypeParticipantAdded = 4;
    static constexpr uint8_t kTypeParticipantRemoved = 5;
    static constexpr uint8_t kTypeEndOfSession = 9;
    static constexpr uint8_t kTypeClientNotice = 15;
    static constexpr uint8_t kTypeStreamLimits = 20;
    // The command to the local processes that carries a client notice (class 2).
    static constexpr uint8_t kTypeClientNoticeForProcesses = 20;

    // Parameters of meeting commands.
    static constexpr uint8_t kParamSource = 1;
    static constexpr uint8_t kParamTarget = 2;
    static constexpr uint8_t kParamStreamId = 3;
    static constexpr uint8_t kParamError = 4;
    static constexpr uint8_t kParamRouterNote = 6;
    static constexpr uint8_t kParamInteractionDefaults = 17;
    static constexpr uint8_t kParamStreamType = 100;
    static constexpr uint8_t kParamSubscribed = 100;
    static constexpr uint8_t kParamEndReason = 100;
    static constexpr uint8_t kParamLimitsText = 100;
    static constexpr uint8_t kParamPriority = 101;
    static constexpr uint8_t kParamSubscriptionKnownIndex = 101;
    static constexpr uint8_t kParamRemovedParticipant = 101;
    static constexpr uint8_t kParamProperty102 = 102;
    static constexpr uint8_t kParamRemovalReason = 102;
    static constexpr uint8_t kParamProperty103 = 103;
    static constexpr uint8_t kParamAccessValues = 103;
    static constexpr uint8_t kParamProperty104 = 104;
    static constexpr uint8_t kParamCompressionLevel = 105;
    static constexpr uint8_t kParamCongestionControlled = 106;
    static constexpr uint8_t kParamRequiredFeatures = 107;
    static constexpr uint8_t kParamKnownIndex = 108;
    static constexpr uint8_t kParamProperty240 = 240;
    static constexpr uint8_t kParamKnownSelector = 245;
    static constexpr uint8_t kParamOwnerProcessMask = 243;

    // The session's end when the own participant was removed without a reason.
    static constexpr uint32_t kReasonOwnParticipantRemoved = 23;
    // Results of the participant manager's stream and participant operations.
    static constexpr int kResultDone = 2;
    static constexpr uint32_t kKnownStreamCount = 9;
    static constexpr uint32_t kKnownStreamChat = 6;
    // A partner decides which stream IDs it sends packets for before they are registered: past
    // either bound the oldest of those waiting streams is forgotten.
    static constexpr std::size_t kMaxAnticipatedStreams = 32;
    static constexpr uint32_t kMaxAnticipatedBytes = 8u << 20;
    // The router announces as many streams as it likes: past these a partner's announcement is
    // refused.
    static constexpr std::size_t kMaxIncomingStreamsPerSource = 64;
    static constexpr std::size_t kMaxIncomingStreams = 512;
    // Subscriptions of the own participant that came before their streams' registrations.
    static constexpr std::size_t kMaxEarlySubscriptions = 16;
    // Participants a remote-control session's screen is offered to.
    static constexpr std::size_t kMaxViewers = 16;
    // Each incoming stream's parser may wait for a command of up to 64 MiB, and deflate lets a
    // partner fill that with a few kilobytes: the partial commands of all streams together hold at
    // most this many bytes. Past it the session ends, since a stream whose bytes were dropped
    // cannot be parsed on.
    static constexpr uint64_t kMaxPartialCommandBytes = 64u << 20;
    // Commands waiting for a registration that may never be answered: past either bound the oldest
    // go (the newest always stays).
    static constexpr std::size_t kMaxWaitingCommands = 1024;
    static constexpr uint64_t kMaxWaitingBytes = 4u << 20;
    // Registrations sent and not yet answered; past this the oldest is forgotten.
    static constexpr std::size_t kMaxPendingRegistrations = 1024;
    static constexpr std::size_t kMaxPrivateStreams = 64;

    // One of the streams that exist once per stream type, registered on first use.
    struct KnownStream {
        uint32_t Type = 0;
        uint8_t Priority = 128;
        bool Property102 = false;
        bool Property103 = false;
        uint32_t StreamID = 0;
        // The request number of the registration sent; 0 when none.
        uint32_t PendingRequest = 0;
        uint32_t CompressionLevel = 0;
        uint64_t RequiredFeatures = 0;
        std::deque<std::shared_ptr<rdhelper::BCommand>> Waiting;
        // Serialised bytes of the waiting commands.
        uint64_t WaitingBytes = 0;
    };

    explicit CStreamManager(RDSessionInformation& session);
    ~CStreamManager() override;

    // Connects to the session's meeting-command receiver and sender, once all members exist.
    void Initialize() override;

    // Filter on the meeting-command receiver: true takes the command.
    bool Received_MeetingCommand(rdhelper::BCommand& command);
    bool StreamRegistered(rdhelper::BCommand& command);
    bool StreamUnregistered(rdhelper::BCommand& command);
    bool StreamSubscribed(rdhelper::BCommand& command);
    bool ParticipantAdded(rdhelper::BCommand& command);
    bool ParticipantRemoved(rdhelper::BCommand& command);
    void ReceivedEndSession(rdhelper::BCommand& command);
    void ForwardClientNotice(rdhelper::BCommand& command);

    // The key material must be the cipher's key and IV; without it the streams go unkeyed.
    void JoinMeeting(const rdhelper::CParticipant& own, const MeetingAccessControl* access, const uint8_t* key,
                     uint32_t keyLength, bool adminJoin);
    // The meeting's presenter changed (confirmed by the new one): walks the registered streams;
    // the number of them, for tests.
    std::size_t PresenterChanged();
    // Filter on the meeting-command sender: once the own participant's removal went out, nothing
    // more goes.
    bool IsOwnParticipantRemoved(rdhelper::BCommand& command);
    // After a meeting command went out.
    void AfterMeetingCommandSent(rdhelper::BCommand& command);

    void UnregisterStream(uint32_t streamId);
    void UnregisterStreamsOfProcesses(uint32_t processMask);
    void UnregisterScreenStreams();
    // An own stream is made only from the announcement that answers a registration this session
    // sent; the owner process mask rides with the remembered request number.
    void RememberOwnRegistration(uint32_t requestNumber, uint32_t ownerProcessMask = 0);
    void RememberOwnerProcessMask(uint32_t mask, uint32_t requestNumber);
    // 0 when none; the entry goes.
    uint32_t TakeOwnerProcessMask(uint32_t requestNumber);

    // A partner command from the streamed data-command sender, onto the stream it names.
    void OutgoingRDCommand(rdhelper::BCommand& command);
    void QueueCommandOnStream(const std::shared_ptr<CDataStreamOut>& stream, rdhelper::BCommand& command);
    // Into the send set, with now as its time of last send.
    void MarkStreamPending(const std::shared_ptr<CDataStreamOut>& stream);
    // Called with the new stream's ID when the announcement that answers `requestNumber` comes.
    void AddRegistrationCallback(uint32_t requestNumber, std::function<void(uint32_t)> onRegistered);
    void OwnParticipantAdded();
    // A remote-control session's screen has its one viewer, whom no registration subscribes: the
    // screen's owner subscribes it, before the stream's first command leaves, and a partner that
    // joins later at its join.
    bool SubscribesPartnersToOwnScreen() const;
    void SubscribeToOwnScreen(const rdhelper::ParticipantIdentifier& viewer, uint32_t streamId);
    // The viewer takes the screen from the next command on, whatever it missed before it joined.
    void RestartOwnStream(uint32_t streamId);
    // A notice that another participant's subscription to an own screen changed; bounded restarts.
    void RestartOwnStreamOnNotice(uint32_t streamId, const rdhelper::ParticipantIdentifier& subscriber,
                                  bool subscribed);
    static constexpr uint64_t kNoticeRestartIntervalMs = 1000;
    static constexpr std::size_t kMaxNoticeRestarted = 256;
    // A meeting's new viewer of an own screen: the desktop process that presents it is asked for
    // the display parameters and a whole frame, which the viewer needs before any update (the
    // router keeps no packets for it). Session control, to the desktop process only.
    static constexpr uint8_t kTypeScreenViewerJoined = 31;
    // After a registration has gone its whole way: the subscription that waited for it follows.
    void ReplayEarlySubscription(const rdhelper::BCommand& registration);

    // Limits text, always replacing unless `replace` is false and one is stored; `share` sends
    // it to participants who join.
    void SetStreamLimits(const std::wstring& text, bool replace = true, bool share = false);
    std::wstring GetStreamLimits() const;
    bool HasStreamLimits() const;
    void ReceivedStreamLimits(rdhelper::BCommand& command);
    void SendStreamLimits(const rdhelper::ParticipantIdentifier& target);
    // CMD_CONGESTION_CONTROL from the router.
    void ReceivedCmdCongestionControl(const rdhelper::CCommand& packet);
    bool IsCongested() const { return m_Congestion.load(); }

    // Packets of a stream ID not registered yet wait here and become the stream's cache.
    void AnticipatePacket(uint32_t streamId, const rdhelper::CCommand& packet);
    void AdoptAnticipatedPackets(CDataStreamIn& stream, uint32_t streamId);
    std::size_t AnticipatedStreamCount() const;

    std::shared_ptr<CDataStreamOut> FindOwnStream(uint32_t streamId) const;
    std::shared_ptr<CDataStreamIn> FindIncomingStream(uint32_t streamId) const;
    bool IsStreamPending(const std::shared_ptr<CDataStreamOut>& stream) const;
    KnownStream GetKnownStream(uint32_t index) const;
    rdhelper::ParticipantIdentifier GetOwnParticipant() const;

    // Packets: cut from an own stream's queue, and taken back into commands on an incoming stream.
    // With the stream's lock held.
    bool BuildStreamPacket(CDataStreamOut& stream, uint32_t maxPacketSize, rdhelper::CCommand& packet,
                           std::vector<SendAcknowledgeTask>& tasks);
    void FillStreamBuffer(CDataStreamOut& stream, uint16_t target, uint8_t& deliveryClass, uint16_t& flags);
    void IncomingStreamCommand(const rdhelper::CCommand& packet, bool fromCache);
    void ProcessCachedPackets(const std::shared_ptr<CDataStreamIn>& stream);
    // After a packet was cached, with no stream's lock held.
    void BoundPacketCaches();
    void DeliverCompletedCommands(const std::shared_ptr<CDataStreamIn>& stream);
    void DeliverCommand(rdhelper::BCommand& command, const std::weak_ptr<CDataStreamIn>& stream);
    // The bytes the partial commands of all incoming streams hold, as last counted.
    uint64_t PartialCommandBytes() const { return m_PartialBytes.load(); }

    // Scheduling: which own stream sends next, the per-type rate limits, the congestion state.
    // `waitMs` comes back as the shortest wait of a blocked stream, 0xFFFFFFFF when none is blocked.
    std::shared_ptr<CDataStreamOut> SelectStreamToSend(uint32_t& waitMs);
    // With the stream's lock held.
    static bool IsDrained(const CDataStreamOut& stream);
    uint32_t GetBlockedUntil(uint32_t type);
    void AccountLimitedSend(uint32_t type, uint16_t bytes);
    void SendCongestionState();
    void RemoveFromSendSet(const std::shared_ptr<CDataStreamOut>& stream);
    // Without the stream's lock held: it is taken inside the send set's, as everywhere.
    void RemoveFromSendSetIfDrained(const std::shared_ptr<CDataStreamOut>& stream);
    bool HasStreamsToSend() const;
    LimiterStatistics GetLimiterStatistics() const;
    // The pump waited `waitMs` for a rate limit.
    void NoteSendWait(uint32_t waitMs);
    // Monotonic milliseconds (wrapping); tests put their own clock in.
    uint32_t NowMs() const;
    void SetClockForTesting(std::function<uint32_t()> clock);

private:
    // The type's entry whatever the carrier; 0 when none.
    uint32_t BlockedUntilEntry(uint32_t type) const;

public:
    // Runs a packet's acknowledgement tasks once it went out; on an error they are dropped.
    static void HandleSendAcknowledges(const std::vector<SendAcknowledgeTask>& tasks,
                                       const boost::system::error_code& error);

    // Slots of the concrete manager.
    // At most one packet whose data is at most `sizeBudget` bytes; returns the wait reported.
    virtual uint32_t GetOutgoingPacket(uint32_t sizeBudget, uint32_t reserved, GetOutgoingPacketResult& result) = 0;
    // The delivery class of a packet (the command's marks byte).
    virtual uint8_t SetCommandFlags(rdhelper::CCommand& command, uint8_t value);
    virtual void PostIncomingStreamCommand(const rdhelper::CCommand& packet, bool fromCache) = 0;
    virtual void SendCommand(rdhelper::CCommand& command) = 0;
    virtual void SendCommandCopy(const rdhelper::CCommand& command);
    virtual void SendData() = 0;
    virtual void TriggerSendData() {}
    virtual bool UsesFirstCarrier() = 0;
    // To the session's local processes of `processMask`.
    virtual void SendToLocalProcesses(rdhelper::BCommand& command, uint32_t processMask);

protected:
    // Meeting commands go out through the session's meeting-command sender.
    void SendMeetingCommand(rdhelper::BCommand& command);

private:
    // With the stream's lock held, after its parser changed: counts its partial command into the
    // sum. True when the sum went past the bound; the parser has then been reset.
    bool CountPartialCommand(CDataStreamIn& stream);
    // Ends the session once, for a partner whose partial commands went past the bound.
    void PartialCommandBoundReached(const CDataStreamIn& stream);
    // A stream no longer in the maps gives its share of the sum back.
    void ForgetIncomingStream(CDataStreamIn& stream);
    // The mask of the remembered registration; none when `requestNumber` answers nothing sent.
    std::optional<uint32_t> TakeOwnRegistration(uint32_t requestNumber);
    // The router refused the registration `requestNumber`: its known or private stream starts afresh.
    void RegistrationRefused(uint32_t requestNumber);
    // Appends to a queue waiting for its stream, dropping the oldest past the bounds.
    void QueueWaiting(std::deque<std::shared_ptr<rdhelper::BCommand>>& waiting, uint64_t& waitingBytes,
                      const rdhelper::BCommand& command);
    bool GetKnownStreamID(rdhelper::BCommand& command, uint32_t index, uint32_t& streamId);
    bool GetPrivateStreamID(rdhelper::BCommand& command, uint32_t& streamId);
    // Under the stream mutex.
    std::shared_ptr<rdhelper::BCommand> RegisterKnownStream(uint32_t index);
    // The request number sent; 0 when none was.
    uint32_t RegisterStream(const rdhelper::ParticipantIdentifier& target, uint32_t type, uint64_t requiredFeatures,
                        uint8_t priority, bool property102, bool sequencesFree, uint32_t compressionLevel,
                        std::function<void(uint32_t)> onRegistered);
    void PrivateStreamRegistered(const rdhelper::ParticipantIdentifier& target, uint32_t streamId);
    std::vector<std::shared_ptr<CDataStreamOut>> OwnStreams() const;

    struct PrivateStream {
        uint32_t StreamID = 0;
        // The registration sent while StreamID is 0.
        uint32_t PendingRequest = 0;
        std::deque<std::shared_ptr<rdhelper::BCommand>> Waiting;
        uint64_t WaitingBytes = 0;
    };

    mutable std::mutex m_StreamLock;
    std::map<uint32_t, std::shared_ptr<CDataStreamOut>> m_OwnStreams;
    std::map<uint32_t, std::shared_ptr<CDataStreamIn>> m_IncomingStreams;
    std::array<KnownStream, kKnownStreamCount> m_KnownStreams;

    mutable std::mutex m_SendSetLock;
    std::set<std::shared_ptr<CDataStreamOut>> m_SendSet;

    mutable std::mutex m_AnticipatedLock;
    std::map<uint32_t, std::shared_ptr<CPacketCache>> m_Anticipated;
    // Stream IDs in the order their first packet came.
    std::deque<uint32_t> m_AnticipatedOrder;

    std::mutex m_PrivateLock;
    std::map<rdhelper::ParticipantIdentifier, PrivateStream> m_PrivateStreams;

    // A subscription of this side that another participant made overtakes the stream's
    // registration on the way here: it waits for it, oldest dropped first.
    // The other participants whose joins came, for the screen's subscriptions: the registry lists
    // a participant only once its admission is through, which can follow the screen's announcement.
    std::mutex m_ViewerLock;
    std::set<rdhelper::ParticipantIdentifier> m_Viewers;

    std::mutex m_EarlySubscriptionLock;
    std::deque<std::pair<uint32_t, std::shared_ptr<rdhelper::BCommand>>> m_EarlySubscriptions;

    std::mutex m_CallbackLock;
    std::map<uint32_t, std::function<void(uint32_t)>> m_RegistrationCallbacks;

    mutable std::mutex m_OwnLock;
    rdhelper::ParticipantIdentifier m_OwnParticipant;

    std::mutex m_CryptoLock;
    std::unique_ptr<rdhelper::CAESEncryption> m_Cipher;

    mutable std::mutex m_LimitsLock;
    std::optional<std::wstring> m_LimitsText;
    std::map<uint32_t, StreamLimit> m_Limits;

    mutable std::mutex m_BlockedLock;
    std::map<uint32_t, uint32_t> m_BlockedUntil;

    mutable std::mutex m_StatisticsLock;
    LimiterStatistics m_Statistics;

    std::function<uint32_t()> m_Clock;

    std::atomic<bool> m_Congestion{false};
    std::atomic<bool> m_OwnParticipantRemoved{false};
    std::atomic<bool> m_ShareLimits{false};
    // Sum of the incoming streams' PartialBytes; once past the bound no packet is taken any more.
    std::atomic<uint64_t> m_PartialBytes{0};

    // Request number -> owner process mask of the registrations sent, and the numbers oldest first.
    std::mutex m_OwnerMaskLock;
    std::map<uint32_t, uint32_t> m_OwnerProcessMasks;
    std::deque<uint32_t> m_PendingRegistrationOrder;

    // Meeting commands and packets come from the router and the partner as often as they like.
    rdhelper::LogRepeatLimiter m_LogLimiter;
    std::vector<boost::signals2::scoped_connection> m_Connections;
};

} // namespace rdnetwork
