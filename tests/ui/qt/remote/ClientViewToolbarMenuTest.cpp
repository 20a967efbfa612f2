// The menus of a remote-control view's toolbar, the model they follow and the actions behind their
// entries and the toolbar's buttons, against a recording stand-in for the session.
#include "ui/qt/remote/ClientViewControllerActions.h"

#include "ui/kit/RDFoundation.h"
#include "ui/qt/remote/ClientRemoteProperties.h"
#include "ui/qt/remote/ClientViewControllerToolbarActions.h"
#include "ui/qt/remote/ClientViewControllerToolbarMenuController.h"
#include "ui/qt/remote/ClientViewControllerToolbarMenuProperties.h"
#include "ui/qt/remote/ConnectionInfoController.h"
#include "ui/qt/remote/DisplayQualitySettings.h"
#include "ui/qt/kit/EventNotificationNames.h"
#include "ui/qt/kit/NamedNotificationCenter.h"
#include "ui/qt/remote/SessionCommentViewController.h"

#include "ui/qt/TestApplication.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QMenu>

#include <memory>
#include <string>
#include <vector>

namespace clientviewtoolbarmenutest {
namespace {

using rdgui::ClientViewControllerToolbarMenuProperties;

QString Text(const wchar_t* key) { return QString::fromStdWString(rdgui::TLC(key)); }

class RecordingActions : public rdgui::ClientViewControllerToolbarActions {
public:
    std::vector<std::string> calls;
    bool inputAllowed = true;
    int selected = 0;
    bool withComment = true;
    bool widgets = true;
    bool fileTransfer = true;
    std::vector<NSSize> resolutions;
    NSSize original;
    rdgui::DisplayQualitySettings quality;

