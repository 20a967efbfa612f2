/*
 * Decodes a packet's block frame by frame into fixed slots of one output frame that starts out
 * silent. A packet in another state than 1, or a missing codec, skips the decoding, so the silence
 * goes out with the packet's sequence number. Items of another kind pass through unchanged.
 */
#include "media/remoteaudio/RemoteAudioDecoderProcessor.h"

#include "core/WallClock.h"
#include "media/audio/AudioFrameEncoded.h"
#include "media/audio/AudioFramePCMInt16.h"
#include "media/audio/CEncodedAudioData.h"
#include "media/codecs/IAudioCodec.h"

#include <algorithm>

namespace rdmultimedia {

RemoteAudioDecoderProcessor::RemoteAudioDecoderProcessor(std::shared_ptr<IAudioCodec> codec,
                                                         const DataTypeAudioFramePCM& outputType)
    : m_Codec(std::move(codec)), m_OutputType(outputType)
{
}

MultimediaPipeline::DataPtr RemoteAudioDecoderProcessor::Process(const MultimediaPipeline::DataPtr& item)
{
    if (!item || item->GetKind() != AudioFrameEncoded::kKind)
        return item;
    const auto& encoded = static_cast<const AudioFrameEncoded&>(*item);
    auto frame = AudioFramePCMInt16::Create(m_OutputType);
    int16_t* const samples = frame->SampleData();
    const std::size_t total = frame->GetSampleCount();
    // Whatever no frame of the packet fills stays silent.
    std::fill(samples, samples + total, int16_t(0));
    if (encoded.GetFrameState() == 1 && m_Codec && m_Codec->GetFrameSize() > 0) {
        const std::size_t frameSamples = std::size_t(m_Codec->GetFrameSize());
        CEncodedAudioData block(encoded.GetEncodedData());
        uint16_t length = 0;
        // A slot must fit whole. With a frame size of 240 and 5520 output samples, k runs from 0
        // to 22 and a 24th encoded frame would be left unread.
        for (std::size_t k = 0; (k + 1) * frameSamples <= total; ++k) {
            const uint8_t* bytes = block.GetNextFrame(length);
            if (!bytes || length == 0)
                break;
            int16_t* const into = samples + k * frameSamples;
            // The output room is given in bytes, two per sample: 240 samples make 480.
            const int result = m_Codec->Process(bytes, into, length, unsigned(frameSamples * 2), false);
            // A frame that fails to decode silences its own slot, whatever was written there, and
            // the later frames keep their places.
            if (result <= 0)
                std::fill(into, into + frameSamples, int16_t(0));
        }
        frame->SetTimestamp(encoded.GetTimestamp());
    } else {
        frame->SetTimestamp(rdhelper::GetTimeOfDayMicroseconds());
    }
    // Silence is marked 1 as well, like a decoded frame.
    frame->SetFrameState(1);
    frame->SetSequenceNumber(encoded.GetSequenceNumber());
    return frame;
}

} // namespace rdmultimedia
