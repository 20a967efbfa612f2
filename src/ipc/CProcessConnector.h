// The base of every connector that carries BCommands between two of the product's processes, or
// between two ends inside one process: what the IPC layers know of the peer, the state of the IPC
// authentication with its running hash, byte counters, and the event callback through which a
// connector reports arrived data and failures. The IPC link, the handshake and the service's
// accept server work only through this interface.
#pragma once

#include "crypto/HashHandle.h"

#include <boost/system/error_code.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace rdhelper {

class BCommand;
class CStrand;

class CProcessConnector {
public:
    // One bit per kind of process; sets of processes are masks of these bits. The connector only
    // stores the peer's type.
    enum ProcessTypes : uint32_t {
        ProcessType_Service = 1,
        ProcessType_GUI = 2,
        ProcessType_Desktop = 4,
        ProcessType_8 = 8,
        ProcessType_16 = 16,
        ProcessType_32 = 32,
        ProcessType_512 = 512,
        ProcessType_All = 0xfff,
    };

    enum EventFuncError : int32_t {
        EventNoError = 0,          // connected, or data has arrived: ReadBCommand until it yields nothing
        EventConnectFailed = 1,
        EventReadFailed = 2,       // reading or writing failed, not as a broken connection
        EventClosed = 3,           // the peer closed in order, or the in-process pair was stopped
        EventConnectionBroken = 4, // reset, aborted, shut down (refused when refusal counts)
    };

    // IPCAuthStatus values.
    static constexpr int32_t IPCAuthNone = 0;
    static constexpr int32_t IPCAuthChallengeSent = 1;
    static constexpr int32_t IPCAuthAuthenticated = 2;
    static constexpr int32_t IPCAuthFailed = 3;

    // Connector kinds of GetConnectorType.
    static constexpr int ConnectorTypeTcp = 1;
    static constexpr int ConnectorTypeIntraProcess = 2;

    // Receives the connector's weak pointer: the callback must not keep its connector alive.
    using EventFunction = std::function<void(const std::weak_ptr<CProcessConnector>&, EventFuncError)>;

    explicit CProcessConnector(EventFunction eventFunction);
    virtual ~CProcessConnector();
    CProcessConnector(const CProcessConnector&) = delete;
    CProcessConnector& operator=(const CProcessConnector&) = delete;

    // Callable from any thread.
    virtual bool SendBCommand(const BCommand& command) = 0;
    // True while the peer lags behind what is sent to it (its unread bytes past a high-water
    // mark): `drained` then runs once, on any thread, when they fall under the low-water mark or
    // the connection ends. False, keeping nothing, when the peer keeps up; so do connectors
    // without a send queue.
    virtual bool WhenSendQueueDrains(std::function<void()> drained)
    {
        (void)drained;
        return false;
    }
    // The next received command, or empty when none is complete.
    virtual std::shared_ptr<BCommand> ReadBCommand() = 0;
    virtual void Stop() = 0;
    // Reports `code` once (none for EventNoError) and then nothing more.
    virtual void Close(EventFuncError code) = 0;
    virtual int GetConnectorType() const = 0;
    // The strand the events run on, so that users can order their own work with them; may be empty.
    virtual std::shared_ptr<CStrand> GetEventStrand() const = 0;
    virtual bool IsConnectionBroken(const boost::system::error_code& error) const;

    // The peer's user and process as the kernel knows them, never as the peer announces them;
    // empty where that cannot be learnt. The service acts on these, not on the handshake's word.
    virtual std::optional<uint32_t> GetVerifiedUserID() const;
    virtual std::optional<int32_t> GetVerifiedProcessID() const;

    // IsConnectionBroken while report-broken is on, else false; the connectors classify through this.
    bool CheckConnectionBroken(const boost::system::error_code& error) const;

    // The peer as announced and as the network side records it.
    uint32_t GetHalvornID() const { return m_HalvornID; }
    void SetHalvornID(uint32_t id) { m_HalvornID = id; }
    uint32_t GetProcessID() const { return m_ProcessID; }
    void SetProcessID(uint32_t id) { m_ProcessID = id; }
    uint32_t GetProcessType() const { return m_ProcessType; }
    void SetProcessType(uint32_t type) { m_ProcessType = type; }
    int32_t GetSessionID() const { return m_SessionID; }
    void SetSessionID(int32_t id) { m_SessionID = id; }
    uint8_t GetSessionMark() const { return m_SessionMark; }
    void SetSessionMark(uint8_t mark) { m_SessionMark = mark; }
    int32_t GetIPCAuthStatus() const { return m_IPCAuthStatus; }
    void SetIPCAuthStatus(int32_t status) { m_IPCAuthStatus = status; }
    // The running digest of the challenge this end sent, fed and checked in place.
    HashHandle& GetIPCAuthHash() { return m_IPCAuthHash; }

    uint64_t GetBytesSent() const { return m_BytesSent; }
    uint64_t GetBytesReceived() const { return m_BytesReceived; }
    bool IsStopped() const { return m_Stopped; }
    bool GetReportBroken() const { return m_ReportBroken; }
    void SetReportBroken(bool reportBroken) { m_ReportBroken = reportBroken; }

protected:
    // Creation functions make the shared pointer through this, so the weak self pointer is set.
    template <class Connector, class... Args>
    static std::shared_ptr<Connector> MakeShared(Args&&... args)
    {
        auto connector = std::make_shared<Connector>(std::forward<Args>(args)...);
        connector->m_Self = connector;
        return connector;
    }

    std::weak_ptr<CProcessConnector> GetSelf() const { return m_Self; }
    std::shared_ptr<CProcessConnector> LockSelf() const { return m_Self.lock(); }

    bool HasEventFunction() const;
    EventFunction GetEventFunction() const;
    void ClearEventFunction();
    // Calls the event function, when one is set, with this connector and the code.
    void DeliverEvent(EventFuncError code) const;

    void AddBytesSent(uint64_t count) { m_BytesSent += count; }
    void AddBytesReceived(uint64_t count) { m_BytesReceived += count; }
    void SetStopped() { m_Stopped = true; }

private:
    std::weak_ptr<CProcessConnector> m_Self;
    // Emptied by Close on the connector's strand while other threads may send: guarded.
    mutable std::mutex m_EventFunctionLock;
    EventFunction m_EventFunction;
    // Plain values, atomic so that the IPC layer may read them from its own threads.
    std::atomic<uint32_t> m_HalvornID{0};
    std::atomic<uint32_t> m_ProcessID{0};
    std::atomic<uint32_t> m_ProcessType{0};
    std::atomic<int32_t> m_SessionID{-1};
    std::atomic<uint8_t> m_SessionMark{0};
    std::atomic<int32_t> m_IPCAuthStatus{IPCAuthNone};
    HashHandle m_IPCAuthHash;
    std::atomic<uint64_t> m_BytesSent{0};
    std::atomic<uint64_t> m_BytesReceived{0};
    std::atomic<bool> m_Stopped{false};
    std::atomic<bool> m_ReportBroken{true};
};

} // namespace rdhelper
