// Arbitrary IPC commands where the login support takes them in: as a block-information command
// for the service's store (an answer names the partner the command named, and a query makes no
// record), and as the service's working-proxy answer (proxy options only for a proxy type with a
// host). Nothing may escape or crash.
#include "core/BCommand.h"
#include "network/BlockInformationStore.h"
#include "session/WorkingProxy.h"
#include "../support/QuietLogging.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

using rdhelper::BCommand;

class SilentListener : public rdclientbase::WorkingProxy::Listener {
public:
    void RequestWorkingProxy(ReplyFunction) override {}
};

void Store(const BCommand& command)
{
    rdnetwork::BlockInformationStore store;
    const auto answer = store.Receive(command, {2, 1000});
    if (answer && answer->GetParamU32(1).value != command.GetParamU32(1).value)
        std::abort();
    const auto action = command.GetParamU8(rdclientbase::BlockInformationCommand::ParamAction);
    if (action.length && action.value == rdclientbase::BlockInformationCommand::ActionQuery && store.Size() != 0)
        std::abort();
    if (store.Size() > 1)
        std::abort();
}

void Proxy(const BCommand& command)
{
    SilentListener listener;
    listener.WorkingProxyResultHandler(command, rdclientbase::CallbackAnswered);
    const auto options = listener.GetProxyOptions();
    const rdclientbase::ProxyInfo value = listener.GetWorkingProxy();
    if (options && (value.type == rdclientbase::ProxyType::NoProxy || options->host.empty()))
        std::abort();
    if (value.type == rdclientbase::ProxyType::Undefined)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 4096)
        return 0;
    BCommand command;
    if (command.TryDeserialize(data + 1, static_cast<int32_t>(size - 1)) <= 0)
        return 0;
    if (data[0] & 1)
        Proxy(command);
    else
        Store(command);
    return 0;
}
