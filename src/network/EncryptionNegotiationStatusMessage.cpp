// The status line the initiator sends when its partner confirms goes out through the IPC server.
// This definition is weak so that the IPC server's own one, where linked, takes its place.
#include "core/BCommand.h"
#include "network/CInterProcessNetwork.h"

namespace rdnetwork {

__attribute__((weak)) void CInterProcessNetwork::SendStatusMessage(int session, uint32_t kind,
                                                                   const std::wstring& textKey,
                                                                   const std::wstring& text1,
                                                                   const std::wstring& text2)
{
    constexpr uint8_t kControlClass = 1;
    constexpr uint8_t kStatusMessageType = 7;
    constexpr uint32_t kGuiProcesses = 2;
    rdhelper::BCommand command(kStatusMessageType, kControlClass);
    command.SetParamString(1, textKey);
    command.SetParamU32(2, kind);
    command.SetParamString(3, text1);
    command.SetParamString(4, text2);
    SendBCommand(command, kGuiProcesses, session, false);
}

} // namespace rdnetwork
