#include "media/pipeline/FusionPipe.h"

#include "core/Logging.h"
#include "media/pipeline/PipelineFactory.h"

#include <boost/format.hpp>

#include <algorithm>
#include <limits>

namespace MultimediaPipeline {

namespace {

// Steps a pool worker runs for others once it has run its own, before it posts the rest and
// goes back to the stage that pushed.
constexpr int kInlineStepBudget = 256;
// Steps or items one posted drain runs before it lets the pool's other strands have the worker.
constexpr int kPostedStepBudget = 1024;
constexpr std::size_t kInitialStepCapacity = 64;
// Media items that may wait for the pipe or for its output: a stalled pool or a slow output
// loses the oldest media item rather than growing memory without end. Control items and the
// registering of inputs are never dropped.
constexpr std::size_t kMaxWaitingItems = 1000;

bool IsControl(const DataPtr& item)
{
    const auto kind = item->GetKind();
    return kind == DataKind::SenderStatus || kind == DataKind::EndOfStream;
}

// Drops the oldest element the test takes, once the buffer holds the bound; false when none may go.
template <typename Buffer, typename Droppable>
bool DropOldestAtBound(Buffer& buffer, Droppable droppable)
{
    if (buffer.size() < kMaxWaitingItems)
        return false;
    const auto oldest = std::find_if(buffer.begin(), buffer.end(), droppable);
    if (oldest == buffer.end())
        return false;
    buffer.erase(oldest);
    return true;
}

const ControlDataSenderStatus* AsSenderStatus(const DataPtr& item)
{
    return item->GetKind() == DataKind::SenderStatus ? dynamic_cast<const ControlDataSenderStatus*>(item.get())
                                                     : nullptr;
}

template <typename Buffer, typename Value>
void PushGrowing(Buffer& buffer, Value&& value)
{
    if (buffer.full())
        buffer.set_capacity(buffer.capacity() * 2);
    buffer.push_back(std::forward<Value>(value));
}

} // namespace

// asio takes the drain's memory through these hooks: the pipe's slot while it is free, the heap
// otherwise. asio frees the memory before it calls the handler, so a drain that posts the next one
// finds the slot free again.
struct FusionPipe::DrainHandler {
    std::shared_ptr<FusionPipe> pipe;
    HandlerSlot* slot;
    void (FusionPipe::*run)();

    void operator()() const { ((*pipe).*run)(); }

