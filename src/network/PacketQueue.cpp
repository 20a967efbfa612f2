#include "network/PacketQueue.h"

#include "core/Logging.h"

#include <cstring>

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
    auto [at, inserted] = m_Entries.try_emplace(id);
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
    m_Entries.erase(front);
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
