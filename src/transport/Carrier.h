// The base of every carrier: one logical channel of a remote session that moves its transport
// commands over one kind of connection. It parses what arrives, checks the numbers of numbered
// commands, takes in the partner's acknowledgements and hands each command to the session; it
// gates sending once the carrier ends or a final command is queued; it ends in order with the
// partner through the exchange of final commands; and it waits for a new connection, or ends,
// when the last one goes. Queues, framing and the connection are the derived carriers'. All its
// work runs on the session's strand; public operations hand themselves there.
#pragma once

#include "core/CCommandType.h"
#include "core/LogRepeatLimiter.h"
#include "ipc/CDeadlineTimer.h"
#include "transport/CongestionControl.h"

#include <boost/system/error_code.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace rdhelper {
class CBandwidthEstimator;
class CCommand;
class CStrand;
struct CCommandHeader;
} // namespace rdhelper

namespace rdasiolib {

class CarrierDeactivationState;
class CommandStreamParser;
class ConnectionContainer;
class ICmdBuffer;
class IConnection;
class RemoteSession;

class Carrier : public std::enable_shared_from_this<Carrier> {
public:
    enum CarrierType : uint32_t { Type_Unknown = 0, Type_Tcp = 1, Type_Http = 2, Type_Udp = 3 };

    using Handler = std::function<void(const boost::system::error_code&)>;
    using DeactivationCompletion = std::function<void(const std::shared_ptr<CarrierDeactivationState>&)>;
    using EstimatorFactory = std::function<std::unique_ptr<rdhelper::CBandwidthEstimator>(
        const std::shared_ptr<Carrier>& carrier, uint16_t packetSize, uint16_t packetCount)>;

    // The figures of the numbering and of the derived carrier's queues.
    struct SendState {
        uint32_t LastCmdSent = 0;
        uint32_t LastCmdReceived = 0;
        uint32_t LastAckSent = 0;
        uint32_t LastAckReceived = 0;
        uint32_t SendQueueCount = 0;
        uint32_t SendQueueBytes = 0;
        uint32_t CurrentSendQueueCount = 0;
        uint32_t CurrentSendQueueBytes = 0;
        uint32_t SendCacheCount = 0;
        uint32_t SendCacheBytes = 0;
        uint32_t TotalReconnectCount = 0;
        bool operator==(const SendState&) const = default;
    };

    static constexpr uint64_t kCongestionUpperThreshold = 60000;
    static constexpr uint64_t kCongestionLowerThreshold = 20000;
    // An in-order numbered command is acknowledged by itself when nothing else went out for this long.
    static constexpr std::chrono::seconds kSendAckDelay{5};
    // How long an incoming carrier waits for a new connection after losing its last one.
    static constexpr std::chrono::seconds kReconnectWait{110};
    static constexpr std::chrono::seconds kConnectionWait{12};
    static constexpr uint16_t kEstimatorPacketSize = 1400;
    static constexpr uint16_t kEstimatorPacketCount = 5;
    // Serial order of command numbers: a difference above this lies ahead.
    static constexpr uint32_t kSerialHalf = 0x7FFFFFFE;
    // How long the end-session exchange may take before the carrier ends without it.
    static constexpr std::chrono::seconds kShutdownTimeout{20};
    // The carrier is given up for UDP; the session goes on there.
    static constexpr uint32_t kEndReasonSwitchedToUdp = 14;
    // The reasons that a partner without the handshake hears as CMD_TIMEOUT.
    static constexpr uint32_t kFirstTimeoutReason = 5;
    static constexpr uint32_t kLastTimeoutReason = 6;
    // CMD_ENDSESSION's payload: this tag, then the reason, both u16.
    static constexpr uint16_t kEndSessionTag = 4;
    static constexpr uint32_t kEndSessionSize = 4;

    static std::wstring CarrierTypeToString(uint32_t type);
    // The commands after which nothing else may be queued.
    static bool IsFinalCommand(uint16_t type);

    Carrier(const std::shared_ptr<RemoteSession>& session, rdhelper::CStrand& strand);
    virtual ~Carrier();
    Carrier(const Carrier&) = delete;
    Carrier& operator=(const Carrier&) = delete;

