#include "media/pipeline/AsyncPipe.h"

#include <boost/format.hpp>

namespace MultimediaPipeline {

namespace {

// Items one drain hands over before it lets the other strands of the pool have the worker.
constexpr int kDrainBatch = 64;

bool IsMedia(const DataPtr& item) { return item->GetDataType().IsStreamData(); }

constexpr std::size_t kInitialQueueCapacity = 16;

} // namespace

// The posted drain. asio takes its memory through these hooks: the queue's slot while it is free,
// the heap otherwise. asio frees the memory before it calls the handler, so a drain that posts
// the next one finds the slot free again.
struct AsynchronousPipe::DrainHandler {
    std::shared_ptr<Queue> queue;

    void operator()() const { queue->Drain(queue); }

    friend void* asio_handler_allocate(std::size_t size, DrainHandler* handler)
    {
        auto& queue = *handler->queue;
        if (size <= sizeof queue.drainSlot && !queue.drainSlotUsed.exchange(true, std::memory_order_acquire))
            return queue.drainSlot;
        return ::operator new(size);
    }
    friend void asio_handler_deallocate(void* pointer, std::size_t, DrainHandler* handler)
    {
        auto& queue = *handler->queue;
        if (pointer == queue.drainSlot)
            queue.drainSlotUsed.store(false, std::memory_order_release);
        else
            ::operator delete(pointer);
    }
};

AsynchronousPipe::Queue::Queue(IOService& service)
    : strand(service), entries(kInitialQueueCapacity), limiter([] { return std::wstring(L"AsynchronousPipe"); })
{
}

void AsynchronousPipe::Queue::PostDrain(const std::shared_ptr<Queue>& self) { strand.post(DrainHandler{self}); }

std::shared_ptr<AsynchronousPipe> AsynchronousPipe::Create(const std::shared_ptr<ThreadPool>& pool)
{
    return std::make_shared<AsynchronousPipe>(pool);
}

AsynchronousPipe::AsynchronousPipe(const std::shared_ptr<ThreadPool>& pool)
    : m_Queue(std::make_shared<Queue>(*RequirePool(pool)->GetIOService())), m_Pool(pool)
{
}

std::shared_ptr<PipeInputPort> AsynchronousPipe::CreateInputPort()
{
    return std::make_shared<PipeInputPort>(
        [pipe = shared_from_this()](const DataPtr& item) { pipe->Receive(item); });
}

std::size_t AsynchronousPipe::QueuedForTesting() const
{
    const std::lock_guard<std::mutex> lock(m_Queue->lock);
    return m_Queue->entries.size();
}

void AsynchronousPipe::Receive(const DataPtr& item)
{
    if (!m_Output || !item)
        return;
    Queue& queue = *m_Queue;
    bool post = false;
    bool dropped = false;
    {
        const std::lock_guard<std::mutex> lock(queue.lock);
        bool keepNew = true;
        if (queue.entries.size() >= kQueueLimit) {
            // The oldest media item goes; control items keep their place, and when nothing but
            // control items waits the new media item is the oldest one.
            auto oldest = queue.entries.begin();
            while (oldest != queue.entries.end() && !IsMedia(oldest->item))
                ++oldest;
            if (oldest != queue.entries.end()) {
                queue.entries.erase(oldest);
                dropped = true;
            } else if (IsMedia(item)) {
                keepNew = false;
                dropped = true;
            }
        }
        if (keepNew) {
            if (queue.entries.full())
                queue.entries.set_capacity(queue.entries.capacity() * 2);
            queue.entries.push_back(Entry{m_Output, item});
        }
        if (!queue.drainPosted) {
            queue.drainPosted = true;
            post = true;
        }
    }
    if (dropped)
        RD_LOG_LIMITED(queue.limiter, L"AsynchronousPipe queue full", rdhelper::LogLevel::Warning,
                       (boost::wformat(L"AsynchronousPipe: %1% items wait, the oldest media item was dropped") %
                        kQueueLimit)
                           .str());
    if (post)
        queue.PostDrain(m_Queue);
}

void AsynchronousPipe::Queue::Drain(const std::shared_ptr<Queue>& self)
{
    for (int handed = 0; handed < kDrainBatch; ++handed) {
        // A pool stopped by force delivers nothing more, as queued handlers are not run either.
        if (strand.context().stopped())
            return;
        Entry entry;
        {
            const std::lock_guard<std::mutex> guard(lock);
            if (entries.empty()) {
                drainPosted = false;
                return;
            }
            entry = std::move(entries.front());
            entries.pop_front();
        }
        entry.filter->Process(entry.item);
    }
    PostDrain(self);
}

} // namespace MultimediaPipeline
