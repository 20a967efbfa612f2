// A partner's codec parameters (41) and video packets (44) into a session's channel map and its
// video receive channels, in any order with resets: parameters of a real encoder with the size,
// the codec type or a header replaced, packets of that encoder or of any bytes. Every picture a
// channel hands on is converted for a view, so a plane smaller than its frame says is caught.
#include "core/BCommand.h"
#include "media/CVideoChannel.h"
#include "media/VideoFrameSink.h"
#include "media/MultiMediaChannels.h"
#include "media/video/CVideoCodecTheora.h"
#include "media/video/CVideoFrame.h"
#include "../support/QuietLogging.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace videochannelcommandsfuzz {

using rdmultimedia::CVideoCodecTheora;
using rdmultimedia::CVideoFrame;

constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 48;
constexpr uint32_t kPackets = 8;
constexpr uint32_t kParticipants = 3;

struct Stream {
    std::shared_ptr<rdhelper::BCommand> parameters;
    std::vector<std::vector<uint8_t>> packets;
};

// The real encoder's parameters and its first packets of a picture that changes each frame.
const Stream& RealStream()
{
    static const Stream stream = [] {
        Stream s;
        rdmultimedia::VideoFormat format;
        format.pixelFormat = rdmultimedia::RDC_YV12;
        format.width = kWidth;
        format.height = kHeight;
        std::shared_ptr<rdmultimedia::IVideoCodec> encoder;
        rdmultimedia::CreateVideoEncoder(encoder, s.parameters, rdmultimedia::kVideoCodecTheora, format);
        std::vector<uint8_t> picture(kWidth * kHeight * 3 / 2);
        for (uint32_t n = 0; n < kPackets; ++n) {
            for (size_t i = 0; i < picture.size(); ++i)
                picture[i] = uint8_t(i * 7 + n * 29);
            const auto packet = encoder->Process(CVideoFrame(format, picture.data(), uint32_t(picture.size()), false));
            s.packets.emplace_back(packet ? packet->GetData() : nullptr,
                                   packet ? packet->GetData() + packet->GetDataSize() : nullptr);
        }
        return s;
    }();
    return stream;
}

class Sink : public rdmultimedia::IVideoFrameSink {
public:
    void SetSession(const SessionPtr&) override {}
    std::shared_ptr<rdshared::CServerClientBase> GetSession() const override { return {}; }
    void OnVideoFrame(const std::shared_ptr<CVideoFrame>& frame, const std::shared_ptr<rdmultimedia::IVideoCodec>&) override
    {
        if (frame->GetWidth() > CVideoCodecTheora::kMaxDecodeWidth ||
            frame->GetHeight() > CVideoCodecTheora::kMaxDecodeHeight)
            std::abort();
        m_view.ConvertFrom(*frame);
    }
    void OnVideoStopped() override {}

private:
    CVideoFrame m_view{rdmultimedia::RDC_RGB_32};
};

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool Has(size_t n) const { return size - at >= n; }
    uint32_t Byte() { return Has(1) ? data[at++] : 0; }
    uint32_t Word() { return Byte() | Byte() << 8; }
    // Up to `length` bytes, in an array of their own size so that a read past them is caught.
    std::vector<uint8_t> Bytes(size_t length)
    {
        length = std::min(length, size - at);
        std::vector<uint8_t> bytes(data + at, data + at + length);
        at += length;
        return bytes;
    }
};

// Codec byte (7 of 8 values give Theora), width and height (2 bytes each), the header to replace
// (10, 11, 12, else none) with a 2-byte length and its bytes.
rdhelper::BCommand Parameters(Reader& in)
{
    rdhelper::BCommand parameters(*RealStream().parameters);
    const uint32_t codec = in.Byte();
    parameters.SetParamU32(CVideoCodecTheora::ParamCodecType, codec % 8 == 7 ? codec : 4);
    parameters.SetParamU32(CVideoCodecTheora::ParamWidth, in.Word());
    parameters.SetParamU32(CVideoCodecTheora::ParamHeight, in.Word());
    const uint32_t header = in.Byte();
    const auto bytes = in.Bytes(in.Word());
    if (header >= 10 && header <= 12)
        parameters.SetParam(uint8_t(header), bytes.data(), int32_t(bytes.size()));
    return parameters;
}

} // namespace videochannelcommandsfuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    videochannelcommandsfuzz::RealStream();
    return 0;
}

// Steps, each an operation byte (low two bits: 41, a 44 of input bytes, a 44 of the real stream,
// a reset) and a participant, then the operation's bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace videochannelcommandsfuzz;
    if (size > 1 << 16)
        return 0;
    Reader in{data, size};
    rdmultimedia::MultiMediaChannels channels;
    while (in.Has(2)) {
        const uint32_t operation = in.Byte();
        const rdhelper::ParticipantIdentifier participant(1, int32_t(in.Byte() % kParticipants));
        switch (operation % 4) {
        case 0: {
            const rdhelper::BCommand parameters = Parameters(in);
            const auto slot = channels.GetVideoChannelSlot(participant);
            if (const auto channel = slot->GetChannel())
                channel->Reinit(parameters);
            else
                slot->SetChannel(std::make_shared<rdmultimedia::CVideoChannel>(std::make_shared<Sink>(), parameters));
            break;
        }
        case 1:
        case 2: {
            const std::vector<uint8_t> packet =
                operation % 4 == 1 ? in.Bytes(in.Word()) : RealStream().packets[in.Byte() % kPackets];
            const auto slot = channels.FindVideoChannelSlot(participant);
            if (const auto channel = slot ? slot->GetChannel() : nullptr)
                channel->DecodePacket(packet.data(), uint32_t(packet.size()));
            break;
        }
        default:
            channels.ResetChannel(participant, in.Byte());
        }
    }
    return 0;
}
