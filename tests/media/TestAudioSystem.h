// A sound system without sound that the test thread drives: PumpRender asks the running duplex
// streams for frames in slices of their period, InjectCapture hands them microphone samples,
// PumpOutputQueue pulls blocks from the running queues, and device changes raise events. Every
// callback runs on the calling thread before the call returns.
#pragma once

#include "platform/audio/IAudioSystem.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace rdtest {

class TestAudioSystem : public rdplatform::IAudioSystem {
public:
    static constexpr const char* kInputUid = "test-input";
    static constexpr const char* kOutputUid = "test-output";

    struct Stream {
        bool duplex = true;
        std::string inputUid;
        std::string outputUid;
        uint32_t sampleRate = 0;
        uint32_t channels = 0;
        std::size_t period = 0;
        rdplatform::AudioFormat format;
        rdplatform::AudioCaptureHandler capture;
        rdplatform::AudioRenderHandler render;
        rdplatform::AudioPullHandler pull;
        rdplatform::AudioStreamState state = rdplatform::AudioStreamState::Opened;
        std::vector<rdplatform::AudioStreamEventHandler> events;
    };

    TestAudioSystem()
    {
        m_devices.push_back({kInputUid, "Test microphone", "Tests", rdplatform::AudioDirection::Input, false});
        m_devices.push_back({kOutputUid, "Test loudspeaker", "Tests", rdplatform::AudioDirection::Output, false});
        m_defaultInput = kInputUid;
        m_defaultOutput = kOutputUid;
    }

    std::string Name() const override { return "test"; }
    rdplatform::AudioDeviceResult DefaultInput() override { return Resolve(rdplatform::kDefaultInputUid); }
    rdplatform::AudioDeviceResult DefaultOutput() override { return Resolve(rdplatform::kDefaultOutputUid); }
    rdplatform::AudioDeviceListResult Devices() override { return {{}, m_devices}; }
    rdplatform::AudioDeviceResult Resolve(const std::string& uid) override
    {
        const std::string wanted = uid == rdplatform::kDefaultInputUid    ? m_defaultInput
                                   : uid == rdplatform::kDefaultOutputUid ? m_defaultOutput
                                                                          : uid;
        for (auto direction : {rdplatform::AudioDirection::Output, rdplatform::AudioDirection::Input})
            for (const auto& device : m_devices)
                if (device.uid == wanted && device.direction == direction)
                    return {{}, device};
        return {rdplatform::AudioStatus::Error(rdplatform::AudioStatusCode::InvalidDevice, "no device " + uid), {}};
    }
    rdplatform::AudioStreamResult OpenDuplex(const std::string& inputUid, const std::string& outputUid,
                                             uint32_t sampleRate, uint32_t channels, std::size_t periodFrames,
                                             rdplatform::AudioCaptureHandler onCapture,
                                             rdplatform::AudioRenderHandler onRender) override
    {
        if (auto failure = TakeFailure())
            return {*failure, nullptr};
        if (!Resolve(inputUid).status.Ok() || !Resolve(outputUid).status.Ok())
            return {rdplatform::AudioStatus::Error(rdplatform::AudioStatusCode::InvalidDevice, "no such device"), nullptr};
        if (sampleRate == 0 || channels == 0)
            return {rdplatform::AudioStatus::Error(rdplatform::AudioStatusCode::InvalidFormat, "bad format"), nullptr};
        auto stream = std::make_shared<Stream>();
        stream->inputUid = inputUid;
        stream->outputUid = outputUid;
        stream->sampleRate = sampleRate;
        stream->channels = channels;
        stream->period = periodFrames;
        stream->capture = std::move(onCapture);
        stream->render = std::move(onRender);
        ++m_duplexOpened;
        return {{}, Track(stream)};
    }
    rdplatform::AudioStreamResult OpenOutputQueue(const std::string& outputUid, const rdplatform::AudioFormat& format,
                                                  std::size_t blockBytes, rdplatform::AudioPullHandler pull) override
    {
        if (auto failure = TakeFailure())
            return {*failure, nullptr};
        const auto device = Resolve(outputUid);
        if (!device.status.Ok() || device.device.direction != rdplatform::AudioDirection::Output)
            return {rdplatform::AudioStatus::Error(rdplatform::AudioStatusCode::InvalidDevice, "no output " + outputUid),
                    nullptr};
        if (format.sampleRate == 0 || format.channels == 0 || format.bitsPerSample != 16)
            return {rdplatform::AudioStatus::Error(rdplatform::AudioStatusCode::InvalidFormat, "bad format"), nullptr};
        if (blockBytes == 0 || (blockBytes & 7) != 0 || blockBytes % format.BytesPerFrame() != 0)
            return {rdplatform::AudioStatus::Error(rdplatform::AudioStatusCode::InvalidBlockSize, "bad block"), nullptr};
        auto stream = std::make_shared<Stream>();
        stream->duplex = false;
        stream->outputUid = outputUid;
        stream->format = format;
        stream->period = blockBytes;
        stream->pull = std::move(pull);
        ++m_queuesOpened;
        return {{}, Track(stream)};
    }
    rdplatform::AudioConnection ConnectDeviceEvents(rdplatform::AudioDeviceEventHandler handler) override
    {
        auto token = std::make_shared<rdplatform::AudioDeviceEventHandler>(std::move(handler));
        m_deviceHandlers.push_back(token);
        return rdplatform::AudioConnection(token);
    }

