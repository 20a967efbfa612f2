#include "core/LogRepeatLimiter.h"

#include "core/PlatformWrappers.h"

#include <boost/format.hpp>

#include <algorithm>
#include <utility>

namespace rdhelper {

LogRepeatLimiter::LogRepeatLimiter(PeerName peer, uint32_t linesPerWindow, uint64_t windowMilliseconds)
    : m_Peer(std::move(peer)), m_LinesPerWindow(linesPerWindow), m_WindowMilliseconds(windowMilliseconds)
{
}

LogRepeatLimiter::~LogRepeatLimiter() { Flush(); }

bool LogRepeatLimiter::Admit(std::wstring_view line, int level)
{
    const uint64_t now = GetMonotonicMilliseconds();
    std::vector<Entry> passed;
    bool admitted = true;
    {
        std::lock_guard held(m_Lock);
        // A line whose window has passed starts again; what it only counted is summarised now.
        const auto expired = [&](const Entry& entry) { return now - entry.windowStart >= m_WindowMilliseconds; };
        for (const Entry& entry : m_Entries)
            if (entry.repeats != 0 && expired(entry))
                passed.push_back(entry);
        std::erase_if(m_Entries, expired);

        const auto found = std::find_if(m_Entries.begin(), m_Entries.end(),
                                        [&](const Entry& entry) { return entry.line == line; });
        if (found == m_Entries.end())
            m_Entries.push_back({std::wstring(line), level, now, 1, 0});
        else if (found->logged < m_LinesPerWindow)
            ++found->logged;
        else {
            ++found->repeats;
            admitted = false;
        }
    }
    LogSummaries(passed);
    return admitted;
}

void LogRepeatLimiter::Flush()
{
    std::vector<Entry> entries;
    {
        std::lock_guard held(m_Lock);
        entries.swap(m_Entries);
    }
    LogSummaries(entries);
}

void LogRepeatLimiter::LogSummaries(const std::vector<Entry>& entries) const
{
    for (const Entry& entry : entries)
        if (entry.repeats != 0)
            RD_LOG(entry.level, boost::wformat(L"%1%: %2% repeated %3% more times") % (m_Peer ? m_Peer() : L"") %
                                    entry.line % entry.repeats);
}

} // namespace rdhelper
