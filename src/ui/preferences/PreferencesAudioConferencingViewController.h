// The audio pane: microphone and speaker, the microphone's level while the pane is shown, the
// noise gate (stored as a hundred times what its control shows) with its automatic mode, and the
// conference-call settings. A device chosen in the pane reaches the running audio at once; the
// stored choice changes only on Apply. Main thread only.
#pragma once

#include "ui/preferences/PreferencesBaseViewController.h"
#include "ui/preferences/PreferencesDeviceProperties.h"
#include "ui/preferences/PreferencesObjectProperty.h"

#include <chrono>
#include <functional>

namespace rdgui {

class PreferencesAudioConferencingViewController : public PreferencesBaseViewController {
public:
    static constexpr const char* kTabIdentifier = "PreferenceTabAudioConferencing";
    static constexpr const char* kViewName = "PreferencesAudioConferencing";
    static constexpr const wchar_t* kTitleKey = L"IDS_OPTIONS_TAB_AUDIO";
    static constexpr const wchar_t* kMainModeKey = L"AudioConference_MainMode";
    static constexpr const wchar_t* kConferenceSelectionKey = L"ConferenceSelection";
    static constexpr const wchar_t* kConferenceTextKey = L"CustomConferenceText";
    static constexpr const wchar_t* kNoiseGateKey = L"MultiMedia\\NoiseGateThresholdV3";
    static constexpr const wchar_t* kAutoNoiseGateKey = L"MultiMedia\\AudioAutoNoisegate";
    static constexpr const wchar_t* kRecordingDeviceKey = L"MultiMedia\\RecordingDeviceMac";
    static constexpr const wchar_t* kPlayDeviceKey = L"MultiMedia\\PlayDeviceMac";
    static constexpr std::chrono::milliseconds kMeterInterval{100};
    // The unit kind of the devices handed to the driver.
    static constexpr int kDriverUsage = 1;

    // Where the chosen input and output UUIDs go at once: the audio driver by default.
    using DriverDevices = std::function<void(const std::string& input, const std::string& output)>;

    PreferencesAudioConferencingViewController(std::shared_ptr<rdmultimedia::AudioDevice> inputDevice = {},
                                               std::shared_ptr<rdmultimedia::AudioDevice> outputDevice = {},
                                               DriverDevices driver = {});
    ~PreferencesAudioConferencingViewController() override;

    std::string tabIdentifier() const override { return kTabIdentifier; }
    std::string imageName() const override { return "preferences_confcall"; }
    void registerProperties() override;
    void tabDidShow() override;
    void tabDidHide() override;
    bool isShown() const { return m_shown; }

    // The meter's value: the input level scaled to the indicator.
    double tick() const;
    void setMicrophoneMaximumLevel(double level) { m_microphoneMaximumLevel = level; }

    // The threshold control shows the stored value ÷ 100.
    static double NoiseGateForControl(double stored) { return stored / 100.0; }
    static double NoiseGateForStorage(double shown) { return shown * 100.0; }

    const std::shared_ptr<rdmultimedia::AudioDevice>& inputDevice() const { return m_inputDevice; }
    const std::shared_ptr<rdmultimedia::AudioDevice>& outputDevice() const { return m_outputDevice; }
    const std::shared_ptr<PreferencesObjectProperty>& audioConferenceMainModeProperty() const { return m_mainMode; }
    const std::shared_ptr<PreferencesObjectProperty>& phoneConferenceSelectionProperty() const { return m_selection; }
    const std::shared_ptr<PreferencesObjectProperty>& phoneConferenceTextProperty() const { return m_text; }
    const std::shared_ptr<PreferencesObjectProperty>& noiseGateProperty() const { return m_noiseGate; }
    const std::shared_ptr<PreferencesObjectProperty>& autoThresholdProperty() const { return m_autoThreshold; }
    const std::shared_ptr<PreferencesAudioProperty>& inputDeviceProperty() const { return m_inputProperty; }
    const std::shared_ptr<PreferencesAudioProperty>& outputDeviceProperty() const { return m_outputProperty; }

private:
    void DeviceSelected(const std::shared_ptr<rdmultimedia::AudioDevice>& device,
                        const std::shared_ptr<PreferencesAudioProperty>& property);

    const std::shared_ptr<rdmultimedia::AudioDevice> m_inputDevice;
    const std::shared_ptr<rdmultimedia::AudioDevice> m_outputDevice;
    const DriverDevices m_driver;
    std::shared_ptr<PreferencesObjectProperty> m_mainMode;
    std::shared_ptr<PreferencesObjectProperty> m_selection;
    std::shared_ptr<PreferencesObjectProperty> m_text;
    std::shared_ptr<PreferencesObjectProperty> m_noiseGate;
    std::shared_ptr<PreferencesObjectProperty> m_autoThreshold;
    std::shared_ptr<PreferencesAudioProperty> m_inputProperty;
    std::shared_ptr<PreferencesAudioProperty> m_outputProperty;
    std::vector<boost::signals2::scoped_connection> m_propertyConnections;
    std::vector<boost::signals2::scoped_connection> m_deviceConnections;
    double m_microphoneMaximumLevel = 1.0;
    bool m_shown = false;
};

} // namespace rdgui
