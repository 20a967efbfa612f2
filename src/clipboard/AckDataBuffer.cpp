#include "clipboard/AckDataBuffer.h"

#include "core/Logging.h"
#include "platform/MonotonicClock.h"

#include <boost/format.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace rddatatransceiver {

namespace {

// How often a wait looks at a manual clock, which moves without waking anybody.
constexpr uint64_t kManualClockGlanceMilliseconds = 5;

} // namespace

AckDataBuffer::AckDataBuffer(TransmissionID transmissionId, uint32_t streamId, StatusSink sink,
                             std::shared_ptr<TransmissionControl> control, uint64_t ownerValue)
    : m_store(new uint8_t[kInitialCapacity]), m_capacity(kInitialCapacity), m_transmissionId(transmissionId),
      m_streamId(streamId), m_ownerValue(ownerValue), m_sink(std::move(sink)), m_control(std::move(control)),
      m_log([transmissionId] { return (boost::wformat(L"AckDataBuffer[%1%]") % transmissionId).str(); })
{
}

AckDataBuffer::~AckDataBuffer()
{
    Abort();
    {
        std::lock_guard lock(m_lock);
        m_destroying = true;
        ++m_signals;
    }
    m_changed.notify_all();
}

void AckDataBuffer::Reset()
{
    std::lock_guard lock(m_lock);
    ResetLocked();
}

void AckDataBuffer::ResetLocked()
{
    m_complete = false;
    m_failed = false;
    m_state = Success;
    m_consumed = 0;
    m_head = 0;
    m_used = 0;
    if (m_capacity != kInitialCapacity) {
        m_store.reset(new uint8_t[kInitialCapacity]);
        m_capacity = kInitialCapacity;
    }
}

void AckDataBuffer::Start(uint32_t row, uint32_t dataIndex, uint64_t size) { Start(row, dataIndex, size, size); }

void AckDataBuffer::Start(uint32_t row, uint32_t dataIndex, uint64_t size, uint64_t limit)
{
    {
        std::unique_lock lock(m_lock);
        ResetLocked();
        m_ackUnit = 0;
        m_state = Running;
        m_dataIndex = dataIndex;
        m_received = 0;
        m_limit = std::max(size, limit);
        bool done = size == 0;
        if (!done) {
            const auto rowEntry = m_prefetched.find(row);
            if (rowEntry != m_prefetched.end()) {
                const auto found = rowEntry->second->find(dataIndex);
                if (found != rowEntry->second->end()) {
                    m_acknowledge = false;
                    AppendLocked(found->second.data(), uint32_t(found->second.size()));
                    m_prefetchedLength -= uint32_t(found->second.size());
                    --m_prefetchedItems;
                    rowEntry->second->erase(found);
                    if (rowEntry->second->empty())
                        m_prefetched.erase(rowEntry);
                    done = true;
                }
            }
        }
        if (!done) {
            lock.unlock();
            SendStatus(TransmissionStatus::Request, row, dataIndex);
            return;
        }
        // Empty, or served from what the sender pushed ahead: nothing to ask for.
        SetStateLocked(Success);
        ++m_signals;
    }
    m_changed.notify_all();
}

void AckDataBuffer::AppendLocked(const uint8_t* bytes, uint32_t length)
{
    if (length == 0)
        return;
    if (m_used + uint64_t(length) > m_capacity) {
        // Grows to exactly what is needed; the bytes come out in order at the front.
        const uint32_t capacity = m_used + length;
        std::unique_ptr<uint8_t[]> store(new uint8_t[capacity]);
        const uint32_t first = std::min(m_used, m_capacity - m_head);
        std::memcpy(store.get(), m_store.get() + m_head, first);
        std::memcpy(store.get() + first, m_store.get(), m_used - first);
        m_store = std::move(store);
        m_capacity = capacity;
        m_head = 0;
        RD_LOG(rdhelper::LogLevel::Info,
               boost::wformat(L"AckDataBuffer: Resize %1% bytes, Capa %2% used %3%") % length % capacity %
                   (m_used + length));
    }
    uint32_t tail = m_head + m_used;
    if (tail >= m_capacity)
        tail -= m_capacity;
    const uint32_t first = std::min(length, m_capacity - tail);
    std::memcpy(m_store.get() + tail, bytes, first);
    std::memcpy(m_store.get(), bytes + first, length - first);
    m_used += length;
    m_received += length;
}

