// The controlling side's copy of its decoded frame: off unless a bare file name is asked for, kept
// inside the user's cache folder, private, and the picture as the bitmap holds it.
#include "gui/client/DecodedFrameFile.h"

#include "core/LogRepeatLimiter.h"
#include "platform/MonotonicClock.h"
#include "platform/UserDefaults.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/PixelBitmaps.h"
#include "support/ScratchFolder.h"
#include "support/ScreenSessionRun.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace decodedframefiletest {
namespace {

using rdgui::DecodedFrameFile;
namespace fs = std::filesystem;

class DecodedFrameFileTest : public testing::Test {
protected:
    DecodedFrameFileTest()
    {
        if (const char* old = std::getenv("XDG_CACHE_HOME"))
            saved = old;
        ::setenv("XDG_CACHE_HOME", folder.Path().c_str(), 1);
    }
    ~DecodedFrameFileTest() override
    {
        DecodedFrameFile::TurnOff();
        saved ? ::setenv("XDG_CACHE_HOME", saved->c_str(), 1) : ::unsetenv("XDG_CACHE_HOME");
    }
    // The problem line for the name, after which the copy is on or off.
    std::string Configure(const char* name)
    {
        rdplatform::UserDefaults defaults;
        if (name)
            defaults.SetObject(DecodedFrameFile::kUserDefaultKey, rdplatform::UserDefaultsValue(std::wstring(
                                                                       name, name + std::char_traits<char>::length(name))));
        return DecodedFrameFile::Configure(defaults);
    }

    rdtest::ScratchFolder folder;
    std::optional<std::string> saved;
};

TEST_F(DecodedFrameFileTest, OnlyABareFileNameInTheCacheFolderTurnsTheCopyOn)
{
    struct Case {
        const char* name;
        bool on;
    };
    const Case cases[] = {
        {nullptr, false}, {"", false},        {"frame.pam", true}, {"../frame.pam", false}, {"a/frame.pam", false},
        {"/tmp/x", false}, {".", false},      {"..", false},       {"..frame", true},
    };
    for (const Case& c : cases) {
        const std::string problem = Configure(c.name);
        EXPECT_EQ(DecodedFrameFile::Path().has_value(), c.on) << (c.name ? c.name : "(none)");
        EXPECT_EQ(problem.empty(), c.on || !c.name || !*c.name) << problem;
        if (c.on) {
            EXPECT_EQ(*DecodedFrameFile::Path(), folder.Path() / "rondelmark" / c.name);
        }
    }
    EXPECT_FALSE(Configure(std::string(DecodedFrameFile::kMaxNameLength + 1, 'x').c_str()).empty());
}

TEST_F(DecodedFrameFileTest, TheCopyIsPrivateAndHoldsTheFrameAsDecoded)
{
    const auto bitmap = rdtest::FilledBitmap32(3, 2, 0xFF112233u);
    // Nothing is written while the copy is off.
    DecodedFrameFile::Write(1, *bitmap);
    EXPECT_FALSE(fs::exists(folder.Path() / "rondelmark"));

    ASSERT_EQ(Configure("frame.pam"), "");
    const uint32_t corner = 0xFFA0B0C0u;
    std::memcpy(bitmap->GetData() + bitmap->GetStride() + 8, &corner, 4);
    DecodedFrameFile::Write(7, *bitmap);
    const fs::path file = folder.Path() / "rondelmark" / "frame.pam";
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::optional<rdtest::FrameImage> image = rdtest::ReadFrameImage(file);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->frame, 7u);
    EXPECT_EQ(image->width, 3u);
    EXPECT_EQ(image->height, 2u);
    EXPECT_EQ(image->At(0, 0), 0x112233u);
    EXPECT_EQ(image->At(2, 1), 0xA0B0C0u);
}

// The partner decides how often a frame ends, also of a tiny screen: the copies are written within
// a rate of their own, whatever each frame's size, and the ones left out cost a few lines.
TEST_F(DecodedFrameFileTest, CopiesAreWrittenWithinARateThePartnerCannotRaise)
{
    rdplatform::ScopedManualClock clock;
    rdtest::LogCapture log;
    ASSERT_EQ(Configure("frame.pam"), "");
    const auto bitmap = rdtest::FilledBitmap32(1, 1, 0xFF000000u);
    const fs::path file = folder.Path() / "rondelmark" / "frame.pam";
    uint32_t frame = 0;
    const auto written = [&](uint32_t count) {
        for (uint32_t i = 0; i < count; ++i)
            DecodedFrameFile::Write(++frame, *bitmap);
        const std::optional<rdtest::FrameImage> image = rdtest::ReadFrameImage(file);
        return image ? image->frame : 0u;
    };
    EXPECT_EQ(written(DecodedFrameFile::kWriteBurst + 50), DecodedFrameFile::kWriteBurst);
    clock.Advance(1000);
    EXPECT_EQ(written(1), DecodedFrameFile::kWriteBurst + 51);
    EXPECT_EQ(written(50), DecodedFrameFile::kWriteBurst + 51 + DecodedFrameFile::kWritesPerSecond - 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "not copied"), int(rdhelper::LogRepeatLimiter::kLinesPerWindow));
    // Asked for again, the copy starts with its whole burst.
    ASSERT_EQ(Configure("frame.pam"), "");
    EXPECT_EQ(written(1), frame);
}

// A copy that cannot be written (a folder holds its name) costs a few lines, not one per frame.
TEST_F(DecodedFrameFileTest, ACopyThatCannotBeWrittenCostsAFewLines)
{
    rdplatform::ScopedManualClock clock;
    rdtest::LogCapture log;
    ASSERT_EQ(Configure("frame.pam"), "");
    fs::create_directories(folder.Path() / "rondelmark" / "frame.pam" / "inside");
    const auto bitmap = rdtest::FilledBitmap32(1, 1, 0xFF000000u);
    for (uint32_t frame = 1; frame <= 40; ++frame) {
        DecodedFrameFile::Write(frame, *bitmap);
        clock.Advance(1000);
    }
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "not written"), int(rdhelper::LogRepeatLimiter::kLinesPerWindow))
        << log.Text();
    EXPECT_TRUE(fs::is_directory(folder.Path() / "rondelmark" / "frame.pam" / "inside"));
}

} // namespace
} // namespace decodedframefiletest
