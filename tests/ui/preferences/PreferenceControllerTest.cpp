// The preferences window's controller: panes in the order of registration and a toolbar only with
// two or more; apply validates every modified property before committing any, commits in order
// and posts its notices; closing with changes asks, and each answer does its part; the options
// password guards the window as a verifier, and one kept as text is migrated once.
#include "ui/preferences/PreferenceController.h"

#include "core/TextConversion.h"
#include "settings/RDUserDefaults.h"
#include "ui/preferences/OptionsPassword.h"
#include "ui/preferences/PreferencesGeneralOVPQViewController.h"
#include "ui/preferences/PreferencesObjectProperty.h"
#include "ui/preferences/PreferencesTestFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace preferencecontrollertest {
namespace {

using rdgui::IPreferencesWindowView;
using rdgui::PreferenceController;
using rdgui::PreferencesObjectProperty;

// What the controller asked of its window, one line each.
class RecordingWindow : public IPreferencesWindowView {
public:
    void Show() override { visible = true, log.push_back("show"); }
    bool IsVisible() const override { return visible; }
    void Close() override { visible = false, log.push_back("close"); }
    void SetTitle(const std::wstring&) override {}
    void SetToolbar(const std::vector<ToolbarItem>& items, bool shown) override
    {
        toolbarItems = items.size();
        toolbarVisible = shown;
    }
    void SelectToolbarItem(const std::string& identifier) override { log.push_back("select " + identifier); }
    void ShowPane(rdgui::PreferencesBaseViewController&, bool) override {}
    void PresentError(const std::wstring& error) override { errors.push_back(error); }
    void AskBeforeClosing(const CloseQuestion& question, std::function<void(int)> answer) override
    {
        asked = question;
        closeAnswer = std::move(answer);
    }
    void AskForOptionsPassword(std::function<void(int, const std::wstring&)> answer) override
    {
        log.push_back("password?");
        passwordAnswer = std::move(answer);
    }

    bool visible = false;
    std::vector<std::string> log;
    std::size_t toolbarItems = 0;
    bool toolbarVisible = true;
    std::vector<std::wstring> errors;
    CloseQuestion asked;
    std::function<void(int)> closeAnswer;
    std::function<void(int, const std::wstring&)> passwordAnswer;
};

class Refusing : public rdgui::PreferencesValidator {
public:
    bool validateWithError(std::wstring* error) override
    {
        *error = L"refused";
        return false;
    }
};

// A pane of object properties over the given keys, with their priorities and restart flags.
class KeysPane : public rdgui::PreferencesBaseViewController {
public:
    struct Key {
        std::wstring key;
        int priority;
        bool restart;
    };
    KeysPane(std::string identifier, std::vector<Key> keys, std::vector<std::string>& events)
        : PreferencesBaseViewController("View", L"Pane"), m_identifier(std::move(identifier)), m_keys(std::move(keys)),
          m_events(events)
    {
    }
    std::string tabIdentifier() const override { return m_identifier; }
    void registerProperties() override
    {
        for (const Key& key : m_keys) {
            auto property = PreferencesObjectProperty::preferenceWithDefaultsKey(key.key, key.priority, key.restart);
            property->setCommitter([&events = m_events](const std::wstring& k, const auto& value, const auto&) {
                events.push_back("commit " + rdhelper::WStringToUtf8(k));
                rdhelper::RDUserDefaults::rdUserDefaults()->setObject(value, k);
            });
            addProperty(property);
        }
    }
    void tabDidShow() override { m_events.push_back("shown " + m_identifier); }
    void tabDidHide() override { m_events.push_back("hidden " + m_identifier); }
    std::shared_ptr<PreferencesObjectProperty> Get(std::size_t i) const
    {
        return std::static_pointer_cast<PreferencesObjectProperty>(preferenceProperties().at(i));
    }

private:
    std::string m_identifier;
    std::vector<Key> m_keys;
    std::vector<std::string>& m_events;
};

class PreferenceControllerTest : public preferencestest::PreferencesFixture {
protected:
    PreferenceControllerTest()
    {
        Clear();
        PreferenceController::RegisterWindowFactory([this](PreferenceController&) { return window; });
        PreferenceController::SetNotificationPoster(
            [this](const std::string& name, const void*) { events.push_back("post " + name); });
    }
    ~PreferenceControllerTest() override { Clear(); }
    static void Clear()
    {
        PreferenceController::resetSharedInstance();
        PreferenceController::ResetRegisteredClasses();
        PreferenceController::ResetPaneFactories();
        PreferenceController::RegisterWindowFactory({});
        PreferenceController::SetNotificationPoster({});
    }
    void Register(const std::string& name, std::vector<KeysPane::Key> keys)
    {
        PreferenceController::RegisterPaneFactory(name, [this, name, keys] {
            auto pane = std::make_shared<KeysPane>(name, keys, events);
            made.push_back(pane);
            return pane;
        });
        PreferenceController::registerClass(name);
    }

