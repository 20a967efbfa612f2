// The device preferences: the microphone or speaker by name (stored as the device's UUID) and the
// camera (stored by its unique ID). A stored device that no longer exists is repaired on reload:
// the default device takes its place and is stored at once.
#pragma once

#include "platform/camera/ICameraSystem.h"
#include "ui/preferences/PreferencesProperty.h"

#include <functional>

namespace rdmultimedia {
class AudioDevice;
}

namespace rdgui {

class PreferencesAudioProperty : public PreferencesBaseProperty {
public:
    static std::shared_ptr<PreferencesAudioProperty> audioPreferenceWithDefaultsKey(
        const std::wstring& key, std::shared_ptr<rdmultimedia::AudioDevice> audioDevice);
    PreferencesAudioProperty(const std::wstring& key, std::shared_ptr<rdmultimedia::AudioDevice> audioDevice);

    void reload() override;
    void commit() override;
    bool isModified() const override { return m_originalValue != m_propertyValue; }
    bool isEnforced() const override;

    const std::wstring& defaultsKey() const { return m_key; }
    const std::shared_ptr<rdmultimedia::AudioDevice>& audioDevice() const { return m_audioDevice; }
    const std::wstring& propertyValue() const { return m_propertyValue; }
    void setPropertyValue(std::wstring name);
    const std::wstring& originalValue() const { return m_originalValue; }

private:
    const std::wstring m_key;
    const std::shared_ptr<rdmultimedia::AudioDevice> m_audioDevice;
    std::wstring m_propertyValue;
    std::wstring m_originalValue;
};

class PreferencesVideoProperty : public PreferencesBaseProperty {
public:
    using Camera = std::optional<rdplatform::CameraDevice>;
    // The cameras there are now; the first is the default.
    using CameraList = std::function<std::vector<rdplatform::CameraDevice>()>;

    static std::shared_ptr<PreferencesVideoProperty> videoPreferenceWithDefaultsKey(const std::wstring& key,
                                                                                    CameraList cameras);
    PreferencesVideoProperty(const std::wstring& key, CameraList cameras);

    void reload() override;
    void commit() override;
    bool isModified() const override { return m_originalValue != m_propertyValue; }
    bool isEnforced() const override;

    const std::wstring& defaultsKey() const { return m_key; }
    const Camera& propertyValue() const { return m_propertyValue; }
    void setPropertyValue(Camera camera);
    const Camera& originalValue() const { return m_originalValue; }

private:
    const std::wstring m_key;
    const CameraList m_cameras;
    Camera m_propertyValue;
    Camera m_originalValue;
};

} // namespace rdgui
