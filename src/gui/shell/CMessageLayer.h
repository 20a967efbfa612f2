// The layer that shows the server's messages, one per process. Until it is built it requests and
// shows nothing; starting it makes the one instance and logs.
#pragma once

#include <memory>

namespace rdgui {

class CMessageLayer {
public:
    // Starts the layer; on the main thread, once the interface's properties went to the service.
    static void Init();
    // Empty until Init.
    static std::shared_ptr<CMessageLayer> GetInstance();

private:
    CMessageLayer() = default;
};

} // namespace rdgui
