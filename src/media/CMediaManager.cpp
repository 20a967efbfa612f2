/*
 * Shares one manager among all callers through a weak slot, so the manager lives only as long as
 * somebody holds it. Callback handles put an entry into its list and take it out on destruction. A
 * notification copies the list, then each function in turn, and calls the copies with neither lock
 * held.
 */
#include "media/CMediaManager.h"

#include "gui/client/SessionManagerClient.h"
#include "gui/host/SessionManagerServer.h"
#include "ui/kit/CMainThreadCall.h"

#include <vector>

namespace rdmultimedia {

namespace {

struct ManagerSlot {
    std::mutex lock;
    std::weak_ptr<CMediaManager> manager;
};

ManagerSlot& Slot()
{
    // Made before main runs, so that the first callers on any thread find it.
    static ManagerSlot slot;
    return slot;
}

[[maybe_unused]] const ManagerSlot& kSlotMadeEarly = Slot();

} // namespace

std::shared_ptr<CMediaManager> CMediaManager::GetInstance()
{
    ManagerSlot& slot = Slot();
    // Held over both the look-up and the making, so that two first callers cannot each make a
    // manager.
    std::lock_guard<std::mutex> lock(slot.lock);
    if (auto existing = slot.manager.lock())
        return existing;
    std::shared_ptr<CMediaManager> made(new CMediaManager());
    slot.manager = made;
    return made;
}

std::shared_ptr<CMediaManager> CMediaManager::GetExistingInstance()
{
    ManagerSlot& slot = Slot();
    std::lock_guard<std::mutex> lock(slot.lock);
    return slot.manager.lock();
}

CMediaManager::~CMediaManager() = default;

void CMediaManager::Add(const std::shared_ptr<Entry>& entry)
{
    std::lock_guard<std::mutex> lock(m_listLock);
    m_entries.push_back(entry);
}

void CMediaManager::Remove(const std::shared_ptr<Entry>& entry)
{
    std::lock_guard<std::mutex> lock(m_listLock);
    m_entries.remove(entry);
}

void CMediaManager::NotifyCallbacks(const CallbackDescriptor& descriptor)
{
    std::vector<std::shared_ptr<Entry>> entries;
    {
        std::lock_guard<std::mutex> lock(m_listLock);
        // Callbacks may add or remove handles, which takes m_listLock; calling them under it would
        // deadlock.
        entries.assign(m_entries.begin(), m_entries.end());
    }
    for (const auto& entry : entries) {
        Callback function;
        {
            std::shared_lock lock(entry->lock);
            // A function copied here may still run after its handle has cleared it, so whatever it
            // captures must remain valid on its own.
            function = entry->function;
        }
        if (function)
            function(descriptor);
    }
}

bool CMediaManager::PostNotifyCallbacks(const CallbackDescriptor& descriptor)
{
    std::shared_ptr<CMediaManager> self = shared_from_this();
    return rdgui::CMainThreadCall::Post([self, descriptor] { self->NotifyCallbacks(descriptor); });
}

bool CMediaManager::IsChannelActive(uint32_t channelMask) const
{
    // A match on the client side settles it; otherwise the server side's answer is the result.
    if (const auto client = rdgui::SessionManagerClient::getInstance())
        if (client->HasActiveMultiMediaChannel(channelMask))
            return true;
    if (const auto server = rdgui::SessionManagerServer::getInstance())
        return server->HasSessionWithChannels(channelMask);
    return false;
}

CMediaCallbackHandle::CMediaCallbackHandle(std::shared_ptr<CMediaManager> manager)
    : m_manager(std::move(manager)), m_entry(std::make_shared<CMediaManager::Entry>())
{
    m_manager->Add(m_entry);
}

CMediaCallbackHandle::~CMediaCallbackHandle()
{
    {
        // Emptied before removal: a round that has already copied the list still holds this entry,
        // and then finds nothing to call.
        std::unique_lock lock(m_entry->lock);
        m_entry->function = nullptr;
    }
    m_manager->Remove(m_entry);
}

void CMediaCallbackHandle::SetCallback(CMediaManager::Callback function)
{
    std::unique_lock lock(m_entry->lock);
    m_entry->function = std::move(function);
}

} // namespace rdmultimedia
