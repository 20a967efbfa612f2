// The view of the audio pane: microphone and speaker lists from the device models, the level
// meter refreshed every 0.1 s while the pane is shown, the noise-gate threshold (its control shows
// the stored value ÷ 100) and the automatic noise gate.
#pragma once

#include "ui/qt/preferences/QtPreferencesPaneView.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QProgressBar;
class QTimer;

namespace rdgui {

class PreferencesAudioConferencingViewController;

class QtPreferencesAudioView : public QtPreferencesPaneView {
    Q_OBJECT

public:
    static constexpr int kMeterSteps = 100;

    explicit QtPreferencesAudioView(std::shared_ptr<PreferencesAudioConferencingViewController> pane,
                                    QWidget* parent = nullptr);

    QComboBox* Microphones() const { return m_microphones; }
    QComboBox* Speakers() const { return m_speakers; }
    QProgressBar* Meter() const { return m_meter; }
    QDoubleSpinBox* NoiseGate() const { return m_noiseGate; }
    QCheckBox* AutoNoiseGate() const { return m_auto; }
    QTimer* MeterTimer() const { return m_timer; }

private:
    void FillDevices();

    std::shared_ptr<PreferencesAudioConferencingViewController> m_audio;
    QComboBox* m_microphones = nullptr;
    QComboBox* m_speakers = nullptr;
    QProgressBar* m_meter = nullptr;
    QDoubleSpinBox* m_noiseGate = nullptr;
    QCheckBox* m_auto = nullptr;
    QTimer* m_timer = nullptr;
    std::vector<boost::signals2::scoped_connection> m_deviceConnections;
};

} // namespace rdgui
