// The base of the control-centre IPC: the process-wide registry of send callbacks, which a sender
// fills and the service's send-result message (type 71, function 5) empties exactly once.
#pragma once

#include "core/ByteArrayTuple.h"
#include "session/ControlCenterImplementationInterface.h"

#include <boost/system/error_code.hpp>

#include <cstdint>

namespace rdhelper {
class BCommand;
}

namespace Rondelmark_ManagedDevice {

class ControlCenterIPCbase {
public:
    // The control-centre message: an IPC control command whose parameter 1 is the function.
    static constexpr uint8_t CommandControlCenter = 71;
    static constexpr uint8_t ParamFunction = 1;
    static constexpr uint32_t FunctionSendResult = 5;
    // Parameters of the send-result message.
    static constexpr uint8_t ParamResultId = 2;
    static constexpr uint8_t ParamResultValue = 3;
    static constexpr uint8_t ParamResultCategory = 4;
    static constexpr uint8_t ParamResultAnswer = 5;

    using SendCallback = ControlCenterImplementationInterface::SendCallback;

    // The ids count from 1.
    static int32_t RegisterSendCallback(SendCallback callback);
    // Takes the callback out and calls it outside the lock; an unknown id does nothing.
    static void InvokeSendCallback(int32_t id, const boost::system::error_code& error, const rdhelper::BCommand& answer);
    static rdhelper::BCommand MakeSendCallbackCommand(int32_t id, const boost::system::error_code& error,
                                                      const rdhelper::ByteArrayTuple& answer);
    // An answer that does not parse or an unknown category is logged and leaves the callback
    // registered.
    static void HandleSendCallback(const rdhelper::BCommand& command);
};

} // namespace Rondelmark_ManagedDevice
