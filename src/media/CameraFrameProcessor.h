// Between the camera capture and the camera's encoder control: it tells the camera each picture's
// size and pixel code and hands the picture on while the camera may send and a session carries
// video. It holds the camera weakly, so a camera destroyed on another thread is never called.
#pragma once

#include "platform/camera/ICameraSystem.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace rdhelper {
class LogRepeatLimiter;
}

namespace rdmultimedia {

// What the camera's encoder control offers the capture. Called on the capture's thread.
class ICameraFrameTarget {
public:
    virtual ~ICameraFrameTarget() = default;
    // The pixel code as CameraFrameProcessor::CameraCode gives it.
    virtual void SetInputFormat(uint32_t width, uint32_t height, uint32_t pixelCode) = 0;
    virtual bool IsSendingAllowed() = 0;
    virtual bool IsVideoChannelActive() = 0;
    // The picture's bytes are valid only during the call.
    virtual void OnFrame(const rdplatform::CameraFrame& frame) = 0;
};

class CameraFrameProcessor {
public:
    explicit CameraFrameProcessor(std::weak_ptr<ICameraFrameTarget> camera);
    ~CameraFrameProcessor();
    CameraFrameProcessor(const CameraFrameProcessor&) = delete;
    CameraFrameProcessor& operator=(const CameraFrameProcessor&) = delete;

    std::shared_ptr<ICameraFrameTarget> Camera() const;
    void SetCamera(std::weak_ptr<ICameraFrameTarget> camera);

    void UpdateVideoFormat(const rdplatform::CameraFrame& frame);
    // A throw of the camera's costs only this picture: it is logged and the capture goes on.
    void ProcessVideoFrame(const rdplatform::CameraFrame& frame);

    // The code the camera's format table knows for a stream's pixel code: packed 4:2:2 and MJPEG
    // keep their four-character codes, planar 4:2:0 becomes I420, BGR32 'BGRA' (first character in
    // the highest byte, as the table writes it); anything else stays as it is.
    static uint32_t CameraCode(uint32_t pixelCode);

private:
    mutable std::mutex m_lock;
    std::weak_ptr<ICameraFrameTarget> m_camera;
    const std::unique_ptr<rdhelper::LogRepeatLimiter> m_log;
};

} // namespace rdmultimedia
