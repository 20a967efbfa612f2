// The base of the audio items of a media graph: the pipeline item's header plus the mark that an
// encoded frame is to be decoded from the next packet's error-correction data (set by the
// jitter-buffer filter, read by the decoder) and the capture gain that the capture stage attaches
// for the noise gate.
#pragma once

#include "media/pipeline/Data.h"

#include <cstdint>
#include <optional>

namespace rdmultimedia {

class AudioFrame : public MultimediaPipeline::Data {
public:
    int32_t GetDecodeFromNextPacket() const { return m_DecodeFromNextPacket; }
    void SetDecodeFromNextPacket(int32_t value) { m_DecodeFromNextPacket = value; }
    // 0.0 to 1.0 when the capture stage knew it.
    const std::optional<float>& GetCaptureGain() const { return m_CaptureGain; }
    void SetCaptureGain(std::optional<float> gain) { m_CaptureGain = gain; }

    // The header and, from another audio frame, both fields of this class.
    void CopyFrom(const MultimediaPipeline::Data& source) override;

private:
    int32_t m_DecodeFromNextPacket = 0;
    std::optional<float> m_CaptureGain;
};

} // namespace rdmultimedia
