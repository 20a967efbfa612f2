// The preferences window as a person sees it, offscreen: the three panes behind a toolbar, each
// pane's controls showing its properties' values and disabled where policy fixes them; the
// cross-fader's scroll area and kept top edge; the proxy sheet's refusal of a port and its one
// instance; and the question before closing with changes.
#include "ui/qt/TestApplication.h"
#include "ui/qt/preferences/QtPreferencesWindow.h"

#include "media/CameraCapture.h"
#include "media/audio/AudioDevice.h"
#include "platform/UserDefaults.h"
#include "platform/audio/FakeAudioSystem.h"
#include "platform/camera/TestPatternCamera.h"
#include "settings/RDUserDefaults.h"
#include "settings/RDUserDefaultsResolver.h"
#include "settings/UserSettingsKeys.h"
#include "support/ScratchFolder.h"
#include "support/TestUserSettings.h"
#include "ui/preferences/OptionsPassword.h"
#include "ui/preferences/PreferencesAdminGate.h"
#include "ui/preferences/PreferencesAudioConferencingViewController.h"
#include "ui/preferences/PreferencesGeneralOVPQViewController.h"
#include "ui/preferences/PreferencesVideoViewController.h"
#include "ui/qt/preferences/QtPreferencesAudioView.h"
#include "ui/qt/preferences/QtPreferencesGeneralOVPQView.h"
#include "ui/qt/preferences/QtCameraPreview.h"
#include "ui/qt/preferences/QtPreferencesVideoView.h"
#include "ui/qt/preferences/QtProxyDialog.h"
#include "ui/qt/preferences/RDViewCrossfader.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>

#include <gtest/gtest.h>

#include <chrono>
#include <set>

namespace qtpreferenceswindowtest {
namespace {

using rdgui::PreferenceController;

// Policy fixes the keys in `enforced`.
class EnforcingUserSettings : public rdtest::TestUserSettings {
public:
    bool IsEnforced(const std::wstring& key) const override { return enforced.count(key) != 0 || TestUserSettings::IsEnforced(key); }
    std::set<std::wstring> enforced;
};

class QtPreferencesWindowTest : public testing::Test {
protected:
    QtPreferencesWindowTest()
    {
        rdtest::EnsureApplication();
        rdshared::UserSettingsInstance.Set(settings);
        defaults->addSettingsResolver(rdhelper::RDUserDefaultsResolver::userDefaultsResolverWithSettings(settings));
        system->AddDevice({"usb-mic", "USB microphone", "-", rdplatform::AudioDirection::Input, false});
        PreferenceController::RegisterPaneFactory("PreferencesAudioConferencingViewController", [this] {
            return std::make_shared<rdgui::PreferencesAudioConferencingViewController>(
                Device(rdmultimedia::AudioDevice::Scope::Input), Device(rdmultimedia::AudioDevice::Scope::Output),
                [this](const std::string& in, const std::string& out) { driver.emplace_back(in, out); });
        });
        PreferenceController::RegisterPaneFactory("PreferencesVideoViewController", [this] {
            return std::make_shared<rdgui::PreferencesVideoViewController>(
                [this] { return rdmultimedia::CameraCapture::Create(camera); }, [this] { return camera->Devices(); });
        });
        for (const char* pane : {"PreferencesGeneralOVPQViewController", "PreferencesAudioConferencingViewController",
                                 "PreferencesVideoViewController"})
            PreferenceController::registerClass(pane);
        rdgui::QtPreferencesWindow::Register();
    }
    ~QtPreferencesWindowTest() override
    {
        PreferenceController::resetSharedInstance();
        PreferenceController::ResetRegisteredClasses();
        PreferenceController::ResetPaneFactories();
        rdgui::QtPreferencesWindow::Unregister();
        rdgui::PreferencesAdminGate::SetMembershipTest({});
        rdhelper::RDUserDefaults::resetRDUserDefaults();
        rdshared::UserSettingsInstance.Reset();
    }
    std::shared_ptr<rdmultimedia::AudioDevice> Device(rdmultimedia::AudioDevice::Scope scope)
    {
        rdmultimedia::AudioDevice::Options options;
        options.scope = scope;
        options.defaultsName = scope == rdmultimedia::AudioDevice::Scope::Input
                                   ? rdmultimedia::AudioDevice::kRecordingDefaultsKey
                                   : rdmultimedia::AudioDevice::kPlaybackDefaultsKey;
        options.system = system;
        options.defaults = &store;
        return rdmultimedia::AudioDevice::Create(options);
    }
    rdgui::QtPreferencesWindow& Window()
    {
        const auto controller = PreferenceController::sharedInstance();
        controller->show();
        auto* window = dynamic_cast<rdgui::QtPreferencesWindow*>(controller->window().get());
        EXPECT_NE(window, nullptr);
        return *window;
    }

