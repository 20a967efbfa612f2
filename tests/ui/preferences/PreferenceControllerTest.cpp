// The preferences window's controller: panes in the order of registration, each once and only of
// the classes this program has; one window, made on the first show and again after a reset.
#include "ui/preferences/PreferenceController.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace preferencecontrollertest {
namespace {

using rdgui::PreferenceController;

class CountingWindow : public rdgui::IPreferencesWindowView {
public:
    explicit CountingWindow(int& shows) : m_shows(shows) {}
    void Show() override { ++m_shows; }

private:
    int& m_shows;
};

class PreferenceControllerTest : public testing::Test {
protected:
    PreferenceControllerTest() { Clear(); }
    ~PreferenceControllerTest() override { Clear(); }
    static void Clear()
    {
        PreferenceController::resetSharedInstance();
        PreferenceController::ResetRegisteredClasses();
        PreferenceController::RegisterWindowFactory({});
        PreferenceController::SetNotificationPoster({});
    }
};

TEST_F(PreferenceControllerTest, ShowsTheKnownPanesInOneWindowMadeOnFirstShow)
{
    for (const char* pane : {"PreferencesGeneralOVPQViewController", "PreferencesAudioConferencingViewController",
                             "PreferencesGeneralOVPQViewController"})
        PreferenceController::registerClass(pane);
    EXPECT_EQ(PreferenceController::RegisteredClasses(),
              (std::vector<std::string>{"PreferencesGeneralOVPQViewController",
                                        "PreferencesAudioConferencingViewController"}));

    // No window registered: nothing to show, and nothing breaks.
    PreferenceController::sharedInstance()->show();

    int windowsMade = 0;
    int shows = 0;
    size_t panesGiven = 0;
    PreferenceController::RegisterWindowFactory([&](const PreferenceController::Panes& panes) {
        ++windowsMade;
        panesGiven = panes.size();
        return std::make_shared<CountingWindow>(shows);
    });
    const auto controller = PreferenceController::sharedInstance();
    ASSERT_EQ(controller->panes().size(), 1u);
    EXPECT_EQ(controller->panes().front()->NibName(), "PreferencesOVGeneralView");
    controller->show();
    controller->show();
    EXPECT_EQ(windowsMade, 1);
    EXPECT_EQ(shows, 2);
    EXPECT_EQ(panesGiven, 1u);

    PreferenceController::resetSharedInstance();
    EXPECT_NE(PreferenceController::sharedInstance(), controller);
    PreferenceController::sharedInstance()->show();
    EXPECT_EQ(windowsMade, 2);
}

TEST_F(PreferenceControllerTest, TheGeneralPanePostsThroughThePosterOfTheMoment)
{
    PreferenceController::registerClass("PreferencesGeneralOVPQViewController");
    auto pane = std::dynamic_pointer_cast<rdgui::PreferencesGeneralOVPQViewController>(
        PreferenceController::sharedInstance()->panes().at(0));
    ASSERT_TRUE(pane);
    pane->ShowLogFiles();

    std::vector<std::pair<std::string, const void*>> posted;
    PreferenceController::SetNotificationPoster(
        [&](const std::string& name, const void* object) { posted.emplace_back(name, object); });
    pane->ShowLogFiles();
    EXPECT_EQ(posted, (std::vector<std::pair<std::string, const void*>>{
                          {"MainWindowShowLogFilesNotification", pane.get()}}));
}

} // namespace
} // namespace preferencecontrollertest
