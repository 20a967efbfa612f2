// The view of the video pane: the camera list ("No camera is connected." when there is none), the
// video quality, and the preview of the capture that runs while the pane is shown.
#pragma once

#include "ui/qt/preferences/QtPreferencesPaneView.h"

class QComboBox;
class QLabel;
class QTimer;

namespace rdmultimedia {
class CameraFrameProcessor;
}

namespace rdgui {

class CameraPreviewTarget;
class PreferencesVideoViewController;

class QtPreferencesVideoView : public QtPreferencesPaneView {
    Q_OBJECT

public:
    explicit QtPreferencesVideoView(std::shared_ptr<PreferencesVideoViewController> pane, QWidget* parent = nullptr);
    ~QtPreferencesVideoView() override;

    QComboBox* Cameras() const { return m_cameras; }
    QComboBox* Quality() const { return m_quality; }
    QLabel* Preview() const { return m_preview; }
    QTimer* PreviewTimer() const { return m_previewTimer; }

private:
    void FillCameras();
    void FollowCapture();
    void ShowNewestPicture();

    std::shared_ptr<PreferencesVideoViewController> m_video;
    QComboBox* m_cameras = nullptr;
    QComboBox* m_quality = nullptr;
    QLabel* m_preview = nullptr;
    QTimer* m_previewTimer = nullptr;
    std::shared_ptr<CameraPreviewTarget> m_previewTarget;
    std::shared_ptr<rdmultimedia::CameraFrameProcessor> m_previewProcessor;
    std::vector<boost::signals2::scoped_connection> m_connections;
};

} // namespace rdgui
