// This computer's camera while a session's video widget shows: it makes the process's camera at
// the user's remote video quality and runs the capture into it, and switches the session's video
// channel on. Stopping tells the partner the video stopped and switches the channel off again;
// the camera itself goes with its last holder. The video view makes one when its user chooses to
// show the camera.
#pragma once

#include <memory>

namespace rdgui {
class CServerClientBaseGUI;
}

namespace rdmultimedia {

class CCamera;
class CameraCapture;
class CameraFrameProcessor;

class VideoWidgetCamera {
public:
    // On the main thread.
    explicit VideoWidgetCamera(const std::shared_ptr<rdgui::CServerClientBaseGUI>& session);
    ~VideoWidgetCamera();
    VideoWidgetCamera(const VideoWidgetCamera&) = delete;
    VideoWidgetCamera& operator=(const VideoWidgetCamera&) = delete;

    // Once; later calls and the destructor do nothing more.
    void Stop();

    const std::shared_ptr<CCamera>& Camera() const { return m_camera; }

private:
    void StartVideo(rdgui::CServerClientBaseGUI& session);
    void StopVideo(rdgui::CServerClientBaseGUI& session);

    const std::weak_ptr<rdgui::CServerClientBaseGUI> m_session;
    std::shared_ptr<CCamera> m_camera;
    std::shared_ptr<CameraFrameProcessor> m_processor;
    std::shared_ptr<CameraCapture> m_capture;
};

} // namespace rdmultimedia
