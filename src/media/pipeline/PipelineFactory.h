// Makes the pipes, strands and clocks of a pipeline section over one media thread pool, in the
// mode chosen once for the whole section: asynchronous (general pipes hand items to the pool,
// clocks post their ticks to a strand of their own) or synchronous (general pipes call the next
// filter directly and clocks tick on the caller's thread, which is how tests run whole graphs on
// their own thread). Shared by every pipeline built from it.
#pragma once

#include <boost/asio/io_context_strand.hpp>

#include <memory>

namespace MultimediaPipeline {

class AsynchronousPipe;
class Clock;
class DistributionPipe;
class FusionPipe;
class IPipe;
class ShuttingPipe;
class SynchronousPipe;
class ThreadPool;

class PipelineFactory {
public:
    using Strand = boost::asio::io_context::strand;

    // The pool may be empty for a synchronous section that needs no strand.
    PipelineFactory(std::shared_ptr<ThreadPool> pool, bool synchronous);
    PipelineFactory(const PipelineFactory&) = delete;
    PipelineFactory& operator=(const PipelineFactory&) = delete;

    // Asynchronous pipe in asynchronous mode, synchronous pipe otherwise.
    std::shared_ptr<IPipe> CreatePipe() const;
    std::shared_ptr<AsynchronousPipe> CreateAsynchronousPipe() const;
    // Whatever the mode.
    std::shared_ptr<SynchronousPipe> CreateSynchronousPipe() const;
    std::shared_ptr<DistributionPipe> CreateDistributionPipe() const;
    std::shared_ptr<FusionPipe> CreateFusionPipe() const;
    std::shared_ptr<ShuttingPipe> CreateShuttingPipe() const;
    // A new strand on the pool's I/O service, owned by the caller; empty without a pool.
    std::unique_ptr<Strand> CreateStrand() const;
    // A clock with a strand of its own, ticking in the factory's mode.
    std::shared_ptr<Clock> CreateClock() const;

    bool IsAsynchronous() const { return m_Asynchronous; }
    const std::shared_ptr<ThreadPool>& GetThreadPool() const { return m_Pool; }

private:
    const std::shared_ptr<ThreadPool> m_Pool;
    const bool m_Asynchronous;
};

} // namespace MultimediaPipeline