bool AckDataBuffer::Append(const uint8_t* bytes, uint32_t length, bool acknowledge)
{
    if (length == 0)
        return true;
    if (!bytes)
        return false;
    {
        std::unique_lock lock(m_lock);
        if (m_state != Running || m_complete || m_failed) {
            lock.unlock();
            RD_LOG_LIMITED(m_log, L"AckDataBuffer: no running item", rdhelper::LogLevel::Error,
                           boost::wformat(L"AckDataBuffer: Dropped %1% bytes for no running item, transmission: %2%") %
                               length % m_transmissionId);
            return false;
        }
        if (m_received + length > m_limit) {
            lock.unlock();
            Refuse(length, L"AckDataBuffer: longer than announced", L"more than the item's announced size");
            return false;
        }
        if (m_used >= kMostAhead || length > kMostAhead) {
            lock.unlock();
            Refuse(length, L"AckDataBuffer: too far ahead", L"more than a mebibyte ahead of the reader");
            return false;
        }
        AppendLocked(bytes, length);
        if (m_ackUnit == 0)
            m_ackUnit = length;
        m_acknowledge = acknowledge;
        ++m_signals;
    }
    m_changed.notify_all();
    return true;
}

void AckDataBuffer::Refuse(uint32_t length, const wchar_t* line, const wchar_t* why)
{
    RD_LOG_LIMITED(m_log, line, rdhelper::LogLevel::Error,
                   boost::wformat(L"AckDataBuffer: Refused %1% bytes, %2%, transmission: %3%") % length % why %
                       m_transmissionId);
    SendStatus(TransmissionStatus::Cancel);
    SetState(Aborted);
}

void AckDataBuffer::AddPrefetched(const std::vector<ExtendedData>& items)
{
    if (items.empty())
        return;
    std::unique_lock lock(m_lock);
    for (const ExtendedData& item : items) {
        auto& rowEntry = m_prefetched[item.GetFormat()];
        if (!rowEntry)
            rowEntry = std::make_shared<std::map<uint32_t, std::vector<uint8_t>>>();
        const auto old = rowEntry->find(item.GetIndex());
        const uint32_t replaced = old == rowEntry->end() ? 0 : uint32_t(old->second.size());
        const bool fresh = old == rowEntry->end();
        if (uint64_t(m_prefetchedLength) - replaced + item.GetLength() > kMostPrefetched ||
            (fresh && m_prefetchedItems >= kMostPrefetchedItems)) {
            if (rowEntry->empty())
                m_prefetched.erase(item.GetFormat());
            RD_LOG_LIMITED(m_log, L"AckDataBuffer: prefetch full", rdhelper::LogLevel::Error,
                           boost::wformat(L"AckDataBuffer: Dropped a pushed-ahead item of %1% bytes, more than %2% bytes or %3% "
                                          L"items held, transmission: %4%") %
                               item.GetLength() % kMostPrefetched % kMostPrefetchedItems % m_transmissionId);
            continue;
        }
        const uint8_t* data = item.GetData().data.get();
        (*rowEntry)[item.GetIndex()] = std::vector<uint8_t>(data, data + item.GetLength());
        m_prefetchedLength = m_prefetchedLength - replaced + item.GetLength();
        if (fresh)
            ++m_prefetchedItems;
    }
}

bool AckDataBuffer::SetStateLocked(int32_t code)
{
    if (code == Complete || code == Success) {
        if (m_complete)
            return false;
        m_complete = true;
        return true;
    }
    if (m_failed)
        return false;
    m_failed = true;
    m_state = code;
    return true;
}

void AckDataBuffer::SetState(int32_t code)
{
    {
        std::lock_guard lock(m_lock);
        if (!SetStateLocked(code))
            return;
        ++m_signals;
    }
    m_changed.notify_all();
}

