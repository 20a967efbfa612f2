#include "network/PendingCommandQueue.h"

#include "core/Logging.h"

#include <boost/format.hpp>

#include <algorithm>

namespace rdnetwork {

namespace {

constexpr uint8_t kPendingParamSessionId = 252;

} // namespace

PendingCommandQueue::PendingCommandQueue() : m_DropLog([] { return std::wstring(L"CInterProcessNetwork"); }) {}

PendingCommandQueue::~PendingCommandQueue() = default;

std::deque<PendingCommand>::iterator PendingCommandQueue::List::Erase(std::deque<PendingCommand>::iterator entry)
{
    const auto count = perSession.find(entry->rdSessionId);
    if (count != perSession.end() && --count->second == 0)
        perSession.erase(count);
    bytes -= entry->bytes;
    return entries.erase(entry);
}

void PendingCommandQueue::Push(int32_t osSession, const rdhelper::BCommand& command, uint32_t mask, uint32_t targetPid,
                               bool forLinkedProcess)
{
    if (mask == 0)
        return;
    List& list = m_Lists[osSession];
    const uint32_t rdSessionId = command.GetParamU32(kPendingParamSessionId).value;
    const uint64_t bytes = command.GetSerializedSize64();
    list.entries.push_back({command, mask, targetPid, rdSessionId, bytes, forLinkedProcess});
    ++list.perSession[rdSessionId];
    list.bytes += bytes;
    if (list.entries.size() > m_WarningSize) {
        m_WarningSize *= 2;
        RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"Warning send queue size:%1%") % list.entries.size());
    }
    Trim(osSession, list, rdSessionId);
}

void PendingCommandQueue::Trim(int32_t osSession, List& list, uint32_t rdSessionId)
{
    // One session's partner can make it send without end; it must not push the other sessions'
    // commands out.
    if (list.perSession[rdSessionId] > kMaxPerSession) {
        RD_LOG_LIMITED(m_DropLog, L"commands of one session wait", rdhelper::LogLevel::Error,
                       boost::wformat(L"CInterProcessNetwork: %1% commands of session %2% wait in OS session %3%; "
                                      L"its oldest is dropped") %
                           kMaxPerSession % rdSessionId % osSession);
        const auto own = [rdSessionId](const PendingCommand& entry) { return entry.rdSessionId == rdSessionId; };
        list.Erase(std::find_if(list.entries.begin(), list.entries.end(), own));
    } else if (list.entries.size() > kMaxPerOSSession) {
        RD_LOG_LIMITED(m_DropLog, L"commands wait", rdhelper::LogLevel::Error,
                       boost::wformat(L"CInterProcessNetwork: %1% commands wait in OS session %2%; the oldest is "
                                      L"dropped") %
                           kMaxPerOSSession % osSession);
        list.Erase(list.entries.begin());
    }
    if (list.bytes > kMaxBytesPerOSSession && list.entries.size() > 1) {
        RD_LOG_LIMITED(m_DropLog, L"bytes wait", rdhelper::LogLevel::Error,
                       boost::wformat(L"CInterProcessNetwork: more than %1% bytes of commands wait in OS session "
                                      L"%2%; the oldest are dropped") %
                           kMaxBytesPerOSSession % osSession);
        // The pushing session's own older entries go first, as with the counts.
        const auto own = [rdSessionId](const PendingCommand& entry) { return entry.rdSessionId == rdSessionId; };
        while (list.bytes > kMaxBytesPerOSSession && list.entries.size() > 1)
            list.Erase(list.perSession[rdSessionId] > 1 ? std::find_if(list.entries.begin(), list.entries.end(), own)
                                                        : list.entries.begin());
    }
}

std::vector<rdhelper::BCommand> PendingCommandQueue::TakeDue(int32_t osSession, uint32_t processType, uint32_t pid)
{
    std::vector<rdhelper::BCommand> due;
    const auto found = m_Lists.find(osSession);
    if (found == m_Lists.end())
        return due;
    List& list = found->second;
    for (auto entry = list.entries.begin(); entry != list.entries.end();) {
        if ((entry->mask & processType) == 0 || (entry->targetPid != 0 && entry->targetPid != pid)) {
            ++entry;
            continue;
        }
        entry->mask &= ~processType;
        if (entry->mask == 0) {
            due.push_back(std::move(entry->command));
            entry = list.Erase(entry);
        } else {
            due.push_back(entry->command);
            ++entry;
        }
    }
    if (list.entries.empty())
        m_Lists.erase(found);
    return due;
}

void PendingCommandQueue::DropOfSession(int32_t osSession, uint32_t rdSessionId, uint32_t connectedTypes)
{
    const auto found = m_Lists.find(osSession);
    if (found == m_Lists.end())
        return;
    List& list = found->second;
    for (auto entry = list.entries.begin(); entry != list.entries.end();) {
        if (entry->rdSessionId == rdSessionId)
            entry->mask &= connectedTypes;
        entry = entry->mask == 0 ? list.Erase(entry) : std::next(entry);
    }
    if (list.entries.empty())
        m_Lists.erase(found);
}

void PendingCommandQueue::DropOfProcess(int32_t osSession, uint32_t processType, uint32_t pid)
{
    const auto found = m_Lists.find(osSession);
    if (found == m_Lists.end() || pid == 0)
        return;
    List& list = found->second;
    for (auto entry = list.entries.begin(); entry != list.entries.end();) {
        if (entry->forLinkedProcess && entry->targetPid == pid)
            entry->mask &= ~processType;
        entry = entry->mask == 0 ? list.Erase(entry) : std::next(entry);
    }
    if (list.entries.empty())
        m_Lists.erase(found);
}

void PendingCommandQueue::Clear()
{
    m_Lists.clear();
}

std::vector<PendingCommand> PendingCommandQueue::EntriesOf(int32_t osSession) const
{
    const auto found = m_Lists.find(osSession);
    return found == m_Lists.end()
               ? std::vector<PendingCommand>{}
               : std::vector<PendingCommand>(found->second.entries.begin(), found->second.entries.end());
}

std::size_t PendingCommandQueue::Size() const
{
    std::size_t size = 0;
    for (const auto& [session, list] : m_Lists)
        size += list.entries.size();
    return size;
}

} // namespace rdnetwork
