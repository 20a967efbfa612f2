#include "media/pipeline/AsyncPipe.h"

#include <boost/format.hpp>

namespace MultimediaPipeline {

namespace {

// Items one drain hands over before it lets the other strands of the pool have the worker.
constexpr int kDrainBatch = 64;

bool IsMedia(const DataPtr& item) { return item->GetDataType().IsStreamData(); }

} // namespace

AsynchronousPipe::Queue::Queue(IOService& service)
    : strand(service), limiter([] { return std::wstring(L"AsynchronousPipe"); })
{
}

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
        if (keepNew)
            queue.entries.push_back(Entry{m_Output, item});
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
        queue.strand.post([queue = m_Queue] { queue->Drain(queue); });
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
    strand.post([self] { self->Drain(self); });
}

} // namespace MultimediaPipeline