    void Record(std::string call) { calls.push_back(std::move(call)); }
    void setScaled(bool scaled) override { Record(scaled ? "scaled" : "unscaled"); }
    void sendShowRemoteCursor(bool shown) override { Record(shown ? "cursor on" : "cursor off"); }
    void sendSingleWindowActive(bool active) override { Record(active ? "single window" : "whole desktop"); }
    void sendAutoLockOnSessionEnd(bool on) override { Record(on ? "autolock on" : "autolock off"); }
    void sendRemoteAudioEnabled(bool enabled) override { Record(enabled ? "audio on" : "audio off"); }
    void sendDisableServerInput() override { Record("disable input"); }
    void sendShowBlackScreen() override { Record("black screen"); }
    QString nameForMonitorWithIndex(int index) override { return QStringLiteral("Screen %1").arg(index + 1); }
    bool canOpenWidgets(uint32_t) const override { return widgets; }
    bool canOpenFileTransfer() const override { return fileTransfer; }
    void openChatWidget() override { Record("chat"); }
    void openAudioConferenceWidget() override { Record("audio conference"); }
    void openVideoWidget() override { Record("video"); }
    void openWhiteboardWidget() override { Record("whiteboard"); }
    void openFileShareWidget() override { Record("file share"); }
    void openWidget(uint32_t) override {}
    void openFileTransfer() override { Record("file transfer"); }
    void refreshRemoteScreen() override { Record("refresh"); }
    void requestRemoteControl() override { Record("request control"); }
    void requestDirectionChange() override { Record("switch sides"); }
    void sendRemoteUpdate() override { Record("remote update"); }
    void sendCtrlAltDelete() override { Record("cad"); }
    void sendRemoteLogoff() override { Record("logoff"); }
    void sendRemoteReboot() override { Record("reboot"); }
    void sendRemoteSafeReboot() override { Record("safe reboot"); }
    void sendLockWorkstation() override { Record("lock"); }
    void sendWindowsUIEvent(int event) override { Record("win event " + std::to_string(event)); }
    bool isInputAllowed() override { return inputAllowed; }
    std::unique_ptr<rdgui::DisplayQualitySettings> qualitySettings() override
    {
        auto copy = std::make_unique<rdgui::DisplayQualitySettings>();
        copy->setQualitySettings(quality.qualitySettings());
        return copy;
    }
    void setQualitySettings(const rdgui::DisplayQualitySettings& settings) override
    {
        quality.setQualitySettings(settings.qualitySettings());
        Record("quality " + std::to_string(settings.mode()));
    }
    std::unique_ptr<rdgui::ConnectionInfoController> newConnectionInfoControllerWithDelegate(
        rdgui::ConnectionInfoControllerDelegate*) override
    {
        return nullptr;
    }
    std::unique_ptr<rdgui::SessionCommentViewController> newSessionCommentViewController() override
    {
        Record("new comment");
        if (!withComment)
            return nullptr;
        return std::make_unique<rdgui::SessionCommentViewController>("{guid}",
                                                                     std::weak_ptr<rdgui::ClientViewMediator>());
    }
    std::vector<NSSize> remoteAvailableResolutions() override { return resolutions; }
    NSSize remoteOriginalResolution() override { return original; }
    int selectedMonitor() override { return selected; }
    void setSelectedMonitor(int monitor) override
    {
        selected = monitor;
        Record("monitor " + std::to_string(monitor));
    }
    void changeRemoteScreenResolution(const NSSize& size) override
    {
        Record("resolution " + std::to_string(int(size.width)) + "x" + std::to_string(int(size.height)));
    }
    std::shared_ptr<rdgui::CClient> client() override { return nullptr; }
    std::shared_ptr<rdgui::CRemoteDesktop> remoteDesktop() override { return nullptr; }
};

struct Sheet {
    QString title, message;
    bool operator==(const Sheet& other) const { return title == other.title && message == other.message; }
};

class ToolbarMenuTest : public testing::Test {
protected:
    void SetUp() override
    {
        rdtest::EnsureApplication();
        rdgui::ClientViewControllerActions::Hooks hooks;
        hooks.closeView = [this] { adapter.Record("close"); };
        hooks.showSheet = [this](const QString& title, const QString& message) { sheets.push_back({title, message}); };
        hooks.showCommentPopover = [this](rdgui::SessionCommentViewController&) { adapter.Record("popover"); };
        actions = std::make_unique<rdgui::ClientViewControllerActions>(&adapter, &remote, hooks);
        menus = std::make_unique<rdgui::ClientViewControllerToolbarMenuController>(&adapter, &remote, actions.get());
        model = menus->clientWindowToolbarMenuProperties();
        SetAccess(0);
    }
    // A record of the partner's rights: remote control as given, everything else allowed.
    void SetAccess(unsigned remoteControl)
    {
        rdclientbase::RCAccessControl record(rdclientbase::RCAccessControl::Custom);
        record.setFileTransfer(rdclientbase::RCAccessControl::Allowed);
        record.setAllowDisableRemoteInput(rdclientbase::RCAccessControl::Allowed);
        record.setSwitchSides(rdclientbase::RCAccessControl::Allowed);
        record.setRemoteControl(static_cast<rdclientbase::RCAccessControl::AccessValue>(remoteControl));
        remote.accessControl()->setAccessControl(record);
    }
    void Trigger(const char* name)
    {
        QAction* entry = menus->menuAction(QLatin1String(name));
        ASSERT_TRUE(entry) << name;
        entry->trigger();
    }
    QAction* Entry(const char* name) const { return menus->menuAction(QLatin1String(name)); }
    std::vector<std::string> TakeCalls() { return std::exchange(adapter.calls, {}); }
    // Title, enabled and mark of each entry of a menu, separators left out.
    static std::vector<std::tuple<QString, bool, bool>> Entries(QMenu* menu)
    {
        std::vector<std::tuple<QString, bool, bool>> entries;
        for (QAction* action : menu->actions())
            if (!action->isSeparator())
                entries.emplace_back(action->text(), action->isEnabled(), action->isChecked());
        return entries;
    }

