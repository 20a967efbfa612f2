#include "network/PendingAuthenticationTexts.h"

#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "ipc/CDeadlineTimer.h"
#include "ipc/CIOService.h"
#include "platform/MonotonicClock.h"

#include <boost/asio/error.hpp>
#include <boost/format.hpp>

#include <algorithm>

#include <chrono>
#include <map>
#include <mutex>
#include <utility>

namespace rdnetwork {

namespace {

using PendingKey = std::pair<uint32_t, uint32_t>;

struct Pending {
    std::wstring text;
    int64_t stamp = 0;
    uint64_t order = 0;
};

int64_t MonotonicSeconds()
{
    return int64_t(rdplatform::MonotonicClock::NowMilliseconds() / 1000);
}

} // namespace

struct PendingAuthenticationTexts::State : std::enable_shared_from_this<State> {
    std::function<boost::asio::io_context*()> service;
    Clock clock;
    mutable std::mutex mutex;
    std::map<PendingKey, Pending> entries;
    uint64_t order = 0;
    std::unique_ptr<rdhelper::CDeadlineTimer> timer;
    bool waiting = false;
    rdhelper::LogRepeatLimiter limiter{[] { return std::wstring(L"PendingAuthenticationTexts"); }};

    // Under the mutex: what the timer would have dropped by now (it drops every text within two
    // lifetimes), also when no timer could be made.
    void DropLapsed(int64_t now)
    {
        std::erase_if(entries, [now](const auto& entry) { return entry.second.stamp + 2 * kLifetimeSeconds <= now; });
    }

    // Under the mutex: the oldest text goes when a new key would pass the bound.
    void MakeRoom(const PendingKey& key)
    {
        if (entries.size() < kMaxEntries || entries.count(key) != 0)
            return;
        const auto oldest = std::min_element(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
            return a.second.order < b.second.order;
        });
        RD_LOG_LIMITED(limiter, L"store full", rdhelper::LogLevel::Warning,
                       boost::wformat(L"PendingAuthenticationTexts: full, the text for %1%/%2% is dropped") %
                           oldest->first.first % oldest->first.second);
        entries.erase(oldest);
    }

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

    std::wstring Take(const PendingKey& key)
    {
        std::lock_guard lock(mutex);
        DropLapsed(clock());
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
    : PendingAuthenticationTexts([] { return rdhelper::CIOService::GetIOService(); }, MonotonicSeconds)
{
}

PendingAuthenticationTexts::PendingAuthenticationTexts(std::function<boost::asio::io_context*()> service,
                                                       Clock clock)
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
    const int64_t now = m_state->clock();
    m_state->DropLapsed(now);
    if (m_state->entries.empty())
        m_state->Arm();
    const PendingKey key{first, second};
    m_state->MakeRoom(key);
    m_state->entries[key] = Pending{text, now, ++m_state->order};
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

std::size_t PendingAuthenticationTexts::Size() const
{
    std::lock_guard lock(m_state->mutex);
    m_state->DropLapsed(m_state->clock());
    return m_state->entries.size();
}

PendingAuthenticationTexts& PendingAuthenticationTextsInstance()
{
    // Never destroyed: the I/O worker may still run its expiry while the process exits.
    static PendingAuthenticationTexts* instance = new PendingAuthenticationTexts();
    return *instance;
}

} // namespace rdnetwork
