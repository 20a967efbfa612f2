// The process's end of the local IPC link to the service and, through it, to the product's other
// processes, as far as the settings and the session code address it: sends to a mask of process
// types, the mask of the peers, values for the service. The link proper (connector, handshake,
// queues, dispatch) derives from it; tests use a recording fake.
#pragma once

#include "core/SharedInstance.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace rdhelper {
class BCommand;
}

namespace rdinterprocessbase {

class InterProcessBase {
public:
    // Process types: one bit per kind of process; a set of processes is a mask of these bits.
    static constexpr uint32_t ProcessTypeService = 1;  // the network process
    static constexpr uint32_t ProcessTypeGUI = 2;
    static constexpr uint32_t ProcessTypeDesktop = 4;
    static constexpr uint32_t ProcessTypeMonitoringService = 16;
    // Further processes that the service serves.
    static constexpr uint32_t ProcessType8 = 8;
    static constexpr uint32_t ProcessType32 = 32;
    static constexpr uint32_t ProcessType512 = 512;
    static constexpr uint32_t AllProcessTypes = 0xfff;

    // IPC control command (class 1) that carries a value for the service: 1 the value's id
    // (32-bit), 2 the value (64-bit).
    static constexpr uint8_t ControlSendValueToService = 23;
    static constexpr uint8_t ParamValueId = 1;
    static constexpr uint8_t ParamValue = 2;

    // The answer (empty when none came) and the result: 0 answered, otherwise why not.
    using ReplyCallback = std::function<void(const std::shared_ptr<rdhelper::BCommand>& answer, uint32_t result)>;

    explicit InterProcessBase(uint32_t ownProcessType) : m_ownProcessType(ownProcessType) {}
    virtual ~InterProcessBase() = default;
    InterProcessBase(const InterProcessBase&) = delete;
    InterProcessBase& operator=(const InterProcessBase&) = delete;

    uint32_t GetOwnProcessType() const { return m_ownProcessType; }

    // Numbers the command in place (255, when it has no number yet), marks the sender's type (243)
    // and the destination (253); delivers it locally when the mask holds the own type and hands
    // the rest to the service, queued until the link is initialised. An empty mask sends nothing.
    // The callback may be empty; a time-out of 0 waits for ever; with `onlyIfConnected` a mask
    // without an initialised peer is refused. The request number, or 0 when refused.
    virtual uint32_t SendCommand(rdhelper::BCommand& command, uint32_t destinationMask, ReplyCallback callback,
                                 uint32_t timeoutSeconds, bool onlyIfConnected) = 0;

    // With `initialisedOnly`: the process types that completed the IPC initialisation with this
    // process, without the service. Otherwise every process type but the service and the own one.
    virtual uint32_t GetPeerProcessMask(bool initialisedOnly) const = 0;

    // Sends ControlSendValueToService to the service, without a reply callback.
    void SendValueToService(uint32_t valueId, int64_t value);

private:
    const uint32_t m_ownProcessType;
};

} // namespace rdinterprocessbase

namespace rdshared {

// The process's IPC link; empty until the link has been created.
extern rdhelper::SharedInstance<rdinterprocessbase::InterProcessBase> InterProcessSharedInstance;

} // namespace rdshared
