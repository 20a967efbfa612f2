// What the voice capture source and the playback push buffer set on the process's audio unit
// before they start their direction: the format, the frame size, both devices, the handlers and
// the two rings. The callbacks read all of it on the audio thread without a lock: handlers are
// swapped as shared pointers, rings are handed over (RingHandOver), the rest is atomic.
#pragma once

#include "media/audio/AudioDeviceIdentifier.h"
#include "media/audio/AudioFormat.h"
#include "media/audio/RingHandOver.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace rdmultimedia {

class AudioFrameMonoPCMInt16;

class AudioUnitBase {
public:
    using CaptureHandler = std::function<void(const std::shared_ptr<AudioFrameMonoPCMInt16>&)>;
    // The bytes the unit is about to take from the playback ring.
    using RenderRequestHandler = std::function<void(uint32_t bytes)>;

    AudioUnitBase();
    virtual ~AudioUnitBase();
    AudioUnitBase(const AudioUnitBase&) = delete;
    AudioUnitBase& operator=(const AudioUnitBase&) = delete;

    virtual bool StartInput() = 0;
    virtual bool StartOutput() = 0;
    virtual bool StopInput() = 0;
    virtual bool StopOutput() = 0;
    virtual bool IsInputStarted() const = 0;
    virtual bool IsOutputStarted() const = 0;

    void SetFormat(const AudioFormat& format);
    AudioFormat GetFormat() const;
    // Bytes of one frame; half of it is the frame's samples.
    void SetFrameSize(uint32_t bytes);
    void SetPeriodBytes(uint32_t bytes) { SetFrameSize(bytes); }
    uint32_t GetFrameSizeBytes() const { return m_frameBytes.load(std::memory_order_relaxed); }
    uint32_t GetFrameSizeSamples() const { return m_frameSamples.load(std::memory_order_relaxed); }
    void SetOutputDevice(const AudioDeviceIdentifier& device);
    void SetInputDevice(const AudioDeviceIdentifier& device);
    AudioDeviceIdentifier GetOutputDevice() const;
    AudioDeviceIdentifier GetInputDevice() const;

    // Each returns a token that ClearRenderRequestHandler takes, so that an owner removes only
    // the handler it installed.
    const void* SetCaptureHandler(CaptureHandler handler);
    const void* SetRenderRequestHandler(RenderRequestHandler handler);
    void ClearRenderRequestHandler(const void* token);

    // A new empty ring of `length` bytes, rounded up to whole pages; the old one is dropped with
    // what it held (freed once no callback reads it).
    void InitCaptureRing(std::size_t length);
    void InitPlaybackRing(std::size_t length);
    void CreateCaptureRing(std::size_t length) { InitCaptureRing(length); }
    void CreatePlaybackRing(std::size_t length) { InitPlaybackRing(length); }
    // All count × 2 bytes into the playback ring, or nothing and false (no ring, not enough room).
    bool WritePlayback(const int16_t* samples, std::size_t count);
    // Bytes in the playback ring (0 without a ring).
    std::size_t GetPlaybackFill();
    std::size_t PlaybackBytesQueued() { return GetPlaybackFill(); }
    // Lengths of the rings in bytes (0 without a ring).
    std::size_t GetPlaybackRingLength();
    std::size_t GetCaptureRingLength();

    // The sound system's number for a device, 0 when it names none: "UnknownDevice",
    // "InvalidDevice" and an empty identifier without asking the system; the default markers
    // give the device that is the default now. The number is the device's place (from 1) in the
    // system's device list; it holds while the list does not change.
    uint32_t ResolveDeviceID(const AudioDeviceIdentifier& device) const;

protected:
    using SharedCaptureHandler = std::shared_ptr<const CaptureHandler>;
    using SharedRenderHandler = std::shared_ptr<const RenderRequestHandler>;

    RingHandOver m_captureRing;
    RingHandOver m_playbackRing;
    std::atomic<SharedCaptureHandler> m_captureHandler;
    std::atomic<SharedRenderHandler> m_renderHandler;
    std::atomic<uint32_t> m_sampleRate{0};

private:
    mutable std::mutex m_settingsLock;
    AudioFormat m_format;
    AudioDeviceIdentifier m_outputDevice;
    AudioDeviceIdentifier m_inputDevice;
    std::atomic<uint32_t> m_frameBytes{0};
    std::atomic<uint32_t> m_frameSamples{0};
};

} // namespace rdmultimedia
