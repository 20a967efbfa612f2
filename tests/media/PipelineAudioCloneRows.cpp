// The audio frames' rows of the item copy table (PipelineDataTest): a clone holds the same
// samples (or encoded bytes) in a buffer of its own, an empty frame keeps the type and its sample
// count and holds no bytes.
#include "PipelineCloneCases.h"

#include "media/audio/AudioFrameEncoded.h"
#include "media/audio/AudioFrameMonoPCMInt16.h"
#include "media/audio/AudioFramePCMInt16.h"

#include <algorithm>
#include <numeric>

namespace {

using MultimediaPipeline::Data;
using rdmultimedia::AudioFrameMonoPCMInt16;
using rdmultimedia::AudioFramePCMInt16;

template <class Frame>
bool SameSamples(const Data& a, const Data& b)
{
    const auto& original = dynamic_cast<const Frame&>(a);
    const auto& copy = dynamic_cast<const Frame&>(b);
    return original.GetSampleCount() == copy.GetSampleCount() && original.SampleData() != copy.SampleData() &&
           std::equal(original.SampleData(), original.SampleData() + original.GetSampleCount(), copy.SampleData());
}

template <class Frame>
void Stamp(Frame& frame)
{
    std::iota(frame.SampleData(), frame.SampleData() + frame.GetSampleCount(), int16_t(-7));
    frame.SetTimestamp(99);
    frame.SetFrameState(1);
    frame.SetSequenceNumber(5);
}

const bool kAudioRows = [] {
    auto& rows = rdtest::media::ExtraCloneCases();
    rows.push_back({"MonoPCMFrame", MultimediaPipeline::DataKind::MonoPCMFrame, MultimediaPipeline::DataTypeId::AudioFramePCM,
                    true,
                    [] {
                        auto frame = std::make_shared<AudioFrameMonoPCMInt16>(16000, 320);
                        Stamp(*frame);
                        return frame;
                    },
                    SameSamples<AudioFrameMonoPCMInt16>,
                    [](const Data& copy) { return dynamic_cast<const AudioFrameMonoPCMInt16&>(copy).GetSampleCount() == 320; },
                    true});
    rows.push_back({"PCMFrame", MultimediaPipeline::DataKind::PCMFrame, MultimediaPipeline::DataTypeId::AudioFramePCM, true,
                    [] {
                        rdmultimedia::DataTypeAudioFramePCM type;
                        type.SetSamplesPerFrameAndSampleRate(480, 48000);
                        type.SetChannels(2);
                        type.SetBytesPerSample(2);
                        auto frame = std::make_shared<AudioFramePCMInt16>(type);
                        Stamp(*frame);
                        return frame;
                    },
                    SameSamples<AudioFramePCMInt16>,
                    [](const Data& copy) { return dynamic_cast<const AudioFramePCMInt16&>(copy).GetSampleCount() == 960; },
                    true});
    rows.push_back({"EncodedFrame", MultimediaPipeline::DataKind::EncodedFrame, MultimediaPipeline::DataTypeId::AudioFrameEncoded,
                    true,
                    [] {
                        auto frame = std::make_shared<rdmultimedia::AudioFrameEncoded>();
                        auto bytes = rdhelper::ByteArrayTuple::Allocate(7);
                        std::iota(bytes.data.get(), bytes.data.get() + 7, uint8_t(3));
                        frame->SetEncodedData(bytes);
                        frame->SetTimestamp(99);
                        frame->SetFrameState(1);
                        frame->SetSequenceNumber(5);
                        return frame;
                    },
                    [](const Data& a, const Data& b) {
                        const auto& original = dynamic_cast<const rdmultimedia::AudioFrameEncoded&>(a).GetEncodedData();
                        const auto& copy = dynamic_cast<const rdmultimedia::AudioFrameEncoded&>(b).GetEncodedData();
                        return original == copy && original.data != copy.data;
                    },
                    [](const Data& copy) { return dynamic_cast<const rdmultimedia::AudioFrameEncoded&>(copy).GetEncodedData().length == 0; },
                    true});
    return true;
}();

} // namespace
