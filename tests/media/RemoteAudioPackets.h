// Remote-audio commands as the controlled side sends them, for the player and receiver tests: the
// init command 74 and data commands 73 of 23 Opus frames of 2.5 ms made from a tone.
#pragma once

#include "core/BCommand.h"
#include "media/audio/CEncodedAudioData.h"
#include "media/codecs/AudioCodecFactory.h"
#include "media/codecs/IAudioCodec.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace rdtest {

constexpr uint32_t kRemoteAudioFrames = 23;

inline std::shared_ptr<rdhelper::BCommand> RemoteAudioInit(uint32_t channels, uint32_t sampleRate = 48000,
                                                           uint32_t framesPerPacket = kRemoteAudioFrames,
                                                           uint32_t frameSize = 0)
{
    auto command = std::make_shared<rdhelper::BCommand>(74, uint8_t(rdhelper::BCommand::ClassSession));
    command->SetParamU32(rdhelper::BCommand::ParamStreamSelector, 1);
    command->SetParamU32(1, 6);
    command->SetParamU32(2, frameSize ? frameSize : 120 * channels);
    command->SetParamU32(3, channels);
    command->SetParamU32(4, sampleRate);
    command->SetParamU32(5, framesPerPacket);
    return command;
}

// Encodes a 1 kHz tone (the same signal on every channel) in packets of 23 frames of 2.5 ms.
class RemoteAudioTone {
public:
    explicit RemoteAudioTone(uint32_t channels) : m_channels(channels)
    {
        rdmultimedia::OpusInitData init;
        init.frameSize = 120 * channels;
        init.sampleRate = 48000;
        init.channels = channels;
        init.quality = 64000 * channels;
        init.framesPerPacket = kRemoteAudioFrames;
        init.application = rdmultimedia::OpusInitData::kApplicationAudio;
        std::shared_ptr<rdhelper::BCommand> written;
        rdmultimedia::CreateAudioCodec(m_encoder, written, 6, init);
        if (!m_encoder)
            throw std::runtime_error("no Opus encoder");
    }

    rdhelper::ByteArrayTuple NextPacket()
    {
        rdmultimedia::CEncodedAudioData block;
        std::vector<int16_t> frame(120 * m_channels);
        std::vector<uint8_t> encoded(4000);
        for (uint32_t f = 0; f < kRemoteAudioFrames; ++f) {
            for (uint32_t i = 0; i < 120; ++i, ++m_time) {
                for (uint32_t c = 0; c < m_channels; ++c)
                    frame[i * m_channels + c] = int16_t(8000 * std::sin(2 * M_PI * 1000 * double(m_time) / 48000));
            }
            const int length = m_encoder->Process(frame.data(), encoded.data(), int(frame.size() * 2),
                                                  unsigned(encoded.size()), false);
            if (length <= 0)
                throw std::runtime_error("Opus encoding failed");
            std::shared_ptr<uint8_t[]> bytes(new uint8_t[length]);
            std::copy(encoded.begin(), encoded.begin() + length, bytes.get());
            block.Append(bytes, uint32_t(length));
        }
        rdhelper::BCommand carrier(73);
        block.WriteToCommand(carrier, 2);
        return carrier.GetParam(2);
    }

private:
    uint32_t m_channels;
    uint64_t m_time = 0;
    std::shared_ptr<rdmultimedia::IAudioCodec> m_encoder;
};

inline rdhelper::BCommand RemoteAudioData(const rdhelper::ParticipantIdentifier& source, uint32_t streamId, int32_t packetId,
                                          const rdhelper::ByteArrayTuple& payload)
{
    rdhelper::BCommand command(73, uint8_t(rdhelper::BCommand::ClassSession));
    command.SetParamU32(rdhelper::BCommand::ParamStreamId, streamId);
    command.SetParamInt32(1, packetId);
    command.SetParamBuffer(2, payload);
    command.SetParamInt64(3, 0);
    command.SetParticipantId(source);
    return command;
}

// Bytes laid out by hand, for payloads no sender makes.
inline rdhelper::ByteArrayTuple RawPayload(const std::vector<uint8_t>& bytes)
{
    auto payload = rdhelper::ByteArrayTuple::Allocate(uint32_t(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), payload.data.get());
    return payload;
}

} // namespace rdtest
