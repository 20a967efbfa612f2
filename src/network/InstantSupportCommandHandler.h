// The network side's keeper of this computer's instant-support provider registrations: one
// process-wide object. The quick-support editions make it at the network start; the network stop
// releases it. For now it only registers a stored support code again after a remote reboot, on
// behalf of a GUI process that is not running yet.
#pragma once

#include <cstdint>
#include <memory>

namespace rdnetwork {

class InstantSupportCommandHandler {
public:
    // The provider kind of instant support in provider registrations.
    static constexpr uint32_t kInstantSupportService = 17;
    // The registration data: class 21, type 1, the code number in parameter 1.
    static constexpr uint8_t kRegistrationDataClass = 21;
    static constexpr uint8_t kRegistrationDataType = 1;
    // The IPC provider registration (IPC control class): 1 the action (0 register), 2 the provider
    // kind, 4 the serialised registration data, 255 the request number.
    static constexpr uint8_t kProviderRegistrationType = 72;

    // Makes the handler on first use. Any thread.
    static std::shared_ptr<InstantSupportCommandHandler> GetInstance();
    // The handler made and not released yet; never makes one.
    static std::shared_ptr<InstantSupportCommandHandler> GetExistingInstance();
    // Drops the process-wide pointer; users that still hold the handler keep it until they let go.
    static void ReleaseInstance();

    virtual ~InstantSupportCommandHandler();
    InstantSupportCommandHandler(const InstantSupportCommandHandler&) = delete;
    InstantSupportCommandHandler& operator=(const InstantSupportCommandHandler&) = delete;

    // Hands a registration of the code to the IPC server as though a GUI process of this
    // machine's client ID had sent it; logs when there is no IPC server.
    virtual void SendProviderRegistrationAfterRemoteReboot(uint32_t codeNumber);

protected:
    InstantSupportCommandHandler();
};

} // namespace rdnetwork
