// What the transmitter's tests and fuzz target share: a data source of several items held in
// memory, and an owner that records every event the transmitter gives it.
#pragma once

#include "data/ITransmissionData.h"
#include "data/TransmissionControl.h"
#include "data/Transmitter.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rdtest {

// Serves byte vectors fixed at construction, with a cursor made of the current item and the offset
// in it. The call counters are atomic, so a test can read them while another thread transmits.
class MemoryItems : public rddatatransceiver::ITransmissionData {
public:
    explicit MemoryItems(std::vector<std::vector<uint8_t>> items, bool bundling = false, uint64_t totalSize = 0)
        : m_items(std::move(items)), m_bundling(bundling), m_totalSize(totalSize)
    {
    }

    void Begin() override { ++begins; }
    void End() override { ++ends; }
    // The index is not checked here: past the last item, ItemSize gives kUnknownSize and Read
    // delivers nothing. Selecting the same item again rewinds it.
    void SelectItem(uint32_t index) override
    {
        m_current = index;
        m_position = 0;
    }
    uint32_t ItemCount() override { return uint32_t(m_items.size()); }
    bool SaveToFile(const std::wstring&) override { return true; }
    uint64_t TotalSize() override { return m_totalSize; }
    uint64_t ItemSize() override { return m_current < m_items.size() ? m_items[m_current].size() : kUnknownSize; }
    rddatatransceiver::LegacyFileInfo FileInfo() override { return {}; }
    void Close() override { m_position = 0; }
    // The end of an item shows as Success with bytesRead 0, not as an error. A 10-byte item read
    // with length 4 gives 4, 4, 2 and then 0 bytes.
    ReadResult Read(uint8_t* buffer, uint32_t length, uint32_t& bytesRead) override
    {
        ++reads;
        bytesRead = 0;
        if (m_current >= m_items.size())
            return Success;
        const auto& item = m_items[m_current];
        bytesRead = uint32_t(std::min<size_t>(length, item.size() - m_position));
        std::memcpy(buffer, item.data() + m_position, bytesRead);
        m_position += bytesRead;
        return Success;
    }
    bool SupportsBundling() override { return m_bundling; }

    std::atomic<int> begins{0};
    std::atomic<int> ends{0};
    std::atomic<int> reads{0};

private:
    const std::vector<std::vector<uint8_t>> m_items;
    const bool m_bundling;
    const uint64_t m_totalSize;
    size_t m_current = 0;
    size_t m_position = 0;
};

// Values wrap at 256, and as 7 is odd the sequence repeats only after 256 bytes, so shifted or
// missing blocks tend to show. Seed 3 gives 3, 10, 17; different seeds tell items apart.
inline std::vector<uint8_t> Pattern(size_t size, uint8_t seed = 0)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(i * 7 + seed);
    return bytes;
}

// Holds copies of what the event pointed to, so it stays valid after the callback has returned.
struct RecordedEvent {
    uint32_t code = 0;
    uint32_t size = 0;
    uint32_t transmissionID = 0;
    uint32_t pid = 0;
    bool ownerAlive = false;
    std::string thread;
    std::vector<uint8_t> bytes;
    std::vector<std::vector<uint8_t>> items;
};

// Collects events from whichever thread delivers them; the lock covers the list and the hook, so a
// test can query while events still arrive.
class TransmitterOwner {
public:
    using Hook = std::function<void(const rddatatransceiver::TransmitterEvent&)>;

    // The owner pointer must really point to a TransmitterOwner, since the cast from void is
    // unchecked. With a null owner the event is not recorded.
    static rddatatransceiver::Transmitter::Callback Callback()
    {
        return [](const std::shared_ptr<void>& owner, const rddatatransceiver::TransmitterEvent& event) {
            if (owner)
                static_cast<TransmitterOwner*>(owner.get())->Record(event, true);
        };
    }

    void Record(const rddatatransceiver::TransmitterEvent& event, bool ownerAlive)
    {
        RecordedEvent recorded;
        recorded.code = event.code;
        recorded.size = event.size;
        recorded.transmissionID = event.transmissionID;
        recorded.pid = event.pid;
        recorded.ownerAlive = ownerAlive;
        // Linux thread names take at most 16 bytes with the terminator, so the name fits; it shows
        // on which thread the event was delivered.
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        recorded.thread = name;
        // An event without data keeps its size in the record while bytes stays empty.
        if (event.data)
            recorded.bytes.assign(event.data, event.data + event.size);
        for (const auto& item : event.appendedItems) {
            const rdhelper::ByteArrayTuple record = item.Serialize();
            recorded.items.emplace_back(record.begin(), record.end());
        }
        // The hook is copied under the lock but called after it is released, so it may itself call
        // Events, Count or SetHook without deadlock. The event is already in the list by then.
        Hook hook;
        {
            std::lock_guard lock(m_lock);
            m_events.push_back(std::move(recorded));
            hook = m_hook;
        }
        if (hook)
            hook(event);
    }

    // An event that has already copied the previous hook still calls that one after this returns.
    void SetHook(Hook hook)
    {
        std::lock_guard lock(m_lock);
        m_hook = std::move(hook);
    }
    // Returns a copy, so the caller can walk it while further events are recorded.
    std::vector<RecordedEvent> Events() const
    {
        std::lock_guard lock(m_lock);
        return m_events;
    }
    std::vector<uint32_t> Codes() const
    {
        std::lock_guard lock(m_lock);
        std::vector<uint32_t> codes;
        for (const auto& event : m_events)
            codes.push_back(event.code);
        return codes;
    }
    size_t Count(uint32_t code) const
    {
        std::lock_guard lock(m_lock);
        return size_t(std::count_if(m_events.begin(), m_events.end(), [code](const auto& e) { return e.code == code; }));
    }

private:
    mutable std::mutex m_lock;
    std::vector<RecordedEvent> m_events;
    Hook m_hook;
};

} // namespace rdtest