    std::shared_ptr<RecordingWindow> window = std::make_shared<RecordingWindow>();
    std::vector<std::string> events;
    std::vector<std::shared_ptr<KeysPane>> made;
};

TEST_F(PreferenceControllerTest, OnePaneHidesTheToolbarAndTwoShowIt)
{
    Register("one", {});
    PreferenceController::registerClass("NoSuchPane");
    PreferenceController::sharedInstance()->show();
    EXPECT_EQ(window->toolbarItems, 1u);
    EXPECT_FALSE(window->toolbarVisible);

    PreferenceController::resetSharedInstance();
    Register("two", {});
    const auto controller = PreferenceController::sharedInstance();
    EXPECT_EQ(controller, PreferenceController::sharedInstance());
    controller->show();
    EXPECT_EQ(window->toolbarItems, 2u);
    EXPECT_TRUE(window->toolbarVisible);
}

TEST_F(PreferenceControllerTest, PanesAreShownAndHiddenOncePerSwitch)
{
    Register("one", {});
    Register("two", {});
    const auto controller = PreferenceController::sharedInstance();
    controller->show();
    EXPECT_FALSE(controller->selectTabWithIdentifier("one", true));
    EXPECT_FALSE(controller->selectTabWithIdentifier("unknown", true));
    EXPECT_TRUE(controller->selectTabWithIdentifier("two", true));
    controller->windowWillClose();
    window->visible = false;
    // Opened again with no pane named: the one still selected.
    controller->show();
    EXPECT_EQ(events, (std::vector<std::string>{"shown one", "hidden one", "shown two", "hidden two", "shown two"}));
}

TEST_F(PreferenceControllerTest, ApplyValidatesAllBeforeCommittingInRestartAndPriorityOrder)
{
    Register("one", {{L"Logging", 10, false}, {L"Always_Online", 90, true}, {L"ClientTabs", 70, false}});
    const auto controller = PreferenceController::sharedInstance();
    controller->show();
    const auto& pane = *made.at(0);
    for (std::size_t i = 0; i < 3; ++i)
        pane.Get(i)->setPropertyValue(!pane.Get(i)->propertyValue().BoolValue());
    EXPECT_TRUE(controller->isDirty());
    EXPECT_TRUE(controller->requiresRestart());

    pane.Get(0)->addValidator(std::make_shared<Refusing>());
    events.clear();
    EXPECT_FALSE(controller->apply());
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(window->errors, (std::vector<std::wstring>{L"refused"}));

    pane.Get(0)->removeValidator(pane.Get(0)->validators().front());
    EXPECT_TRUE(controller->apply());
    EXPECT_EQ(events, (std::vector<std::string>{"commit ClientTabs", "commit Logging", "commit Always_Online",
                                                "post MainWindowUpdatePasswordNotification",
                                                "post MainWindowUpdateNotification"}));
    EXPECT_FALSE(controller->isDirty());
}

TEST_F(PreferenceControllerTest, ClosingWithChangesAsksAndEachAnswerDoesItsPart)
{
    Register("one", {{L"Logging", 50, false}, {L"Always_Online", 50, true}});
    const auto controller = PreferenceController::sharedInstance();
    controller->show();
    EXPECT_TRUE(controller->windowShouldClose());

    const auto& pane = *made.at(0);
    const bool logging = defaults->boolForKey(L"Logging");
    pane.Get(0)->setPropertyValue(!logging);
    EXPECT_FALSE(controller->windowShouldClose());
    EXPECT_EQ(window->asked.defaultButton, L"Apply");
    window->closeAnswer(IPreferencesWindowView::kCodeOther);
    EXPECT_TRUE(window->visible);
    EXPECT_TRUE(controller->isDirty());

    pane.Get(1)->setPropertyValue(!defaults->boolForKey(L"Always_Online"));
    EXPECT_FALSE(controller->windowShouldClose());
    EXPECT_EQ(window->asked.defaultButton, L"Apply and restart");
    window->closeAnswer(IPreferencesWindowView::kCodeAlternate);
    EXPECT_FALSE(window->visible);
    EXPECT_FALSE(controller->isDirty());
    EXPECT_EQ(defaults->boolForKey(L"Logging"), logging);

    controller->show();
    pane.Get(0)->setPropertyValue(!logging);
    pane.Get(0)->addValidator(std::make_shared<Refusing>());
    EXPECT_FALSE(controller->windowShouldClose());
    window->closeAnswer(IPreferencesWindowView::kCodeDefault);
    EXPECT_TRUE(window->visible);
    pane.Get(0)->removeValidator(pane.Get(0)->validators().front());
    EXPECT_FALSE(controller->windowShouldClose());
    window->closeAnswer(IPreferencesWindowView::kCodeDefault);
    EXPECT_FALSE(window->visible);
    EXPECT_EQ(defaults->boolForKey(L"Logging"), !logging);
}

TEST_F(PreferenceControllerTest, TheOptionsPasswordGuardsTheWindowAsAVerifier)
{
    rdgui::OptionsPassword::Store(L"opt-pass");
    const std::wstring stored = defaults->stringForKey(L"OptionsPasswordAES").value_or(L"");
    EXPECT_EQ(stored.rfind(rdgui::OptionsPassword::kVerifierPrefix, 0), 0u);
    EXPECT_EQ(stored.find(L"opt-pass"), std::wstring::npos);

    Register("one", {});
    const auto controller = PreferenceController::sharedInstance();
    controller->show();
    EXPECT_EQ(window->log, (std::vector<std::string>{"password?"}));
    window->passwordAnswer(0, L"opt-pass");
    window->passwordAnswer(1, L"wrong");
    EXPECT_EQ(window->log, (std::vector<std::string>{"password?", "password?"}));
    window->passwordAnswer(1, L"opt-pass");
    EXPECT_TRUE(window->visible);
}

TEST_F(PreferenceControllerTest, AnOptionsPasswordKeptAsTextIsMigratedOnce)
{
    defaults->setObject(L"old-text", L"OptionsPasswordAES");
    Register("one", {});
    PreferenceController::sharedInstance();
    const std::wstring migrated = defaults->stringForKey(L"OptionsPasswordAES").value_or(L"");
    EXPECT_EQ(migrated.rfind(rdgui::OptionsPassword::kVerifierPrefix, 0), 0u);
    EXPECT_TRUE(rdgui::OptionsPassword::Verify(L"old-text"));
    EXPECT_FALSE(rdgui::OptionsPassword::Verify(L"old-tex"));
    EXPECT_FALSE(rdgui::OptionsPassword::MigrateStoredText());
    EXPECT_EQ(defaults->stringForKey(L"OptionsPasswordAES").value_or(L""), migrated);
}

TEST_F(PreferenceControllerTest, PanesAddedAtRunTimeShowAtOnceAndRemovingTheShownOneShowsTheFirst)
{
    Register("one", {});
    const auto controller = PreferenceController::sharedInstance();
    controller->show();
    EXPECT_FALSE(window->toolbarVisible);

    PreferenceController::RegisterPaneFactory("late", [this] {
        auto pane = std::make_shared<KeysPane>("late", std::vector<KeysPane::Key>{{L"Logging", 50, false}}, events);
        made.push_back(pane);
        return pane;
    });
    events.clear();
    controller->insertPreferencesTab("late");
    EXPECT_TRUE(window->toolbarVisible);
    EXPECT_EQ(controller->lastSelectedTab()->tabIdentifier(), "late");
    // Its properties are its own business: the window adds none.
    EXPECT_TRUE(made.back()->preferenceProperties().empty());
    controller->insertPreferencesTab("NoSuchPane");
    EXPECT_EQ(controller->panes().size(), 2u);

    controller->removePreferencesTab("late");
    EXPECT_FALSE(window->toolbarVisible);
    EXPECT_EQ(controller->lastSelectedTab()->tabIdentifier(), "one");
    EXPECT_EQ(events, (std::vector<std::string>{"hidden one", "shown late", "hidden late", "shown one"}));
}

TEST_F(PreferenceControllerTest, TheGeneralPanePostsThroughThePosterOfTheMoment)
{
    PreferenceController::registerClass("PreferencesGeneralOVPQViewController");
    auto pane = std::dynamic_pointer_cast<rdgui::PreferencesGeneralOVPQViewController>(
        PreferenceController::sharedInstance()->panes().at(0));
    ASSERT_TRUE(pane);
    events.clear();
    pane->ShowLogFiles();
    EXPECT_EQ(events, (std::vector<std::string>{"post MainWindowShowLogFilesNotification"}));
}

} // namespace
} // namespace preferencecontrollertest
