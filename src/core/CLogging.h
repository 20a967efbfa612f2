// The process-wide logger behind the free functions of core/Logging.h. It forms every line,
// appends it to the log file at once, queues lines while it is not yet switched on or paused,
// reopens an unreachable file, writes the header block and rolls a full file over.
// The settings reach it through the setters; tests make instances of their own.
#pragma once

#include "core/PlatformWrappers.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace boost::system {
class error_code;
}

namespace rdhelper {

class CLogFile;
class ISettings;
class MID;

class CLogging {
public:
    enum State : int32_t { StateOff = 0, StateWriting = 1, StateQueueing = 2 };

    static constexpr uint64_t kMinMaxLogFileSize = 1048576;
    // Larger limits are clamped to this; the settings give the limit in MiB.
    static constexpr uint64_t kMaxLogFileSizeLimit = uint64_t(4096) << 20;
    static constexpr uint64_t kReopenIntervalMs = 300000;
    static constexpr uint32_t kRotateRetryMs = 100;
    // Bounds of the queue; lines beyond them are counted and reported when the queue is written.
    static constexpr size_t kMaxPendingLines = 10000;
    static constexpr size_t kMaxPendingChars = size_t(4) << 20;
    static constexpr size_t kHeaderKeyWidth = 20;

    struct PendingLine {
        int32_t level;
        std::wstring text;
        std::wstring time;
        bool raw;
    };

    CLogging();
    ~CLogging();
    CLogging(const CLogging&) = delete;
    CLogging& operator=(const CLogging&) = delete;

    // The process's logger. It is never destroyed, so objects destroyed at exit can still log.
    static CLogging& Instance();
    // Back to the state of a fresh process: queueing, level 0, "Logger started." queued.
    void ResetForTesting();

    int32_t GetLevel() const { return m_logLevel.load(std::memory_order_relaxed); }

    void SetState(bool on);
    void SetLogLevel(int32_t level);
    // Kept for the settings; the directory in use is always GetLogDirectory's.
    void SetLogDirectory(const std::wstring& directory);
    void SetPaused(bool paused);
    // Ignored when equal to the current limit or below 1 MiB.
    void SetMaxLogFileSize(uint64_t bytes);
    // The setting's MiB in bytes, in 64 bits and clamped; 0 (ignored) for a value below 1.
    static uint64_t MaxLogFileSizeFromMiB(int64_t mebibytes);
    void SetProcessMarker(wchar_t marker);
    // Writes the header block and arms the roll-over; the pointers are kept for later roll-overs.
    void Start(const std::shared_ptr<ISettings>& settings, const std::shared_ptr<MID>& machineId);
    // Ends a pending roll-over retry and disconnects the roll-over.
    void StopRotation();

    // The one place where lines are formed and stored. thread 0 means the calling thread.
    void Write(int32_t level, const std::wstring& text, bool raw = false, const std::wstring& time = {},
               bool noFlush = false, ThreadIdentity thread = 0);
    // The key padded to 20 columns and the value, raw, without flushing the queue first.
    void WriteHeaderLine(const std::wstring& key, const std::wstring& value);

    // The folder of the log file (ends in "/"); creates it while the logger writes. A private
    // fallback folder when it cannot be examined or created, or is no folder; the first time,
    // a line on stderr says so.
    std::wstring GetLogDirectory();
    std::wstring GetLogFilePath();
    std::wstring GetLogDirectorySetting();
    static std::wstring GetRootLogDirectory();
    static std::wstring GetHomeLogDirectory();
    static std::wstring GetLogFileName();
    static std::wstring GetAlternateLogFileName();
    static std::wstring GetOldLogFileName();
    static std::wstring LogLevelName(int32_t level);
    static int32_t DefaultMaxLogFileSizeMiB() { return 1; }

    int32_t GetState() const { return m_state.load(); }
    bool IsPaused();
    bool IsRotating();
    bool IsUnreachable() const { return m_unreachable.load(); }
    uint64_t GetMaxLogFileSize();
    size_t PendingCount();
    bool IsRotationRetryPending();

private:
    struct Rotation;

    void Reinitialise();
    void RetryIfUnreachable();
    void Enqueue(int32_t level, const std::wstring& text, bool raw);
    bool Queueing() const;
    std::wstring FormatLine(int32_t level, const std::wstring& text, const std::wstring& time,
                            ThreadIdentity thread, int32_t systemError) const;
    void OpenLogFile();
    bool TryOpenFile();
    void FlushPending();
    void DiscardPending();
    // One line on stderr for a user at the terminal, unless it repeats the last one.
    void Notice(const std::string& text);
    void ClearNoticeUnlessFolderFault();
    void WriteHeaderBlock(int32_t savedLevel);
    void OnLogFileFull();
    void OnRotateTimer(const boost::system::error_code& result, uint64_t generation);
    void RotateOrRetry();
    bool RotateLogFile();
    void ResumeAfterRotation();
    bool EndRotationPause();
    void ArmRotationRetry();

    std::atomic<int32_t> m_state{StateQueueing};
    std::atomic<bool> m_unreachable{false};
    std::wstring m_reachableSince;
    std::atomic<uint64_t> m_lastAttempt{0};
    std::atomic<int32_t> m_logLevel{0};
    std::wstring m_logDirectorySetting;
    bool m_paused = false;
    // The roll-over's own pause; unlike m_paused it is no setting and never outlives the process.
    bool m_rotating = false;
    uint64_t m_maxFileSize = kMinMaxLogFileSize;
    wchar_t m_processMarker = L' ';
    uint32_t m_uid = 0;
    std::wstring m_currentPath;
    // Own lock: GetLogDirectory is called from under other objects' locks.
    std::mutex m_noticeLock;
    std::string m_lastNotice;
    std::string m_folderFault;
    bool m_writeFailed = false;
    std::unique_ptr<CLogFile> m_file;
    std::deque<PendingLine> m_pending;
    size_t m_pendingChars = 0;
    uint64_t m_droppedLines = 0;
    std::recursive_mutex m_lock;
    bool m_opening = false;
    bool m_writingHeader = false;
    std::unique_ptr<Rotation> m_rotation;
    std::weak_ptr<ISettings> m_settings;
    std::shared_ptr<MID> m_machineId;
    // Handlers on the I/O thread hold this while they run; the destructor waits for them.
    std::shared_ptr<int> m_alive;
};

} // namespace rdhelper
