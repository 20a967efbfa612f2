#include "ipc/PlatformHelpers.h"

#include "platform/DisplayPower.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace rdhelper;
namespace fs = std::filesystem;

namespace {

class RecordingDisplay : public rdplatform::DisplayPower {
public:
    explicit RecordingDisplay(bool hasDpms) : m_hasDpms(hasDpms) {}
    bool ReportUserActivity() override
    {
        calls.push_back("activity");
        return true;
    }
    bool SwitchDisplayOn() override
    {
        calls.push_back("on");
        return m_hasDpms;
    }
    std::vector<std::string> calls;

private:
    bool m_hasDpms;
};

} // namespace

TEST(PlatformHelpers, FixedAnswers)
{
    EXPECT_EQ(GetPlatformCode(), 2u);
    EXPECT_EQ(GetMemorySizeForCaches(), 2149580800ull);
    EXPECT_EQ(GetMemorySizeForCaches() / 5, 429916160ull);

    rdtest::LogFolder folders; // TMPDIR in a scratch folder
    const std::wstring temp = GetTempDirectory();
    ASSERT_FALSE(temp.empty());
    EXPECT_EQ(temp.back(), L'/');
    EXPECT_EQ(fs::path(temp), fs::path((folders.Root() / "tmp").string() + "/"));
    unsetenv("TMPDIR");
    EXPECT_EQ(GetTempDirectory(), L"/tmp/");
}

TEST(PlatformHelpers, WakeUpDisplayReportsActivityAndSwitchesTheDisplayOn)
{
    rdtest::LogCapture log;
    for (const bool hasDpms : {true, false}) {
        auto display = std::make_shared<RecordingDisplay>(hasDpms);
        rdplatform::DisplayPower::SetForTesting(display);
        WakeUpDisplay();
        EXPECT_EQ(display->calls, (std::vector<std::string>{"activity", "on"}));
    }
    rdplatform::DisplayPower::SetForTesting(nullptr);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "DisplayWakeup > 10.6"), 2);
}

TEST(PlatformHelpers, MoveFileNeverReplaces)
{
    rdtest::ScratchFolder home;
    const char* oldHome = getenv("HOME");
    const std::string savedHome = oldHome ? oldHome : "";
    setenv("HOME", home.Path().c_str(), 1);
    std::ofstream(home.Path() / "a") << "A";
    std::ofstream(home.Path() / "b") << "B";

    EXPECT_FALSE(MoveFile(L"~/a", L"~/b"));
    EXPECT_EQ(rdtest::LogFolder::ReadFile(home.Path() / "a"), "A");
    EXPECT_EQ(rdtest::LogFolder::ReadFile(home.Path() / "b"), "B");
    EXPECT_TRUE(MoveFile(L"~/a", (home.Path() / "c").wstring()));
    EXPECT_FALSE(fs::exists(home.Path() / "a"));
    EXPECT_EQ(rdtest::LogFolder::ReadFile(home.Path() / "c"), "A");
    EXPECT_FALSE(MoveFile(L"~/missing", L"~/d"));
    EXPECT_FALSE(fs::exists(home.Path() / "d"));

    oldHome ? setenv("HOME", savedHome.c_str(), 1) : unsetenv("HOME");
}
