// The process's camera, when there is one: the video widgets start and stop it, and a session
// asks it to tune its encoder once a partner subscribes to the camera stream.
#pragma once

#include <cstdint>
#include <memory>

namespace rdmultimedia {

class CCamera {
public:
    virtual ~CCamera() = default;

    // Empty while the process has no camera.
    static std::shared_ptr<CCamera> GetInstance();
    // The camera the video pipeline made; empty removes it.
    static void SetInstance(std::shared_ptr<CCamera> camera);

    virtual void OptimizeEncParameters(int32_t flag) = 0;
};

} // namespace rdmultimedia
