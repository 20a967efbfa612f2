#include "gui/host/WindowsSessionStateManager.h"

#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "core/UserHelpers.h"

#include <utility>

namespace rdshared {

namespace {

constexpr const wchar_t* kLogonLine = L"WindowsSessionStateManager::setLocalWindowsSessionInfo(): WTS_SESSION_LOGON";
constexpr const wchar_t* kLogoffLine = L"WindowsSessionStateManager::setLocalWindowsSessionInfo(): WTS_SESSION_LOGOFF";
constexpr const wchar_t* kLockLine = L"WindowsSessionStateManager::setLocalWindowsSessionInfo(): WTS_SESSION_LOCK";
constexpr const wchar_t* kUnlockLine = L"WindowsSessionStateManager::setLocalWindowsSessionInfo(): WTS_SESSION_UNLOCK";
constexpr const wchar_t* kUnknownLine =
    L"WindowsSessionStateManager::getWindowsSessionLocked(): locking state unknown.";

} // namespace

std::shared_ptr<WindowsSessionStateManager> WindowsSessionStateManager::getInstance()
{
    // Never destroyed: session threads still read it while the process exits.
    static const auto* const instance =
        new std::shared_ptr<WindowsSessionStateManager>(std::make_shared<WindowsSessionStateManager>());
    return *instance;
}

WindowsSessionStateManager::WindowsSessionStateManager()
    : m_source(&rdplatform::LoginSessionHint::Read),
      m_limiter(std::make_unique<rdhelper::LogRepeatLimiter>([] { return std::wstring(L"WindowsSessionStateManager"); }))
{
}

WindowsSessionStateManager::~WindowsSessionStateManager() = default;

void WindowsSessionStateManager::setLocalWindowsSessionInfo(uint32_t event)
{
    switch (event) {
    case EventLogon:
        m_logonState = LoggedOn;
        Log(kLogonLine, rdhelper::LogLevel::Verbose);
        break;
    case EventLogoff:
        m_logonState = LoggedOff;
        Log(kLogoffLine, rdhelper::LogLevel::Verbose);
        break;
    case EventLock:
        m_lockState = Locked;
        Log(kLockLine, rdhelper::LogLevel::Verbose);
        break;
    case EventUnlock:
        m_lockState = Unlocked;
        Log(kUnlockLine, rdhelper::LogLevel::Verbose);
        break;
    default:
        break;
    }
}

void WindowsSessionStateManager::SetLogonState(int state)
{
    m_logonState = state;
}

int WindowsSessionStateManager::getWindowsSessionLocked()
{
    if (const auto login = ReadLoginSession())
        return login->locked ? Locked : Unlocked;
    const int state = m_lockState.load();
    if (state == LockUnknown)
        Log(kUnknownLine, rdhelper::LogLevel::Error);
    return state;
}

int WindowsSessionStateManager::GetLogonState()
{
    if (const auto login = ReadLoginSession())
        return login->loggedOn ? LoggedOn : LoggedOff;
    return m_logonState.load();
}

void WindowsSessionStateManager::SetLoginSessionSource(LoginSessionSource source)
{
    std::lock_guard lock(m_sourceLock);
    m_source = std::move(source);
}

std::optional<rdplatform::LoginSessionHint::State> WindowsSessionStateManager::ReadLoginSession()
{
    LoginSessionSource source;
    {
        std::lock_guard lock(m_sourceLock);
        source = m_source;
    }
    return source ? source() : std::nullopt;
}

void WindowsSessionStateManager::Log(const wchar_t* line, int level)
{
    if (rdhelper::GetLogLevel() <= level && m_limiter->Admit(line, level))
        rdhelper::Log(std::wstring(line), level);
}

int GetConsoleLogonState()
{
    return rdhelper::IsLocalConsoleAvailable() ? WindowsSessionStateManager::LoggedOn
                                               : WindowsSessionStateManager::LoggedOff;
}

} // namespace rdshared