    // Writes a filled command buffer to the connection; false when nothing could be written.
    virtual bool WriteCommandBuffer(const std::shared_ptr<ICmdBuffer>& buffer, Handler completion) = 0;
    virtual CarrierType GetType() const = 0;
    // The kind recorded in the deactivation state.
    virtual uint32_t GetTransportKind() const = 0;
    // Asks the connection to start receiving.
    virtual void StartReading() = 0;
    // Whether a lost connection may be replaced by a reconnect.
    virtual bool CanReconnect() = 0;
    virtual rdhelper::CarrierType GetCarrierKind() const = 0;
    // Adds the connection with that read size (cancelling a wait for a new connection) and takes
    // its peer address.
    virtual void AddConnection(const std::shared_ptr<IConnection>& connection, uint32_t readSize);
    virtual void ResendSendCache();
    virtual SendState GetSendState() const = 0;
    // Received bytes; always queued onto the strand.
    virtual void ReceiveData(const std::shared_ptr<ICmdBuffer>& bytes);
    // The partner's CMD_KEEPALIVEBEEP; the concrete carriers answer it.
    virtual void ProcessKeepAliveBeep() {}
    virtual bool Activate();
    // The UDP carrier's packet size; 0 for the stream carriers.
    virtual uint16_t GetPacketSize() const { return 0; }
    virtual void ProcessReconnectToSession(const rdhelper::CCommand& command);
    virtual void ProcessReconnectToSessionAnswer(const rdhelper::CCommand& command);
    // The orderly end with the partner: the final command the reason and the handshake call for,
    // confirmed by the partner where numbered commands are in use, and bounded by the shutdown
    // timer. Once only; nothing once the carrier ends.
    void Disconnect(uint32_t reason);
    // The partner's CMD_DISCONNECT and CMD_ENDSESSION, handed on by the session's command handler.
    virtual void ProcessDisconnect();
    virtual void ProcessEndSession(const rdhelper::CCommand& command);

    // The entry points of the connections (virtual so that connection tests can watch them).
    // Ends the carrier once; the end flag travels on to the session. The connection, when given,
    // is the one whose loss ended it.
    virtual void EndCarrier(bool endFlag, std::shared_ptr<IConnection> connection = nullptr);
    // The peer's IPv4 address, first group in the high byte; stored when the session's command
    // handler accepts it.
    virtual void UpdatePeerAddress(uint32_t address);
    // A connection of the carrier is gone; nothing when the carrier does not hold it.
    virtual void ConnectionRemoved(const std::shared_ptr<IConnection>& connection);

    void SendCmd(const rdhelper::CCommand& command, Handler completion, Handler ackHandler);
    void SendCmd(std::shared_ptr<const rdhelper::CCommand> command, Handler completion, Handler ackHandler);
    // Queues the group in order up to the first refused command; the handlers go with the last
    // command queued.
    void SendCmds(const std::vector<rdhelper::CCommand>& commands, Handler completion, Handler ackHandler);
    void SendCmds(std::shared_ptr<const std::vector<rdhelper::CCommand>> commands, Handler completion,
                  Handler ackHandler);

    // Removes every connection and tells each that it no longer belongs to a carrier.
    void DetachConnections();
    // Makes and fills the carrier's deactivation state and hands it to the completion.
    void CaptureDeactivationState(DeactivationCompletion completion, const std::shared_ptr<IConnection>& connection);
    // A state that can read the partner's flush while this carrier still works: it must leave the
    // carrier's unacknowledged commands where they are. The plain capture for carriers with
    // nothing to hand over.
    virtual void CaptureReceiptState(DeactivationCompletion completion) { CaptureDeactivationState(std::move(completion), nullptr); }
    // Replaces the connection container (the HTTP carrier brings its own kind).
    void SetConnectionContainer(std::shared_ptr<ConnectionContainer> container);
    std::shared_ptr<ConnectionContainer> GetConnectionContainerBase() const { return m_Connections; }

    std::shared_ptr<RemoteSession> GetRemoteSession() const { return m_RemoteSession.lock(); }
    uint64_t GetBytesReceived() const;
    uint64_t GetBytesSent() const;
    std::size_t GetConnectionCount() const;
    void SetReadSize(uint32_t readSize);
    // The session's client ID, 0 without a session.
    uint32_t GetClientID() const;
    uint32_t GetPeerAddress() const { return m_PeerAddress; }

