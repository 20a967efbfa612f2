// The PCM reframe filter and the data splitter over 10^6 frames of 320 samples (20 ms of 16 kHz
// voice), each beside memcpy of the same samples in alternating batches (PairedBatches.h).
// Reframe: 320-sample frames re-cut into 960-sample frames, and into 320-sample frames one frame
// late. Splitter: each frame cut into 2 frames of 160 by a splitter that copies the samples, as
// the voice receive path's does. Target: each within 2 times memcpy. Counted: calls of operator
// new per input frame (the reframe's ring is allocated once; the frames come from the frame block
// cache and the splitter writes its parts into the filter's own list: none is expected).
#include "media/audio/AudioFrameMonoPCMInt16.h"
#include "media/audio/AudioFramePCMInt16.h"
#include "media/audio/FrameBlockCache.h"
#include "media/pipeline/DataSplitterFilter.h"
#include "media/pipeline/PCMAudioDataReframeFilter.h"
#include "media/pipeline/PipeInterfaces.h"
#include "media/pipeline/PipelineFactory.h"

#include "support/CountingAllocator.h"
#include "support/PairedBatches.h"
#include "support/TargetVerdicts.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <vector>

namespace {

using namespace MultimediaPipeline;
using rdmultimedia::AudioFrameMonoPCMInt16;
using rdmultimedia::AudioFramePCMInt16;
using rdmultimedia::DataTypeAudioFramePCM;

constexpr uint32_t kSamples = 320;
constexpr int kFramesPerBatch = 1000;
// Two batches of ours per iteration: 10^6 frames through each stage.
constexpr int kIterations = 500;
// The input frames cycle through a set that fits the caches, as a live stream's recent frames do.
constexpr size_t kInputFrames = 256;

DataTypeAudioFramePCM VoiceType(uint32_t samples)
{
    DataTypeAudioFramePCM type;
    type.SetSamplesPerFrameAndSampleRate(samples, 16000);
    type.SetBytesPerSample(2);
    return type;
}

template <class Frame>
std::vector<DataPtr> InputFrames(const std::function<std::shared_ptr<Frame>()>& make)
{
    std::vector<DataPtr> frames;
    for (size_t i = 0; i < kInputFrames; ++i) {
        auto frame = make();
        std::iota(frame->SampleData(), frame->SampleData() + frame->GetSampleCount(), int16_t(i));
        frame->SetFrameState(1);
        frame->SetSequenceNumber(int32_t(i));
        frames.push_back(frame);
    }
    return frames;
}

// The yardstick: the samples of the same input frames copied once.
class SampleCopy {
public:
    explicit SampleCopy(const std::vector<DataPtr>& frames) : m_Frames(frames), m_Destination(kSamples) {}
    void Run()
    {
        const auto& frame = static_cast<const rdmultimedia::AudioFrame&>(*m_Frames[m_Next++ % m_Frames.size()]);
        const int16_t* samples = frame.GetKind() == AudioFramePCMInt16::kKind
                                     ? static_cast<const AudioFramePCMInt16&>(frame).SampleData()
                                     : static_cast<const AudioFrameMonoPCMInt16&>(frame).SampleData();
        std::memcpy(m_Destination.data(), samples, kSamples * sizeof(int16_t));
        benchmark::ClobberMemory();
    }

private:
    const std::vector<DataPtr>& m_Frames;
    std::vector<int16_t> m_Destination;
    size_t m_Next = 0;
};

// Where the stage's outputs go: counted and dropped, as a pipe would take them over.
struct CountingSink {
    size_t items = 0;
    std::shared_ptr<PipeInputPort> port = std::make_shared<PipeInputPort>([this](const DataPtr& item) {
        benchmark::DoNotOptimize(item.get());
        ++items;
    });
};

// Cuts a mono frame into n frames of count ÷ n samples, copying each part's samples: the parts
// come from the frame block cache, and the parts' type is built again only when the input's rate
// or length changes.
class MonoSplitter : public IDataSplitter {
public:
    std::shared_ptr<FusionData> Split(const DataPtr& item, int parts) override
    {
        auto fused = std::allocate_shared<FusionData>(rdmultimedia::FrameBlockAllocator<FusionData>());
        SplitInto(item, parts, fused->MutableItems());
        return fused;
    }
    // The splitter filter's path: the parts go straight into its list.
    bool SplitInto(const DataPtr& item, int parts, FusionData::ItemList& into) override
    {
        const auto& frame = static_cast<const AudioFrameMonoPCMInt16&>(*item);
        const uint32_t each = frame.GetSampleCount() / uint32_t(parts);
        if (each != m_PartType.GetSamplesPerFrame() || frame.GetSampleRate() != m_PartType.GetSampleRate())
            m_PartType = AudioFrameMonoPCMInt16::MonoType(frame.GetSampleRate(), each);
        const int16_t* source = frame.SampleData();
        for (int i = 0; i < parts; ++i, source += each) {
            auto piece = AudioFrameMonoPCMInt16::Create(m_PartType);
            std::memcpy(piece->SampleData(), source, each * sizeof(int16_t));
            into.push_back(std::move(piece));
        }
        return true;
    }
    bool CanSplit(int kind) const override { return kind == DataKind::MonoPCMFrame; }

private:
    DataTypeAudioFramePCM m_PartType = AudioFrameMonoPCMInt16::MonoType(0, 0);
};

template <class Stage>
void RunStage(benchmark::State& state, Stage& stage, const std::vector<DataPtr>& inputs, CountingSink& sink)
{
    SampleCopy copy(inputs);
    size_t next = 0;
    const size_t allocationsBefore = rdbench::g_allocations;
    rdbench::RunPairedBatches(state, kFramesPerBatch, int64_t(kSamples * sizeof(int16_t)),
                              [&] { stage.Process(inputs[next++ % inputs.size()]); }, [&] { copy.Run(); });
    // The yardstick allocates nothing: every allocation counted is the stage's.
    const double frames = double(next);
    state.counters["allocations_per_frame"] = double(rdbench::g_allocations - allocationsBefore) / frames;
    state.counters["outputs_per_frame"] = double(sink.items) / frames;
}

void BM_Reframe(benchmark::State& state)
{
    const auto output = uint32_t(state.range(0));
    PipelineFactory factory(nullptr, true);
    const auto filter = PCMAudioDataReframeFilter::Create(VoiceType(output), VoiceType(kSamples), factory);
    CountingSink sink;
    filter->SetOutput(sink.port);
    const std::vector<DataPtr> inputs = InputFrames<AudioFramePCMInt16>(
        [] { return std::make_shared<AudioFramePCMInt16>(VoiceType(kSamples)); });
    RunStage(state, *filter, inputs, sink);
}

void BM_Splitter(benchmark::State& state)
{
    const auto filter = DataSplitterFilter::Create(uint32_t(state.range(0)));
    CountingSink sink;
    filter->SetOutput(sink.port);
    filter->SetSplitter(std::make_shared<MonoSplitter>());
    const std::vector<DataPtr> inputs = InputFrames<AudioFrameMonoPCMInt16>(
        [] { return std::make_shared<AudioFrameMonoPCMInt16>(16000, kSamples); });
    RunStage(state, *filter, inputs, sink);
}

} // namespace

BENCHMARK(BM_Reframe)->Arg(960)->Arg(320)->Iterations(kIterations);
BENCHMARK(BM_Splitter)->Arg(2)->Iterations(kIterations);

int main(int argc, char** argv)
{
    return rdbench::RunWithTargets(argc, argv,
                                   {{"BM_Reframe/960", "reframe 320 -> 960 samples beside memcpy of the samples", 2.0},
                                    {"BM_Reframe/320", "reframe 320 -> 320 samples beside memcpy of the samples", 2.0},
                                    {"BM_Splitter/2", "splitter 320 -> 2 x 160 samples beside memcpy of the samples", 2.0}});
}
