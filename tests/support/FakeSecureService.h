// A service of the routing network that takes its requests over the secure channel: a machine of
// the channel with its own ID and a certificate of the test root, served through the fake router's
// router commands. The channel's own records (hello, handshake, secure packet) go to its front;
// each request decrypted there goes to the handler, whose answer leaves encrypted in the
// acknowledgement. Everything runs on the caller's thread.
#pragma once

#include "core/BCommand.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace rdtest {

class LoopbackLink;
class LoopbackSecureNetwork;

class FakeSecureService {
public:
    // The answer to a decrypted request of `senderID`; none: not handled.
    using Handler = std::function<std::optional<rdhelper::BCommand>(uint32_t senderID, const rdhelper::BCommand& request)>;

    FakeSecureService(uint32_t id, Handler handler);
    ~FakeSecureService();
    FakeSecureService(const FakeSecureService&) = delete;
    FakeSecureService& operator=(const FakeSecureService&) = delete;

    // A record of the secure channel itself, which Answer takes.
    static bool IsChannelRecord(const rdhelper::BCommand& record);
    // The acknowledgement's answer to a channel record `senderID` sent; none: not handled.
    std::optional<rdhelper::BCommand> Answer(uint32_t senderID, const rdhelper::BCommand& record);

private:
    const Handler m_handler;
    std::recursive_mutex m_mutex;
    std::shared_ptr<LoopbackLink> m_link;
    std::shared_ptr<LoopbackSecureNetwork> m_front;
    // Stand-ins for the clients on the link, as the front looks them up.
    std::map<uint32_t, std::shared_ptr<LoopbackSecureNetwork>> m_clients;
};

} // namespace rdtest
