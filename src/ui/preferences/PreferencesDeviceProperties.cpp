/*
 * Translates between the device ids kept in the defaults and what the pane shows: a device name
 * for audio, a camera record for video. Both properties hold an original and a pending value;
 * setPropertyValue touches only the pending one, commit writes its id and then reloads. A reload
 * may itself write to the defaults, when the stored id matches no present device and a substitute
 * is taken.
 */
#include "ui/preferences/PreferencesDeviceProperties.h"

#include "core/TextConversion.h"
#include "media/audio/AudioDevice.h"
#include "settings/RDUserDefaults.h"

#include <algorithm>

namespace rdgui {

std::shared_ptr<PreferencesAudioProperty> PreferencesAudioProperty::audioPreferenceWithDefaultsKey(
    const std::wstring& key, std::shared_ptr<rdmultimedia::AudioDevice> audioDevice)
{
    return std::make_shared<PreferencesAudioProperty>(key, std::move(audioDevice));
}

PreferencesAudioProperty::PreferencesAudioProperty(const std::wstring& key,
                                                   std::shared_ptr<rdmultimedia::AudioDevice> audioDevice)
    : m_key(key), m_audioDevice(std::move(audioDevice))
{
    ObserveKey(m_key, false);
}

void PreferencesAudioProperty::reload()
{
    const std::string uid = rdhelper::WStringToUtf8(Defaults().stringForKey(m_key).value_or(L""));
    std::wstring name = m_audioDevice->audioDeviceNameForAudioDeviceUUID(uid);
    // No name for the stored id, as with a device that is gone or a key never set: the default
    // device takes its place and its id is stored, so the defaults agree with what is shown.
    if (name.empty()) {
        name = m_audioDevice->defaultDeviceName();
        Defaults().setObject(rdhelper::Utf8ToWString(m_audioDevice->audioDeviceUUIDForAudioDeviceName(name)), m_key);
    }
    // Original and pending value are set together, so a reload discards a choice not yet
    // committed.
    m_originalValue = m_propertyValue = name;
    ValueChanged();
}

void PreferencesAudioProperty::commit()
{
    Defaults().setObject(rdhelper::Utf8ToWString(m_audioDevice->audioDeviceUUIDForAudioDeviceName(m_propertyValue)),
                         m_key);
    // Reading back resolves the id just written to a name again and makes it the new original
    // value.
    reload();
}

bool PreferencesAudioProperty::isEnforced() const { return Defaults().isEnforcedForKey(m_key); }

void PreferencesAudioProperty::setPropertyValue(std::wstring name)
{
    // Setting the same name reports nothing, which lets listeners write back the value they were
    // told of without looping.
    if (name == m_propertyValue)
        return;
    m_propertyValue = std::move(name);
    ValueChanged();
}

std::shared_ptr<PreferencesVideoProperty> PreferencesVideoProperty::videoPreferenceWithDefaultsKey(const std::wstring& key,
                                                                                                   CameraList cameras)
{
    return std::make_shared<PreferencesVideoProperty>(key, std::move(cameras));
}

PreferencesVideoProperty::PreferencesVideoProperty(const std::wstring& key, CameraList cameras)
    : m_key(key), m_cameras(std::move(cameras))
{
    ObserveKey(m_key, false);
}

void PreferencesVideoProperty::reload()
{
    const std::string id = rdhelper::WStringToUtf8(Defaults().stringForKey(m_key).value_or(L""));
    const std::vector<rdplatform::CameraDevice> cameras = m_cameras ? m_cameras() : std::vector<rdplatform::CameraDevice>{};
    const auto found = std::find_if(cameras.begin(), cameras.end(), [&](const auto& camera) { return camera.id == id; });
    Camera camera;
    if (found != cameras.end()) {
        camera = *found;
    } else if (!cameras.empty()) {
        // With "B" stored and cameras "A" and "C" present, "A" is shown and stored. With no camera
        // at all the value stays empty and "B" is kept in the defaults, to be found again when
        // that camera returns.
        camera = cameras.front();
        Defaults().setObject(rdhelper::Utf8ToWString(camera->id), m_key);
    }
    m_originalValue = m_propertyValue = camera;
    ValueChanged();
}

void PreferencesVideoProperty::commit()
{
    // Without a chosen camera nothing is written, so the stored id survives an Apply made while
    // none is connected.
    if (m_propertyValue)
        Defaults().setObject(rdhelper::Utf8ToWString(m_propertyValue->id), m_key);
    reload();
}

bool PreferencesVideoProperty::isEnforced() const { return Defaults().isEnforcedForKey(m_key); }

void PreferencesVideoProperty::setPropertyValue(Camera camera)
{
    if (camera == m_propertyValue)
        return;
    m_propertyValue = std::move(camera);
    ValueChanged();
}

} // namespace rdgui
