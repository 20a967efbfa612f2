// Follows whether the sender of a voice stream is open: the first packet opens it, a close from
// the sender (after its last stamp) closes it, and packets of the closed stream that still arrive
// do not reopen it. The owner hears every change through its handler, called inside the
// operation that caused it.
#pragma once

#include "core/LogRepeatLimiter.h"

#include <cstdint>
#include <functional>
#include <string>

namespace rdmultimedia {

class SenderStatusSwitcher {
public:
    using Handler = std::function<void(bool open)>;

    SenderStatusSwitcher();

    void SetHandler(Handler handler) { m_handler = std::move(handler); }
    void SetLogPrefix(const std::wstring& prefix) { m_prefix = prefix; }

    void OnPacket(int32_t stamp);
    void OnClosed(int32_t lastStamp);
    void Reset();

    bool IsOpen() const { return m_open; }
    int64_t GetLastStamp() const { return m_lastStamp; }
    int64_t GetHighestStamp() const { return m_highestStamp; }
    int64_t GetLastStampBeforeClose() const { return m_lastBeforeClose; }
    uint32_t GetCloseCount() const { return m_closes; }
    uint32_t GetReopenCount() const { return m_reopenings; }
    uint32_t GetDiscardedCount() const { return m_discarded; }

private:
    void Signal(bool open);

    Handler m_handler;
    std::wstring m_prefix;
    bool m_open = false;
    // −1: none. Kept 64 bits wide so that every 32-bit stamp stays apart from "none".
    int64_t m_lastStamp = -1;
    int64_t m_highestStamp = -1;
    int64_t m_lastBeforeClose = -1;
    bool m_hasStamp = false;
    bool m_hasLastBeforeClose = false;
    uint32_t m_closes = 0;
    uint32_t m_reopenings = 0;
    uint32_t m_discarded = 0;
    rdhelper::LogRepeatLimiter m_limiter;
};

} // namespace rdmultimedia
