// A partner's codec parameters and packets into the Theora decoder: the parameters of a real
// encoder with the size and any header replaced by the input, then packets cut from the rest.
// Every decoded picture is converted for a view, so a plane smaller than its frame says is caught.
#include "core/BCommand.h"
#include "media/video/CVideoCodecTheora.h"
#include "media/video/CVideoFrame.h"
#include "../support/QuietLogging.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

using rdmultimedia::CVideoCodecTheora;
using rdmultimedia::CVideoFrame;

namespace {

const rdhelper::BCommand& RealParameters()
{
    static const std::shared_ptr<rdhelper::BCommand> parameters = [] {
        rdmultimedia::VideoFormat format;
        format.pixelFormat = rdmultimedia::RDC_YV12;
        format.width = 64;
        format.height = 48;
        std::shared_ptr<rdmultimedia::IVideoCodec> encoder;
        std::shared_ptr<rdhelper::BCommand> made;
        rdmultimedia::CreateVideoEncoder(encoder, made, rdmultimedia::kVideoCodecTheora, format);
        return made;
    }();
    return *parameters;
}

uint32_t Read16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    RealParameters();
    return 0;
}

// Input: width and height (2 bytes each), which header to replace (1 byte: 10, 11, 12, else none)
// and its length (2 bytes) and bytes; then packets, each a 2-byte length and its bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 7)
        return 0;
    rdhelper::BCommand parameters(RealParameters());
    parameters.SetParamU32(CVideoCodecTheora::ParamWidth, Read16(data));
    parameters.SetParamU32(CVideoCodecTheora::ParamHeight, Read16(data + 2));
    const uint8_t header = data[4];
    size_t at = 7;
    const size_t headerLength = std::min<size_t>(Read16(data + 5), size - at);
    if (header >= 10 && header <= 12)
        parameters.SetParam(header, data + at, int32_t(headerLength));
    at += headerLength;
    std::shared_ptr<rdmultimedia::IVideoCodec> decoder;
    rdmultimedia::CreateVideoDecoder(decoder, parameters);
    if (!decoder)
        return 0;
    CVideoFrame view(rdmultimedia::RDC_RGB_32);
    while (at + 2 <= size) {
        const size_t length = std::min<size_t>(Read16(data + at), size - at - 2);
        // Each packet in an array of its own size, so that a read past it is caught.
        std::vector<uint8_t> packet(data + at + 2, data + at + 2 + length);
        at += 2 + length;
        if (const auto picture = decoder->Process(CVideoFrame(packet.data(), uint32_t(packet.size()), false)))
            view.ConvertFrom(*picture);
    }
    return 0;
}
