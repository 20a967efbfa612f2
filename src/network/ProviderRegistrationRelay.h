// The IPC server's handling of a local process's provider registration (IPC control type 72): it
// becomes a register or unregister request of the registration service, sent through the secure
// channel as the process's client ID; the process gets the outcome (type 73) when it asked with a
// request number, and a successful instant-support registration is recorded with the
// instant-support handler.
#pragma once

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <functional>
#include <memory>

namespace rdhelper {
class BCommand;
class CProcessConnector;
} // namespace rdhelper

namespace rdnetwork {

class InstantSupportCommandHandler;

class ProviderRegistrationRelay {
public:
    static constexpr uint8_t kRequestType = 72;
    static constexpr uint8_t kResponseType = 73;
    static constexpr uint32_t kActionRegister = 0;
    static constexpr uint32_t kActionUnregister = 1;
    // Outcomes in the response's parameter 1.
    static constexpr uint32_t kResultSent = 1;
    static constexpr uint32_t kResultNotSent = 2;
    static constexpr uint32_t kResultFailed = 3;

    using Done = std::function<void(const boost::system::error_code&, const rdhelper::BCommand&)>;
    struct Links {
        // Sends to the registration service as that client ID; false when nothing could be sent
        // (then `done` is never called).
        std::function<bool(uint32_t clientID, const rdhelper::BCommand& command, Done done)> send;
        // The instant-support handler, made when needed; may give null.
        std::function<std::shared_ptr<InstantSupportCommandHandler>()> handler;

        static Links Defaults();
    };

    // `serverExists`: whether the process has its IPC server.
    static void Handle(const rdhelper::BCommand& request, const std::shared_ptr<rdhelper::CProcessConnector>& sender,
                       bool serverExists, const Links& links);
    static void SendResponse(const rdhelper::BCommand& request,
                             const std::shared_ptr<rdhelper::CProcessConnector>& sender, bool attempted,
                             const boost::system::error_code& error);
};

} // namespace rdnetwork
