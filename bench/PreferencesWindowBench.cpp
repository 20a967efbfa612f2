// Opening the preferences window, from the first show to the window's first paint, beside a plain
// QDialog of the same widgets (a toolbar of three items with their icons, the general pane's check
// box, buttons and password fields in a stacked area, the hidden hint, Apply and Revert), offscreen (target: at most 1.5 x, "ours_over_yardstick" 0.67
// or more, and under 300 ms each: "ours_ms_per_open"). Ours makes its controller and panes afresh
// each time: the fake sound system and the test-pattern camera stand in for the devices.
#include "support/PairedBatches.h"
#include "support/TargetVerdicts.h"

#include "core/BCommand.h"
#include "media/CameraCapture.h"
#include "media/audio/AudioDevice.h"
#include "platform/UserDefaults.h"
#include "platform/audio/FakeAudioSystem.h"
#include "platform/camera/TestPatternCamera.h"
#include "settings/RDUserDefaults.h"
#include "settings/RDUserDefaultsResolver.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/preferences/PreferenceController.h"
#include "ui/preferences/PreferencesAudioConferencingViewController.h"
#include "ui/preferences/PreferencesVideoViewController.h"
#include "ui/qt/kit/ThemeIcons.h"
#include "ui/qt/preferences/QtPreferencesWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QLabel>
#include <QStackedWidget>
#include <QToolBar>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace preferenceswindowbench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kOpens = 20;

// The user settings without another process to hear from.
class BenchUserSettings : public rdshared::UserSettings {
public:
    bool ReceivedSettingsCommand(const rdhelper::BCommand&) override { return false; }
};

// Notes the first paint of the window it watches.
class FirstPaint : public QObject {
public:
    bool painted = false;

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() == QEvent::Paint || event->type() == QEvent::UpdateRequest)
            painted = true;
        return QObject::eventFilter(object, event);
    }
};

void WaitForPaint(QWidget& window)
{
    FirstPaint paint;
    window.installEventFilter(&paint);
    while (!paint.painted || !window.isVisible())
        QCoreApplication::processEvents();
    window.removeEventFilter(&paint);
}

std::unique_ptr<QDialog> MakeDialog()
{
    auto dialog = std::make_unique<QDialog>();
    dialog->setWindowTitle(QStringLiteral("General"));
    auto* layout = new QVBoxLayout(dialog.get());
    auto* toolbar = new QToolBar(dialog.get());
    toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    for (const auto& [name, icon] : {std::pair{"General", "preferences-system"},
                                      std::pair{"Audio conferencing", "audio-input-microphone"},
                                      std::pair{"Video", "camera-web"}})
        toolbar->addAction(rdgui::ThemeIcon(icon), QString::fromLatin1(name))->setCheckable(true);
    layout->addWidget(toolbar);
    auto* area = new QStackedWidget();
    auto* pane = new QWidget();
    auto* paneLayout = new QVBoxLayout(pane);
    paneLayout->addWidget(new QCheckBox(QStringLiteral("Write a log file")));
    paneLayout->addWidget(new QPushButton(QStringLiteral("Show log files")), 0, Qt::AlignLeft);
    auto* form = new QFormLayout();
    for (const char* label : {"Options password:", "Confirm password:"}) {
        auto* field = new QLineEdit();
        field->setEchoMode(QLineEdit::Password);
        form->addRow(QString::fromLatin1(label), field);
    }
    paneLayout->addLayout(form);
    paneLayout->addWidget(new QPushButton(QStringLiteral("Proxy settings")), 0, Qt::AlignLeft);
    area->addWidget(pane);
    layout->addWidget(area);
    auto* hint = new QLabel();
    hint->hide();
    layout->addWidget(hint);
    auto* row = new QHBoxLayout();
    row->addStretch();
    row->addWidget(new QPushButton(rdgui::ThemeIcon("edit-undo"), QStringLiteral("Revert")));
    row->addWidget(new QPushButton(rdgui::ThemeIcon("dialog-ok-apply"), QStringLiteral("Apply")));
    layout->addLayout(row);
    return dialog;
}

