#include "core/RCmdAckMap.h"

#include "core/Logging.h"
#include "ipc/CDeadlineTimer.h"
#include "ipc/CIOService.h"

#include <boost/format.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace rdhelper {

using Key = std::pair<uint32_t, uint32_t>;

class RCmdAckMap::AckMapEntry {
public:
    AckMapEntry(AckHandler handler, Key key) : m_handler(std::move(handler)), m_key(key) {}

    const Key& GetKey() const { return m_key; }
    AckHandler& Handler() { return m_handler; }
    // The timer's handler holds only a weak reference: a released entry is never completed by it.
    void StartTimer(const std::shared_ptr<AckMapEntry>& self, std::chrono::milliseconds timeout);

private:
    AckHandler m_handler;
    Key m_key;
    // Destroyed with the entry, which cancels a pending wait.
    std::unique_ptr<CDeadlineTimer> m_timer;
};

namespace {

using Entry = RCmdAckMap::AckMapEntry;

struct AckTable {
    std::mutex lock;
    std::map<Key, std::shared_ptr<Entry>> entries;
    bool closed = false;
};

// Never destroyed: handlers may still be completed while the program exits.
AckTable& Table()
{
    static AckTable* table = new AckTable;
    return *table;
}

// The map's lock is never held here. A throwing handler must not keep the others from running.
void Invoke(Entry& entry, rdrcmd::AckResult result, uint32_t senderId, const ByteArrayTuple& payload)
{
    if (!entry.Handler())
        return;
    try {
        entry.Handler()(result, senderId, payload);
    } catch (const std::exception& e) {
        LogException(boost::wformat(L"RCmdAckMap: acknowledgement handler of CmdID %1%, TargetID %2%") %
                         entry.GetKey().first % entry.GetKey().second,
                     e);
    }
}

void OnTimeout(const std::weak_ptr<Entry>& weakEntry, const boost::system::error_code& ec)
{
    if (ec)
        return;
    std::shared_ptr<Entry> entry = weakEntry.lock();
    if (!entry)
        return;
    {
        AckTable& table = Table();
        std::lock_guard lock(table.lock);
        auto found = table.entries.find(entry->GetKey());
        // Answered meanwhile, perhaps with a new entry under the same key.
        if (found == table.entries.end() || found->second != entry)
            return;
        table.entries.erase(found);
    }
    Invoke(*entry, rdrcmd::AckResult_Timeout, 0, {});
}

} // namespace

void RCmdAckMap::AckMapEntry::StartTimer(const std::shared_ptr<AckMapEntry>& self, std::chrono::milliseconds timeout)
{
    boost::asio::io_context* service = CIOService::GetIOService();
    if (!service)
        return;
    m_timer = std::make_unique<CDeadlineTimer>(*service);
    m_timer->ExpiresAfter(timeout);
    m_timer->AsyncWait([weak = std::weak_ptr<AckMapEntry>(self)](const boost::system::error_code& ec) {
        OnTimeout(weak, ec);
    });
}

void RCmdAckMap::AddAckHandler(uint32_t commandId, uint32_t targetId, AckHandler handler,
                               std::chrono::milliseconds timeout)
{
    auto entry = std::make_shared<AckMapEntry>(std::move(handler), Key(commandId, targetId));
    bool inserted = false;
    bool closed;
    {
        AckTable& table = Table();
        std::lock_guard lock(table.lock);
        closed = table.closed;
        if (!closed)
            inserted = table.entries.emplace(entry->GetKey(), entry).second;
    }
    if (closed) {
        Invoke(*entry, rdrcmd::AckResult_Cancelled, 0, {});
        return;
    }
    if (!inserted) {
        RD_LOG(LogLevel::Error,
               boost::wformat(L"RCmdAckMap::AddAckHandler(): Insert failed, CommandID: %1%, TargetID: %2%") %
                   commandId % targetId);
        // Its caller would otherwise wait for ever.
        Invoke(*entry, rdrcmd::AckResult_UnknownError, 0, {});
        return;
    }
    // Started only now, so that an early expiry finds the entry in the map. The entry may have
    // been answered in between; its timer then goes with it when this reference is released.
    entry->StartTimer(entry, timeout);
}

void RCmdAckMap::RemoveAckHandler(uint32_t commandId, uint32_t targetId, uint32_t senderId,
                                  rdrcmd::AckResult result, const ByteArrayTuple& payload)
{
    std::shared_ptr<AckMapEntry> entry;
    {
        AckTable& table = Table();
        std::lock_guard lock(table.lock);
        auto found = table.entries.find(Key(commandId, targetId));
        if (found == table.entries.end()) {
            RD_LOG(LogLevel::Info, boost::wformat(L"RCmdAckMap::RemoveAckHandler(): AckMapEntry not found, CmdID %1%, "
                                                  L"TargetID %2%, SenderID: %3%, AckResult: %4%, Payload: %5% Bytes") %
                                       commandId % targetId % senderId % uint32_t(result) % payload.length);
            return;
        }
        if (senderId != targetId && result != rdrcmd::AckResult_NoRoute) {
            RD_LOG(LogLevel::Error, boost::wformat(L"RCmdAckMap::RemoveAckHandler(): answer from a sender that was not "
                                                   L"asked ignored, CmdID %1%, TargetID %2%, SenderID: %3%") %
                                        commandId % targetId % senderId);
            return;
        }
        entry = std::move(found->second);
        table.entries.erase(found);
    }
    Invoke(*entry, result, senderId, payload);
}

void RCmdAckMap::ClearAll()
{
    std::map<Key, std::shared_ptr<AckMapEntry>> taken;
    {
        AckTable& table = Table();
        std::lock_guard lock(table.lock);
        taken.swap(table.entries);
    }
    for (auto& [key, entry] : taken)
        Invoke(*entry, rdrcmd::AckResult_Cancelled, 0, {});
}

void RCmdAckMap::Shutdown()
{
    {
        AckTable& table = Table();
        std::lock_guard lock(table.lock);
        table.closed = true;
    }
    ClearAll();
}

void RCmdAckMap::ReopenForTesting()
{
    AckTable& table = Table();
    std::lock_guard lock(table.lock);
    table.closed = false;
}

std::size_t RCmdAckMap::PendingCount()
{
    AckTable& table = Table();
    std::lock_guard lock(table.lock);
    return table.entries.size();
}

} // namespace rdhelper
