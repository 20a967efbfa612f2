#include "ui/qt/preferences/QtPreferencesAudioView.h"

#include "gui/shell/LocalizedStrings.h"
#include "media/audio/AudioDevice.h"
#include "ui/preferences/PreferencesAudioConferencingViewController.h"
#include "ui/qt/kit/QtStringConversion.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QTimer>

namespace rdgui {

namespace {
QString AudioText(const wchar_t* key) { return stringWithWString(GetLocalizedWString(key)); }
} // namespace

QtPreferencesAudioView::QtPreferencesAudioView(std::shared_ptr<PreferencesAudioConferencingViewController> pane,
                                               QWidget* parent)
    : QtPreferencesPaneView(pane, parent), m_audio(std::move(pane))
{
    m_microphones = new QComboBox(this);
    m_speakers = new QComboBox(this);
    m_meter = new QProgressBar(this);
    m_meter->setRange(0, kMeterSteps);
    m_meter->setTextVisible(false);
    m_noiseGate = new QDoubleSpinBox(this);
    m_noiseGate->setRange(0.0, 1.0);
    m_noiseGate->setSingleStep(0.01);
    m_auto = new QCheckBox(AudioText(L"IDS_AUDIO_AUTO_NOISE_GATE"), this);
    auto* form = new QFormLayout(this);
    form->addRow(AudioText(L"IDS_AUDIO_MICROPHONE") + QLatin1Char(':'), m_microphones);
    form->addRow(QString(), m_meter);
    form->addRow(AudioText(L"IDS_AUDIO_SPEAKER") + QLatin1Char(':'), m_speakers);
    form->addRow(AudioText(L"IDS_AUDIO_NOISE_GATE") + QLatin1Char(':'), m_noiseGate);
    form->addRow(QString(), m_auto);
    m_audio->setMicrophoneMaximumLevel(kMeterSteps);

    m_timer = new QTimer(this);
    m_timer->setInterval(static_cast<int>(PreferencesAudioConferencingViewController::kMeterInterval.count()));
    connect(m_timer, &QTimer::timeout, this, [this] { m_meter->setValue(static_cast<int>(m_audio->tick())); });
    m_deviceConnections.emplace_back(m_audio->ConnectChanged([this](const std::string& what) {
        if (what != "shown")
            return;
        if (m_audio->isShown())
            m_timer->start();
        else
            m_timer->stop();
    }));
    for (const auto& device : {m_audio->inputDevice(), m_audio->outputDevice()})
        m_deviceConnections.emplace_back(device->ConnectChanged([this](const std::string& what) {
            if (what == "devices")
                FillDevices();
        }));
    FillDevices();

    for (const auto& [box, property] :
         {std::pair{m_microphones, m_audio->inputDeviceProperty()}, std::pair{m_speakers, m_audio->outputDeviceProperty()}}) {
        connect(box, &QComboBox::activated, this,
                [box = box, property = property](int) { property->setPropertyValue(wstringFrom(box->currentText())); });
        Bind(*box, property, [box = box, property = property] {
            const QSignalBlocker quiet(box);
            box->setCurrentIndex(box->findText(stringWithWString(property->propertyValue())));
        });
    }
    const auto gate = m_audio->noiseGateProperty();
    connect(m_noiseGate, &QDoubleSpinBox::valueChanged, this, [gate](double shown) {
        const double stored = PreferencesAudioConferencingViewController::NoiseGateForStorage(shown);
        if (!PreferencesObjectProperty::SameValue(gate->propertyValue(), static_cast<int32_t>(std::lround(stored))))
            gate->setPropertyValue(static_cast<int32_t>(std::lround(stored)));
    });
    Bind(*m_noiseGate, gate, [this, gate] {
        const QSignalBlocker quiet(m_noiseGate);
        m_noiseGate->setValue(PreferencesAudioConferencingViewController::NoiseGateForControl(gate->propertyValue().DoubleValue()));
    });
    BindCheckBox(*m_auto, m_audio->autoThresholdProperty());
}

void QtPreferencesAudioView::FillDevices()
{
    for (const auto& [box, device] : {std::pair{m_microphones, m_audio->inputDevice()}, std::pair{m_speakers, m_audio->outputDevice()}}) {
        const QSignalBlocker quiet(box);
        box->clear();
        for (const std::wstring& name : device->deviceNames())
            box->addItem(stringWithWString(name));
    }
    Refresh();
}

} // namespace rdgui
