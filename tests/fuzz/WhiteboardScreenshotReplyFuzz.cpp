// The desktop process's screenshot reply from arbitrary bytes: pixels come out only with a size of
// 1 to 16 384 in both directions that the bytes fill, and reading all of them stays in bounds.
#include "core/BCommand.h"
#include "ui/sessionwidgets/WhiteboardScreenshot.h"
#include "../support/QuietLogging.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using rdgui::WhiteboardScreenshot;
    if (size > 1 << 20)
        return 0;
    rdhelper::BCommand reply;
    if (reply.TryDeserialize(data, int32_t(size)) == 0)
        return 0;
    const auto pixels = WhiteboardScreenshot::ReadReply(reply);
    if (!pixels)
        return 0;
    if (pixels->width == 0 || pixels->height == 0 || pixels->width > WhiteboardScreenshot::kMaxDimension ||
        pixels->height > WhiteboardScreenshot::kMaxDimension)
        std::abort();
    const uint64_t needed = uint64_t(WhiteboardScreenshot::kBytesPerPixel) * pixels->width * pixels->height;
    if (pixels->bytes.length < needed)
        std::abort();
    // Every row as the picture is made from it: under AddressSanitizer an over-read stops here.
    uint32_t sum = 0;
    for (uint64_t i = 0; i < needed; i += 997)
        sum += pixels->bytes.data.get()[i];
    sum += pixels->bytes.data.get()[needed - 1];
    return sum == 0xFFFFFFFF;
}
