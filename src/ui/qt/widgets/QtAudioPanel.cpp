/*
 * Shows one row each for speaker and microphone: a button, a label and a level meter. Each
 * direction has a state, 0 for not connected, 1 for on and 2 for muted, set by the owner or by the
 * device's mute reports, and Show turns it into icon, texts and a signal. Clicks are only passed
 * on and change no state here. Levels take another path: media callbacks hand them to the device
 * models, and a timer that runs while the panel is expanded reads them from there into the meters.
 */
#include "ui/qt/widgets/QtAudioPanel.h"

#include "gui/shell/LocalizedStrings.h"
#include "media/CMediaManager.h"
#include "media/audio/AudioDevice.h"
#include "ui/qt/kit/ThemeIcons.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QToolButton>

#include <cmath>
#include <functional>

namespace rdgui {

namespace audiopanel {

QString PanelText(const wchar_t* key) { return QString::fromStdWString(GetLocalizedWString(key)); }

QProgressBar* MakeMeter(const QString& name)
{
    auto* meter = new QProgressBar;
    meter->setRange(0, QtAudioPanel::kMeterSteps);
    meter->setTextVisible(false);
    meter->setFixedHeight(8);
    // The bar shows no text, so a screen reader depends on this name.
    meter->setAccessibleName(name);
    return meter;
}

QToolButton* MakeButton()
{
    auto* button = new QToolButton;
    button->setAutoRaise(true);
    button->setIconSize(QSize(24, 24));
    return button;
}

QLabel* MakeLabel()
{
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// The panel's own device models do their work on the main thread: the sound system's events come
// on a thread of their own.
std::shared_ptr<rdmultimedia::AudioDevice> MakeDevice(rdmultimedia::AudioDevice::Scope scope)
{
    using rdmultimedia::AudioDevice;
    AudioDevice::Options options;
    options.scope = scope;
    // Each direction has its own defaults key, so the recording and playback settings are kept
    // apart.
    options.defaultsName =
        scope == AudioDevice::Scope::Input ? AudioDevice::kRecordingDefaultsKey : AudioDevice::kPlaybackDefaultsKey;
    // The application object lives on the main thread, so the work runs there. Being queued, it
    // runs later even when posted from the main thread, never inside the call that posts it.
    options.post = [](std::function<void()> work) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
    };
    return AudioDevice::Create(options);
}

// Scales a level from 0 to 1 to whole meter steps, rounded to the nearest. A level of 0.5 gives
// half of kMeterSteps, and 1.7 is cut to a full meter.
int MeterValue(float level)
{
    // Written as a negation so that NaN, for which every comparison is false, ends up at 0
    // together with zero and negative levels, and never reaches lround.
    if (!(level > 0.0f))
        return 0;
    const float steps = std::min(level, 1.0f) * float(QtAudioPanel::kMeterSteps);
    return int(std::lround(steps));
}

} // namespace audiopanel

using namespace audiopanel;

QtAudioPanel::QtAudioPanel(std::shared_ptr<rdmultimedia::AudioDevice> input,
                           std::shared_ptr<rdmultimedia::AudioDevice> output, QWidget* parent)
    : QWidget(parent),
      m_input(input ? std::move(input) : MakeDevice(rdmultimedia::AudioDevice::Scope::Input)),
      m_output(output ? std::move(output) : MakeDevice(rdmultimedia::AudioDevice::Scope::Output)),
      m_speakerButton(MakeButton()),
      m_microphoneButton(MakeButton()),
      m_speakerLabel(MakeLabel()),
      m_microphoneLabel(MakeLabel()),
      m_speakerMeter(MakeMeter(PanelText(L"IDS_AUDIO_SPEAKER_LEVEL"))),
      m_microphoneMeter(MakeMeter(PanelText(L"IDS_AUDIO_MICROPHONE_LEVEL")))
{
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(10, 0, 10, 10);
    // The button spans two rows, with the label and the meter stacked beside it.
    grid->addWidget(m_speakerButton, 0, 0, 2, 1);
    grid->addWidget(m_speakerLabel, 0, 1);
    grid->addWidget(m_speakerMeter, 1, 1);
    grid->addWidget(m_microphoneButton, 2, 0, 2, 1);
    grid->addWidget(m_microphoneLabel, 2, 1);
    grid->addWidget(m_microphoneMeter, 3, 1);
    grid->setColumnStretch(1, 1);

    connect(m_speakerButton, &QToolButton::clicked, this, &QtAudioPanel::speakerClicked);
    connect(m_microphoneButton, &QToolButton::clicked, this, &QtAudioPanel::microphoneClicked);
    // Show sets the icon and texts before it compares with the stored state, so these calls paint
    // the unconnected look even if the state is already 0.
    setSpeakerState(0);
    setMicrophoneState(0);

    // The panel's own input model starts muted; its setter only stores the value, so the system's
    // microphone is not touched.
    m_input->setVolumeMute(true);
    // A change reported on another thread reaches the panel on its own.
    m_inputChanges = m_input->ConnectChanged([this](const std::string& what) {
        // The name is captured by value because the reference may end with the signal, before a
        // queued call runs. With the panel as context, a call still queued when the panel is
        // destroyed is dropped.
        QMetaObject::invokeMethod(this, [this, what] { OnDeviceChanged(false, what); }, Qt::AutoConnection);
    });
    // Both connections come after the mute above. Connected earlier, the panel could receive a
    // report of that mute and start with the microphone in state 2 instead of 0.
    m_outputChanges = m_output->ConnectChanged([this](const std::string& what) {
        QMetaObject::invokeMethod(this, [this, what] { OnDeviceChanged(true, what); }, Qt::AutoConnection);
    });
    FollowMediaLevels();
}

void QtAudioPanel::FollowMediaLevels()
{
    using rdmultimedia::CallbackDescriptor;
    m_levels = std::make_unique<rdmultimedia::CMediaCallbackHandle>(rdmultimedia::CMediaManager::GetInstance());
    // The voice sender's meter comes posted to the main thread; the playback hub's closing zero comes
    // on whatever thread stops the hub.
    m_levels->SetCallback([this](const CallbackDescriptor& event) {
        // The callback also receives other kinds of media events; only the two level events
        // concern the meters.
        if (event.type != CallbackDescriptor::kInputLevel && event.type != CallbackDescriptor::kPlaybackLevel)
            return;
        const auto device = event.type == CallbackDescriptor::kInputLevel ? m_input : m_output;
        // The level is read out now because the event is only a reference, and the call below may
        // run later on another thread. The copied shared pointer keeps the device alive until
        // then. inputLevelChanged serves the output model too, for playback levels.
        const float level = event.FloatValue();
        QMetaObject::invokeMethod(this, [device, level] { device->inputLevelChanged(level); }, Qt::AutoConnection);
    });
}

QtAudioPanel::~QtAudioPanel() = default;

void QtAudioPanel::setSpeakerState(int state) { Show(state, m_speakerState, true); }

void QtAudioPanel::setMicrophoneState(int state) { Show(state, m_microphoneState, false); }

// Works for both directions; stored is a reference to that direction's state member. A state
// outside 0 to 2 is ignored before anything changes.
void QtAudioPanel::Show(int state, int& stored, bool speaker)
{
    if (state < 0 || state > 2)
        return;
    QToolButton* button = speaker ? m_speakerButton : m_microphoneButton;
    QLabel* label = speaker ? m_speakerLabel : m_microphoneLabel;
    const char* onIcon = speaker ? kSpeakerOnIcon : kMicrophoneOnIcon;
    const char* offIcon = speaker ? kSpeakerOffIcon : kMicrophoneOffIcon;
    const QString connected = PanelText(speaker ? L"IDS_AUDIO_LABEL_SPEAKERS" : L"IDS_AUDIO_LABEL_MICROPHONE");
    const QString connect = PanelText(speaker ? L"IDS_AUDIO_LABEL_CONNECT_SPEAKERS" : L"IDS_AUDIO_LABEL_CONNECT_MICRO");

    // The meter of a muted direction keeps moving: the device still hears.
    (speaker ? m_speakerMeter : m_microphoneMeter)->setEnabled(state != 0);
    // States 0 and 2 share the off icon and the ON tip; the label's text and the enabled meter
    // tell them apart.
    button->setIcon(ThemeIcon(state == 1 ? onIcon : offIcon));
    switch (state) {
    case 0:
        label->setText(connect);
        button->setToolTip(PanelText(speaker ? L"IDS_AUDIO_TIP_SPEAKERS_ON" : L"IDS_AUDIO_TIP_MICROPHONE_ON"));
        break;
    case 1:
        label->setText(connected);
        button->setToolTip(PanelText(speaker ? L"IDS_AUDIO_TIP_SPEAKERS_MUTE" : L"IDS_AUDIO_TIP_MICROPHONE_MUTE"));
        break;
    default:
        label->setText(connected + QLatin1Char('\n') + PanelText(L"IDS_AUDIO_LABEL_MUTED"));
        button->setToolTip(PanelText(speaker ? L"IDS_AUDIO_TIP_SPEAKERS_ON" : L"IDS_AUDIO_TIP_MICROPHONE_ON"));
        break;
    }
    // Only the signal depends on a real change; the icon and texts above are renewed on each valid
    // call.
    if (state == stored)
        return;
    // Stored before the signal goes out, so a slot that asks for the state gets the new one.
    stored = state;
    if (speaker)
        emit speakerStateChanged(state);
    else
        emit microphoneStateChanged(state);
}

// The device names the property that changed, and names other than these two are ignored. A mute
// report leads to state 2 or 1, never to 0.
void QtAudioPanel::OnDeviceChanged(bool speaker, const std::string& what)
{
    if (what == "selectedDeviceVolumeMute") {
        const auto& device = speaker ? m_output : m_input;
        const int state = device->selectedDeviceVolumeMute() ? 2 : 1;
        if (speaker)
            setSpeakerState(state);
        else
            setMicrophoneState(state);
    } else if (what == "selectedDeviceUUID") {
        // Carries no direction, so the receiver has to look at both devices.
        emit audioDevicesChanged();
    }
}

// The timer is made on expanding and deleted on collapsing, so a collapsed panel does no polling
// and its meters keep their last values. Repeated calls with the same value change nothing; a
// second expand does not restart the running interval.
void QtAudioPanel::setExpanded(bool expanded)
{
    if (!expanded) {
        if (m_timer) {
            m_timer->stop();
            delete m_timer;
        }
        return;
    }
    if (m_timer)
        return;
    m_timer = new QTimer(this);
    m_timer->setInterval(kLevelIntervalMilliseconds);
    connect(m_timer, &QTimer::timeout, this, &QtAudioPanel::updateLevels);
    m_timer->start();
}

bool QtAudioPanel::isLevelTimerRunning() const { return m_timer && m_timer->isActive(); }

// Reading at the timer's pace keeps the number of repaints independent of how often levels arrive.
// In state 0 the meter is not written and stands still, disabled by Show.
void QtAudioPanel::updateLevels()
{
    // A muted direction is still connected, so its meter follows the device as the on state does.
    if (m_speakerState != 0)
        m_speakerMeter->setValue(MeterValue(m_output->selectedDeviceLevel()));
    if (m_microphoneState != 0)
        m_microphoneMeter->setValue(MeterValue(m_input->selectedDeviceLevel()));
}

} // namespace rdgui
