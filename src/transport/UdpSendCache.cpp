#include "transport/UdpSendCache.h"

#include "core/CCommand.h"
#include "core/Logging.h"
#include "transport/CmdStreamBuffer.h"
#include "transport/UdpFlushSendBuffer.h"

#include <boost/format.hpp>
#include <boost/system/error_code.hpp>

#include <iterator>
#include <string>
#include <utility>

namespace rdasiolib {

namespace {

uint32_t ContentSize(const IUdpCmdBuffer& buffer)
{
    return static_cast<uint32_t>(buffer.GetConstStreamBuffer().Size());
}

} // namespace

void UdpSendCache::Add(const Buffer& buffer)
{
    if (m_Entries.emplace(buffer->GetPacketNumber().number, buffer).second)
        m_CachedBytes += ContentSize(*buffer);
}

const UdpSendCache::Buffer& UdpSendCache::Get(uint32_t number) const
{
    const auto found = m_Entries.find(number);
    if (found == m_Entries.end())
        throw CUDPSendCacheException("PLC - packet " + std::to_string(number) + " not available",
                                     CUDPSendCacheException::kNotFoundCounter);
    return found->second;
}

std::vector<UdpSendCache::Buffer> UdpSendCache::GetRange(uint32_t first, uint32_t last) const
{
    std::vector<Buffer> found;
    if (SequenceBefore(last, first))
        return found;
    for (auto entry = m_Entries.lower_bound(first); entry != m_Entries.end() && !SequenceBefore(last, entry->first);
         ++entry)
        // Held numbers far from the range do not compare with it in serial order.
        if (uint32_t(entry->first - first) <= uint32_t(last - first))
            found.push_back(entry->second);
    return found;
}

bool UdpSendCache::AcknowledgeUpTo(uint32_t number)
{
    const uint32_t before = m_CachedBytes;
    const auto end = m_Entries.upper_bound(number);
    std::vector<Buffer> acknowledged;
    for (auto entry = m_Entries.begin(); entry != end; ++entry) {
        acknowledged.push_back(entry->second);
        m_CachedBytes -= ContentSize(*entry->second);
    }
    m_Entries.erase(m_Entries.begin(), end);
    // After the cache is consistent: a handler may send again.
    for (const Buffer& buffer : acknowledged)
        if (const Handler& handler = buffer->GetAckHandler())
            handler({});
    return m_Capacity < before && m_CachedBytes <= m_Capacity;
}

void UdpSendCache::Clear()
{
    m_Entries.clear();
    m_CachedBytes = 0;
}

UdpPacketNumber UdpSendCache::GetHighestNumber() const
{
    if (m_Entries.empty())
        return {0, true};
    return {m_Entries.rbegin()->first, false};
}

UdpSendCache::Handlers UdpSendCache::CollectHandlers() const
{
    Handlers handlers;
    for (const auto& [number, buffer] : m_Entries) {
        if (const Handler& completion = buffer->GetCompletionHandler())
            handlers.completion.push_back(completion);
        if (const Handler& ack = buffer->GetAckHandler())
            handlers.acknowledgement.push_back(ack);
    }
    return handlers;
}

std::vector<rdhelper::CCommand> UdpSendCache::BuildFlushCommands()
{
    constexpr uint32_t kLargest = FlushSendBuffer::kMaxSerializedSize - FlushSendBuffer::kIdSize;
    std::vector<Buffer> tooLarge;
    for (auto entry = m_Entries.begin(); entry != m_Entries.end();) {
        const uint32_t size = ContentSize(*entry->second);
        if (size <= kLargest) {
            ++entry;
            continue;
        }
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"UdpSendCache::BuildFlushCommands(): packet %1% of %2% bytes is too large to flush") %
                   entry->first % size);
        m_CachedBytes -= size;
        tooLarge.push_back(entry->second);
        entry = m_Entries.erase(entry);
    }

    std::vector<rdhelper::CCommand> commands;
    std::vector<uint32_t> ids;
    std::vector<uint8_t> frames;
    uint32_t total = 0;
    for (auto entry = m_Entries.begin(); entry != m_Entries.end(); ++entry) {
        const CmdStreamBuffer& content = entry->second->GetConstStreamBuffer();
        const uint32_t size = static_cast<uint32_t>(content.Size());
        if (total + size + FlushSendBuffer::kIdSize > FlushSendBuffer::kMaxSerializedSize) {
            commands.push_back(MakeFlushSendBufferCmd(ids, frames, false));
            ids.clear();
            frames.clear();
            total = 0;
        }
        ids.push_back(entry->first);
        frames.insert(frames.end(), content.Data(), content.Data() + size);
        total += size + FlushSendBuffer::kIdSize;
    }
    if (!ids.empty())
        commands.push_back(MakeFlushSendBufferCmd(ids, frames, true));

    const auto error = boost::system::errc::make_error_code(boost::system::errc::message_size);
    // Taken out before the call: the packet may still sit in the flow control's cache, whose
    // acknowledgement must not call them again.
    for (const Buffer& buffer : tooLarge) {
        if (const Handler completion = std::exchange(buffer->GetCompletionHandler(), {}))
            completion(error);
        if (const Handler ack = std::exchange(buffer->GetAckHandler(), {}))
            ack(error);
    }
    return commands;
}

} // namespace rdasiolib
