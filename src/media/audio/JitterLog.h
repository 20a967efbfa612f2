// The optional event trace of a jitter-buffer filter: while "MultiMedia\AudioJitterLoggingMode" is
// not 0, every frame, sender status, mute, reset and tick that passes becomes a jitter record in
// "JitterLog-" + the stream's name (".log" text for mode 3, ".data" binary otherwise). Items and
// ticks come from different threads, so it has a lock of its own.
#pragma once

#include "media/pipeline/Data.h"
#include "media/stats/JitterRecorder.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace rdmultimedia {

class JitterLog {
public:
    static constexpr int32_t kTextMode = 3;

    JitterLog() = default;
    ~JitterLog() { Close(); }
    JitterLog(const JitterLog&) = delete;
    JitterLog& operator=(const JitterLog&) = delete;

    // Reads the mode; with a mode other than 0 opens the trace and writes the header line.
    void Open(const std::wstring& name, const std::wstring& header);
    void OnData(const MultimediaPipeline::DataPtr& item);
    void OnTick(bool reset);
    void Close();

    void SetName(const std::wstring& name, const std::wstring& header) { Open(name, header); }
    void Record(const MultimediaPipeline::DataPtr& item) { OnData(item); }
    void RecordTick(bool reset) { OnTick(reset); }

    int32_t GetLoggingMode() const;
    bool IsActive() const { return GetLoggingMode() != 0; }
    bool IsOpen() const;
    std::string GetPath() const;

private:
    void Write(uint8_t type, int32_t stamp);

    mutable std::mutex m_Lock;
    JitterRecorder m_Recorder;
    int32_t m_LoggingMode = 0;
};

} // namespace rdmultimedia
