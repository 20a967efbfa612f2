#include "media/audio/AudioFrame.h"

namespace rdmultimedia {

void AudioFrame::CopyFrom(const MultimediaPipeline::Data& source)
{
    Data::CopyFrom(source);
    if (const auto* frame = dynamic_cast<const AudioFrame*>(&source)) {
        m_DecodeFromNextPacket = frame->m_DecodeFromNextPacket;
        m_CaptureGain = frame->m_CaptureGain;
    }
}

} // namespace rdmultimedia
