// The pipe that moves delivery off the pushing thread: Push returns at once and the output filter
// runs later on a pool worker, one item at a time and in push order. The queue is bounded: past
// kQueueLimit items the oldest media item goes (control items never), so a stalled filter cannot
// make the pipe hold an unbounded backlog.
#pragma once

#include "core/LogRepeatLimiter.h"
#include "media/pipeline/PipeInterfaces.h"
#include "media/pipeline/ThreadPool.h"

#include <boost/circular_buffer.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>

namespace MultimediaPipeline {

class AsynchronousPipe final : public IPipe, public std::enable_shared_from_this<AsynchronousPipe> {
public:
    static constexpr std::size_t kQueueLimit = 1000;

    static std::shared_ptr<AsynchronousPipe> Create(const std::shared_ptr<ThreadPool>& pool);
    explicit AsynchronousPipe(const std::shared_ptr<ThreadPool>& pool);

    std::shared_ptr<PipeInputPort> CreateInputPort() override;
    // Items already pushed still go to the filter that was the output when they were pushed.
    void SetOutput(const std::shared_ptr<IFilter>& filter) override { m_Output = filter; }

    // The items waiting on the strand.
    std::size_t QueuedForTesting() const;

private:
    struct Entry {
        std::shared_ptr<IFilter> filter;
        DataPtr item;
    };
    // Shared with the posted drain, which holds no pipe: a pipe that its owners let go while
    // items wait releases its pool, and the pool's stop then leaves the rest undelivered.
    struct Queue {
        explicit Queue(IOService& service);
        void Drain(const std::shared_ptr<Queue>& self);

        void PostDrain(const std::shared_ptr<Queue>& self);

        Strand strand;
        std::mutex lock;
        // Grows to the largest backlog seen and stays, so steady traffic allocates nothing.
        boost::circular_buffer<Entry> entries;
        // A drain is posted to the strand and has not yet found the queue empty.
        bool drainPosted = false;
        rdhelper::LogRepeatLimiter limiter;
        // At most one drain is posted at a time: its handler lives here instead of the heap.
        alignas(std::max_align_t) unsigned char drainSlot[192];
        std::atomic<bool> drainSlotUsed{false};
    };
    struct DrainHandler;

    void Receive(const DataPtr& item);

    std::shared_ptr<IFilter> m_Output;
    std::shared_ptr<Queue> m_Queue;
    std::shared_ptr<ThreadPool> m_Pool;
};

} // namespace MultimediaPipeline
