// A camera stream for the receive tests: a Theora encoder's parameter command and the packets of
// the moving scene, frame by frame.
#pragma once

#include "core/BCommand.h"
#include "media/video/IVideoCodec.h"
#include "media/video/VideoPictures.h"

#include <memory>
#include <vector>

namespace rdtest {

struct TheoraStream {
    explicit TheoraStream(uint32_t w = 320, uint32_t h = 240) : width(w), height(h)
    {
        rdmultimedia::CreateVideoEncoder(encoder, parameters, rdmultimedia::kVideoCodecTheora,
                                         FormatOf(rdmultimedia::RDC_YV12, w, h, 12));
    }
    // The encoded bytes of picture n (empty when the encoder gave none).
    std::vector<uint8_t> Packet(uint32_t n)
    {
        scene = MovingScene(width, height, n);
        const rdmultimedia::CVideoFrame picture(FormatOf(rdmultimedia::RDC_YV12, width, height, 12), scene.data(),
                                                uint32_t(scene.size()), false);
        const auto packet = encoder->Process(picture);
        return packet ? std::vector<uint8_t>(packet->GetData(), packet->GetData() + packet->GetDataSize())
                      : std::vector<uint8_t>();
    }

    uint32_t width, height;
    std::shared_ptr<rdmultimedia::IVideoCodec> encoder;
    std::shared_ptr<rdhelper::BCommand> parameters;
    std::vector<uint8_t> scene;
};

} // namespace rdtest
