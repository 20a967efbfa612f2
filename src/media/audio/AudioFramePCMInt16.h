// Signed 16-bit samples of one or more channels, interleaved sample by sample: the frame that
// the stereo conversion, the remote-audio decoder and the PCM reframe filter produce. Its sample
// count is always samples per frame × channels of its type. Clone copies it whole, so that a tap
// or a distribution pipe can hand it to several consumers.
#pragma once

#include "media/audio/AudioFrame.h"
#include "media/audio/DataTypeAudioFrame.h"
#include "media/audio/SampleBuffer.h"

#include <cstdint>
#include <memory>

namespace rdmultimedia {

class AudioFramePCMInt16 : public AudioFrame {
public:
    static constexpr int kKind = MultimediaPipeline::DataKind::PCMFrame;

    // Allocates samples per frame × channels samples (not zero-filled).
    explicit AudioFramePCMInt16(const DataTypeAudioFramePCM& type);
    // The same frame in a block of this thread's frame block cache, with its reference counts:
    // for the stages that make a frame per item.
    static std::shared_ptr<AudioFramePCMInt16> Create(const DataTypeAudioFramePCM& type);

    const MultimediaPipeline::DataType& GetDataType() const override { return m_Type; }
    int GetKind() const override { return kKind; }
    // A frame of the same type with the same header and samples, in a buffer of its own.
    MultimediaPipeline::Data* Clone() const override;
    // A frame of the same type, header zero, samples not set.
    MultimediaPipeline::Data* CreateEmpty() const override;
    // The header only; the samples stay as they are.
    void CopyFrom(const MultimediaPipeline::Data& source) override;

    const DataTypeAudioFramePCM& GetAudioType() const { return m_Type; }
    SampleBuffer GetSamples() const { return SampleBuffer{m_SampleCount, m_Samples}; }
    uint32_t GetSampleCount() const { return m_SampleCount; }
    int16_t* SampleData() { return m_Samples.get(); }
    const int16_t* SampleData() const { return m_Samples.get(); }

private:
    DataTypeAudioFramePCM m_Type;
    uint32_t m_SampleCount;
    std::shared_ptr<int16_t[]> m_Samples;
};

} // namespace rdmultimedia
