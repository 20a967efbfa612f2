// The descriptors of audio frames: sample rate, frame duration, samples per frame and channels,
// and for linear PCM the bytes per sample. Filters read a frame's descriptor to size buffers;
// pipeline builders make one for the format a stage must produce. Plain values, copied whole.
#pragma once

#include "media/audio/AudioFormat.h"
#include "media/pipeline/Data.h"

#include <cstdint>

namespace rdmultimedia {

class DataTypeAudioFrame : public MultimediaPipeline::DataTypeStreamData {
public:
    uint32_t GetSampleRate() const { return m_SampleRate; }
    // Both setters recompute the samples per frame: rate × duration ÷ 1000, each step truncated.
    void SetSampleRate(uint32_t rate);
    double GetFrameDuration() const { return m_FrameDuration; }
    void SetFrameDuration(double milliseconds);
    uint32_t GetChannels() const { return m_Channels; }
    // Samples per frame count one channel and stay as they are.
    void SetChannels(uint32_t channels) { m_Channels = channels; }
    // Samples per channel in one frame.
    uint32_t GetSamplesPerFrame() const { return m_SamplesPerFrame; }
    // The duration becomes the whole milliseconds of samples × 1000 ÷ rate (0 for a rate of 0).
    void SetSamplesPerFrameAndSampleRate(uint32_t samples, uint32_t rate);

private:
    void ComputeSamplesPerFrame();

    uint32_t m_SampleRate = 0;
    double m_FrameDuration = 0.0;
    uint32_t m_SamplesPerFrame = 0;
    uint32_t m_Channels = 1;
};

class DataTypeAudioFramePCM : public DataTypeAudioFrame {
public:
    static constexpr int kTypeId = MultimediaPipeline::DataTypeId::AudioFramePCM;

    int GetTypeId() const override { return kTypeId; }

    uint32_t GetBytesPerSample() const { return bytesPerSample; }
    void SetBytesPerSample(uint32_t bytes) { bytesPerSample = bytes; }
    uint32_t GetFrameSizeInBytes() const { return bytesPerSample * GetSamplesPerFrame() * GetChannels(); }
    // Samples of all channels in one frame.
    uint32_t GetSamplesPerFrameAllChannels() const { return GetSamplesPerFrame() * GetChannels(); }

    bool GetFirstFlag() const { return firstFlag; }
    bool GetSecondFlag() const { return secondFlag; }
    void SetSecondFlag(bool value) { secondFlag = value; }

    static DataTypeAudioFramePCM FromAudioFormat(const AudioFormat& format, double frameDurationMilliseconds);
    AudioFormat ToAudioFormat() const;

    bool operator==(const DataTypeAudioFramePCM& other) const;

    // Read directly by the filters that copy the format.
    uint32_t bytesPerSample = 0;

private:
    bool firstFlag = false; // carried with the descriptor; never set
    bool secondFlag = false;
};

} // namespace rdmultimedia
