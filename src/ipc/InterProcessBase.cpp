#include "ipc/InterProcessBase.h"

#include "core/BCommand.h"

namespace rdinterprocessbase {

void InterProcessBase::SendValueToService(uint32_t valueId, int64_t value)
{
    rdhelper::BCommand command(ControlSendValueToService, rdhelper::BCommand::ClassIpcControl);
    command.SetParamU32(ParamValueId, valueId);
    command.SetParamInt64(ParamValue, value);
    SendCommand(command, ProcessTypeService, {}, 0, false);
}

} // namespace rdinterprocessbase

namespace rdshared {

constinit rdhelper::SharedInstance<rdinterprocessbase::InterProcessBase> InterProcessSharedInstance;

} // namespace rdshared
