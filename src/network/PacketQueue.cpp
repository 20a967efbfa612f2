#include "network/PacketQueue.h"

#include "core/Logging.h"

#include <cstring>
#include <tuple>
#include <utility>

namespace rdnetwork {

PacketQueue::~PacketQueue()
{
    std::lock_guard held(m_Lock);
    while (!m_Entries.empty())
        PopFront();
    // Only an accounting fault leaves bytes behind.
    if (m_TotalSize != 0)
        RD_LOG(rdhelper::LogLevel::Critical, L"PacketQueue.Totalsize=" + std::to_wstring(m_TotalSize));
}

QueuedPacket* PacketQueue::Add(int32_t id, const uint8_t* data, uint32_t length, uint32_t sendClass, bool encrypted,
                               bool placeholder)
{
    std::lock_guard held(m_Lock);
    Entries::iterator at;
    bool inserted = false;
    if (m_Spare.empty()) {
        std::tie(at, inserted) = m_Entries.try_emplace(id);
    } else {
        Entries::node_type node = std::move(m_Spare.back());
        m_Spare.pop_back();
        node.key() = id;
        auto result = m_Entries.insert(std::move(node));
        at = result.position;
        inserted = result.inserted;
        if (!inserted)
            m_Spare.push_back(std::move(result.node));
    }
    QueuedPacket& entry = at->second;
    if (!inserted && !entry.placeholder)
        return &entry;
    entry.id = id;
    entry.placeholder = placeholder;
    entry.length = length;
    entry.sendClass = sendClass;
    entry.encrypted = encrypted;
    entry.data.reset();
    if (length != 0) {
        entry.data = std::make_unique_for_overwrite<uint8_t[]>(length);
        std::memcpy(entry.data.get(), data, length);
    }
    m_TotalSize += length;
    return &entry;
}

QueuedPacket* PacketQueue::Find(int32_t id)
{
    std::lock_guard held(m_Lock);
    const auto at = m_Entries.find(id);
    return at == m_Entries.end() ? nullptr : &at->second;
}

QueuedPacket* PacketQueue::Front()
{
    std::lock_guard held(m_Lock);
    return m_Entries.empty() ? nullptr : &m_Entries.begin()->second;
}

QueuedPacket* PacketQueue::Back()
{
    std::lock_guard held(m_Lock);
    return m_Entries.empty() ? nullptr : &m_Entries.rbegin()->second;
}

void PacketQueue::PopFront()
{
    std::lock_guard held(m_Lock);
    PopFrontHeld();
}

void PacketQueue::PopFrontHeld()
{
    if (m_Entries.empty())
        return;
    const auto front = m_Entries.begin();
    m_TotalSize -= front->second.length;
    Entries::node_type node = m_Entries.extract(front);
    if (m_Spare.size() < kSpareNodes) {
        node.mapped().data.reset();
        m_Spare.push_back(std::move(node));
    }
}

std::size_t PacketQueue::Count() const
{
    std::lock_guard held(m_Lock);
    return m_Entries.size();
}

uint32_t PacketQueue::TotalSize() const
{
    std::lock_guard held(m_Lock);
    return m_TotalSize;
}

} // namespace rdnetwork
