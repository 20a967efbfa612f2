// The automatic-recording lookup: which machine-wide keys make an incoming remote-control session
// recorded, what reaches the outputs when later keys are missing, and that neither a program
// without installation nor a failing storage ever answers "enabled"; the presentation lookup and
// the Info code mapping beside it.
#include "gui/host/AutoRecordingSettings.h"
#include "gui/host/MapInfoCode.h"
#include "gui/host/RDUserSessionSwitchManager.h"

#include "core/ModuleType.h"
#include "settings/UserSettingsKeys.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/MemoryStorage.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace autorecordingsettingstest {
namespace {

namespace RemoteControl = rdgui::AutoRecordingSettings::RemoteControl;
using rdtest::CountContaining;
using rdtest::MemoryStorage;

constexpr const char* kNotSet = "Storage-Key for auto recording is not set";

class AutoRecordingSettingsTest : public testing::Test {
protected:
    AutoRecordingSettingsTest()
    {
        rdhelper::SetModuleType(1);
        RemoteControl::SetStorageFactoryForTesting([this] {
            ++opened;
            return storage;
        });
    }
    ~AutoRecordingSettingsTest() override
    {
        RemoteControl::SetStorageFactoryForTesting({});
        rdhelper::SetModuleType(1);
    }

    struct Answer {
        bool enabled;
        bool confirm;
        std::wstring folder;
        bool operator==(const Answer&) const = default;
    };
    Answer Ask()
    {
        Answer answer{false, true, L"stale"};
        answer.enabled = RemoteControl::IsEnabledForIncoming(answer.confirm, answer.folder);
        return answer;
    }

    rdtest::LogCapture log{0};
    std::shared_ptr<MemoryStorage> storage = std::make_shared<MemoryStorage>(MemoryStorage::ScopeAnyUser);
    int opened = 0;
};

TEST_F(AutoRecordingSettingsTest, TheMachineWideKeysDecideAndFillTheOutputs)
{
    struct Case {
        std::optional<int32_t> enabled;
        std::optional<std::wstring> folder;
        std::optional<int32_t> confirm;
        Answer expected;
        int notSetLines;
    };
    const Case cases[] = {
        {1, std::nullopt, std::nullopt, {true, false, L""}, 1},
        {1, L"/srv/rec", std::nullopt, {true, false, L"/srv/rec"}, 1},
        {1, L"/srv/rec", 7, {true, true, L"/srv/rec"}, 0},
        // Not enabled, yet the outputs still say what is stored.
        {0, L"/srv/rec", 1, {false, true, L"/srv/rec"}, 0},
        {std::nullopt, L"/srv/rec", 1, {false, false, L""}, 1},
    };
    for (const Case& c : cases) {
        rdtest::LogCapture caseLog{0};
        storage = std::make_shared<MemoryStorage>(MemoryStorage::ScopeAnyUser);
        if (c.enabled)
            storage->Put(RemoteControl::kEnabledKey, *c.enabled);
        if (c.folder)
            storage->Put(RemoteControl::kStoragePathKey, *c.folder);
        if (c.confirm)
            storage->Put(RemoteControl::kConfirmKey, *c.confirm);
        EXPECT_EQ(Ask(), c.expected) << (c.enabled ? *c.enabled : -1);
        const auto lines = caseLog.Lines();
        EXPECT_EQ(CountContaining(lines, kNotSet), c.notSetLines);
        EXPECT_EQ(CountContaining(lines, "IsEnabledForIncoming: Auto recording is enabled"), c.expected.enabled ? 1 : 0);
        EXPECT_EQ(CountContaining(lines, "... and confirmation is required"),
                  c.expected.enabled && c.expected.confirm ? 1 : 0);
    }
}

TEST_F(AutoRecordingSettingsTest, WithoutInstallationTheStorageIsNotOpened)
{
    storage->Put(RemoteControl::kEnabledKey, 1);
    rdhelper::SetModuleType(2);
    EXPECT_EQ(Ask(), (Answer{false, false, L""}));
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(CountContaining(log.Lines(), "Rondelmark not installed, auto recording is disabled"), 1);
}

TEST_F(AutoRecordingSettingsTest, AMissingOrFailingStorageAnswersNotEnabled)
{
    storage = nullptr;
    EXPECT_EQ(Ask(), (Answer{false, false, L""}));
    EXPECT_EQ(CountContaining(log.Lines(), "CreateSystemWideStorageInterface returned no StorageInterface"), 1);

    storage = std::make_shared<MemoryStorage>(MemoryStorage::ScopeAnyUser);
    storage->Put(RemoteControl::kEnabledKey, 1);
    storage->throwOnRead = true;
    EXPECT_FALSE(Ask().enabled);
    EXPECT_EQ(CountContaining(log.Lines(), "Error while accessing storage"), 1);
}

TEST_F(AutoRecordingSettingsTest, PresentationsFollowTheUserSettings)
{
    const auto settings = std::make_shared<rdtest::TestUserSettings>();
    rdshared::UserSettingsInstance.Set(settings);
    settings->SetProperty(rdshared::UserSettingsKeys::SessionRecorderDirectory, std::wstring(L"/home/u/rec"), true,
                          rdhelper::ChangedByLogic);
    std::wstring folder = L"stale";
    EXPECT_FALSE(rdgui::AutoRecordingSettings::Presentation::IsEnabled(folder));
    EXPECT_EQ(folder, L"");
    settings->SetProperty(rdshared::UserSettingsKeys::AutorecordPresentation, true, true, rdhelper::ChangedByLogic);
    EXPECT_TRUE(rdgui::AutoRecordingSettings::Presentation::IsEnabled(folder));
    EXPECT_EQ(folder, L"/home/u/rec");
    rdshared::UserSettingsInstance.Reset();
}

TEST(MapInfoCodeTest, MapsZeroAndOneAndEverythingElseToZero)
{
    static_assert(rdgui::MapInfoCode(0) == 2 && rdgui::MapInfoCode(1) == 1);
    for (const int32_t other : {2, -1, 4096, INT32_MIN})
        EXPECT_EQ(rdgui::MapInfoCode(other), 0) << other;
}

TEST(UserSessionSwitchManagerTest, KeepsOneObserverUntilUnregisteredOrDestroyed)
{
    struct Observer : rdgui::RDUserSessionSwitchHandling {
        void sessionSwitch(bool active) override { seen.push_back(active); }
        std::vector<bool> seen;
    };
    const auto observer = std::make_shared<Observer>();
    {
        rdgui::RDUserSessionSwitchManager manager;
        manager.registerSessionSwitchObserver(observer);
        manager.registerSessionSwitchObserver(nullptr);
        manager.postSessionSwitch(false);
        EXPECT_EQ(manager.registeredObserver(), observer);
        manager.unregisterSessionSwitchObserver();
        manager.postSessionSwitch(true);
        EXPECT_EQ(manager.registeredObserver(), nullptr);
        manager.registerSessionSwitchObserver(observer);
    }
    EXPECT_EQ(observer->seen, std::vector<bool>{false});
    EXPECT_EQ(observer.use_count(), 1);
}

} // namespace
} // namespace autorecordingsettingstest
