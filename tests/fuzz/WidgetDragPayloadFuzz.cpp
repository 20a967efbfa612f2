// Reads arbitrary bytes as a dragged widget's data. Only bytes of the exact size and of the own
// process are taken, and what is taken encodes back to the same bytes.
#include "core/CLogging.h"
#include "ui/widgets/WidgetDragPayload.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using rdgui::WidgetDragPayload;
    // The first four bytes name the own process unless the last byte is odd: both answers are reached.
    uint32_t own = 0;
    if (size >= 4)
        own = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
    const bool foreign = size > 0 && (data[size - 1] & 1) != 0;
    const auto frame = WidgetDragPayload::Decode(data, size, foreign ? own ^ 1u : own);
    if (frame.has_value() != (size == WidgetDragPayload::kSize && !foreign))
        std::abort();
    if (!frame)
        return 0;
    const auto again = WidgetDragPayload::Encode(own, *frame);
    if (std::memcmp(again.data(), data, size) != 0)
        std::abort();
    return 0;
}
