#include "ui/sessionwidgets/WhiteboardScreenshot.h"

#include "core/Logging.h"
#include "ui/sessionwidgets/RenderCommandGenerator.h"

#include <boost/format.hpp>

namespace rdgui {

rdhelper::BCommand WhiteboardScreenshot::MakeRequest(uint32_t modifiers)
{
    rdhelper::BCommand request(kType, kClass);
    request.SetParamU8(kParamRequest, 1);
    request.SetParamU8(kParamControlOnly, modifiers == CRenderCommandGenerator::kModifierControl ? 1 : 0);
    return request;
}

std::optional<WhiteboardScreenshot::Pixels> WhiteboardScreenshot::ReadReply(const rdhelper::BCommand& reply)
{
    if (!reply.HasParam(kParamPixels))
        return std::nullopt;
    const auto width = reply.GetParamU32(kParamWidth);
    const auto height = reply.GetParamU32(kParamHeight);
    // The sizes are signed on the desktop's side: a "negative" one is as invalid as zero.
    if (width.length == 0 || height.length == 0 || int32_t(width.value) <= 0 || int32_t(height.value) <= 0) {
        RD_LOG(rdhelper::LogLevel::Error, L"Buffer dimensions invalid when getting buffer from desktop.");
        return std::nullopt;
    }
    Pixels pixels{width.value, height.value, reply.GetParam(kParamPixels)};
    const uint64_t needed = uint64_t(kBytesPerPixel) * pixels.width * pixels.height;
    if (pixels.width > kMaxDimension || pixels.height > kMaxDimension || pixels.bytes.length < needed) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"Screenshot from desktop refused: %1% x %2% pixels in %3% bytes") % pixels.width %
                   pixels.height % pixels.bytes.length);
        return std::nullopt;
    }
    return pixels;
}

} // namespace rdgui
