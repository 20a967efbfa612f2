#include "data/ReceivingBuffer.h"

#include "data/TransmissionControl.h"
#include "platform/MonotonicClock.h"

#include <algorithm>
#include <chrono>

namespace rddatatransceiver {

namespace {

// A manual clock moves only when a test advances it, waking nobody: look at it now and then.
constexpr uint64_t kBufferClockGlanceMilliseconds = 5;

} // namespace

ReceivingBuffer::ReceivingBuffer(std::shared_ptr<TransmissionControl> control, uint32_t format, uint32_t index,
                                 Acknowledge acknowledge)
    : m_control(std::move(control)), m_format(format), m_index(index), m_acknowledge(std::move(acknowledge))
{
}

uint64_t ReceivingBuffer::Capacity() const
{
    const uint64_t packageSize = m_control ? m_control->GetPackageSize() : TransmissionControl::kDefaultPackageSize;
    const uint64_t sendAhead = m_control ? m_control->GetSendAhead() : TransmissionControl::kDefaultSendAhead;
    // The sender stops once more than its send-ahead is unacknowledged: one package beyond it.
    return packageSize * (sendAhead + 1);
}

ReceivingBuffer::AppendResult ReceivingBuffer::Append(rdhelper::ByteArrayTuple data, std::vector<ExtendedData> items)
{
    const uint64_t packageSize = m_control ? m_control->GetPackageSize() : TransmissionControl::kDefaultPackageSize;
    uint64_t itemBytes = 0;
    for (const ExtendedData& item : items)
        itemBytes += ExtendedData::kHeaderSize + item.GetLength();
    bool acknowledgeNow = false;
    {
        std::lock_guard lock(m_lock);
        if (m_completion)
            return AppendResult::Ended;
        if (data.length + itemBytes > packageSize ||
            m_heldBytes + data.length + itemBytes > Capacity())
            return AppendResult::Overrun;
        for (ExtendedData& item : items) {
            const auto key = std::make_pair(item.GetFormat(), item.GetIndex());
            const auto found = m_items.find(key);
            if (found != m_items.end())
                m_heldBytes -= ExtendedData::kHeaderSize + found->second.GetLength();
            m_heldBytes += ExtendedData::kHeaderSize + item.GetLength();
            m_items[key] = std::move(item);
        }
        // A package of items only is consumed as it arrives.
        if (data.length == 0 && !items.empty()) {
            acknowledgeNow = true;
        } else {
            m_heldBytes += data.length;
            m_packages.push_back(std::move(data));
        }
    }
    m_changed.notify_all();
    if (acknowledgeNow && m_acknowledge)
        m_acknowledge();
    return AppendResult::Taken;
}

ReceivingBuffer::ReadResult ReceivingBuffer::Read()
{
    using rdplatform::MonotonicClock;
    ReadResult result;
    {
        std::unique_lock lock(m_lock);
        const uint64_t deadline = MonotonicClock::NowMilliseconds() + TransmissionControl::GetWaitTimeout();
        for (;;) {
            if (!m_packages.empty()) {
                result.status = ReadResult::Data;
                result.data = std::move(m_packages.front());
                m_packages.pop_front();
                m_heldBytes -= result.data.length;
                break;
            }
            if (m_completion) {
                result.status = ReadResult::Ended;
                result.code = *m_completion;
                return result;
            }
            const uint64_t now = MonotonicClock::NowMilliseconds();
            if (now >= deadline) {
                m_completion = CompletionCode::TimedOut;
                result.status = ReadResult::TimedOut;
                result.code = CompletionCode::TimedOut;
                return result;
            }
            uint64_t wait = deadline - now;
            if (MonotonicClock::IsManual())
                wait = std::min(wait, kBufferClockGlanceMilliseconds);
            m_changed.wait_for(lock, std::chrono::milliseconds(wait));
        }
    }
    if (m_acknowledge)
        m_acknowledge();
    return result;
}

void ReceivingBuffer::Complete(CompletionCode code)
{
    {
        std::lock_guard lock(m_lock);
        if (m_completion)
            return;
        m_completion = code;
        if (code != CompletionCode::Complete) {
            for (const auto& package : m_packages)
                m_heldBytes -= package.length;
            m_packages.clear();
        }
    }
    m_changed.notify_all();
}

std::optional<CompletionCode> ReceivingBuffer::GetCompletion() const
{
    std::lock_guard lock(m_lock);
    return m_completion;
}

std::optional<ExtendedData> ReceivingBuffer::TakeItem(uint32_t format, uint32_t index)
{
    std::lock_guard lock(m_lock);
    const auto found = m_items.find({format, index});
    if (found == m_items.end())
        return std::nullopt;
    ExtendedData item = std::move(found->second);
    m_items.erase(found);
    m_heldBytes -= ExtendedData::kHeaderSize + item.GetLength();
    return item;
}

uint64_t ReceivingBuffer::HeldBytes() const
{
    std::lock_guard lock(m_lock);
    return m_heldBytes;
}

std::size_t ReceivingBuffer::QueuedPackages() const
{
    std::lock_guard lock(m_lock);
    return m_packages.size();
}

} // namespace rddatatransceiver
