// What the waiting room of an outgoing remote-control connection shows: the status line and the
// connection's progress. Progress texts arrive for every session on any thread; only those of the
// room's own session change it, on the main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace rdgui {

class RemoteControlWaitingRoom : public std::enable_shared_from_this<RemoteControlWaitingRoom> {
public:
    // Main thread, after a change of the progress text.
    using Changed = std::function<void()>;

    RemoteControlWaitingRoom(uint32_t sessionId, std::wstring statusText);

    uint32_t SessionId() const { return m_sessionId; }
    std::wstring StatusText() const;
    std::wstring ProgressText() const;
    void SetChanged(Changed changed);

    // Any thread. False, and nothing changes, for another session's text. A text is cut to
    // kMaxProgressText characters; texts that come faster than the main thread takes them leave
    // the newest.
    bool OnProgressText(uint32_t sessionId, const std::wstring& text);
    static constexpr std::size_t kMaxProgressText = 512;

private:
    const uint32_t m_sessionId;
    mutable std::mutex m_lock;
    const std::wstring m_status;
    std::wstring m_progress;
    std::wstring m_pending;
    bool m_posted = false;
    Changed m_changed;
};

} // namespace rdgui
