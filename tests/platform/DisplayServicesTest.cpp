#include "platform/DisplayServices.h"
#include "support/Eventually.h"
#include "support/XvfbScreen.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <mutex>

namespace displayservicestest {
namespace {

using rdplatform::DisplayServices;

// A 128-byte block whose descriptor at `slot` (0 to 3) has this tag and text.
std::vector<uint8_t> Edid(int slot, uint8_t tag, const std::string& text, uint8_t pixelClock = 0)
{
    std::vector<uint8_t> edid(128, 0);
    uint8_t* descriptor = edid.data() + 54 + 18 * slot;
    descriptor[0] = pixelClock;
    descriptor[3] = tag;
    std::copy(text.begin(), text.end(), descriptor + 5);
    return edid;
}

std::optional<std::string> NameOf(const std::vector<uint8_t>& edid)
{
    return rdplatform::ProductNameFromEdid(edid.data(), edid.size());
}

TEST(ProductNameFromEdid, ReadsTheProductNameDescriptor)
{
    EXPECT_EQ(NameOf(Edid(1, 0xFC, "DELL U2719D\n  ")), "DELL U2719D");
    EXPECT_EQ(NameOf(Edid(3, 0xFC, "Panel 13 inch")), "Panel 13 inch");
    EXPECT_EQ(NameOf(Edid(0, 0xFF, "SERIAL123\n")), std::nullopt);     // the serial number
    EXPECT_EQ(NameOf(Edid(0, 0xFC, "NAME\n", 0x01)), std::nullopt);    // a timing, not a descriptor
    EXPECT_EQ(NameOf(Edid(0, 0xFC, "\n            ")), std::nullopt);
    EXPECT_EQ(NameOf(Edid(0, 0xFC, "Bad\x01name\n")), std::nullopt);
    auto shortBlock = Edid(0, 0xFC, "NAME\n");
    shortBlock.resize(125);
    EXPECT_EQ(NameOf(shortBlock), std::nullopt);
    EXPECT_EQ(rdplatform::ProductNameFromEdid(nullptr, 128), std::nullopt);
}

TEST(DisplayServicesX11, WithoutADisplayNothingIsListedOrWatched)
{
    const auto services = DisplayServices::CreateX11("/nonexistent/rondelmark-test-display:0");
    std::vector<uint32_t> ids{1};
    EXPECT_EQ(services->GetOnlineDisplayList(ids), DisplayServices::kFailure);
    EXPECT_TRUE(ids.empty());
    EXPECT_EQ(services->GetMainScreenVisibleFrame(), std::nullopt);
    EXPECT_EQ(services->RegisterReconfigurationCallback([](uint32_t, uint32_t) {}), nullptr);
}

class DisplayServicesOnXvfb : public testing::Test {
protected:
    void SetUp() override
    {
        if (!m_xvfb.Available())
            GTEST_SKIP() << "no X server for the test: " << m_xvfb.Problem();
        m_screen = std::make_unique<rdtest::XvfbScreen>(m_xvfb.Name());
        ASSERT_TRUE(m_screen->Connected());
        m_services = DisplayServices::CreateX11(m_xvfb.Name());
    }

    rdtest::XvfbServer m_xvfb;
    std::unique_ptr<rdtest::XvfbScreen> m_screen;
    std::shared_ptr<DisplayServices> m_services;
};

TEST_F(DisplayServicesOnXvfb, DescribesTheScreenAndItsEdidName)
{
    std::vector<uint32_t> online, active;
    ASSERT_EQ(m_services->GetOnlineDisplayList(online), 0);
    ASSERT_EQ(m_services->GetActiveDisplayList(active), 0);
    EXPECT_EQ(online, (std::vector<uint32_t>{m_screen->FirstOutput()}));
    EXPECT_EQ(active, online);
    auto state = m_services->GetDisplayState(online.at(0));
    ASSERT_TRUE(state);
    EXPECT_EQ(state->bounds, (DisplayServices::Bounds{0, 0, 1920, 1080}));
    ASSERT_TRUE(state->mode);
    EXPECT_EQ(std::make_tuple(state->mode->width, state->mode->height, state->mode->bitsPerPixel),
              std::make_tuple(1920u, 1080u, 32));
    EXPECT_TRUE(state->isMain);
    EXPECT_FALSE(state->isAsleep);
    EXPECT_EQ(state->scale, std::nullopt);
    EXPECT_EQ(state->productName, std::nullopt);

    m_screen->SetEdid(Edid(2, 0xFC, "Rondel 24\n   "));
    state = m_services->GetDisplayState(online.at(0));
    ASSERT_TRUE(state);
    EXPECT_EQ(state->productName, "Rondel 24");
    EXPECT_EQ(m_services->GetDisplayState(online.at(0) + 1000), std::nullopt);
}

TEST_F(DisplayServicesOnXvfb, TheVisibleFrameIsTheWorkAreaElseTheMainDisplay)
{
    EXPECT_EQ(m_services->GetMainScreenVisibleFrame(), (DisplayServices::Bounds{0, 0, 1920, 1080}));
    m_screen->SetWorkArea(0, 70, 1440, 830);
    EXPECT_EQ(m_services->GetMainScreenVisibleFrame(), (DisplayServices::Bounds{0, 70, 1440, 830}));
}

TEST_F(DisplayServicesOnXvfb, AModeChangeIsReportedAsANewDesktopShape)
{
    std::mutex mutex;
    std::vector<std::pair<uint32_t, uint32_t>> calls;
    auto registration = m_services->RegisterReconfigurationCallback([&](uint32_t id, uint32_t flags) {
        std::lock_guard lock(mutex);
        calls.emplace_back(id, flags);
    });
    ASSERT_TRUE(registration);
    ASSERT_TRUE(m_screen->SetMode(1280, 800));
    auto shapeChanged = [&] {
        std::lock_guard lock(mutex);
        return std::count_if(calls.begin(), calls.end(), [](const auto& call) {
                   return (call.second & DisplayServices::kDesktopShapeChangedFlag) != 0;
               }) >= 2; // the screen and the CRTC
    };
    EXPECT_TRUE(rdtest::Eventually(shapeChanged));
    registration.reset();
    const auto state = m_services->GetDisplayState(m_screen->FirstOutput());
    ASSERT_TRUE(state && state->mode);
    EXPECT_EQ(std::make_pair(state->mode->width, state->mode->height), std::make_pair(1280u, 800u));
    EXPECT_EQ(state->bounds, (DisplayServices::Bounds{0, 0, 1280, 800}));
}

} // namespace
} // namespace displayservicestest
