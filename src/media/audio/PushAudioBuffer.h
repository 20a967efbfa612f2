// The playback end of the voice receive pipeline: samples pushed into it go to the process's
// audio unit's playback ring, and every period of sound the unit takes ticks the pipeline's clock
// once, so the pipeline produces as fast as the device plays. A period counts every channel.
// Made by the playback sink filter, one per playback start.
#pragma once

#include "media/audio/AudioFormat.h"
#include "media/audio/IPipelineSinkBuffer.h"

#include <memory>
#include <string>

namespace rdmultimedia {

class AudioUnitImpl;

class PushAudioBuffer : public IPipelineSinkBuffer {
public:
    // The period's milliseconds are truncated to whole ones.
    static std::shared_ptr<PushAudioBuffer> Create(const AudioFormat& format, double periodMilliseconds);
    ~PushAudioBuffer() override;

    // False for a format whose period holds no sample.
    bool Start(const AudioDeviceIdentifier& outputDevice, const AudioDeviceIdentifier& inputDevice) override;
    uint32_t GetBufferedSamples() override;
    int QueryState() override { return 0; }
    bool Push(const int16_t* samples, int count) override;
    void SetClock(const std::shared_ptr<MultimediaPipeline::Clock>& clock) override;
    int SetRunning(bool on) override;
    void SetActive(bool active) override { m_active = active; }
    void SetVolume(int32_t) override {}
    bool TakeUnderrunFlag() override { return false; }
    int ResizeBuffer(int bytes) override;
    void SetName(const std::wstring& prefix) override;
    void SetVolumeObserver(VolumeObserver) override {}

    // What the unit's render path calls with the bytes it takes: ticks the clock once per whole
    // period and carries the rest; returns the ticks.
    uint32_t OnDeviceConsumed(uint32_t bytes);

    uint32_t GetPeriodBytes() const { return m_periodBytes; }
    bool IsActive() const { return m_active; }
    const std::wstring& GetLogPrefix() const { return m_logPrefix; }
    const std::shared_ptr<AudioUnitImpl>& GetUnit() const { return m_unit; }

private:
    struct Pacer;

    PushAudioBuffer(const AudioFormat& format, double periodMilliseconds);

    const std::shared_ptr<AudioUnitImpl> m_unit;
    const AudioFormat m_format;
    const uint32_t m_period;
    const uint32_t m_periodSamples;
    const uint32_t m_periodBytes;
    // The render thread's part: kept by the handler on the unit, so that a handler still running
    // when this buffer goes touches nothing freed.
    const std::shared_ptr<Pacer> m_pacer;
    const void* m_handlerToken = nullptr;
    bool m_active = false;
    std::wstring m_name;
    std::wstring m_logPrefix;
};

} // namespace rdmultimedia
