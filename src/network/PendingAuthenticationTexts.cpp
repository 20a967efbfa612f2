#include "network/PendingAuthenticationTexts.h"

#include "core/WallClock.h"
#include "ipc/CDeadlineTimer.h"
#include "ipc/CIOService.h"

#include <boost/asio/error.hpp>

#include <chrono>
#include <map>
#include <mutex>
#include <utility>

namespace rdnetwork {

namespace {

using Key = std::pair<uint32_t, uint32_t>;

struct Pending {
    std::wstring text;
    int64_t stamp = 0;
};

int64_t SystemUtcSeconds()
{
    return rdhelper::GetTimeOfDayMicroseconds() / 1000000;
}

} // namespace

struct PendingAuthenticationTexts::State : std::enable_shared_from_this<State> {
    std::function<boost::asio::io_context*()> service;
    UtcClock clock;
    mutable std::mutex mutex;
    std::map<Key, Pending> entries;
    std::unique_ptr<rdhelper::CDeadlineTimer> timer;
    bool waiting = false;

    // Under the mutex.
    void Arm()
    {
        if (!timer) {
            boost::asio::io_context* io = service();
            if (!io)
                return;
            timer = std::make_unique<rdhelper::CDeadlineTimer>(*io);
        }
        timer->ExpiresAfter(std::chrono::seconds(kLifetimeSeconds));
        std::weak_ptr<State> weak = shared_from_this();
        timer->AsyncWait([weak](const boost::system::error_code& error) {
            if (error)
                return;
            if (auto state = weak.lock())
                state->Expire();
        });
        waiting = true;
    }

    // Under the mutex.
    void Disarm()
    {
        if (timer)
            timer->Cancel();
        waiting = false;
    }

    void Expire()
    {
        std::lock_guard lock(mutex);
        waiting = false;
        const int64_t oldest = clock() - kLifetimeSeconds;
        std::erase_if(entries, [oldest](const auto& entry) { return entry.second.stamp < oldest; });
        if (!entries.empty())
            Arm();
    }

    std::wstring Take(const Key& key)
    {
        std::lock_guard lock(mutex);
        const auto found = entries.find(key);
        if (found == entries.end())
            return {};
        std::wstring text = std::move(found->second.text);
        entries.erase(found);
        if (entries.empty())
            Disarm();
        return text;
    }
};

PendingAuthenticationTexts::PendingAuthenticationTexts()
    : PendingAuthenticationTexts([] { return rdhelper::CIOService::GetIOService(); }, SystemUtcSeconds)
{
}

PendingAuthenticationTexts::PendingAuthenticationTexts(std::function<boost::asio::io_context*()> service,
                                                       UtcClock clock)
    : m_state(std::make_shared<State>())
{
    m_state->service = std::move(service);
    m_state->clock = std::move(clock);
}

PendingAuthenticationTexts::~PendingAuthenticationTexts()
{
    Stop();
}

void PendingAuthenticationTexts::Put(const std::wstring& text, uint32_t first, uint32_t second)
{
    std::lock_guard lock(m_state->mutex);
    if (m_state->entries.empty())
        m_state->Arm();
    m_state->entries[{first, second}] = Pending{text, m_state->clock()};
}

std::wstring PendingAuthenticationTexts::Take(uint32_t first, uint32_t second)
{
    return m_state->Take({first, second});
}

void PendingAuthenticationTexts::Remove(uint32_t first, uint32_t second)
{
    m_state->Take({first, second});
}

void PendingAuthenticationTexts::Stop()
{
    std::lock_guard lock(m_state->mutex);
    m_state->Disarm();
    m_state->timer.reset();
    m_state->entries.clear();
}

bool PendingAuthenticationTexts::IsExpiryPending() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->waiting;
}

PendingAuthenticationTexts& PendingAuthenticationTextsInstance()
{
    // Never destroyed: the I/O worker may still run its expiry while the process exits.
    static PendingAuthenticationTexts* instance = new PendingAuthenticationTexts();
    return *instance;
}

} // namespace rdnetwork
