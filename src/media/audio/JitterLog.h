// The optional event recorder of a jitter-buffer filter, on while "MultiMedia\AudioJitterLoggingMode"
// is not 0: it counts the items and ticks that pass by event kind and writes the counts when it
// closes. Items and ticks come from different threads, so it has a lock of its own.
#pragma once

#include "media/pipeline/Data.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace rdmultimedia {

class JitterLog {
public:
    enum Event : int {
        kPacket = 1,
        kSenderOn = 2,
        kSenderOff = 3,
        kReset = 4,
        kMute = 7,
        kTick = 100,
        kResetTick = 101,
    };

    JitterLog();
    ~JitterLog() { Close(); }
    JitterLog(const JitterLog&) = delete;
    JitterLog& operator=(const JitterLog&) = delete;

    void SetName(const std::wstring& name, const std::wstring& label);
    void Record(const MultimediaPipeline::DataPtr& item);
    void RecordTick(bool reset);
    void Close();

    bool IsActive() const { return m_Active; }
    uint64_t GetCount(Event event) const;

private:
    void Count(int index);

    const bool m_Active;
    mutable std::mutex m_Lock;
    std::wstring m_Name;
    bool m_Closed = false;
    // Packets, sender on, sender off, resets, mutes, ticks, reset ticks.
    uint64_t m_Counts[7] = {};
};

} // namespace rdmultimedia
