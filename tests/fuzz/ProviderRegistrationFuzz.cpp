// Arbitrary provider registrations and registration-service commands: the first byte picks the
// path, the rest is a serialised command. 0: an IPC provider registration from a GUI, relayed
// with the service's completion (success or an error, by the next byte) and recorded; 1: a
// class-21 command of the registration service for a code that the GUI has registered (a
// caller, a notification or a refusal). Nothing may throw or crash, a registration stays one per
// client ID, and nothing outlives the input.
#include "core/BCommand.h"
#include "core/CRCmdAck.h"
#include "core/RCmdErrorCategory.h"
#include "crypto/SecureNetworkData.h"
#include "ipc/CProcessConnector.h"
#include "network/InstantSupportCommandHandler.h"
#include "network/ProviderRegistrationRelay.h"
#include "../support/QuietLogging.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>

namespace {

using rdhelper::BCommand;
using rdnetwork::InstantSupportCommandHandler;
using rdnetwork::ProviderRegistrationRelay;

constexpr uint32_t kOwnId = 400000123;
constexpr uint32_t kRegisteredCode = 123456789;

// A GUI connection that takes whatever it is sent and keeps nothing.
class DiscardingConnector : public rdhelper::CProcessConnector {
public:
    DiscardingConnector() : CProcessConnector({})
    {
        SetHalvornID(kOwnId);
        SetProcessType(ProcessType_GUI);
        SetIPCAuthStatus(IPCAuthAuthenticated);
    }
    bool SendBCommand(const BCommand&) override { return true; }
    std::shared_ptr<BCommand> ReadBCommand() override { return nullptr; }
    void Stop() override {}
    void Close(EventFuncError) override {}
    int GetConnectorType() const override { return ConnectorTypeIntraProcess; }
    std::shared_ptr<rdhelper::CStrand> GetEventStrand() const override { return nullptr; }
};

struct Target {
    std::shared_ptr<DiscardingConnector> gui = std::make_shared<DiscardingConnector>();
    std::shared_ptr<InstantSupportCommandHandler> handler;
    ProviderRegistrationRelay::Links relay;
    bool failCompletion = false;

    Target()
    {
        InstantSupportCommandHandler::Links links;
        links.sendToService = [](uint32_t, const BCommand&) {};
        links.startProviderSession = [](const BCommand&, std::shared_ptr<BCommand>,
                                        std::shared_ptr<rdhelper::CProcessConnector>, std::optional<uint32_t>) {};
        handler = InstantSupportCommandHandler::Create(links);
        relay.handler = [this] { return handler; };
        relay.send = [this](uint32_t, const BCommand&, ProviderRegistrationRelay::Done done) {
            done(failCompletion ? rdrcmd::MakeErrorCode(rdrcmd::Error_Unknown) : boost::system::error_code(),
                 BCommand());
            return true;
        };
    }

    void RegisterKnownCode()
    {
        BCommand registration(InstantSupportCommandHandler::kProviderRegistrationType, BCommand::ClassIpcControl);
        registration.SetParamBuffer(4, InstantSupportCommandHandler::RegistrationData(kRegisteredCode).Serialize());
        handler->Register(gui, registration);
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Target target;
    if (size < 2 || size > 65536)
        return 0;
    BCommand command;
    if (command.TryDeserialize(data + 2, int32_t(size - 2)) == 0)
        return 0;
    if (data[0] % 2 == 0) {
        target.failCompletion = data[1] % 2 != 0;
        ProviderRegistrationRelay::Handle(command, target.gui, true, target.relay);
    } else {
        target.RegisterKnownCode();
        rdencrypt::SecureNetworkData delivery;
        delivery.senderID = InstantSupportCommandHandler::kRegistrationServerID;
        delivery.destinationID = data[1] % 2 ? kOwnId : kOwnId + 1;
        delivery.command = command;
        delivery.ack = rdhelper::CRCmdAck::Create([](rdhelper::CRCmdAck::TContent&) {});
        target.handler->Dispatch(delivery);
    }
    if (target.handler->Registrations().size() > 1)
        std::abort();
    target.handler->Unregister(kOwnId);
    return 0;
}
