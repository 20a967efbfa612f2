#include "screen/CMonitorInfo.h"
#include "screen/DisplayMode.h"
#include "support/FakeDisplayServices.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace displaymodetest {
namespace {

using rdshared::CMonitorInfo;
using rdtest::FakeDisplayServices;
using Entry = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>; // width, height, third, fourth

std::vector<Entry> Parse(const std::wstring& text)
{
    std::vector<Entry> entries;
    const auto modes = CMonitorInfo::ParseDisplayModes(text);
    for (const RemoteDisplayMode& mode : *modes) {
        EXPECT_EQ(mode.size, 20);
        EXPECT_EQ(mode.reserved, 0);
        entries.emplace_back(mode.width, mode.height, mode.third, mode.fourth);
    }
    return entries;
}

TEST(ParseDisplayModes, SplitsConvertsAndSortsByWidthThenHeight)
{
    using V = std::vector<Entry>;
    EXPECT_EQ(Parse(L"1280x800x32x60,1920x1080x32x60;1280x1024x32x75"),
              (V{{1280, 800, 32, 60}, {1280, 1024, 32, 75}, {1920, 1080, 32, 60}}));
    EXPECT_EQ(Parse(L"800X600x16x60"), (V{{800, 600, 16, 60}}));
    EXPECT_EQ(Parse(L"800xx600x16x60,;;640x480x8x60"), (V{{640, 480, 8, 60}, {800, 600, 16, 60}}));
    EXPECT_EQ(Parse(L"+800x600x16x60"), (V{{800, 600, 16, 60}}));
    // A minus sign wraps, as the unsigned conversion does.
    EXPECT_EQ(Parse(L"-1x600x16x60,800x600x16x60"), (V{{800, 600, 16, 60}, {4294967295u, 600, 16, 60}}));
    EXPECT_EQ(Parse(L",,;"), V{});
    EXPECT_EQ(Parse(L""), V{});
}

TEST(ParseDisplayModes, AnyOtherTokenGivesAnEntryOfZerosSortedFirst)
{
    using V = std::vector<Entry>;
    EXPECT_EQ(Parse(L"1920x1080x32x60,1024x768x32"), (V{{0, 0, 0, 0}, {1920, 1080, 32, 60}}));
    EXPECT_EQ(Parse(L"1x2x3x4x5"), (V{{0, 0, 0, 0}}));
    EXPECT_EQ(Parse(L"x800x600x16"), (V{{0, 0, 0, 0}}));
    // The partner's text: a part that is no 32-bit number zeroes its entry and throws nothing out.
    EXPECT_EQ(Parse(L"800xsixx16x60,640x480x8x60"), (V{{0, 0, 0, 0}, {640, 480, 8, 60}}));
    EXPECT_EQ(Parse(L"800x600x16x"), (V{{0, 0, 0, 0}}));
    EXPECT_EQ(Parse(L"4294967296x600x16x60"), (V{{0, 0, 0, 0}}));
    EXPECT_EQ(Parse(L"8 00x600x16x60"), (V{{0, 0, 0, 0}}));
}

// The list comes from the partner: what it may make the parser read and keep is bounded.
TEST(ParseDisplayModes, ALongListOrTokenIsReadOnlyAsFarAsTheBounds)
{
    rdtest::LogCapture log{0};
    std::wstring list;
    for (size_t i = 0; i < CMonitorInfo::kMaxDisplayModes + 5; ++i)
        list += std::to_wstring(CMonitorInfo::kMaxDisplayModes + 5 - i) + L"x600x32x60,";
    const auto entries = Parse(list);
    ASSERT_EQ(entries.size(), CMonitorInfo::kMaxDisplayModes);
    // The first ones were read: the last kept is width 6.
    EXPECT_EQ(entries.front(), Entry(6, 600, 32, 60));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "display modes, the rest ignored"), 1);

    // Four numbers padded past the token bound are not split.
    const std::wstring padded = std::wstring(CMonitorInfo::kMaxDisplayModeTokenLength, L'0') + L"800x600x16x60";
    EXPECT_EQ(Parse(padded + L",640x480x8x60"), (std::vector<Entry>{{0, 0, 0, 0}, {640, 480, 8, 60}}));
    EXPECT_EQ(Parse(padded.substr(padded.size() - CMonitorInfo::kMaxDisplayModeTokenLength)),
              (std::vector<Entry>{{800, 600, 16, 60}}));
}

class DisplayModeTest : public testing::Test {
protected:
    DisplayMode Read(FakeDisplayServices::Display display)
    {
        m_services->SetDisplays({display});
        return DisplayMode(display.id, m_services);
    }

    std::shared_ptr<FakeDisplayServices> m_services = std::make_shared<FakeDisplayServices>();
};

TEST_F(DisplayModeTest, TakesTheCurrentModeAndTruncatesTheBounds)
{
    auto display = FakeDisplayServices::MakeDisplay(7, {-1920.5, 0, 1920.7, 1080}, true);
    display.state.mode = {{1920, 1080, 32}};
    const DisplayMode mode = Read(display);
    EXPECT_EQ(mode.displayBounds(), CRect(-1920, 0, 0, 1080));
    EXPECT_EQ(std::make_tuple(mode.displayID, mode.width, mode.height, mode.bitsPerPixel),
              std::make_tuple(7u, 1920u, 1080u, 32));
    EXPECT_TRUE(mode.isMain());
    EXPECT_TRUE(mode.isActive());
    EXPECT_FALSE(mode.isBuiltin());
    EXPECT_FALSE(mode.isAsleep());
}

TEST_F(DisplayModeTest, OnlyAScaleOfExactlyTwoIsHighResolution)
{
    auto display = FakeDisplayServices::MakeDisplay(1, {0, 0, 1440, 900});
    EXPECT_EQ(Read(display).scale, 1.0f);
    EXPECT_FALSE(Read(display).isHiDPI());
    display.state.scale = 2.0f;
    EXPECT_TRUE(Read(display).isHiDPI());
    display.state.scale = 1.9999f;
    EXPECT_FALSE(Read(display).isHiDPI());
}

TEST_F(DisplayModeTest, NamesADisplayWithoutProductNameUnknownMonitor)
{
    EXPECT_EQ(Read(FakeDisplayServices::MakeDisplay(1, {0, 0, 10, 10})).monitorName(), L"Unknown monitor");
    EXPECT_EQ(Read(FakeDisplayServices::MakeDisplay(1, {0, 0, 10, 10}, false, "B\xc3\xbcro 27")).monitorName(),
              L"B\u00fcro 27");
}

TEST_F(DisplayModeTest, ADisplayThatIsGoneOrHasNoModeKeepsItsValues)
{
    auto display = FakeDisplayServices::MakeDisplay(1, {0, 0, 10, 10});
    display.state.mode.reset();
    DisplayMode mode = Read(display);
    EXPECT_EQ(std::make_tuple(mode.width, mode.height, mode.bitsPerPixel), std::make_tuple(0u, 0u, 0));
    mode.width = 5;
    m_services->SetDisplays({});
    mode.updatePublic();
    EXPECT_EQ(mode.width, 5u);
    EXPECT_EQ(mode.displayBounds(), CRect());
    EXPECT_FALSE(mode.isMain());
    EXPECT_EQ(mode.monitorName(), L"Unknown monitor");
}

} // namespace
} // namespace displaymodetest
