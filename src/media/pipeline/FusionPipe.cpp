#include "media/pipeline/FusionPipe.h"

#include "core/Logging.h"
#include "media/pipeline/PipelineFactory.h"

#include <boost/format.hpp>

#include <limits>

namespace MultimediaPipeline {

namespace {

const ControlDataSenderStatus* AsSenderStatus(const DataPtr& item)
{
    return item->GetKind() == DataKind::SenderStatus ? dynamic_cast<const ControlDataSenderStatus*>(item.get())
                                                     : nullptr;
}

} // namespace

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
      m_Limiter([this] { return m_LogPrefix; })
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
    m_ProcessingStrand->post([self, number, weakPort = std::weak_ptr<PipeInputPort>(port)] {
        Input& input = self->m_Inputs[number];
        input.port = weakPort;
    });
    return port;
}

void FusionPipe::RemoveInputPort(const std::shared_ptr<PipeInputPort>& port)
{
    if (!port)
        return;
    port->Push(std::make_shared<ControlDataSenderStatus>(false));
    m_ProcessingStrand->dispatch([self = shared_from_this(), port] {
        for (auto it = self->m_Inputs.begin(); it != self->m_Inputs.end(); ++it) {
            if (!it->second.port.owner_before(port) && !port.owner_before(it->second.port)) {
                const Input& input = it->second;
                if (input.active) {
                    --self->m_ActiveInputs;
                    if (input.queue.empty())
                        --self->m_ActiveWaiting;
                }
                self->m_Inputs.erase(it);
                return;
            }
        }
    });
}

void FusionPipe::Receive(const std::shared_ptr<FusionPipe>& self, int32_t input, const DataPtr& item)
{
    if (!item || item->GetKind() == DataKind::Reset)
        return;
    // Dispatched: a pool worker with the strand idle runs the handling at once, so a chain of
    // pool stages feeds the output without a further hand-over. The item moves on into the queue
    // rather than being copied again.
    self->m_ProcessingStrand->dispatch(
        [self, input, item = item]() mutable { self->Handle(input, std::move(item)); });
}

void FusionPipe::Handle(int32_t number, DataPtr&& item)
{
    const auto found = m_Inputs.find(number);
    if (found == m_Inputs.end())
        return;
    Input& input = found->second;
    if (input.queue.full())
        RD_LOG_LIMITED(m_Limiter, L"FusionPipe input full", rdhelper::LogLevel::Warning,
                       (boost::wformat(L"%1%Input %2% holds %3% items, its oldest item was dropped") % m_LogPrefix %
                        number % kInputQueueCapacity)
                           .str());
    if (input.active && input.queue.empty())
        --m_ActiveWaiting;
    // A full buffer overwrites its oldest item without allocating.
    input.queue.push_back(std::move(item));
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
    DataPtr oldest = std::move(input.queue.front());
    input.queue.pop_front();
    if (input.active && input.queue.empty())
        ++m_ActiveWaiting;
    return oldest;
}

void FusionPipe::ControlPass()
{
    for (;;) {
        Input* switched = nullptr;
        bool status = false;
        for (auto& [number, input] : m_Inputs) {
            if (input.queue.empty())
                continue;
            const DataPtr& oldest = input.queue.front();
            if (const ControlDataSenderStatus* senderStatus = AsSenderStatus(oldest)) {
                status = senderStatus->GetStatus();
                PopOldest(input);
                switched = &input;
                break;
            }
            if (oldest->GetKind() == DataKind::EndOfStream)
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
    Deliver(std::make_shared<ControlDataSenderStatus>(active));
    RD_LOG(rdhelper::LogLevel::Verbose, boost::wformat(L"%sSwitch OutputStreaming to %d") % m_LogPrefix % int(active));
}

void FusionPipe::Fuse()
{
    std::vector<DataPtr> items;
    items.reserve(m_Inputs.size());
    int64_t timestamp = std::numeric_limits<int64_t>::max();
    for (auto& [number, input] : m_Inputs) {
        if (input.queue.empty())
            continue;
        DataPtr oldest = PopOldest(input);
        if (!oldest->GetDataType().IsStreamData())
            continue;
        timestamp = std::min(timestamp, oldest->GetTimestamp());
        items.push_back(std::move(oldest));
    }
    auto fused = std::make_shared<FusionData>(std::move(items));
    fused->SetTimestamp(timestamp);
    fused->SetSequenceNumber(m_FusionCount);
    // Wraps rather than overflows after 2^31 fused items.
    m_FusionCount = int32_t(uint32_t(m_FusionCount) + 1u);
    Deliver(fused);
}

void FusionPipe::Deliver(const DataPtr& item)
{
    if (!m_Output)
        return;
    m_OutputStrand->post([output = m_Output, item] { output->Process(item); });
}

} // namespace MultimediaPipeline