    bool IsEndSessionSent() const { return m_EndSessionSent; }
    bool IsEndSessionReceived() const { return m_EndSessionReceived; }
    // The end-session exchange has gone both ways.
    bool IsEndSessionComplete() const { return m_EndSessionSent && m_EndSessionReceived; }
    bool IsShutdownGracefully() const { return m_ShutdownGracefully; }
    void SetShutdownGracefully() { m_ShutdownGracefully = true; }
    bool IsShutdownStarted() const { return m_ShutdownStarted; }
    bool IsEnding() const { return m_Ending; }

    // Stamps in milliseconds of the monotonic clock; the total is kept in whole seconds.
    void StartActiveTime(uint64_t stamp);
    uint32_t StopActiveTime(uint64_t now);
    uint32_t GetActiveTime() const { return m_ActiveTimeTotal; }

    // Makes the carrier's estimator once and starts it.
    void SetupBandwidthEstimator(EstimatorFactory factory);
    // A received probe packet of the estimator.
    void ReceiveBandwidthPacket(const rdhelper::CCommand& packet);
    rdhelper::CBandwidthEstimator* GetBandwidthEstimator() const { return m_Estimator.get(); }

    CongestionControl& GetCongestionControl() { return m_Congestion; }

protected:
    // Runs before the queues are cleared at the end.
    virtual void OnEndCarrier() = 0;
    // Attaches the handlers to the command queued last.
    virtual void SetQueuedHandlers(Handler completion, Handler ackHandler) = 0;
    // Queues one command; false when it was refused.
    virtual bool QueueCommand(const rdhelper::CCommand& command, Handler completion, Handler ackHandler,
                              bool front) = 0;
    virtual void HandleAckNumber(uint32_t ackNumber, uint32_t commandNumber, uint16_t commandType) = 0;
    virtual void HandleSendAckTimer(const boost::system::error_code&) {}
    // Writes queued commands; only the front one when single.
    virtual void SendCompleteQueue(bool single) = 0;
    // Copies header information into a received command.
    virtual void ApplyHeaderMarks(rdhelper::CCommand& command, const rdhelper::CCommandHeader& header,
                                  const ICmdBuffer& buffer) = 0;
    virtual void ProcessCommand(rdhelper::CCommand& command, const rdhelper::CCommandHeader& header);
    virtual void OnCarrierEnded() {}
    virtual std::shared_ptr<CarrierDeactivationState> CreateCarrierDeactivationState();
    virtual void FillOwnCarrierDeactivationState(const std::shared_ptr<CarrierDeactivationState>& state,
                                                 DeactivationCompletion completion,
                                                 const std::shared_ptr<IConnection>& connection);
    virtual void ReceiveCCommandInternal(const boost::system::error_code& error);
    virtual bool SupportsCCmd2() const { return true; }
    virtual bool SupportsEndSession() const = 0;
    // Completes every queued command with "RemoteSession is already ending" and empties the queues.
    virtual void AbortSendQueues() = 0;
    virtual bool IsSendQueueEmpty() const = 0;
    virtual uint16_t GetEstimatorPacketSize() const { return kEstimatorPacketSize; }
    virtual uint16_t GetEstimatorPacketCount() const { return kEstimatorPacketCount; }
    // Takes the lost connection; true when a reconnect has started.
    virtual bool StartReconnect(const std::shared_ptr<IConnection>&) { return false; }
    virtual void OnLastConnectionRemoved() {}
    virtual bool IsReconnecting() const { return false; }

    // The strand-side send; true when the command was queued.
    bool SendCmdHelper(const rdhelper::CCommand& command, Handler completion, Handler ackHandler, bool front);
    // SendCmdHelper, then a write when queued.
    void SendCmdFront(const rdhelper::CCommand& command, Handler completion, Handler ackHandler, bool front);
    void TrySend(bool single);
    // The session supports the end-session handshake.
    bool IsEndSessionSupported() const;
    // The session uses numbered commands.
    bool UsesCommandsV2() const;
    // Expiry of the shutdown timer: the carrier ends with the end flag the exchange chose.
    void HandleShutdownTimer(const boost::system::error_code& error, bool endFlag, uint32_t reason);
    std::wstring SessionTypeText() const;
    uint64_t InstanceId() const;

