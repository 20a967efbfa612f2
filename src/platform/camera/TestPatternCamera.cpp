/*
 * Draws numbered YUYV pictures and offers them as the stream of a single, fixed device. Open hands
 * a render callback to a PacedCameraStream, whose thread asks for picture k when it is due. Render
 * copies cached bars, then paints the moving box and the counter blocks over them. The result
 * depends on k alone, which lets BoxPosition and ReadCounter serve as checks on it.
 */
#include "platform/camera/TestPatternCamera.h"

#include "platform/camera/PacedCameraStream.h"

#include <array>
#include <cstring>
#include <vector>

namespace rdplatform {

namespace {

struct PatternYuv {
    uint8_t y, u, v;
};

// 100 % bars in the BT.601 studio range: white, yellow, cyan, green, magenta, red, blue, black.
constexpr std::array<PatternYuv, 8> kPatternBars{{{235, 128, 128},
                                    {210, 16, 146},
                                    {170, 166, 16},
                                    {145, 54, 34},
                                    {106, 202, 222},
                                    {81, 90, 240},
                                    {41, 240, 110},
                                    {16, 128, 128}}};
constexpr PatternYuv kPatternBox{60, 128, 128};
constexpr PatternYuv kPatternBitOne{235, 128, 128};
constexpr PatternYuv kPatternBitZero{16, 128, 128};
constexpr uint32_t kPatternBoxStepX = 8;
constexpr uint32_t kPatternBoxStepY = 4;

// Nothing is clipped: the rectangle must lie inside the picture.
void FillPattern(uint8_t* yuyv, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, PatternYuv c)
{
    // x0 and w are even: whole YUYV pairs.
    for (uint32_t y = y0; y < y0 + h; ++y) {
        uint8_t* p = yuyv + y * TestPatternCamera::kStride + x0 * 2;
        for (uint32_t x = 0; x < w; x += 2, p += 4) {
            p[0] = c.y;
            p[1] = c.u;
            p[2] = c.y;
            p[3] = c.v;
        }
    }
}

// Back and forth over `span` positions, `step` a picture.
uint32_t BouncePattern(uint64_t k, uint32_t step, uint32_t span)
{
    // A triangle wave: with step 8 and span 576, picture 72 is at 576, picture 73 at 1152 - 584 =
    // 568 and picture 144 back at 0. A span of 0 would divide by zero.
    const uint64_t period = 2 * static_cast<uint64_t>(span);
    const uint64_t t = (k * step) % period;
    return static_cast<uint32_t>(t <= span ? t : period - t);
}

const std::vector<uint8_t>& PatternBars()
{
    // Built once, on the first call. The rows from kCounterTop down stay zero here; Render covers
    // them with the counter.
    static const std::vector<uint8_t> bars = [] {
        std::vector<uint8_t> b(TestPatternCamera::kStride * TestPatternCamera::kHeight);
        const uint32_t barWidth = TestPatternCamera::kWidth / kPatternBars.size();
        for (size_t i = 0; i < kPatternBars.size(); ++i)
            FillPattern(b.data(), static_cast<uint32_t>(i) * barWidth, 0, barWidth, TestPatternCamera::kCounterTop, kPatternBars[i]);
        return b;
    }();
    return bars;
}

} // namespace

std::vector<CameraDevice> TestPatternCamera::Devices()
{
    return {CameraDevice{kId, kName}};
}

std::optional<CameraDevice> TestPatternCamera::DefaultDevice()
{
    return CameraDevice{kId, kName};
}

std::shared_ptr<void> TestPatternCamera::Watch(CameraDeviceHandler)
{
    // Nothing comes or goes.
    return std::make_shared<int>(0);
}

void TestPatternCamera::BoxPosition(uint64_t k, uint32_t& x, uint32_t& y)
{
    x = BouncePattern(k, kPatternBoxStepX, kWidth - kBoxSize);
    y = BouncePattern(k, kPatternBoxStepY, kCounterTop - kBoxSize);
}

void TestPatternCamera::Render(uint64_t k, uint8_t* yuyv)
{
    // The copy covers the whole buffer and so wipes the box of the picture before. The box reaches
    // down to 384 + 64 = 448 at most, so it never touches the counter.
    std::memcpy(yuyv, PatternBars().data(), PatternBars().size());
    uint32_t x = 0, y = 0;
    BoxPosition(k, x, y);
    FillPattern(yuyv, x & ~1u, y, kBoxSize, kBoxSize, kPatternBox);
    const uint32_t bitWidth = kWidth / kCounterBits;
    for (uint32_t bit = 0; bit < kCounterBits; ++bit) {
        // Highest bit leftmost: k = 5 lights blocks 13 and 15. Higher bits are dropped, so picture
        // 65536 shows 0.
        const bool one = (k >> (kCounterBits - 1 - bit)) & 1;
        FillPattern(yuyv, bit * bitWidth, kCounterTop, bitWidth, kHeight - kCounterTop, one ? kPatternBitOne : kPatternBitZero);
    }
}

uint32_t TestPatternCamera::ReadCounter(const uint8_t* luma, uint32_t rowBytes, uint32_t step)
{
    const uint32_t bitWidth = kWidth / kCounterBits;
    const uint32_t row = (kCounterTop + kHeight) / 2;
    uint32_t value = 0;
    for (uint32_t bit = 0; bit < kCounterBits; ++bit) {
        // Samples the middle of each block, row 464 and columns 20, 60 up to 620, away from edges
        // that compression blurs; 128 lies between the 16 and 235 that Render writes.
        const uint32_t x = bit * bitWidth + bitWidth / 2;
        value = (value << 1) | (luma[row * rowBytes + x * step] >= 128 ? 1u : 0u);
    }
    return value;
}

CameraOpenResult TestPatternCamera::Open(const std::string& id, const CameraFormatRequest&, CameraFrameHandler onFrame,
                                         CameraEndedHandler onEnded)
{
    if (id != kId)
        return {CameraStatus::NotFound, "no test pattern device " + id, nullptr};
    CameraFrame format{CameraPixel::kYUYV, kWidth, kHeight, kStride, nullptr, kStride * kHeight, false};
    // One buffer per stream, kept alive by the callback and overwritten by each picture, so
    // frame.bytes holds only until the next Render.
    auto picture = std::make_shared<std::vector<uint8_t>>(format.size);
    auto render = [picture](uint64_t k, CameraFrame& frame, std::string&) {
        Render(k, picture->data());
        frame.bytes = picture->data();
        return true;
    };
    return {CameraStatus::Ok, {},
            std::make_unique<PacedCameraStream>(format, kFrameRateNumerator, kFrameRateDenominator, std::move(render),
                                                std::move(onFrame), std::move(onEnded))};
}

} // namespace rdplatform
