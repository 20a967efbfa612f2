// Merges several input streams into one stream of fused items. Each port it hands out is one
// input with a queue of its own; whenever every active input has an item waiting, the oldest item
// of each input (active or not) goes on together as one FusionData, numbered 0, 1, 2, ...
// Sender-status items switch inputs on and off, and the output hears one when the first input
// becomes active and when the last one stops.
//
// Frames that carry the playback tick they were released for are lined up by it: one fusion takes
// the earliest tick waiting and only the frames of that tick, and a frame whose tick was fused
// already is dropped. Otherwise an input whose first frame came after the others of its tick had
// gone would stay one frame behind for as long as it streams. The pipe keeps its pool alive, as the other pipes do,
// since its strands run on the pool's service.
//
// The pipe serialises its own work rather than handing every item to a strand: whoever finds the
// pipe idle runs the handling (a pool worker at once, any other thread through one posted drain),
// and items that arrive meanwhile wait in one guarded queue that the running thread drains. A burst
// of items costs one post, not one per item; the output is fed the same way.
#pragma once

#include "core/LogRepeatLimiter.h"
#include "media/pipeline/PipeInterfaces.h"
#include "media/pipeline/ThreadPool.h"

#include <boost/circular_buffer.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace MultimediaPipeline {

class PipelineFactory;

class FusionPipe final : public IPipe, public std::enable_shared_from_this<FusionPipe> {
public:
    static constexpr std::size_t kInputQueueCapacity = 25;

    static std::shared_ptr<FusionPipe> Create(const PipelineFactory& factory);
    static std::shared_ptr<FusionPipe> Create(const std::shared_ptr<ThreadPool>& pool);
    FusionPipe(const std::shared_ptr<ThreadPool>& pool, std::unique_ptr<Strand> outputStrand,
               std::unique_ptr<Strand> processingStrand);

    // A new input; items pushed into the port are handled after its registration.
    std::shared_ptr<PipeInputPort> CreateInputPort() override;
    void SetOutput(const std::shared_ptr<IFilter>& filter) override { m_Output = filter; }
    void SetLogPrefix(const std::wstring& prefix, const std::wstring& label) override;

    // Ends the input behind the port once the items already queued there have gone through; a
    // port that holds no input (any more) removes nothing.
    void RemoveInputPort(const std::shared_ptr<PipeInputPort>& port);

private:
    struct Queued {
        DataPtr item;
        // A sender status or an end of stream, which the control pass looks for.
        bool control = false;
    };
    struct Input {
        int32_t number = 0;
        std::weak_ptr<PipeInputPort> port;
        // Oldest item at the front.
        boost::circular_buffer<Queued> queue{kInputQueueCapacity};
        bool active = false;
    };
    // One step of the pipe's work, in the order the steps were asked for.
    struct Step {
        enum class Kind : uint8_t { Item, Register, Remove };
        Kind kind = Kind::Item;
        int32_t input = 0;
        DataPtr item;
        std::weak_ptr<PipeInputPort> port;
    };
    // A posted drain whose memory is a slot of the pipe while the slot is free.
    struct DrainHandler;
    struct HandlerSlot {
        alignas(std::max_align_t) unsigned char memory[192];
        std::atomic<bool> used{false};
    };

    static void Receive(const std::shared_ptr<FusionPipe>& self, int32_t input, const DataPtr& item);
    // Runs the step now when this thread may and nobody else runs the pipe, else queues it.
    void Submit(Step&& step);
    // Called by the thread that made the pipe busy: runs the queued steps, at most `budget` of
    // them before the rest goes to a posted drain, and makes the pipe idle once none is left.
    void RunQueued(int budget);
    void PostProcessing();
    void DrainProcessing();
    void RunStep(Step& step);
    Input* Find(int32_t number);
    void Register(int32_t number, const std::weak_ptr<PipeInputPort>& port);
    void Remove(const std::weak_ptr<PipeInputPort>& port);
    void Handle(int32_t input, DataPtr&& item);
    // Every active input has an item waiting (also when no input is active).
    bool IsReady() const;
    DataPtr PopOldest(Input& input);
    void ControlPass();
    void SetInputActive(Input& input, bool active);
    void Fuse();
    // The earliest playback tick among the oldest frames waiting; false when none carries one.
    bool EarliestWaitingTick(uint32_t& tick) const;
    // A frame of a tick that was fused already.
    bool IsPast(const Data& item) const;
    void Deliver(DataPtr&& item);
    // Under m_PendingLock.
    void QueuePending(Step&& step);
    void DrainOutput();

    std::shared_ptr<ThreadPool> m_Pool;
    // In ascending input number, the order of every scan.
    std::vector<Input> m_Inputs;
    std::shared_ptr<IFilter> m_Output;
    std::atomic<int32_t> m_InputCounter{0};
    bool m_OutputStreaming = false;
    std::unique_ptr<Strand> m_OutputStrand;
    std::unique_ptr<Strand> m_ProcessingStrand;
    int32_t m_FusionCount = 0;
    // The playback tick of the last fusion that held tick-stamped frames, while the output streams.
    bool m_HasFusedTick = false;
    uint32_t m_FusedTick = 0;
    // Kept as the queues and flags change, so that readiness is not a scan per item.
    int m_ActiveInputs = 0;
    int m_ActiveWaiting = 0;
    // Sender statuses and ends of stream queued in all inputs.
    int m_ControlQueued = 0;
    std::wstring m_LogPrefix;

    // Steps that wait for the thread running the pipe. Both buffers grow to the largest burst
    // seen and stay, so steady traffic allocates nothing; the running thread swaps them.
    std::mutex m_PendingLock;
    boost::circular_buffer<Step> m_Pending;
    boost::circular_buffer<Step> m_Running;
    // Changed under m_PendingLock, read without it to see whether a step waits.
    std::atomic<std::size_t> m_PendingCount{0};
    // One thread (or one posted drain) runs the pipe's steps while this is set.
    std::atomic<bool> m_Busy{false};
    // Under m_PendingLock: any thread may find the waiting steps at their bound.
    rdhelper::LogRepeatLimiter m_PendingLimiter;
    HandlerSlot m_ProcessingSlot;

    // Items made for the output and not yet handed over, drained on the output strand.
    std::mutex m_OutputLock;
    boost::circular_buffer<DataPtr> m_OutputQueue;
    boost::circular_buffer<DataPtr> m_OutputDraining;
    bool m_OutputPosted = false;
    HandlerSlot m_OutputSlot;

    // Keeps the line of an input that falls behind from flooding the log.
    rdhelper::LogRepeatLimiter m_Limiter;
};

} // namespace MultimediaPipeline
