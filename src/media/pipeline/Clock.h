// The tick source that paces a receive pipeline from its end: the playback buffer ticks the last
// clock once per frame the device consumed, every stage that changes the frame rate turns the
// ticks it hears into ticks of its own clock for the stage before it, and the jitter-buffer
// filter at the head releases one frame per tick. A reset tick travels the same way.
// Made by PipelineFactory::CreateClock; always owned by a shared pointer.
#pragma once

#include <boost/asio/io_context_strand.hpp>
#include <boost/signals2/signal.hpp>

#include <atomic>
#include <cstdint>
#include <memory>

namespace MultimediaPipeline {

class PipelineFactory;
class ThreadPool;

class Clock : public std::enable_shared_from_this<Clock> {
public:
    using Strand = boost::asio::io_context::strand;
    // (tick number, reset)
    using TickSignal = boost::signals2::signal<void(uint32_t, bool)>;
    using Receiver = TickSignal::slot_type;

    enum Mode : int {
        kSynchronous = 1, // ticks run on the ticking thread
        kPosted = 2,      // ticks run on the clock's strand of the media pool
    };

    // More ordinary ticks than this in one call are refused with a line: no stage asks for
    // more than a few at once, and emitting billions would stall the pipeline for good.
    static constexpr uint32_t kMaxTicksPerCall = 1000;

    // Takes over the strand (empty when the factory has no pool) and keeps the factory's pool.
    static std::shared_ptr<Clock> Create(const PipelineFactory& factory, std::unique_ptr<Strand> strand,
                                         bool asynchronous);
    ~Clock();
    Clock(const Clock&) = delete;
    Clock& operator=(const Clock&) = delete;

    // Connects at the end of the receiver list.
    boost::signals2::connection Connect(const Receiver& receiver);
    // Asks for `count` ordinary ticks; returns the new tick count when synchronous, the count so
    // far when posted (the ticks follow on the strand).
    uint32_t Tick(uint32_t count);
    // Asks for one reset tick.
    void Reset();
    // Emits the ticks on the calling thread: (tick count, reset) once per tick, counting up.
    uint32_t Emit(uint32_t count, bool reset);

    int GetMode() const { return m_Mode; }
    uint32_t GetTickCount() const { return m_TickCount.load(std::memory_order_relaxed); }
    const Strand* GetStrand() const { return m_Strand.get(); }

private:
    Clock(std::shared_ptr<ThreadPool> pool, std::unique_ptr<Strand> strand, bool asynchronous);
    void Post(uint32_t count, bool reset);

    TickSignal m_Signal;
    const std::shared_ptr<ThreadPool> m_Pool;
    const int m_Mode;
    // Changed by one ticking thread (synchronous) or on the strand (posted); atomic so that
    // readers elsewhere see a whole value.
    std::atomic<uint32_t> m_TickCount{0};
    std::unique_ptr<Strand> m_Strand;
};

} // namespace MultimediaPipeline
