// The video pane: the camera used for video and the video quality, with a live preview while the
// pane is shown. A capture runs only while the pane is shown and follows the pane's choices at
// once; the stored values change only on Apply. Main thread only.
#pragma once

#include "ui/preferences/PreferencesBaseViewController.h"
#include "ui/preferences/PreferencesDeviceProperties.h"
#include "ui/preferences/PreferencesObjectProperty.h"

#include <functional>

namespace rdmultimedia {
class CameraCapture;
}

namespace rdgui {

class PreferencesVideoViewController : public PreferencesBaseViewController {
public:
    static constexpr const char* kTabIdentifier = "PreferenceTabVideo";
    static constexpr const char* kViewName = "PreferencesVideoView";
    static constexpr const wchar_t* kTitleKey = L"IDS_OPTIONS_TAB_VIDEO";
    static constexpr const wchar_t* kNoCameraKey = L"IDS_OPTIONS_NO_CAMERA_CONNECTED";
    static constexpr const wchar_t* kVideoQualityKey = L"MultiMedia\\RemoteVideoQuality";
    static constexpr const wchar_t* kVideoSourceKey = L"MultiMedia\\VideoSrc\\Mac";

    using CaptureFactory = std::function<std::shared_ptr<rdmultimedia::CameraCapture>()>;

    // The process's camera system when empty.
    explicit PreferencesVideoViewController(CaptureFactory factory = {},
                                            PreferencesVideoProperty::CameraList cameras = {});
    ~PreferencesVideoViewController() override;

    std::string tabIdentifier() const override { return kTabIdentifier; }
    std::string imageName() const override { return "preferences_video"; }
    void registerProperties() override;
    void tabDidShow() override;
    void tabDidHide() override;

    // The cameras the pop-up lists; empty when none is connected.
    std::vector<rdplatform::CameraDevice> availableDevices() const;
    const std::shared_ptr<rdmultimedia::CameraCapture>& cameraCapture() const { return m_capture; }
    const std::shared_ptr<PreferencesObjectProperty>& videoQualityProperty() const { return m_quality; }
    const std::shared_ptr<PreferencesVideoProperty>& videoProperty() const { return m_video; }

private:
    void ApplyToCapture();

    const CaptureFactory m_factory;
    const PreferencesVideoProperty::CameraList m_cameras;
    std::shared_ptr<PreferencesObjectProperty> m_quality;
    std::shared_ptr<PreferencesVideoProperty> m_video;
    std::shared_ptr<rdmultimedia::CameraCapture> m_capture;
    std::vector<boost::signals2::scoped_connection> m_connections;
};

} // namespace rdgui
