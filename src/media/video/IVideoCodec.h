// A video encoder or decoder of the camera stream, and the factories that make one: the camera
// encodes with one, each receiving channel decodes with one made from the sender's parameters.
#pragma once

#include "media/video/VideoFormat.h"

#include <memory>

namespace rdhelper {
class BCommand;
class LogRepeatLimiter;
}

namespace rdmultimedia {

class CVideoFrame;

class IVideoCodec {
public:
    virtual ~IVideoCodec() = default;
    virtual VideoFormat GetVideoFormat() const = 0;
    // Empty on failure. Encoded and decoded frames refer to the codec's memory until the next call.
    virtual std::shared_ptr<CVideoFrame> Process(const CVideoFrame& frame) = 0;
    bool IsReady() const { return m_ready; }

protected:
    bool m_ready = false;
};

// The codec types of the codec-parameter command's parameter 1.
constexpr int kVideoCodecTheora = 4;

// Replaces both outputs for a known type; logs and leaves them otherwise.
void CreateVideoEncoder(std::shared_ptr<IVideoCodec>& codec, std::shared_ptr<rdhelper::BCommand>& parameters,
                        int codecType, const VideoFormat& format);
// A partner's refused parameters are logged through `limiter` when one is given.
void CreateVideoDecoder(std::shared_ptr<IVideoCodec>& codec, const rdhelper::BCommand& parameters,
                        rdhelper::LogRepeatLimiter* limiter = nullptr);

} // namespace rdmultimedia