    RecordingActions adapter;
    rdgui::ClientRemoteProperties remote{nullptr};
    std::vector<Sheet> sheets;
    std::unique_ptr<rdgui::ClientViewControllerActions> actions;
    std::unique_ptr<rdgui::ClientViewControllerToolbarMenuController> menus;
    ClientViewControllerToolbarMenuProperties* model = nullptr;
};

TEST_F(ToolbarMenuTest, APartnersPlatformAndRightsDecideWhatTheActionsOffer)
{
    remote.setCtrlAltDeleteSupported(true);
    remote.setRemoteAudioSupported(true);
    remote.setRemoteUpdateSupported(true);
    remote.setRemoteRebootSupported(true);
    remote.setRemotePartnerInputState(1);
    struct Row {
        int os;
        unsigned remoteControl;
        const wchar_t* cadTitle;
        bool allowed, sendKeysMarked, sendKeysEnabled, windowsOnly;
    };
    for (const Row& row : {Row{4096, 0, L"IDS_FORCE_QUIT", true, true, false, false},
                           Row{2, 0, L"IDS_CAD", true, false, true, true},
                           Row{2, 1, L"IDS_CAD", false, false, true, true}}) {
        SCOPED_TRACE(row.os * 10 + int(row.remoteControl));
        remote.setRemoteOperatingSystem(row.os);
        SetAccess(row.remoteControl);
        EXPECT_EQ(Entry("ctrlAltDel")->text(), Text(row.cadTitle));
        EXPECT_EQ(model->ctrlAltDeleteTitle(), Text(row.cadTitle));
        EXPECT_EQ(Entry("ctrlAltDel")->isEnabled(), row.allowed);
        EXPECT_EQ(Entry("remoteAudio")->isEnabled(), row.allowed);
        EXPECT_EQ(Entry("remoteUpdate")->isEnabled(), row.allowed);
        EXPECT_EQ(Entry("rebootMenu")->isEnabled(), row.allowed);
        EXPECT_EQ(Entry("sendKeyCombinations")->isChecked(), row.sendKeysMarked);
        EXPECT_EQ(Entry("sendKeyCombinations")->isEnabled(), row.sendKeysEnabled);
        EXPECT_EQ(Entry("disableInput")->isEnabled(), row.windowsOnly);
        EXPECT_EQ(Entry("blackScreen")->isEnabled(), row.windowsOnly);
    }

    // Unrelated changes announce nothing; a change of a derived value announces it once.
    int derived = 0;
    QObject::connect(model, &ClientViewControllerToolbarMenuProperties::derivedValuesChanged,
                     [&derived] { ++derived; });
    remote.setRemoteSessionId(77);
    EXPECT_EQ(derived, 0);
    remote.setRemoteUserLoggedIn(true);
    EXPECT_EQ(derived, 1);
    EXPECT_TRUE(model->isCtlrAltDelHidden()) << "a logged-in, unlocked partner";
    remote.setRemoteSessionLocked(true);
    EXPECT_FALSE(model->isCtlrAltDelHidden());
}

// Where no side-panel widget can be made, the entries that would open one are greyed out and a
// click on them reaches nothing; the others stay as they were.
TEST_F(ToolbarMenuTest, EntriesOfWidgetsThatCannotBeMadeAreDisabled)
{
    adapter.widgets = false;
    menus = std::make_unique<rdgui::ClientViewControllerToolbarMenuController>(&adapter, &remote, actions.get());
    for (const char* name : {"chat", "audioConference", "video", "whiteboard", "fileBox"}) {
        EXPECT_FALSE(Entry(name)->isEnabled()) << name;
        Entry(name)->trigger();
    }
    EXPECT_TRUE(Entry("connectionInfo")->isEnabled());
    EXPECT_TRUE(Entry("fileTransfer")->isEnabled());
    EXPECT_TRUE(TakeCalls().empty());

    // File transfer goes by its own window, which may be missing while the widgets are there.
    adapter.widgets = true;
    adapter.fileTransfer = false;
    menus = std::make_unique<rdgui::ClientViewControllerToolbarMenuController>(&adapter, &remote, actions.get());
    EXPECT_FALSE(Entry("fileTransfer")->isEnabled());
    Entry("fileTransfer")->trigger();
    EXPECT_TRUE(Entry("fileBox")->isEnabled());
    EXPECT_TRUE(TakeCalls().empty());
}

TEST_F(ToolbarMenuTest, TheWindowsEventMaskEnablesItsEntriesAndTheAppsBarAlways)
{
    EXPECT_TRUE(model->isWinUIEventHidden());
    remote.setRemoteWinEventUIControlEvents(8);
    EXPECT_FALSE(model->isWinUIEventHidden());
    EXPECT_TRUE(menus->winUIEventMenu()->menuAction()->isEnabled());
    std::vector<std::pair<QString, bool>> enabled;
    for (QAction* entry : menus->winUIEventMenu()->actions())
        enabled.emplace_back(entry->objectName(), entry->isEnabled());
    EXPECT_EQ(enabled, (std::vector<std::pair<QString, bool>>{{"winUIEventStartmenu_Center", false},
                                                               {"winUIEventAppsbar", true},
                                                               {"winUIEventCharmbar", true},
                                                               {"winUIEventSwitchapp", false},
                                                               {"winUIEventSnap", false},
                                                               {"winUIEventMovemenu", false}}));
    for (QAction* entry : menus->winUIEventMenu()->actions())
        entry->trigger();
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"win event 4", "win event 8"}));
}

