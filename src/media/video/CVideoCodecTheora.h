// The Theora encoder and decoder behind IVideoCodec, over libtheora's legacy interface. The
// encoder also makes the codec-parameter command (type 41) that a receiver builds its decoder from.
#pragma once

#include "media/video/IVideoCodec.h"

#include <cstdint>
#include <memory>

namespace rdhelper {
class BCommand;
class LogRepeatLimiter;
}

namespace rdmultimedia {

class CVideoCodecTheora : public IVideoCodec {
public:
    static constexpr uint8_t kTypeCodecParameters = 41;
    static constexpr uint32_t kVideoCommandValue = 5;
    static constexpr uint8_t ParamMarker = 244;
    static constexpr uint8_t ParamCodecType = 1;
    static constexpr uint8_t ParamWidth = 30;
    static constexpr uint8_t ParamHeight = 31;
    static constexpr uint8_t ParamHeaderIdentification = 10;
    static constexpr uint8_t ParamHeaderComment = 11;
    static constexpr uint8_t ParamHeaderTables = 12;
    // The largest picture a partner's stream may announce.
    static constexpr uint32_t kMaxDecodeWidth = 1024;
    static constexpr uint32_t kMaxDecodeHeight = 768;

    // An encoder for `format`; `parameters` receives its codec-parameter command.
    CVideoCodecTheora(const VideoFormat& format, std::shared_ptr<rdhelper::BCommand>& parameters);
    // A decoder for a partner's codec-parameter command; not ready when the command is unusable.
    explicit CVideoCodecTheora(const rdhelper::BCommand& parameters, rdhelper::LogRepeatLimiter* limiter = nullptr);
    ~CVideoCodecTheora() override;

    VideoFormat GetVideoFormat() const override { return m_format; }
    std::shared_ptr<CVideoFrame> Process(const CVideoFrame& frame) override;

private:
    enum Mode { kEncoder = 1, kDecoder = 2 };

    bool SetUpDecoder(const rdhelper::BCommand& parameters, rdhelper::LogRepeatLimiter* limiter);
    std::shared_ptr<CVideoFrame> Encode(const CVideoFrame& frame);
    std::shared_ptr<CVideoFrame> Decode(const CVideoFrame& frame);

    // libtheora's state, which its header declares without a tag.
    struct State;

    Mode m_mode;
    int m_codecType = kVideoCodecTheora;
    std::unique_ptr<State> m_state;
    bool m_stateMade = false;
    VideoFormat m_format;
    std::unique_ptr<CVideoFrame> m_staging;
};

} // namespace rdmultimedia
