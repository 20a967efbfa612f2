#include "session/CGUIStateBeaconCommon.h"

#include "core/BCommand.h"
#include "ipc/InterProcessBase.h"

namespace rdshared {

CGUIStateBeaconCommon::CGUIStateBeaconCommon(int32_t kind, int32_t detail, bool active)
    : CGUIStateBeacon(kind, detail, active)
{
    if (active)
        SendState(true);
}

CGUIStateBeaconCommon::~CGUIStateBeaconCommon()
{
    SetState(false);
}

void CGUIStateBeaconCommon::Send(rdhelper::BCommand& command)
{
    if (const auto ipc = InterProcessSharedInstance.Get())
        ipc->SendCommand(command, rdinterprocessbase::InterProcessBase::ProcessTypeGUI, {}, 0, false);
}

} // namespace rdshared
