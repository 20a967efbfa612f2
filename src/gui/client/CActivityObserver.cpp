#include "gui/client/CActivityObserver.h"

#include "core/Logging.h"
#include "platform/MonotonicClock.h"

#include <boost/format.hpp>

#include <algorithm>

namespace rdgui {
namespace {

namespace ActivityLevel = rdhelper::LogLevel;

uint64_t ActivityClockNow() { return rdplatform::MonotonicClock::NowMicroseconds(); }

} // namespace

CActivityObserver::CActivityObserver(ActivitiesChanged activitiesChanged, TimedOut timedOut)
    : m_activitiesChanged(std::move(activitiesChanged)), m_timedOut(std::move(timedOut))
{
    m_thread = std::thread([this] { Run(); });
}

CActivityObserver::~CActivityObserver()
{
    m_event.Set(rdhelper::CEvent::Stopped, true);
    if (m_thread.joinable())
        m_thread.join();
}

void CActivityObserver::StartActivity(const std::wstring& name, TextKey textKey, std::chrono::microseconds timeout)
{
    const uint64_t now = ActivityClockNow();
    const int64_t span = std::max<int64_t>(timeout.count(), 0);
    {
        std::lock_guard lock(m_lock);
        RD_LOG(ActivityLevel::Verbose, boost::wformat(L"Started activity: %1%") % name);
        m_activities.push_back({name, std::move(textKey), now, now + static_cast<uint64_t>(span), false});
    }
    NotifyChanged();
}

void CActivityObserver::FinishActivity(const std::wstring& name)
{
    {
        std::lock_guard lock(m_lock);
        const auto found = std::find_if(m_activities.begin(), m_activities.end(),
                                        [&](const Activity& activity) { return activity.name == name; });
        if (found != m_activities.end()) {
            const uint64_t now = ActivityClockNow();
            const int level = now <= found->deadline ? ActivityLevel::Verbose : ActivityLevel::Info;
            RD_LOG(level, boost::wformat(L"Finished activity: %1% (took %2% ms)") % name % ((now - found->start) / 1000));
            m_activities.erase(found);
        } else {
            RD_LOG(ActivityLevel::Warning, boost::wformat(L"Could not find activity: %1%") % name);
        }
    }
    NotifyChanged();
}

void CActivityObserver::NotifyChanged()
{
    if (m_activitiesChanged) {
        std::vector<std::wstring> names;
        std::vector<TextKey> keys;
        {
            std::lock_guard lock(m_lock);
            for (const Activity& activity : m_activities) {
                names.push_back(activity.name);
                keys.push_back(activity.textKey);
            }
        }
        m_activitiesChanged(names, keys);
    }
    m_event.Set(rdhelper::CEvent::Signalled, true);
}

std::chrono::microseconds CActivityObserver::TimeToNextDeadline()
{
    std::lock_guard lock(m_lock);
    const int64_t now = static_cast<int64_t>(ActivityClockNow());
    int64_t next = std::chrono::microseconds(kIdleWait).count();
    for (const Activity& activity : m_activities)
        if (!activity.timedOut)
            next = std::min(next, static_cast<int64_t>(activity.deadline) - now);
    return std::chrono::microseconds(next);
}

void CActivityObserver::CheckTimeOuts()
{
    std::vector<Activity> due;
    {
        std::lock_guard lock(m_lock);
        const uint64_t now = ActivityClockNow();
        for (Activity& activity : m_activities)
            if (!activity.timedOut && activity.deadline <= now) {
                activity.timedOut = true;
                due.push_back(activity);
            }
    }
    for (const Activity& activity : due) {
        RD_LOG(ActivityLevel::Warning, boost::wformat(L"Activity timed out: %1%") % activity.name);
        if (m_timedOut)
            m_timedOut(activity, activity.textKey);
    }
}

void CActivityObserver::Run()
{
    RD_LOG(ActivityLevel::Verbose, boost::wformat(L"Thread: %1%") % L"ActivityObserver");
    for (;;) {
        const auto wait = std::max(TimeToNextDeadline(), std::chrono::microseconds(0));
        if (m_event.Wait(wait) == rdhelper::CEvent::Stopped)
            break;
        if (TimeToNextDeadline().count() <= 0)
            CheckTimeOuts();
    }
    std::wstring left;
    {
        std::lock_guard lock(m_lock);
        for (const Activity& activity : m_activities)
            left += (left.empty() ? L"" : L", ") + activity.name;
    }
    if (!left.empty())
        RD_LOG(ActivityLevel::Warning, boost::wformat(L"The following activities didn't finish properly: %1%") % left);
}

} // namespace rdgui
