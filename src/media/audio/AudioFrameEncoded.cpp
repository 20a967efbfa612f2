/*
 * Builds encoded frames and gives copies a byte array of their own. Clone runs through CopyFrom on
 * a fresh heap frame, while Create takes its block from the frame block cache.
 */
#include "media/audio/AudioFrameEncoded.h"

#include "media/audio/FrameBlockCache.h"

#include <cstring>

namespace rdmultimedia {

std::shared_ptr<AudioFrameEncoded> AudioFrameEncoded::Create()
{
    return std::allocate_shared<AudioFrameEncoded>(FrameBlockAllocator<AudioFrameEncoded>());
}

MultimediaPipeline::Data* AudioFrameEncoded::Clone() const
{
    auto* copy = new AudioFrameEncoded;
    copy->CopyFrom(*this);
    return copy;
}

MultimediaPipeline::Data* AudioFrameEncoded::CreateEmpty() const
{
    auto* empty = new AudioFrameEncoded;
    empty->m_Type = m_Type;
    return empty;
}

void AudioFrameEncoded::CopyFrom(const MultimediaPipeline::Data& source)
{
    AudioFrame::CopyFrom(source);
    const auto* frame = dynamic_cast<const AudioFrameEncoded*>(&source);
    // From a source that is no encoded frame only the audio fields are taken, and the old bytes
    // stay.
    if (!frame || frame == this)
        return;
    const uint32_t length = frame->m_Bytes.length;
    if (length == 0 || !frame->m_Bytes.data) {
        m_Bytes = {};
        return;
    }
    // Filled before m_Bytes is replaced, so other holders of the old array see no change.
    std::shared_ptr<uint8_t[]> bytes(new uint8_t[length]);
    std::memcpy(bytes.get(), frame->m_Bytes.data.get(), length);
    m_Bytes = {length, std::move(bytes)};
}

} // namespace rdmultimedia
