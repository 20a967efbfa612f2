// The screenshot request and the reader of the desktop's reply: pixels are taken only when they
// fill the stated size.
#include "ui/sessionwidgets/WhiteboardScreenshot.h"

#include "core/Logging.h"
#include "support/LogCapture.h"
#include "ui/sessionwidgets/RenderCommandGenerator.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace rdgui {
namespace screenshottest {

using S = WhiteboardScreenshot;

TEST(WhiteboardScreenshotTest, TheRequestSaysWhetherControlAloneIsHeld)
{
    const uint32_t control = CRenderCommandGenerator::kModifierControl;
    for (const auto& [modifiers, flag] : {std::pair{0u, 0}, std::pair{control, 1},
                                          std::pair{control | CRenderCommandGenerator::kModifierShift, 0}}) {
        const auto request = S::MakeRequest(modifiers);
        EXPECT_EQ(request.GetType(), S::kType);
        EXPECT_EQ(request.GetParamU8(rdhelper::BCommand::ParamCommandClass).value, S::kClass);
        EXPECT_EQ(request.GetParamU8(S::kParamRequest).value, 1);
        EXPECT_EQ(request.GetParamU8(S::kParamControlOnly).value, flag) << modifiers;
    }
}

TEST(WhiteboardScreenshotTest, PixelsAreTakenOnlyWhenTheyFillTheSize)
{
    const auto reply = [](std::optional<uint32_t> width, std::optional<uint32_t> height, std::optional<size_t> bytes) {
        rdhelper::BCommand command(S::kType, S::kClass);
        if (width)
            command.SetParamU32(S::kParamWidth, *width);
        if (height)
            command.SetParamU32(S::kParamHeight, *height);
        if (bytes) {
            const std::vector<uint8_t> pixels(*bytes, 0x7F);
            command.SetParam(S::kParamPixels, pixels.data(), int32_t(pixels.size()));
        }
        return command;
    };
    const auto taken = S::ReadReply(reply(3, 2, 24));
    ASSERT_TRUE(taken);
    EXPECT_EQ(std::tuple(taken->width, taken->height, taken->bytes.length), std::tuple(3u, 2u, 24u));

    rdtest::LogCapture log(rdhelper::LogLevel::Error);
    EXPECT_FALSE(S::ReadReply(reply(3, 2, std::nullopt))) << "no pixels: ignored without a line";
    EXPECT_EQ(log.Text().find("Buffer"), std::string::npos);
    EXPECT_FALSE(S::ReadReply(reply(0, 2, 24)));
    EXPECT_FALSE(S::ReadReply(reply(uint32_t(-3), 2, 24)));
    EXPECT_NE(log.Text().find("Buffer dimensions invalid when getting buffer from desktop."), std::string::npos);
    // Too short for the size, including a size whose byte count does not fit in 32 bits.
    for (const auto& [w, h, bytes] : {std::tuple{3u, 2u, size_t(23)}, std::tuple{16384u, 16384u, size_t(64)},
                                      std::tuple{16385u, 1u, size_t(16385 * 4)}})
        EXPECT_FALSE(S::ReadReply(reply(w, h, bytes))) << w << "x" << h;
    EXPECT_NE(log.Text().find("Screenshot from desktop refused"), std::string::npos);
}

} // namespace screenshottest
} // namespace rdgui