    friend void* asio_handler_allocate(std::size_t size, DrainHandler* handler)
    {
        auto& slot = *handler->slot;
        if (size <= sizeof slot.memory && !slot.used.exchange(true, std::memory_order_acquire))
            return slot.memory;
        return ::operator new(size);
    }
    friend void asio_handler_deallocate(void* pointer, std::size_t, DrainHandler* handler)
    {
        auto& slot = *handler->slot;
        if (pointer == slot.memory)
            slot.used.store(false, std::memory_order_release);
        else
            ::operator delete(pointer);
    }
};

std::shared_ptr<FusionPipe> FusionPipe::Create(const PipelineFactory& factory)
{
    // Output strand first, then the processing strand.
    std::unique_ptr<Strand> output = factory.CreateStrand();
    std::unique_ptr<Strand> processing = factory.CreateStrand();
    return std::make_shared<FusionPipe>(RequirePool(factory.GetThreadPool()), std::move(output), std::move(processing));
}

std::shared_ptr<FusionPipe> FusionPipe::Create(const std::shared_ptr<ThreadPool>& pool)
{
    IOService& service = *RequirePool(pool)->GetIOService();
    return std::make_shared<FusionPipe>(pool, std::make_unique<Strand>(service), std::make_unique<Strand>(service));
}

FusionPipe::FusionPipe(const std::shared_ptr<ThreadPool>& pool, std::unique_ptr<Strand> outputStrand,
                       std::unique_ptr<Strand> processingStrand)
    : m_Pool(pool), m_OutputStrand(std::move(outputStrand)), m_ProcessingStrand(std::move(processingStrand)),
      m_Pending(kInitialStepCapacity), m_Running(kInitialStepCapacity),
      m_PendingLimiter([this] { return m_LogPrefix; }), m_OutputQueue(kInitialStepCapacity),
      m_OutputDraining(kInitialStepCapacity), m_Limiter([this] { return m_LogPrefix; })
{
}

void FusionPipe::SetLogPrefix(const std::wstring& prefix, const std::wstring&)
{
    m_LogPrefix = (boost::wformat(L"%sFusionPipe: ") % prefix).str();
}

std::shared_ptr<PipeInputPort> FusionPipe::CreateInputPort()
{
    std::shared_ptr<FusionPipe> self = shared_from_this();
    const int32_t number = ++m_InputCounter;
    auto port = std::make_shared<PipeInputPort>([self, number](const DataPtr& item) { Receive(self, number, item); });
    Submit(Step{Step::Kind::Register, number, nullptr, port});
    return port;
}

void FusionPipe::RemoveInputPort(const std::shared_ptr<PipeInputPort>& port)
{
    if (!port)
        return;
    port->Push(std::make_shared<ControlDataSenderStatus>(false));
    Submit(Step{Step::Kind::Remove, 0, nullptr, port});
}

void FusionPipe::Receive(const std::shared_ptr<FusionPipe>& self, int32_t input, const DataPtr& item)
{
    if (!item || item->GetKind() == DataKind::Reset)
        return;
    self->Submit(Step{Step::Kind::Item, input, item, {}});
}

void FusionPipe::Submit(Step&& step)
{
    // A pool worker runs the step at once when the pipe is idle, so a chain of pool stages feeds
    // the output without a further hand-over; other threads leave the work to the pool.
    const bool onWorker = m_ProcessingStrand->context().get_executor().running_in_this_thread();
    if (onWorker && !m_Busy.exchange(true)) {
        if (m_PendingCount.load() == 0) {
            RunStep(step);
        } else {
            // Steps asked for earlier wait: this one goes behind them.
            const std::lock_guard<std::mutex> lock(m_PendingLock);
            QueuePending(std::move(step));
        }
        RunQueued(kInlineStepBudget);
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(m_PendingLock);
        QueuePending(std::move(step));
    }
    // The thread running the pipe may have found nothing queued and be about to let go: whoever
    // sets the flag now runs what is queued. The count is raised before the flag is tried, and
    // the runner clears the flag before it looks at the count, so one of the two sees the step.
    if (!m_Busy.exchange(true)) {
        if (onWorker)
            RunQueued(kInlineStepBudget);
        else
            PostProcessing();
    }
}

void FusionPipe::QueuePending(Step&& step)
{
    const auto isMedia = [](const Step& queued) {
        return queued.kind == Step::Kind::Item && queued.item && !IsControl(queued.item);
    };
    if (DropOldestAtBound(m_Pending, isMedia)) {
        RD_LOG_LIMITED(m_PendingLimiter, L"FusionPipe waiting items", rdhelper::LogLevel::Warning,
                       (boost::wformat(L"%1%%2% items wait for the pipe, the oldest was dropped") % m_LogPrefix %
                        kMaxWaitingItems)
                           .str());
        m_PendingCount.fetch_sub(1);
    }
    PushGrowing(m_Pending, std::move(step));
    m_PendingCount.fetch_add(1);
}

void FusionPipe::RunQueued(int budget)
{
    for (;;) {
        while (m_PendingCount.load() > 0) {
            if (budget <= 0) {
                // The pipe stays busy: the posted drain goes on where this one stopped.
                PostProcessing();
                return;
            }
            {
                const std::lock_guard<std::mutex> lock(m_PendingLock);
                m_Running.swap(m_Pending);
                m_PendingCount.store(0);
            }
            for (Step& step : m_Running)
                RunStep(step);
            budget -= int(m_Running.size());
            // Keeps the capacity; releases the items the steps no longer hold.
            m_Running.clear();
        }
        m_Busy.store(false);
        if (m_PendingCount.load() == 0 || m_Busy.exchange(true))
            return;
    }
}

void FusionPipe::PostProcessing()
{
    m_ProcessingStrand->post(DrainHandler{shared_from_this(), &m_ProcessingSlot, &FusionPipe::DrainProcessing});
}

void FusionPipe::DrainProcessing()
{
    // A pool stopped by force runs nothing more, as it runs no queued handler either.
    if (m_ProcessingStrand->context().stopped())
        return;
    RunQueued(kPostedStepBudget);
}

void FusionPipe::RunStep(Step& step)
{
    switch (step.kind) {
    case Step::Kind::Item:
        Handle(step.input, std::move(step.item));
        break;
    case Step::Kind::Register:
        Register(step.input, step.port);
        break;
    case Step::Kind::Remove:
        Remove(step.port);
        break;
    }
}

FusionPipe::Input* FusionPipe::Find(int32_t number)
{
    const auto found = std::lower_bound(m_Inputs.begin(), m_Inputs.end(), number,
                                        [](const Input& input, int32_t wanted) { return input.number < wanted; });
    return found != m_Inputs.end() && found->number == number ? &*found : nullptr;
}

void FusionPipe::Register(int32_t number, const std::weak_ptr<PipeInputPort>& port)
{
    // Numbers are handed out in ascending order but may register out of it.
    const auto place = std::lower_bound(m_Inputs.begin(), m_Inputs.end(), number,
                                        [](const Input& input, int32_t wanted) { return input.number < wanted; });
    m_Inputs.insert(place, Input{number, port});
}

void FusionPipe::Remove(const std::weak_ptr<PipeInputPort>& port)
{
    for (auto it = m_Inputs.begin(); it != m_Inputs.end(); ++it) {
        if (!it->port.owner_before(port) && !port.owner_before(it->port)) {
            const Input& input = *it;
            if (input.active) {
                --m_ActiveInputs;
                if (input.queue.empty())
                    --m_ActiveWaiting;
            }
            for (const Queued& queued : input.queue)
                m_ControlQueued -= queued.control ? 1 : 0;
            m_Inputs.erase(it);
            return;
        }
    }
}

void FusionPipe::Handle(int32_t number, DataPtr&& item)
{
    Input* found = Find(number);
    if (!found)
        return;
    Input& input = *found;
    if (IsPast(*item)) {
        // Its period has been played: mixed into a later one it would keep the input behind.
        RD_LOG_LIMITED(m_Limiter, L"FusionPipe late frame", rdhelper::LogLevel::Verbose,
                       (boost::wformat(L"%1%Input %2%'s frame for tick %3% came after the tick was mixed, it was "
                                       L"dropped") %
                        m_LogPrefix % number % item->GetPlaybackTick())
                           .str());
        return;
    }
    if (input.queue.full()) {
        RD_LOG_LIMITED(m_Limiter, L"FusionPipe input full", rdhelper::LogLevel::Warning,
                       (boost::wformat(L"%1%Input %2% holds %3% items, its oldest item was dropped") % m_LogPrefix %
                        number % kInputQueueCapacity)
                           .str());
        m_ControlQueued -= input.queue.front().control ? 1 : 0;
    }
    if (input.active && input.queue.empty())
        --m_ActiveWaiting;
    const int kind = item->GetKind();
    const bool control = kind == DataKind::SenderStatus || kind == DataKind::EndOfStream;
    m_ControlQueued += control ? 1 : 0;
    // A full buffer overwrites its oldest item without allocating.
    input.queue.push_back(Queued{std::move(item), control});
    while (IsReady()) {
        ControlPass();
        if (!IsReady() || !m_OutputStreaming)
            break;
        Fuse();
    }
}

bool FusionPipe::IsReady() const { return m_ActiveWaiting == 0; }

DataPtr FusionPipe::PopOldest(Input& input)
{
    Queued& front = input.queue.front();
    m_ControlQueued -= front.control ? 1 : 0;
    DataPtr oldest = std::move(front.item);
    input.queue.pop_front();
    if (input.active && input.queue.empty())
        ++m_ActiveWaiting;
    return oldest;
}

void FusionPipe::ControlPass()
{
    // Without a sender status or end of stream queued anywhere the scan would find nothing.
    while (m_ControlQueued > 0) {
        Input* switched = nullptr;
        bool status = false;
        for (Input& input : m_Inputs) {
            if (input.queue.empty() || !input.queue.front().control)
                continue;
            const DataPtr& oldest = input.queue.front().item;
            if (const ControlDataSenderStatus* senderStatus = AsSenderStatus(oldest)) {
                status = senderStatus->GetStatus();
                PopOldest(input);
                switched = &input;
                break;
            }
            PopOldest(input);
        }
        if (!switched)
            return;
        SetInputActive(*switched, status);
    }
}

void FusionPipe::SetInputActive(Input& input, bool active)
{
    const bool anyBefore = m_ActiveInputs > 0;
    if (input.active != active) {
        m_ActiveInputs += active ? 1 : -1;
        if (input.queue.empty())
            m_ActiveWaiting += active ? 1 : -1;
        input.active = active;
    }
    const bool anyAfter = m_ActiveInputs > 0;
    const bool switchDue = active ? !anyBefore : !anyAfter;
    if (!switchDue)
        return;
    m_OutputStreaming = active;
    // A new start lines up on the ticks it brings.
    m_HasFusedTick = false;
    Deliver(std::make_shared<ControlDataSenderStatus>(active));
    RD_LOG(rdhelper::LogLevel::Verbose, boost::wformat(L"%sSwitch OutputStreaming to %d") % m_LogPrefix % int(active));
}

bool FusionPipe::IsPast(const Data& item) const
{
    // Serial-number order: ticks wrap after 2^32.
    return m_HasFusedTick && item.HasPlaybackTick() && item.GetDataType().IsStreamData() &&
           int32_t(item.GetPlaybackTick() - m_FusedTick) <= 0;
}

bool FusionPipe::EarliestWaitingTick(uint32_t& tick) const
{
    bool found = false;
    for (const Input& input : m_Inputs) {
        if (input.queue.empty())
            continue;
        const Data& oldest = *input.queue.front().item;
        if (!oldest.HasPlaybackTick() || !oldest.GetDataType().IsStreamData())
            continue;
        if (!found || int32_t(oldest.GetPlaybackTick() - tick) < 0)
            tick = oldest.GetPlaybackTick();
        found = true;
    }
    return found;
}

void FusionPipe::Fuse()
{
    auto fused = std::make_shared<FusionData>();
    FusionData::ItemList& items = fused->MutableItems();
    items.reserve(m_Inputs.size());
    uint32_t tick = 0;
    const bool byTick = EarliestWaitingTick(tick);
    int64_t timestamp = std::numeric_limits<int64_t>::max();
    for (Input& input : m_Inputs) {
        if (input.queue.empty())
            continue;
        const Data& front = *input.queue.front().item;
        // A frame of a later tick waits for the fusion of its own.
        if (byTick && front.HasPlaybackTick() && front.GetPlaybackTick() != tick && front.GetDataType().IsStreamData())
            continue;
        DataPtr oldest = PopOldest(input);
        if (!oldest->GetDataType().IsStreamData())
            continue;
        timestamp = std::min(timestamp, oldest->GetTimestamp());
        items.push_back(std::move(oldest));
    }
    if (byTick) {
        m_FusedTick = tick;
        m_HasFusedTick = true;
    }
    fused->SetTimestamp(timestamp);
    fused->SetSequenceNumber(m_FusionCount);
    // Wraps rather than overflows after 2^31 fused items.
    m_FusionCount = int32_t(uint32_t(m_FusionCount) + 1u);
    Deliver(std::move(fused));
}

void FusionPipe::Deliver(DataPtr&& item)
{
    if (!m_Output)
        return;
    bool post = false;
    {
        const std::lock_guard<std::mutex> lock(m_OutputLock);
        if (DropOldestAtBound(m_OutputQueue, [](const DataPtr& queued) { return !IsControl(queued); }))
            RD_LOG_LIMITED(m_Limiter, L"FusionPipe output behind", rdhelper::LogLevel::Warning,
                           (boost::wformat(L"%1%%2% items wait for the output, the oldest was dropped") %
                            m_LogPrefix % kMaxWaitingItems)
                               .str());
        PushGrowing(m_OutputQueue, std::move(item));
        post = !m_OutputPosted;
        m_OutputPosted = true;
    }
    if (post)
        m_OutputStrand->post(DrainHandler{shared_from_this(), &m_OutputSlot, &FusionPipe::DrainOutput});
}

void FusionPipe::DrainOutput()
{
    // The output strand runs one drain at a time, so the draining buffer is this drain's alone.
    for (int handed = 0; handed < kPostedStepBudget;) {
        if (m_OutputStrand->context().stopped())
            return;
        {
            const std::lock_guard<std::mutex> lock(m_OutputLock);
            if (m_OutputQueue.empty()) {
                m_OutputPosted = false;
                return;
            }
            m_OutputDraining.swap(m_OutputQueue);
        }
        for (const DataPtr& item : m_OutputDraining)
            m_Output->Process(item);
        handed += int(m_OutputDraining.size());
        m_OutputDraining.clear();
    }
    m_OutputStrand->post(DrainHandler{shared_from_this(), &m_OutputSlot, &FusionPipe::DrainOutput});
}

} // namespace MultimediaPipeline