void AckDataBuffer::Abort()
{
    bool complete = false;
    {
        std::lock_guard lock(m_lock);
        complete = m_complete;
    }
    if (complete) {
        SendStatus(TransmissionStatus::Done);
        SetState(Success);
    } else {
        SendStatus(TransmissionStatus::Cancel);
        SetState(Aborted);
    }
}

uint32_t AckDataBuffer::Read(uint32_t most, uint8_t* destination, int32_t& result, uint32_t waitMilliseconds)
{
    using rdplatform::MonotonicClock;
    result = 0;
    if (most == 0 || !destination)
        return 0;
    uint32_t copied = 0;
    uint64_t acknowledgements = 0;
    bool acknowledge = false;
    {
        std::unique_lock lock(m_lock);
        uint64_t seen = m_signals;
        uint64_t deadline = MonotonicClock::NowMilliseconds() + waitMilliseconds;
        while (!m_failed && !m_complete && m_used < most) {
            if (m_destroying) {
                lock.unlock();
                RD_LOG(rdhelper::LogLevel::Error, std::wstring(L"AckDataBuffer: Wait failed"));
                return 0;
            }
            const uint64_t now = MonotonicClock::NowMilliseconds();
            if (m_signals != seen) {
                // Something arrived: the wait for the next data starts afresh.
                seen = m_signals;
                deadline = now + waitMilliseconds;
                continue;
            }
            if (now >= deadline) {
                result = TimedOut;
                return 0;
            }
            uint64_t wait = deadline - now;
            if (MonotonicClock::IsManual())
                wait = std::min(wait, kManualClockGlanceMilliseconds);
            m_changed.wait_for(lock, std::chrono::milliseconds(wait));
        }
        if (m_failed) {
            result = m_state;
            return 0;
        }
        copied = std::min(m_used, most);
        const uint32_t first = std::min(copied, m_capacity - m_head);
        std::memcpy(destination, m_store.get() + m_head, first);
        std::memcpy(destination + first, m_store.get(), copied - first);
        m_head += copied;
        if (m_head >= m_capacity)
            m_head -= m_capacity;
        m_used -= copied;
        if (m_used == 0)
            m_head = 0;
        m_consumed += copied;
        if (m_ackUnit != 0) {
            acknowledgements = m_consumed / m_ackUnit;
            m_consumed %= m_ackUnit;
            // The item's last, partial packet is acknowledged with its last piece.
            if (m_complete && copied != 0 && copied < most && m_consumed != 0) {
                ++acknowledgements;
                m_consumed = 0;
            }
        }
        if (m_complete)
            m_state = Success;
        acknowledge = m_acknowledge;
    }
    if (acknowledge)
        for (uint64_t i = 0; i < acknowledgements; ++i)
            SendStatus(TransmissionStatus::Acknowledge);
    result = Success;
    return copied;
}

bool AckDataBuffer::IsRunning() const
{
    std::lock_guard lock(m_lock);
    return m_state == Running;
}

uint32_t AckDataBuffer::GetDataIndex() const
{
    std::lock_guard lock(m_lock);
    return m_dataIndex;
}

uint32_t AckDataBuffer::GetStoredLength() const
{
    std::lock_guard lock(m_lock);
    return m_used;
}

uint32_t AckDataBuffer::GetPrefetchedLength() const
{
    std::lock_guard lock(m_lock);
    return m_prefetchedLength;
}

bool AckDataBuffer::HasPrefetched(uint32_t row, uint32_t dataIndex) const
{
    std::lock_guard lock(m_lock);
    const auto found = m_prefetched.find(row);
    return found != m_prefetched.end() && found->second->count(dataIndex) != 0;
}

void AckDataBuffer::SendStatus(int32_t kind, uint32_t format, uint32_t index)
{
    if (!m_sink)
        return;
    TransmissionStatus status;
    status.kind = kind;
    status.transmissionId = m_transmissionId;
    status.streamId = m_streamId;
    status.format = format;
    status.index = index;
    m_sink(status);
}

} // namespace rddatatransceiver
