#include "ui/qt/kit/ProcessActivityManager.h"

#include "core/Logging.h"
#include "ui/qt/kit/EventNotificationNames.h"

#include <optional>
#include <string>

namespace rdgui {

namespace {

std::shared_ptr<void> BeginLoggedActivity(const char* reason)
{
    RD_LOG(rdhelper::LogLevel::Info, std::wstring(L"ProcessActivityManager: activity begins: ") +
                                         std::wstring(reason, reason + std::char_traits<char>::length(reason)));
    return std::shared_ptr<void>(new char(0), [](char* token) {
        RD_LOG(rdhelper::LogLevel::Info, L"ProcessActivityManager: activity ends");
        delete token;
    });
}

// The session's number of a notification; nothing without one.
std::optional<uint32_t> SessionOf(const QVariantMap& userInfo)
{
    const auto found = userInfo.constFind(QString::fromLatin1(kUserInfoRDSessionID));
    if (found == userInfo.constEnd())
        return std::nullopt;
    bool ok = false;
    const uint32_t id = found->toUInt(&ok);
    return ok ? std::optional<uint32_t>(id) : std::nullopt;
}

} // namespace

ProcessActivityManager::ProcessActivityManager(NamedNotificationCenter* center, BeginActivity begin)
    : m_center(center ? *center : NamedNotificationCenter::defaultCenter()),
      m_begin(begin ? std::move(begin) : BeginActivity(BeginLoggedActivity))
{
    m_startObserver = m_center.addObserver(QString::fromLatin1(kRDEventRDSessionStartNotification),
                                           [this](const QString&, const QVariantMap& userInfo) {
                                               if (const auto id = SessionOf(userInfo))
                                                   sessionStarted(*id);
                                           });
    m_endObserver = m_center.addObserver(QString::fromLatin1(kRDEventRDSessionEndNotification),
                                         [this](const QString&, const QVariantMap& userInfo) {
                                             if (const auto id = SessionOf(userInfo))
                                                 sessionEnded(*id);
                                         });
}

ProcessActivityManager::~ProcessActivityManager()
{
    // No observer call runs after these return, so the lock and the set are still there for it.
    m_center.removeObserver(m_startObserver);
    m_center.removeObserver(m_endObserver);
    std::lock_guard lock(m_lock);
    endActivity();
}

void ProcessActivityManager::sessionStarted(uint32_t sessionId)
{
    std::lock_guard lock(m_lock);
    if (m_activeSessions.insert(sessionId).second && m_activeSessions.size() == 1)
        beginActivity();
}

void ProcessActivityManager::sessionEnded(uint32_t sessionId)
{
    std::lock_guard lock(m_lock);
    m_activeSessions.erase(sessionId);
    if (m_activeSessions.empty())
        endActivity();
}

bool ProcessActivityManager::hasActivity() const
{
    std::lock_guard lock(m_lock);
    return m_activity != nullptr;
}

std::size_t ProcessActivityManager::activeSessionCount() const
{
    std::lock_guard lock(m_lock);
    return m_activeSessions.size();
}

void ProcessActivityManager::beginActivity()
{
    if (!m_activity)
        m_activity = m_begin(kActivityReason);
}

void ProcessActivityManager::endActivity()
{
    m_activity.reset();
}

} // namespace rdgui
