// One channel of signed 16-bit samples: the frame that capture, preprocessing, the noise gate,
// the codecs, the mixer, the splitter and the merger pass around. The samples are handed along,
// not copied; only Clone and CopyFrom copy them. A frame from Create holds its samples in its own
// block (one block per frame, the splitter makes two per input); one from the constructors holds
// them in a shared block of their own.
#pragma once

#include "media/audio/AudioFrame.h"
#include "media/audio/DataTypeAudioFrame.h"
#include "media/audio/SampleBuffer.h"

#include <cstdint>
#include <memory>

namespace rdmultimedia {

class AudioFrameMonoPCMInt16 : public AudioFrame {
public:
    static constexpr int kKind = MultimediaPipeline::DataKind::MonoPCMFrame;

    // A buffer of `sampleCount` samples (not zero-filled) and a one-channel 16-bit type whose
    // duration is the whole milliseconds of the count at the rate.
    AudioFrameMonoPCMInt16(uint32_t sampleRate, uint32_t sampleCount);
    // Samples per frame of the type; the type is kept as given, its channel count included.
    explicit AudioFrameMonoPCMInt16(const DataTypeAudioFramePCM& type);
    // The first constructor's frame in one block of this thread's frame block cache, with its
    // reference counts and its samples: for the stages that make a frame per item.
    static std::shared_ptr<AudioFrameMonoPCMInt16> Create(uint32_t sampleRate, uint32_t sampleCount);
    // The second constructor's frame, made the same way: a stage that makes several frames of one
    // format builds their type once.
    static std::shared_ptr<AudioFrameMonoPCMInt16> Create(const DataTypeAudioFramePCM& type);
    // The type the first constructor gives a frame of `sampleCount` samples at `sampleRate`.
    static DataTypeAudioFramePCM MonoType(uint32_t sampleRate, uint32_t sampleCount);

    const MultimediaPipeline::DataType& GetDataType() const override { return m_Type; }
    int GetKind() const override { return kKind; }
    MultimediaPipeline::Data* Clone() const override;
    MultimediaPipeline::Data* CreateEmpty() const override;
    // The header, then as many samples as this frame holds from another mono frame; where the
    // source holds fewer, the rest is silence.
    void CopyFrom(const MultimediaPipeline::Data& source) override;

    const DataTypeAudioFramePCM& GetAudioType() const { return m_Type; }
    uint32_t GetSampleRate() const { return m_Type.GetSampleRate(); }
    // The samples for a holder that may keep them once the frame is gone. Those of a frame from
    // Create live in the frame's own block: the result shares the frame's reference counts and so
    // keeps that block, with no pointer of the frame to itself.
    static SampleBuffer SamplesOf(const std::shared_ptr<const AudioFrameMonoPCMInt16>& frame);
    uint32_t GetSampleCount() const { return m_SampleCount; }
    int16_t* SampleData() { return m_Data; }
    const int16_t* SampleData() const { return m_Data; }

    // Lets only Create reach the constructor for samples in the frame's block.
    struct InBlock {
        explicit InBlock() = default;
    };
    // `*samples` points at room for the type's samples per frame that outlives the frame.
    AudioFrameMonoPCMInt16(InBlock, const DataTypeAudioFramePCM& type, void* const* samples);

private:
    uint32_t m_SampleCount;
    int16_t* m_Data;
    // Empty when the samples live in the frame's own block.
    std::shared_ptr<int16_t[]> m_Samples;
    DataTypeAudioFramePCM m_Type;
};

} // namespace rdmultimedia
