// The speaker and microphone panel of the audio-conference widget: a button and a level meter for
// each direction. The buttons only report clicks (the widget decides the new state); the states
// come from the widget, or from the devices' mute switch. The devices' levels follow the media
// manager's microphone and playback level events; while the widget is expanded a timer moves the
// meters to them. Main thread.
#pragma once

#include <QPointer>
#include <QWidget>

#include <boost/signals2/connection.hpp>

#include <memory>

class QLabel;
class QProgressBar;
class QTimer;
class QToolButton;

namespace rdmultimedia {
class AudioDevice;
class CMediaCallbackHandle;
} // namespace rdmultimedia

namespace rdgui {

class QtAudioPanel : public QWidget {
    Q_OBJECT
    // 0 not connected, 1 on, 2 muted.
    Q_PROPERTY(int speakerState READ speakerState WRITE setSpeakerState NOTIFY speakerStateChanged)
    Q_PROPERTY(int microphoneState READ microphoneState WRITE setMicrophoneState NOTIFY microphoneStateChanged)

public:
    static constexpr int kLevelIntervalMilliseconds = 100;
    // The meters' scale: a level of 1 fills them.
    static constexpr int kMeterSteps = 100;
    static constexpr const char* kSpeakerOnIcon = "audio-volume-high";
    static constexpr const char* kSpeakerOffIcon = "audio-volume-muted";
    static constexpr const char* kMicrophoneOnIcon = "audio-input-microphone";
    static constexpr const char* kMicrophoneOffIcon = "microphone-sensitivity-muted";

    // Without devices the panel makes its own of the process's sound system.
    QtAudioPanel(std::shared_ptr<rdmultimedia::AudioDevice> input = {},
                 std::shared_ptr<rdmultimedia::AudioDevice> output = {}, QWidget* parent = nullptr);
    ~QtAudioPanel() override;

    int speakerState() const { return m_speakerState; }
    int microphoneState() const { return m_microphoneState; }
    // Values other than 0, 1 and 2 change nothing.
    void setSpeakerState(int state);
    void setMicrophoneState(int state);

    // The level timer runs only while the widget is expanded.
    void setExpanded(bool expanded);
    bool isLevelTimerRunning() const;
    // One step of the timer, for tests that drive it.
    void updateLevels();

    const std::shared_ptr<rdmultimedia::AudioDevice>& inputDevice() const { return m_input; }
    const std::shared_ptr<rdmultimedia::AudioDevice>& outputDevice() const { return m_output; }

    QToolButton* speakerButton() const { return m_speakerButton; }
    QToolButton* microphoneButton() const { return m_microphoneButton; }
    QLabel* speakerLabel() const { return m_speakerLabel; }
    QLabel* microphoneLabel() const { return m_microphoneLabel; }
    QProgressBar* speakerMeter() const { return m_speakerMeter; }
    QProgressBar* microphoneMeter() const { return m_microphoneMeter; }

signals:
    void speakerStateChanged(int state);
    void microphoneStateChanged(int state);
    void speakerClicked();
    void microphoneClicked();
    // The user chose another device of either direction.
    void audioDevicesChanged();

private:
    void Show(int state, int& stored, bool speaker);
    void OnDeviceChanged(bool speaker, const std::string& what);
    void FollowMediaLevels();

    std::shared_ptr<rdmultimedia::AudioDevice> m_input;
    std::shared_ptr<rdmultimedia::AudioDevice> m_output;
    boost::signals2::scoped_connection m_inputChanges;
    boost::signals2::scoped_connection m_outputChanges;
    int m_speakerState = -1;
    int m_microphoneState = -1;
    QToolButton* m_speakerButton;
    QToolButton* m_microphoneButton;
    QLabel* m_speakerLabel;
    QLabel* m_microphoneLabel;
    QProgressBar* m_speakerMeter;
    QProgressBar* m_microphoneMeter;
    QPointer<QTimer> m_timer;
    // Last, so that it goes first: no level event reaches a panel being taken apart.
    std::unique_ptr<rdmultimedia::CMediaCallbackHandle> m_levels;
};

} // namespace rdgui