void BM_OpenUntilFirstPaint(benchmark::State& state)
{
    const auto ours = [] {
        Clock::duration spent{};
        for (int i = 0; i < kOpens; ++i) {
            const auto start = Clock::now();
            const auto controller = rdgui::PreferenceController::sharedInstance();
            controller->show();
            auto* window = dynamic_cast<rdgui::QtPreferencesWindow*>(controller->window().get());
            WaitForPaint(*window->Widget());
            spent += Clock::now() - start;
            rdgui::PreferenceController::resetSharedInstance();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        return spent;
    };
    const auto yardstick = [] {
        Clock::duration spent{};
        for (int i = 0; i < kOpens; ++i) {
            const auto start = Clock::now();
            const auto dialog = MakeDialog();
            dialog->show();
            WaitForPaint(*dialog);
            spent += Clock::now() - start;
        }
        return spent;
    };
    const Clock::duration total = rdbench::TimePairedGroups(state, ours, yardstick);
    state.counters["ours_ms_per_open"] =
        std::chrono::duration<double, std::milli>(total).count() / (2.0 * kOpens * double(state.iterations()));
}

BENCHMARK(BM_OpenUntilFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace
} // namespace preferenceswindowbench

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    rdgui::UseFallbackIconTheme();
    const auto settings = std::make_shared<preferenceswindowbench::BenchUserSettings>();
    rdshared::UserSettingsInstance.Set(settings);
    rdhelper::RDUserDefaults::rdUserDefaults()->addSettingsResolver(
        rdhelper::RDUserDefaultsResolver::userDefaultsResolverWithSettings(settings));
    const auto system = std::make_shared<rdplatform::FakeAudioSystem>();
    const auto camera = std::make_shared<rdplatform::TestPatternCamera>();
    rdplatform::UserDefaults store;
    const auto device = [&](rdmultimedia::AudioDevice::Scope scope) {
        rdmultimedia::AudioDevice::Options options;
        options.scope = scope;
        options.defaultsName = scope == rdmultimedia::AudioDevice::Scope::Input
                                   ? rdmultimedia::AudioDevice::kRecordingDefaultsKey
                                   : rdmultimedia::AudioDevice::kPlaybackDefaultsKey;
        options.system = system;
        options.defaults = &store;
        return rdmultimedia::AudioDevice::Create(options);
    };
    rdgui::PreferenceController::RegisterPaneFactory("PreferencesAudioConferencingViewController", [&] {
        return std::make_shared<rdgui::PreferencesAudioConferencingViewController>(
            device(rdmultimedia::AudioDevice::Scope::Input), device(rdmultimedia::AudioDevice::Scope::Output),
            [](const std::string&, const std::string&) {});
    });
    rdgui::PreferenceController::RegisterPaneFactory("PreferencesVideoViewController", [&] {
        return std::make_shared<rdgui::PreferencesVideoViewController>(
            [&] { return rdmultimedia::CameraCapture::Create(camera); }, [&] { return camera->Devices(); });
    });
    for (const char* pane : {"PreferencesGeneralOVPQViewController", "PreferencesAudioConferencingViewController",
                             "PreferencesVideoViewController"})
        rdgui::PreferenceController::registerClass(pane);
    rdgui::QtPreferencesWindow::Register();
    const int result = rdbench::RunWithTargets(
        argc, argv, {{"BM_OpenUntilFirstPaint", "the preferences window to its first paint, beside QDialog", 1.5}});
    rdgui::PreferenceController::resetSharedInstance();
    rdgui::QtPreferencesWindow::Unregister();
    rdgui::PreferenceController::ResetPaneFactories();
    rdhelper::RDUserDefaults::resetRDUserDefaults();
    rdshared::UserSettingsInstance.Reset();
    return result;
}
