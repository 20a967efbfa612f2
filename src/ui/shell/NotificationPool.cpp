#include "ui/shell/NotificationPool.h"

#include "core/Logging.h"
#include "gui/shell/LocalizedStrings.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/shell/NotificationData.h"

#include <algorithm>
#include <utility>

namespace rdgui {

namespace {

NotificationContent NotificationContentOf(const NotificationData& data)
{
    return NotificationContent{data.title(),         data.informativeText(),      data.notificationTimeout(),
                               bool(data.cancelHandler()), data.accountId(), data.accountPictureURL()};
}

bool CarriesNumber(const NotificationData& data, uint32_t notificationId)
{
    return notificationId != 0 && data.notificationId() == notificationId;
}

void RunHandler(const NotificationPool::Handler& handler)
{
    if (handler)
        handler();
}

} // namespace

NotificationPool& NotificationPool::sharedInstance()
{
    static NotificationPool* const pool = new NotificationPool;
    return *pool;
}

NotificationPool::NotificationPool() : m_self(std::make_shared<NotificationPool*>(this)) {}

NotificationPool::~NotificationPool()
{
    *m_self = nullptr;
    if (m_presenter)
        m_presenter->SetListener({});
}

void NotificationPool::SetPresenter(std::shared_ptr<INotificationPresenter> presenter)
{
    std::shared_ptr<INotificationPresenter> previous;
    std::vector<Open> forgotten;
    {
        std::lock_guard guard(m_lock);
        previous = std::exchange(m_presenter, presenter);
        forgotten.swap(m_open);
    }
    if (previous)
        previous->SetListener({});
    for (const Open& open : forgotten)
        open.data->discard();
    if (!presenter)
        return;
    // The reports come on the main thread; they find the pool through its own pointer, which it
    // clears when it goes.
    const std::weak_ptr<NotificationPool*> self = m_self;
    INotificationPresenter::Listener listener;
    listener.activated = [self](Key key) {
        if (const auto pool = self.lock(); pool && *pool)
            (*pool)->Activated(key);
    };
    listener.closed = [self](Key key, bool byUser) {
        if (const auto pool = self.lock(); pool && *pool)
            (*pool)->Closed(key, byUser);
    };
    listener.cancelled = [self](Key key) {
        if (const auto pool = self.lock(); pool && *pool)
            (*pool)->Cancelled(key);
    };
    presenter->SetListener(std::move(listener));
}

void NotificationPool::showNotificationFromTrayNotification(const std::wstring& text, const std::wstring& title,
                                                            uint32_t notifyId, double timeoutSeconds, bool isInProgress,
                                                            Handler closeCallback, Handler windowClickCallback,
                                                            uint32_t flags, uint32_t accountId,
                                                            const std::string& accountPictureURL, uint32_t iconType,
                                                            Handler cancelCallback)
{
    const std::shared_ptr<NotificationData> data = NotificationData::init();
    data->setTitle(title.empty() ? GetLocalizedWString(L"IDS_RONDELMARK_TITLE") : title);
    data->setInformativeText(text);
    data->setCloseHandler(std::move(closeCallback));
    data->setActionHandler(std::move(windowClickCallback));
    data->setCancelHandler(std::move(cancelCallback));
    data->setContinous(isInProgress);
    data->setNotificationTimeout(timeoutSeconds);
    data->setNotificationId(notifyId);
    data->setFlags(flags);
    data->setAccountId(accountId);
    data->setAccountPictureURL(accountPictureURL);
    data->setIconType(iconType);
    data->setNotificationType(NotificationData::kTypeTray);
    postNotificationData(data);
}

bool NotificationPool::canBeReused(uint32_t notificationId, uint32_t flags) const
{
    if ((flags & NotificationData::kFlagReusable) == 0)
        return false;
    std::lock_guard guard(m_lock);
    return std::any_of(m_open.begin(), m_open.end(),
                       [&](const Open& open) { return CarriesNumber(*open.data, notificationId); });
}

void NotificationPool::postNotificationData(std::shared_ptr<NotificationData> data)
{
    if (!data)
        return;
    const std::weak_ptr<NotificationPool*> self = m_self;
    CMainThreadCall::RunOrPost([self, data] {
        if (const auto pool = self.lock(); pool && *pool)
            (*pool)->PostOnMainThread(data);
    });
}

void NotificationPool::PostOnMainThread(const std::shared_ptr<NotificationData>& data)
{
    std::shared_ptr<INotificationPresenter> presenter;
    std::vector<Key> replaced;
    std::vector<Open> evicted;
    std::vector<std::shared_ptr<NotificationData>> discarded;
    Key key = 0;
    {
        std::lock_guard guard(m_lock);
        presenter = m_presenter;
        if (!presenter) {
            discarded.push_back(data);
        } else {
            for (Open& open : m_open) {
                if (!CarriesNumber(*open.data, data->notificationId()))
                    continue;
                // The same data posted again stays registered.
                if (open.data != data)
                    discarded.push_back(std::exchange(open.data, data));
                replaced.push_back(open.key);
            }
            if (replaced.empty()) {
                // The oldest make room: the screen has space for only so many.
                while (m_open.size() >= kMaxOpen) {
                    evicted.push_back(std::move(m_open.front()));
                    m_open.erase(m_open.begin());
                }
                key = m_nextKey++;
                m_open.push_back(Open{key, data});
            }
        }
    }
    if (!presenter)
        RD_LOG(rdhelper::LogLevel::Warning, L"NotificationPool: no presenter; the notification is not shown");
    for (const auto& old : discarded)
        old->discard();
    for (const Open& open : evicted) {
        presenter->Close(open.key);
        open.data->discard();
    }
    const NotificationContent content = NotificationContentOf(*data);
    for (Key reused : replaced)
        presenter->Replace(reused, content);
    if (key != 0)
        presenter->Post(key, content);
}

void NotificationPool::dismissNotificationWithId(uint32_t notificationId)
{
    if (notificationId == 0)
        return;
    const std::weak_ptr<NotificationPool*> self = m_self;
    CMainThreadCall::RunOrPost([self, notificationId] {
        if (const auto pool = self.lock(); pool && *pool)
            (*pool)->DismissOnMainThread(notificationId);
    });
}

void NotificationPool::DismissOnMainThread(uint32_t notificationId)
{
    std::shared_ptr<INotificationPresenter> presenter;
    std::vector<Open> closing;
    {
        std::lock_guard guard(m_lock);
        presenter = m_presenter;
        for (const Open& open : m_open)
            if (CarriesNumber(*open.data, notificationId))
                closing.push_back(open);
    }
    // Each is taken out only now: a close handler may itself post or dismiss.
    for (const Open& open : closing) {
        RunHandler(open.data->closeHandler());
        CloseTaken(Take(open.key), presenter);
    }
}

void NotificationPool::Activated(Key key)
{
    std::shared_ptr<INotificationPresenter> presenter;
    std::shared_ptr<NotificationData> data;
    {
        std::lock_guard guard(m_lock);
        presenter = m_presenter;
        const auto found = std::find_if(m_open.begin(), m_open.end(), [&](const Open& open) { return open.key == key; });
        if (found == m_open.end())
            return;
        data = found->data;
    }
    RunHandler(data->actionHandler());
    // A clicked notification has done its work and goes, without its close handler.
    CloseTaken(Take(key), presenter);
}

void NotificationPool::Closed(Key key, bool byUser)
{
    const Open open = Take(key);
    if (!open.data)
        return;
    if (byUser)
        RunHandler(open.data->closeHandler());
    open.data->discard();
}

void NotificationPool::Cancelled(Key key)
{
    std::shared_ptr<NotificationData> data;
    {
        std::lock_guard guard(m_lock);
        const auto found = std::find_if(m_open.begin(), m_open.end(), [&](const Open& open) { return open.key == key; });
        if (found == m_open.end())
            return;
        data = found->data;
    }
    // The notification stays: the transfer it reports may go on (the user can still decline).
    RunHandler(data->cancelHandler());
}

void NotificationPool::CloseTaken(const Open& open, const std::shared_ptr<INotificationPresenter>& presenter)
{
    if (!open.data)
        return;
    if (presenter)
        presenter->Close(open.key);
    open.data->discard();
}

NotificationPool::Open NotificationPool::Take(Key key)
{
    std::lock_guard guard(m_lock);
    const auto found = std::find_if(m_open.begin(), m_open.end(), [&](const Open& open) { return open.key == key; });
    if (found == m_open.end())
        return Open{key, nullptr};
    Open open = std::move(*found);
    m_open.erase(found);
    return open;
}

std::vector<std::shared_ptr<NotificationData>> NotificationPool::notificationWindows() const
{
    std::lock_guard guard(m_lock);
    std::vector<std::shared_ptr<NotificationData>> windows;
    for (const Open& open : m_open)
        windows.push_back(open.data);
    return windows;
}

std::shared_ptr<NotificationData> NotificationPool::last() const
{
    std::lock_guard guard(m_lock);
    return m_open.empty() ? nullptr : m_open.back().data;
}

} // namespace rdgui
