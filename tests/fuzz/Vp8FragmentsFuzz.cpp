// Feeds arbitrary fragments to the VP8 decoder. The first byte sets the fragments per frame and
// error concealment; then each fragment is a sequence step (or a reset), a fragment count, a length
// and that many bytes. The decoder must neither crash nor draw outside the video rectangle, a lost
// fragment must leave frameLost set, and no fragment may be freed while libvpx still points at it
// (the decoder checks that itself in sanitizer builds).
#include "screen/CVP8VideoDecoder.h"
#include "settings/UserSettingsKeys.h"
#include "core/Logging.h"
#include "../support/QuietLogging.h"
#include "../support/TestUserSettings.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace vp8fragmentsfuzz {

constexpr uint32_t kWidth = 48;
constexpr uint32_t kHeight = 32;
constexpr uint8_t kGuard = 0x5C;

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace vp8fragmentsfuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    // Nearly every input fails in libvpx or libjpeg, each failure a log line formatted for nothing.
    rdhelper::CLogging::Instance().SetLogLevel(rdhelper::LogLevel::Critical + 1);
    // One decoding thread: libvpx would otherwise start a thread per core for every input.
    auto settings = std::make_shared<rdtest::TestUserSettings>();
    settings->SetValue(rdshared::UserSettingsKeys::VP8_Threads, int32_t(1), false, rdhelper::ChangedByUser);
    rdshared::UserSettingsInstance.Set(settings);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vp8fragmentsfuzz;
    if (size < 1 || size > 1 << 16)
        return 0;
    const uint32_t perFrame = 1 + data[0] % 4;
    const bool concealment = data[0] & 0x10;
    // The bitmap is wider than the video: the columns past it must stay as they are.
    static const auto bitmap = std::make_shared<rdshared::CBitmapBuffer>(kWidth + 8, kHeight, 32);
    std::memset(bitmap->GetData(), kGuard, bitmap->GetByteSize());
    const CRect rect(0, 0, kWidth, kHeight);

    rdshared::CVP8VideoDecoder decoder(kWidth, kHeight, concealment, perFrame);
    uint32_t sequence = 0;
    size_t pos = 1;
    while (pos + 3 <= size) {
        // Mostly the next number, sometimes a gap, a step back or a reset of the numbering.
        const uint8_t step = data[pos];
        if (step == 255) {
            decoder.Reset();
            sequence = decoder.GetFragmentCounter() + 1;
        } else {
            sequence += step < 200 ? 1 : step < 250 ? step - 198 : uint32_t(step) << 24;
        }
        const uint8_t count = data[pos + 1] % 4 == 3 ? data[pos + 1] : uint8_t(1 + data[pos + 1] % 3);
        const size_t length = std::min<size_t>(data[pos + 2] * 4, size - pos - 3);
        pos += 3;
        const bool gap = concealment && sequence > decoder.GetFragmentCounter() + 1;
        decoder.Decode(bitmap, rect, rdhelper::ByteBuffer(data + pos, uint32_t(length)), sequence, count);
        Check(!gap || decoder.IsFrameLost());
        pos += length;
    }
    static const std::vector<uint8_t> guards(bitmap->GetStride(), kGuard);
    for (uint32_t y = 0; y < kHeight; ++y)
        Check(std::memcmp(bitmap->GetData() + y * bitmap->GetStride() + kWidth * 4, guards.data(),
                          bitmap->GetStride() - kWidth * 4) == 0);
    return 0;
}
