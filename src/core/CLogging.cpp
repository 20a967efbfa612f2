#include "core/CLogging.h"

#include "core/CLogFile.h"
#include "core/ClientIdForServer.h"
#include "core/LocalAddress.h"
#include "core/Logging.h"
#include "core/MID.h"
#include "core/MasterServerName.h"
#include "core/PlatformWrappers.h"
#include "core/SystemInfo.h"
#include "core/TextConversion.h"
#include "core/TimeTexts.h"
#include "ipc/CDeadlineTimer.h"
#include "ipc/CIOService.h"
#include "ipc/UserIdentity.h"
#include "platform/Paths.h"
#include "platform/SystemLog.h"
#include "settings/Settings.h"

#include <boost/asio/io_context.hpp>
#include <boost/format.hpp>
#include <boost/signals2/signal.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <filesystem>
#include <thread>

#include <stdlib.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace rdhelper {

namespace fs = std::filesystem;

struct CLogging::Rotation {
    boost::signals2::signal<void()> fileFull;
    boost::signals2::connection fileFullConnection;
    std::unique_ptr<CDeadlineTimer> timer;
    // Counts the retries armed; a completion acts only while its own retry is the one held, so
    // that a late completion of a cancelled retry cannot end a newer one.
    uint64_t generation = 0;
    std::mutex timerLock;
};

