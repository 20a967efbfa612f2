#include "session/ControlCenterIPCbase.h"

#include "core/BCommand.h"
#include "core/CException.h"
#include "core/Logging.h"
#include "session/ErrorCodeFromCategoryName.h"

#include <map>
#include <mutex>
#include <utility>

namespace Rondelmark_ManagedDevice {
namespace {

struct SendCallbacks {
    std::mutex lock;
    int32_t counter = 0;
    std::map<int32_t, ControlCenterIPCbase::SendCallback> callbacks;
};

SendCallbacks& Registry()
{
    static SendCallbacks registry;
    return registry;
}

} // namespace

int32_t ControlCenterIPCbase::RegisterSendCallback(SendCallback callback)
{
    SendCallbacks& registry = Registry();
    std::lock_guard lock(registry.lock);
    const int32_t id = ++registry.counter;
    registry.callbacks[id] = std::move(callback);
    return id;
}

void ControlCenterIPCbase::InvokeSendCallback(int32_t id, const boost::system::error_code& error,
                                              const rdhelper::BCommand& answer)
{
    SendCallback callback;
    {
        SendCallbacks& registry = Registry();
        std::lock_guard lock(registry.lock);
        const auto it = registry.callbacks.find(id);
        if (it == registry.callbacks.end())
            return;
        callback = std::move(it->second);
        registry.callbacks.erase(it);
    }
    if (callback)
        callback(error, answer);
}

rdhelper::BCommand ControlCenterIPCbase::MakeSendCallbackCommand(int32_t id, const boost::system::error_code& error,
                                                                 const rdhelper::ByteArrayTuple& answer)
{
    rdhelper::BCommand command(CommandControlCenter, rdhelper::BCommand::ClassIpcControl);
    command.SetParamU32(ParamFunction, FunctionSendResult);
    command.SetParamInt32(ParamResultId, id);
    command.SetParamInt32(ParamResultValue, error.value());
    if (error.value() != 0)
        command.SetParamByteString(ParamResultCategory, error.category().name());
    if (!answer.empty())
        command.SetParamBuffer(ParamResultAnswer, answer);
    return command;
}

void ControlCenterIPCbase::HandleSendCallback(const rdhelper::BCommand& command)
{
    rdhelper::BCommand answer;
    if (command.HasParam(ParamResultAnswer)) {
        try {
            answer.Deserialize(command.GetParam(ParamResultAnswer));
        } catch (const rdhelper::CException&) {
            RD_LOG(rdhelper::LogLevel::Error, L"ControlCenterIPCbase::HandleSendCallback(): Could not deserialize innerBcmd");
            return;
        }
    }
    boost::system::error_code error(0, boost::system::system_category());
    if (const int32_t value = command.GetParamInt32(ParamResultValue).value; value != 0) {
        try {
            error = rdclientbase::ErrorCodeFromCategoryName(command.GetParamByteString(ParamResultCategory).value, value);
        } catch (const rdclientbase::CategoryParseError& e) {
            rdhelper::LogException(L"ControlCenterIPCbase::HandleSendCallback(): Caught CategoryParseError-Exception.", e);
            return;
        }
    }
    InvokeSendCallback(command.GetParamInt32(ParamResultId).value, error, answer);
}

} // namespace Rondelmark_ManagedDevice
