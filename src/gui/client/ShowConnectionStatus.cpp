/*
 * Packs one status into a control command with numbered parameters and sends it through the IPC
 * object that the process shares.
 */
#include "gui/client/ShowConnectionStatus.h"

#include "core/BCommand.h"
#include "ipc/InterProcessBase.h"
#include "login/LoginProtocol.h"

namespace rdshared {

void ShowConnectionStatus(const std::wstring& key, const std::wstring& first, const std::wstring& second,
                          uint32_t level)
{
    const auto ipc = InterProcessSharedInstance.Get();
    if (!ipc)
        return;
    rdhelper::BCommand status(login::IpcStatusText, login::IpcClassControl);
    // The level travels as parameter 2, ahead of both texts, although it is the last argument
    // here.
    status.SetParamString(1, key);
    status.SetParamU32(2, level);
    status.SetParamString(3, first);
    status.SetParamString(4, second);
    ipc->SendCommand(status, login::DestinationGUI, {}, 0, false);
}

} // namespace rdshared
