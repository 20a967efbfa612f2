// What a component implements to hear that a server message of an ID it subscribed to has arrived
// (CMessageLayer::Subscribe). The layer holds it weakly; the call comes with the layer's mutex
// held, so it must not subscribe from inside it.
#pragma once

namespace rdgui {

class IMasterMessageHandler {
public:
    IMasterMessageHandler() = default;
    virtual ~IMasterMessageHandler() = default;
    IMasterMessageHandler(const IMasterMessageHandler&) = delete;
    IMasterMessageHandler& operator=(const IMasterMessageHandler&) = delete;

    virtual void OnMessageReceived(int messageId) = 0;
};

} // namespace rdgui
