#include "screen/RDWallpaper.h"

#include "settings/UserSettingsKeys.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace rdmacwallpapertest {
namespace {

using Options = rdplatform::DesktopPictures::Options;
namespace key = rdshared::UserSettingsKeys;

struct Picture {
    std::optional<std::string> url;
    std::optional<Options> options;

    bool operator==(const Picture&) const = default;
};

class FakeDesktopPictures : public rdplatform::DesktopPictures {
public:
    std::vector<uint32_t> Screens() const override
    {
        std::vector<uint32_t> numbers;
        for (const auto& [number, picture] : screens)
            numbers.push_back(number);
        return numbers;
    }
    std::optional<std::string> PictureUrl(uint32_t screen) const override { return At(screen).url; }
    std::optional<Options> PictureOptions(uint32_t screen) const override { return At(screen).options; }
    bool SetPicture(uint32_t screen, const std::string& url, const Options& options) override
    {
        ++sets;
        if (!screens.count(screen))
            return false;
        screens[screen] = {url, options};
        return true;
    }

    std::map<uint32_t, Picture> screens;
    int sets = 0;

private:
    Picture At(uint32_t screen) const
    {
        const auto found = screens.find(screen);
        return found != screens.end() ? found->second : Picture();
    }
};

const std::string kReplacement = RDWallpaper::kReplacementImageUrl;

struct RDWallpaperTest : ::testing::Test {
    RDWallpaperTest()
    {
        pictures->screens[1] = {"file:///home/u/sea.jpg", Options{{"Scaling", "fill"}, {"FillColor", "#001122"}}};
        pictures->screens[2] = {"file:///home/u/hill.png", std::nullopt};
    }

    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<FakeDesktopPictures> pictures = std::make_shared<FakeDesktopPictures>();
};

} // namespace
} // namespace rdmacwallpapertest

using namespace rdmacwallpapertest;

TEST_F(RDWallpaperTest, RemovingReplacesEveryScreenOnceAndKeepsTheOptionsWithoutTheFillColour)
{
    RDWallpaper wallpaper(settings, pictures);
    EXPECT_FALSE(wallpaper.restoreWallpaper());
    EXPECT_EQ(pictures->sets, 0);

    ASSERT_TRUE(wallpaper.removeWallpaper());
    EXPECT_EQ(pictures->screens[1], (Picture{kReplacement, Options{{"Scaling", "fill"}}}));
    EXPECT_EQ(pictures->screens[2], (Picture{kReplacement, Options{}}));
    EXPECT_TRUE(settings->GetBool(key::WallpapersReplaced));
    const std::vector<RDWallpaper::WallpaperInfo> expected = {
        {1, "file:///home/u/sea.jpg", Options{{"Scaling", "fill"}}},
        {2, "file:///home/u/hill.png", std::nullopt},
    };
    EXPECT_EQ(wallpaper.wallpaperInfos, expected);
    EXPECT_EQ(RDWallpaper::ArrayForPlistRepresentation(settings->GetString(key::Wallpapers)), expected);

    EXPECT_FALSE(RDWallpaper(settings, pictures).removeWallpaper());
    EXPECT_EQ(pictures->sets, 2);
}

TEST_F(RDWallpaperTest, AFreshInstanceRestoresFromTheSettingsAndLeavesTheUsersNewPicture)
{
    pictures->screens[3] = {std::nullopt, std::nullopt};
    ASSERT_TRUE(RDWallpaper(settings, pictures).removeWallpaper());
    // Meanwhile the user picks a picture for screen 2.
    pictures->screens[2] = {"file:///home/u/mine.png", std::nullopt};

    RDWallpaper restarted(settings, pictures);
    EXPECT_TRUE(restarted.restoreWallpaper());
    EXPECT_FALSE(settings->GetBool(key::WallpapersReplaced));
    EXPECT_EQ(pictures->screens[1], (Picture{"file:///home/u/sea.jpg", Options{{"Scaling", "fill"}}}));
    EXPECT_EQ(pictures->screens[2], (Picture{"file:///home/u/mine.png", std::nullopt}));
    // A screen that showed nothing known gets the fall-back picture.
    EXPECT_EQ(pictures->screens[3], (Picture{RDWallpaper::kFallbackImageUrl, Options{}}));

    // Repeated restores are harmless: nothing shows the replacement any more.
    const int sets = pictures->sets;
    EXPECT_TRUE(RDWallpaper(settings, pictures).forceRestoreWallpaper());
    EXPECT_EQ(pictures->sets, sets);
}

TEST_F(RDWallpaperTest, DisconnectedScreensAndUnreadableSettingsAreSkipped)
{
    ASSERT_TRUE(RDWallpaper(settings, pictures).removeWallpaper());
    pictures->screens.erase(1);
    EXPECT_TRUE(RDWallpaper(settings, pictures).forceRestoreWallpaper());
    EXPECT_EQ(pictures->screens[2], (Picture{"file:///home/u/hill.png", Options{}}));

    for (const std::wstring text : {L"", L"not json", L"{}", L"[1, \"x\"]"})
        EXPECT_TRUE(RDWallpaper::ArrayForPlistRepresentation(text).empty()) << text;
}

// The application's start (and its quit) restores through the process's desktop pictures what a
// run that ended without restoring left in the settings.
TEST_F(RDWallpaperTest, TheApplicationsStepRestoresWhatAnEarlierRunLeftReplaced)
{
    ASSERT_TRUE(RDWallpaper(settings, pictures).removeWallpaper());
    const int sets = pictures->sets;

    rdplatform::DesktopPictures::Set(pictures);
    EXPECT_TRUE(RDWallpaper::RestoreForApplication(settings));
    EXPECT_EQ(pictures->sets, sets + 2);
    EXPECT_FALSE(settings->GetBool(key::WallpapersReplaced));
    EXPECT_EQ(pictures->screens[1], (Picture{"file:///home/u/sea.jpg", Options{{"Scaling", "fill"}}}));
    EXPECT_EQ(pictures->screens[2], (Picture{"file:///home/u/hill.png", Options{}}));

    // At quit, with the pictures back, nothing is set again.
    EXPECT_TRUE(RDWallpaper::RestoreForApplication(settings));
    rdplatform::DesktopPictures::Set(nullptr);
    EXPECT_EQ(pictures->sets, sets + 2);
}

TEST(RDWallpaper, TheDefaultDesktopHasNoScreensAndChangesNothing)
{
    const auto pictures = rdplatform::DesktopPictures::Current();
    EXPECT_TRUE(pictures->Screens().empty());
    EXPECT_FALSE(pictures->SetPicture(0, "file:///x.png", {}));
}
