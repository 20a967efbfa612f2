#include "network/PendingCommandQueue.h"

#include "core/Logging.h"

#include <boost/format.hpp>

#include <algorithm>

namespace rdnetwork {

namespace {

constexpr uint8_t kPendingParamSessionId = 252;

uint32_t PendingSessionIdOf(const PendingCommand& entry)
{
    return entry.command.GetParamU32(kPendingParamSessionId).value;
}

} // namespace

PendingCommandQueue::PendingCommandQueue() : m_DropLog([] { return std::wstring(L"CInterProcessNetwork"); }) {}

PendingCommandQueue::~PendingCommandQueue() = default;

void PendingCommandQueue::Push(int32_t osSession, const rdhelper::BCommand& command, uint32_t mask, uint32_t targetPid)
{
    if (mask == 0)
        return;
    std::deque<PendingCommand>& list = m_Lists[osSession];
    list.push_back({command, mask, targetPid});
    if (list.size() > m_WarningSize) {
        m_WarningSize *= 2;
        RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"Warning send queue size:%1%") % list.size());
    }
    Trim(osSession, list, PendingSessionIdOf(list.back()));
}

void PendingCommandQueue::Trim(int32_t osSession, std::deque<PendingCommand>& list, uint32_t rdSessionId)
{
    const auto own = [rdSessionId](const PendingCommand& entry) { return PendingSessionIdOf(entry) == rdSessionId; };
    // One session's partner can make it send without end; it must not push the other sessions'
    // commands out.
    if (std::size_t(std::count_if(list.begin(), list.end(), own)) > kMaxPerSession) {
        RD_LOG_LIMITED(m_DropLog, L"commands of one session wait", rdhelper::LogLevel::Error,
                       boost::wformat(L"CInterProcessNetwork: %1% commands of session %2% wait in OS session %3%; "
                                      L"its oldest is dropped") %
                           kMaxPerSession % rdSessionId % osSession);
        list.erase(std::find_if(list.begin(), list.end(), own));
    } else if (list.size() > kMaxPerOSSession) {
        RD_LOG_LIMITED(m_DropLog, L"commands wait", rdhelper::LogLevel::Error,
                       boost::wformat(L"CInterProcessNetwork: %1% commands wait in OS session %2%; the oldest is "
                                      L"dropped") %
                           kMaxPerOSSession % osSession);
        list.pop_front();
    }
}

std::vector<rdhelper::BCommand> PendingCommandQueue::TakeDue(int32_t osSession, uint32_t processType, uint32_t pid)
{
    std::vector<rdhelper::BCommand> due;
    const auto found = m_Lists.find(osSession);
    if (found == m_Lists.end())
        return due;
    std::deque<PendingCommand>& list = found->second;
    for (auto entry = list.begin(); entry != list.end();) {
        if ((entry->mask & processType) == 0 || (entry->targetPid != 0 && entry->targetPid != pid)) {
            ++entry;
            continue;
        }
        entry->mask &= ~processType;
        if (entry->mask == 0) {
            due.push_back(std::move(entry->command));
            entry = list.erase(entry);
        } else {
            due.push_back(entry->command);
            ++entry;
        }
    }
    if (list.empty())
        m_Lists.erase(found);
    return due;
}

void PendingCommandQueue::DropOfSession(int32_t osSession, uint32_t rdSessionId, uint32_t connectedTypes)
{
    const auto found = m_Lists.find(osSession);
    if (found == m_Lists.end())
        return;
    std::deque<PendingCommand>& list = found->second;
    for (PendingCommand& entry : list)
        if (PendingSessionIdOf(entry) == rdSessionId)
            entry.mask &= connectedTypes;
    std::erase_if(list, [](const PendingCommand& entry) { return entry.mask == 0; });
    if (list.empty())
        m_Lists.erase(found);
}

void PendingCommandQueue::Clear()
{
    m_Lists.clear();
}

std::vector<PendingCommand> PendingCommandQueue::EntriesOf(int32_t osSession) const
{
    const auto found = m_Lists.find(osSession);
    return found == m_Lists.end() ? std::vector<PendingCommand>{}
                                  : std::vector<PendingCommand>(found->second.begin(), found->second.end());
}

std::size_t PendingCommandQueue::Size() const
{
    std::size_t size = 0;
    for (const auto& [session, list] : m_Lists)
        size += list.size();
    return size;
}

} // namespace rdnetwork
