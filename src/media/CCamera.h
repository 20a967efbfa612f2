// The process's camera, when there is one: the video widgets start and stop it, and a session
// asks it to tune its encoder once a partner subscribes to the camera stream.
#pragma once

#include "core/ParticipantIdentifier.h"

#include <cstdint>
#include <memory>

namespace rdshared {
class CServerClientBase;
}

namespace rdmultimedia {

class CCamera {
public:
    virtual ~CCamera() = default;

    // Empty while the process has no camera.
    static std::shared_ptr<CCamera> GetInstance();
    // The camera the video pipeline made; empty removes it.
    static void SetInstance(std::shared_ptr<CCamera> camera);

    virtual void OptimizeEncParameters(int32_t flag) = 0;
    // A partner acknowledged a frame the camera sent to it (its packet number).
    // While the connection to the participant is interrupted (ignore true) the send-ahead leaves
    // it out; once it is back (false) it counts again. Any thread.
    virtual void IgnoreParticipant(const rdhelper::ParticipantIdentifier&, bool /*ignore*/) {}
    virtual void ReceivedAcknowledge(const std::weak_ptr<rdshared::CServerClientBase>&,
                                     const rdhelper::ParticipantIdentifier&, uint32_t)
    {
    }
};

} // namespace rdmultimedia