TEST_F(ToolbarMenuTest, OneScalingEntryIsMarkedAndMarkedEntriesShowTheSessionsAnswer)
{
    const auto marks = [this] { return std::make_pair(Entry("scaled")->isChecked(), Entry("unscaled")->isChecked()); };
    EXPECT_EQ(marks(), std::make_pair(true, false));
    Trigger("unscaled");
    EXPECT_EQ(marks(), std::make_pair(false, true));
    Trigger("unscaled");
    Trigger("scaled");
    EXPECT_EQ(marks(), std::make_pair(true, false));
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"unscaled", "scaled"}));

    // The cursor entry sends the wish and stays as the session reports until it answers.
    Trigger("remoteCursor");
    EXPECT_FALSE(Entry("remoteCursor")->isChecked());
    remote.setRemoteCursorShown(true);
    EXPECT_TRUE(Entry("remoteCursor")->isChecked());
    Trigger("remoteCursor");
    Trigger("disableInput");
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"cursor on", "cursor off", "disable input"}));

    // The quality entries mark the session's mode; choosing one hands the session that mode.
    Trigger("qualitySpeed");
    EXPECT_EQ(TakeCalls(), std::vector<std::string>{"quality 2"});
    EXPECT_TRUE(Entry("qualityAuto")->isChecked()) << "until the session reports the new mode";
    remote.displayQualitySettings()->setMode(2);
    EXPECT_EQ(std::make_pair(Entry("qualityAuto")->isChecked(), Entry("qualitySpeed")->isChecked()),
              std::make_pair(false, true));
    const bool removed = adapter.quality.isWallpaperRemoved();
    Trigger("removeWallpaper");
    EXPECT_EQ(adapter.quality.isWallpaperRemoved(), !removed);
    EXPECT_EQ(adapter.quality.mode(), 2) << "the rest of the quality stays";
}

TEST_F(ToolbarMenuTest, TheRecorderStateEnablesItsControlsForThisSessionOnly)
{
    remote.setRemoteSessionId(5);
    const auto post = [](int session, int state) {
        rdgui::NamedNotificationCenter::defaultCenter().postNotification(
            rdgui::kRDEventSessionRecorderStateChangedNotification,
            QVariantMap{{rdgui::kUserInfoRDSessionID, session}, {rdgui::kUserInfoSessionRecorderState, state}});
    };
    const auto enabled = [this] {
        return std::make_tuple(model->sessionRecorderStartEnabled(), model->sessionRecorderPauseEnabled(),
                               model->sessionRecorderStopEnabled());
    };
    EXPECT_EQ(enabled(), std::make_tuple(true, false, false)) << "stopped";
    post(5, 4);
    EXPECT_EQ(enabled(), std::make_tuple(false, false, false)) << "starting";
    post(6, 1);
    EXPECT_EQ(model->sessionRecorderState(), 4) << "another session's recorder";
    post(5, 1);
    EXPECT_EQ(enabled(), std::make_tuple(false, true, true));
    post(5, 2);
    EXPECT_EQ(enabled(), std::make_tuple(true, false, true));
    remote.setSessionRecordingDisabled(true);
    EXPECT_EQ(enabled(), std::make_tuple(false, false, false));
}

TEST_F(ToolbarMenuTest, TheMonitorAndResolutionSubmenusAreBuiltAfreshEachTimeTheyOpen)
{
    QMenu* const monitors = menus->monitorsMenu();
    remote.setCountOfMonitors(1);
    EXPECT_FALSE(monitors->menuAction()->isVisible());
    emit monitors->aboutToShow();
    const QString all = Text(L"IDS_SERVER_TB_SHOWALLMONITORS");
    using Entries = std::vector<std::tuple<QString, bool, bool>>;
    EXPECT_EQ(this->Entries(monitors), (Entries{{all, false, false}, {"Screen 1", true, true}}));

    remote.setCountOfMonitors(2);
    adapter.selected = -1;
    EXPECT_TRUE(monitors->menuAction()->isVisible());
    emit monitors->aboutToShow();
    EXPECT_EQ(this->Entries(monitors),
              (Entries{{all, true, true}, {"Screen 1", true, false}, {"Screen 2", true, false}}));
    monitors->actions().back()->trigger();
    EXPECT_EQ(TakeCalls(), std::vector<std::string>{"monitor 1"});

    QMenu* const resolutions = menus->screenResolutionMenu();
    emit resolutions->aboutToShow();
    EXPECT_TRUE(resolutions->actions().isEmpty()) << "a partner that offers none";
    adapter.resolutions = {{800, 600}, {1024.6f, 768}, {1920, 1080}};
    adapter.original = {1024, 768};
    emit resolutions->aboutToShow();
    ASSERT_EQ(resolutions->actions().size(), 3);
    EXPECT_EQ(resolutions->actions()[1]->text(), "1024 x 768");
    EXPECT_EQ(resolutions->actions()[1]->property("state").toInt(), 1) << "the partner's current one";
    int marked = 0;
    for (QAction* entry : resolutions->actions())
        marked += entry->isChecked() ? 1 : 0;
    EXPECT_EQ(marked, 1);
    // The current resolution that is also the nearest one shows the on mark only.
    adapter.resolutions = {{1024, 768}};
    emit resolutions->aboutToShow();
    ASSERT_EQ(resolutions->actions().size(), 1);
    EXPECT_EQ(std::make_pair(resolutions->actions()[0]->isChecked(), resolutions->actions()[0]->property("state")),
              std::make_pair(true, QVariant(1)));

    adapter.resolutions = {{800, 600}, {1024.6f, 768}, {1920, 1080}};
    emit resolutions->aboutToShow();
    resolutions->actions()[2]->trigger();
    adapter.inputAllowed = false;
    resolutions->actions()[0]->trigger();
    EXPECT_EQ(TakeCalls(), std::vector<std::string>{"resolution 1920x1080"});
    EXPECT_EQ(sheets, (std::vector<Sheet>{{Text(L"IDS_SCREEN_RESOLUTION"),
                                          Text(L"IDS_FUNCTION_NOT_AVAILABLE") + "\n" +
                                              Text(L"IDS_FUNCTION_NOT_AVAILABLE_NO_CONTROL_PERMISSION")}}));
}

