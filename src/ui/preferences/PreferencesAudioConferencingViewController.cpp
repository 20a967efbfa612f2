/*
 * Keeps three things in step for the audio pane: the device models, the properties holding the
 * pending choice, and the running audio driver. A property's change selects the device in its
 * model from construction on, whereas a model's change goes back to the property and on to the
 * driver only between tabDidShow and tabDidHide. Each direction compares before it writes, which
 * is what ends the round trip. Local capture runs for the same span as the pane is shown.
 */
#include "ui/preferences/PreferencesAudioConferencingViewController.h"

#include "gui/shell/LocalizedStrings.h"
#include "media/audio/AudioDevice.h"
#include "media/audio/AudioDeviceIdentifier.h"
#include "media/audio/CAudioDriver.h"

namespace rdgui {

namespace {

// With no driver instance the choice is simply not passed on; the models and properties keep it
// all the same.
void ToAudioDriver(const std::string& input, const std::string& output)
{
    if (const auto driver = rdmultimedia::CAudioDriver::getInstance())
        driver->SetAudioDevices(rdmultimedia::AudioDeviceIdentifier(input), rdmultimedia::AudioDeviceIdentifier(output),
                                PreferencesAudioConferencingViewController::kDriverUsage);
}

} // namespace

// The two device members are declared ahead of the properties, so the initializers below can hand
// them on already filled, whether given or the shared defaults. Moving those declarations would
// pass null devices.
PreferencesAudioConferencingViewController::PreferencesAudioConferencingViewController(
    std::shared_ptr<rdmultimedia::AudioDevice> inputDevice, std::shared_ptr<rdmultimedia::AudioDevice> outputDevice,
    DriverDevices driver)
    : PreferencesBaseViewController(kViewName, GetLocalizedWString(kTitleKey)),
      m_inputDevice(inputDevice ? std::move(inputDevice) : rdmultimedia::AudioDevice::inputDevice()),
      m_outputDevice(outputDevice ? std::move(outputDevice) : rdmultimedia::AudioDevice::outputDevice()),
      m_driver(driver ? std::move(driver) : DriverDevices(&ToAudioDriver)),
      m_mainMode(PreferencesObjectProperty::preferenceWithDefaultsKey(kMainModeKey)),
      m_selection(PreferencesObjectProperty::preferenceWithDefaultsKey(kConferenceSelectionKey)),
      m_text(PreferencesObjectProperty::preferenceWithDefaultsKey(kConferenceTextKey)),
      m_noiseGate(PreferencesObjectProperty::preferenceWithDefaultsKey(kNoiseGateKey)),
      m_autoThreshold(PreferencesObjectProperty::preferenceWithDefaultsKey(kAutoNoiseGateKey)),
      m_inputProperty(PreferencesAudioProperty::audioPreferenceWithDefaultsKey(kRecordingDeviceKey, m_inputDevice)),
      m_outputProperty(PreferencesAudioProperty::audioPreferenceWithDefaultsKey(kPlayDeviceKey, m_outputDevice))
{
    // A device chosen in the pane (or one a reload brings back) becomes the model's selection.
    for (const auto& [property, device] : {std::pair{m_inputProperty, m_inputDevice}, std::pair{m_outputProperty, m_outputDevice}})
        m_propertyConnections.emplace_back(property->ConnectChanged([property = property.get(), device = device](const std::string& what) {
            // An empty name selects nothing, and an equal one is skipped so that the model is not
            // set again by its own echo. The property is captured as a raw pointer because a
            // shared one, held in the property's own signal, would keep it alive.
            if (what == "propertyValue" && !property->propertyValue().empty() &&
                device->selectedDeviceName() != property->propertyValue())
                device->setSelectedDeviceName(property->propertyValue());
        }));
}

PreferencesAudioConferencingViewController::~PreferencesAudioConferencingViewController()
{
    // Covers a pane destroyed while still shown, when tabDidHide has not stopped the capture.
    m_inputDevice->StopLocalCapture();
}

void PreferencesAudioConferencingViewController::registerProperties()
{
    for (const Property& property : std::initializer_list<Property>{m_mainMode, m_selection, m_text, m_noiseGate,
                                                                     m_autoThreshold, m_inputProperty, m_outputProperty})
        addProperty(property);
}

void PreferencesAudioConferencingViewController::tabDidShow()
{
    // Dropping the old connections first keeps a second show without a hide from handling every
    // selection twice.
    m_deviceConnections.clear();
    for (const auto& [device, property] : {std::pair{m_inputDevice, m_inputProperty}, std::pair{m_outputDevice, m_outputProperty}})
        m_deviceConnections.emplace_back(device->ConnectChanged([this, device = device, property = property](const std::string& what) {
            if (what == "selectedDeviceUUID")
                DeviceSelected(device, property);
        }));
    // The meter hears the microphone even while no session records it.
    m_inputDevice->StartLocalCapture();
    // Set before the report, so that a listener asking isShown() gets the new state.
    m_shown = true;
    Changed("shown");
}

void PreferencesAudioConferencingViewController::tabDidHide()
{
    m_deviceConnections.clear();
    m_inputDevice->StopLocalCapture();
    m_shown = false;
    Changed("shown");
}

double PreferencesAudioConferencingViewController::tick() const
{
    // A level of 0.5 with a maximum of 20 gives 10; until a maximum is set, the factor is 1 and
    // the level passes unscaled.
    return m_inputDevice->selectedDeviceLevel() * m_microphoneMaximumLevel;
}

void PreferencesAudioConferencingViewController::DeviceSelected(const std::shared_ptr<rdmultimedia::AudioDevice>& device,
                                                                const std::shared_ptr<PreferencesAudioProperty>& property)
{
    const std::wstring name = device->selectedDeviceName();
    // Setting the property calls back into the constructor's handler, which finds the model
    // already on this name and stops there.
    if (!name.empty() && property->propertyValue() != name)
        property->setPropertyValue(name);
    // The driver takes both devices together, so the unchanged one is sent along with the new one.
    m_driver(m_inputDevice->selectedDeviceUUID(), m_outputDevice->selectedDeviceUUID());
}

} // namespace rdgui
