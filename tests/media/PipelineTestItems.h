// Items and filters for the pipeline tests: a media item carrying a stream number and a count,
// a filter that records what reaches it and on which thread, and a filter that blocks on an
// event the test holds.
#pragma once

#include "media/pipeline/Data.h"
#include "media/pipeline/PipeInterfaces.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace rdtest::media {

using MultimediaPipeline::Data;
using MultimediaPipeline::DataPtr;

class TestFrameType final : public MultimediaPipeline::DataTypeStreamData {
public:
    int GetTypeId() const override { return MultimediaPipeline::DataTypeId::AudioFramePCM; }
};

// A stream item of any kind number; `stream` and `count` survive Clone.
class TestFrame final : public Data {
public:
    explicit TestFrame(int32_t stream = 0, int64_t count = 0, int kind = 99) : stream(stream), count(count), kind(kind) {}

    const MultimediaPipeline::DataType& GetDataType() const override { return m_Type; }
    int GetKind() const override { return kind; }
    Data* Clone() const override
    {
        auto* copy = new TestFrame(stream, count, kind);
        copy->CopyFrom(*this);
        return copy;
    }
    Data* CreateEmpty() const override { return new TestFrame(0, 0, kind); }

    int32_t stream;
    int64_t count;
    int kind;

private:
    TestFrameType m_Type;
};

// A control item of any kind number (a mute-channel item, say).
class TestControl final : public MultimediaPipeline::ControlData {
public:
    explicit TestControl(int kind) : kind(kind) {}
    int GetKind() const override { return kind; }
    Data* Clone() const override { return new TestControl(kind); }
    Data* CreateEmpty() const override { return new TestControl(kind); }

    int kind;
};

inline DataPtr Frame(int32_t stream, int64_t count, int64_t timestamp = 0)
{
    auto frame = std::make_shared<TestFrame>(stream, count);
    frame->SetTimestamp(timestamp);
    return frame;
}

inline DataPtr SenderStatus(bool active) { return std::make_shared<MultimediaPipeline::ControlDataSenderStatus>(active); }

// Records every item with the thread that processed it; Wait blocks until `n` items arrived.
class RecordingFilter : public MultimediaPipeline::ISinkFilter {
public:
    void Process(const DataPtr& item) override
    {
        {
            const std::lock_guard<std::mutex> lock(m_Lock);
            m_Items.push_back(item);
            m_Threads.push_back(std::this_thread::get_id());
            ++m_Inside;
            m_Overlapped = m_Overlapped || m_Inside > 1;
        }
        m_Arrived.notify_all();
        if (onItem)
            onItem(item);
        {
            const std::lock_guard<std::mutex> lock(m_Lock);
            --m_Inside;
        }
    }
    void Reset() override {}

    std::vector<DataPtr> Items() const
    {
        const std::lock_guard<std::mutex> lock(m_Lock);
        return m_Items;
    }
    std::vector<std::thread::id> Threads() const
    {
        const std::lock_guard<std::mutex> lock(m_Lock);
        return m_Threads;
    }
    std::size_t Count() const
    {
        const std::lock_guard<std::mutex> lock(m_Lock);
        return m_Items.size();
    }
    // Whether two calls of Process ever ran at once.
    bool Overlapped() const
    {
        const std::lock_guard<std::mutex> lock(m_Lock);
        return m_Overlapped;
    }
    bool Wait(std::size_t n, std::chrono::seconds limit = std::chrono::seconds(20)) const
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        return m_Arrived.wait_for(lock, limit, [&] { return m_Items.size() >= n; });
    }

    // Runs inside Process, after the item was recorded.
    std::function<void(const DataPtr&)> onItem;

private:
    mutable std::mutex m_Lock;
    mutable std::condition_variable m_Arrived;
    std::vector<DataPtr> m_Items;
    std::vector<std::thread::id> m_Threads;
    int m_Inside = 0;
    bool m_Overlapped = false;
};

// An event the test sets; a handler that waits on it stays blocked until then.
class Gate {
public:
    void Open()
    {
        {
            const std::lock_guard<std::mutex> lock(m_Lock);
            m_Open = true;
        }
        m_Changed.notify_all();
    }
    void Wait()
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Changed.wait(lock, [&] { return m_Open; });
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    bool m_Open = false;
};

inline int64_t CountOf(const DataPtr& item) { return static_cast<const TestFrame&>(*item).count; }
inline int32_t StreamOf(const DataPtr& item) { return static_cast<const TestFrame&>(*item).stream; }

} // namespace rdtest::media