TEST_F(ToolbarMenuTest, ToolbarClicksGoByTagAndOtherTagsDoNothing)
{
    remote.setCountOfMonitors(2);
    remote.setLockWorkstationSupported(true);
    const std::pair<int, const char*> rows[] = {
        {10, "close"},      {21, "switch sides"},     {22, "request control"},  {23, "cad"},
        {24, "lock"},       {41, "audio conference"}, {42, "video"},            {43, "chat"},
        {50, "request control"}, {90, "cad"},         {120, "remote update"},
    };
    for (const auto& [tag, call] : rows) {
        actions->toolbarClicked(tag);
        EXPECT_EQ(TakeCalls(), std::vector<std::string>{call}) << tag;
    }
    for (int tag : {-1, 0, 20, 30, 40, 44, 45, 46, 47, 48, 49, 60, 70, 100, 330})
        actions->toolbarClicked(tag);
    EXPECT_TRUE(TakeCalls().empty());

    // The next monitor: after the last and after all monitors comes the first.
    for (const auto& [count, selected, next] : {std::make_tuple(2, 0, 1), std::make_tuple(2, 1, 0),
                                                std::make_tuple(2, -1, 0), std::make_tuple(1, 0, 0)}) {
        remote.setCountOfMonitors(count);
        adapter.selected = selected;
        actions->toolbarClicked(80);
        EXPECT_EQ(adapter.selected, next) << count << " " << selected;
    }
    TakeCalls();

    // Without its toolbar item the comment is dropped and made again next time.
    actions->toolbarClicked(110);
    EXPECT_EQ(actions->sessionCommentViewController(), nullptr);
    actions->toolbarClicked(110);
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"new comment", "new comment"}));
}

TEST_F(ToolbarMenuTest, LockingThatCannotBeDoneSaysWhy)
{
    const QString noControl = Text(L"IDS_FUNCTION_NOT_AVAILABLE_NO_CONTROL_PERMISSION");
    remote.setLockWorkstationSupported(true);
    adapter.inputAllowed = false;
    actions->actionsLockWorkstation("Lock");
    actions->actionsLockWorkstation_SessionEnd("At end");
    remote.setLockWorkstationSupported(false);
    adapter.inputAllowed = true;
    actions->actionsLockWorkstation("Lock");
    actions->actionsLockWorkstation_SessionEnd("At end");
    remote.setLockWorkstationSupported(true);
    actions->actionsLockWorkstation_SessionEnd("At end");
    actions->actionsLockWorkstation("Lock");
    EXPECT_EQ(TakeCalls(), std::vector<std::string>{"lock"});
    EXPECT_EQ(sheets, (std::vector<Sheet>{{"Lock", noControl},
                                          {"At end", Text(L"IDS_FUNCTION_NOT_AVAILABLE") + "\n" + noControl},
                                          {"Lock", ""},
                                          {"At end", Text(L"IDS_FUNCTION_LOCKWORKSTATION_NOT_AVAILABLE")}}));
}

} // namespace
} // namespace clientviewtoolbarmenutest
