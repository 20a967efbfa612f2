// Merges several input streams into one stream of fused items. Each port it hands out is one
// input with a queue of its own; whenever every active input has an item waiting, the oldest item
// of each input (active or not) goes on together as one FusionData, numbered 0, 1, 2, ...
// Sender-status items switch inputs on and off, and the output hears one when the first input
// becomes active and when the last one stops. The pipe keeps its pool alive, as the other pipes do,
// since its strands run on the pool's service.
#pragma once

#include "core/LogRepeatLimiter.h"
#include "media/pipeline/PipeInterfaces.h"
#include "media/pipeline/ThreadPool.h"

#include <boost/circular_buffer.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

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
    struct Input {
        std::weak_ptr<PipeInputPort> port;
        // Oldest item at the front.
        boost::circular_buffer<DataPtr> queue{kInputQueueCapacity};
        bool active = false;
    };

    static void Receive(const std::shared_ptr<FusionPipe>& self, int32_t input, const DataPtr& item);
    void Handle(int32_t input, DataPtr&& item);
    // Every active input has an item waiting (also when no input is active).
    bool IsReady() const;
    DataPtr PopOldest(Input& input);
    void ControlPass();
    void SetInputActive(Input& input, bool active);
    void Fuse();
    void Deliver(const DataPtr& item);

    std::shared_ptr<ThreadPool> m_Pool;
    std::map<int32_t, Input> m_Inputs;
    std::shared_ptr<IFilter> m_Output;
    std::atomic<int32_t> m_InputCounter{0};
    bool m_OutputStreaming = false;
    std::unique_ptr<Strand> m_OutputStrand;
    std::unique_ptr<Strand> m_ProcessingStrand;
    int32_t m_FusionCount = 0;
    // Kept as the queues and flags change, so that readiness is not a scan per item.
    int m_ActiveInputs = 0;
    int m_ActiveWaiting = 0;
    std::wstring m_LogPrefix;
    // Keeps the line of an input that falls behind from flooding the log.
    rdhelper::LogRepeatLimiter m_Limiter;
};

} // namespace MultimediaPipeline
