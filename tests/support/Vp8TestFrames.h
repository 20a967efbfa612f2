// VP8 frames made in the test with libvpx's own encoder, each split into its partitions when the
// decoder under test takes a frame as several fragments.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <vector>

#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

namespace rdtest {

using Vp8Fragments = std::vector<std::vector<uint8_t>>;

// Fills the three 4:2:0 planes of frame `index`.
using Vp8Painter = std::function<void(uint32_t index, vpx_image_t& image)>;

// `frames` frames of width × height; with `fragments` 3 every frame comes as its first partition
// and two token partitions, with 1 as one piece. Every frame but the first is a delta frame.
inline std::vector<Vp8Fragments> EncodeVp8(uint32_t width, uint32_t height, uint32_t frames, uint32_t fragments,
                                          const Vp8Painter& paint)
{
    vpx_codec_enc_cfg_t cfg;
    if (vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK) {
        throw std::runtime_error("vp8 encoder config");
    }
    cfg.g_w = width;
    cfg.g_h = height;
    cfg.g_threads = 1;
    cfg.g_lag_in_frames = 0;
    cfg.rc_end_usage = VPX_CQ;
    cfg.rc_target_bitrate = 4000;
    cfg.kf_max_dist = 1000;
    vpx_codec_ctx_t encoder;
    if (vpx_codec_enc_init(&encoder, vpx_codec_vp8_cx(), &cfg, fragments > 1 ? VPX_CODEC_USE_OUTPUT_PARTITION : 0) !=
        VPX_CODEC_OK) {
        throw std::runtime_error("vp8 encoder init");
    }
    vpx_codec_control(&encoder, VP8E_SET_CQ_LEVEL, 4);
    vpx_codec_control(&encoder, VP8E_SET_CPUUSED, 8);
    if (fragments > 1) {
        vpx_codec_control(&encoder, VP8E_SET_TOKEN_PARTITIONS, int(fragments == 3 ? VP8_TWO_TOKENPARTITION
                                                                                   : VP8_ONE_TOKENPARTITION));
    }
    vpx_image_t image;
    vpx_img_alloc(&image, VPX_IMG_FMT_I420, width, height, 16);
    std::vector<Vp8Fragments> out;
    for (uint32_t i = 0; i < frames; ++i) {
        paint(i, image);
        if (vpx_codec_encode(&encoder, &image, i, 1, 0, VPX_DL_REALTIME) != VPX_CODEC_OK) {
            throw std::runtime_error("vp8 encode");
        }
        Vp8Fragments frame;
        vpx_codec_iter_t iter = nullptr;
        while (const vpx_codec_cx_pkt_t* packet = vpx_codec_get_cx_data(&encoder, &iter)) {
            if (packet->kind == VPX_CODEC_CX_FRAME_PKT) {
                const auto* bytes = static_cast<const uint8_t*>(packet->data.frame.buf);
                frame.emplace_back(bytes, bytes + packet->data.frame.sz);
            }
        }
        out.push_back(std::move(frame));
    }
    vpx_img_free(&image);
    vpx_codec_destroy(&encoder);
    return out;
}

inline void FillPlane(vpx_image_t& image, int plane, const std::function<uint8_t(uint32_t x, uint32_t y)>& value)
{
    const uint32_t w = plane == 0 ? image.d_w : (image.d_w + 1) / 2;
    const uint32_t h = plane == 0 ? image.d_h : (image.d_h + 1) / 2;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            image.planes[plane][y * image.stride[plane] + x] = value(x, y);
        }
    }
}

} // namespace rdtest