    rdhelper::CStrand& m_Strand;
    uint32_t m_LastCmdReceived = 0;
    uint32_t m_LastCmdSent = 0;
    uint32_t m_LastAckSent = 0;
    uint32_t m_LastAckReceived = 0;
    // Also read by connections and sessions on other strands.
    std::atomic<bool> m_Ending{false};
    rdhelper::CDeadlineTimer m_SendAckTimer;
    bool m_SendAckTimerArmed = false;
    bool m_Sending = false;
    uint32_t m_ReceivedWhileEnding = 0;
    uint32_t m_RefusedWhileEnding = 0;
    uint32_t m_RefusedAfterFinal = 0;
    uint16_t m_FinalCommandType = 0;
    bool m_FinalCommandQueued = false;
    uint32_t m_EndReason = 0;
    // Set by the end-session exchange; read by the connections.
    std::atomic<bool> m_EndSessionSent{false};
    std::atomic<bool> m_EndSessionReceived{false};
    std::atomic<bool> m_ShutdownGracefully{false};
    bool m_FinalCmdWritten = false;
    bool m_FinalAckWasSent = false;
    bool m_FinalCmdWasAcknowledged = false;
    std::atomic<bool> m_ShutdownStarted{false};
    rdhelper::CDeadlineTimer m_ShutdownTimer;
    // The lines a partner can cause once per command go through this.
    rdhelper::LogRepeatLimiter m_LogLimiter;

    // Books written bytes; the stream carriers call it from their write completion.
    void AddBytesSent(uint64_t count);
    // Drops received bytes not yet parsed: the stream under the carrier starts again.
    void ResetParser();

private:
    void ReceiveDataInternal(const std::shared_ptr<ICmdBuffer>& bytes);
    // The end-session exchange, on the strand.
    void DisconnectInternal(uint32_t reason);
    void ProcessEndSessionInternal(const rdhelper::CCommand& command);
    void ProcessDisconnectInternal();
    // A TCP carrier whose first connection is missing or has no open socket cannot exchange anything.
    bool HasOpenTcpSocket() const;
    void SendFinalCommand(const rdhelper::CCommand& command, Handler completion, Handler ackHandler);
    static rdhelper::CCommand MakeEndSessionCommand(uint32_t reason);
    // Carries this side's own client ID.
    static rdhelper::CCommand MakeDisconnectCommand();
    // The completions of the final commands, wrapped onto the strand; they do not keep the carrier.
    Handler OnFinalCommandWritten(bool endFlag);
    Handler OnFinalAckWritten();
    Handler OnFinalCmdAcknowledged();
    void FinalCommandWritten(const boost::system::error_code& error, bool endFlag);
    void FinalAckWritten(const boost::system::error_code& error);
    void FinalCmdAcknowledged(const boost::system::error_code& error);
    // Ends the carrier gracefully once this side's final command is acknowledged and its own
    // acknowledgement written.
    void EndIfExchangeComplete();
    void ArmShutdownTimer(bool endFlag, uint32_t reason);
    void StartSendAckTimer();
    void SendCmdsInternal(const std::vector<rdhelper::CCommand>& commands, Handler completion, Handler ackHandler);
    // The session's slot of this carrier's type holds another carrier.
    bool IsFiledElsewhere(const RemoteSession& session) const;
    void EndCarrierInternal(const std::shared_ptr<RemoteSession>& session, bool endFlag,
                            const std::shared_ptr<IConnection>& connection);
    void UpdatePeerAddressInternal(uint32_t address);
    bool Holds(const std::shared_ptr<IConnection>& connection) const;
    void LastConnectionRemoved(const std::shared_ptr<IConnection>& connection);
    void LastConnectionRemovedTimerHandler(const boost::system::error_code& error);
    void ArmEstimatorTimer();
    void HandleEstimatorTimer(const boost::system::error_code& error);
    // Runs the work on the strand, holding the carrier and its session until it has run.
    void OnStrand(std::function<void()> work, bool post);

    const std::weak_ptr<RemoteSession> m_RemoteSession;
    std::shared_ptr<ConnectionContainer> m_Connections;
    CongestionControl m_Congestion;
    const std::unique_ptr<CommandStreamParser> m_Parser;
    mutable std::mutex m_ReceivedLock;
    uint64_t m_BytesReceived = 0;
    mutable std::mutex m_SentLock;
    uint64_t m_BytesSent = 0;
    std::atomic<uint32_t> m_PeerAddress{0};
    std::unique_ptr<rdhelper::CBandwidthEstimator> m_Estimator;
    rdhelper::CDeadlineTimer m_EstimatorTimer;
    uint32_t m_ActiveTimeTotal = 0;
    uint64_t m_ActiveStart = 0;
    bool m_ActiveRunning = false;
};

} // namespace rdasiolib