    rdtest::ScopedConfigFolders folders;
    const std::shared_ptr<EnforcingUserSettings> settings = std::make_shared<EnforcingUserSettings>();
    const std::shared_ptr<rdhelper::RDUserDefaults> defaults = rdhelper::RDUserDefaults::rdUserDefaults();
    const std::shared_ptr<rdplatform::FakeAudioSystem> system = std::make_shared<rdplatform::FakeAudioSystem>();
    const std::shared_ptr<rdplatform::TestPatternCamera> camera = std::make_shared<rdplatform::TestPatternCamera>();
    rdplatform::UserDefaults store;
    std::vector<std::pair<std::string, std::string>> driver;
};

TEST_F(QtPreferencesWindowTest, EachPaneShowsItsValuesAndPolicyDisablesWhatItFixes)
{
    settings->enforced.insert(L"Logging");
    defaults->setObject(int32_t{35}, L"MultiMedia\\NoiseGateThresholdV3");
    defaults->setObject(L"usb-mic", L"MultiMedia\\RecordingDeviceMac");
    defaults->setObject(int32_t{2}, L"MultiMedia\\RemoteVideoQuality");
    auto& window = Window();
    ASSERT_TRUE(window.Widget()->isVisible());
    EXPECT_EQ(window.Toolbar()->actions().size(), 3);
    EXPECT_FALSE(window.Toolbar()->isHidden());
    EXPECT_FALSE(window.ApplyButton()->isEnabled());

    auto* general = qobject_cast<rdgui::QtPreferencesGeneralOVPQView*>(window.PaneView("PreferenceTabGeneral"));
    ASSERT_NE(general, nullptr);
    EXPECT_EQ(window.ShownView(), general);
    EXPECT_FALSE(general->LoggingCheckBox()->isEnabled());
    EXPECT_TRUE(general->OptionsPasswordField()->isEnabled());
    EXPECT_EQ(general->OptionsPasswordField()->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(window.EnforcedHint()->isHidden());

    window.Toolbar()->actions().at(1)->trigger();
    auto* audio = qobject_cast<rdgui::QtPreferencesAudioView*>(window.PaneView("PreferenceTabAudioConferencing"));
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(window.ShownView(), audio);
    EXPECT_EQ(window.Widget()->windowTitle(), QStringLiteral("Audio conferencing"));
    EXPECT_DOUBLE_EQ(audio->NoiseGate()->value(), 0.35);
    EXPECT_EQ(audio->Microphones()->currentText(), QStringLiteral("USB microphone"));
    EXPECT_TRUE(audio->MeterTimer()->isActive());
    EXPECT_EQ(audio->MeterTimer()->interval(), 100);
    // The control's 0.8 is stored as 80 on Apply.
    audio->NoiseGate()->setValue(0.8);
    EXPECT_TRUE(window.ApplyButton()->isEnabled());
    window.ApplyButton()->click();
    EXPECT_EQ(defaults->integerForKey(L"MultiMedia\\NoiseGateThresholdV3"), 80);

    window.Toolbar()->actions().at(2)->trigger();
    EXPECT_FALSE(audio->MeterTimer()->isActive());
    auto* video = qobject_cast<rdgui::QtPreferencesVideoView*>(window.PaneView("PreferenceTabVideo"));
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->Cameras()->currentText(), QStringLiteral("Test pattern"));
    EXPECT_EQ(video->Quality()->currentData().toInt(), 2);
    const auto pane = std::dynamic_pointer_cast<rdgui::PreferencesVideoViewController>(video->Pane());
    ASSERT_TRUE(pane->cameraCapture());
    EXPECT_TRUE(pane->cameraCapture()->IsRunning());
}

TEST_F(QtPreferencesWindowTest, AMicrophoneChosenInThePaneReachesTheDriverAtOnceAndIsStoredOnApply)
{
    auto& window = Window();
    window.Toolbar()->actions().at(1)->trigger();
    auto* audio = qobject_cast<rdgui::QtPreferencesAudioView*>(window.PaneView("PreferenceTabAudioConferencing"));
    ASSERT_NE(audio, nullptr);
    const int index = audio->Microphones()->findText(QStringLiteral("USB microphone"));
    ASSERT_GE(index, 0);
    audio->Microphones()->setCurrentIndex(index);
    emit audio->Microphones()->activated(index);
    ASSERT_FALSE(driver.empty());
    EXPECT_EQ(driver.back().first, "usb-mic");
    EXPECT_NE(defaults->stringForKey(L"MultiMedia\\RecordingDeviceMac"), std::wstring(L"usb-mic"));
    window.ApplyButton()->click();
    EXPECT_EQ(defaults->stringForKey(L"MultiMedia\\RecordingDeviceMac"), std::wstring(L"usb-mic"));
}

// Runs the event loop, and so the window's timers, until the condition holds (at most 10 s).
template <typename Condition>
bool PumpUntil(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The meter records the microphone itself while its pane is shown, and only then: its bar follows
// the loudest sample of what the microphone hears.
TEST_F(QtPreferencesWindowTest, TheMeterHearsTheMicrophoneOnlyWhileItsPaneIsShown)
{
    auto& window = Window();
    EXPECT_EQ(system->OpenDuplexCount(), 0u);
    window.Toolbar()->actions().at(1)->trigger();
    auto* audio = qobject_cast<rdgui::QtPreferencesAudioView*>(window.PaneView("PreferenceTabAudioConferencing"));
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(system->OpenDuplexCount(), 1u);
    std::vector<float> tone(1600);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = (i % 2 ? 0.4f : -0.4f) * float(i % 7) / 6.0f;
    system->InjectCapture(tone);
    EXPECT_TRUE(PumpUntil([&] { return audio->Meter()->value() >= 39; })) << audio->Meter()->value();
    EXPECT_LE(audio->Meter()->value(), 41);
    system->InjectCapture(std::vector<float>(1600, 0.0f));
    EXPECT_TRUE(PumpUntil([&] { return audio->Meter()->value() == 0; })) << audio->Meter()->value();

    window.Toolbar()->actions().at(2)->trigger();
    EXPECT_EQ(system->OpenDuplexCount(), 0u);
}

// The video pane's preview shows the capture's pictures as they come, not the camera's name alone.
TEST_F(QtPreferencesWindowTest, TheVideoPanePreviewsTheCamerasPictures)
{
    auto& window = Window();
    window.Toolbar()->actions().at(2)->trigger();
    auto* video = qobject_cast<rdgui::QtPreferencesVideoView*>(window.PaneView("PreferenceTabVideo"));
    ASSERT_NE(video, nullptr);
    EXPECT_TRUE(video->PreviewTimer()->isActive());
    PumpUntil([&] { return !video->Preview()->pixmap().isNull(); });
    const QImage shown = video->Preview()->pixmap().toImage();
    ASSERT_FALSE(shown.isNull());
    // The test pattern's bars: more than one colour across the picture.
    std::set<QRgb> colours;
    for (int x = 0; x < shown.width(); x += 8)
        colours.insert(shown.pixel(x, shown.height() / 4));
    EXPECT_GT(colours.size(), 3u);

    window.Toolbar()->actions().at(0)->trigger();
    EXPECT_FALSE(video->PreviewTimer()->isActive());
}

// Each pixel code a camera delivers becomes the same picture; a short or unknown frame none.
TEST(CameraPreviewImageTest, EachPixelCodeGivesThePictureAndABrokenFrameNone)
{
    namespace pixel = rdplatform::CameraPixel;
    // Two pixels, white then black, in each layout (BT.601 studio range for the YUV ones).
    const std::vector<uint8_t> yuyv = {235, 128, 16, 128}, uyvy = {128, 235, 128, 16};
    const std::vector<uint8_t> bgr32 = {255, 255, 255, 0, 0, 0, 0, 0};
    const std::vector<uint8_t> i420 = {235, 16, 235, 16, 128, 128};
    const struct {
        uint32_t code;
        uint32_t height;
        const std::vector<uint8_t>* bytes;
    } cases[] = {{pixel::kYUYV, 1, &yuyv},
                 {pixel::kUYVY, 1, &uyvy},
                 {pixel::kBGR32, 1, &bgr32},
                 {rdmultimedia::CameraFrameProcessor::CameraCode(pixel::kBGR32), 1, &bgr32},
                 {rdmultimedia::CameraFrameProcessor::CameraCode(pixel::kYUV420), 2, &i420}};
    for (const auto& c : cases) {
        rdplatform::CameraFrame frame{c.code, 2, c.height, 0, c.bytes->data(), c.bytes->size(), false};
        const QImage image = rdgui::CameraPreviewImage(frame);
        ASSERT_FALSE(image.isNull()) << c.code;
        EXPECT_EQ(image.pixel(0, 0) & 0xffffff, 0xffffffu) << c.code;
        EXPECT_EQ(image.pixel(1, 0) & 0xffffff, 0u) << c.code;
        frame.size -= 1;
        EXPECT_TRUE(rdgui::CameraPreviewImage(frame).isNull()) << c.code;
    }
    rdplatform::CameraFrame unknown{rdplatform::CameraFourCC('X', 'X', 'X', 'X'), 2, 1, 0, yuyv.data(), yuyv.size(), false};
    EXPECT_TRUE(rdgui::CameraPreviewImage(unknown).isNull());
}

TEST_F(QtPreferencesWindowTest, WithoutAdministratorRightsEveryControlIsDisabled)
{
    rdgui::PreferencesAdminGate::SetMembershipTest([](const std::string&) { return false; });
    defaults->setBool(true, L"Security_Adminrights");
    auto& window = Window();
    auto* general = qobject_cast<rdgui::QtPreferencesGeneralOVPQView*>(window.PaneView("PreferenceTabGeneral"));
    ASSERT_NE(general, nullptr);
    EXPECT_FALSE(general->LoggingCheckBox()->isEnabled());
    EXPECT_FALSE(general->OptionsPasswordField()->isEnabled());
    defaults->setBool(false, L"Security_Adminrights");
    EXPECT_TRUE(general->OptionsPasswordField()->isEnabled());
}

TEST_F(QtPreferencesWindowTest, ClosingWithChangesAsksAndDontApplyKeepsTheSettings)
{
    auto& window = Window();
    auto* general = qobject_cast<rdgui::QtPreferencesGeneralOVPQView*>(window.PaneView("PreferenceTabGeneral"));
    const bool logging = defaults->boolForKey(L"Logging");
    general->LoggingCheckBox()->click();
    window.Widget()->close();
    EXPECT_TRUE(window.Widget()->isVisible());
    auto* question = window.Widget()->findChild<QMessageBox*>(QStringLiteral("PreferencesCloseQuestion"));
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->text(), QStringLiteral("Do you want to apply your changes?"));
    QAbstractButton* dontApply = nullptr;
    for (QAbstractButton* button : question->buttons())
        if (button->text() == QStringLiteral("Don't apply"))
            dontApply = button;
    ASSERT_NE(dontApply, nullptr);
    dontApply->click();
    QApplication::processEvents();
    EXPECT_FALSE(window.Widget()->isVisible());
    EXPECT_EQ(defaults->boolForKey(L"Logging"), logging);
    EXPECT_EQ(general->LoggingCheckBox()->isChecked(), logging);
}

TEST_F(QtPreferencesWindowTest, TheProxySheetRefusesAPortOutOfRangeAndOpensOnce)
{
    auto& window = Window();
    auto* general = qobject_cast<rdgui::QtPreferencesGeneralOVPQView*>(window.PaneView("PreferenceTabGeneral"));
    general->ClickProxySettings();
    rdgui::QtProxyDialog* proxy = general->ProxyDialog();
    ASSERT_NE(proxy, nullptr);
    general->ClickProxySettings();
    EXPECT_EQ(general->ProxyDialog(), proxy);

    std::vector<rdhelper::BCommand> sent;
    rdgui::QtProxyDialog dialog(nullptr, [&](rdhelper::BCommand& command) { sent.push_back(command); });
    dialog.beginSheet(window.Widget());
    dialog.SelectMode(2);
    EXPECT_TRUE(dialog.AddressField()->isEnabled());
    dialog.AddressField()->setText(QStringLiteral("127.0.0.1"));
    dialog.PortField()->setText(QStringLiteral("70000"));
    dialog.closeDialogOK();
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(dialog.window()->isVisible());
    EXPECT_EQ(dialog.MessageLabel()->text(), QStringLiteral("Please enter a port from 1 to 65535."));
    dialog.PortField()->setText(QStringLiteral("8888"));
    dialog.closeDialogOK();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].GetParamString(rdgui::ProxySettingsCommand::kParamAddress).value, L"127.0.0.1:8888");
    EXPECT_FALSE(dialog.window()->isVisible());
}

