// A session's command channel in the GUI process: it looks like a socket to the session and its
// logins, but every command goes over the local IPC link to the service, tagged with the session
// ID, and the commands the service forwards for the session come back through it. One socket per
// session ID, kept in a process-wide table that the IPC link delivers to.
#pragma once

#include "ipc/InterProcessShared.h"
#include "session/CGeneralSocket.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace rdshared {

class CPseudoSocket : public CGeneralSocket, public std::enable_shared_from_this<CPseudoSocket> {
public:
    // Routing parameters of the commands sent for a session.
    static constexpr uint8_t ParamSessionID = 252;
    static constexpr uint8_t ParamSendClass = 251;
    static constexpr uint8_t ParamUserID = 242;
    static constexpr uint8_t ParamHasUserID = 241;
    // Send classes.
    static constexpr uint32_t SendClassSession = 136;
    static constexpr uint32_t SendClassVoice = 192;
    static constexpr uint32_t SendClassLogin = 128;
    // The desktop process's screen stream, in order: a plain stream, since its tiles are coded
    // already and deflating them again costs more than the bytes it saves.
    static constexpr uint32_t SendClassScreen = 128;
    // The session-control command (class 2) and its parameters.
    static constexpr uint8_t ControlCommandType = 13;
    static constexpr uint8_t ParamControlCode = 1;
    static constexpr uint8_t ParamControlValue = 2;
    static constexpr uint8_t ParamControlText = 3;
    static constexpr uint8_t ParamSessionOption = 4;
    static constexpr uint32_t DestinationService = 1;
    // The session-control command that asks the service to end the session.
    static constexpr uint8_t TerminateCommandType = 4;
    static constexpr uint8_t ParamTerminateFlag = 2;
    // Commands held for a reader that falls behind; the service may forward without end. A
    // command past the bound ends the session (the service is told), never leaves a gap.
    static constexpr std::size_t kMaxQueuedCommands = 4096;
    // And the bytes they may hold together (as many commands of 64 KiB as the count allows): a
    // partner's commands can each be megabytes long, and a reader that falls behind must not keep
    // thousands of them.
    static constexpr uint64_t kMaxQueuedBytes = uint64_t(256) << 20;

    enum State : uint32_t { New = 0, Open = 1, StateClosing = 2, StateClosed = 3 };

    // Stops at the first slot that takes the command; true when one did.
    struct CallOneHandler {
        using result_type = bool;
        template <class Iterator>
        bool operator()(Iterator first, Iterator last) const
        {
            for (; first != last; ++first)
                if (*first)
                    return true;
            return false;
        }
    };

    // A socket that is in no table yet (state New).
    static std::shared_ptr<CPseudoSocket> Create();
    // The socket of the ID, made and registered when there is none.
    static std::shared_ptr<CPseudoSocket> GetOrCreate(uint32_t sessionId);
    static std::shared_ptr<CPseudoSocket> Find(uint32_t sessionId);
    // The process-wide table as the IPC link reaches it.
    static std::shared_ptr<IPseudoSocketTable> Table();

    ~CPseudoSocket() override;
    CPseudoSocket(const CPseudoSocket&) = delete;
    CPseudoSocket& operator=(const CPseudoSocket&) = delete;

    // Takes the ID and opens; an entry of another socket under the ID is replaced. Nothing
    // happens when the socket has the ID already.
    void Register(uint32_t sessionId);
    // A command the service forwarded for this session: handlers first, else the queue.
    void Deliver(const std::shared_ptr<rdhelper::BCommand>& command);

    int Receive(std::shared_ptr<rdhelper::BCommand>& command, bool wait) override;
    // Receive that waits, but for at most `limit` on the monotonic clock: NothingYet when it ran
    // out with the socket open and empty.
    int ReceiveWithin(std::shared_ptr<rdhelper::BCommand>& command, std::chrono::milliseconds limit);
    bool Send(rdhelper::BCommand& command, uint32_t sendClass, uint32_t destinations, ReplyCallback reply,
              uint32_t timeoutSeconds) override;
    bool Close(bool flag) override;
    void NoOperation() override {}
    void SetEnabled(bool enabled) override;
    bool IsEnabled() const override { return m_Enabled.load(); }
    uint32_t GetSessionID() const override { return m_SessionID.load(); }
    bool GetCloseFlag() const override;
    std::wstring GetPartnerIDText() const override;
    void SetStartTime(uint32_t milliseconds) override { m_StartTime.store(milliseconds); }
    uint32_t GetStartTime() const override { return m_StartTime.load(); }
    bool IsClosed() const override;
    void SetSessionOption(uint8_t option) override;
    uint8_t GetSessionOption() const override { return m_SessionOption.load(); }
    void SendControl(uint32_t code, uint64_t value) override;
    void SendControlText(uint32_t code, const std::wstring& text) override;
    boost::signals2::connection ConnectReceiveHandler(ReceiveHandler handler, std::weak_ptr<void> track) override;
    boost::signals2::connection ConnectNotifyHandler(NotifyHandler handler, std::weak_ptr<void> track) override;

    void SetPartnerIDText(const std::wstring& text);
    uint32_t GetState() const { return m_State.load(); }
    uint64_t GetBytesSent() const { return m_BytesSent.load(); }

protected:
    CPseudoSocket();

private:
    struct Signals;

    void SendControlCommand(rdhelper::BCommand& command);
    bool CloseSocket(bool flag, bool leaveTable);
    void EndBehindReader(std::size_t queued, uint64_t queuedBytes);
    // The next queued command, else the state; m_Lock held.
    int TakeReceived(std::shared_ptr<rdhelper::BCommand>& command);

    std::atomic<uint32_t> m_State{New};
    std::atomic<bool> m_Enabled{true};
    std::atomic<uint32_t> m_StartTime{0};
    std::atomic<uint64_t> m_BytesSent{0};
    std::atomic<uint8_t> m_SessionOption{0};
    std::atomic<uint32_t> m_SessionID{0};
    std::wstring m_PartnerIDText;
    mutable std::mutex m_Lock;
    // Each command with its serialised size, taken once outside the lock.
    std::deque<std::pair<std::shared_ptr<rdhelper::BCommand>, uint64_t>> m_ReceiveQueue;
    std::condition_variable m_QueueCondition;
    std::unique_ptr<Signals> m_Signals;
    bool m_CloseFlag = false;
    // Set when a command found the queue full: the session is ended, nothing more is queued.
    bool m_QueueOverflowed = false;
    uint64_t m_QueuedBytes = 0;
};

} // namespace rdshared
