// The application selection over its overlay controllers: all shown on start and closed on stop,
// in their order, the chosen application cleared on stop and on release.
#include "ui/remote/ApplicationSelection.h"

#include "settings/RDUserDefaults.h"
#include "settings/RDUserDefaultsResolver.h"
#include "support/LogCapture.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace applicationselectiontest {
namespace {

// Spelled out here instead of being taken from the code under test, so a key changed there leaves
// the stored number in place and the zero checks fail.
constexpr const wchar_t* kPidKey = L"ApplicationSelectionPID";

// Each controller writes its calls into one list shared by the whole test, which is how the order
// across several overlays becomes visible.
class RecordingController : public rdgui::IApplicationSelectionController {
public:
    RecordingController(std::vector<std::string>& calls, std::string name) : m_calls(calls), m_name(std::move(name)) {}
    void ShowWindow() override { m_calls.push_back("show " + m_name); }
    void Close() override { m_calls.push_back("close " + m_name); }

private:
    // A reference to the fixture's list: the fixture must outlive the controller, since releasing
    // a selection can still write a "close" entry.
    std::vector<std::string>& m_calls;
    const std::string m_name;
};

class ApplicationSelectionTest : public testing::Test {
protected:
    // The resolver puts test settings behind the process-wide defaults. The destructor resets
    // those defaults, so a number stored by one test does not carry over to the next.
    ApplicationSelectionTest()
    {
        defaults->addSettingsResolver(rdhelper::RDUserDefaultsResolver::userDefaultsResolverWithSettings(settings));
    }
    ~ApplicationSelectionTest() override { rdhelper::RDUserDefaults::resetRDUserDefaults(); }

    // The controllers are handed over in the order of the names, so the expected call lists can be
    // written in that same order.
    std::unique_ptr<rdgui::ApplicationSelection> Make(const std::vector<std::string>& screens)
    {
        rdgui::ApplicationSelection::Controllers controllers;
        for (const auto& screen : screens)
            controllers.push_back(std::make_unique<RecordingController>(calls, screen));
        return std::make_unique<rdgui::ApplicationSelection>(std::move(controllers));
    }

    const std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    const std::shared_ptr<rdhelper::RDUserDefaults> defaults = rdhelper::RDUserDefaults::rdUserDefaults();
    std::vector<std::string> calls;
};

TEST_F(ApplicationSelectionTest, StartShowsEveryOverlayAndStopClearsTheChoiceAndClosesThem)
{
    rdtest::LogCapture log;
    auto selection = Make({"left", "right"});
    selection->Start();
    EXPECT_EQ(calls, (std::vector<std::string>{"show left", "show right"}));
    defaults->setInteger(4242, kPidKey);
    // Proves that the number was really stored; without it the zero after Stop would also pass if
    // the write had gone nowhere.
    ASSERT_EQ(defaults->integerForKey(kPidKey), 4242);

    calls.clear();
    selection->Stop();
    EXPECT_EQ(calls, (std::vector<std::string>{"close left", "close right"}));
    EXPECT_EQ(defaults->integerForKey(kPidKey), 0);
    const std::string text = log.Text();
    EXPECT_NE(text.find("ApplicationSelection start"), std::string::npos);
    EXPECT_LT(text.find("ApplicationSelection start"), text.find("ApplicationSelection stop"));

    // Started again, the same overlays show anew.
    calls.clear();
    selection->Start();
    EXPECT_EQ(calls, (std::vector<std::string>{"show left", "show right"}));
}

TEST_F(ApplicationSelectionTest, ReleasingAStartedSelectionStopsIt)
{
    auto selection = Make({"only"});
    selection->Start();
    defaults->setInteger(77, kPidKey);
    // Destroys the selection with no Stop before it, so the "close only" entry and the cleared
    // number can come only from the release itself.
    selection.reset();
    EXPECT_EQ(calls, (std::vector<std::string>{"show only", "close only"}));
    EXPECT_EQ(defaults->integerForKey(kPidKey), 0);
}

} // namespace
} // namespace applicationselectiontest