// The visible options-password dialog, or none.
QDialog* PasswordDialog()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(widget);
            dialog && dialog->isVisible() && dialog->objectName() == QStringLiteral("PreferencesPasswordDialog"))
            return dialog;
    return nullptr;
}

void Answer(const QString& password)
{
    QDialog* dialog = PasswordDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QLineEdit*>(QStringLiteral("optionsPassword"))->setText(password);
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(QtPreferencesWindowTest, TheOptionsPasswordIsAskedForAndAWrongOneAsksAgain)
{
    rdgui::OptionsPassword::Store(L"opt-1");
    const auto controller = PreferenceController::sharedInstance();
    controller->show();
    auto* window = dynamic_cast<rdgui::QtPreferencesWindow*>(controller->window().get());
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->Widget()->isVisible());
    ASSERT_NO_FATAL_FAILURE(Answer(QStringLiteral("opt-2")));
    EXPECT_FALSE(window->Widget()->isVisible());
    ASSERT_NO_FATAL_FAILURE(Answer(QStringLiteral("opt-1")));
    EXPECT_TRUE(window->Widget()->isVisible());
    EXPECT_EQ(PasswordDialog(), nullptr);
}

TEST(RDViewCrossfaderTest, TallViewsScrollAndTheWindowKeepsItsTopEdge)
{
    rdtest::EnsureApplication();
    QWidget window;
    auto* area = new QStackedWidget(&window);
    rdgui::RDViewCrossfader crossfader(*area);
    window.setGeometry(100, 100, 300, 200);
    window.show();
    QWidget small;
    small.setMinimumSize(200, 100);
    QWidget tall;
    tall.setMinimumSize(200, 900);

    EXPECT_EQ(crossfader.showView(small, false, 500), &small);
    const int top = window.geometry().top();
    QWidget* shown = crossfader.showView(tall, true, 500);
    auto* scroll = qobject_cast<QScrollArea*>(shown);
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->height(), 500);
    EXPECT_EQ(scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(window.geometry().top(), top);
    EXPECT_TRUE(crossfader.isAnimating());
    // The same view again changes nothing.
    EXPECT_EQ(crossfader.showView(tall, true, 500), scroll);
    EXPECT_EQ(area->count(), 1);
    crossfader.showView(small, false, 500);
    EXPECT_EQ(window.geometry().top(), top);
    EXPECT_EQ(area->currentWidget(), &small);
}

} // namespace
} // namespace qtpreferenceswindowtest