    void AddDevice(const rdplatform::AudioDevice& device)
    {
        m_devices.push_back(device);
        Raise({rdplatform::AudioDeviceEvent::Kind::Added, device});
    }
    void RemoveDevice(const std::string& uid)
    {
        const auto found = std::find_if(m_devices.begin(), m_devices.end(), [&](const auto& d) { return d.uid == uid; });
        if (found == m_devices.end())
            return;
        const rdplatform::AudioDevice gone = *found;
        m_devices.erase(found);
        Raise({rdplatform::AudioDeviceEvent::Kind::Removed, gone});
    }
    void SetDefault(rdplatform::AudioDirection direction, const std::string& uid)
    {
        (direction == rdplatform::AudioDirection::Input ? m_defaultInput : m_defaultOutput) = uid;
        Raise({rdplatform::AudioDeviceEvent::Kind::DefaultChanged, Resolve(uid).device});
    }
    void FailNextOpen(rdplatform::AudioStatus status) { m_failure = std::move(status); }

    // Frames written by the render handlers in the last PumpRender's last slice.
    std::span<const float> PumpRender(std::size_t frames)
    {
        m_rendered.clear();
        m_written = 0;
        for (const auto& stream : Running(true)) {
            std::size_t left = frames;
            while (left > 0) {
                const std::size_t slice = std::min(left, stream->period ? stream->period : left);
                m_rendered.assign(slice * stream->channels, 0.0f);
                m_written = stream->render(m_rendered.data(), slice);
                std::fill(m_rendered.begin() + std::min(m_written * stream->channels, m_rendered.size()),
                          m_rendered.end(), 0.0f);
                left -= slice;
                m_renderedFrames += slice;
            }
        }
        return m_rendered;
    }
    std::size_t LastRenderWritten() const { return m_written; }
    uint64_t RenderedFrames() const { return m_renderedFrames; }
    void InjectCapture(std::span<const float> samples)
    {
        for (const auto& stream : Running(true)) {
            std::size_t at = 0;
            const std::size_t frames = samples.size() / stream->channels;
            while (at < frames) {
                const std::size_t slice = std::min(frames - at, stream->period ? stream->period : frames);
                stream->capture(samples.data() + at * stream->channels, slice);
                at += slice;
            }
        }
    }
    std::vector<int16_t> PumpOutputQueue(const rdplatform::AudioFormat& format, std::size_t blocks = 1)
    {
        std::vector<int16_t> pulled;
        for (const auto& stream : Running(false)) {
            if (!(stream->format == format))
                continue;
            for (std::size_t i = 0; i < blocks; ++i) {
                std::vector<int16_t> block(stream->period / 2);
                stream->pull(block.data(), stream->period);
                pulled.insert(pulled.end(), block.begin(), block.end());
            }
        }
        return pulled;
    }

    std::size_t DuplexOpened() const { return m_duplexOpened; }
    std::size_t QueuesOpened() const { return m_queuesOpened; }
    std::vector<std::shared_ptr<Stream>> Streams()
    {
        std::erase_if(m_streams, [](const std::weak_ptr<Stream>& s) { return s.expired(); });
        std::vector<std::shared_ptr<Stream>> live;
        for (const auto& weak : m_streams)
            live.push_back(weak.lock());
        return live;
    }

private:
    class Handle : public rdplatform::IAudioStream {
    public:
        explicit Handle(std::shared_ptr<Stream> stream) : m_stream(std::move(stream)) {}
        rdplatform::AudioStatus Start() override
        {
            m_stream->state = rdplatform::AudioStreamState::Running;
            return {};
        }
        rdplatform::AudioStatus Stop() override
        {
            m_stream->state = rdplatform::AudioStreamState::Stopped;
            return {};
        }
        rdplatform::AudioStreamState State() const override { return m_stream->state; }
        rdplatform::AudioDevice Device(rdplatform::AudioDirection) const override { return {}; }
        rdplatform::AudioConnection ConnectEvents(rdplatform::AudioStreamEventHandler handler) override
        {
            m_stream->events.push_back(handler);
            return rdplatform::AudioConnection(std::make_shared<int>(0));
        }

    private:
        const std::shared_ptr<Stream> m_stream;
    };

    std::unique_ptr<rdplatform::IAudioStream> Track(const std::shared_ptr<Stream>& stream)
    {
        m_streams.push_back(stream);
        return std::make_unique<Handle>(stream);
    }
    std::vector<std::shared_ptr<Stream>> Running(bool duplex)
    {
        std::vector<std::shared_ptr<Stream>> running;
        for (const auto& stream : Streams())
            if (stream->duplex == duplex && stream->state == rdplatform::AudioStreamState::Running)
                running.push_back(stream);
        return running;
    }
    std::optional<rdplatform::AudioStatus> TakeFailure()
    {
        if (m_failure.Ok())
            return std::nullopt;
        rdplatform::AudioStatus failure = m_failure;
        m_failure = {};
        return failure;
    }
    void Raise(const rdplatform::AudioDeviceEvent& event)
    {
        std::erase_if(m_deviceHandlers, [](const auto& weak) { return weak.expired(); });
        for (const auto& weak : m_deviceHandlers)
            if (auto handler = weak.lock())
                (*handler)(event);
    }

    std::vector<rdplatform::AudioDevice> m_devices;
    std::string m_defaultInput;
    std::string m_defaultOutput;
    rdplatform::AudioStatus m_failure;
    std::vector<std::weak_ptr<Stream>> m_streams;
    std::vector<std::weak_ptr<rdplatform::AudioDeviceEventHandler>> m_deviceHandlers;
    std::vector<float> m_rendered;
    std::size_t m_written = 0;
    uint64_t m_renderedFrames = 0;
    std::size_t m_duplexOpened = 0;
    std::size_t m_queuesOpened = 0;
};

} // namespace rdtest
