#include "ui/preferences/PreferencesVideoViewController.h"

#include "gui/shell/LocalizedStrings.h"
#include "media/CameraCapture.h"

namespace rdgui {

namespace {

std::vector<rdplatform::CameraDevice> SystemCameras() { return rdmultimedia::CameraCapture::System()->Devices(); }

} // namespace

PreferencesVideoViewController::PreferencesVideoViewController(CaptureFactory factory,
                                                               PreferencesVideoProperty::CameraList cameras)
    : PreferencesBaseViewController(kViewName, GetLocalizedWString(kTitleKey)),
      m_factory(factory ? std::move(factory) : CaptureFactory([] { return rdmultimedia::CameraCapture::Create(); })),
      m_cameras(cameras ? std::move(cameras) : PreferencesVideoProperty::CameraList(&SystemCameras)),
      m_quality(PreferencesObjectProperty::preferenceWithDefaultsKey(kVideoQualityKey)),
      m_video(PreferencesVideoProperty::videoPreferenceWithDefaultsKey(kVideoSourceKey, m_cameras))
{
    for (const Property& property : std::initializer_list<Property>{m_quality, m_video})
        m_connections.emplace_back(property->ConnectChanged([this](const std::string& what) {
            if (what == "propertyValue")
                ApplyToCapture();
        }));
}

PreferencesVideoViewController::~PreferencesVideoViewController()
{
    m_connections.clear();
    if (m_capture)
        m_capture->Stop();
}

void PreferencesVideoViewController::registerProperties()
{
    addProperty(m_quality);
    addProperty(m_video);
}

void PreferencesVideoViewController::tabDidShow()
{
    m_capture = m_factory();
    ApplyToCapture();
    if (m_capture && m_video->propertyValue())
        m_capture->Start();
    Changed("cameraCapture");
}

void PreferencesVideoViewController::tabDidHide()
{
    if (m_capture)
        m_capture->Stop();
    m_capture.reset();
    Changed("cameraCapture");
}

std::vector<rdplatform::CameraDevice> PreferencesVideoViewController::availableDevices() const { return m_cameras(); }

void PreferencesVideoViewController::ApplyToCapture()
{
    if (!m_capture)
        return;
    m_capture->SetQuality(m_quality->propertyValue().IntValue());
    const auto& camera = m_video->propertyValue();
    const auto active = m_capture->ActiveDevice();
    if (camera && (!active || active->id != camera->id))
        m_capture->SetActiveDeviceWithUniqueID(camera->id);
}

} // namespace rdgui
