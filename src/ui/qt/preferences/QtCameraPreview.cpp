#include "ui/qt/preferences/QtCameraPreview.h"

#include <algorithm>

namespace rdgui {

namespace {

using rdmultimedia::CameraFrameProcessor;
namespace pixel = rdplatform::CameraPixel;

uint8_t Clamp(int value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

QRgb FromYuv(int y, int u, int v)
{
    const int c = y - 16, d = u - 128, e = v - 128;
    return qRgb(Clamp((298 * c + 409 * e + 128) >> 8), Clamp((298 * c - 100 * d - 208 * e + 128) >> 8),
                Clamp((298 * c + 516 * d + 128) >> 8));
}

QImage Packed422(const rdplatform::CameraFrame& frame, bool lumaFirst)
{
    const std::size_t stride = frame.stride ? frame.stride : std::size_t(frame.width) * 2;
    if (frame.size < stride * frame.height || stride < std::size_t(frame.width) * 2)
        return {};
    QImage image(int(frame.width), int(frame.height), QImage::Format_RGB32);
    for (uint32_t row = 0; row < frame.height; ++row) {
        const uint8_t* in = frame.bytes + row * stride;
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(int(row)));
        for (uint32_t x = 0; x + 1 < frame.width; x += 2, in += 4) {
            const int y0 = lumaFirst ? in[0] : in[1], y1 = lumaFirst ? in[2] : in[3];
            const int u = lumaFirst ? in[1] : in[0], v = lumaFirst ? in[3] : in[2];
            out[x] = FromYuv(y0, u, v);
            out[x + 1] = FromYuv(y1, u, v);
        }
    }
    return image;
}

QImage Planar420(const rdplatform::CameraFrame& frame)
{
    const std::size_t w = frame.width, h = frame.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    if (frame.size < w * h + 2 * cw * ch)
        return {};
    const uint8_t* luma = frame.bytes;
    const uint8_t* u = luma + w * h;
    const uint8_t* v = u + cw * ch;
    QImage image(int(w), int(h), QImage::Format_RGB32);
    for (std::size_t row = 0; row < h; ++row) {
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(int(row)));
        for (std::size_t x = 0; x < w; ++x)
            out[x] = FromYuv(luma[row * w + x], u[(row / 2) * cw + x / 2], v[(row / 2) * cw + x / 2]);
    }
    return image;
}

} // namespace

QImage CameraPreviewImage(const rdplatform::CameraFrame& frame)
{
    if (!frame.bytes || frame.width == 0 || frame.height == 0)
        return {};
    // The processor hands the camera's codes on, so both spellings are taken.
    const uint32_t code = frame.pixelCode;
    if (code == pixel::kYUYV)
        return Packed422(frame, true);
    if (code == pixel::kUYVY)
        return Packed422(frame, false);
    if (code == pixel::kYUV420 || code == CameraFrameProcessor::CameraCode(pixel::kYUV420))
        return Planar420(frame);
    if (code == pixel::kBGR32 || code == CameraFrameProcessor::CameraCode(pixel::kBGR32)) {
        const std::size_t stride = frame.stride ? frame.stride : std::size_t(frame.width) * 4;
        if (frame.size < stride * frame.height || stride < std::size_t(frame.width) * 4)
            return {};
        // B G R X in memory is Qt's RGB32 on a little-endian machine.
        return QImage(frame.bytes, int(frame.width), int(frame.height), int(stride), QImage::Format_RGB32).copy();
    }
    if (code == pixel::kMJPEG)
        return QImage::fromData(frame.bytes, int(std::min<std::size_t>(frame.size, 1u << 30)), "JPEG");
    return {};
}

void CameraPreviewTarget::OnFrame(const rdplatform::CameraFrame& frame)
{
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(m_lock);
        if (m_last != std::chrono::steady_clock::time_point{} && now - m_last < kMinimumInterval)
            return;
        m_last = now;
    }
    QImage image = CameraPreviewImage(frame);
    if (image.isNull())
        return;
    std::lock_guard lock(m_lock);
    m_latest = std::move(image);
}

std::optional<QImage> CameraPreviewTarget::Take()
{
    std::lock_guard lock(m_lock);
    std::optional<QImage> taken = std::move(m_latest);
    m_latest.reset();
    return taken;
}

} // namespace rdgui
