// Decoded pictures of any size, stride and buffer length handed to the video views: each is either
// refused or becomes a packed 4:2:2 picture of its own size, read only inside the bytes it claims;
// the copy a decoder's thread hands over converts to the same picture, and the newest-only slots
// of a view stay consistent.
#include "media/video/CVideoFrame.h"
#include "core/CException.h"
#include "core/Logging.h"
#include "ui/widgets/VideoPicture.h"
#include "FuzzInput.h"
#include "../support/QuietLogging.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

[[noreturn]] void Fail() { std::abort(); }

uint32_t Dimension(rdfuzz::FuzzInput& input)
{
    // Mostly small, sometimes past the limit.
    const uint32_t value = uint32_t(uint16_t(input.I16()));
    return input.Byte() < 240 ? value % 80 : value;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rdtest::KeepLogLevelFromFirstInput(rdhelper::LogLevel::Critical);
    rdfuzz::FuzzInput input(data, size);
    static rdgui::VideoPictureMaker maker;
    rdgui::VideoPictureSlots slots;
    while (!input.Empty()) {
        const uint8_t kind = input.Byte() % 3;
        const uint32_t width = Dimension(input), height = Dimension(input);
        const int32_t stride = input.I16();
        // The buffers are as long as the frame says: a frame's own lengths are all a reader has.
        const size_t length = size_t(uint16_t(input.I16())) % 20000;
        std::vector<uint8_t> luma(length, 0x40);
        std::unique_ptr<rdmultimedia::CVideoFrame> frame;
        std::vector<uint8_t> u, v;
        if (kind == 0) {
            const int32_t chromaStride = input.I16();
            const size_t chroma = size_t(uint16_t(input.I16())) % 8000;
            u.assign(chroma, 0x60);
            v.assign(chroma, 0xa0);
            frame = std::make_unique<rdmultimedia::CVideoFrame>(
                rdmultimedia::VideoFormat{width, height, 12, rdmultimedia::RDC_YV12, 3, 1}, luma.data(),
                uint32_t(length), stride, u.data(), v.data(), uint32_t(chroma), chromaStride, input.Byte() & 1);
        } else {
            const uint32_t formats[] = {rdmultimedia::RDC_YUY2, rdmultimedia::RDC_UYVY, rdmultimedia::RDC_RGB_32,
                                        rdmultimedia::RDC_RGB_24, rdmultimedia::RDC_IYUV, rdmultimedia::RDC_MJPG};
            const uint32_t format = formats[input.Byte() % 6];
            try {
                frame = std::make_unique<rdmultimedia::CVideoFrame>(
                    rdmultimedia::VideoFormat{width, height, 0, format, 1, 1}, luma.data(), uint32_t(length),
                    kind == 2);
            } catch (const rdhelper::CException&) {
                continue;
            }
        }
        const auto picture = maker.Make(*frame);
        // The decoder's thread hands over a copy, which converts to the same picture.
        const auto copy = rdgui::DecodedPictureCopy::Of(*frame);
        if ((copy != nullptr) != (rdgui::VideoPictureMaker::Refusal(*frame) == nullptr))
            Fail();
        if (!picture)
            continue;
        if (!copy)
            Fail();
        const auto again = maker.Make(copy->Frame());
        if (!again || again->Size() != picture->Size() ||
            std::memcmp(again->Data(), picture->Data(), picture->Size()) != 0)
            Fail();
        if (picture->Height() != height || picture->Width() > width + 1 || picture->Width() % 2 != 0 ||
            picture->Size() != size_t(picture->Stride()) * picture->Height() || width > 4096 || height > 4096)
            Fail();
        if (picture->Size() <= 4096 && rdgui::RgbOfYuyv(*picture).size() != size_t(3) * picture->Width() * height)
            Fail();
        const bool fresh = slots.SetNext(picture);
        if (fresh != (picture != slots.Current()) || !slots.Advance() || slots.Current() != picture || slots.Advance())
            Fail();
    }
    return 0;
}