namespace {

const wchar_t* const kProductName = L"Rondelmark";
const wchar_t* const kMajorVersion = L"10";

// The CLogging of the process exists before main: lines logged during static initialisation
// are queued like all others.
[[maybe_unused]] const bool g_loggerCreated = (CLogging::Instance(), true);

const wchar_t* LevelMarker(int32_t level)
{
    switch (level) {
    case LogLevel::Debug: return L"++ ";
    case LogLevel::Verbose: return L"+  ";
    case LogLevel::Warning: return L"!  ";
    case LogLevel::Error: return L"!! ";
    case LogLevel::Critical: return L"!!!";
    default: return L"   ";
    }
}

void AppendDigits(std::wstring& out, uint64_t value, size_t width, wchar_t fill)
{
    wchar_t digits[24];
    size_t count = 0;
    do {
        digits[count++] = static_cast<wchar_t>(L'0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (size_t i = count; i < width; ++i)
        out += fill;
    while (count > 0)
        out += digits[--count];
}

void AppendSigned(std::wstring& out, int64_t value)
{
    if (value < 0) {
        out += L'-';
        AppendDigits(out, static_cast<uint64_t>(-(value + 1)) + 1, 0, L'0');
    } else {
        AppendDigits(out, static_cast<uint64_t>(value), 0, L'0');
    }
}

std::wstring PathText(const fs::path& path)
{
    std::wstring text = Utf8ToWString(path.string());
    if (text.empty() || text.back() != L'/')
        text += L'/';
    return text;
}

bool IsPrivateFolder(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 077) == 0;
}

// Where the log goes when its folder cannot be used: a folder of our own that nobody else can
// enter, never a predictable name in the shared temporary folder.
std::wstring PrivateFallbackDirectory()
{
    std::error_code ec;
    std::string candidate;
    if (IsCurrentUserRootUser()) {
        const fs::path run = rdplatform::Paths::MachineRunFolder();
        fs::create_directories(run.parent_path().parent_path(), ec);
        candidate = run.parent_path().string();
    } else {
        candidate = (rdplatform::Paths::TemporaryFolder() / ("rondelmark-" + std::to_string(geteuid()))).string();
    }
    mkdir(candidate.c_str(), 0700);
    if (IsPrivateFolder(candidate))
        return PathText(candidate);

    // The expected name is taken by something we cannot trust: use a fresh folder for the process.
    static std::mutex mutex;
    static std::string made;
    std::lock_guard lock(mutex);
    if (made.empty() || !IsPrivateFolder(made)) {
        std::string pattern =
            (rdplatform::Paths::TemporaryFolder() / ("rondelmark-" + std::to_string(geteuid()) + "-XXXXXX")).string();
        made = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    return made.empty() ? std::wstring() : PathText(made);
}

// A format with too few arguments throws on str(); logging must not throw at its callers.
std::wstring FormatText(const boost::wformat& format)
{
    try {
        return format.str();
    } catch (const std::exception& e) {
        return L"Log: bad format: " + Utf8ToWString(e.what());
    }
}

std::string NarrowPath(const std::wstring& path)
{
    return WStringToUtf8(path);
}

std::string ErrorText(int error)
{
    return error != 0 ? std::strerror(error) : "unknown error";
}

// Set while the logger itself writes to the system log, so that the message does not come back
// through the mirror into the log that is being opened.
thread_local bool t_loggerSysLog = false;

int32_t LevelOfPriority(int priority)
{
    if (priority <= LOG_CRIT)
        return LogLevel::Critical;
    if (priority == LOG_ERR)
        return LogLevel::Error;
    if (priority == LOG_WARNING)
        return LogLevel::Warning;
    return LogLevel::Info;
}

} // namespace

CLogging::CLogging() : m_file(std::make_unique<CLogFile>()), m_rotation(std::make_unique<Rotation>())
{
    Reinitialise();
}

CLogging::~CLogging()
{
    StopRotation();
    std::weak_ptr<int> alive = m_alive;
    m_alive.reset();
    while (!alive.expired())
        std::this_thread::yield();
}

CLogging& CLogging::Instance()
{
    static CLogging* const instance = [] {
        auto* logging = new CLogging;
        // What goes to the system log (unreadable settings files, for one) is in the product's
        // log too, where a user looks first.
        rdplatform::SystemLog::SetMirror([logging](int priority, const std::string& text) {
            if (t_loggerSysLog)
                return;
            // The caller's errno has nothing to do with the message: no error code on the line.
            const int saved = errno;
            errno = 0;
            logging->Write(LevelOfPriority(priority), Utf8ToWString(text));
            errno = saved;
        });
        return logging;
    }();
    return *instance;
}

void CLogging::Reinitialise()
{
    std::lock_guard lock(m_lock);
    m_state = StateQueueing;
    m_unreachable = false;
    m_reachableSince = L"startup";
    m_lastAttempt = 0;
    m_logLevel = 0;
    m_logDirectorySetting.clear();
    m_paused = false;
    m_rotating = false;
    m_maxFileSize = kMinMaxLogFileSize;
    m_processMarker = L' ';
    m_uid = 0;
    m_currentPath.clear();
    {
        std::lock_guard noticeLock(m_noticeLock);
        m_lastNotice.clear();
        m_folderFault.clear();
    }
    m_writeFailed = false;
    m_file->Close();
    m_pending.clear();
    m_pendingChars = 0;
    m_droppedLines = 0;
    m_settings.reset();
    m_machineId.reset();
    m_alive = std::make_shared<int>(0);
    Write(LogLevel::Info, L"Logger started.");
}

void CLogging::ResetForTesting()
{
    StopRotation();
    Reinitialise();
}

void CLogging::SetState(bool on)
{
    std::lock_guard lock(m_lock);
    m_state = on ? StateWriting : StateOff;
    OpenLogFile();
}

void CLogging::SetLogLevel(int32_t level)
{
    std::lock_guard lock(m_lock);
    m_logLevel = level;
    OpenLogFile();
}

void CLogging::SetLogDirectory(const std::wstring& directory)
{
    std::lock_guard lock(m_lock);
    m_logDirectorySetting = directory;
    OpenLogFile();
}

void CLogging::SetPaused(bool paused)
{
    std::lock_guard lock(m_lock);
    m_paused = paused;
    OpenLogFile();
    if (m_state == StateWriting && !paused)
        FlushPending();
}

void CLogging::SetMaxLogFileSize(uint64_t bytes)
{
    std::lock_guard lock(m_lock);
    if (bytes == m_maxFileSize || bytes < kMinMaxLogFileSize)
        return;
    m_maxFileSize = std::min(bytes, kMaxLogFileSizeLimit);
    OpenLogFile();
}

uint64_t CLogging::MaxLogFileSizeFromMiB(int64_t mebibytes)
{
    if (mebibytes < 1)
        return 0;
    return std::min(static_cast<uint64_t>(mebibytes), kMaxLogFileSizeLimit >> 20) << 20;
}

void CLogging::SetProcessMarker(wchar_t marker)
{
    std::lock_guard lock(m_lock);
    m_processMarker = marker;
    m_uid = static_cast<uint32_t>(getuid());
}

bool CLogging::Queueing() const
{
    return m_paused || m_rotating || m_state == StateQueueing;
}

void CLogging::RetryIfUnreachable()
{
    if (!m_unreachable.load())
        return;
    const uint64_t now = GetMonotonicMilliseconds();
    uint64_t last = m_lastAttempt.load();
    const uint64_t elapsed = now >= last ? now - last : last - now;
    // Only the thread that moves lastAttempt on makes the attempt.
    if (elapsed >= kReopenIntervalMs && m_lastAttempt.compare_exchange_strong(last, now))
        OpenLogFile();
}

void CLogging::Write(int32_t level, const std::wstring& text, bool raw, const std::wstring& time, bool noFlush,
                     ThreadIdentity thread)
{
    const int32_t systemError = GetLastSystemError();
    RetryIfUnreachable();

    std::lock_guard lock(m_lock);
    if (Queueing()) {
        Enqueue(level, text, raw);
        return;
    }
    if (m_state != StateWriting || level < m_logLevel || m_unreachable)
        return;
    if (!noFlush) {
        FlushPending();
        // Flushing can start a roll-over; then this line waits in the queue behind the others.
        if (Queueing()) {
            Enqueue(level, text, raw);
            return;
        }
    }

    std::wstring line = raw ? text : FormatLine(level, text, time, thread, systemError);
    line += L'\n';
    const std::string bytes = WStringToUtf8(line);
    const bool wasOpen = m_file->IsOpen();
    if (!m_file->WriteLine(bytes)) {
        const int error = errno;
        m_file->Close();
        OpenLogFile();
        if (m_state == StateWriting && !m_file->WriteLine(bytes) && wasOpen && !m_writeFailed) {
            // A full disk: the file opens but takes nothing. Said once until a line gets through.
            m_writeFailed = true;
            Notice("cannot write to the log file " + NarrowPath(m_currentPath) + " (" + ErrorText(error) +
                   "); log lines are lost");
        }
        return;
    }
    m_writeFailed = false;
    if (!m_writingHeader && !m_rotation->fileFull.empty() &&
        m_file->GetSize() > static_cast<int64_t>(m_maxFileSize))
        m_rotation->fileFull();
}

std::wstring CLogging::FormatLine(int32_t level, const std::wstring& text, const std::wstring& time,
                                  ThreadIdentity thread, int32_t systemError) const
{
    std::wstring line;
    line.reserve(64 + text.size());
    line += time.empty() ? CurrentTimeString(false) : time;
    line += L' ';
    AppendDigits(line, static_cast<uint32_t>(GetCurrentProcessId()), 5, L' ');
    line += L' ';
    AppendDigits(line, thread != 0 ? thread : GetCurrentThreadId(), 10, L' ');
    line += L' ';
    line += m_processMarker;
    AppendDigits(line, m_uid, 0, L'0');
    line += LevelMarker(level);
    line += text;
    if (level >= LogLevel::Error && systemError != 0) {
        line += L", Errorcode=";
        AppendSigned(line, systemError);
    }
    return line;
}

void CLogging::Enqueue(int32_t level, const std::wstring& text, bool raw)
{
    if (m_pending.size() >= kMaxPendingLines || m_pendingChars + text.size() > kMaxPendingChars) {
        ++m_droppedLines;
        return;
    }
    m_pendingChars += text.size();
    m_pending.push_back(PendingLine{level, text, CurrentTimeString(false), raw});
}

void CLogging::FlushPending()
{
    std::lock_guard lock(m_lock);
    // Each line leaves the queue before it is written, so a nested flush (a roll-over started by
    // one of these lines) goes on with the rest instead of writing lines twice.
    while (!m_pending.empty() && m_state == StateWriting && !m_paused && !m_rotating) {
        PendingLine line = std::move(m_pending.front());
        m_pending.pop_front();
        m_pendingChars -= line.text.size();
        Write(line.level, line.text, line.raw, line.time, true, 0);
    }
    if (m_pending.empty() && m_droppedLines != 0 && m_state == StateWriting && !Queueing()) {
        const uint64_t dropped = m_droppedLines;
        m_droppedLines = 0;
        Write(LogLevel::Warning,
              (boost::wformat(L"CLogging::FlushPending: the queue was full, %1% lines were dropped") % dropped).str(),
              false, {}, true, 0);
    }
}

void CLogging::DiscardPending()
{
    m_pending.clear();
    m_pendingChars = 0;
    m_droppedLines = 0;
}

void CLogging::OpenLogFile()
{
    std::lock_guard lock(m_lock);
    // A nested call (a line written from in here) returns at once.
    if (m_opening)
        return;
    m_opening = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{m_opening};

    if (m_state == StateQueueing)
        return;
    if (m_paused || m_rotating) {
        m_file->Close();
        return;
    }
    if (m_state == StateWriting)
        TryOpenFile();
    if (m_state == StateOff || m_unreachable) {
        m_file->Close();
        DiscardPending();
    }
}

bool CLogging::TryOpenFile()
{
    const std::wstring directory = GetLogDirectory();
    auto open = [this](const std::wstring& path) {
        m_currentPath = path;
        return m_file->Open(path);
    };
    m_file->Close();
    bool opened = !directory.empty() && open(directory + GetLogFileName());
    if (!opened && !directory.empty())
        opened = open(directory + GetAlternateLogFileName());
    const int error = opened ? 0 : m_file->LastError();
    std::wstring again = directory;
    if (!opened) {
        m_logDirectorySetting.clear();
        again = GetLogDirectory();
        // A folder that is there but takes no file (no write permission): the private fallback
        // folder, as for a folder that cannot be made, rather than no log at all.
        if (again == directory)
            again = PrivateFallbackDirectory();
        opened = !again.empty() && open(again + GetLogFileName());
        const std::string reason = "cannot write a log file in " + NarrowPath(directory) + " (" + ErrorText(error) + ")";
        Notice(opened ? reason + "; logging to " + NarrowPath(again) + " instead" : reason + "; no log is written");
    }
    if (!opened) {
        m_unreachable = true;
        m_lastAttempt = GetMonotonicMilliseconds();
        m_currentPath = directory;
        return false;
    }
    if (m_unreachable) {
        m_unreachable = false;
        Write(LogLevel::Warning, L"Couldn't access Log-File since " + m_reachableSince);
    }
    // The folder works (again): a later fault is worth a line of its own.
    if (again == directory)
        ClearNoticeUnlessFolderFault();
    m_reachableSince = CurrentTimeString(false);
    return true;
}

std::wstring CLogging::GetLogDirectory()
{
    const fs::path directory =
        IsCurrentUserRootUser() ? rdplatform::Paths::MachineLogFolder() : rdplatform::Paths::UserStateFolder();
    std::error_code ec;
    const fs::file_status status = fs::status(directory, ec);
    if (status.type() == fs::file_type::not_found) {
        ec.clear();
        if (m_state == StateWriting && !fs::create_directories(directory, ec) && ec == std::errc::file_exists)
            ec = std::make_error_code(std::errc::not_a_directory);  // a file where a folder should be
    } else if (!ec && status.type() != fs::file_type::directory) {
        ec = std::make_error_code(std::errc::not_a_directory);
    }
    if (!ec) {
        std::lock_guard lock(m_noticeLock);
        m_folderFault.clear();
        return PathText(directory);
    }
    const std::wstring fallback = PrivateFallbackDirectory();
    const std::string fault = "the log folder " + directory.string() + " cannot be used (" + ec.message() + ")";
    {
        // Asked for on every reopening and by other parts: said once for each fault.
        std::lock_guard lock(m_noticeLock);
        if (fault == m_folderFault)
            return fallback;
        m_folderFault = fault;
    }
    t_loggerSysLog = true;
    SysLogCritical(L"GetLogDirectory caught Exception");
    t_loggerSysLog = false;
    Notice(fallback.empty() ? fault + "; no log is written" : fault + "; logging to " + NarrowPath(fallback));
    return fallback;
}

void CLogging::Notice(const std::string& text)
{
    std::lock_guard lock(m_noticeLock);
    if (text == m_lastNotice)
        return;
    m_lastNotice = text;
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, text.c_str());
    std::fflush(stderr);
}

void CLogging::ClearNoticeUnlessFolderFault()
{
    std::lock_guard lock(m_noticeLock);
    if (m_folderFault.empty())
        m_lastNotice.clear();
}

std::wstring CLogging::GetLogFilePath()
{
    std::lock_guard lock(m_lock);
    return m_currentPath;
}

std::wstring CLogging::GetLogDirectorySetting()
{
    std::lock_guard lock(m_lock);
    return m_logDirectorySetting;
}

std::wstring CLogging::GetRootLogDirectory()
{
    return PathText(rdplatform::Paths::MachineLogFolder());
}

std::wstring CLogging::GetHomeLogDirectory()
{
    return PathText(rdplatform::Paths::UserStateFolder());
}

std::wstring CLogging::GetLogFileName()
{
    static const std::wstring name = std::wstring(kProductName) + kMajorVersion + L"_Logfile.log";
    return name;
}

std::wstring CLogging::GetAlternateLogFileName()
{
    static const std::wstring name = std::wstring(kProductName) + kMajorVersion + L"_Logfile2.log";
    return name;
}

std::wstring CLogging::GetOldLogFileName()
{
    static const std::wstring name = std::wstring(kProductName) + kMajorVersion + L"_Logfile_OLD.log";
    return name;
}

std::wstring CLogging::LogLevelName(int32_t level)
{
    if (level <= LogLevel::All)
        return L"LogAll";
    if (level <= LogLevel::Debug)
        return L"Debug";
    if (level <= LogLevel::Verbose)
        return L"Verbose";
    if (level <= LogLevel::Info)
        return L"Info";
    if (level <= LogLevel::Warning)
        return L"Warning";
    if (level <= LogLevel::Error)
        return L"Error";
    if (level <= LogLevel::Critical)
        return L"Critical";
    return L"Logging deactivated";
}

bool CLogging::IsPaused()
{
    std::lock_guard lock(m_lock);
    return m_paused;
}

bool CLogging::IsRotating()
{
    std::lock_guard lock(m_lock);
    return m_rotating;
}

uint64_t CLogging::GetMaxLogFileSize()
{
    std::lock_guard lock(m_lock);
    return m_maxFileSize;
}

size_t CLogging::PendingCount()
{
    std::lock_guard lock(m_lock);
    return m_pending.size();
}

bool CLogging::IsRotationRetryPending()
{
    std::lock_guard lock(m_rotation->timerLock);
    return m_rotation->timer != nullptr;
}

// Header and roll-over.

void CLogging::Start(const std::shared_ptr<ISettings>& settings, const std::shared_ptr<MID>& machineId)
{
    std::lock_guard lock(m_lock);
    m_settings = settings;
    m_machineId = machineId;
    {
        std::lock_guard timerLock(m_rotation->timerLock);
        if (!m_rotation->fileFullConnection.connected())
            m_rotation->fileFullConnection = m_rotation->fileFull.connect([this] { OnLogFileFull(); });
    }
    const int32_t savedLevel = m_logLevel;
    m_logLevel = LogLevel::Info;
    OpenLogFile();
    WriteHeaderBlock(savedLevel);
    m_logLevel = savedLevel;
    OpenLogFile();
}

void CLogging::WriteHeaderBlock(int32_t savedLevel)
{
    // A header that fills the file finishes in it; the next line starts the roll-over.
    m_writingHeader = true;
    for (int i = 0; i < 3; ++i)
        WriteHeaderLine({}, {});

    const std::shared_ptr<ISettings> settings = m_settings.lock();
    const auto text = [&](const wchar_t* key) { return settings ? settings->GetString(key) : std::wstring(); };
    const auto number = [&](const wchar_t* key) { return settings ? settings->GetInt(key) : 0; };

    WriteHeaderLine(L"Start:", CurrentTimeString(false) + TimeZoneText(false));
    WriteHeaderLine(L"Version:", text(Settings::kVersion));
    WriteHeaderLine(L"ID:", std::to_wstring(static_cast<uint32_t>(GetClientIdForServer(settings, {}))));
    WriteHeaderLine(L"Loglevel:", (boost::wformat(L"%1% (%2%)") % LogLevelName(savedLevel) % savedLevel).str());
    WriteHeaderLine(L"Server:", GetMasterServerName(static_cast<uint32_t>(number(Settings::kClientID)),
                                                    text(Settings::kGatewayname), false));
    WriteHeaderLine(L"IC:", IntToWString(number(Settings::kClientIC)));
    WriteHeaderLine(L"CPU:", GetProcessorName());
    WriteHeaderLine(L"CPU extensions: ", GetProcessorExtensions());
    // The machine's own name for the reader of the log; the servers are sent the text they know.
    WriteHeaderLine(L"OS:", GetOSDescription() + (IsProcessor64Bit() ? L" (64-bit)" : L" (32-bit)"));
    WriteHeaderLine(L"IP:", GetLocalIPListText(0));
    if (m_machineId) {
        std::wstring mid;
        try {
            mid = m_machineId->GetMID();
        } catch (const MIDHistoryNotFoundException&) {
        }
        WriteHeaderLine(L"MID:", mid);
        WriteHeaderLine(L"MIDv:", IntToWString(m_machineId->GetMIDVersion()));
    }
    WriteHeaderLine(L"Proxy-Settings:", L"Type=" + IntToWString(number(Settings::kProxyType)) +
                                            L" IP=" + text(Settings::kProxyIP) +
                                            L" User=" + text(Settings::kProxyUsername));
    WriteHeaderLine(L"UID:", IntToWString(static_cast<int32_t>(getuid())));

    Write(LogLevel::Info, {}, true);
    m_writingHeader = false;
}

void CLogging::WriteHeaderLine(const std::wstring& key, const std::wstring& value)
{
    std::wstring line = key;
    if (line.size() < kHeaderKeyWidth)
        line.append(kHeaderKeyWidth - line.size(), L' ');
    line += value;
    Write(LogLevel::Info, line, true, {}, true, 0);
}

void CLogging::StopRotation()
{
    {
        std::lock_guard timerLock(m_rotation->timerLock);
        m_rotation->fileFullConnection.disconnect();
        if (m_rotation->timer) {
            m_rotation->timer->Cancel();
            m_rotation->timer.reset();
        }
    }
    // The roll-over's pause ends with it, so the lines it queued are not held back for good.
    EndRotationPause();
}

bool CLogging::EndRotationPause()
{
    std::lock_guard lock(m_lock);
    if (!m_rotating)
        return false;
    m_rotating = false;
    OpenLogFile();
    if (m_state == StateWriting)
        FlushPending();
    return true;
}

void CLogging::OnLogFileFull()
{
    {
        std::unique_lock timerLock(m_rotation->timerLock, std::try_to_lock);
        if (!timerLock.owns_lock() || m_rotation->timer)
            return;
        std::lock_guard lock(m_lock);
        if (m_rotating)
            return;
        m_rotating = true;
        OpenLogFile();
    }
    RotateOrRetry();
}

void CLogging::OnRotateTimer(const boost::system::error_code& result, uint64_t generation)
{
    {
        std::lock_guard timerLock(m_rotation->timerLock);
        // Stopped, or a newer retry armed since: that one is left alone.
        if (!m_rotation->timer || m_rotation->generation != generation)
            return;
        m_rotation->timer.reset();
    }
    if (result == boost::asio::error::operation_aborted)
        return;
    RotateOrRetry();
}

void CLogging::RotateOrRetry()
{
    if (!RotateLogFile()) {
        ArmRotationRetry();
        return;
    }
    ResumeAfterRotation();
}

void CLogging::ArmRotationRetry()
{
    boost::asio::io_context* service = CIOService::GetIOService();
    if (!service) {
        // No more retries after shut-down: go on in the current file.
        EndRotationPause();
        return;
    }
    std::lock_guard timerLock(m_rotation->timerLock);
    auto timer = std::make_unique<CDeadlineTimer>(*service);
    timer->ExpiresAfter(std::chrono::milliseconds(kRotateRetryMs));
    const uint64_t generation = ++m_rotation->generation;
    std::weak_ptr<int> alive = m_alive;
    timer->AsyncWait([this, alive, generation](const boost::system::error_code& result) {
        if (auto holder = alive.lock())
            OnRotateTimer(result, generation);
    });
    m_rotation->timer = std::move(timer);
}

bool CLogging::RotateLogFile()
{
    std::lock_guard lock(m_lock);
    m_file->Close();
    std::error_code ec;
    const fs::path old = NarrowPath(GetLogDirectory() + GetOldLogFileName());
    if (fs::symlink_status(old, ec).type() != fs::file_type::not_found && !fs::remove(old, ec))
        return false;
    fs::rename(NarrowPath(m_currentPath), old, ec);
    return !ec;
}

void CLogging::ResumeAfterRotation()
{
    std::lock_guard lock(m_lock);
    // Resumes also when the settings object has gone: the pause is the roll-over's own.
    if (EndRotationPause())
        Start(m_settings.lock(), m_machineId);
}

// The free functions of core/Logging.h.

int GetLogLevel()
{
    return CLogging::Instance().GetLevel();
}

void Log(const std::wstring& text, int level)
{
    CLogging& logging = CLogging::Instance();
    if (level >= logging.GetLevel())
        logging.Write(level, text);
}

void Log(const boost::wformat& format, int level)
{
    CLogging& logging = CLogging::Instance();
    if (level >= logging.GetLevel())
        logging.Write(level, FormatText(format));
}

void LogException(const std::wstring& context, const std::exception& e)
{
    CLogging::Instance().Write(LogLevel::Error, context + L" exception: " + Utf8ToWString(e.what()));
}

void LogException(const boost::wformat& context, const std::exception& e)
{
    LogException(FormatText(context), e);
}

void LogErrorCode(const std::wstring& context, const boost::system::error_code& ec)
{
    std::wstring text = context + L" errorcode: " + Utf8ToWString(ec.message()) + L"(";
    AppendSigned(text, ec.value());
    CLogging::Instance().Write(LogLevel::Error, text + L")");
}

void LogErrorCode(const boost::wformat& context, const boost::system::error_code& ec)
{
    LogErrorCode(FormatText(context), ec);
}

std::wstring Utf82WString(const std::string& utf8)
{
    boost::system::error_code ec;
    std::wstring text = UtfToWString(utf8, ec);
    if (ec) {
        if (GetLogLevel() <= LogLevel::Critical)
            Log(L"Utf82WString: UtfToWString failed with error " + Utf8ToWString(ec.message()), LogLevel::Critical);
        return {};
    }
    text.resize(std::wcslen(text.c_str()));
    return text;
}

std::wstring CurrentTimeString(bool shortForm)
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);

    // Fixed digits whatever the locale.
    std::wstring text;
    text.reserve(23);
    if (!shortForm) {
        AppendDigits(text, static_cast<uint64_t>(local.tm_year + 1900), 4, L'0');
        text += L'/';
    }
    AppendDigits(text, static_cast<uint64_t>(local.tm_mon + 1), 2, L'0');
    text += L'/';
    AppendDigits(text, static_cast<uint64_t>(local.tm_mday), 2, L'0');
    text += L' ';
    AppendDigits(text, static_cast<uint64_t>(local.tm_hour), 2, L'0');
    text += L':';
    AppendDigits(text, static_cast<uint64_t>(local.tm_min), 2, L'0');
    text += L':';
    AppendDigits(text, static_cast<uint64_t>(local.tm_sec), 2, L'0');
    text += L'.';
    AppendDigits(text, static_cast<uint64_t>(millis < 0 ? millis + 1000 : millis), 3, L'0');
    return text;
}

} // namespace rdhelper
